// Logging a client in: the answer, then the snapshot of devices, users and
// the extension's connections.
#include <algorithm>

#include "PhoneSystem.h"
#include "TelSimServerPrivate.h"

namespace TelSim {

namespace {
// Upper bound on entities per list packet; sendList starts each list with this size and only ever
// shrinks it.
constexpr int kChunk = 500;
}  // namespace

// A successful login fills in the client's session fields, answers with LoginResult and then
// pushes the whole snapshot. A refused one sends the reason and closes the connection. A second
// login on a live session is only answered with a reason: its fields stay as they were and no new
// snapshot goes out.
void TelSimServer::Private::login(Client *c, const PacketNode &r, const QString &rid) {
  if (c->loggedIn) {
    answerResult(c, rid, QStringLiteral("Already logged in"));
    return;
  }
  bool okMode = false;
  const int mode = r.childText(QStringLiteral("Mode")).toInt(&okMode);
  const Devices::LoginAnswer a =
      phone->devices().login(okMode ? mode : 0, r.childText(QStringLiteral("User")), r.childText(QStringLiteral("Password")),
                   r.childText(QStringLiteral("Extension")));
  Packet res = packet(QStringLiteral("LoginResult"), rid);
  if (!a.ok) {
    res.root().add(QStringLiteral("Result"), QStringLiteral("FAILED"));
    res.root().add(QStringLiteral("Reason"), a.reason);
    q->writeLog(QStringLiteral("ans %1 LoginResult FAILED %2").arg(c->id, Wire::kv(QStringLiteral("reason"), a.reason)));
    send(c, res);
    closeGracefully(c);
    return;
  }
  // These fields must be set before sendSnapshot, which picks the connections by c->ext. userId is
  // the id the login answer gave, while user keeps the text the client typed.
  c->loggedIn = true;
  c->ext = a.extension;
  c->userId = a.userId;
  c->user = r.childText(QStringLiteral("User"));
  PacketNode &root = res.root();
  root.add(QStringLiteral("Result"), QStringLiteral("OK"));
  root.add(QStringLiteral("ServerVersion"), phone->scenario().server().version);
  root.add(QStringLiteral("ServerBaseVersion"), phone->scenario().server().baseVersion);
  root.add(QStringLiteral("UserID"), a.userId);
  root.add(QStringLiteral("Extension"), a.extension);
  auto list = [&](const char *outer, const char *inner, const QStringList &items) {
    PacketNode &n = root.add(QLatin1String(outer));
    for (const QString &s : items) n.add(QLatin1String(inner), s);
  };
  list("Features", "Feature", phone->scenario().server().features);
  list("Services", "Service", phone->scenario().server().services);
  list("Capabilities", "Capability", phone->scenario().server().capabilities);
  root.add(QStringLiteral("Policy")).add(QStringLiteral("Availability"),
                                         phone->scenario().server().policyAvailability ? QStringLiteral("1") : QStringLiteral("0"));
  q->writeLog(QStringLiteral("ans %1 LoginResult OK ext=%2 %3").arg(c->id, a.extension, Wire::kv(QStringLiteral("user"), a.userId)));
  send(c, res);
  sendSnapshot(c);
}

// Serialised entities, one per item and in the same order, kept per entity name between calls. The
// returned reference points into the cache, so a later call for the same entity overwrites what it
// shows.
const QList<QByteArray> &TelSimServer::Private::elementsOf(const QString &entity, const QList<QVariantMap> &items) {
  ElementCache &cache = elementCache[entity];
  cache.fields.resize(items.size());
  cache.xml.resize(items.size());
  for (qsizetype i = 0; i < items.size(); ++i) {
    // The cache holds its own copy of each map, so a map changed since then has detached and no
    // longer shares its data. Sharing therefore proves the XML current without comparing fields. A
    // list that shifted by one place merely costs a new serialisation of the moved entries.
    if (cache.fields[i].isSharedWith(items[i]) && !cache.xml[i].isEmpty()) continue;
    cache.fields[i] = items[i];
    cache.xml[i] = Wire::entityXml(entity, items[i]);
  }
  return cache.xml;
}

// Packets of at most kChunk entities that also stay under the frame limit.
void TelSimServer::Private::sendList(Client *c, const QString &type, const QString &entity, const QList<QVariantMap> &items) {
  int devicesSent = 0, packets = 0;
  qsizetype i = 0;
  int chunk = kChunk;
  const QList<QByteArray> &elements = elementsOf(entity, items);
  // The body runs once even for an empty list, so the client still gets a packet telling it that
  // there is nothing.
  do {
    const qsizetype end = std::min<qsizetype>(items.size(), i + chunk);
    const QByteArray xml = Wire::listPacketXml(type, elements, i, end);
    // Too large a packet halves the chunk and retries from the same i; the smaller size then stays
    // for the rest of the list. With 1200 items, chunks of 500 give three packets, but if the
    // first is too large, chunks of 250 give five.
    if (quint32(xml.size()) > Wire::kMaxFrame) {
      if (chunk > 1) {
        chunk = std::max(1, chunk / 2);
        continue;
      }
      // One entity alone over the limit (a scenario refuses such entries).
      q->writeLog(QStringLiteral("err %1 %2 entry %3 not sent: over the packet limit").arg(c->id, type).arg(i));
      i = end;
      continue;
    }
    sendFramed(c, Wire::frame(xml));
    // Out at once: the client reads this packet while the next is written.
    if (c->socket && !c->dead) c->socket->flush();
    devicesSent += int(end - i);
    ++packets;
    i = end;
  } while (i < items.size());
  q->writeLog(QStringLiteral("evt %1 %2 count=%3 packets=%4").arg(type, c->id).arg(devicesSent).arg(packets));
}

// Needs a logged-in client. SyncComplete has to stay last, as it tells the client that the three
// lists before it are complete.
void TelSimServer::Private::sendSnapshot(Client *c) {
  sendList(c, QStringLiteral("DeviceList"), QStringLiteral("Device"), phone->devices().all());
  sendList(c, QStringLiteral("UserList"), QStringLiteral("User"), phone->devices().users());
  sendList(c, QStringLiteral("ConnectionList"), QStringLiteral("Connection"), phone->calls().connectionsOf(c->ext));
  send(c, packet(QStringLiteral("SyncComplete")));
  q->writeLog(QStringLiteral("evt SyncComplete %1").arg(c->id));
}

}  // namespace TelSim
