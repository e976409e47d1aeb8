#pragma once
// The secure credential store: one secret per name. The Linux store is the
// desktop's Secret Service through qtkeychain; it never falls back to a
// file in the clear. Calls block the caller until the store answers (they
// are short and made on the GUI thread or a worker, never the session's).
#include <QMutex>
#include <QString>
#include <QHash>
#include <atomic>
#include <functional>
#include <optional>
#include <utility>

class CredentialStore {
public:
  virtual ~CredentialStore() = default;
  virtual bool store(const QString &name, const QString &secret) = 0;
  virtual std::optional<QString> read(const QString &name) = 0;
  virtual bool remove(const QString &name) = 0;

  // Why the store did not do what was asked, as far as a window acts on it.
  enum class Failure {
    None,
    Dismissed,  // the user dismissed the keyring's prompt (unlock, or a new keyring's password)
    NoService,  // no keyring service runs on this desktop, nor could one be started
    NoAnswer,   // it did not answer in time
    Refused,    // it answered with an error of its own
  };

  // A read that waits at most waitMs for the store. answered is false when
  // the store did not answer in time or is not there (why says which);
  // then nothing can be said about the entry, and storing is not worth a
  // try either. The default asks read().
  struct Answer {
    Answer(std::optional<QString> secret_ = std::nullopt, bool answered_ = true, QString why_ = {}, bool pending_ = false)
        : secret(std::move(secret_)), answered(answered_), why(std::move(why_)), pending(pending_) {}
    std::optional<QString> secret;
    bool answered = true;
    QString why;
    // Not answered yet, and still asked (readOrAwait tells the answer
    // later); a store that answered with an error is not pending.
    bool pending = false;
    Failure failure = Failure::None;
    // The service's own words (bus error names and the like): for the
    // terminal, never for a window or the tray, which say why.
    QString detail;
  };
  virtual Answer readWithin(const QString &name, int waitMs);
  // As readWithin, but a read that has not answered in waitMs is pending,
  // not empty: late (when given) is called once with the store's answer
  // when it comes (a keyring unlocked, or its prompt dismissed), on another
  // thread (the store must outlive it). The default answers at once.
  virtual Answer readOrAwait(const QString &name, int waitMs, std::function<void(const Answer &)> late);
  // A write that waits at most waitMs for the store (one that must first
  // make a keyring waits for the user's "choose a password"). answered is
  // false when it did not end in time: the write goes on, and late (when
  // given) is called once with its outcome when it ends, on another thread
  // (the store must outlive it). The default asks store().
  struct Written {
    Written(bool stored_ = false, bool answered_ = true, QString why_ = {}, Failure failure_ = Failure::None,
            QString detail_ = {})
        : stored(stored_), answered(answered_), why(std::move(why_)), failure(failure_), detail(std::move(detail_)) {}
    bool stored = false;
    bool answered = true;
    QString why;  // in the user's words
    Failure failure = Failure::None;
    QString detail;  // as Answer's
  };
  virtual Written storeWithin(const QString &name, const QString &secret, int waitMs,
                              std::function<void(bool stored)> late = {});
  // How long start-up waits for a secret before it goes on without one.
  static constexpr int kStartUpWaitMs = 2000;
  // How long a settings Save waits for its write before it counts as
  // pending (60 s unless set; tests set less, 0 restores it).
  static int saveWaitMs();
  static void setSaveWaitMs(int ms);

  // The store in use; the keychain store unless a test installed another.
  static CredentialStore &shared();
  static void setShared(CredentialStore *store);  // nullptr restores the default
};

class KeychainCredentialStore : public CredentialStore {
public:
  explicit KeychainCredentialStore(QString service = QStringLiteral("Orvalle"));
  bool store(const QString &name, const QString &secret) override;
  std::optional<QString> read(const QString &name) override;
  bool remove(const QString &name) override;
  Answer readWithin(const QString &name, int waitMs) override;
  Answer readOrAwait(const QString &name, int waitMs, std::function<void(const Answer &)> late) override;
  Written storeWithin(const QString &name, const QString &secret, int waitMs,
                      std::function<void(bool stored)> late = {}) override;

  // A refusal (a dismissed "new keyring" or unlock prompt) answers that one
  // request only: the next one asks the keyring again, and the desktop
  // decides whether to prompt.

private:
  QString service_;
};

class MemoryCredentialStore : public CredentialStore {
public:
  bool store(const QString &name, const QString &secret) override;
  std::optional<QString> read(const QString &name) override;
  bool remove(const QString &name) override;

private:
  QMutex mutex_;
  QHash<QString, QString> secrets_;
};

// Names of the entries, one per purpose.
namespace CredentialNames {
inline QString telephonyLogin() { return QStringLiteral("telephony-login"); }
inline QString sysaid(const QString &id) { return QStringLiteral("sysaid:") + id; }
inline QString dynamics(const QString &id) { return QStringLiteral("dynamics:") + id; }
}  // namespace CredentialNames
