#pragma once
// Where the telephone system's changes go out: plain maps, written as packet
// children by the server. The parts of the system share one set, so that a
// scenario's load can silence them all at once.
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace TelSim {

struct ChatThread;

struct Sinks {
  // ext, only the changed fields (ID and ShortName always added by the
  // server)
  std::function<void(const QString &ext, const QVariantMap &changed)> device;
  std::function<void(const QString &userId, const QVariantMap &changed)> user;
  std::function<void(const QString &ext, const QVariantMap &connection)> connection;
  std::function<void(const QString &ext, const QVariantMap &record)> history;
  // thread, item, user ids that get it, alert (AlertEvent) or chat
  std::function<void(const ChatThread &thread, const QVariantMap &item, bool alert)> chat;
  std::function<void(const QVariantMap &message, const QStringList &userIds)> message;
  std::function<void(const QString &line)> log;  // other events ("evt Busy ...")
};

}  // namespace TelSim
