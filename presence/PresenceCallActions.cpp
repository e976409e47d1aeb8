/*
 * Builds the context menus of the presence list's rows and carries out the item the user picks.
 * FromSession gathers the session's state, the two menu functions judge it and return items bound
 * to a device, a user and, where the action needs one, a call, and Perform later acts on such an
 * item. Time passes between those steps, so Perform looks the bound call up again in the session
 * then current before it sends anything. Call requests report to the outcome handler, while
 * messages go through the Messaging callbacks.
 */
#include "presence/PresenceCallActions.h"

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Session.h"

#include "widgets/core/WindowOpener.h"

namespace {

// Null entries are skipped and list order decides: with connected calls A and B in that order this
// gives A, while lastInState gives B.
ConnectionPtr firstInState(const QList<ConnectionPtr> &connections, int state) {
  for (const ConnectionPtr &c : connections)
    if (c && c->State() == state) return c;
  return nullptr;
}

ConnectionPtr lastInState(const QList<ConnectionPtr> &connections, int state) {
  for (auto it = connections.crbegin(); it != connections.crend(); ++it)
    if (*it && (*it)->State() == state) return *it;
  return nullptr;
}

// The connection stays null for actions that need no existing call (MakeCall, Pickup,
// SendMessage); Perform refuses a Transfer, Consult or Deflect item without one.
PresenceCallItem item(PresenceCallAction action, const QString &number, const DevicePtr &device,
                      const UserPtr &user, const ConnectionPtr &connection = nullptr) {
  PresenceCallItem i;
  i.action = action;
  i.number = number;
  i.device = device;
  i.user = user;
  i.connection = connection;
  return i;
}

}  // namespace

PresenceCallContext PresenceCallContext::FromSession() {
  PresenceCallContext c;
  const std::shared_ptr<Session> session = Session::SharedSession();
  // Without a session the defaults stand: no local device, no connections, no directed pickup and
  // version 0.0.
  if (!session) return c;
  c.localDevice = session->localDevice();
  if (ConnectionCollection *connections = session->Connections()) {
    // The iteration order of this copy becomes the list order that firstInState and lastInState
    // depend on.
    const auto snapshot = connections->GetCopyOfEntities();
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) c.connections.append(it.value());
  }
  // A service missing from the list reads as false, so no Pickup is offered.
  c.directedPickup = session->ServicesAvailable().value(QStringLiteral("Directed Call Pickup")).toBool();
  c.serverBaseVersion = Session::ServerBaseVersion();
  // The lookup outlives this function inside the context, so it holds the session weakly: a stored
  // context does not keep an ended session alive, and the lookup then gives null.
  std::weak_ptr<Session> weak = session;
  c.deviceWithShortname = [weak](const QString &shortName) -> DevicePtr {
    const auto s = weak.lock();
    if (!s || !s->Devices() || shortName.isEmpty()) return nullptr;
    return s->Devices()->DeviceWithShortname(shortName);
  };
  return c;
}

bool PresenceCallContext::chatServer() const {
  return GeneralHelpers::SameOrNewer(serverBaseVersion, QStringLiteral("3.0"));
}

