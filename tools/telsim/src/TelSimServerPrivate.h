#pragma once
// The server's inner state, shared by the files it is made of: the session
// clients, the control port's clients and everything the server holds.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <type_traits>
#include <utility>

#include "Wire.h"
#include "platform/MainQueue.h"
#include "telsim/TelSimServer.h"

class QTcpServer;
class QTimer;

namespace TelSim {

class TlsListener;
struct ChatThread;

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

// A map's plain fields as key=value words, for the log.
QString mapSummary(const QVariantMap &m);

struct TelSimServer::Private {
  TelSimServer *q = nullptr;
  PhoneSystem *phone = nullptr;
  QTcpServer *plain = nullptr;
  TlsListener *tls = nullptr;
  QTcpServer *control = nullptr;
  ListenOptions options;
  // While stopped, the session ports stay bound (not listening: a connection
  // is refused) so that no other program's listener takes them meanwhile and
  // answers the clients that reconnect.
  int plainHold = -1;
  int tlsHold = -1;
  void holdPorts();
  void releasePorts();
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
  // Request type -> the reason the next request of that type is refused with
  // (the control command "refuse").
  QHash<QString, QString> refuseNext;
  // Request type (or "all") -> how long its answer is held, in ms (the
  // control command "late"). A held request is carried out and answered
  // when its time is up; nothing of it happens before.
  QHash<QString, int> lateMs;
  struct HeldRequest {
    QString clientId;
    Packet packet;
    QTimer *timer = nullptr;
  };
  QList<HeldRequest> heldRequests;
  // Holds a request when "late" says so; true when held.
  bool holdIfLate(Client *c, const Packet &p);
  // Carries out and answers the held request of that timer (all with null).
  void answerHeld(QTimer *timer);
  QList<std::function<void()>> pending;

  // The written element of each entity of a list, kept while its fields are
  // the same (shared) map: a snapshot rewrites only what changed since the last.
  struct ElementCache {
    QList<QVariantMap> fields;
    QList<QByteArray> xml;
  };
  QHash<QString, ElementCache> elementCache;

  // Events: held back while a request is handled, and those of the
  // telephone system (TelSimEvents.cpp).
  void post(std::function<void()> f);
  void flushPending();
  void contactsEvent(const QString &action);
  void wireSinks();

  // Session clients: connections, reading and sending (TelSimClients.cpp).
  void send(Client *c, const Packet &p);
  void sendFramed(Client *c, const QByteArray &framed);
  void answerResult(Client *c, const QString &rid, const QString &error, const QVariantMap &extra = {});
  static Packet packet(const QString &type, const QString &rid = {});
  void accept(QTcpSocket *socket, bool isTls);
  void forget(Client *c, const QString &why);
  void reap();
  void drop(Client *c, const QString &why);
  void closeGracefully(Client *c);
  void onRead(Client *c);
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

  // Requests (TelSimRequests.cpp).
  void handle(Client *c, const Packet &p);
  void dispatch(Client *c, const Packet &p, const QString &type, const QString &rid);

  // Login and the snapshot after it (TelSimLogin.cpp).
  void login(Client *c, const PacketNode &r, const QString &rid);
  const QList<QByteArray> &elementsOf(const QString &entity, const QList<QVariantMap> &items);
  void sendList(Client *c, const QString &type, const QString &entity, const QList<QVariantMap> &items);
  void sendSnapshot(Client *c);

  // Chat packets (TelSimChatPackets.cpp).
  void addChat(PacketNode &parent, const ChatThread &thread, const QVariantMap &item, const QString &viewer);
  void sendThread(Client *c, const ChatThread &thread, const QString &rid);

  // Session listeners (TelSimListeners.cpp).
  bool listenAll(QString *error);
  void closeListeners();

  // The control port (TelSimControlPort.cpp).
  bool listenControl(QString *error);
  void acceptControl(QTcpSocket *s);
};

template <class F>
auto TelSimServer::onThread(F &&f) const {
  using R = decltype(f());
  if (QThread::currentThread() == thread()) return f();
  auto *self = const_cast<TelSimServer *>(this);
  if constexpr (std::is_void_v<R>) {
    MainQueue::callOn(self, [&f] { f(); });
  } else {
    R result{};
    MainQueue::callOn(self, [&] { result = f(); });
    return result;
  }
}

}  // namespace TelSim
