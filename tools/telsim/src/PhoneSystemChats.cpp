// Chat threads: their items, titles, and threads between two users.
#include "PhoneSystem.h"
#include "PhoneSystemSupport.h"

namespace TelSim {

using namespace PhoneSupport;

// Chat threads sit in chats_ by id, and what happens in them is kept as items built by chatItem().
// sendChat() and setChatTitle() check the thread and the user's place in it, append an item and
// pass the same item to sinks.chat. An item copies the thread's title, photo and group flag as
// they are at that moment, so changes to the thread must come before the item is built.
// newOrExistingThread() supplies the thread two users talk in.
QVariantMap PhoneSystem::chatItem(const ChatThread &t, const QString &userId, const QString &kind, const QString &body) {
  return {{QStringLiteral("ID"), newId("CH")},
          {QStringLiteral("ClassType"), kind},
          {QStringLiteral("Body"), body},
          {QStringLiteral("BodyRTF"), body},
          {QStringLiteral("ThreadPhoto"), t.photo},
          {QStringLiteral("GroupChat"), t.group ? QStringLiteral("1") : QStringLiteral("0")},
          {QStringLiteral("Visible"), QStringLiteral("1")},
          {QStringLiteral("UserID"), userId},
          {QStringLiteral("ThreadChatID"), t.id},
          {QStringLiteral("Title"), t.title},
          {QStringLiteral("SyncTime"), QDateTime::currentDateTimeUtc()},
          {QStringLiteral("LastMessage"), body}};
}

const ChatThread *PhoneSystem::chatThread(const QString &id) const {
  auto it = chats_.constFind(id);
  return it == chats_.constEnd() ? nullptr : &*it;
}

// The pointers lead into chats_, so they last only as long as the threads stay in it.
QList<const ChatThread *> PhoneSystem::chatThreadsOf(const QString &userId) const {
  QList<const ChatThread *> out;
  for (const ChatThread &t : chats_)
    if (t.participants.contains(userId)) out.append(&t);
  return out;
}

QString PhoneSystem::sendChat(const QString &userId0, const QString &threadId, const QString &body) {
  const QString userId = devices_.resolveUser(userId0);
  if (userId.isEmpty()) return QStringLiteral("Unknown user %1").arg(userId0);
  auto it = chats_.find(threadId);
  if (it == chats_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  if (!it->participants.contains(userId)) return QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  if (body.trimmed().isEmpty()) return QStringLiteral("Empty message");
  if (body.size() > kMaxBody) return QStringLiteral("Message too long");
  const QVariantMap item = chatItem(*it, userId, QStringLiteral("MM"), body);
  it->items.append(item);
  // false marks an ordinary chat item; a change of title below passes true, for an alert.
  if (sinks.chat) sinks.chat(*it, item, false);
  return {};
}

QString PhoneSystem::setChatTitle(const QString &userId, const QString &threadId, const QString &title) {
  auto it = chats_.find(threadId);
  if (it == chats_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  if (!it->participants.contains(userId)) return QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  if (title.size() > 1024) return QStringLiteral("Title too long");
  // The title is set before chatItem() runs, so that the item's Title field already shows the new
  // one. An empty title is accepted.
  it->title = title;
  const QVariantMap item = chatItem(*it, userId, QStringLiteral("MA"), title);
  it->items.append(item);
  if (sinks.chat) sinks.chat(*it, item, true);
  return {};
}

QString PhoneSystem::newOrExistingThread(const QString &userId, const QString &other0, QString *threadId) {
  const QString other = devices_.resolveUser(other0);
  if (other.isEmpty()) return QStringLiteral("Unknown user %1").arg(other0);
  if (other == userId) return QStringLiteral("A thread needs another user");
  // Only a thread of exactly these two that is not a group is reused; a group that happens to have
  // two members is passed over.
  for (const ChatThread &t : chats_)
    if (!t.group && t.participants.size() == 2 && t.participants.contains(userId) && t.participants.contains(other)) {
      *threadId = t.id;
      return {};
    }
  ChatThread t;
  // The new thread has no items yet and no sink is told of it; the caller learns its id through
  // threadId, which must not be null.
  t.id = newId("T");
  t.participants = {userId, other};
  chats_.insert(t.id, t);
  *threadId = t.id;
  return {};
}

}  // namespace TelSim
