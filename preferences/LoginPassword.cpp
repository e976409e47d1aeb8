#include "preferences/LoginPassword.h"

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"

namespace {
// A write may wait for the user's "choose a password" for a new keyring.
constexpr int kWriteWaitMs = 120000;
}  // namespace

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

namespace {
LoginPassword::Reading readingOf(const CredentialStore::Answer &answer) {
  LoginPassword::Reading reading;
  if (!answer.answered) {
    reading.failed = answer.why.isEmpty() ? QStringLiteral("the credential store did not answer") : answer.why;
    return reading;
  }
  reading.password = answer.secret.value_or(QString());
  reading.missing = !answer.secret;
  return reading;
}
}  // namespace

LoginPassword::Reading LoginPassword::ReadOrAwait(UserDefaults *defaults, std::function<void(const Reading &)> answered) {
  if (!MigrateFromDefaults(defaults) && defaults) {
    Reading legacy;
    legacy.password = defaults->stringForKey(SettingsKey::MainPasswordLegacy);
    return legacy;
  }
  const CredentialStore::Answer answer = CredentialStore::shared().readOrAwait(
      CredentialNames::telephonyLogin(), CredentialStore::kStartUpWaitMs,
      [answered = std::move(answered)](const CredentialStore::Answer &late) {
        if (answered) answered(readingOf(late));
      });
  if (!answer.answered) {
    BackgroundHandler::SharedHandler()->AddItemToLog(
        QStringLiteral("Preferences"),
        answer.pending ? QStringLiteral("The login password is not read yet, as %1; the login waits for it.").arg(answer.why)
                       : QStringLiteral("The login password could not be read, as %1.").arg(answer.why));
    if (!answer.pending) return readingOf(answer);
    Reading pending;
    pending.pending = true;
    return pending;
  }
  return readingOf(answer);
}

bool LoginPassword::Store(const QString &password, QString *why) {
  const CredentialStore::Written written =
      CredentialStore::shared().storeWithin(CredentialNames::telephonyLogin(), password, kWriteWaitMs);
  if (why) *why = written.stored ? QString() : written.why;
  return written.stored;
}
