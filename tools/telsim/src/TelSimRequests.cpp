// The session's requests: each read, logged and answered.
#include <QDateTime>
#include <QTimer>
#include <algorithm>

#include "PhoneSystem.h"
#include "TelSimServerPrivate.h"

namespace TelSim {

namespace {
// Makes a request readable on one log line. Children of the root and their children are written
// out with dotted keys, such as Contact.Name; anything nested deeper becomes "={...}".
QString flatten(const PacketNode &node, const QString &prefix, int depth) {
  QStringList parts;
  for (const PacketNode &c : node.children) {
    const QString key = prefix.isEmpty() ? c.name : prefix + u'.' + c.name;
    // Tested before the nesting, so a Password is masked on either level, and also when it has
    // children of its own.
    if (c.name == QLatin1String("Password")) {
      parts << key + QLatin1String("=***");
    } else if (!c.children.isEmpty()) {
      if (depth < 1)
        parts << flatten(c, key, depth + 1);
      else
        parts << key + QLatin1String("={...}");
    } else {
      parts << Wire::kv(key, c.text);
    }
    // Limits one level to sixteen parts. A nested node counts as one part here, whatever its own
    // length.
    if (parts.size() >= 16) {
      parts << QStringLiteral("...");
      break;
    }
  }
  parts.removeAll(QString());
  return parts.join(u' ');
}
}  // namespace

// Logs the request before anything else, so that held and refused ones show up too. It is then
// either parked by holdIfLate or carried out at once.
void TelSimServer::Private::handle(Client *c, const Packet &p) {
  const QString type = p.Type();
  const QString rid = p.RequestId();
  QString line = QStringLiteral("req %1 %2").arg(c->id, type.isEmpty() ? QStringLiteral("(none)") : type);
  const QString args = flatten(p.root(), QString(), 0);
  if (!rid.isEmpty()) line += u' ' + Wire::kv(QStringLiteral("rid"), rid);
  if (!args.isEmpty()) line += u' ' + args;
  q->writeLog(line);
  if (holdIfLate(c, p)) return;

  // dispatch is bracketed by deferring and flushPending, here and in answerHeld; another caller
  // would have to do the same.
  deferring = true;
  dispatch(c, p, type, rid);
  flushPending();
}

// Returns true when the request was parked, and the caller must then not carry it out. A rule for
// the exact type wins over "all", and without either the request goes straight on. Each request
// has its own timer, so with "all" at 100 ms and GetMessages at 2000 ms a later request can
// overtake an earlier GetMessages.
bool TelSimServer::Private::holdIfLate(Client *c, const Packet &p) {
  if (lateMs.isEmpty() || !c->loggedIn) return false;
  const QString type = p.Type();
  // The connection's own traffic is never late: a held Ping would end the
  // connection instead of delaying one answer.
  if (type == QLatin1String("Ping") || type == QLatin1String("Pong") || type == QLatin1String("Login")) return false;
  auto rule = lateMs.constFind(type);
  if (rule == lateMs.constEnd()) rule = lateMs.constFind(QStringLiteral("all"));
  if (rule == lateMs.constEnd()) return false;
  auto *timer = new QTimer(q);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, q, [this, timer] { answerHeld(timer); });
  // Keeps the client's id, not the pointer, since the client may be gone when the timer fires.
  heldRequests.append({c->id, p, timer});
  q->writeLog(QStringLiteral("late %1 %2 %3 held %4 ms").arg(c->id, type, Wire::kv(QStringLiteral("rid"), p.RequestId())).arg(*rule));
  timer->start(*rule);
  return true;
}

