// Chat items and threads as the clients receive them.
#include "PhoneSystem.h"
#include "TelSimServerPrivate.h"

namespace TelSim {

// Builds the packet form of chat threads and their items. sendThread() writes a thread's head, its
// participants and then each item through addChat(), and sends the packet to one client. The
// viewer's user id goes along with each item, because in a two-party thread the item also names
// the other side, which differs from reader to reader.
void TelSimServer::Private::addChat(PacketNode &parent, const ChatThread &thread, const QVariantMap &item, const QString &viewer) {
  PacketNode &n = Wire::addEntity(parent, QStringLiteral("Chat"), item);
  const QString author = item.value(QStringLiteral("UserID")).toString();
  Wire::addEntity(n, QStringLiteral("SourceUser"), phone->devices().userFields(author));
  if (!thread.group) {
    // With participants 100 and 200 and viewer 100, the loop passes over 100, adds 200 as
    // OtherUser and stops; a viewer alone in the thread gets no OtherUser.
    for (const QString &u : thread.participants)
      if (u != viewer) {
        Wire::addEntity(n, QStringLiteral("OtherUser"), phone->devices().userFields(u));
        break;
      }
  }
}

void TelSimServer::Private::sendThread(Client *c, const ChatThread &thread, const QString &rid) {
  Packet a = packet(QStringLiteral("ChatThread"), rid);
  a.root().add(QStringLiteral("ThreadID"), thread.id);
  a.root().add(QStringLiteral("Title"), thread.title);
  a.root().add(QStringLiteral("GroupChat"), thread.group ? QStringLiteral("1") : QStringLiteral("0"));
  PacketNode &participants = a.root().add(QStringLiteral("Participants"));
  for (const QString &u : thread.participants) Wire::addEntity(participants, QStringLiteral("User"), phone->devices().userFields(u));
  for (const QVariantMap &item : thread.items) addChat(a.root(), thread, item, c->userId);
  q->writeLog(QStringLiteral("ans %1 ChatThread %2 thread=%3 count=%4")
                  .arg(c->id, Wire::kv(QStringLiteral("rid"), rid), thread.id)
                  .arg(thread.items.size()));
  send(c, a);
}

}  // namespace TelSim
