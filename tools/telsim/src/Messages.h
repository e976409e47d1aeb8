#pragma once
// Message threads: their participants and messages, who a destination
// names, replies into a thread and messages marked received.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "PhoneSinks.h"

namespace TelSim {

class Devices;
class IdSource;

struct MessageThread {
  QString id;
  QStringList participants;     // user ids
  QList<QVariantMap> messages;  // oldest first
};

class Messages {
public:
  Messages(const Devices &devices, IdSource &ids, const Sinks &sinks) : devices_(devices), ids_(ids), sinks_(sinks) {}

  // A scenario's threads, by id.
  void replace(QMap<QString, MessageThread> threads) { threads_ = std::move(threads); }

  QStringList recipientsOf(const QString &destination) const;  // user ids
  const MessageThread *thread(const QString &id) const;
  QList<const MessageThread *> threadsOf(const QString &userId) const;

  // Each returns "" when done, else the reason.
  QString send(const QString &userId, const QString &recipient, const QString &body, const QString &threadId,
               QString *messageId = nullptr);
  // A participant writes into an existing thread, to its other participants.
  QString reply(const QString &user, const QString &threadId, const QString &body, QString *messageId = nullptr);
  QString deleteThread(const QString &userId, const QString &threadId);
  QString markReceived(const QString &userId, const QString &messageId);

private:
  const Devices &devices_;
  IdSource &ids_;
  const Sinks &sinks_;
  QMap<QString, MessageThread> threads_;
};

}  // namespace TelSim
