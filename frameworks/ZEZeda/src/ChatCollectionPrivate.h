#pragma once
// Inner state of the chat collection kept behind a pointer, shared with the
// hub (which reaches its delegates) and with answer callbacks that may run
// after the collection is gone (they hold it weakly).
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include "ZEZeda/Collections.h"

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
