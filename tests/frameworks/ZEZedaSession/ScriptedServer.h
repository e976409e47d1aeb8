/*
 * Accepts loopback connections, cuts the incoming bytes into packets and answers them as the
 * public fields say, which a test may change while the server runs. Each new socket goes into
 * live_ and gets its own Framing::Reader on its first data; onReadyRead() feeds that reader and
 * passes each parsed packet to handle(). A login that is accepted is answered with the result,
 * three lists and SyncComplete, in that order. The counters and received show the test afterwards
 * what the client did. The work happens in slots, so the thread's event loop has to run.
 */
#pragma once
// A telephony server that follows a script, for what the simulator will not
// do on purpose: broken packets, silence, refused logins, dropped answers.
// Lives on the test's main thread.
#include <QHash>
#include <QList>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

#include "Framing.h"
#include "ZEZeda/Packet.h"

class ScriptedServer : public QObject {
  Q_OBJECT
public:
  // Silent is tested first and so also silences logins that malformedLogins would have answered.
  enum class LoginReply { Ok, Refuse, Silent };

  struct Leg {
    QString id, uniqueId;
    int state = 2;
  };

  LoginReply loginReply = LoginReply::Ok;
  // The first this many logins get a LoginResult whose Result is
  // malformedResult (none at all when it is null), then the server closes.
  int malformedLogins = 0;
  QString malformedResult;
  bool answerPings = true;
  bool holdSyncComplete = false;  // snapshot without its end until released
  // Ping, Pong and Login are handled before this set is consulted, so naming them here changes
  // nothing.
  QSet<QString> unanswered;       // request types left without answer
  QString extension = QStringLiteral("201");
  QMap<QString, int> devices{{QStringLiteral("201"), 5}, {QStringLiteral("202"), 5}};
  QStringList users{QStringLiteral("U1"), QStringLiteral("U2")};
  QList<Leg> legs;
  // Called at the end of an accepted login, even when holdSyncComplete kept SyncComplete back.
  std::function<void(QTcpSocket *)> afterSync;

  int connections = 0;
  int disconnections = 0;
  int logins = 0;
  QList<Packet> received;

  explicit ScriptedServer(QObject *parent = nullptr) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &ScriptedServer::onNewConnection);
  }

  ~ScriptedServer() override {
    for (QTcpSocket *s : std::as_const(live_)) {
      // abort() emits disconnected for an open socket; without this line that slot would remove s
      // from live_ in the middle of the loop.
      s->disconnect(this);
      s->abort();
      delete s;
    }
  }

  // Port 0 lets the system choose a free port, which port() then returns.
  bool listen(quint16 port = 0) { return server_.listen(QHostAddress::LocalHost, port); }
  void close() { server_.close(); }
  quint16 port() const { return server_.serverPort(); }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

  int count(const QString &type) const {
    int n = 0;
    for (const Packet &p : received) n += p.Type() == type;
    return n;
  }
  // Returns an empty packet when none of this type came; count() tells the two cases apart.
  Packet last(const QString &type) const {
    for (qsizetype i = received.size() - 1; i >= 0; --i)
      if (received[i].Type() == type) return received[i];
    return Packet();
  }

  void sendRaw(QTcpSocket *s, const QByteArray &bytes) {
    s->write(bytes);
    s->flush();
  }
  void send(QTcpSocket *s, const QString &xml) { sendRaw(s, Framing::frame(xml.toUtf8())); }
  void sendToAllRaw(const QByteArray &bytes) {
    for (QTcpSocket *s : std::as_const(live_)) sendRaw(s, bytes);
  }
  void sendToAll(const QString &xml) {
    for (QTcpSocket *s : std::as_const(live_)) send(s, xml);
  }
  void dropAll() {
    // Loops over a copy, because a socket that closes at once takes itself out of live_ through
    // the disconnected slot.
    for (QTcpSocket *s : QList<QTcpSocket *>(live_)) s->disconnectFromHost();
  }
  void releaseSyncComplete() {
    // Cleared first so that later logins get their SyncComplete as usual.
    holdSyncComplete = false;
    sendToAll(QStringLiteral("<Packet Type=\"SyncComplete\"/>"));
  }
  int liveCount() const { return int(live_.size()); }
  // From now on nothing more is taken from the connections: what the client
  // sends stays in its own buffers.
  void stopReading() {
    reading_ = false;
    // With no limit Qt would go on reading into its own buffer; at 4096 bytes it stops, the
    // system's buffers fill up and the client's writes get stuck.
    for (QTcpSocket *s : std::as_const(live_)) s->setReadBufferSize(4096);
  }

