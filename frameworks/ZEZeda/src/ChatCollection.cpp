/*
 * Keeps a session's chat threads as one field map per thread ID and carries chats and messages to
 * and from the server. Incoming items pass through applyChat or applyThreadPage, which sort them
 * into the map's Thread and Alerts lists under the mutex; answers about a single thread pass
 * through applyThreadAnswer, which stores them first and then posts to the hub. Message lists are
 * only decoded and passed on, not stored. Callbacks that touch the threads hold the private state
 * weakly, so an answer arriving after the collection is gone is ignored.
 */
#include "ZEZeda/Collections.h"

#include <QMutexLocker>
#include <atomic>
#include <utility>

#include "ChatCollectionPrivate.h"
#include "CollectionSupport.h"
#include "ZEZeda/ModelCodec.h"
#include "ZEZeda/SessionLink.h"
#include "platform/MainQueue.h"

using namespace CollectionSupport;

namespace {
// A result answer: Result "OK".
bool isOk(const PacketPtr &answer) {
  // Case does not matter, and a null answer, as after a lost connection, counts as not OK.
  return answer && answer->root().childText(QStringLiteral("Result")).compare(QLatin1String("OK"), Qt::CaseInsensitive) == 0;
}

// Keys of a thread's field map, which callers of Entities see too. Type and Alert hold a single
// chat, Alerts and Thread a list of chats, Participants a list of users. A value has to be read
// back as exactly the type it was stored as, since QVariant yields an empty list for a type it
// cannot convert.
const QString kType = QStringLiteral("Type");
const QString kAlert = QStringLiteral("Alert");
const QString kAlerts = QStringLiteral("Alerts");
const QString kThread = QStringLiteral("Thread");
const QString kParticipants = QStringLiteral("Participants");

bool sameUser(const UserPtr &a, const UserPtr &b) {
  if (a == b) return true;
  // Different objects match only by a non-empty ID, so two users without IDs are not taken for
  // one.
  return a && b && !a->ID().isEmpty() && a->ID() == b->ID();
}

// A join ("MC") or a leave ("MD") changes a thread's participants as the
// server last listed them.
void applyMembership(QVariantMap &e, const ChatPtr &item) {
  const QString kind = item->ClassType();
  // With no list from the server there is nothing to correct, and a list started from a single
  // join would show a thread with one participant.
  if ((kind != QLatin1String("MC") && kind != QLatin1String("MD")) || !e.contains(kParticipants)) return;
  const UserPtr who = item->SourceUser();
  if (!who) return;
  QList<UserPtr> users = e.value(kParticipants).value<QList<UserPtr>>();
  // Taken out for a join as well, so a repeated join does not list the user twice and the newest
  // user object wins. From A and B, a join of B leaves A and B, and a leave of A then leaves B.
  users.removeIf([&who](const UserPtr &u) { return sameUser(u, who); });
  if (kind == QLatin1String("MC")) users.append(who);
  e.insert(kParticipants, QVariant::fromValue(users));
}

bool isMessage(const ChatPtr &c) {
  const QString t = c->ClassType();
  // An item without a class type counts as a message. Whatever is no message goes to the alerts in
  // applyChat and applyThreadPage.
  return t.isEmpty() || t == QLatin1String("MM");
}

// The thread shows its messages, its administrator changes ("MA") and the
// server's notices ("MN").
bool isShownInThread(const ChatPtr &c) {
  const QString t = c->ClassType();
  // "MA" and "MN" items are no messages, so they end up in both the Thread and the Alerts list.
  return isMessage(c) || t == QLatin1String("MA") || t == QLatin1String("MN");
}

QString threadOf(const ChatPtr &c) { return c->ThreadChatID(); }

// Replaces the item with the same ID, else appends; keeps the list oldest first.
void putInOrder(QList<ChatPtr> &list, const ChatPtr &item) {
  const QString id = item->ID();
  // Items without an ID cannot be matched, so applying one twice gives two entries.
  if (!id.isEmpty()) {
    for (ChatPtr &c : list) {
      if (c->ID() == id) {
        // The new copy keeps the old position, even when its time differs.
        c = item;
        return;
      }
    }
  }
  const QDateTime t = item->SyncTime();
  // Walks back from the end past entries with a later time. With 10:00, 10:05 and 10:09 held, a
  // new 10:05 goes to index 2, behind its equal, so items of the same time stay in order of
  // arrival. An entry without a valid time stops the walk, and an item without one goes to the
  // end.
  qsizetype at = list.size();
  if (t.isValid()) {
    while (at > 0 && list.at(at - 1)->SyncTime().isValid() && list.at(at - 1)->SyncTime() > t) --at;
  }
  list.insert(at, item);
}
}  // namespace

