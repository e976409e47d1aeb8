// Messages: their recipients and threads.
#include "PhoneSystem.h"
#include "PhoneSystemSupport.h"

namespace TelSim {

using namespace PhoneSupport;

// Resolves whom a message is for and keeps messages in messages_, a map of threads by id.
// sendMessage() gets its user ids from recipientsOf(), checks the text, opens or extends the
// thread, and hands the stored message to sinks.message. The lookup goes from user to device
// owner, display name and department, and stops at the first kind that matches. The other methods
// read or delete threads by participant.
QStringList PhoneSystem::recipientsOf(const QString &destination) const {
  const QString d = destination.trimmed();
  if (d.isEmpty()) return {};
  const QString uid = devices_.resolveUser(d);
  if (!uid.isEmpty()) return {uid};
  const QString ext = devices_.resolveDevice(d);
  // A known device settles the matter even when its owner is not a known user: the result is then
  // empty, and names are not tried.
  if (!ext.isEmpty()) {
    const QString owner = devices_.record(ext).fields.value(QStringLiteral("UserId")).toString();
    return devices_.usersById().contains(owner) ? QStringList{owner} : QStringList{};
  }
  // A user's display name, as presence offers it to Send Message.
  const QMap<QString, QVariantMap> &users = devices_.usersById();
  for (auto it = users.begin(); it != users.end(); ++it)
    if (it->value(QStringLiteral("Name")).toString().compare(d, Qt::CaseInsensitive) == 0) return {it.key()};
  QStringList group;
  for (auto it = users.begin(); it != users.end(); ++it)
    if (it->value(QStringLiteral("Department")).toString().compare(d, Qt::CaseInsensitive) == 0) group << it.key();
  return group;
}

QString PhoneSystem::sendMessage(const QString &userId0, const QString &recipient, const QString &body,
                                 const QString &threadId0, QString *messageId) {
  const QString userId = devices_.resolveUser(userId0);
  if (userId.isEmpty()) return QStringLiteral("Unknown user %1").arg(userId0);
  const QStringList to = recipientsOf(recipient);
  if (to.isEmpty()) return QStringLiteral("Unknown recipient %1").arg(recipient);
  if (body.trimmed().isEmpty()) return QStringLiteral("Empty message");
  // The limit counts QString's UTF-16 units, so a body of exactly 65536 still passes.
  if (body.size() > kMaxBody) return QStringLiteral("Message too long");
  const QString threadId = threadId0.trimmed().isEmpty() ? newId("MT") : threadId0.trimmed();
  // Looking up an unknown id creates the thread. It is then without participants, which the
  // membership check below lets through.
  MessageThread &t = messages_[threadId];
  t.id = threadId;
  if (!t.participants.isEmpty() && !t.participants.contains(userId))
    return QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  // The sender and recipients join those already there, without duplicates, so the thread can grow
  // with each message.
  for (const QString &u : QStringList{userId} + to)
    if (!t.participants.contains(u)) t.participants << u;
  const QVariantMap u = devices_.userFields(userId);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QVariantMap m{{QStringLiteral("ID"), newId("M")},
                {QStringLiteral("ThreadMessageID"), threadId},
                {QStringLiteral("Body"), body},
                {QStringLiteral("CreatedDate"), now},
                {QStringLiteral("SentDate"), now},
                {QStringLiteral("UserCreatedName"), u.value(QStringLiteral("Name"))},
                {QStringLiteral("UserCreatedShortname"), u.value(QStringLiteral("ShortName"))},
                {QStringLiteral("Destination"), recipient.trimmed()}};
  t.messages.append(m);
  if (messageId) *messageId = m.value(QStringLiteral("ID")).toString();
  // The sender is among the participants and so is named as a receiver too.
  if (sinks.message) sinks.message(m, t.participants);
  return {};
}

// The pointer is null for an unknown id, and otherwise valid only while the thread stays in
// messages_.
const MessageThread *PhoneSystem::messageThread(const QString &id) const {
  auto it = messages_.constFind(id);
  return it == messages_.constEnd() ? nullptr : &*it;
}

QList<const MessageThread *> PhoneSystem::messageThreadsOf(const QString &userId) const {
  QList<const MessageThread *> out;
  for (const MessageThread &t : messages_)
    if (t.participants.contains(userId)) out.append(&t);
  return out;
}

// Any participant can delete the thread, and it is then gone for the others too.
QString PhoneSystem::deleteMessageThread(const QString &userId, const QString &threadId) {
  auto it = messages_.find(threadId);
  if (it == messages_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  if (!it->participants.contains(userId)) return QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  messages_.erase(it);
  return {};
}

}  // namespace TelSim
