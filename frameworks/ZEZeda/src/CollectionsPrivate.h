#pragma once
// Inner state of the collections kept behind a pointer, shared with the hub
// (which reaches their delegates) and with answer callbacks that may run
// after the collection is gone (they hold it weakly).
#include <QHash>
#include <QMap>
#include <QMutex>

#include "ZEZeda/Collections.h"

class SearchRelay;

struct ContactCollection::Private : std::enable_shared_from_this<ContactCollection::Private> {
  std::weak_ptr<SessionLink> link;
  DelegateList<ContactsReturnedDelegate> delegates;
  // Delegates with a search running; an answer reaches a delegate only while
  // it is here.
  DelegateList<ContactsReturnedDelegate> askers;
  mutable QMutex mutex;
  struct Pending {
    ContactsReturnedDelegate *delegate = nullptr;
    QString uniqueId;
  };
  QHash<QString, Pending> pending;  // RequestId → search
  QHash<ContactsReturnedDelegate *, SearchRelay *> relays;

  void answer(const QString &requestId, const ContactList &contacts);
  SearchRelay *relayFor(ContactsReturnedDelegate *d);
};

struct ChatCollection::Private {
  std::weak_ptr<SessionLink> link;
  DelegateList<ChatDelegate> chatDelegates;
  DelegateList<MessagesDelegate> messageDelegates;
  mutable QMutex mutex;
  QMap<QString, QVariantMap> entities;

  void applyChat(const ChatPtr &item, bool alert);
  void applyThreadPage(const QString &threadId, const QList<ChatPtr> &items);
  // A ChatThread answer: stored, then ChatReceived(thread id).
  void applyThreadAnswer(const PacketPtr &answer, const QString &askedId, bool toOpen = false,
                         const QString &withUserId = QString());
  QSet<QString> toOpen;  // threads asked for by NewOrExistingThread, not yet taken (under mutex)
};
