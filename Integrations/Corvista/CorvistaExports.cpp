/*
 * Defines the library's exported constants and works out the OAuth settings in effect. The string
 * getters share stored(), which tries its sources afresh at each call, so a changed setting shows
 * at the next call. The header must stay included here: its extern declarations give the const
 * arrays external linkage, which const objects otherwise lack.
 */
#include "CorvistaExports.h"

#include "QVIntegration/RedirectHandler.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"

#ifndef CORVISTA_VERSION
// Must be a string literal, as it is joined to its neighbours in CorvistaVersionString and wrapped
// by QStringLiteral.
#define CORVISTA_VERSION "1.0"
#endif

extern "C" {
const char kClientID[] = "6b8f3c4e-2d71-4a95-b0e3-7c1d9a4f5e28";
const char kAuthServerURL[] = "https://login.microsoftonline.com/common/oauth2/authorize";
const char kTokenEndpointURL[] = "https://login.microsoftonline.com/common/oauth2/token";
RedirectHandler *redirHandler = nullptr;
const double CorvistaVersionNumber = 1.0;
const unsigned char CorvistaVersionString[] = "@(#)PROGRAM:Corvista  PROJECT:Corvista-" CORVISTA_VERSION "\n";
}

namespace CorvistaSettings {
namespace {
// The store's value, else the environment's (manual runs against a local
// stand-in), else the built-in one.
QString stored(const QString &key, const char *environment, const char *fallback) {
  UserDefaults *defaults = BackgroundHandler::SharedHandler()->GetUserDefaults();
  // Trimmed before the test, so a value of blanks counts as unset and the next source is tried.
  QString value = defaults ? defaults->stringForKey(key).trimmed() : QString();
  if (value.isEmpty()) value = qEnvironmentVariable(environment).trimmed();
  return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}
}  // namespace

QString ClientID() { return stored(SettingsKey::CorvistaClientID, "CORVISTA_CLIENT_ID", kClientID); }
QString AuthServerURL() { return stored(SettingsKey::CorvistaAuthServerURL, "CORVISTA_AUTH_URL", kAuthServerURL); }
QString TokenEndpointURL() { return stored(SettingsKey::CorvistaTokenEndpointURL, "CORVISTA_TOKEN_URL", kTokenEndpointURL); }

quint16 RedirectPort() {
  UserDefaults *defaults = BackgroundHandler::SharedHandler()->GetUserDefaults();
  const qint64 port = defaults ? defaults->integerForKey(SettingsKey::CorvistaRedirectPort, RedirectHandler::kDefaultPort)
                               : RedirectHandler::kDefaultPort;
  // The range is checked at 64 bits, before narrowing: 70000 cast to quint16 would become 4464.
  // Zero, negative and too large values give the default port.
  return port > 0 && port < 65536 ? static_cast<quint16>(port) : RedirectHandler::kDefaultPort;
}

QString VersionString() { return QStringLiteral(CORVISTA_VERSION); }
}  // namespace CorvistaSettings
