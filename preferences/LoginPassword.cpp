#include "preferences/LoginPassword.h"

#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"

namespace {
const QString kLegacyKey = QStringLiteral("QVMainPassword");
}

bool LoginPassword::MigrateFromDefaults(UserDefaults *defaults) {
  if (!defaults) return true;
  const QVariant legacy = defaults->objectForKey(kLegacyKey);
  if (!legacy.isValid()) return true;
  if (!CredentialStore::shared().store(CredentialNames::telephonyLogin(), legacy.toString())) return false;
  defaults->removeObjectForKey(kLegacyKey);
  defaults->synchronize();
  return true;
}

QString LoginPassword::Read(UserDefaults *defaults) {
  if (!MigrateFromDefaults(defaults) && defaults) return defaults->stringForKey(kLegacyKey);
  return CredentialStore::shared().read(CredentialNames::telephonyLogin()).value_or(QString());
}

bool LoginPassword::Store(const QString &password) {
  return CredentialStore::shared().store(CredentialNames::telephonyLogin(), password);
}
