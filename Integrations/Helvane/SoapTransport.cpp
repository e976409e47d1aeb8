#include "SoapTransport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThreadStorage>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "QVIntegration/HttpResponseReader.h"
#include "QVIntegration/SyncHttp.h"

namespace Helvane {

QList<QSslCertificate> NetworkSoapTransport::extraAuthorities() {
  const QString file = qEnvironmentVariable("ORVALLE_SYSAID_CA_FILE");
  if (file.isEmpty()) return {};
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QSslCertificate::fromData(f.readAll(), QSsl::Pem);
}

QList<SoapTransport::Reply> SoapTransport::postAll(const QUrl &url, const QList<QByteArray> &bodies, int timeoutMs,
                                                   QDeadlineTimer deadline) {
  QList<Reply> out;
  for (const QByteArray &b : bodies) {
    if (deadline.hasExpired()) {
      Reply late;
      late.error = QStringLiteral("not sent: the search's time was up");
      out.append(late);
      continue;
    }
    out.append(post(url, b, timeoutMs));
  }
  return out;
}

namespace {

struct Connection {
  bool secure = false;
  QString host;
  quint16 port = 0;
  std::unique_ptr<QSslSocket> socket;
  HttpResponseReader reader{NetworkSoapTransport::MaxReplyBytes};
  bool ready = false;       // connected (and encrypted) at some time
  bool reusable = true;     // the server has not said it closes
  QByteArray outbox;        // requests waiting for the connection to be ready
  std::deque<int> waiting;  // the batch's requests sent on it, unanswered
  QElapsedTimer progress;   // since the last byte came or the wait began

  bool serves(bool s, const QString &h, quint16 p) const { return secure == s && host == h && port == p; }
  bool open() const {
    return reusable && socket && socket->state() == QAbstractSocket::ConnectedState &&
           (!secure || socket->isEncrypted());
  }
};

struct Pool {
  std::vector<std::unique_ptr<Connection>> connections;
};

Pool &threadPool() {
  static QThreadStorage<Pool *> pools;
  if (!pools.hasLocalData()) pools.setLocalData(new Pool);
  return *pools.localData();
}

// Plenty for the largest answer's pieces between two reads.
constexpr qint64 kSocketReadBuffer = 1024 * 1024;

QSslConfiguration tlsConfiguration() {
  QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
  static const QList<QSslCertificate> extra = NetworkSoapTransport::extraAuthorities();
  if (!extra.isEmpty()) conf.addCaCertificates(extra);
  conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
  return conf;
}

std::unique_ptr<Connection> openConnection(bool secure, const QString &host, quint16 port) {
  auto c = std::make_unique<Connection>();
  c->secure = secure;
  c->host = host;
  c->port = port;
  c->socket = std::make_unique<QSslSocket>();
  // Read as the reader takes it: a flood waits in the network, not here.
  c->socket->setReadBufferSize(kSocketReadBuffer);
  if (secure) {
    c->socket->setSslConfiguration(tlsConfiguration());
    c->socket->connectToHostEncrypted(host, port);
  } else {
    c->socket->connectToHost(host, port);
  }
  return c;
}

// One batch of requests over the thread's connections to one server.
class Batch {
public:
  Batch(const QUrl &url, const QList<QByteArray> &bodies, int timeoutMs, int connections, QDeadlineTimer deadline,
        std::atomic<int> *peakInFlight)
      : secure_(url.scheme() == u"https"), host_(url.host()), port_(quint16(url.port(secure_ ? 443 : 80))),
        timeoutMs_(timeoutMs), deadline_(deadline), peakInFlight_(peakInFlight), replies_(bodies.size()),
        attempts_(size_t(bodies.size()), 0) {
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty()) path = "/";
    if (url.hasQuery()) path += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    const QByteArray head = "POST " + path + " HTTP/1.1\r\nHost: " +
                            url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toUtf8() +
                            "\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: keep-alive\r\nContent-Length: ";
    for (const QByteArray &body : bodies) wire_.append(head + QByteArray::number(body.size()) + "\r\n\r\n" + body);

    Pool &pool = threadPool();
    // Open connections of this server first. One that closed, or that
    // received bytes nobody asked for while idle, goes; foreign ones stay.
    for (auto it = pool.connections.begin(); it != pool.connections.end();) {
      Connection *c = it->get();
      if (c->serves(secure_, host_, port_) && (!c->open() || c->socket->bytesAvailable() > 0)) {
        graveyard_.push_back(std::move(*it));
        it = pool.connections.erase(it);
        continue;
      }
      if (c->serves(secure_, host_, port_) && int(used_.size()) < connections) used_.push_back(c);
      ++it;
    }
    const int wanted = std::min<int>(connections, int(bodies.size()));
    while (int(used_.size()) < wanted) used_.push_back(add());
    for (Connection *c : used_) watch(c);
    for (qsizetype i = 0; i < bodies.size(); ++i) {
      if (i < NetworkSoapTransport::MaxInFlight)
        send(used_[size_t(i) % size_t(wanted)], int(i));
      else
        unsent_.push_back(int(i));
    }
    notePeak();
    for (Connection *c : used_) flush(c);
  }

