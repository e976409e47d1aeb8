#pragma once
// The names under which the settings store keeps its values, in one place so
// that a mistyped key fails to compile. The strings are what stored settings
// files hold: never change one, add a new key (and read the old) instead.
// Here, in the lowest library that reads settings (the session reads the CA
// file), so that every library and plug-in above can include it.
#include <QString>

namespace SettingsKey {

// The connection to the telephony server.
inline const QString MainServer = QStringLiteral("QVMainServer");  // host:port
inline const QString MainEncryption = QStringLiteral("QVMainEncryption");
inline const QString MainExtension = QStringLiteral("QVMainExtension");
inline const QString MainUsername = QStringLiteral("QVMainUsername");
// Where older versions kept the telephony password; read once and moved to
// the credential store.
inline const QString MainPasswordLegacy = QStringLiteral("QVMainPassword");
inline const QString MainCAFile = QStringLiteral("QVMainCAFile");
inline const QString LogIn = QStringLiteral("QVLogIn");  // the login mode, 1 or 2
inline const QString LastExtension = QStringLiteral("QVLastExtension");
inline const QString Logging = QStringLiteral("QVLogging");
// Set once the first run's set-up has been done.
inline const QString Initialised = QStringLiteral("QVINIT");

// Windows and interface.
inline const QString DockOpenWindow = QStringLiteral("dockOpenWindow");
inline const QString MenuOpenWindow = QStringLiteral("menuOpenWindow");
inline const QString WindowPosition = QStringLiteral("WindowPosition");
inline const QString ShowPreview = QStringLiteral("QVShowPreview");
inline const QString MuteSpeakers = QStringLiteral("QVMuteSpeakers");
inline const QString ClipboardEnable = QStringLiteral("QVClipboardEnable");
inline const QString ContactMapSearchHost = QStringLiteral("ContactMapSearchHost");
inline const QString PresenceViewOption = QStringLiteral("PresenceWindowViewMenuOption");
inline const QString PresenceSortOption = QStringLiteral("PresenceWindowSortByMenuOption");
inline const QString PresenceGroupOption = QStringLiteral("PresenceWindowGroupByMenuOption");
inline const QString PresenceCustomList = QStringLiteral("PresenceCustomList");
inline const QString PresenceHiddenColumns = QStringLiteral("presenceHiddenColumns");

// Sounds: a dictionary under AlertSounds, keyed by the three below.
inline const QString AlertSounds = QStringLiteral("QVAlertSounds");
inline const QString NewMessageSound = QStringLiteral("QVNewMessageSound");
inline const QString OnRingingSound = QStringLiteral("QVOnRingingSound");
inline const QString CallWaitingSound = QStringLiteral("QVCallWaitingSound");

// Call events: the user's list, and the event chosen for each moment.
inline const QString CustomEvents = QStringLiteral("QVCustomEvents");
inline const QString OnRingingEvent = QStringLiteral("QVOnRingingEvent");
inline const QString OnAnswerEvent = QStringLiteral("QVOnAnswerEvent");
inline const QString OnOutboundEvent = QStringLiteral("QVOnOutboundEvent");

// Language.
inline const QString Language = QStringLiteral("QVLanguage");  // the language in use
inline const QString LanguageMode = QStringLiteral("LanguageMode");  // "MANUAL" or automatic
inline const QString LanguageCode = QStringLiteral("LanguageCode");  // the one chosen by hand

// Messaging and the browser bridge.
inline const QString ChatFileServer = QStringLiteral("QVChatFileServer");
inline const QString ChatFileServerPort = QStringLiteral("QVChatFileServerPort");
inline const QString LocCountryID = QStringLiteral("QVLocCountryID");
inline const QString LocAreaID = QStringLiteral("QVLocAreaID");
inline const QString BridgeIdentityFile = QStringLiteral("QVBridgeIdentityFile");
inline const QString BridgePeerName = QStringLiteral("QVBridgePeerName");
inline const QString BridgeAllowedOrigins = QStringLiteral("QVBridgeAllowedOrigins");

// Integrations. Integrations holds the configured instances, a list of
// entries {IntegrationName: the plug-in's type, IntegrationID, IntegrationLabel};
// each instance keeps its own dictionary under its id, where IntegrationName
// is the name the user gave it and the other keys below are its settings.
inline const QString Integrations = QStringLiteral("QVIntegrations");
inline const QString IntegrationName = QStringLiteral("QVIntegrationName");
inline const QString IntegrationID = QStringLiteral("QVIntegrationID");
inline const QString IntegrationLabel = QStringLiteral("QVIntegrationLabel");
inline const QString IntegrationEnabled = QStringLiteral("QVIntegrationEnabled");
inline const QString IntegrationServiceURI = QStringLiteral("QVIntegrationServiceURI");
inline const QString IntegrationSearchEntities = QStringLiteral("QVIntegrationSearchEntities");
inline const QString IntegrationSearchMode = QStringLiteral("QVIntegrationSearchMode");
// Where older versions kept the refresh token; moved to the credential store.
inline const QString IntegrationRefreshTokenLegacy = QStringLiteral("QVIntegrationRefreshToken");
inline const QString IntegrationUsername = QStringLiteral("QVIntegrationUsername");
inline const QString IntegrationPassword = QStringLiteral("QVIntegrationPassword");
inline const QString IntegrationAccountId = QStringLiteral("QVIntegrationAccountId");
inline const QString IntegrationAccountURL = QStringLiteral("QVIntegrationAccountURL");
// The Dynamics 365 plug-in's client registration, each overriding the
// built-in value when a non-empty string; the OAuth redirect's port.
inline const QString CorvistaClientID = QStringLiteral("CorvistaClientID");
inline const QString CorvistaAuthServerURL = QStringLiteral("CorvistaAuthServerURL");
inline const QString CorvistaTokenEndpointURL = QStringLiteral("CorvistaTokenEndpointURL");
inline const QString CorvistaRedirectPort = QStringLiteral("CorvistaRedirectPort");

}  // namespace SettingsKey