// The server's copy of a message sent from here takes the place of its
// local echo (an id starting "local-", same writer and text).
void dropEchoOf(QList<ChatPtr> &list, const ChatPtr &item) {
  // An echo, or an item the server gave no ID, must not push out another echo with the same text.
  if (item->ID().isEmpty() || item->ID().startsWith(QLatin1String("local-"))) return;
  for (qsizetype i = 0; i < list.size(); ++i) {
    const ChatPtr &c = list.at(i);
    if (c->ID().startsWith(QLatin1String("local-")) && c->UserID() == item->UserID() &&
        c->BodyRTF() == item->BodyRTF()) {
      // Only the first match goes: a text sent twice has two echoes, and each server copy replaces
      // one of them.
      list.removeAt(i);
      return;
    }
  }
}

// Files one item into its thread, making the thread's map on first sight. With alert set the item
// joins the alerts whatever its class. A plain "MC" changes the participants and goes to Alerts
// only, a plain "MN" goes to both lists, and an "MM" with alert set also goes to both.
void ChatCollection::Private::applyChat(const ChatPtr &item, bool alert) {
  if (!item) return;
  const QString thread = threadOf(item);
  if (thread.isEmpty()) return;
  QMutexLocker lock(&mutex);
  QVariantMap &e = entities[thread];
  applyMembership(e, item);
  if (alert) {
    // The list taken from the QVariant is a separate value, so it has to be inserted again after
    // the change.
    QList<ChatPtr> alerts = e.value(kAlerts).value<QList<ChatPtr>>();
    putInOrder(alerts, item);
    e.insert(kAlerts, QVariant::fromValue(alerts));
    // Alert is the item just reported here, even if its time sorts it before others; the branch
    // for items without the alert flag takes the last of the list instead.
    e.insert(kAlert, QVariant::fromValue(item));
  }
  if (isShownInThread(item)) {
    QList<ChatPtr> list = e.value(kThread).value<QList<ChatPtr>>();
    // The echo goes before the server's copy comes in, so the message is not shown twice.
    dropEchoOf(list, item);
    putInOrder(list, item);
    e.insert(kThread, QVariant::fromValue(list));
    // Only the first message describes the thread here; GetLastChats overwrites the entry with
    // what the server lists.
    if (isMessage(item) && !e.contains(kType)) e.insert(kType, QVariant::fromValue(item));
  }
  // Items with alert set were filed above, hence the second test.
  if (!isMessage(item) && !alert) {
    QList<ChatPtr> alerts = e.value(kAlerts).value<QList<ChatPtr>>();
    putInOrder(alerts, item);
    e.insert(kAlerts, QVariant::fromValue(alerts));
    e.insert(kAlert, QVariant::fromValue(alerts.last()));
  }
}

// The page replaces the Thread list instead of being merged into it, so echoes and older items
// missing from the page disappear. Alerts are replaced only when the page brings some.
void ChatCollection::Private::applyThreadPage(const QString &threadId, const QList<ChatPtr> &items) {
  QList<ChatPtr> messages;
  QList<ChatPtr> alerts;
  for (const ChatPtr &c : items) {
    if (!c) continue;
    if (isShownInThread(c)) putInOrder(messages, c);
    if (!isMessage(c)) putInOrder(alerts, c);
  }
  // Locked only now: the lists above are built from the arguments alone, so other threads wait
  // just for the exchange.
  QMutexLocker lock(&mutex);
  QVariantMap &e = entities[threadId];
  e.insert(kThread, QVariant::fromValue(messages));
  if (!alerts.isEmpty()) {
    e.insert(kAlerts, QVariant::fromValue(alerts));
    e.insert(kAlert, QVariant::fromValue(alerts.last()));
  }
  if (!e.contains(kType) && !items.isEmpty()) e.insert(kType, QVariant::fromValue(items.last()));
}