  ~Batch() {
    Pool &pool = threadPool();
    for (Connection *c : used_) QObject::disconnect(c->socket.get(), nullptr, &loop_, nullptr);
    // Connections left with unanswered requests, or more than are kept, go.
    qsizetype kept = 0;
    for (auto it = pool.connections.begin(); it != pool.connections.end();) {
      Connection *c = it->get();
      const bool mine = c->serves(secure_, host_, port_);
      if (mine && (!c->waiting.empty() || !c->reusable || ++kept > kMaxKept)) {
        c->socket->abort();
        graveyard_.push_back(std::move(*it));
        it = pool.connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  QList<SoapTransport::Reply> run() {
    if (pending_ > 0) {
      QTimer tick;
      // A tenth of the time-out is close enough for a deadline.
      qint64 span = timeoutMs_;
      if (!deadline_.isForever()) span = std::min(span, deadline_.remainingTime());
      // Often enough that a search its owner dropped lets go at once.
      tick.setInterval(int(std::clamp<qint64>(span / 10, 5, 100)));
      QObject::connect(&tick, &QTimer::timeout, &loop_, [this] { checkTimeouts(); });
      tick.start();
      loop_.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return replies_;
  }

private:
  static constexpr qsizetype kMaxKept = 8;

  Connection *add() {
    Pool &pool = threadPool();
    pool.connections.push_back(openConnection(secure_, host_, port_));
    Connection *c = pool.connections.back().get();
    c->progress.start();
    return c;
  }

  void watch(Connection *c) {
    QSslSocket *s = c->socket.get();
    auto onReady = [this, c] {
      c->ready = true;
      flush(c);
    };
    if (secure_)
      QObject::connect(s, &QSslSocket::encrypted, &loop_, onReady);
    else
      QObject::connect(s, &QAbstractSocket::connected, &loop_, onReady);
    QObject::connect(s, &QSslSocket::readyRead, &loop_, [this, c] { read(c); });
    QObject::connect(s, &QSslSocket::disconnected, &loop_, [this, c] { lost(c); });
    QObject::connect(s, &QSslSocket::errorOccurred, &loop_, [this, c](QAbstractSocket::SocketError) { lost(c); });
    if (c->open()) c->ready = true;
  }

  void send(Connection *c, int index) {
    if (c->waiting.empty()) c->progress.start();
    c->waiting.push_back(index);
    c->outbox += wire_.at(index);
  }

  void flush(Connection *c) {
    if (c->outbox.isEmpty() || !c->open()) return;
    c->socket->write(c->outbox);
    c->outbox.clear();
  }

  void read(Connection *c) {
    c->reader.feed(c->socket->readAll());
    c->progress.start();
    while (std::optional<HttpResponseReader::Response> r = c->reader.next()) {
      if (c->waiting.empty()) {
        // An answer nobody asked for: the connection's order is lost.
        c->reusable = false;
        break;
      }
      deliver(c, *r);
      if (!r->keepAlive) {
        retire(c, QStringLiteral("the server closed the connection"), Retry::Free);
        return;
      }
    }
    if (c->reader.tooLarge()) {
      // The connection is dropped at once; the request it answered fails,
      // and those behind it go elsewhere: none of them is to blame.
      const QString why = QStringLiteral("the answer from %1 was dropped: %2 bytes, more than the %3 a reply may have")
                              .arg(host_)
                              .arg(c->reader.refusedSize())
                              .arg(c->reader.maxBody());
      if (!c->waiting.empty()) {
        replies_[c->waiting.front()].tooLarge = true;
        fail(c->waiting.front(), why);
        c->waiting.pop_front();
      }
      retire(c, why, Retry::Free);
      return;
    }
    if (c->reader.broken()) retire(c, QStringLiteral("the server's answer is not HTTP"), Retry::None);
  }

  void deliver(Connection *c, HttpResponseReader::Response &r) {
    const int index = c->waiting.front();
    c->waiting.pop_front();
    SoapTransport::Reply &out = replies_[index];
    out.received = true;
    out.status = r.status;
    out.body = std::move(r.body);
    finished();
  }

  void lost(Connection *c) {
    if (!c->socket) return;
    if (std::optional<HttpResponseReader::Response> r = c->reader.finish(); r && !c->waiting.empty()) deliver(c, *r);
    QString why = c->socket->errorString();
    if (c->socket->error() == QAbstractSocket::UnknownSocketError || why.isEmpty())
      why = QStringLiteral("the server closed the connection");
    // An answer cut short is not asked for again.
    if (c->reader.partial() && !c->waiting.empty()) {
      fail(c->waiting.front(), why);
      c->waiting.pop_front();
    }
    // A connection that once worked and closes before the answers began is
    // the server dropping a keep-alive connection: worth a retry.
    retire(c, why, c->ready ? Retry::Once : Retry::None);
  }

  void checkTimeouts() {
    if (deadline_.hasExpired() || SyncHttp::currentThreadAbandoned()) {
      // The whole batch's time is up: nothing more is sent or waited for.
      const QString why = QStringLiteral("no answer before the search's time was up");
      for (int index : unsent_) replies_[index].error = why;
      pending_ -= qsizetype(unsent_.size());
      unsent_.clear();
      for (Connection *c : used_) {
        if (!c->socket || c->waiting.empty()) continue;
        for (int index : c->waiting) fail(index, why);
        c->waiting.clear();
        c->reusable = false;
      }
      if (pending_ <= 0) loop_.quit();
      return;
    }
    for (size_t i = 0; i < used_.size(); ++i) {
      Connection *c = used_[i];
      if (!c->socket || c->waiting.empty() || c->progress.elapsed() < timeoutMs_) continue;
      const QString why = QStringLiteral("no answer within %1 ms").arg(timeoutMs_);
      // The silent one fails; those queued behind it go elsewhere.
      fail(c->waiting.front(), why);
      c->waiting.pop_front();
      retire(c, why, Retry::Free);
    }
    if (pending_ == 0) loop_.quit();
  }

  // What a connection's unanswered requests may do when it is given up.
  enum class Retry {
    None,   // fail
    Once,   // go to a new connection; the first of them only once
    Free,   // go to a new connection: none of them is to blame
  };

  // The connection is not used again; its unanswered requests go to a new
  // connection, or fail with why. Only the first unanswered request can
  // have upset the server, so only it uses up its one retry; each retire
  // thus settles or charges one request, and the retries end.
  void retire(Connection *c, const QString &why, Retry retry) {
    c->reusable = false;
    QObject::disconnect(c->socket.get(), nullptr, &loop_, nullptr);
    c->socket->abort();
    std::deque<int> left;
    left.swap(c->waiting);
    c->outbox.clear();
    Connection *fresh = nullptr;
    bool first = true;
    for (int index : left) {
      const bool charged = retry == Retry::Once && first;
      first = false;
      if (retry == Retry::None || (charged && attempts_[size_t(index)] >= 1)) {
        fail(index, why);
        continue;
      }
      if (charged) ++attempts_[size_t(index)];
      if (!fresh) {
        fresh = add();
        used_.push_back(fresh);
        watch(fresh);
      }
      send(fresh, index);
    }
    if (fresh) flush(fresh);
  }

  void fail(int index, const QString &why) {
    replies_[index].error = why;
    finished();
  }

  void finished() {
    if (--pending_ == 0) {
      loop_.quit();
      return;
    }
    // The window moves on: the next unsent request goes out.
    while (!unsent_.empty() && pending_ - qsizetype(unsent_.size()) < NetworkSoapTransport::MaxInFlight) {
      const int index = unsent_.front();
      unsent_.pop_front();
      Connection *target = nullptr;
      for (Connection *c : used_)
        if (c->socket && c->reusable && (c->open() || !c->ready) &&
            (!target || c->waiting.size() < target->waiting.size()))
          target = c;
      if (!target) {
        target = add();
        used_.push_back(target);
        watch(target);
      }
      send(target, index);
      flush(target);
    }
    notePeak();
  }

  void notePeak() {
    if (!peakInFlight_) return;
    const int now = int(pending_ - qsizetype(unsent_.size()));
    int seen = peakInFlight_->load();
    while (now > seen && !peakInFlight_->compare_exchange_weak(seen, now)) {
    }
  }

  bool secure_;
  QString host_;
  quint16 port_;
  int timeoutMs_;
  QDeadlineTimer deadline_;
  std::atomic<int> *peakInFlight_;
  std::deque<int> unsent_;  // beyond the window, in order
  QList<QByteArray> wire_;
  QList<SoapTransport::Reply> replies_;
  std::vector<int> attempts_;
  qsizetype pending_ = replies_.size();
  std::vector<Connection *> used_;
  // Sockets are deleted after the batch, never inside their own signals.
  std::vector<std::unique_ptr<Connection>> graveyard_;
  QEventLoop loop_;
};

}  // namespace

NetworkSoapTransport::NetworkSoapTransport(int connectionsPerServer) : connections_(std::max(1, connectionsPerServer)) {}
NetworkSoapTransport::~NetworkSoapTransport() = default;

SoapTransport::Reply NetworkSoapTransport::post(const QUrl &url, const QByteArray &body, int timeoutMs) {
  return postAll(url, {body}, timeoutMs).value(0);
}

QList<SoapTransport::Reply> NetworkSoapTransport::postAll(const QUrl &url, const QList<QByteArray> &bodies,
                                                          int timeoutMs, QDeadlineTimer deadline) {
  if (bodies.isEmpty()) return {};
  if (url.scheme() != u"https" && url.scheme() != u"http") {
    QList<Reply> out(bodies.size());
    for (Reply &r : out) r.error = QStringLiteral("unsupported address %1").arg(url.toDisplayString(QUrl::RemoveUserInfo));
    return out;
  }
  Batch batch(url, bodies, timeoutMs, connections_, deadline, &peakInFlight_);
  return batch.run();
}

}  // namespace Helvane
