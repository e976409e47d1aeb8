/*
 * Looks for the telephony login password in a fixed order: the copy held in memory for this run,
 * then a settings value that could not be moved, then the credential store. ReadNow and
 * ReadOrAwait share the first two steps and differ in how they treat a store that is slow to
 * answer. Store lets one write through at a time, guarded by an atomic flag that stays set until
 * that write ends, either inside Store or later in a block posted to the main queue. A successful
 * write drops the memory copy, which would otherwise hide the stored password from the reads.
 */
#include "preferences/LoginPassword.h"

#include <QMutex>
#include <atomic>
#include <cstdio>
#include <optional>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

namespace {
// A write may wait for the user's "choose a password" for a new keyring.
constexpr int kWriteWaitMs = 120000;
std::atomic<int> g_writeWaitMs{kWriteWaitMs};
std::atomic<bool> g_writePending{false};

QMutex g_thisRunMutex;
std::optional<QString> g_thisRun;

// Copies the value out under the lock, so callers use it without holding the mutex. An empty
// string that was kept still counts as a typed password: after KeepForThisRun("") the reads return
// "" and do not ask the store.
std::optional<QString> thisRun() {
  QMutexLocker lock(&g_thisRunMutex);
  return g_thisRun;
}

LoginPassword::Reading thisRunReading(const QString &password) {
  LoginPassword::Reading reading;
  reading.password = password;
  reading.thisRunOnly = true;
  return reading;
}

// The store's own words go to the terminal only: they help whoever looks
// into a desktop's keyring, and are no reason a user can act on.
void tellDetail(const QString &what, const QString &detail) {
  if (detail.isEmpty()) return;
  const QByteArray line = "Orvalle: " + what.toUtf8() + ": " + detail.toUtf8() + "\n";
  std::fputs(line.constData(), stderr);
  std::fflush(stderr);
}
}  // namespace

void LoginPassword::KeepForThisRun(const QString &password) {
  QMutexLocker lock(&g_thisRunMutex);
  g_thisRun = password;
}

void LoginPassword::ForgetThisRun() {
  QMutexLocker lock(&g_thisRunMutex);
  g_thisRun.reset();
}

bool LoginPassword::MigrateFromDefaults(UserDefaults *defaults) {
  if (!defaults) return true;
  const QVariant legacy = defaults->objectForKey(SettingsKey::MainPasswordLegacy);
  // An invalid variant means the key is absent. A legacy value that is an empty string is valid,
  // so it is moved like any other.
  if (!legacy.isValid()) return true;
  // The store must take the value before the key is removed. If it refuses, the settings still
  // hold the only copy and the next read tries the move again.
  if (!CredentialStore::shared().store(CredentialNames::telephonyLogin(), legacy.toString())) return false;
  defaults->removeObjectForKey(SettingsKey::MainPasswordLegacy);
  defaults->synchronize();
  return true;
}

namespace {
// Turns an answer of the store into a Reading, for answers in time and late ones alike. Without an
// answer, failed always gets some text, so an empty failed can be taken to mean that the store did
// answer.
LoginPassword::Reading readingOf(const CredentialStore::Answer &answer) {
  LoginPassword::Reading reading;
  if (!answer.answered) {
    reading.failed = answer.why.isEmpty() ? QStringLiteral("the keyring did not answer") : answer.why;
    reading.noService = answer.failure == CredentialStore::Failure::NoService;
    tellDetail(QStringLiteral("the keyring did not give the login password"), answer.detail);
    return reading;
  }
  reading.password = answer.secret.value_or(QString());
  // Tells no entry from an empty one: both give the password "", but missing is true only when the
  // answer carries no secret at all.
  reading.missing = !answer.secret;
  return reading;
}

// What is read without asking the keyring: the password typed for this run
// only, or the one the settings file still holds because moving it into
// the keyring failed.
std::optional<LoginPassword::Reading> readingBesideTheKeyring(UserDefaults *defaults) {
  // The typed password comes before the migration, so while one is kept a read touches neither the
  // settings nor the keyring.
  if (const std::optional<QString> typed = thisRun()) return thisRunReading(*typed);
  // A move that failed leaves the password readable in the settings. It is returned as an ordinary
  // reading with failed empty, so the login can go on with it.
  if (!LoginPassword::MigrateFromDefaults(defaults) && defaults) {
    LoginPassword::Reading legacy;
    legacy.password = defaults->stringForKey(SettingsKey::MainPasswordLegacy);
    return legacy;
  }
  return std::nullopt;
}
}  // namespace