void ChatCollection::Private::applyThreadAnswer(const PacketPtr &answer, const QString &askedId, bool open,
                                                const QString &withUserId) {
  // The thread ID is the one in the answer, else the one asked for, else that of the first item.
  // NewOrExistingThread has none to ask for and relies on the answer. With no ID at all nothing is
  // stored or reported.
  QString id = answer->root().childText(QStringLiteral("ThreadID"));
  if (id.isEmpty()) id = askedId;
  const QList<ChatPtr> items = ModelCodec::chatsIn(answer->root());
  if (id.isEmpty() && !items.isEmpty()) id = threadOf(items.first());
  if (id.isEmpty()) return;
  applyThreadPage(id, items);
  // An answer without this element leaves the stored participants alone, while an empty element
  // empties them.
  if (const PacketNode *list = answer->root().child(kParticipants)) {
    QList<UserPtr> users;
    for (const PacketNode *u : list->childrenNamed(QStringLiteral("User"))) users.append(ModelCodec::userFrom(u->toMap()));
    // The mutex is taken anew for each step because applyThreadPage locks it itself and a QMutex
    // is not recursive.
    QMutexLocker lock(&mutex);
    entities[id].insert(kParticipants, QVariant::fromValue(users));
  }
  if (open) {
    QMutexLocker lock(&mutex);
    // Recorded before the post below, so that a receiver of ChatReceived already finds it with
    // TakeOpenRequest.
    toOpen.insert(id);
    // A new thread has no items yet to name the other participant.
    if (!withUserId.isEmpty()) entities[id].insert(QStringLiteral("OtherUserID"), withUserId);
  }
  // Posted with the mutex released, so a receiver may call Entities or TakeOpenRequest.
  hub()->PostChatReceived(id);
}

// The state sits in a shared_ptr so that answer callbacks can hold it weakly.
ChatCollection::ChatCollection(std::weak_ptr<SessionLink> link) : d(std::make_shared<Private>()) {
  d->link = std::move(link);
  hub()->attach(this);
}

ChatCollection::~ChatCollection() { hub()->detach(this); }

void ChatCollection::AddDelegate(ChatDelegate *x) { d->chatDelegates.add(x); }
void ChatCollection::RemoveDelegate(ChatDelegate *x) { d->chatDelegates.remove(x); }
void ChatCollection::AddMessagesDelegate(MessagesDelegate *x) { d->messageDelegates.add(x); }
void ChatCollection::RemoveMessagesDelegate(MessagesDelegate *x) { d->messageDelegates.remove(x); }

QMap<QString, QVariantMap> ChatCollection::Entities() const {
  QMutexLocker lock(&d->mutex);
  // Maps of the caller's own, the outer one and each thread's: one shared
  // with the collection would be changed in place by the session thread's
  // next answer while the caller still reads it (a map reads its share
  // count without ordering).
  QMap<QString, QVariantMap> copy;
  for (auto it = d->entities.cbegin(); it != d->entities.cend(); ++it) {
    QVariantMap entity = it.value();
    entity.detach();
    copy.insert(it.key(), entity);
  }
  return copy;
}

void ChatCollection::AppendLocalEcho(const QString &threadId, const ChatPtr &echo) {
  if (!echo) return;
  QMutexLocker lock(&d->mutex);
  auto it = d->entities.find(threadId);
  // An echo for a thread not held is dropped; it does not make a new thread.
  if (it == d->entities.end()) return;
  QList<ChatPtr> thread = it->value(kThread).value<QList<ChatPtr>>();
  thread.append(echo);
  it->insert(kThread, QVariant::fromValue(thread));
}

