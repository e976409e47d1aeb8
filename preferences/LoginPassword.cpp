#include "preferences/LoginPassword.h"

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"

namespace {
}

bool LoginPassword::MigrateFromDefaults(UserDefaults *defaults) {
  if (!defaults) return true;
  const QVariant legacy = defaults->objectForKey(SettingsKey::MainPasswordLegacy);
  if (!legacy.isValid()) return true;
  if (!CredentialStore::shared().store(CredentialNames::telephonyLogin(), legacy.toString())) return false;
  defaults->removeObjectForKey(SettingsKey::MainPasswordLegacy);
  defaults->synchronize();
  return true;
}

QString LoginPassword::Read(UserDefaults *defaults) {
  if (!MigrateFromDefaults(defaults) && defaults) return defaults->stringForKey(SettingsKey::MainPasswordLegacy);
  // Read at start-up and by the window: neither waits long on a store that
  // is not there.
  const CredentialStore::Answer answer =
      CredentialStore::shared().readWithin(CredentialNames::telephonyLogin(), CredentialStore::kStartUpWaitMs);
  if (!answer.answered)
    BackgroundHandler::SharedHandler()->AddItemToLog(
        QStringLiteral("Preferences"), QStringLiteral("The login password could not be read, as %1.").arg(answer.why));
  return answer.secret.value_or(QString());
}

bool LoginPassword::Store(const QString &password) {
  return CredentialStore::shared().store(CredentialNames::telephonyLogin(), password);
}
