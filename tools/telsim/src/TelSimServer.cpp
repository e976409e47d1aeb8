#include "telsim/TelSimServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>

#include "PhoneSystem.h"
#include "Wire.h"

namespace TelSim {

namespace {

constexpr int kLogKeep = 20000;
constexpr qint64 kMaxPendingWrite = 64 * 1024 * 1024;
constexpr int kMaxControlLine = 64 * 1024;
constexpr int kChunk = 500;

// Accepts TLS connections: each socket starts its server handshake with the
// listener's certificate and key.
class TlsListener : public QTcpServer {
public:
  QSslConfiguration config;

protected:
  void incomingConnection(qintptr descriptor) override {
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    socket->setSslConfiguration(config);
    addPendingConnection(socket);
    socket->startServerEncryption();
  }
};

QString flatten(const PacketNode &node, const QString &prefix, int depth) {
  QStringList parts;
  for (const PacketNode &c : node.children) {
    const QString key = prefix.isEmpty() ? c.name : prefix + u'.' + c.name;
    if (c.name == QLatin1String("Password")) {
      parts << key + QLatin1String("=***");
    } else if (!c.children.isEmpty()) {
      if (depth < 1)
        parts << flatten(c, key, depth + 1);
      else
        parts << key + QLatin1String("={...}");
    } else {
      parts << Wire::kv(key, c.text);
    }
    if (parts.size() >= 16) {
      parts << QStringLiteral("...");
      break;
    }
  }
  parts.removeAll(QString());
  return parts.join(u' ');
}

QString mapSummary(const QVariantMap &m) {
  QStringList parts;
  for (auto it = m.begin(); it != m.end(); ++it)
    if (it.value().typeId() != QMetaType::QVariantMap && it.value().typeId() != QMetaType::QVariantList)
      parts << Wire::kv(it.key(), Wire::text(it.value()));
  return parts.join(u' ');
}

}  // namespace

struct Client {
  QString id;
  QPointer<QTcpSocket> socket;
  bool tls = false;
  QByteArray buffer;
  bool loggedIn = false;
  bool closing = false;
  bool dead = false;  // forgotten; freed once the current work is done
  QString ext, userId, user;
};

struct ControlClient {
  QPointer<QTcpSocket> socket;
  QByteArray buffer;
  bool streamLog = false;
};

struct TelSimServer::Private {
  TelSimServer *q = nullptr;
  PhoneSystem *phone = nullptr;
  QTcpServer *plain = nullptr;
  TlsListener *tls = nullptr;
  QTcpServer *control = nullptr;
  ListenOptions options;
  std::atomic<quint16> plainPort{0}, tlsPort{0}, controlPort{0};
  std::atomic<bool> listening{false};
  QList<Client *> clients;
  QList<Client *> graveyard;  // forgotten, freed once the current work is done
  QList<ControlClient *> controlClients;
  int nextClient = 1;
  std::atomic<bool> echo{false};

  mutable QMutex logMutex;
  // Not QWaitCondition: its wait releases the mutex out of sight of the
  // thread checker, which then reports every later lock as a double lock.
  mutable std::condition_variable_any logChanged;
  QStringList logLines;

  // While a request is handled, its events wait until the answer is out.
  bool deferring = false;
  QList<std::function<void()>> pending;

  void post(std::function<void()> f) {
    if (deferring)
      pending.append(std::move(f));
    else
      f();
  }
  void flushPending() {
    deferring = false;
    const auto work = std::move(pending);
    pending.clear();
    for (const auto &f : work) f();
  }

  // --- sending ---
  void send(Client *c, const Packet &p) {
    const QByteArray xml = p.toXml();
    if (quint32(xml.size()) > Wire::kMaxFrame) {
      // Never above the protocol's limit: the client would drop the link.
      q->writeLog(QStringLiteral("err %1 %2 not sent: %3 bytes, over the packet limit")
                      .arg(c->id, p.Type())
                      .arg(xml.size()));
      return;
    }
    sendFramed(c, Wire::frame(xml));
  }
  void sendFramed(Client *c, const QByteArray &framed) {
    if (!c->socket || c->closing || c->dead) return;
    c->socket->write(framed);
    if (c->socket->bytesToWrite() > kMaxPendingWrite) drop(c, QStringLiteral("the client does not read"));
  }
  template <class Pred>
  void broadcast(const Packet &p, Pred pred) {
    QByteArray framed;
    for (Client *c : QList<Client *>(clients)) {
      if (!c->loggedIn || c->closing || !pred(c)) continue;
      if (framed.isEmpty()) {
        const QByteArray xml = p.toXml();
        if (quint32(xml.size()) > Wire::kMaxFrame) {
          q->writeLog(QStringLiteral("err %1 not sent: %2 bytes, over the packet limit").arg(p.Type()).arg(xml.size()));
          return;
        }
        framed = Wire::frame(xml);
      }
      sendFramed(c, framed);
    }
  }

  // The shared address book changed (a save, a delete) or shown results are void.
  void contactsEvent(const QString &action) {
    q->writeLog(QStringLiteral("evt ContactsEvent %1").arg(action));
    Packet p = packet(QStringLiteral("ContactsEvent"));
    p.root().add(QStringLiteral("Action"), action);
    broadcast(p, [](Client *) { return true; });
  }

  void answerResult(Client *c, const QString &rid, const QString &error, const QVariantMap &extra = {}) {
    Packet p;
    p.root().setAttribute(QStringLiteral("Type"), QStringLiteral("Result"));
    if (!rid.isEmpty()) p.root().setAttribute(QStringLiteral("RequestId"), rid);
    p.root().add(QStringLiteral("Result"), error.isEmpty() ? QStringLiteral("OK") : QStringLiteral("ERROR"));
    if (!error.isEmpty()) p.root().add(QStringLiteral("Reason"), error);
    Wire::writeMap(p.root(), extra);
    q->writeLog(QStringLiteral("ans %1 Result %2 %3%4")
                    .arg(c->id, Wire::kv(QStringLiteral("rid"), rid), error.isEmpty() ? QStringLiteral("OK") : QStringLiteral("ERROR"),
                         error.isEmpty() ? (extra.isEmpty() ? QString() : u' ' + mapSummary(extra))
                                         : u' ' + Wire::kv(QStringLiteral("reason"), error)));
    send(c, p);
  }

  static Packet packet(const QString &type, const QString &rid = {}) {
    Packet p;
    p.root().setAttribute(QStringLiteral("Type"), type);
    if (!rid.isEmpty()) p.root().setAttribute(QStringLiteral("RequestId"), rid);
    return p;
  }