// With a timer, answers the one request that belongs to it; with null, answers everything still
// held. The client is looked up again by id, and one that is dead, closing or not logged in gets
// nothing.
void TelSimServer::Private::answerHeld(QTimer *timer) {
  // In arrival order; each is carried out as if it had just come in.
  for (qsizetype i = 0; i < heldRequests.size();) {
    if (timer && heldRequests[i].timer != timer) {
      ++i;
      continue;
    }
    // takeAt moves the next entry to position i, so i is not advanced here. Taking the entry out
    // before dispatch also means it can't be answered twice.
    const HeldRequest h = heldRequests.takeAt(i);
    // deleteLater, because this may run inside that timer's own timeout signal.
    h.timer->deleteLater();
    Client *c = nullptr;
    for (Client *each : std::as_const(clients))
      if (each->id == h.clientId && !each->dead && !each->closing) c = each;
    const QString type = h.packet.Type();
    const QString rid = h.packet.RequestId();
    if (!c || !c->loggedIn) {
      // Its connection went: nobody to answer, and nothing is carried out.
      q->writeLog(QStringLiteral("late %1 %2 %3 dropped: the connection is gone").arg(h.clientId, type, Wire::kv(QStringLiteral("rid"), rid)));
      continue;
    }
    q->writeLog(QStringLiteral("late %1 %2 %3 answered").arg(c->id, type, Wire::kv(QStringLiteral("rid"), rid)));
    deferring = true;
    dispatch(c, h.packet, type, rid);
    flushPending();
  }
}

