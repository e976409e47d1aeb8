// Chat threads: their items, titles, threads between two users, participants
// joining and leaving, and the server's notices.
#include "Chats.h"

#include <QDateTime>

#include "Devices.h"
#include "PhoneIds.h"
#include "PhoneSystemSupport.h"

namespace TelSim {

using namespace PhoneSupport;

// Each call uses up an ID, so callers finish their checks first. Title, photo and group flag are
// copied from the thread as it is now; later changes don't reach items already made.
QVariantMap Chats::newItem(const ChatThread &t, const QString &userId, const QString &kind, const QString &body) {
  return {{QStringLiteral("ID"), ids_.next("CH")},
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

// The pointer leads into threads_ and must not be kept across replace().
const ChatThread *Chats::thread(const QString &id) const {
  auto it = threads_.constFind(id);
  return it == threads_.constEnd() ? nullptr : &*it;
}

// Walks all threads, in the order of their ids. The pointers follow the same rule as that of
// thread().
QList<const ChatThread *> Chats::threadsOf(const QString &userId) const {
  QList<const ChatThread *> out;
  for (const ChatThread &t : threads_)
    if (t.participants.contains(userId)) out.append(&t);
  return out;
}

// The sender may be named by id or short name. All refusals come before newItem, so a refused
// message uses no ID and leaves the thread as it was.
QString Chats::send(const QString &userId0, const QString &threadId, const QString &body) {
  const QString userId = devices_.resolveUser(userId0);
  if (userId.isEmpty()) return QStringLiteral("Unknown user %1").arg(userId0);
  auto it = threads_.find(threadId);
  if (it == threads_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  if (!it->participants.contains(userId)) return QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  // Blanks alone are refused, but an accepted body is stored with its blanks untrimmed.
  if (body.trimmed().isEmpty()) return QStringLiteral("Empty message");
  if (body.size() > kMaxBody) return QStringLiteral("Message too long");
  const QVariantMap item = newItem(*it, userId, QStringLiteral("MM"), body);
  it->items.append(item);
  // The item is already in the thread when the sink hears of it. The last argument is false for
  // users' messages and true for title changes, joins, leaves and notices.
  if (sinks_.chat) sinks_.chat(*it, item, false);
  return {};
}

// Unlike in send, userId must be the id itself: it is compared with the participants without
// resolveUser. An empty title is accepted.
QString Chats::setTitle(const QString &userId, const QString &threadId, const QString &title) {
  auto it = threads_.find(threadId);
  if (it == threads_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  if (!it->participants.contains(userId)) return QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  if (title.size() > 1024) return QStringLiteral("Title too long");
  // Set before the item is made, so that the item carries the new title both as Title and as Body.
  it->title = title;
  const QVariantMap item = newItem(*it, userId, QStringLiteral("MA"), title);
  it->items.append(item);
  if (sinks_.chat) sinks_.chat(*it, item, true);
  return {};
}

// userId is taken as an id, while the other user may be given by short name. threadId must not be
// null and is written only on success. A new thread has no items and the sink isn't told of it.
QString Chats::newOrExistingThread(const QString &userId, const QString &other0, QString *threadId) {
  const QString other = devices_.resolveUser(other0);
  if (other.isEmpty()) return QStringLiteral("Unknown user %1").arg(other0);
  if (other == userId) return QStringLiteral("A thread needs another user");
  // The order of the two doesn't matter: a thread begun by B with A is found for A with B. Group
  // threads, and threads a third user has joined, don't count, so such a pair gets a new one.
  for (const ChatThread &t : threads_)
    if (!t.group && t.participants.size() == 2 && t.participants.contains(userId) && t.participants.contains(other)) {
      *threadId = t.id;
      return {};
    }
  ChatThread t;
  t.id = ids_.next("T");
  t.participants = {userId, other};
  threads_.insert(t.id, t);
  *threadId = t.id;
  return {};
}

QString Chats::setParticipant(const QString &user0, const QString &threadId, bool join) {
  const QString userId = devices_.resolveUser(user0);
  if (userId.isEmpty()) return QStringLiteral("Unknown user %1").arg(user0);
  auto it = threads_.find(threadId);
  if (it == threads_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  // One test catches both refusals: joining while already in (true == true) and leaving while not
  // in (false == false).
  if (join == it->participants.contains(userId))
    return join ? QStringLiteral("%1 is already in thread %2").arg(userId, threadId)
                : QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  // Joining changes the list before the sink is called and leaving changes it after, so the sink
  // finds the user among the participants in both cases.
  if (join) it->participants.append(userId);
  // The body is the user's name as it is now, so the item can be shown without looking the user
  // up.
  const QVariantMap item = newItem(*it, userId, join ? QStringLiteral("MC") : QStringLiteral("MD"),
                                    devices_.userFields(userId).value(QStringLiteral("Name")).toString());
  it->items.append(item);
  // The one who leaves still hears of it.
  if (sinks_.chat) sinks_.chat(*it, item, true);
  if (!join) it->participants.removeAll(userId);
  return {};
}

// The user id of a notice is empty, as it comes from no participant; so there is no membership to
// check.
QString Chats::postNotice(const QString &threadId, const QString &body) {
  auto it = threads_.find(threadId);
  if (it == threads_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  if (body.trimmed().isEmpty()) return QStringLiteral("Empty notice");
  const QVariantMap item = newItem(*it, QString(), QStringLiteral("MN"), body);
  it->items.append(item);
  if (sinks_.chat) sinks_.chat(*it, item, true);
  return {};
}

}  // namespace TelSim