  // --- connections ---
  void accept(QTcpSocket *socket, bool isTls) {
    auto *c = new Client;
    c->id = QStringLiteral("c%1").arg(nextClient++);
    c->socket = socket;
    c->tls = isTls;
    socket->setParent(q);
    clients.append(c);
    q->writeLog(QStringLiteral("conn %1 open %2:%3 %4")
                    .arg(c->id, socket->peerAddress().toString())
                    .arg(socket->peerPort())
                    .arg(isTls ? QStringLiteral("tls") : QStringLiteral("plain")));
    QObject::connect(socket, &QTcpSocket::readyRead, q, [this, c] { onRead(c); });
    QObject::connect(socket, &QTcpSocket::disconnected, q, [this, c] { forget(c, QStringLiteral("closed")); });
    if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
      QObject::connect(ssl, &QSslSocket::sslErrors, q, [this, c](const QList<QSslError> &errors) {
        QStringList texts;
        for (const QSslError &e : errors) texts << e.errorString();
        drop(c, QStringLiteral("TLS: ") + texts.join(QStringLiteral("; ")));
      });
      QObject::connect(ssl, &QSslSocket::errorOccurred, q, [this, c](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError) return;
        if (!c->socket) return;
        drop(c, QStringLiteral("socket error: ") + c->socket->errorString());
      });
    }
  }

  void forget(Client *c, const QString &why) {
    if (!clients.contains(c)) return;
    clients.removeAll(c);
    q->writeLog(QStringLiteral("conn %1 %2").arg(c->id, why));
    c->dead = true;
    if (c->socket) {
      c->socket->disconnect(q);
      c->socket->deleteLater();
    }
    if (graveyard.isEmpty()) QTimer::singleShot(0, q, [this] { reap(); });
    graveyard.append(c);
  }

  void reap() {
    qDeleteAll(graveyard);
    graveyard.clear();
  }

  void drop(Client *c, const QString &why) {
    if (!clients.contains(c)) return;
    q->writeLog(QStringLiteral("drop %1 %2").arg(c->id, why));
    if (c->socket) {
      c->socket->disconnect(q);
      c->socket->abort();
    }
    forget(c, QStringLiteral("closed"));
  }

  void closeGracefully(Client *c) {
    c->closing = true;
    if (c->socket) c->socket->disconnectFromHost();
  }

  void onRead(Client *c) {
    if (!c->socket || c->dead) return;
    c->buffer.append(c->socket->readAll());
    while (!c->dead && !c->closing) {
      if (c->buffer.size() < 4) return;
      const quint32 len = qFromBigEndian<quint32>(c->buffer.constData());
      if (len == 0 || len > Wire::kMaxFrame) {
        drop(c, QStringLiteral("bad frame length %1").arg(len));
        return;
      }
      if (quint32(c->buffer.size()) < 4 + len) return;
      const QByteArray payload = c->buffer.mid(4, len);
      c->buffer.remove(0, 4 + len);
      QString error;
      const std::optional<Packet> p = Packet::Parse(payload, &error);
      if (!p) {
        drop(c, QStringLiteral("malformed packet: %1").arg(error.left(200)));
        return;
      }
      handle(c, *p);
    }
  }

  // --- requests ---
  void handle(Client *c, const Packet &p) {
    const QString type = p.Type();
    const QString rid = p.RequestId();
    QString line = QStringLiteral("req %1 %2").arg(c->id, type.isEmpty() ? QStringLiteral("(none)") : type);
    const QString args = flatten(p.root(), QString(), 0);
    if (!rid.isEmpty()) line += u' ' + Wire::kv(QStringLiteral("rid"), rid);
    if (!args.isEmpty()) line += u' ' + args;
    q->writeLog(line);

    deferring = true;
    dispatch(c, p, type, rid);
    flushPending();
  }

  void dispatch(Client *c, const Packet &p, const QString &type, const QString &rid) {
    const PacketNode &r = p.root();
    auto t = [&](const char *name) { return r.childText(QLatin1String(name)); };
    if (type == QLatin1String("Ping")) {
      send(c, packet(QStringLiteral("Pong"), rid));
      return;
    }
    if (type == QLatin1String("Pong")) return;
    if (type == QLatin1String("Login")) {
      login(c, r, rid);
      return;
    }
    if (!c->loggedIn) {
      answerResult(c, rid, QStringLiteral("Not logged in"));
      return;
    }
    PhoneSystem &ph = *phone;
    // Connection operations name a leg of the client's own extension.
    auto ownLeg = [&](const QString &idOrUnique, QString *why) -> QString {
      const QString leg = ph.legIdFor(idOrUnique);
      if (leg.isEmpty() || ph.legExt(leg) != c->ext) {
        *why = QStringLiteral("Unknown connection %1").arg(idOrUnique);
        return {};
      }
      return leg;
    };
    auto device = [&](const QString &name, QString *why) -> QString {
      const QString ext = ph.resolveDevice(name);
      if (ext.isEmpty()) *why = QStringLiteral("Unknown device %1").arg(name);
      return ext;
    };
    QString why;
    if (type == QLatin1String("MakeCall")) {
      const QString ext = device(t("Device").isEmpty() ? c->ext : t("Device"), &why);
      if (!ext.isEmpty()) {
        why = ph.makeCall(ext, t("Number"));
      }
      answerResult(c, rid, why);
      return;
    }
    static const QStringList legOps = {QStringLiteral("Answer"),   QStringLiteral("Hold"),     QStringLiteral("Unhold"),
                                       QStringLiteral("HangUp"),   QStringLiteral("Deflect"),  QStringLiteral("Transfer"),
                                       QStringLiteral("SendDigits"), QStringLiteral("Consult")};
    if (legOps.contains(type)) {
      const QString leg = ownLeg(t("ConnectionID"), &why);
      QVariantMap extra;
      if (!leg.isEmpty()) {
        if (type == QLatin1String("Answer")) why = ph.answer(leg);
        else if (type == QLatin1String("Hold")) why = ph.hold(leg);
        else if (type == QLatin1String("Unhold")) why = ph.unhold(leg);
        else if (type == QLatin1String("HangUp")) why = ph.hangUp(leg);
        else if (type == QLatin1String("Deflect")) why = ph.deflect(leg, t("Number"));
        else if (type == QLatin1String("Transfer")) why = ph.transfer(leg, t("Number"));
        else if (type == QLatin1String("SendDigits")) why = ph.sendDigits(leg, t("Digits"));
        else {
          QString consultId;
          why = ph.consult(leg, t("Number"), &consultId);
          if (why.isEmpty()) extra[QStringLiteral("ConsultID")] = consultId;
        }
      }
      answerResult(c, rid, why, extra);
      return;
    }
    if (type == QLatin1String("CompleteConsult") || type == QLatin1String("CancelConsult")) {
      const QString held = ownLeg(t("ConnectionID"), &why);
      const QString cons = held.isEmpty() ? QString() : ownLeg(t("ConsultID"), &why);
      if (!held.isEmpty() && !cons.isEmpty())
        why = type == QLatin1String("CompleteConsult") ? ph.completeConsult(held, cons) : ph.cancelConsult(held, cons);
      answerResult(c, rid, why);
      return;
    }
    if (type == QLatin1String("Pickup")) {
      const QString ext = device(t("Device").isEmpty() ? c->ext : t("Device"), &why);
      if (!ext.isEmpty()) why = ph.pickup(ext, t("Target"));
      answerResult(c, rid, why);
      return;
    }
    if (type == QLatin1String("SetForward")) {
      const QString ext = device(t("Device").isEmpty() ? c->ext : t("Device"), &why);
      if (!ext.isEmpty()) why = ph.setForward(ext, t("Destination"));
      answerResult(c, rid, why);
      return;
    }
    if (type == QLatin1String("SetDND")) {
      const QString ext = device(t("Device").isEmpty() ? c->ext : t("Device"), &why);
      const QString on = t("On").trimmed();
      if (!ext.isEmpty()) {
        if (on != QLatin1String("1") && on != QLatin1String("0"))
          why = QStringLiteral("On must be 1 or 0");
        else
          why = ph.setDND(ext, on == QLatin1String("1"));
      }
      answerResult(c, rid, why);
      return;
    }
    if (type == QLatin1String("SetAvailability")) {
      const QString ext = device(t("Device").isEmpty() ? c->ext : t("Device"), &why);
      if (!ext.isEmpty()) why = ph.setAvailability(ext, t("Availability"));
      answerResult(c, rid, why);
      return;
    }
    if (type == QLatin1String("SetAbsenceText")) {
      const QString who = t("User").isEmpty() ? c->userId : t("User");
      why = ph.setAbsenceText(who, t("Text"));
      answerResult(c, rid, why);
      return;
    }
    if (type == QLatin1String("SetMonitored")) {
      const QString target = t("Device").isEmpty() ? t("User") : t("Device");
      if (ph.resolveDevice(target).isEmpty() && ph.resolveUser(target).isEmpty())
        why = QStringLiteral("Unknown device or user %1").arg(target);
      answerResult(c, rid, why);
      return;
    }
    if (type == QLatin1String("ContactSearch")) {
      const QList<QVariantMap> found = ph.searchContacts(t("Term"), t("Who"), t("What"), t("Where"));
      Packet a = packet(QStringLiteral("ContactSearchResult"), rid);
      for (const QVariantMap &m : found) Wire::addEntity(a.root(), QStringLiteral("Contact"), m);
      q->writeLog(QStringLiteral("ans %1 ContactSearchResult %2 count=%3").arg(c->id, Wire::kv(QStringLiteral("rid"), rid)).arg(found.size()));
      send(c, a);
      return;
    }
    if (type == QLatin1String("SaveContact")) {
      const PacketNode *contact = r.child(QStringLiteral("Contact"));
      QString id;
      if (!contact)
        why = QStringLiteral("No Contact");
      else
        why = ph.saveContact(t("New").trimmed() == QLatin1String("1"), contact->toMap(), &id);
      answerResult(c, rid, why, why.isEmpty() ? QVariantMap{{QStringLiteral("ID"), id}} : QVariantMap{});
      if (why.isEmpty()) contactsEvent(QStringLiteral("Update"));
      return;
    }
    if (type == QLatin1String("DeleteContact")) {
      why = ph.deleteContact(t("ID"));
      answerResult(c, rid, why);
      if (why.isEmpty()) contactsEvent(QStringLiteral("Update"));
      return;
    }
    if (type == QLatin1String("CallHistoryPage")) {
      const QList<QVariantMap> page = ph.historyPage(c->ext, t("Page").toInt(), t("RowLimit").toInt());
      Packet a = packet(QStringLiteral("CallHistoryResult"), rid);
      for (const QVariantMap &m : page) Wire::addEntity(a.root(), QStringLiteral("CallHistory"), m);
      q->writeLog(QStringLiteral("ans %1 CallHistoryResult %2 count=%3").arg(c->id, Wire::kv(QStringLiteral("rid"), rid)).arg(page.size()));
      send(c, a);
      return;
    }
    if (type == QLatin1String("CallHistoryDetail")) {
      const QVariantMap rec = ph.historyRecord(c->ext, t("ID"));
      if (rec.isEmpty()) {
        answerResult(c, rid, QStringLiteral("Unknown call history record %1").arg(t("ID")));
        return;
      }
      Packet a = packet(QStringLiteral("CallHistoryResult"), rid);
      Wire::addEntity(a.root(), QStringLiteral("CallHistory"), rec);
      q->writeLog(QStringLiteral("ans %1 CallHistoryResult %2 count=1").arg(c->id, Wire::kv(QStringLiteral("rid"), rid)));
      send(c, a);
      return;
    }
    if (type == QLatin1String("GetChatThread")) {
      const ChatThread *thread = ph.chatThread(t("ThreadID"));
      if (!thread || !thread->participants.contains(c->userId)) {
        answerResult(c, rid, QStringLiteral("Unknown thread %1").arg(t("ThreadID")));
        return;
      }
      sendThread(c, *thread, rid);
      return;
    }
    if (type == QLatin1String("NewOrExistingThread")) {
      QString threadId;
      why = ph.newOrExistingThread(c->userId, t("UserID"), &threadId);
      if (!why.isEmpty()) {
        answerResult(c, rid, why);
        return;
      }
      sendThread(c, *ph.chatThread(threadId), rid);
      return;
    }
    if (type == QLatin1String("GetLastChats")) {
      QList<const ChatThread *> threads = ph.chatThreadsOf(c->userId);
      std::stable_sort(threads.begin(), threads.end(), [](const ChatThread *a, const ChatThread *b) {
        auto last = [](const ChatThread *x) {
          return x->items.isEmpty() ? QDateTime() : x->items.last().value(QStringLiteral("SyncTime")).toDateTime();
        };
        return last(a) > last(b);
      });
      const int page = std::max(1, t("Page").toInt());
      Packet a = packet(QStringLiteral("ChatThreads"), rid);
      int count = 0;
      for (qsizetype i = qsizetype(page - 1) * 50; i < threads.size() && count < 50; ++i) {
        if (threads[i]->items.isEmpty()) continue;
        addChat(a.root(), *threads[i], threads[i]->items.last(), c->userId);
        ++count;
      }
      q->writeLog(QStringLiteral("ans %1 ChatThreads %2 count=%3").arg(c->id, Wire::kv(QStringLiteral("rid"), rid)).arg(count));
      send(c, a);
      return;
    }
    if (type == QLatin1String("SendChat")) {
      answerResult(c, rid, ph.sendChat(c->userId, t("ThreadID"), t("Body")));
      return;
    }
    if (type == QLatin1String("SendChatTitle")) {
      answerResult(c, rid, ph.setChatTitle(c->userId, t("ThreadID"), t("Title")));
      return;
    }
    if (type == QLatin1String("SendMessage")) {
      answerResult(c, rid, ph.sendMessage(c->userId, t("Recipient"), t("Body"), t("ThreadID")));
      return;
    }
    if (type == QLatin1String("GetMessages")) {
      const MessageThread *thread = ph.messageThread(t("ThreadID"));
      if (!thread || !thread->participants.contains(c->userId)) {
        answerResult(c, rid, QStringLiteral("Unknown thread %1").arg(t("ThreadID")));
        return;
      }
      Packet a = packet(QStringLiteral("MessageList"), rid);
      a.root().add(QStringLiteral("ThreadID"), thread->id);
      for (const QVariantMap &m : thread->messages) Wire::addEntity(a.root(), QStringLiteral("Message"), m);
      q->writeLog(QStringLiteral("ans %1 MessageList %2 count=%3").arg(c->id, Wire::kv(QStringLiteral("rid"), rid)).arg(thread->messages.size()));
      send(c, a);
      return;
    }
    if (type == QLatin1String("GetMessageHistory")) {
      QList<const MessageThread *> threads = ph.messageThreadsOf(c->userId);
      threads.removeIf([](const MessageThread *x) { return x->messages.isEmpty(); });
      std::stable_sort(threads.begin(), threads.end(), [](const MessageThread *a, const MessageThread *b) {
        return a->messages.last().value(QStringLiteral("CreatedDate")).toDateTime() >
               b->messages.last().value(QStringLiteral("CreatedDate")).toDateTime();
      });
      const int page = std::max(1, t("Page").toInt());
      Packet a = packet(QStringLiteral("MessageList"), rid);
      int count = 0;
      for (qsizetype i = qsizetype(page - 1) * 50; i < threads.size() && count < 50; ++i, ++count)
        Wire::addEntity(a.root(), QStringLiteral("Message"), threads[i]->messages.last());
      q->writeLog(QStringLiteral("ans %1 MessageList %2 count=%3").arg(c->id, Wire::kv(QStringLiteral("rid"), rid)).arg(count));
      send(c, a);
      return;
    }
    if (type == QLatin1String("DeleteMessageThread")) {
      answerResult(c, rid, ph.deleteMessageThread(c->userId, t("ThreadID")));
      return;
    }
    if (type == QLatin1String("ConfirmDestination")) {
      answerResult(c, rid,
                   ph.recipientsOf(t("Destination")).isEmpty() ? QStringLiteral("Unknown destination %1").arg(t("Destination"))
                                                               : QString());
      return;
    }
    if (type == QLatin1String("SetMessageReceived")) {
      answerResult(c, rid, ph.markMessageReceived(c->userId, t("ID")));
      return;
    }
    answerResult(c, rid, QStringLiteral("Unknown request %1").arg(type));
  }

  void login(Client *c, const PacketNode &r, const QString &rid) {
    if (c->loggedIn) {
      answerResult(c, rid, QStringLiteral("Already logged in"));
      return;
    }
    bool okMode = false;
    const int mode = r.childText(QStringLiteral("Mode")).toInt(&okMode);
    const PhoneSystem::LoginAnswer a =
        phone->login(okMode ? mode : 0, r.childText(QStringLiteral("User")), r.childText(QStringLiteral("Password")),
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
    c->loggedIn = true;
    c->ext = a.extension;
    c->userId = a.userId;
    c->user = r.childText(QStringLiteral("User"));
    PacketNode &root = res.root();
    root.add(QStringLiteral("Result"), QStringLiteral("OK"));
    root.add(QStringLiteral("ServerVersion"), phone->serverVersion);
    root.add(QStringLiteral("ServerBaseVersion"), phone->serverBaseVersion);
    root.add(QStringLiteral("UserID"), a.userId);
    root.add(QStringLiteral("Extension"), a.extension);
    auto list = [&](const char *outer, const char *inner, const QStringList &items) {
      PacketNode &n = root.add(QLatin1String(outer));
      for (const QString &s : items) n.add(QLatin1String(inner), s);
    };
    list("Features", "Feature", phone->features);
    list("Services", "Service", phone->services);
    list("Capabilities", "Capability", phone->capabilities);
    root.add(QStringLiteral("Policy")).add(QStringLiteral("Availability"),
                                           phone->policyAvailability ? QStringLiteral("1") : QStringLiteral("0"));
    q->writeLog(QStringLiteral("ans %1 LoginResult OK ext=%2 %3").arg(c->id, a.extension, Wire::kv(QStringLiteral("user"), a.userId)));
    send(c, res);
    sendSnapshot(c);
  }

  // Packets of at most kChunk entities that also stay under the frame limit.
  // The written element of each entity of a list, kept while its fields are
  // the same (shared) map: a snapshot rewrites only what changed since the last.
  struct ElementCache {
    QList<QVariantMap> fields;
    QList<QByteArray> xml;
  };
  QHash<QString, ElementCache> elementCache;

  const QList<QByteArray> &elementsOf(const QString &entity, const QList<QVariantMap> &items) {
    ElementCache &cache = elementCache[entity];
    cache.fields.resize(items.size());
    cache.xml.resize(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
      if (cache.fields[i].isSharedWith(items[i]) && !cache.xml[i].isEmpty()) continue;
      cache.fields[i] = items[i];
      cache.xml[i] = Wire::entityXml(entity, items[i]);
    }
    return cache.xml;
  }

  void sendList(Client *c, const QString &type, const QString &entity, const QList<QVariantMap> &items) {
    int devicesSent = 0, packets = 0;
    qsizetype i = 0;
    int chunk = kChunk;
    const QList<QByteArray> &elements = elementsOf(entity, items);
    do {
      const qsizetype end = std::min<qsizetype>(items.size(), i + chunk);
      const QByteArray xml = Wire::listPacketXml(type, elements, i, end);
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

  void sendSnapshot(Client *c) {
    sendList(c, QStringLiteral("DeviceList"), QStringLiteral("Device"), phone->devices());
    sendList(c, QStringLiteral("UserList"), QStringLiteral("User"), phone->users());
    sendList(c, QStringLiteral("ConnectionList"), QStringLiteral("Connection"), phone->connectionsOf(c->ext));
    send(c, packet(QStringLiteral("SyncComplete")));
    q->writeLog(QStringLiteral("evt SyncComplete %1").arg(c->id));
  }

  void addChat(PacketNode &parent, const ChatThread &thread, const QVariantMap &item, const QString &viewer) {
    PacketNode &n = Wire::addEntity(parent, QStringLiteral("Chat"), item);
    const QString author = item.value(QStringLiteral("UserID")).toString();
    Wire::addEntity(n, QStringLiteral("SourceUser"), phone->userFields(author));
    if (!thread.group) {
      for (const QString &u : thread.participants)
        if (u != viewer) {
          Wire::addEntity(n, QStringLiteral("OtherUser"), phone->userFields(u));
          break;
        }
    }
  }

  void sendThread(Client *c, const ChatThread &thread, const QString &rid) {
    Packet a = packet(QStringLiteral("ChatThread"), rid);
    a.root().add(QStringLiteral("ThreadID"), thread.id);
    a.root().add(QStringLiteral("Title"), thread.title);
    a.root().add(QStringLiteral("GroupChat"), thread.group ? QStringLiteral("1") : QStringLiteral("0"));
    for (const QVariantMap &item : thread.items) addChat(a.root(), thread, item, c->userId);
    q->writeLog(QStringLiteral("ans %1 ChatThread %2 thread=%3 count=%4")
                    .arg(c->id, Wire::kv(QStringLiteral("rid"), rid), thread.id)
                    .arg(thread.items.size()));
    send(c, a);
  }

  // --- events from the telephone system ---
  void wireSinks() {
    phone->sinks.device = [this](const QString &ext, const QVariantMap &changed) {
      QVariantMap m = changed;
      m[QStringLiteral("ID")] = phone->deviceId(ext);
      m[QStringLiteral("ShortName")] = ext;
      post([this, ext, m, changed] {
        q->writeLog(QStringLiteral("evt DeviceEvent %1 %2").arg(ext, mapSummary(changed)));
        Packet p = packet(QStringLiteral("DeviceEvent"));
        Wire::addEntity(p.root(), QStringLiteral("Device"), m);
        broadcast(p, [](Client *) { return true; });
      });
    };
    phone->sinks.user = [this](const QString &userId, const QVariantMap &changed) {
      QVariantMap m = changed;
      m[QStringLiteral("ID")] = userId;
      post([this, userId, m, changed] {
        q->writeLog(QStringLiteral("evt UserEvent %1 %2").arg(userId, mapSummary(changed)));
        Packet p = packet(QStringLiteral("UserEvent"));
        Wire::addEntity(p.root(), QStringLiteral("User"), m);
        broadcast(p, [](Client *) { return true; });
      });
    };
    phone->sinks.connection = [this](const QString &ext, const QVariantMap &conn) {
      post([this, ext, conn] {
        const QVariantMap call = conn.value(QStringLiteral("Call")).toMap();
        q->writeLog(QStringLiteral("evt ConnectionEvent %1 id=%2 state=%3 event=%4 %5 call=%6 dir=%7%8")
                        .arg(ext, conn.value(QStringLiteral("ID")).toString(), conn.value(QStringLiteral("State")).toString(),
                             conn.value(QStringLiteral("Event")).toString(),
                             Wire::kv(QStringLiteral("other"), conn.value(QStringLiteral("ContactTel")).toString()),
                             call.value(QStringLiteral("ID")).toString(), call.value(QStringLiteral("Direction")).toString(),
                             call.value(QStringLiteral("Missed")).toString() == QLatin1String("1") ? QStringLiteral(" missed=1")
                                                                                                  : QString()));
        Packet p = packet(QStringLiteral("ConnectionEvent"));
        Wire::addEntity(p.root(), QStringLiteral("Connection"), conn);
        broadcast(p, [&ext](Client *c) { return c->ext == ext; });
      });
    };
    phone->sinks.history = [this](const QString &ext, const QVariantMap &record) {
      post([this, ext, record] {
        q->writeLog(QStringLiteral("evt CallHistoryEvent %1 id=%2 dir=%3 missed=%4 %5 %6")
                        .arg(ext, record.value(QStringLiteral("ID")).toString(), record.value(QStringLiteral("Direction")).toString(),
                             record.value(QStringLiteral("Missed")).toString(),
                             Wire::kv(QStringLiteral("caller"), record.value(QStringLiteral("CallerTelephoneNumber")).toString()),
                             Wire::kv(QStringLiteral("called"), record.value(QStringLiteral("CalledTelephoneNumber")).toString())));
        Packet p = packet(QStringLiteral("CallHistoryEvent"));
        Wire::addEntity(p.root(), QStringLiteral("CallHistory"), record);
        broadcast(p, [&ext](Client *c) { return c->ext == ext; });
      });
    };
    phone->sinks.chat = [this](const ChatThread &thread, const QVariantMap &item, bool alert) {
      const ChatThread copy = thread;
      post([this, copy, item, alert] {
        const QString type = alert ? QStringLiteral("AlertEvent") : QStringLiteral("ChatEvent");
        q->writeLog(QStringLiteral("evt %1 %2 id=%3 from=%4 kind=%5 %6")
                        .arg(type, copy.id, item.value(QStringLiteral("ID")).toString(), item.value(QStringLiteral("UserID")).toString(),
                             item.value(QStringLiteral("ClassType")).toString(),
                             Wire::kv(QStringLiteral("body"), item.value(QStringLiteral("Body")).toString())));
        // A chat message is also the thread's latest alert.
        const bool alsoAlert = !alert && item.value(QStringLiteral("ClassType")).toString() == QLatin1String("MM");
        for (Client *c : QList<Client *>(clients)) {
          if (!c->loggedIn || c->closing || !copy.participants.contains(c->userId)) continue;
          Packet p = packet(type);
          addChat(p.root(), copy, item, c->userId);
          send(c, p);
          if (!alsoAlert) continue;
          Packet a = packet(QStringLiteral("AlertEvent"));
          addChat(a.root(), copy, item, c->userId);
          send(c, a);
        }
      });
    };
    phone->sinks.message = [this](const QVariantMap &message, const QStringList &userIds) {
      post([this, message, userIds] {
        q->writeLog(QStringLiteral("evt MessageEvent %1 id=%2 from=%3 %4 %5")
                        .arg(message.value(QStringLiteral("ThreadMessageID")).toString(), message.value(QStringLiteral("ID")).toString(),
                             message.value(QStringLiteral("UserCreatedShortname")).toString(),
                             Wire::kv(QStringLiteral("to"), message.value(QStringLiteral("Destination")).toString()),
                             Wire::kv(QStringLiteral("body"), message.value(QStringLiteral("Body")).toString())));
        Packet p = packet(QStringLiteral("MessageEvent"));
        Wire::addEntity(p.root(), QStringLiteral("Message"), message);
        broadcast(p, [&userIds](Client *c) { return userIds.contains(c->userId); });
      });
    };
    phone->sinks.log = [this](const QString &line) { post([this, line] { q->writeLog(line); }); };
  }

  // --- listeners ---
  bool listenAll(QString *error) {
    auto fail = [&](const QString &why) {
      if (error) *error = why;
      q->writeLog(QStringLiteral("error %1").arg(why));
      closeListeners();
      return false;
    };
    if (options.plainPort >= 0) {
      if (!plain) {
        plain = new QTcpServer(q);
        QObject::connect(plain, &QTcpServer::newConnection, q, [this] {
          while (QTcpSocket *s = plain->nextPendingConnection()) accept(s, false);
        });
      }
      if (!plain->listen(options.address, quint16(options.plainPort)))
        return fail(QStringLiteral("plain listener on port %1: %2").arg(options.plainPort).arg(plain->errorString()));
      plainPort = plain->serverPort();
      options.plainPort = plainPort;
      q->writeLog(QStringLiteral("listen plain %1:%2").arg(options.address.toString()).arg(plainPort.load()));
    }
    if (options.tlsPort >= 0) {
      QFile certFile(options.tlsCertFile), keyFile(options.tlsKeyFile);
      if (!certFile.open(QIODevice::ReadOnly)) return fail(QStringLiteral("can't read certificate %1").arg(options.tlsCertFile));
      if (!keyFile.open(QIODevice::ReadOnly)) return fail(QStringLiteral("can't read key %1").arg(options.tlsKeyFile));
      const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
      const QByteArray keyPem = keyFile.readAll();
      QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
      if (key.isNull()) key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
      if (chain.isEmpty()) return fail(QStringLiteral("no certificate in %1").arg(options.tlsCertFile));
      if (key.isNull()) return fail(QStringLiteral("no usable private key in %1").arg(options.tlsKeyFile));
      if (!QSslSocket::supportsSsl()) return fail(QStringLiteral("TLS is not available"));
      if (!tls) {
        tls = new TlsListener;
        tls->setParent(q);
        QObject::connect(tls, &QTcpServer::newConnection, q, [this] {
          while (QTcpSocket *s = tls->nextPendingConnection()) accept(s, true);
        });
      }
      QSslConfiguration config = QSslConfiguration::defaultConfiguration();
      config.setLocalCertificateChain(chain);
      config.setPrivateKey(key);
      config.setPeerVerifyMode(QSslSocket::VerifyNone);
      config.setProtocol(QSsl::TlsV1_2OrLater);
      tls->config = config;
      if (!tls->listen(options.address, quint16(options.tlsPort)))
        return fail(QStringLiteral("TLS listener on port %1: %2").arg(options.tlsPort).arg(tls->errorString()));
      tlsPort = tls->serverPort();
      options.tlsPort = tlsPort;
      q->writeLog(QStringLiteral("listen tls %1:%2").arg(options.address.toString()).arg(tlsPort.load()));
    }
    listening = true;
    return true;
  }

  void closeListeners() {
    if (plain) plain->close();
    if (tls) tls->close();
    listening = false;
  }

  bool listenControl(QString *error) {
    if (options.controlPort < 0 || (control && control->isListening())) return true;
    if (!control) {
      control = new QTcpServer(q);
      QObject::connect(control, &QTcpServer::newConnection, q, [this] {
        while (QTcpSocket *s = control->nextPendingConnection()) acceptControl(s);
      });
    }
    if (!control->listen(options.address, quint16(options.controlPort))) {
      const QString why = QStringLiteral("control listener on port %1: %2").arg(options.controlPort).arg(control->errorString());
      if (error) *error = why;
      q->writeLog(QStringLiteral("error %1").arg(why));
      return false;
    }
    controlPort = control->serverPort();
    options.controlPort = controlPort;
    q->writeLog(QStringLiteral("listen control %1:%2").arg(options.address.toString()).arg(controlPort.load()));
    return true;
  }

  void acceptControl(QTcpSocket *s) {
    auto *cc = new ControlClient;
    cc->socket = s;
    controlClients.append(cc);
    auto done = [this, cc] {
      if (!controlClients.contains(cc)) return;
      controlClients.removeAll(cc);
      if (cc->socket) cc->socket->deleteLater();
      delete cc;
    };
    QObject::connect(s, &QTcpSocket::disconnected, q, done);
    QObject::connect(s, &QTcpSocket::readyRead, q, [this, cc, done] {
      if (!cc->socket) return;
      cc->buffer.append(cc->socket->readAll());
      for (;;) {
        const qsizetype nl = cc->buffer.indexOf('\n');
        if (nl < 0) {
          if (cc->buffer.size() > kMaxControlLine) {
            q->writeLog(QStringLiteral("error control line too long"));
            cc->socket->abort();
            done();
          }
          return;
        }
        const QString line = QString::fromUtf8(cc->buffer.left(nl)).trimmed();
        cc->buffer.remove(0, nl + 1);
        if (line.isEmpty()) continue;
        QString answer;
        const QString lower = line.toLower();
        if (lower == QLatin1String("log on") || lower == QLatin1String("log off")) {
          cc->streamLog = lower.endsWith(QLatin1String("on"));
          answer = QStringLiteral("ok");
        } else {
          answer = q->command(line);
        }
        if (!controlClients.contains(cc) || !cc->socket) return;
        cc->socket->write(answer.toUtf8() + '\n');
        if (lower == QLatin1String("quit")) return;
      }
    });
  }
};

// ---------------------------------------------------------------------------

TelSimServer::TelSimServer(QObject *parent) : QObject(parent), d(std::make_unique<Private>()) {
  d->q = this;
  d->phone = new PhoneSystem(this);
  d->wireSinks();
}

TelSimServer::~TelSimServer() {
  for (Client *c : std::as_const(d->clients)) {
    if (c->socket) c->socket->disconnect(this);
    delete c;
  }
  d->clients.clear();
  d->reap();
  for (ControlClient *cc : std::as_const(d->controlClients)) {
    if (cc->socket) cc->socket->disconnect(this);
    delete cc;
  }
  d->controlClients.clear();
}

template <class F>
auto TelSimServer::onThread(F &&f) const {
  using R = decltype(f());
  if (QThread::currentThread() == thread()) return f();
  auto *self = const_cast<TelSimServer *>(this);
  if constexpr (std::is_void_v<R>) {
    QMetaObject::invokeMethod(self, std::forward<F>(f), Qt::BlockingQueuedConnection);
  } else {
    R result{};
    QMetaObject::invokeMethod(self, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
  }
}

bool TelSimServer::loadScenario(const QJsonObject &scenario, QString *error) {
  return onThread([&] {
    QString why;
    // A scenario that fails half-way must leave the running one whole: try
    // it on a scratch system first.
    bool ok = PhoneSystem().load(scenario, &why);
    if (ok) ok = d->phone->load(scenario, &why);
    if (error) *error = why;
    writeLog(ok ? QStringLiteral("scenario loaded devices=%1 users=%2").arg(d->phone->devices().size()).arg(d->phone->users().size())
                : QStringLiteral("error scenario: %1").arg(why));
    return ok;
  });
}

bool TelSimServer::loadScenarioFile(const QString &path, QString *error) {
  QString why;
  const QJsonObject o = readScenarioFile(path, &why);
  if (!why.isEmpty()) {
    if (error) *error = why;
    onThread([&] { writeLog(QStringLiteral("error scenario: %1").arg(why)); });
    return false;
  }
  return loadScenario(o, error);
}

bool TelSimServer::listen(const ListenOptions &options, QString *error) {
  return onThread([&] {
    d->closeListeners();
    d->options = options;
    return d->listenAll(error) && d->listenControl(error);
  });
}

bool TelSimServer::listen(quint16 port, QString *error) {
  ListenOptions o;
  o.plainPort = port;
  return listen(o, error);
}

bool TelSimServer::listenTls(const QString &certFile, const QString &keyFile, quint16 port, QString *error) {
  ListenOptions o;
  o.plainPort = -1;
  o.tlsPort = port;
  o.tlsCertFile = certFile;
  o.tlsKeyFile = keyFile;
  return listen(o, error);
}

void TelSimServer::stop() {
  onThread([&] {
    d->closeListeners();
    for (Client *c : QList<Client *>(d->clients)) d->drop(c, QStringLiteral("server stopped"));
    writeLog(QStringLiteral("stopped"));
  });
}

bool TelSimServer::start(QString *error) {
  return onThread([&] {
    if (d->listening) return true;
    return d->listenAll(error);
  });
}

bool TelSimServer::isListening() const { return d->listening; }
quint16 TelSimServer::port() const { return d->plainPort; }
quint16 TelSimServer::tlsPort() const { return d->tlsPort; }
quint16 TelSimServer::controlPort() const { return d->controlPort; }

void TelSimServer::dropAll() {
  onThread([&] {
    const QList<Client *> all = d->clients;
    writeLog(QStringLiteral("dropall clients=%1").arg(all.size()));
    for (Client *c : all) d->drop(c, QStringLiteral("dropall"));
  });
}

int TelSimServer::clientCount() const {
  return onThread([&] { return int(d->clients.size()); });
}

int TelSimServer::loggedInCount() const {
  return onThread([&] {
    int n = 0;
    for (const Client *c : d->clients) n += c->loggedIn ? 1 : 0;
    return n;
  });
}

QVariantMap TelSimServer::device(const QString &ext) const {
  return onThread([&] { return d->phone->deviceFields(d->phone->resolveDevice(ext)); });
}

QList<QVariantMap> TelSimServer::liveLegs(const QString &ext) const {
  return onThread([&] { return d->phone->legsOf(d->phone->resolveDevice(ext)); });
}

int TelSimServer::historyCount(const QString &ext) const {
  return onThread([&] { return d->phone->historyCount(d->phone->resolveDevice(ext)); });
}

void TelSimServer::setEchoToStderr(bool on) { d->echo = on; }

// --- control ---------------------------------------------------------------

namespace {
QString takeWord(QString &rest) {
  rest = rest.trimmed();
  const qsizetype sp = rest.indexOf(QRegularExpression(QStringLiteral("\\s")));
  QString w = sp < 0 ? rest : rest.left(sp);
  rest = sp < 0 ? QString() : rest.mid(sp + 1).trimmed();
  return w;
}

const char *kHelp =
    "commands:\n"
    "  call <from> <to>            an outside number or an extension calls an extension (or a number)\n"
    "  answer <ext|number>         the extension answers its ringing call / the outside party answers\n"
    "  hangup <ext|number>         the extension or outside party hangs up\n"
    "  hold <ext> | unhold <ext>   holds the connected call / takes back the held one\n"
    "  state <ext> <0-10|name>     the device's state while it has no calls (online, offhook, held, ...)\n"
    "  offline <ext> | online <ext>\n"
    "  dnd <ext> on|off\n"
    "  forward <ext> <dest|off>\n"
    "  avail <ext> <name>          availability (empty name clears)\n"
    "  absence <user|ext> <text>\n"
    "  chat <fromUser> <threadId> <text>\n"
    "  message <fromUser> <recipient> <text>\n"
    "  reply <fromUser> <messageThreadId> <text>   writes into an existing message thread\n"
    "  notice <threadId> <text>    the server's notice in a chat thread (alert MN)\n"
    "  join <user> <threadId> | leave <user> <threadId>   a participant joins / leaves (alerts MC / MD)\n"
    "  baseversion <version>       the server's base version (2.9, 3.0, ...); clients log in again\n"
    "  calls                       lists the live calls\n"
    "  device <ext>                shows a device's fields\n"
    "  contacts clear|update       tells the clients that shown contacts are void / the address book changed\n"
    "  dropall                     drops every client\n"
    "  stop | start                stops / starts the session listeners\n"
    "  log on|off                  (control port) streams the log to this connection\n"
    "  quit | help";
}  // namespace

QString TelSimServer::command(const QString &line0) {
  return onThread([&]() -> QString {
    const QString line = line0.trimmed();
    if (line.isEmpty()) return QStringLiteral("error empty command");
    writeLog(QStringLiteral("ctl ") + line.left(300));
    QString rest = line;
    const QString cmd = takeWord(rest).toLower();
    auto ok = [](const QString &why, const QString &text = {}) {
      return why.isEmpty() ? (text.isEmpty() ? QStringLiteral("ok") : QStringLiteral("ok ") + text) : QStringLiteral("error ") + why;
    };
    PhoneSystem &ph = *d->phone;
    auto one = [&](const QString &usage) -> QString {
      const QString w = takeWord(rest);
      if (w.isEmpty()) return {};
      Q_UNUSED(usage);
      return w;
    };
    if (cmd == QLatin1String("help")) return QString::fromLatin1(kHelp);
    if (cmd == QLatin1String("call")) {
      const QString from = takeWord(rest), to = takeWord(rest);
      if (from.isEmpty() || to.isEmpty()) return QStringLiteral("error usage: call <from> <to>");
      QString callId;
      bool busy = false;
      QString why;
      if (!ph.resolveDevice(from).isEmpty()) {
        why = ph.makeCall(from, to, &callId);
        if (why.isEmpty()) {
          const QList<QVariantMap> legs = ph.legsOf(ph.resolveDevice(from));
          for (const QVariantMap &l : legs)
            if (l.value(QStringLiteral("Call")).toMap().value(QStringLiteral("ID")).toString() == callId &&
                l.value(QStringLiteral("State")).toString() == QLatin1String("14"))
              busy = true;
        }
      } else {
        why = ph.outsideCall(from, to, &callId, &busy);
      }
      if (!why.isEmpty()) return ok(why);
      if (busy) return QStringLiteral("ok busy") + (callId.isEmpty() ? QString() : u' ' + callId);
      return callId.isEmpty() ? QStringLiteral("ok forwarded outside") : QStringLiteral("ok call ") + callId;
    }
    if (cmd == QLatin1String("answer")) {
      const QString p = one({});
      return p.isEmpty() ? QStringLiteral("error usage: answer <ext|number>") : ok(ph.answerParty(p));
    }
    if (cmd == QLatin1String("hangup")) {
      const QString p = one({});
      return p.isEmpty() ? QStringLiteral("error usage: hangup <ext|number>") : ok(ph.hangupParty(p));
    }
    if (cmd == QLatin1String("hold") || cmd == QLatin1String("unhold")) {
      const QString p = one({});
      return p.isEmpty() ? QStringLiteral("error usage: %1 <ext>").arg(cmd) : ok(ph.holdExt(p, cmd == QLatin1String("hold")));
    }
    if (cmd == QLatin1String("state")) {
      const QString ext = takeWord(rest), st = takeWord(rest).toLower();
      static const QStringList names = {QStringLiteral("none"),     QStringLiteral("ringing"), QStringLiteral("alerting"),
                                        QStringLiteral("offhook"),  QStringLiteral("held"),    QStringLiteral("online"),
                                        QStringLiteral("onhook"),   QStringLiteral("offline"), QStringLiteral("notmonitored"),
                                        QStringLiteral("missing"), QStringLiteral("failed")};
      bool num = false;
      int state = st.toInt(&num);
      if (!num && names.contains(st)) {
        state = int(names.indexOf(st));
        num = true;
      }
      if (ext.isEmpty() || !num) return QStringLiteral("error usage: state <ext> <0-10|ringing|...|online|offline|...>");
      return ok(ph.setState(ext, state));
    }
    if (cmd == QLatin1String("offline") || cmd == QLatin1String("online")) {
      const QString p = one({});
      return p.isEmpty() ? QStringLiteral("error usage: %1 <ext>").arg(cmd) : ok(ph.setOffline(p, cmd == QLatin1String("offline")));
    }
    if (cmd == QLatin1String("dnd")) {
      const QString ext = takeWord(rest), on = takeWord(rest).toLower();
      if (ext.isEmpty() || (on != QLatin1String("on") && on != QLatin1String("off")))
        return QStringLiteral("error usage: dnd <ext> on|off");
      return ok(ph.setDND(ext, on == QLatin1String("on")));
    }
    if (cmd == QLatin1String("forward")) {
      const QString ext = takeWord(rest), dest = takeWord(rest);
      if (ext.isEmpty() || dest.isEmpty()) return QStringLiteral("error usage: forward <ext> <dest|off>");
      return ok(ph.setForward(ext, dest));
    }
    if (cmd == QLatin1String("avail")) {
      const QString ext = takeWord(rest);
      if (ext.isEmpty()) return QStringLiteral("error usage: avail <ext> <name>");
      return ok(ph.setAvailability(ext, rest));
    }
    if (cmd == QLatin1String("absence")) {
      const QString who = takeWord(rest);
      if (who.isEmpty()) return QStringLiteral("error usage: absence <user|ext> <text>");
      return ok(ph.setAbsenceText(who, rest));
    }
    if (cmd == QLatin1String("chat")) {
      const QString from = takeWord(rest), thread = takeWord(rest);
      if (from.isEmpty() || thread.isEmpty() || rest.isEmpty()) return QStringLiteral("error usage: chat <fromUser> <threadId> <text>");
      return ok(ph.sendChat(from, thread, rest));
    }
    if (cmd == QLatin1String("message")) {
      const QString from = takeWord(rest), to = takeWord(rest);
      if (from.isEmpty() || to.isEmpty() || rest.isEmpty()) return QStringLiteral("error usage: message <fromUser> <recipient> <text>");
      QString id;
      const QString why = ph.sendMessage(from, to, rest, QString(), &id);
      return ok(why, id);
    }
    if (cmd == QLatin1String("notice")) {
      const QString thread = takeWord(rest);
      if (thread.isEmpty() || rest.isEmpty()) return QStringLiteral("error usage: notice <threadId> <text>");
      return ok(ph.postNotice(thread, rest));
    }
    if (cmd == QLatin1String("reply")) {
      const QString from = takeWord(rest), thread = takeWord(rest);
      if (from.isEmpty() || thread.isEmpty() || rest.isEmpty())
        return QStringLiteral("error usage: reply <fromUser> <messageThreadId> <text>");
      QString id;
      const QString why = ph.replyInMessageThread(from, thread, rest, &id);
      return ok(why, id);
    }
    if (cmd == QLatin1String("join") || cmd == QLatin1String("leave")) {
      const QString who = takeWord(rest), thread = takeWord(rest);
      if (who.isEmpty() || thread.isEmpty()) return QStringLiteral("error usage: %1 <user> <threadId>").arg(cmd);
      return ok(ph.setParticipant(who, thread, cmd == QLatin1String("join")));
    }
    if (cmd == QLatin1String("baseversion")) {
      const QString why = ph.setBaseVersion(takeWord(rest));
      if (why.isEmpty()) dropAll();
      return ok(why, ph.serverBaseVersion);
    }
    if (cmd == QLatin1String("calls")) {
      const QStringList calls = ph.describeCalls();
      return calls.isEmpty() ? QStringLiteral("ok no calls") : QStringLiteral("ok\n") + calls.join(u'\n');
    }
    if (cmd == QLatin1String("device")) {
      const QString ext = ph.resolveDevice(takeWord(rest));
      if (ext.isEmpty()) return QStringLiteral("error unknown device");
      return QStringLiteral("ok ") + mapSummary(ph.deviceFields(ext));
    }
    if (cmd == QLatin1String("contacts")) {
      const QString action = takeWord(rest).toLower();
      if (action != QLatin1String("clear") && action != QLatin1String("update"))
        return QStringLiteral("error usage: contacts clear|update");
      d->contactsEvent(action == QLatin1String("clear") ? QStringLiteral("Clear") : QStringLiteral("Update"));
      return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("dropall")) {
      const int n = int(d->clients.size());
      dropAll();
      return QStringLiteral("ok dropped %1").arg(n);
    }
    if (cmd == QLatin1String("stop")) {
      stop();
      return QStringLiteral("ok stopped");
    }
    if (cmd == QLatin1String("start")) {
      QString why;
      start(&why);
      return ok(why, QStringLiteral("listening"));
    }
    if (cmd == QLatin1String("quit")) {
      QTimer::singleShot(0, this, &TelSimServer::quitRequested);
      return QStringLiteral("ok quitting");
    }
    return QStringLiteral("error unknown command %1 (try help)").arg(cmd);
  });
}

QString TelSimServer::call(const QString &from, const QString &to, QString *callId) {
  const QString a = command(QStringLiteral("call %1 %2").arg(from, to));
  if (!a.startsWith(QLatin1String("ok"))) return a.mid(6);
  if (callId) *callId = a.startsWith(QLatin1String("ok call ")) ? a.mid(8) : QString();
  return {};
}

namespace {
QString why(const QString &answer) { return answer.startsWith(QLatin1String("ok")) ? QString() : answer.mid(6); }
}  // namespace

QString TelSimServer::answer(const QString &party) { return why(command(QStringLiteral("answer ") + party)); }
QString TelSimServer::hangup(const QString &party) { return why(command(QStringLiteral("hangup ") + party)); }
QString TelSimServer::hold(const QString &ext) { return why(command(QStringLiteral("hold ") + ext)); }
QString TelSimServer::unhold(const QString &ext) { return why(command(QStringLiteral("unhold ") + ext)); }
QString TelSimServer::setDeviceState(const QString &ext, int state) {
  // The fast path for benchmarks: no command text to build and parse.
  return onThread([&] {
    writeLog(QStringLiteral("ctl state %1 %2").arg(ext).arg(state));
    return d->phone->setState(ext, state);
  });
}
QString TelSimServer::setOffline(const QString &ext, bool offline) {
  return why(command((offline ? QStringLiteral("offline ") : QStringLiteral("online ")) + ext));
}
QString TelSimServer::setDND(const QString &ext, bool on) {
  return why(command(QStringLiteral("dnd %1 %2").arg(ext, on ? QStringLiteral("on") : QStringLiteral("off"))));
}
QString TelSimServer::setForward(const QString &ext, const QString &destination) {
  return why(command(QStringLiteral("forward %1 %2").arg(ext, destination.isEmpty() ? QStringLiteral("off") : destination)));
}
QString TelSimServer::setAvailability(const QString &ext, const QString &name) {
  return why(command(QStringLiteral("avail %1 %2").arg(ext, name)));
}
QString TelSimServer::setAbsenceText(const QString &who, const QString &text) {
  return why(command(QStringLiteral("absence %1 %2").arg(who, text)));
}
QString TelSimServer::sendChat(const QString &fromUser, const QString &threadId, const QString &text) {
  return why(command(QStringLiteral("chat %1 %2 %3").arg(fromUser, threadId, text)));
}
QString TelSimServer::sendMessage(const QString &fromUser, const QString &recipient, const QString &text,
                                  const QString &threadId) {
  return onThread([&] {
    writeLog(QStringLiteral("ctl message %1 %2 %3").arg(fromUser, recipient, text.left(200)));
    return d->phone->sendMessage(fromUser, recipient, text, threadId);
  });
}

// --- log ---------------------------------------------------------------

void TelSimServer::writeLog(const QString &line) {
  {
    QMutexLocker lock(&d->logMutex);
    d->logLines.append(line);
    if (d->logLines.size() > kLogKeep) d->logLines.remove(0, d->logLines.size() - kLogKeep);
  }
  d->logChanged.notify_all();
  if (d->echo) {
    const QByteArray bytes = ("telsim: " + line + '\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
  }
  for (ControlClient *cc : std::as_const(d->controlClients))
    if (cc->streamLog && cc->socket) cc->socket->write(("log " + line + '\n').toUtf8());
  emit logLine(line);
}

QStringList TelSimServer::log() const {
  QMutexLocker lock(&d->logMutex);
  return d->logLines;
}

void TelSimServer::clearLog() {
  QMutexLocker lock(&d->logMutex);
  d->logLines.clear();
}

bool TelSimServer::waitForLog(const QRegularExpression &pattern, int timeoutMs) const {
  auto seen = [&] {
    QMutexLocker lock(&d->logMutex);
    for (const QString &l : std::as_const(d->logLines))
      if (pattern.match(l).hasMatch()) return true;
    return false;
  };
  if (seen()) return true;
  if (QThread::currentThread() == thread()) {
    QEventLoop loop;
    bool found = false;
    auto conn = connect(this, &TelSimServer::logLine, &loop, [&](const QString &l) {
      if (pattern.match(l).hasMatch()) {
        found = true;
        loop.quit();
      }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    disconnect(conn);
    return found || seen();
  }
  QDeadlineTimer deadline(timeoutMs);
  QMutexLocker lock(&d->logMutex);
  qsizetype from = 0;
  for (;;) {
    for (qsizetype i = from; i < d->logLines.size(); ++i)
      if (pattern.match(d->logLines[i]).hasMatch()) return true;
    from = d->logLines.size();
    if (deadline.hasExpired()) return false;
    const qsizetype before = d->logLines.size();
    if (deadline.isForever())
      d->logChanged.wait(d->logMutex);
    else
      d->logChanged.wait_for(d->logMutex, std::chrono::milliseconds(deadline.remainingTime()));
    // The list was trimmed or cleared meanwhile: look at all of it again.
    if (d->logLines.size() <= before) from = 0;
  }
}

bool TelSimServer::waitForLog(const QString &substring, int timeoutMs) const {
  return waitForLog(QRegularExpression(QRegularExpression::escape(substring)), timeoutMs);
}

// --- thread wrapper ------------------------------------------------------

class TelSimThread::Runner : public QThread {
public:
  QJsonObject scenario;
  ListenOptions options;
  QSemaphore ready;
  TelSimServer *server = nullptr;
  bool ok = false;
  QString error;

protected:
  void run() override {
    TelSimServer s;
    server = &s;
    ok = s.loadScenario(scenario, &error) && s.listen(options, &error);
    ready.release();
    exec();
    server = nullptr;
  }
};

TelSimThread::TelSimThread(const QJsonObject &scenario, const ListenOptions &options) {
  auto *runner = new Runner;
  runner->scenario = scenario;
  runner->options = options;
  runner->setObjectName(QStringLiteral("telsim"));
  thread_.reset(runner);
  runner->start();
  runner->ready.acquire();
  server_ = runner->server;
  ok_ = runner->ok;
  error_ = runner->error;
}

TelSimThread::~TelSimThread() {
  thread_->quit();
  thread_->wait();
}

// --- scenarios -------------------------------------------------------------

QJsonObject readScenarioFile(const QString &path, QString *error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("can't read %1: %2").arg(path, f.errorString());
    return {};
  }
  QJsonParseError pe;
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
  if (!doc.isObject()) {
    if (error)
      *error = pe.error != QJsonParseError::NoError ? QStringLiteral("%1: %2 at offset %3").arg(path, pe.errorString()).arg(pe.offset)
                                                    : QStringLiteral("%1: not a JSON object").arg(path);
    return {};
  }
  if (error) error->clear();
  return doc.object();
}

}  // namespace TelSim