void ChatCollection::RemoveLocalEcho(const QString &threadId, const QString &echoId) {
  // Only echoes can be removed this way; a server message's ID is turned away here.
  if (!echoId.startsWith(QLatin1String("local-"))) return;
  QMutexLocker lock(&d->mutex);
  auto it = d->entities.find(threadId);
  if (it == d->entities.end()) return;
  QList<ChatPtr> thread = it->value(kThread).value<QList<ChatPtr>>();
  if (thread.removeIf([&echoId](const ChatPtr &c) { return c && c->ID() == echoId; }) > 0)
    it->insert(kThread, QVariant::fromValue(thread));
}

void ChatCollection::applyChat(const ChatPtr &item) { d->applyChat(item, false); }
void ChatCollection::applyAlert(const ChatPtr &item) { d->applyChat(item, true); }

void ChatCollection::applyThreadPage(const QString &threadId, const QList<ChatPtr> &items) {
  d->applyThreadPage(threadId, items);
}

void ChatCollection::clear() {
  QMutexLocker lock(&d->mutex);
  d->entities.clear();
}

void ChatCollection::GetChatThread(const QString &threadId) {
  std::shared_ptr<SessionLink> link = d->link.lock();
  if (!link) return;
  std::weak_ptr<Private> weak = d;
  link->sendRequest(request(QStringLiteral("GetChatThread"), {{QStringLiteral("ThreadID"), threadId}}),
                    [weak, threadId](const PacketPtr &answer) {
                      auto p = weak.lock();
                      if (p && answer) p->applyThreadAnswer(answer, threadId);
                    });
}

void ChatCollection::NewOrExistingThread(const QString &userId) {
  std::shared_ptr<SessionLink> link = d->link.lock();
  if (!link) return;
  std::weak_ptr<Private> weak = d;
  link->sendRequest(request(QStringLiteral("NewOrExistingThread"), {{QStringLiteral("UserID"), userId}}),
                    [weak, userId](const PacketPtr &answer) {
                      auto p = weak.lock();
                      // No thread ID is known yet, so an empty one is passed; true marks the
                      // thread to be opened.
                      if (p && answer) p->applyThreadAnswer(answer, QString(), true, userId);
                    });
}

bool ChatCollection::TakeOpenRequest(const QString &threadId) {
  QMutexLocker lock(&d->mutex);
  // Removing and answering are one step, so a request to open is handed out once: the first call
  // gets true, the next false until the thread is asked for again.
  return d->toOpen.remove(threadId);
}

void ChatCollection::GetLastChats(int page) {
  std::shared_ptr<SessionLink> link = d->link.lock();
  if (!link) return;
  std::weak_ptr<Private> weak = d;
  link->sendRequest(request(QStringLiteral("GetLastChats"), {{QStringLiteral("Page"), QString::number(page)}}),
                    [weak](const PacketPtr &answer) {
                      auto p = weak.lock();
                      if (!p || !answer) return;
                      const QList<ChatPtr> threads = ModelCodec::chatsIn(answer->root());
                      {
                        QMutexLocker lock(&p->mutex);
                        for (const ChatPtr &c : threads) {
                          const QString id = threadOf(c);
                          // Only Type changes; messages and alerts already held for the thread
                          // stay.
                          if (!id.isEmpty()) p->entities[id].insert(kType, QVariant::fromValue(c));
                        }
                      }
                      // One report with "*" covers the whole page, after the lock has been
                      // released.
                      hub()->PostAlertReceived(QStringLiteral("*"));
                    });
}

void ChatCollection::SendMessageToThread(const QString &markup, const QString &threadId, OutcomeHandler done) {
  // The handler moves to exactly one place: the link, or without a session notSentLater with
  // SessionEnded as the reason.
  if (auto link = d->link.lock())
    link->submitRequest(request(QStringLiteral("SendChat"),
                                {{QStringLiteral("ThreadID"), threadId}, {QStringLiteral("Body"), markup}}),
                        std::move(done));
  else
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::SessionEnded);
}

