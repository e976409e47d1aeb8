#include "Integration.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QMutexLocker>
#include <algorithm>

#include "SysAidView.h"
#include "SysaidSession.h"
#include "QVIntegration/SyncHttp.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Model.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/Workspace.h"

namespace Helvane {

namespace {

// Blanks and tabs only, as names are typed.
QString trimBlanks(const QString &s) {
  qsizetype b = 0, e = s.size();
  while (b < e && (s.at(b) == u' ' || s.at(b) == u'\t')) ++b;
  while (e > b && (s.at(e - 1) == u' ' || s.at(e - 1) == u'\t')) --e;
  return s.mid(b, e - b);
}
}  // namespace

namespace {
QMutex savesMutex;
QHash<QString, quint64> &saveCounts() {
  static QHash<QString, quint64> counts;
  return counts;
}
// Instances whose logins stopped, each with its save count at the time: a
// later save starts them again.
QHash<QString, quint64> &stoppedAt() {
  static QHash<QString, quint64> stopped;
  return stopped;
}
void markStopped(const QString &instanceId, quint64 saves) {
  QMutexLocker lock(&savesMutex);
  stoppedAt().insert(instanceId, saves);
}
quint64 savesOf(const QString &instanceId) {
  QMutexLocker lock(&savesMutex);
  return saveCounts().value(instanceId);
}
}  // namespace

void Integration::SettingsSaved(const QString &instanceId) {
  QMutexLocker lock(&savesMutex);
  ++saveCounts()[instanceId];
  stoppedAt().remove(instanceId);
}

bool Integration::LoginsStopped(const QString &instanceId) {
  QMutexLocker lock(&savesMutex);
  const auto it = stoppedAt().constFind(instanceId);
  return it != stoppedAt().cend() && *it == saveCounts().value(instanceId);
}

Integration::Integration() : timeoutMs_(SysaidSession::DefaultTimeoutMs) {}
Integration::~Integration() = default;

QImage Integration::GetIntegrationImage() const {
  QImage image(BundlePath() + QStringLiteral("/Resources/SysAid.jpg"));
  return image;
}

void Integration::forgetLogins() {
  QMutexLocker lock(&loginsMutex_);
  {
    // Their holds go with them.
    QMutexLocker saves(&savesMutex);
    for (auto it = logins_.cbegin(); it != logins_.cend(); ++it) stoppedAt().remove(it.key());
  }
  // A login in flight still ends (and wakes its waiters); its outcome is
  // then not kept.
  for (auto it = logins_.begin(); it != logins_.end();) it = it->inFlight ? std::next(it) : logins_.erase(it);
  for (KeptLogin &kept : logins_) kept.credentials.clear();
}

QString Integration::keptSession(const QString &instanceId, const QByteArray &credentials) {
  QMutexLocker lock(&loginsMutex_);
  const auto it = logins_.constFind(instanceId);
  return it != logins_.cend() && it->credentials == credentials ? it->sessionId : QString();
}

std::optional<QString> Integration::sharedLogin(const QString &instanceId, const QByteArray &credentials,
                                                SysaidSession &session, const QString &expired) {
  const quint64 saves = savesOf(instanceId);
  QMutexLocker lock(&loginsMutex_);
  for (;;) {
    KeptLogin &kept = logins_[instanceId];
    if (kept.credentials != credentials && !kept.inFlight) {
      // New settings: whatever was kept or refused was for the old ones.
      kept = KeptLogin();
      kept.credentials = credentials;
      kept.saves = saves;
    }
    if (kept.saves != saves && !kept.inFlight) {
      // Saved since, even unchanged: the user wants it tried now.
      kept.refused = false;
      kept.faults = 0;
      kept.holds = 0;
      kept.retryAt = QDeadlineTimer();
      kept.saves = saves;
    }
    if (kept.inFlight) {
      // One login at a time: its outcome is this search's too, if it comes
      // within this search's own deadline (the awaited login is bound by
      // its search's, which may be later) and before this one is dropped.
      // In slices: a dropped search's flag wakes nobody.
      const quint64 awaited = kept.attempt;
      const QDeadlineTimer own = session.deadline();
      while (logins_[instanceId].inFlight && logins_[instanceId].attempt == awaited) {
        if (own.hasExpired() || SyncHttp::currentThreadAbandoned()) {
          session.setFailure(session.unansweredReason());
          return std::nullopt;
        }
        const qint64 sliceMs = own.isForever() ? 20 : std::clamp<qint64>(own.remainingTime(), 1, 20);
        loginDone_.wait_for(loginsMutex_, std::chrono::milliseconds(sliceMs));
      }
      const KeptLogin &done = logins_[instanceId];
      if (done.credentials != credentials) continue;  // made for other settings
      if (!done.sessionId.isEmpty()) return done.sessionId;
      // No session: a refusal or a fault is held and said as such below; a
      // login cut short by its own search (replaced, or out of time) said
      // nothing of the server, so this search logs in itself.
      continue;
    }
    if (!kept.sessionId.isEmpty() && kept.sessionId != expired) return kept.sessionId;
    if ((kept.refused || kept.faults > 0) && !kept.retryAt.hasExpired()) {
      session.setFailure(
          !kept.refused ? QStringLiteral("the login failed")
          : kept.holds >= HoldsBeforeStop
              ? LoginsStoppedReason()
              : QStringLiteral("the login is on hold after failed attempts; save the settings to try again"));
      return std::nullopt;
    }
    kept.sessionId.clear();
    kept.refused = false;
    kept.inFlight = true;
    const quint64 attempt = ++kept.attempt;
    lock.unlock();
    const std::optional<QString> id = session.login();
    lock.relock();
    KeptLogin &after = logins_[instanceId];
    if (after.attempt == attempt) {
      after.inFlight = false;
      if (after.credentials == credentials) {
        after.sessionId = id.value_or(QString());
        after.refused = !id && session.loginRefused();
        if (id) {
          after.faults = 0;
        } else if (session.loginFaulted()) {
          // The server said no, in words that cannot be relied on: a
          // second no to the same credentials holds them as refused.
          ++after.faults;
          if (after.faults >= FailedLoginsBeforeHold) {
            after.refused = true;
          } else {
            after.retryAt = QDeadlineTimer(firstFaultBackoffMs_);
            logFailure(QStringLiteral("The login to \"%1\" failed; one more attempt in %2 s at the earliest, then "
                                      "none until its settings are saved")
                           .arg(InstanceDisplayName(instanceId))
                           .arg(firstFaultBackoffMs_ / 1000.0));
          }
        }
        if (after.refused && ++after.holds >= HoldsBeforeStop) {
          after.retryAt = QDeadlineTimer(QDeadlineTimer::Forever);
          markStopped(instanceId, after.saves);
          logFailure(QStringLiteral("The login to \"%1\" was refused %2 times; no new attempt until its settings "
                                    "are saved")
                         .arg(InstanceDisplayName(instanceId))
                         .arg(after.holds));
        } else if (after.refused) {
          after.retryAt = QDeadlineTimer(loginRetryAfterMs_);
          logFailure(QStringLiteral("The login to \"%1\" was refused; no new attempt until its settings are saved "
                                    "or %2 s have passed")
                         .arg(InstanceDisplayName(instanceId))
                         .arg(loginRetryAfterMs_ / 1000));
        }
      } else {
        after = KeptLogin();
      }
    }
    loginDone_.notify_all();
    return id;
  }
}

ContactList Integration::GetContactsBySearchTerm(const QVariantMap &term, const QVariantMap &entry,
                                                 const QString &instanceId) {
  if (term.isEmpty() || entry.isEmpty()) return {};
  return search(term.value(QStringLiteral("Who")).toString(), entry, instanceId);
}

ContactList Integration::GetContactsByTelephoneNumber(const QString &number, const QVariantMap &entry,
                                                      const QString &instanceId) {
  if (number.size() < 5 || entry.isEmpty()) return {};
  return search(number, entry, instanceId);
}

ContactList Integration::search(const QString &text, const QVariantMap &entry, const QString &instanceId) {
  // One character (or none) would match nearly every user three times
  // over, each loaded by a request of its own.
  if (text.trimmed().size() < 2) return {};
  const QString id = entry.value(SettingsKey::IntegrationID).toString();
  if (id.isEmpty() || !IntegrationEnabled(id)) return {};
  const QVariantMap settings = InstanceSettings(id);
  if (settings.isEmpty()) return {};
  // Bounded: a store that does not answer must not hold every look-up.
  std::optional<QString> password =
      CredentialStore::shared().readWithin(CredentialNames::sysaid(id), CredentialStore::kStartUpWaitMs).secret;
  if (!password && settings.contains(SettingsKey::IntegrationPassword)) password = settings.value(SettingsKey::IntegrationPassword).toString();
  if (!settings.contains(SettingsKey::IntegrationUsername) || !settings.contains(SettingsKey::IntegrationAccountId) || !settings.contains(SettingsKey::IntegrationAccountURL) ||
      !password)
    return {};

  SysaidSession session(settings.value(SettingsKey::IntegrationAccountURL).toString(), settings.value(SettingsKey::IntegrationAccountId).toString(),
                        settings.value(SettingsKey::IntegrationUsername).toString(), *password, transport_);
  session.setTimeoutMs(timeoutMs_);
  if (searchDeadlineMs_ > 0) session.setSearchDeadlineMs(searchDeadlineMs_);
  if (!session.endpointIsSecure()) {
    logFailure(QStringLiteral("The account address of \"%1\" is not an https address; nothing was sent")
                   .arg(InstanceDisplayName(id)));
    ReportSearchFailure(QStringLiteral("the account address is not an https address"));
    return {};
  }
  const QByteArray credentials = QCryptographicHash::hash(
      (session.accountURL() + QChar(0) + session.accountId() + QChar(0) + session.userName() + QChar(0) + *password)
          .toUtf8(),
      QCryptographicHash::Sha256);
  session.setSessionId(keptSession(id, credentials));
  session.setLoginProvider([this, id, credentials, &session](const QString &expired) {
    return sharedLogin(id, credentials, session, expired);
  });
  const std::optional<QList<SA_User>> users = session.SearchUser(text);
  if (!session.failure().isEmpty()) ReportSearchFailure(session.failure());
  if (!users) return {};

  ContactList contacts;
  for (const SA_User &u : *users) {
    ContactPtr c = Contact::New();
    QString name = trimBlanks(u.firstName() + QLatin1Char(' ') + u.lastName());
    if (name.isEmpty()) name = u.userName();
    c->setForeignKey(GetIntegrationName());
    c->setForeignID(u.userName());
    // The pop-up and the preview's buttons want an identifier.
    c->setID(u.userName());
    c->setContactStr(name);
    c->setTelephoneNumberOne(u.phone());
    c->setTelephoneNumberTwo(u.cellphone());
    c->setINTERNALIntegrationUUID(instanceId);
    c->setINTERNALIntegrationFoundIn(this);
    contacts.append(c);
  }
  return contacts;
}

QUrl Integration::PageAddress(const QString &accountURL, const QString &userName) {
  QString base = accountURL.trimmed();
  if (base.endsWith(QLatin1Char('/'))) base.chop(1);
  if (base.isEmpty()) return {};
  // Base64 may hold "+", "/" and "=", which must not reach the portal's
  // query parser as themselves.
  const QByteArray b64 = GeneralHelpers::base64String(userName).toLatin1().toPercentEncoding();
  return QUrl::fromEncoded(base.toUtf8() + QByteArrayLiteral("/index.jsp#/EndUserEdit.jsp?userName=@BASE64@") + b64,
                           QUrl::StrictMode);
}

void Integration::PopContact(const ContactPtr &contact, const QString &instanceId) {
  if (!contact || instanceId.isEmpty()) return;
  // The page is the user's: without a user name there is none to open.
  if (contact->ForeignID().isEmpty()) return;
  const QVariantMap settings = InstanceSettings(instanceId);
  const QUrl page = PageAddress(settings.value(SettingsKey::IntegrationAccountURL).toString(), contact->ForeignID());
  if (!page.isValid()) return;
  Workspace::shared().openURL(page);
}

QVIntegrationViewController *Integration::GetSettingsView(const QString &instanceId, bool initialLoad, QWidget *parent) {
  return new SysAidView(instanceId, initialLoad, parent);
}

}  // namespace Helvane