namespace PresenceCallActions {

QString Title(PresenceCallAction action) {
  // There is no default label, so a compiler that checks enum switches can report an action added
  // without a title; a value outside the enum ends at the empty string below.
  switch (action) {
  case PresenceCallAction::MakeCall: return Translations::TranslatePhrase(QStringLiteral("Make Call"));
  case PresenceCallAction::SendMessage: return Translations::TranslatePhrase(QStringLiteral("Send Message"));
  case PresenceCallAction::Pickup: return Translations::TranslatePhrase(QStringLiteral("Pickup"));
  case PresenceCallAction::Deflect: return Translations::TranslatePhrase(QStringLiteral("Deflect"));
  case PresenceCallAction::Transfer: return Translations::TranslatePhrase(QStringLiteral("Transfer"));
  case PresenceCallAction::Consult: return Translations::TranslatePhrase(QStringLiteral("Consult"));
  }
  return {};
}

QList<PresenceCallItem> MenuForDevice(const PresenceCallContext &context, const DevicePtr &device) {
  QList<PresenceCallItem> items;
  if (!device) return items;
  // Another object with the same ID also counts as the local device. An empty ID proves nothing:
  // without that check two devices lacking an ID would pass for the same one.
  if (context.localDevice && (context.localDevice == device ||
                              (!device->ID().isEmpty() && context.localDevice->ID() == device->ID())))
    return items;
  const QString shortName = device->ShortName();
  // The device menu judges transfers on the last connected call met.
  const ConnectionPtr active = lastInState(context.connections, ConnectionConnected);
  const ConnectionPtr ringing = firstInState(context.connections, ConnectionRinging);
  if (!active) items << item(PresenceCallAction::MakeCall, shortName, device, nullptr);
  if (!context.chatServer()) items << item(PresenceCallAction::SendMessage, shortName, device, nullptr);
  if (device->State() == DeviceStateRinging && context.directedPickup)
    items << item(PresenceCallAction::Pickup, shortName, device, nullptr);
  // Deflect needs a ringing call to bind as well as the ringing local device, and a short name as
  // its destination, since Perform refuses an empty number.
  if (context.localDevice && context.localDevice->State() == DeviceStateRinging && ringing && !shortName.isEmpty())
    items << item(PresenceCallAction::Deflect, shortName, device, nullptr, ringing);
  if (active && active->CanTransfer() && !shortName.isEmpty()) {
    items << item(PresenceCallAction::Consult, shortName, device, nullptr, active);
    items << item(PresenceCallAction::Transfer, shortName, device, nullptr, active);
  }
  return items;
}

QList<PresenceCallItem> MenuForUser(const PresenceCallContext &context, const UserPtr &user) {
  QList<PresenceCallItem> items;
  if (!user) return items;
  const QString tel = user->CurrentTel();
  // The lookup may be unset in a context not made by FromSession, and calling an empty
  // std::function throws.
  const DevicePtr device = context.deviceWithShortname ? context.deviceWithShortname(tel) : nullptr;
  const int deviceState = device ? device->State() : 0;
  // A user whose number matches no device has an empty target, so Deflect, Consult and Transfer
  // are left out; MakeCall uses the number itself and does not need the device.
  const QString target = device ? device->ShortName() : QString();
  // The user menu judges transfers on the first connected call met.
  const ConnectionPtr active = firstInState(context.connections, ConnectionConnected);
  const ConnectionPtr ringing = firstInState(context.connections, ConnectionRinging);
  if (!active) items << item(PresenceCallAction::MakeCall, tel, device, user);
  if (context.localDevice && context.localDevice->State() == DeviceStateRinging && ringing && !target.isEmpty())
    items << item(PresenceCallAction::Deflect, target, device, user, ringing);
  if (deviceState == DeviceStateRinging && context.directedPickup)
    items << item(PresenceCallAction::Pickup, target, device, user);
  if (active && active->CanTransfer() && !target.isEmpty()) {
    items << item(PresenceCallAction::Consult, target, device, user, active);
    items << item(PresenceCallAction::Transfer, target, device, user, active);
  }
  // Perform does not read the number of a message item; it takes the ID or name from the user
  // object.
  items << item(PresenceCallAction::SendMessage, user->Name(), device, user);
  return items;
}

Messaging Messaging::Default() {
  Messaging m;
  m.openChat = [](const QString &userId) {
    const auto session = Session::SharedSession();
    // Without a session, its chats or a user ID nothing opens, and the caller is not told.
    if (session && session->Chats() && !userId.isEmpty()) session->Chats()->NewOrExistingThread(userId);
  };
  m.newMessage = [](const QString &destination) {
    WindowOpener::Shared()->NewMessageWithStartDestination(destination);
  };
  return m;
}

bool SendsRequest(PresenceCallAction action) { return action != PresenceCallAction::SendMessage; }

namespace {
// The call as the current session holds it: a menu built before a new
// session holds the old one's object, whose requests could not go. A
// logged-in session that does not hold the call gives nothing (the call is
// over); otherwise the object the menu was built with answers for itself
// (why nothing could be sent).
ConnectionPtr liveCall(const ConnectionPtr &c) {
  // A call without a UniqueID is looked up by its plain ID instead.
  const QString key = c->UniqueID().isEmpty() ? c->ID() : c->UniqueID();
  const auto session = Session::SharedSession();
  ConnectionCollection *legs = session ? session->Connections() : nullptr;
  const ConnectionPtr live = legs ? legs->ConnectionWithUniqueID(key) : nullptr;
  if (live) return live;
  return session && session->isLoggedIn() ? nullptr : c;
}
}  // namespace

void Perform(const PresenceCallItem &item, const PresenceCallContext &context, const Messaging &messaging,
             OutcomeHandler done) {
  // The shared path of Transfer, Consult and Deflect: check the item, find the live call, wrap
  // done, then send. It captures by reference and runs before Perform returns, so the send lambdas
  // move the handler as replaced here, not the one passed in.
  auto toCall = [&](auto &&send) {
    if (!item.connection || item.number.isEmpty()) {
      RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NoTarget);
      return;
    }
    const ConnectionPtr live = liveCall(item.connection);
    if (!live) {
      RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NoTarget);
      return;
    }
    // An empty handler must stay empty: wrapped, it would look set and throw when an outcome
    // arrives.
    if (done) {
      // An object of a session that has ended answers just that; the user
      // is told why nothing can go now.
      done = [done = std::move(done)](const RequestOutcome &outcome) {
        // Asked when the outcome arrives, not when the request goes out, so the text fits the
        // session of that moment.
        const auto session = Session::SharedSession();
        const QString now = session ? session->WhyNotLoggedIn() : QString();
        // A NotSent outcome with the reason SessionEnded is replaced when the current session can
        // say why it is not logged in; other outcomes pass unchanged, and so does SessionEnded
        // when there is no session.
        if (outcome.status == RequestOutcome::Status::NotSent && outcome.reason() == RequestReasons::SessionEnded &&
            !now.isEmpty())
          return done(RequestOutcome::notSent(now));
        done(outcome);
      };
    }
    send(live);
  };
  switch (item.action) {
  case PresenceCallAction::MakeCall:
    if (context.localDevice && !item.number.isEmpty())
      context.localDevice->MakeCall(item.number, std::move(done));
    else
      RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NoLocalDevice);
    break;
  case PresenceCallAction::Pickup:
    if (context.localDevice && item.device)
      context.localDevice->PickupCall(item.device, std::move(done));
    else
      RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NoLocalDevice);
    break;
  case PresenceCallAction::Transfer:
    toCall([&](const ConnectionPtr &c) { c->Transfer(item.number, std::move(done)); });
    break;
  case PresenceCallAction::Consult:
    toCall([&](const ConnectionPtr &c) { c->Consult(item.number, std::move(done)); });
    break;
  case PresenceCallAction::Deflect:
    toCall([&](const ConnectionPtr &c) { c->Deflect(item.number, std::move(done)); });
    break;
  case PresenceCallAction::SendMessage:
    // This branch does not call done, which is why SendsRequest is false for it: a caller must not
    // wait for an outcome here.
    if (context.chatServer()) {
      // Chats are between users; a device row has no chat partner.
      if (item.user && messaging.openChat) messaging.openChat(item.user->ID());
    } else if (messaging.newMessage) {
      // The user's name goes before the device's short name; with neither, no window opens.
      const QString destination = item.user ? item.user->Name() : (item.device ? item.device->ShortName() : QString());
      if (!destination.isEmpty()) messaging.newMessage(destination);
    }
    break;
  }
}

}  // namespace PresenceCallActions
