#pragma once
// The call actions of the presence list's context menus: which are offered
// for a device or user row, and what each does. Each item is bound, when
// the menu is built, to the target and to the connection that made it
// available, so a chosen item acts on exactly that call.
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <functional>

#include "ZEZeda/Model.h"
#include "ZEZeda/RequestOutcome.h"

enum class PresenceCallAction { MakeCall, SendMessage, Pickup, Deflect, Transfer, Consult };

struct PresenceCallItem {
  PresenceCallAction action = PresenceCallAction::MakeCall;
  QString number;             // MakeCall: what to dial; Transfer/Consult/Deflect: the target
  DevicePtr device;           // the row's device (or the user's device)
  UserPtr user;               // the row's user
  ConnectionPtr connection;   // Transfer/Consult: the connected call; Deflect: the ringing one
};
Q_DECLARE_METATYPE(PresenceCallItem)

// What the menus are judged on.
struct PresenceCallContext {
  DevicePtr localDevice;
  QList<ConnectionPtr> connections;  // live connections, in collection order
  bool directedPickup = false;       // the server offers "Directed Call Pickup"
  QString serverBaseVersion = QStringLiteral("0.0");
  std::function<DevicePtr(const QString &shortName)> deviceWithShortname;

  // From the current session.
  static PresenceCallContext FromSession();
  bool chatServer() const;  // base version 3.0 or newer
};

namespace PresenceCallActions {
// The translated title of an action.
QString Title(PresenceCallAction action);
// Items for a device row, in menu order; none for the local device.
QList<PresenceCallItem> MenuForDevice(const PresenceCallContext &context, const DevicePtr &device);
// Items for a user row, in menu order; Send Message always last.
QList<PresenceCallItem> MenuForUser(const PresenceCallContext &context, const UserPtr &user);

// Where a message or chat goes; the defaults open the messaging windows.
struct Messaging {
  std::function<void(const QString &userId)> openChat;
  std::function<void(const QString &destination)> newMessage;
  static Messaging Default();
};
// Carries the item out through the telephony framework. A call it acts on
// is the current session's object of the call the menu was built for (by
// its UniqueID); done hears the outcome of a call request (on the session's
// thread), also when nothing could be sent.
void Perform(const PresenceCallItem &item, const PresenceCallContext &context,
             const Messaging &messaging = Messaging::Default(), OutcomeHandler done = {});
// Whether the action sends a request to the telephony server.
bool SendsRequest(PresenceCallAction action);
}  // namespace PresenceCallActions
