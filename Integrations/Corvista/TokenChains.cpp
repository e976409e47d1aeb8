#include "TokenChains.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include "CorvistaExports.h"
#include "QVIntegration/Authenticator.h"
#include "platform/CredentialStore.h"
#include "platform/SystemLog.h"

namespace TokenChains {
namespace {
QMutex chainsMutex;
QString normalised(const QString &uri) {
  QString s = uri.trimmed();
  while (s.endsWith(QLatin1Char('/'))) s.chop(1);
  return s;
}

QHash<QString, std::weak_ptr<Authenticator>> &chains() {
  static QHash<QString, std::weak_ptr<Authenticator>> table;
  return table;
}
// Chains a sign-in made: they outlive the settings view that made them.
QHash<QString, std::shared_ptr<Authenticator>> &adopted() {
  static QHash<QString, std::shared_ptr<Authenticator>> table;
  return table;
}
}  // namespace

QString signInAgainText() {
  // A phrase of the table: the view says it in the language.
  return QStringLiteral("Status: The sign-in is no longer accepted. Sign in again with Request authorization.");
}

std::shared_ptr<Authenticator> makeAuthenticator(const QString &instanceId, const QString &serviceURI,
                                                 const QString &refreshToken) {
  auto auth = std::make_shared<Authenticator>(CorvistaSettings::ClientID(), refreshToken, serviceURI, QString());
  auth->setKAuthServerURL(CorvistaSettings::AuthServerURL());
  auth->setKTokenEndpointURL(CorvistaSettings::TokenEndpointURL());
  auth->setIntGUID(instanceId);
  // A rotated refresh token replaces the stored one at once, or the next
  // start would present a retired token.
  auth->setRefreshTokenChanged([](const QString &id, const QString &newToken) {
    if (!id.isEmpty()) CredentialStore::shared().store(CredentialNames::dynamics(id), newToken);
  });
  auth->setGrantLostHandler([](const QString &id) {
    SystemLog::shared().write(QStringLiteral("Corvista: the identity service no longer accepts the sign-in of "
                                             "instance %1; no token is renewed until it is signed in again")
                                  .arg(id));
  });
  return auth;
}

std::shared_ptr<Authenticator> forInstance(const QString &instanceId, const QString &typedServiceURI,
                                           const QString &refreshToken) {
  const QString serviceURI = normalised(typedServiceURI);
  QMutexLocker lock(&chainsMutex);
  QHash<QString, std::weak_ptr<Authenticator>> &table = chains();
  if (std::shared_ptr<Authenticator> live = table.value(instanceId).lock()) {
    if (live->serviceURI() == serviceURI) {
      // A token stored since the chain's own was refused is a new sign-in's.
      if ((!live->authorized() || live->grantLost()) && !refreshToken.isEmpty() &&
          refreshToken != live->refreshToken())
        live->setRefreshToken(refreshToken);
      return live;
    }
  }
  std::shared_ptr<Authenticator> auth = makeAuthenticator(instanceId, serviceURI, refreshToken);
  if (!instanceId.isEmpty()) table.insert(instanceId, auth);
  return auth;
}

void adopt(const QString &instanceId, const std::shared_ptr<Authenticator> &auth) {
  if (instanceId.isEmpty() || !auth) return;
  QMutexLocker lock(&chainsMutex);
  chains().insert(instanceId, auth);
  adopted().insert(instanceId, auth);
  // Gone entries of other instances go too.
  for (auto it = chains().begin(); it != chains().end();)
    it = it.value().expired() ? chains().erase(it) : std::next(it);
}

std::shared_ptr<Authenticator> current(const QString &instanceId) {
  QMutexLocker lock(&chainsMutex);
  return chains().value(instanceId).lock();
}

void forget(const QString &instanceId) {
  QMutexLocker lock(&chainsMutex);
  adopted().remove(instanceId);
  chains().remove(instanceId);
}
}  // namespace TokenChains