void ChatCollection::SendTitleToThread(const QString &title, const QString &threadId, OutcomeHandler done) {
  if (auto link = d->link.lock())
    link->submitRequest(request(QStringLiteral("SendChatTitle"),
                                {{QStringLiteral("ThreadID"), threadId}, {QStringLiteral("Title"), title}}),
                        std::move(done));
  else
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::SessionEnded);
}

void ChatCollection::SetMessageReceived(const MessagePtr &message) {
  // Tells the server only; reporting the message again would come back here.
  if (!message || message->ID().isEmpty()) return;
  if (auto link = d->link.lock())
    link->sendRequest(request(QStringLiteral("SetMessageReceived"), {{QStringLiteral("ID"), message->ID()}}));
}

void ChatCollection::GetListOfMessagesInThread(const QString &threadId, const QString &identifier) {
  std::shared_ptr<SessionLink> link = d->link.lock();
  if (!link) {
    // Goes through the queue, so the empty answer does not arrive inside the caller's own call.
    GlobalQueue::post([identifier] { hub()->PostMessagesReturned({}, identifier); });
    return;
  }
  link->sendRequest(request(QStringLiteral("GetMessages"), {{QStringLiteral("ThreadID"), threadId}}),
                    [identifier](const PacketPtr &answer) {
                      // A null answer is reported as an empty list, so the identifier still gets
                      // its reply.
                      hub()->PostMessagesReturned(answer ? ModelCodec::messagesIn(answer->root()) : QList<MessagePtr>(),
                                                  identifier);
                    });
}

void ChatCollection::SendMessageToRecipient(const QString &recipient, const QString &markup,
                                            const QString &threadId, OutcomeHandler done) {
  if (auto link = d->link.lock())
    link->submitRequest(request(QStringLiteral("SendMessage"), {{QStringLiteral("Recipient"), recipient},
                                                                {QStringLiteral("Body"), markup},
                                                                {QStringLiteral("ThreadID"), threadId}}),
                        std::move(done));
  else
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::SessionEnded);
}

void ChatCollection::GetBasicListOfHistoricalMessages(const QString &identifier, const QString &page) {
  std::shared_ptr<SessionLink> link = d->link.lock();
  if (!link) {
    GlobalQueue::post([identifier] { hub()->PostMessagesReturned({}, identifier); });
    return;
  }
  link->sendRequest(request(QStringLiteral("GetMessageHistory"), {{QStringLiteral("Page"), page}}),
                    [identifier](const PacketPtr &answer) {
                      hub()->PostMessagesReturned(answer ? ModelCodec::messagesIn(answer->root()) : QList<MessagePtr>(),
                                                  identifier);
                    });
}

void ChatCollection::DeleteMessageThreadWithThreadID(const QString &threadId) {
  // Only asks the server; the thread held here is not removed by this call.
  if (auto link = d->link.lock())
    link->sendRequest(request(QStringLiteral("DeleteMessageThread"), {{QStringLiteral("ThreadID"), threadId}}));
}

void ChatCollection::ConfirmMessagingDestination(const QString &destination, const QString &uniqueId) {
  std::shared_ptr<SessionLink> link = d->link.lock();
  if (!link) {
    // Answered off the caller's thread, as a server answer would be.
    GlobalQueue::post([uniqueId] { hub()->PostDestinationConfirmed(false, uniqueId); });
    return;
  }
  // The link answers once (or with nullptr when the connection is lost);
  // the flag keeps it to exactly one report even if it were called again.
  auto done = std::make_shared<std::atomic<bool>>(false);
  link->sendRequest(request(QStringLiteral("ConfirmDestination"), {{QStringLiteral("Destination"), destination}}),
                    [uniqueId, done](const PacketPtr &answer) {
                      // exchange returns the previous value: the first call sees false and
                      // reports, a later one sees true and leaves.
                      if (done->exchange(true)) return;
                      hub()->PostDestinationConfirmed(isOk(answer), uniqueId);
                    });
}
