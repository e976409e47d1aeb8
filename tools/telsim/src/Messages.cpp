// Messages: their recipients and threads, replies into a thread, and
// messages marked received.
#include "Messages.h"

#include <QDateTime>
#include <utility>

#include "Devices.h"
#include "PhoneIds.h"
#include "PhoneSystemSupport.h"

namespace TelSim {

using namespace PhoneSupport;

// Messages live in threads_, a map from thread id to participants and messages. send() turns a
// destination into user ids through recipientsOf(), then opens or extends a thread, while reply()
// writes into a thread that exists. Both finish their checks before drawing a message id, then
// append the message and hand it to sinks_.message with the whole participant list, sender
// included. A destination is tried as a user, a device, a display name and a department, in that
// order, and the first kind that matches decides.
QStringList Messages::recipientsOf(const QString &destination) const {
  const QString d = destination.trimmed();
  if (d.isEmpty()) return {};
  const QString uid = devices_.resolveUser(d);
  if (!uid.isEmpty()) return {uid};
  const QString ext = devices_.resolveDevice(d);
  // A device that is found ends the search: if its UserId names no known user the result is empty,
  // and the text is not tried as a name or department.
  if (!ext.isEmpty()) {
    const QString owner = devices_.record(ext).fields.value(QStringLiteral("UserId")).toString();
    return devices_.usersById().contains(owner) ? QStringList{owner} : QStringList{};
  }
  // A user's display name, as presence offers it to Send Message.
  const QMap<QString, QVariantMap> &users = devices_.usersById();
  for (auto it = users.begin(); it != users.end(); ++it)
    if (it->value(QStringLiteral("Name")).toString().compare(d, Qt::CaseInsensitive) == 0) return {it.key()};
  // A department reaches each user in it, in the order of their ids; no match leaves the list
  // empty, which send() reports as an unknown recipient.
  QStringList group;
  for (auto it = users.begin(); it != users.end(); ++it)
    if (it->value(QStringLiteral("Department")).toString().compare(d, Qt::CaseInsensitive) == 0) group << it.key();
  return group;
}

QString Messages::send(const QString &userId0, const QString &recipient, const QString &body,
                                 const QString &threadId0, QString *messageId) {
  const QString userId = devices_.resolveUser(userId0);
  if (userId.isEmpty()) return QStringLiteral("Unknown user %1").arg(userId0);
  const QStringList to = recipientsOf(recipient);
  if (to.isEmpty()) return QStringLiteral("Unknown recipient %1").arg(recipient);
  if (body.trimmed().isEmpty()) return QStringLiteral("Empty message");
  if (body.size() > kMaxBody) return QStringLiteral("Message too long");
  // A blank thread id starts a thread of its own; a given one is trimmed, and if it is not known
  // yet the next line creates a thread under it.
  const QString threadId = threadId0.trimmed().isEmpty() ? ids_.next("MT") : threadId0.trimmed();
  MessageThread &t = threads_[threadId];
  t.id = threadId;
  // A thread just created has no participants and lets the sender in; one that has some takes
  // messages from its members alone.
  if (!t.participants.isEmpty() && !t.participants.contains(userId))
    return QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  // Recipients are merged into the thread, so writing to C in a thread of A and B makes it A, B,
  // C, and C gets later messages too.
  for (const QString &u : QStringList{userId} + to)
    if (!t.participants.contains(u)) t.participants << u;
  const QVariantMap u = devices_.userFields(userId);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QVariantMap m{{QStringLiteral("ID"), ids_.next("M")},
                {QStringLiteral("ThreadMessageID"), threadId},
                {QStringLiteral("Body"), body},
                {QStringLiteral("CreatedDate"), now},
                {QStringLiteral("SentDate"), now},
                {QStringLiteral("UserCreatedName"), u.value(QStringLiteral("Name"))},
                {QStringLiteral("UserCreatedShortname"), u.value(QStringLiteral("ShortName"))},
                {QStringLiteral("Destination"), recipient.trimmed()}};
  t.messages.append(m);
  if (messageId) *messageId = m.value(QStringLiteral("ID")).toString();
  if (sinks_.message) sinks_.message(m, t.participants);
  return {};
}

const MessageThread *Messages::thread(const QString &id) const {
  auto it = threads_.constFind(id);
  return it == threads_.constEnd() ? nullptr : &*it;
}

// The pointers lead into threads_ itself, so use them before a thread is deleted or replace()
// swaps the map.
QList<const MessageThread *> Messages::threadsOf(const QString &userId) const {
  QList<const MessageThread *> out;
  for (const MessageThread &t : threads_)
    if (t.participants.contains(userId)) out.append(&t);
  return out;
}

// The thread goes for all its participants, not just for the caller. userId must be the id itself,
// as it is not resolved here.
QString Messages::deleteThread(const QString &userId, const QString &threadId) {
  auto it = threads_.find(threadId);
  if (it == threads_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  if (!it->participants.contains(userId)) return QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  threads_.erase(it);
  return {};
}

// Only threads the user takes part in are searched, so another thread's message id is reported as
// unknown. Marking twice succeeds and lists the user once.
QString Messages::markReceived(const QString &userId, const QString &messageId) {
  for (MessageThread &t : threads_) {
    if (!t.participants.contains(userId)) continue;
    for (QVariantMap &m : t.messages) {
      if (m.value(QStringLiteral("ID")).toString() != messageId) continue;
      QStringList by = m.value(QStringLiteral("ReceivedBy")).toStringList();
      if (!by.contains(userId)) by.append(userId);
      // value() gave a copy of the list, so it has to be stored back into the message.
      m.insert(QStringLiteral("ReceivedBy"), by);
      return {};
    }
  }
  return QStringLiteral("Unknown message %1").arg(messageId);
}

QString Messages::reply(const QString &user0, const QString &threadId, const QString &body,
                                          QString *messageId) {
  const QString userId = devices_.resolveUser(user0);
  if (userId.isEmpty()) return QStringLiteral("Unknown user %1").arg(user0);
  auto it = threads_.find(threadId.trimmed());
  if (it == threads_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  if (!it->participants.contains(userId)) return QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  if (body.trimmed().isEmpty()) return QStringLiteral("Empty message");
  if (body.size() > kMaxBody) return QStringLiteral("Message too long");
  // Destination is built from the other participants: if theirs are "ann" and "bob", it reads
  // "ann; bob". The participant list itself stays as it is.
  QStringList to;
  for (const QString &p : std::as_const(it->participants))
    if (p != userId) to << devices_.userFields(p).value(QStringLiteral("ShortName")).toString();
  const QVariantMap u = devices_.userFields(userId);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QVariantMap m{{QStringLiteral("ID"), ids_.next("M")},
                      {QStringLiteral("ThreadMessageID"), it->id},
                      {QStringLiteral("Body"), body},
                      {QStringLiteral("CreatedDate"), now},
                      {QStringLiteral("SentDate"), now},
                      {QStringLiteral("UserCreatedName"), u.value(QStringLiteral("Name"))},
                      {QStringLiteral("UserCreatedShortname"), u.value(QStringLiteral("ShortName"))},
                      {QStringLiteral("Destination"), to.join(QStringLiteral("; "))}};
  it->messages.append(m);
  if (messageId) *messageId = m.value(QStringLiteral("ID")).toString();
  if (sinks_.message) sinks_.message(m, it->participants);
  return {};
}

}  // namespace TelSim
