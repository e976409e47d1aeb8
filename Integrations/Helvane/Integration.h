#pragma once
// The SysAid integration: finds contacts among the users of a SysAid
// help-desk account and opens a found user's page in its web portal. The
// integrations handler makes one object and calls it from its worker
// threads.
#include <QHash>
#include <QDeadlineTimer>
#include <QMutex>
#include <condition_variable>
#include <optional>
#include <QString>
#include <QUrl>

#include "QVIntegration/QVIntegration.h"

namespace Helvane {

class SoapTransport;
class SysaidSession;

class Integration : public QVIntegration {
public:
  Integration();
  ~Integration() override;

  QString GetIntegrationName() const override { return TypeName(); }
  QString GetIntegrationID() const override { return QStringLiteral("e2a98bbf-1be8-40d9-84d1-9313381b8a52"); }
  QImage GetIntegrationImage() const override;
  bool AddressbookIntegration() const override { return true; }
  bool MultipleInstances() const override { return true; }
  static QString TypeName() { return QStringLiteral("SysAid"); }

  // Reads "Who" of the term; terms shorter than two characters (blanks
  // aside) send nothing. Empty when nothing was found.
  ContactList GetContactsBySearchTerm(const QVariantMap &term, const QVariantMap &entry,
                                      const QString &instanceId) override;
  // The same search with the number, for numbers of 5 or more characters.
  ContactList GetContactsByTelephoneNumber(const QString &number, const QVariantMap &entry,
                                           const QString &instanceId) override;
  void PopContact(const ContactPtr &contact, const QString &instanceId) override;
  QVIntegrationViewController *GetSettingsView(const QString &instanceId, bool initialLoad,
                                               QWidget *parent = nullptr) override;

  // The portal page of a user; empty when the account has no address.
  static QUrl PageAddress(const QString &accountURL, const QString &userName);

  // Tests and benchmarks: a transport instead of the network (borrowed),
  // and the time-out of each request.
  void setTransportForTesting(SoapTransport *transport) { transport_ = transport; }
  void setTimeoutMs(int ms) { timeoutMs_ = ms; }
  // Forgets the kept logins.
  void forgetLogins();
  // How long an instance waits after a refused login before it tries again
  // with the same credentials.
  static constexpr qint64 LoginRetryAfterMs = 5 * 60 * 1000;
  // After a first failed login, the wait before the second.
  static constexpr qint64 FirstFaultBackoffMs = 2000;
  // Failed logins in a row with the same credentials after which they are
  // held as refused (LoginRetryAfterMs), whatever the server said: its
  // words may be in any language, and it may lock the account after a few.
  static constexpr int FailedLoginsBeforeHold = 2;
  // Holds after which the instance tries no more logins by itself: the
  // same credentials refused that often are wrong, and each attempt counts
  // against the account's lock-out. Only a Save (or new credentials)
  // starts again.
  static constexpr int HoldsBeforeStop = 3;
  void setFirstFaultBackoffMs(qint64 ms) { firstFaultBackoffMs_ = ms; }
  // Tests: the hold after a refusal (LoginRetryAfterMs by default).
  void setLoginRetryAfterMs(qint64 ms) { loginRetryAfterMs_ = ms; }
  void setSearchDeadlineMs(int ms) { searchDeadlineMs_ = ms; }
  // The user saved the instance's settings (changed or not): any wait
  // before its next login ends.
  static void SettingsSaved(const QString &instanceId);
  // Whether the instance tries no more logins by itself (HoldsBeforeStop
  // reached) since its settings were last saved; its settings view says so.
  static bool LoginsStopped(const QString &instanceId);
  // The reason a search of such an instance gives (a phrase of the table).
  static QString LoginsStoppedReason() {
    return QStringLiteral("the login was refused too often and is no longer tried; save the settings to try again");
  }

private:
  ContactList search(const QString &text, const QVariantMap &entry, const QString &instanceId);

  // One login per instance, valid for the credentials it was made with:
  // searches of an instance reuse it, wait for the one in flight and share
  // its outcome; after a refusal none is tried until the credentials change
  // or the back-off has passed (a wrong password must not lock the account).
  struct KeptLogin {
    QByteArray credentials;  // a digest of address, account, user, password
    QString sessionId;
    bool inFlight = false;
    quint64 attempt = 0;     // the login in flight, or the last one
    bool refused = false;
    int faults = 0;          // logins the server answered no to, in a row
    int holds = 0;           // refusals held since the last Save or change
    QDeadlineTimer retryAt;  // after a refusal or a fault
    quint64 saves = 0;       // the instance's saves when this was made
  };
  std::optional<QString> sharedLogin(const QString &instanceId, const QByteArray &credentials, SysaidSession &session,
                                     const QString &expired);
  QString keptSession(const QString &instanceId, const QByteArray &credentials);
  QMutex loginsMutex_;
  // Not QWaitCondition: its wait releases the mutex out of sight of the
  // thread checker, which then takes every later lock for a double lock.
  std::condition_variable_any loginDone_;
  QHash<QString, KeptLogin> logins_;
  qint64 firstFaultBackoffMs_ = FirstFaultBackoffMs;
  qint64 loginRetryAfterMs_ = LoginRetryAfterMs;
  int searchDeadlineMs_ = 0;  // 0: the session's own
  SoapTransport *transport_ = nullptr;
  int timeoutMs_;
};

}  // namespace Helvane