private:
  QTcpServer server_;
  QList<QTcpSocket *> live_;
  // One reader per socket, since a frame may arrive in pieces spread over several readyRead
  // signals.
  QHash<QTcpSocket *, Framing::Reader> readers_;
  bool reading_ = true;

  void onNewConnection() {
    // One signal can stand for several waiting connections.
    while (QTcpSocket *s = server_.nextPendingConnection()) {
      ++connections;
      live_ << s;
      connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadyRead(s); });
      connect(s, &QTcpSocket::disconnected, this, [this, s] {
        ++disconnections;
        live_.removeAll(s);
        readers_.remove(s);
        // Deleted later because the socket is still emitting its signal.
        s->deleteLater();
      });
    }
  }

  void onReadyRead(QTcpSocket *s) {
    if (!reading_) return;
    Framing::Reader &reader = readers_[s];
    reader.append(s->readAll());
    QByteArray payload;
    // One read can bring several frames or only part of one, so the loop runs until no whole frame
    // is left. A frame that Parse refuses is skipped and leaves no entry in received.
    while (reader.next(&payload) == Framing::Reader::Status::Frame) {
      std::optional<Packet> p = Packet::Parse(payload);
      if (!p) continue;
      received << *p;
      handle(s, *p);
    }
  }

  void handle(QTcpSocket *s, const Packet &p) {
    const QString type = p.Type();
    const QString rid = p.RequestId();
    if (type == QLatin1String("Ping")) {
      if (answerPings) send(s, QStringLiteral("<Packet Type=\"Pong\" RequestId=\"%1\"/>").arg(rid));
      return;
    }
    if (type == QLatin1String("Pong")) return;
    if (type == QLatin1String("Login")) {
      if (loginReply == LoginReply::Silent) return;
      if (malformedLogins > 0) {
        // Counts down, so with malformedLogins = 2 the third login is answered as loginReply says.
        --malformedLogins;
        const QString result =
            malformedResult.isNull() ? QString() : QStringLiteral("<Result>%1</Result>").arg(malformedResult);
        send(s, QStringLiteral("<Packet Type=\"LoginResult\" RequestId=\"%1\">%2</Packet>").arg(rid, result));
        // disconnectFromHost() closes only after the pending bytes are written, so the client can
        // still get the result.
        s->disconnectFromHost();
        return;
      }
      if (loginReply == LoginReply::Refuse) {
        send(s, QStringLiteral("<Packet Type=\"LoginResult\" RequestId=\"%1\"><Result>FAILED</Result>"
                               "<Reason>Unknown user or wrong password</Reason></Packet>")
                    .arg(rid));
        s->disconnectFromHost();
        return;
      }
      ++logins;
      send(s, QStringLiteral("<Packet Type=\"LoginResult\" RequestId=\"%1\"><Result>OK</Result>"
                             "<ServerVersion>3.2.1</ServerVersion><ServerBaseVersion>3.2</ServerBaseVersion>"
                             "<UserID>U1</UserID><Extension>%2</Extension>"
                             "<Features><Feature>Presence</Feature><Feature>Phone</Feature></Features>"
                             "<Services><Service>Directed Call Pickup</Service></Services>"
                             "<Capabilities><Capability>UTC</Capability></Capabilities>"
                             "<Policy><Availability>1</Availability></Policy></Packet>")
                  .arg(rid, extension));
      QString list = QStringLiteral("<Packet Type=\"DeviceList\">");
      for (auto it = devices.cbegin(); it != devices.cend(); ++it)
        list += QStringLiteral("<Device><ID>D%1</ID><ShortName>%1</ShortName><Name>Ext %1</Name><State>%2</State></Device>")
                    .arg(it.key())
                    .arg(it.value());
      send(s, list + QStringLiteral("</Packet>"));
      QString userList = QStringLiteral("<Packet Type=\"UserList\">");
      for (const QString &u : std::as_const(users))
        userList += QStringLiteral("<User><ID>%1</ID><ShortName>%1</ShortName><Name>User %1</Name></User>").arg(u);
      send(s, userList + QStringLiteral("</Packet>"));
      QString legList = QStringLiteral("<Packet Type=\"ConnectionList\">");
      for (const Leg &l : std::as_const(legs))
        legList += QStringLiteral("<Connection><ID>%1</ID><UniqueID>%2</UniqueID><Device>%3</Device><State>%4</State>"
                                  "<Event>1</Event><Call><ID>C%1</ID><Direction>I</Direction></Call></Connection>")
                       .arg(l.id, l.uniqueId, extension)
                       .arg(l.state);
      send(s, legList + QStringLiteral("</Packet>"));
      if (!holdSyncComplete) send(s, QStringLiteral("<Packet Type=\"SyncComplete\"/>"));
      if (afterSync) afterSync(s);
      return;
    }
    if (unanswered.contains(type)) return;
    if (type == QLatin1String("Consult")) {
      send(s, QStringLiteral("<Packet Type=\"Result\" RequestId=\"%1\"><Result>OK</Result><ConsultID>K9</ConsultID></Packet>")
                  .arg(rid));
      return;
    }
    // Any other type, known or not, is answered as a success.
    send(s, QStringLiteral("<Packet Type=\"Result\" RequestId=\"%1\"><Result>OK</Result></Packet>").arg(rid));
  }
};
