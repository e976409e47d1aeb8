#pragma once
// Chat threads: their participants and items, titles, the threads between
// two users, participants joining and leaving (alerts "MC" and "MD") and
// the server's notices ("MN").
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "PhoneSinks.h"

namespace TelSim {

class Devices;
class IdSource;

struct ChatThread {
  QString id;
  QString title;
  QString photo;
  bool group = false;
  QStringList participants;  // user ids
  QList<QVariantMap> items;  // oldest first
};

class Chats {
public:
  Chats(const Devices &devices, IdSource &ids, const Sinks &sinks) : devices_(devices), ids_(ids), sinks_(sinks) {}

  // A scenario's threads, by id.
  void replace(QMap<QString, ChatThread> threads) { threads_ = std::move(threads); }
  // A new item of the thread, as sent (not yet added to it).
  QVariantMap newItem(const ChatThread &thread, const QString &userId, const QString &kind, const QString &body);

  const ChatThread *thread(const QString &id) const;
  QList<const ChatThread *> threadsOf(const QString &userId) const;

  // Each returns "" when done, else the reason.
  QString send(const QString &userId, const QString &threadId, const QString &body);
  QString setTitle(const QString &userId, const QString &threadId, const QString &title);
  QString newOrExistingThread(const QString &userId, const QString &otherUserId, QString *threadId);
  // A user joins (alert "MC") or leaves ("MD") a thread.
  QString setParticipant(const QString &user, const QString &threadId, bool join);
  // The server posts a notice (alert "MN") into a thread.
  QString postNotice(const QString &threadId, const QString &body);

private:
  const Devices &devices_;
  IdSource &ids_;
  const Sinks &sinks_;
  QMap<QString, ChatThread> threads_;
};

}  // namespace TelSim
