#pragma once
// What the plug-in library exports, and the settings that may stand in for
// the built-in OAuth values (a tenant's own registration, a test peer).
#include <QString>

class RedirectHandler;

extern "C" {
// The client id of the application's registration with the identity service.
extern Q_DECL_EXPORT const char kClientID[];
// The identity service's authorisation and token endpoints.
extern Q_DECL_EXPORT const char kAuthServerURL[];
extern Q_DECL_EXPORT const char kTokenEndpointURL[];
// The loopback listener of the authorisation request in progress (GUI
// thread only); null when none is open.
extern Q_DECL_EXPORT RedirectHandler *redirHandler;
extern Q_DECL_EXPORT const double CorvistaVersionNumber;
extern Q_DECL_EXPORT const unsigned char CorvistaVersionString[];
}

namespace CorvistaSettings {
// The exports above, each overridden by a non-empty string stored under its
// SettingsKey::Corvista* key; the redirect listener's port (21083 unless set).
QString ClientID();
QString AuthServerURL();
QString TokenEndpointURL();
quint16 RedirectPort();
// The version as the library exports it.
QString VersionString();
}  // namespace CorvistaSettings