LoginPassword::Reading LoginPassword::ReadNow(UserDefaults *defaults) {
  if (std::optional<Reading> kept = readingBesideTheKeyring(defaults)) return *kept;
  // Read at start-up and by the window: neither waits long on a store that
  // is not there.
  const CredentialStore::Answer answer =
      CredentialStore::shared().readWithin(CredentialNames::telephonyLogin(), CredentialStore::kStartUpWaitMs);
  if (!answer.answered)
    BackgroundHandler::SharedHandler()->AddItemToLog(
        QStringLiteral("Preferences"), QStringLiteral("The login password could not be read, as %1.").arg(answer.why));
  return readingOf(answer);
}

QString LoginPassword::Read(UserDefaults *defaults) { return ReadNow(defaults).password; }

LoginPassword::Reading LoginPassword::ReadOrAwait(UserDefaults *defaults, std::function<void(const Reading &)> answered) {
  if (std::optional<Reading> kept = readingBesideTheKeyring(defaults)) return *kept;
  const CredentialStore::Answer answer = CredentialStore::shared().readOrAwait(
      CredentialNames::telephonyLogin(), CredentialStore::kStartUpWaitMs,
      [answered = std::move(answered)](const CredentialStore::Answer &late) {
        // An empty std::function throws when it is called, so a caller that passed none is skipped
        // here.
        if (answered) answered(readingOf(late));
      });
  if (!answer.answered) {
    BackgroundHandler::SharedHandler()->AddItemToLog(
        QStringLiteral("Preferences"),
        answer.pending ? QStringLiteral("The login password is not read yet, as %1; the login waits for it.").arg(answer.why)
                       : QStringLiteral("The login password could not be read, as %1.").arg(answer.why));
    // A final failure goes back at once with its reason. Only a pending one is returned without
    // password or reason, and the callback above brings the outcome.
    if (!answer.pending) return readingOf(answer);
    Reading pending;
    pending.pending = true;
    return pending;
  }
  return readingOf(answer);
}

bool LoginPassword::WritePending() { return g_writePending; }

// Zero and negative values restore the default: 50 waits 50 ms, while 0 or -1 gives 120000.
void LoginPassword::SetWriteWaitMs(int ms) { g_writeWaitMs = ms > 0 ? ms : kWriteWaitMs; }

LoginPassword::Storing LoginPassword::Store(const QString &password, std::function<void(bool)> late) {
  Storing storing;
  // exchange tests and sets the flag in one step, so two calls at the same moment cannot both go
  // on. The call that loses leaves the flag set, because it belongs to the write still under way.
  if (g_writePending.exchange(true)) {
    storing.earlierPending = true;
    storing.why = QStringLiteral("the keyring has not answered the last Save yet");
    return storing;
  }
  const CredentialStore::Written written = CredentialStore::shared().storeWithin(
      CredentialNames::telephonyLogin(), password, g_writeWaitMs, [late = std::move(late)](bool stored) {
        // The outcome is handled on the main queue, and the flag is cleared only there, so
        // WritePending stays true until this block runs. It holds copies of late and stored
        // because Store has returned by then.
        MainQueue::post([late, stored] {
          g_writePending = false;
          // Kept after all: it is the password of every later login.
          if (stored) ForgetThisRun();
          BackgroundHandler::SharedHandler()->AddItemToLog(
              QStringLiteral("Preferences"),
              stored ? QStringLiteral("The keyring kept the login password after the Save had stopped waiting for it; "
                                      "the next login uses it.")
                     : QStringLiteral("The keyring did not keep the login password after all; the one kept before "
                                      "stays."));
          if (late) late(stored);
        });
      });
  // Returns with g_writePending still set on purpose: the posted block above clears it. Clearing
  // it here would let a second Save overtake the first.
  if (!written.answered && written.failure == CredentialStore::Failure::NoAnswer) {
    // Still under way: pending until its end is told.
    storing.pending = true;
    storing.why = written.why;
    return storing;
  }
  // The write has ended, kept or refused, so the next Store may ask the keyring again.
  g_writePending = false;
  storing.stored = written.stored;
  if (written.stored) {
    ForgetThisRun();
    return storing;
  }
  storing.noService = written.failure == CredentialStore::Failure::NoService;
  storing.dismissed = written.failure == CredentialStore::Failure::Dismissed;
  storing.why = written.why.isEmpty() ? QStringLiteral("the keyring refused it") : written.why;
  tellDetail(QStringLiteral("the keyring did not keep the login password"), written.detail);
  return storing;
}
