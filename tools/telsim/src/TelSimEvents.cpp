// Events: the telephone system's changes to the clients, held back while a
// request is answered.
#include "PhoneSystem.h"
#include "TelSimServerPrivate.h"

namespace TelSim {

// Turns changes in the telephone system into log lines and packets for the clients they concern.
// The sinks set by wireSinks wrap each change in a function that owns copies of its data and hand
// it to post, which runs it at once or, while deferring is set, queues it. flushPending ends the
// deferral and runs the queue in order. Packets are built and recipients chosen when the function
// runs, so a queued event goes to the clients that match at that time.
void TelSimServer::Private::post(std::function<void()> f) {
  if (deferring)
    pending.append(std::move(f));
  else
    f();
}

// Deferral ends before the queue runs, so an event posted by a queued function runs at once: if A
// and B are queued and A posts C, the order is A, C, B. The queue is moved to a local list first,
// so nothing posted meanwhile can change the list being walked.
void TelSimServer::Private::flushPending() {
  deferring = false;
  const auto work = std::move(pending);
  pending.clear();
  for (const auto &f : work) f();
}

// The shared address book changed (a save, a delete) or shown results are void.
void TelSimServer::Private::contactsEvent(const QString &action) {
  // This doesn't go through post: called while events are held back, it is logged and sent ahead
  // of them.
  q->writeLog(QStringLiteral("evt ContactsEvent %1").arg(action));
  Packet p = packet(QStringLiteral("ContactsEvent"));
  p.root().add(QStringLiteral("Action"), action);
  broadcast(p, [](Client *) { return true; });
}

// Needs phone to exist already. Device and user changes are offered to all clients, connections
// and history to those on the extension, chats and messages to the users involved.
void TelSimServer::Private::wireSinks() {
  phone->sinks.device = [this](const QString &ext, const QVariantMap &changed) {
    // The change itself may not say whose it is, so the identifying fields are added to a copy.
    // The log line names the extension separately and lists just the changed fields.
    QVariantMap m = changed;
    m[QStringLiteral("ID")] = phone->devices().deviceId(ext);
    m[QStringLiteral("ShortName")] = ext;
    post([this, ext, m, changed] {
      q->writeLog(QStringLiteral("evt DeviceEvent %1 %2").arg(ext, mapSummary(changed)));
      Packet p = packet(QStringLiteral("DeviceEvent"));
      Wire::addEntity(p.root(), QStringLiteral("Device"), m);
      broadcast(p, [](Client *) { return true; });
    });
  };
  phone->sinks.user = [this](const QString &userId, const QVariantMap &changed) {
    QVariantMap m = changed;
    m[QStringLiteral("ID")] = userId;
    post([this, userId, m, changed] {
      q->writeLog(QStringLiteral("evt UserEvent %1 %2").arg(userId, mapSummary(changed)));
      Packet p = packet(QStringLiteral("UserEvent"));
      Wire::addEntity(p.root(), QStringLiteral("User"), m);
      broadcast(p, [](Client *) { return true; });
    });
  };
  phone->sinks.connection = [this](const QString &ext, const QVariantMap &conn) {
    post([this, ext, conn] {
      // A connection without a call gives an empty map here, and the call's fields in the log line
      // stay empty.
      const QVariantMap call = conn.value(QStringLiteral("Call")).toMap();
      q->writeLog(QStringLiteral("evt ConnectionEvent %1 id=%2 state=%3 event=%4 %5 call=%6 dir=%7%8")
                      .arg(ext, conn.value(QStringLiteral("ID")).toString(), conn.value(QStringLiteral("State")).toString(),
                           conn.value(QStringLiteral("Event")).toString(),
                           Wire::kv(QStringLiteral("other"), conn.value(QStringLiteral("ContactTel")).toString()),
                           call.value(QStringLiteral("ID")).toString(), call.value(QStringLiteral("Direction")).toString(),
                           call.value(QStringLiteral("Missed")).toString() == QLatin1String("1") ? QStringLiteral(" missed=1")
                                                                                                : QString()));
      Packet p = packet(QStringLiteral("ConnectionEvent"));
      Wire::addEntity(p.root(), QStringLiteral("Connection"), conn);
      // Several clients on one extension each match; one on another extension sees nothing of the
      // call.
      broadcast(p, [&ext](Client *c) { return c->ext == ext; });
    });
  };
  phone->sinks.history = [this](const QString &ext, const QVariantMap &record) {
    post([this, ext, record] {
      q->writeLog(QStringLiteral("evt CallHistoryEvent %1 id=%2 dir=%3 missed=%4 %5 %6")
                      .arg(ext, record.value(QStringLiteral("ID")).toString(), record.value(QStringLiteral("Direction")).toString(),
                           record.value(QStringLiteral("Missed")).toString(),
                           Wire::kv(QStringLiteral("caller"), record.value(QStringLiteral("CallerTelephoneNumber")).toString()),
                           Wire::kv(QStringLiteral("called"), record.value(QStringLiteral("CalledTelephoneNumber")).toString())));
      Packet p = packet(QStringLiteral("CallHistoryEvent"));
      Wire::addEntity(p.root(), QStringLiteral("CallHistory"), record);
      broadcast(p, [&ext](Client *c) { return c->ext == ext; });
    });
  };
  phone->sinks.chat = [this](const ChatThread &thread, const QVariantMap &item, bool alert) {
    const ChatThread copy = thread;
    post([this, copy, item, alert] {
      const QString type = alert ? QStringLiteral("AlertEvent") : QStringLiteral("ChatEvent");
      // All the values go into a single arg call, which fills the places in one pass. A message
      // body holding "%1" is therefore logged as it stands and not taken for a place to fill.
      q->writeLog(QStringLiteral("evt %1 %2 id=%3 from=%4 kind=%5 %6")
                      .arg(type, copy.id, item.value(QStringLiteral("ID")).toString(), item.value(QStringLiteral("UserID")).toString(),
                           item.value(QStringLiteral("ClassType")).toString(),
                           Wire::kv(QStringLiteral("body"), item.value(QStringLiteral("Body")).toString())));
      // A chat message is also the thread's latest alert.
      const bool alsoAlert = !alert && item.value(QStringLiteral("ClassType")).toString() == QLatin1String("MM");
      // Walks a copy of the list, so a client removed during a send doesn't upset the loop.
      for (Client *c : QList<Client *>(clients)) {
        if (!c->loggedIn || c->closing || !copy.participants.contains(c->userId)) continue;
        Packet p = packet(type);
        // The entity is built for one recipient's user ID, so each client needs its own packet and
        // a shared broadcast won't do.
        addChat(p.root(), copy, item, c->userId);
        send(c, p);
        // A new item of class "MM" reaches each participant twice, as ChatEvent and then
        // AlertEvent. One reported as an alert goes out once, as AlertEvent, and other classes
        // once, as ChatEvent. The log has a single line in each case.
        if (!alsoAlert) continue;
        Packet a = packet(QStringLiteral("AlertEvent"));
        addChat(a.root(), copy, item, c->userId);
        send(c, a);
      }
    });
  };
  phone->sinks.message = [this](const QVariantMap &message, const QStringList &userIds) {
    post([this, message, userIds] {
      q->writeLog(QStringLiteral("evt MessageEvent %1 id=%2 from=%3 %4 %5")
                      .arg(message.value(QStringLiteral("ThreadMessageID")).toString(), message.value(QStringLiteral("ID")).toString(),
                           message.value(QStringLiteral("UserCreatedShortname")).toString(),
                           Wire::kv(QStringLiteral("to"), message.value(QStringLiteral("Destination")).toString()),
                           Wire::kv(QStringLiteral("body"), message.value(QStringLiteral("Body")).toString())));
      Packet p = packet(QStringLiteral("MessageEvent"));
      Wire::addEntity(p.root(), QStringLiteral("Message"), message);
      // The telephone system supplies the user IDs; a user with several clients gets the message
      // on each.
      broadcast(p, [&userIds](Client *c) { return userIds.contains(c->userId); });
    });
  };
  // Log lines take the same queue as events, so they keep their place among them when held back.
  phone->sinks.log = [this](const QString &line) { post([this, line] { q->writeLog(line); }); };
}

}  // namespace TelSim