// Carries out one request and answers it. The order of the first checks matters: Ping, Pong and
// Login work without a login, everything below needs one. In the branches, why stays empty on
// success and otherwise holds the reason, and answerResult receives it either way. rid is passed
// back so that the client can match answer and request.
void TelSimServer::Private::dispatch(Client *c, const Packet &p, const QString &type, const QString &rid) {
  const PacketNode &r = p.root();
  auto t = [&](const char *name) { return r.childText(QLatin1String(name)); };
  if (type == QLatin1String("Ping")) {
    send(c, packet(QStringLiteral("Pong"), rid));
    return;
  }
  if (type == QLatin1String("Pong")) return;
  if (type == QLatin1String("Login")) {
    login(c, r, rid);
    return;
  }
  if (!c->loggedIn) {
    answerResult(c, rid, QStringLiteral("Not logged in"));
    return;
  }
  // A planned refusal works once: it is removed when used, and the next request of that type goes
  // through. The reason is copied first because erase invalidates the iterator. Ping, Pong and
  // Login have returned by now and can't be refused this way.
  if (const auto refusal = refuseNext.constFind(type); refusal != refuseNext.constEnd()) {
    const QString why = *refusal;
    refuseNext.erase(refusal);
    answerResult(c, rid, why);
    return;
  }
  PhoneSystem &ph = *phone;
  // Connection operations name a leg of the client's own extension.
  auto ownLeg = [&](const QString &idOrUnique, QString *why) -> QString {
    const QString leg = ph.calls().legIdFor(idOrUnique);
    if (leg.isEmpty() || ph.calls().legExt(leg) != c->ext) {
      *why = QStringLiteral("Unknown connection %1").arg(idOrUnique);
      return {};
    }
    return leg;
  };
  // Resolves a device name to its extension, or sets why and returns an empty string. The callers
  // fall back to the client's own extension when the request names no Device.
  auto device = [&](const QString &name, QString *why) -> QString {
    const QString ext = ph.devices().resolveDevice(name);
    if (ext.isEmpty()) *why = QStringLiteral("Unknown device %1").arg(name);
    return ext;
  };
  QString why;
  if (type == QLatin1String("MakeCall")) {
    const QString ext = device(t("Device").isEmpty() ? c->ext : t("Device"), &why);
    if (!ext.isEmpty()) {
      why = ph.calls().makeCall(ext, t("Number"));
    }
    answerResult(c, rid, why);
    return;
  }
  // The chain below ends in a plain else for Consult. A name added here without a branch of its
  // own would start a consultation.
  static const QStringList legOps = {QStringLiteral("Answer"),   QStringLiteral("Hold"),     QStringLiteral("Unhold"),
                                     QStringLiteral("HangUp"),   QStringLiteral("Deflect"),  QStringLiteral("Transfer"),
                                     QStringLiteral("SendDigits"), QStringLiteral("Consult")};
  if (legOps.contains(type)) {
    const QString leg = ownLeg(t("ConnectionID"), &why);
    QVariantMap extra;
    if (!leg.isEmpty()) {
      if (type == QLatin1String("Answer")) why = ph.calls().answer(leg);
      else if (type == QLatin1String("Hold")) why = ph.calls().hold(leg);
      else if (type == QLatin1String("Unhold")) why = ph.calls().unhold(leg);
      else if (type == QLatin1String("HangUp")) why = ph.calls().hangUp(leg);
      else if (type == QLatin1String("Deflect")) why = ph.calls().deflect(leg, t("Number"));
      else if (type == QLatin1String("Transfer")) why = ph.calls().transfer(leg, t("Number"));
      else if (type == QLatin1String("SendDigits")) why = ph.calls().sendDigits(leg, t("Digits"));
      else {
        QString consultId;
        why = ph.calls().consult(leg, t("Number"), &consultId);
        // The id of the new leg goes out only on success; the client needs it for CompleteConsult
        // or CancelConsult.
        if (why.isEmpty()) extra[QStringLiteral("ConsultID")] = consultId;
      }
    }
    answerResult(c, rid, why, extra);
    return;
  }
  if (type == QLatin1String("CompleteConsult") || type == QLatin1String("CancelConsult")) {
    const QString held = ownLeg(t("ConnectionID"), &why);
    // The second lookup is skipped when the first failed, so that why keeps naming the first bad
    // id instead of being overwritten.
    const QString cons = held.isEmpty() ? QString() : ownLeg(t("ConsultID"), &why);
    if (!held.isEmpty() && !cons.isEmpty())
      why = type == QLatin1String("CompleteConsult") ? ph.calls().completeConsult(held, cons) : ph.calls().cancelConsult(held, cons);
    answerResult(c, rid, why);
    return;
  }
  if (type == QLatin1String("Pickup")) {
    const QString ext = device(t("Device").isEmpty() ? c->ext : t("Device"), &why);
    if (!ext.isEmpty()) why = ph.calls().pickup(ext, t("Target"));
    answerResult(c, rid, why);
    return;
  }
  if (type == QLatin1String("SetForward")) {
    const QString ext = device(t("Device").isEmpty() ? c->ext : t("Device"), &why);
    if (!ext.isEmpty()) why = ph.devices().setForward(ext, t("Destination"));
    answerResult(c, rid, why);
    return;
  }
  if (type == QLatin1String("SetDND")) {
    const QString ext = device(t("Device").isEmpty() ? c->ext : t("Device"), &why);
    const QString on = t("On").trimmed();
    if (!ext.isEmpty()) {
      // Only "1" and "0" count, after trimming. A missing On is refused rather than taken as off.
      if (on != QLatin1String("1") && on != QLatin1String("0"))
        why = QStringLiteral("On must be 1 or 0");
      else
        why = ph.devices().setDND(ext, on == QLatin1String("1"));
    }
    answerResult(c, rid, why);
    return;
  }
  if (type == QLatin1String("SetAvailability")) {
    const QString ext = device(t("Device").isEmpty() ? c->ext : t("Device"), &why);
    if (!ext.isEmpty()) why = ph.devices().setAvailability(ext, t("Availability"));
    answerResult(c, rid, why);
    return;
  }
  if (type == QLatin1String("SetAbsenceText")) {
    const QString who = t("User").isEmpty() ? c->userId : t("User");
    why = ph.devices().setAbsenceText(who, t("Text"));
    answerResult(c, rid, why);
    return;
  }
  if (type == QLatin1String("SetMonitored")) {
    // Device wins when both fields are filled. Whichever field it came from, the name passes if it
    // resolves as a device or as a user.
    const QString target = t("Device").isEmpty() ? t("User") : t("Device");
    if (ph.devices().resolveDevice(target).isEmpty() && ph.devices().resolveUser(target).isEmpty())
      why = QStringLiteral("Unknown device or user %1").arg(target);
    answerResult(c, rid, why);
    return;
  }
  if (type == QLatin1String("ContactSearch")) {
    const QList<QVariantMap> found = ph.addressBook().search(t("Term"), t("Who"), t("What"), t("Where"));
    Packet a = packet(QStringLiteral("ContactSearchResult"), rid);
    for (const QVariantMap &m : found) Wire::addEntity(a.root(), QStringLiteral("Contact"), m);
    q->writeLog(QStringLiteral("ans %1 ContactSearchResult %2 count=%3").arg(c->id, Wire::kv(QStringLiteral("rid"), rid)).arg(found.size()));
    send(c, a);
    return;
  }
  if (type == QLatin1String("SaveContact")) {
    const PacketNode *contact = r.child(QStringLiteral("Contact"));
    QString id;
    if (!contact)
      why = QStringLiteral("No Contact");
    else
      why = ph.addressBook().save(t("New").trimmed() == QLatin1String("1"), contact->toMap(), &id);
    // The answer, with the contact's ID, is issued before the event about the changed contacts. A
    // failed save returns no ID and raises no event.
    answerResult(c, rid, why, why.isEmpty() ? QVariantMap{{QStringLiteral("ID"), id}} : QVariantMap{});
    if (why.isEmpty()) contactsEvent(QStringLiteral("Update"));
    return;
  }
  if (type == QLatin1String("DeleteContact")) {
    why = ph.addressBook().remove(t("ID"));
    answerResult(c, rid, why);
    if (why.isEmpty()) contactsEvent(QStringLiteral("Update"));
    return;
  }
  if (type == QLatin1String("CallHistoryPage")) {
    // A missing or unreadable Page or RowLimit arrives as 0, so page() has to cope with that.
    const QList<QVariantMap> page = ph.history().page(c->ext, t("Page").toInt(), t("RowLimit").toInt());
    Packet a = packet(QStringLiteral("CallHistoryResult"), rid);
    for (const QVariantMap &m : page) Wire::addEntity(a.root(), QStringLiteral("CallHistory"), m);
    q->writeLog(QStringLiteral("ans %1 CallHistoryResult %2 count=%3").arg(c->id, Wire::kv(QStringLiteral("rid"), rid)).arg(page.size()));
    send(c, a);
    return;
  }
  if (type == QLatin1String("CallHistoryDetail")) {
    // Looked up under the client's own extension; an empty map means no such record there.
    const QVariantMap rec = ph.history().record(c->ext, t("ID"));
    if (rec.isEmpty()) {
      answerResult(c, rid, QStringLiteral("Unknown call history record %1").arg(t("ID")));
      return;
    }
    Packet a = packet(QStringLiteral("CallHistoryResult"), rid);
    Wire::addEntity(a.root(), QStringLiteral("CallHistory"), rec);
    q->writeLog(QStringLiteral("ans %1 CallHistoryResult %2 count=1").arg(c->id, Wire::kv(QStringLiteral("rid"), rid)));
    send(c, a);
    return;
  }
  if (type == QLatin1String("GetChatThread")) {
    const ChatThread *thread = ph.chats().thread(t("ThreadID"));
    // Threads the user takes no part in are reported as unknown, just like missing ones. The null
    // test must come first.
    if (!thread || !thread->participants.contains(c->userId)) {
      answerResult(c, rid, QStringLiteral("Unknown thread %1").arg(t("ThreadID")));
      return;
    }
    sendThread(c, *thread, rid);
    return;
  }
  if (type == QLatin1String("NewOrExistingThread")) {
    QString threadId;
    why = ph.chats().newOrExistingThread(c->userId, t("UserID"), &threadId);
    if (!why.isEmpty()) {
      answerResult(c, rid, why);
      return;
    }
    // Dereferenced without a test: this relies on newOrExistingThread setting the id of an
    // existing thread whenever it returns no reason.
    sendThread(c, *ph.chats().thread(threadId), rid);
    return;
  }
  if (type == QLatin1String("GetLastChats")) {
    QList<const ChatThread *> threads = ph.chats().threadsOf(c->userId);
    // Newest thread first, judged by its last item. A thread without items yields an invalid
    // QDateTime, which sorts before any valid one and so ends up last here.
    std::stable_sort(threads.begin(), threads.end(), [](const ChatThread *a, const ChatThread *b) {
      auto last = [](const ChatThread *x) {
        return x->items.isEmpty() ? QDateTime() : x->items.last().value(QStringLiteral("SyncTime")).toDateTime();
      };
      return last(a) > last(b);
    });
    // Pages start at 1; a missing, unreadable or negative Page means the first.
    const int page = std::max(1, t("Page").toInt());
    Packet a = packet(QStringLiteral("ChatThreads"), rid);
    int count = 0;
    // Page 3 starts at index 100. The cast comes before the multiplication because in int the
    // product would overflow at about page 43 million.
    for (qsizetype i = qsizetype(page - 1) * 50; i < threads.size() && count < 50; ++i) {
      if (threads[i]->items.isEmpty()) continue;
      addChat(a.root(), *threads[i], threads[i]->items.last(), c->userId);
      ++count;
    }
    q->writeLog(QStringLiteral("ans %1 ChatThreads %2 count=%3").arg(c->id, Wire::kv(QStringLiteral("rid"), rid)).arg(count));
    send(c, a);
    return;
  }
  if (type == QLatin1String("SendChat")) {
    // The sender is the session's user, never a field of the packet. The same holds for the title
    // and message requests below.
    answerResult(c, rid, ph.chats().send(c->userId, t("ThreadID"), t("Body")));
    return;
  }
  if (type == QLatin1String("SendChatTitle")) {
    answerResult(c, rid, ph.chats().setTitle(c->userId, t("ThreadID"), t("Title")));
    return;
  }
  if (type == QLatin1String("SendMessage")) {
    answerResult(c, rid, ph.messages().send(c->userId, t("Recipient"), t("Body"), t("ThreadID")));
    return;
  }
  if (type == QLatin1String("GetMessages")) {
    const MessageThread *thread = ph.messages().thread(t("ThreadID"));
    if (!thread || !thread->participants.contains(c->userId)) {
      answerResult(c, rid, QStringLiteral("Unknown thread %1").arg(t("ThreadID")));
      return;
    }
    Packet a = packet(QStringLiteral("MessageList"), rid);
    a.root().add(QStringLiteral("ThreadID"), thread->id);
    for (const QVariantMap &m : thread->messages) Wire::addEntity(a.root(), QStringLiteral("Message"), m);
    q->writeLog(QStringLiteral("ans %1 MessageList %2 count=%3").arg(c->id, Wire::kv(QStringLiteral("rid"), rid)).arg(thread->messages.size()));
    send(c, a);
    return;
  }
  if (type == QLatin1String("GetMessageHistory")) {
    QList<const MessageThread *> threads = ph.messages().threadsOf(c->userId);
    // Must run before the sort and the loop, since both call last(), which is not allowed on an
    // empty list.
    threads.removeIf([](const MessageThread *x) { return x->messages.isEmpty(); });
    std::stable_sort(threads.begin(), threads.end(), [](const MessageThread *a, const MessageThread *b) {
      return a->messages.last().value(QStringLiteral("CreatedDate")).toDateTime() >
             b->messages.last().value(QStringLiteral("CreatedDate")).toDateTime();
    });
    const int page = std::max(1, t("Page").toInt());
    Packet a = packet(QStringLiteral("MessageList"), rid);
    int count = 0;
    // Fifty threads a page, each shown by its last message. With 70 threads, page 2 covers indexes
    // 50 to 69 and gives count=20.
    for (qsizetype i = qsizetype(page - 1) * 50; i < threads.size() && count < 50; ++i, ++count)
      Wire::addEntity(a.root(), QStringLiteral("Message"), threads[i]->messages.last());
    q->writeLog(QStringLiteral("ans %1 MessageList %2 count=%3").arg(c->id, Wire::kv(QStringLiteral("rid"), rid)).arg(count));
    send(c, a);
    return;
  }
  if (type == QLatin1String("DeleteMessageThread")) {
    answerResult(c, rid, ph.messages().deleteThread(c->userId, t("ThreadID")));
    return;
  }
  if (type == QLatin1String("ConfirmDestination")) {
    // Only checks: a destination with at least one recipient gives an empty reason, and nothing is
    // sent.
    answerResult(c, rid,
                 ph.messages().recipientsOf(t("Destination")).isEmpty() ? QStringLiteral("Unknown destination %1").arg(t("Destination"))
                                                             : QString());
    return;
  }
  if (type == QLatin1String("SetMessageReceived")) {
    answerResult(c, rid, ph.messages().markReceived(c->userId, t("ID")));
    return;
  }
  // Reached only by types that no branch above handled, so even an unknown request gets an answer.
  answerResult(c, rid, QStringLiteral("Unknown request %1").arg(type));
}

}  // namespace TelSim
