// SysAid look-ups against the scripted SOAP peer over HTTPS on loopback:
// requests per look-up, and the time the plug-in adds to the peer's own
// work for a result of 50 users. The yardstick sends the same requests,
// bytes made in advance, pipelined over as many kept TLS connections as the
// plug-in uses, and only frames the answers: no XML work, no bookkeeping.
// A second yardstick does the same through QNetworkAccessManager.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <memory>
#include <cstdio>
#include <vector>

#include "bench/BenchSmoke.h"
#include "Integration.h"
#include "SoapPeer.h"
#include "SysaidSession.h"
#include "TestAuthority.h"
#include "ZEZeda/BackgroundHandler.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"

using namespace SoapPeerTools;

namespace {
// Ties the set-up together: the settings, the stored password and the entry passed to the look-up
// must all use this same id.
const QString kId = QStringLiteral("BENCH-0000-0000-0000-000000000001");

struct Stats {
  double median = 0, p90 = 0;
};
// Works on a sorted copy and takes values by index: 200 rounds give index 100 for the median and
// 180 for p90, while a single round gives its one value for both. The vector must not be empty.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)]};
}

// Keeps every answer the peer gave, by request body.
class RecordingTransport : public Helvane::NetworkSoapTransport {
public:
  // Sends through the base class, then files the answers under the exact request bytes. A body
  // sent twice keeps its later answer, and a body without a reply is filed with a default Reply.
  QList<Reply> postAll(const QUrl &url, const QList<QByteArray> &bodies, int timeoutMs,
                       QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) override {
    const QList<Reply> replies = NetworkSoapTransport::postAll(url, bodies, timeoutMs, deadline);
    for (qsizetype i = 0; i < bodies.size(); ++i) answers.insert(bodies.at(i), replies.value(i));
    return replies;
  }
  // Goes through the override above, so a request sent singly is recorded too.
  Reply post(const QUrl &url, const QByteArray &body, int timeoutMs) override { return postAll(url, {body}, timeoutMs).value(0); }
  QHash<QByteArray, Reply> answers;
};

// Answers at once from what was recorded: what remains is the plug-in's own work.
class ReplayTransport : public Helvane::SoapTransport {
public:
  // Keeps its own copy of the answers, so later recording would not change what is replayed.
  explicit ReplayTransport(const QHash<QByteArray, Reply> &a) : answers(a) {}
  // The look-up must be byte for byte the recorded one, session id included: an unknown body gets
  // a default Reply.
  Reply post(const QUrl &, const QByteArray &body, int) override { return answers.value(body); }
  QHash<QByteArray, Reply> answers;
};

// The requests of one batch side by side, as the plug-in sends them.
void postBatch(QNetworkAccessManager &nam, const QUrl &url, const QList<QByteArray> &bodies) {
  QNetworkRequest r(url);
  r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=utf-8"));
  QList<QNetworkReply *> replies;
  for (const QByteArray &b : bodies) replies << nam.post(r, b);
  QEventLoop loop;
  // Counted down by handlers on this same thread, so a plain number is enough.
  qsizetype pending = replies.size();
  for (QNetworkReply *reply : replies)
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
      if (--pending == 0) loop.quit();
    });
  loop.exec();
  // Replies are deleted after the loop has ended, not inside their own finished signal, where
  // deleting the sender is not allowed.
  for (QNetworkReply *reply : replies) {
    reply->readAll();
    delete reply;
  }
}
// The bare pipelined client: one kept TLS socket per connection, answers
// framed by their Content-Length (the peer always sends one).
class BarePipeline {
public:
  // Connects one socket after another and waits up to 10 seconds for each TLS handshake, so
  // batches are timed on connections that are already up. Socket and buffer with the same index
  // belong together.
  bool open(const QString &host, quint16 port, int connections) {
    for (int i = 0; i < connections; ++i) {
      auto s = std::make_unique<QSslSocket>();
      s->connectToHostEncrypted(host, port);
      if (!s->waitForEncrypted(10000)) return false;
      sockets_.push_back(std::move(s));
      buffers_.emplace_back();
    }
    return true;
  }
  // Requests round-robin over the connections, as the plug-in spreads them.
  void batch(const QList<QByteArray> &wire) {
    // No more connections than requests take part: three selects use at most three. The list must
    // not be empty, as n also serves as the divisor below.
    const size_t n = std::min(sockets_.size(), size_t(wire.size()));
    // The requests for one connection are joined into one write, without waiting for answers in
    // between. With four connections, 50 requests would be spread as 13, 13, 12 and 12.
    std::vector<QByteArray> out(n);
    std::vector<int> due(n, 0);
    for (qsizetype i = 0; i < wire.size(); ++i) {
      out[size_t(i) % n] += wire.at(i);
      ++due[size_t(i) % n];
    }
    int pending = int(wire.size());
    QEventLoop loop;
    for (size_t c = 0; c < n; ++c) {
      // The local loop is the context of the connection, so Qt drops the handler when batch
      // returns. Otherwise the next batch would have two handlers on a socket, the older one
      // holding references to locals that are gone. c is captured by value because it changes with
      // each pass.
      QObject::connect(sockets_[c].get(), &QSslSocket::readyRead, &loop, [&, c] {
        // The buffer outlives a single signal because TCP keeps no message borders: a read may
        // bring half an answer or several at once.
        QByteArray &buf = buffers_[c];
        buf += sockets_[c]->readAll();
        for (;;) {
          const qsizetype head = buf.indexOf("\r\n\r\n");
          if (head < 0) break;
          const qsizetype at = buf.indexOf("Content-Length: ");
          // 16 is the length of the text searched for, so the digits run from at + 16 up to the
          // carriage return; "Content-Length: 512" yields 512.
          const qsizetype length = buf.mid(at + 16, buf.indexOf('\r', at) - at - 16).toLongLong();
          // An answer is its headers, the 4 bytes of the blank line's separator and its body. With
          // head at 120 and a length of 500 it is complete at 624 bytes; until then the bytes stay
          // for the next read.
          if (buf.size() < head + 4 + length) break;
          buf.remove(0, head + 4 + length);
          // One count covers all connections, so the loop ends with the last answer of the whole
          // batch, whichever socket brings it.
          if (--pending == 0) loop.quit();
        }
      });
      // The handler is in place before the request leaves, so no answer can arrive unheard.
      sockets_[c]->write(out[c]);
    }
    loop.exec();
  }

private:
  // Held by pointer because a QObject can be neither copied nor moved when the vector grows.
  std::vector<std::unique_ptr<QSslSocket>> sockets_;
  std::vector<QByteArray> buffers_;
};

// Content-Length counts the bytes of the encoded body, which the peer needs to find where one
// pipelined request ends and the next begins. The authority keeps the port in the Host header.
QByteArray wireRequest(const QUrl &url, const QByteArray &body) {
  return "POST " + url.path().toUtf8() + " HTTP/1.1\r\nHost: " + url.authority().toUtf8() +
         "\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: keep-alive\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}
}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // A count given on the command line is raised to at least 5; text that is no number reads as 0
  // and so gives 5 as well.
  const int rounds = BenchSmoke::on() ? 1 : argc > 1 ? std::max(5, atoi(argv[1])) : 200;
  const int warmUps = BenchSmoke::size(10, 1);
  // Holds the generated certificate files and deletes them when main returns. It is declared
  // before the peer's host and so outlives it.
  QTemporaryDir dir;
  const TestAuthority authority = makeTestAuthority(dir.path());
  if (!authority.ok()) {
    std::fprintf(stderr, "bench_helvane: %s\n", qPrintable(authority.error));
    return 1;
  }
  // The test authority must be in the default configuration before the first connection is made,
  // or the handshakes would reject the peer's certificate. The bare sockets and
  // QNetworkAccessManager take it from there too.
  QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
  conf.addCaCertificate(authority.ca);
  QSslConfiguration::setDefaultConfiguration(conf);

  SoapPeerHost host(authority.certFile, authority.keyFile);
  if (!host.ok()) {
    std::fprintf(stderr, "bench_helvane: %s\n", qPrintable(host.errorString()));
    return 1;
  }
  QList<SoapUser> users;
  // Ids run from 5000 to 5049, and the first number ends in 01 and the index: user 42 has +1 555
  // 0142, the caller looked up below. The second numbers start their ending with 02, so they do
  // not collide with it.
  for (int i = 0; i < 50; ++i)
    users.append({QString::number(5000 + i), QStringLiteral("bench%1").arg(i), QStringLiteral("Bench"),
                  QStringLiteral("User %1").arg(i), QStringLiteral("+1 555 01%1").arg(i, 2, 10, QLatin1Char('0')),
                  QStringLiteral("+1 555 02%1").arg(i, 2, 10, QLatin1Char('0'))});
  host.peer()->setUsers(users);

  // Settings and password live in memory, so the run neither needs nor changes those of the
  // machine. Both objects must outlast their use as the shared stores.
  MemoryUserDefaults defaults;
  MemoryCredentialStore credentials;
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
  CredentialStore::setShared(&credentials);
  defaults.setObject(kId, QVariantMap{{"QVIntegrationName", "Bench"},
                                      {"QVIntegrationUsername", "agent"},
                                      {"QVIntegrationAccountId", "ALDERBY"},
                                      {"QVIntegrationAccountURL", host.accountURL()},
                                      {"QVIntegrationEnabled", true}});
  credentials.store(CredentialNames::sysaid(kId), QStringLiteral("secret"));
  const QVariantMap entry{{"QVIntegrationName", "SysAid"}, {"QVIntegrationID", kId}};

  Helvane::Integration integration;
  // The peer is cleared before the clock starts and its figures are read after the clock is
  // stopped, so this bookkeeping adds nothing to the wall time. Results go out through the
  // references, overwriting those of the previous call.
  auto lookUp = [&](const QString &who, int &requests, int &found, double &wallMs, double &peerMs) {
    host.peer()->clearRequests();
    QElapsedTimer t;
    t.start();
    found = int(integration.GetContactsBySearchTerm({{"Who", who}}, entry, kId).size());
    wallMs = double(t.nsecsElapsed()) / 1e6;
    requests = host.peer()->requestCount();
    peerMs = double(host.peer()->busyNanos()) / 1e6;
  };

  int requests = 0, found = 0;
  double wall = 0, peer = 0;
  // Kept apart from the rounds because it includes the login, which later look-ups reuse.
  lookUp(QStringLiteral("Bench"), requests, found, wall, peer);
  std::printf("first look-up (logs in): %d requests, %d users, %.2f ms\n", requests, found, wall);
  for (int i = 0; i < warmUps; ++i) lookUp(QStringLiteral("Bench"), requests, found, wall, peer);

  std::vector<double> walls, peers, adds;
  for (int i = 0; i < rounds; ++i) {
    lookUp(QStringLiteral("Bench"), requests, found, wall, peer);
    walls.push_back(wall);
    peers.push_back(peer);
    // The peer's share is taken off round by round, so a round in which the peer was slow is
    // corrected by its own figure.
    adds.push_back(wall - peer);
  }
  // Saved now because the look-ups further down overwrite requests.
  const int nameRequests = requests;
  int callerRequests = 0, callerFound = 0;
  lookUp(QStringLiteral("+1 555 0142"), callerRequests, callerFound, wall, peer);

  // Yardsticks: the same 3 + 50 requests in the same two batches, bodies
  // made in advance, answers not read.
  const QUrl endpoint(host.accountURL() + QStringLiteral("/services/SysaidApiService"));
  QNetworkAccessManager nam;
  // The yardsticks use a login of their own, made outside the timed part; its session id goes into
  // all the bodies built below. A failed login leaves it empty.
  const QString sid = [&] {
    Helvane::SysaidSession s(host.accountURL(), "ALDERBY", "agent", "secret");
    return s.login().value_or(QString());
  }();
  // A real look-up has to wait for the selects before it knows which users to load. Here the ids
  // are known, but the two batches are kept so that the yardsticks wait at the same point.
  QList<QByteArray> selects, loads;
  for (const QString &c : Helvane::SysaidSession::conditions(QStringLiteral("Bench")))
    selects << Helvane::SysaidSession::selectBody(sid, c);
  for (const SoapUser &u : users) loads << Helvane::SysaidSession::loadBody(sid, u.id);
  // The untimed rounds open and settle the connections, so the timed ones do not pay for
  // handshakes.
  for (int i = 0; i < warmUps; ++i) {
    postBatch(nam, endpoint, selects);
    postBatch(nam, endpoint, loads);
  }
  std::vector<double> namAdds;
  for (int i = 0; i < rounds; ++i) {
    host.peer()->clearRequests();
    QElapsedTimer t;
    t.start();
    postBatch(nam, endpoint, selects);
    postBatch(nam, endpoint, loads);
    namAdds.push_back(double(t.nsecsElapsed()) / 1e6 - double(host.peer()->busyNanos()) / 1e6);
  }
  // Headers and bodies are joined before timing, which leaves sending and framing as the bare
  // client's work.
  QList<QByteArray> selectWire, loadWire;
  for (const QByteArray &b : selects) selectWire << wireRequest(endpoint, b);
  for (const QByteArray &b : loads) loadWire << wireRequest(endpoint, b);
  BarePipeline bare;
  // The same connection count as the plug-in's transport keeps the comparison about work, not
  // about parallelism.
  if (!bare.open(endpoint.host(), quint16(endpoint.port()), Helvane::NetworkSoapTransport::DefaultConnections)) {
    std::fprintf(stderr, "bench_helvane: the bare client could not connect\n");
    return 1;
  }
  for (int i = 0; i < warmUps; ++i) {
    bare.batch(selectWire);
    bare.batch(loadWire);
  }
  std::vector<double> rawAdds;
  for (int i = 0; i < rounds; ++i) {
    host.peer()->clearRequests();
    QElapsedTimer t;
    t.start();
    bare.batch(selectWire);
    bare.batch(loadWire);
    rawAdds.push_back(double(t.nsecsElapsed()) / 1e6 - double(host.peer()->busyNanos()) / 1e6);
  }

  // The plug-in alone: the same look-up answered from memory.
  RecordingTransport recorder;
  integration.setTransportForTesting(&recorder);
  // One look-up over the network fills the recorder; its time is not used.
  lookUp(QStringLiteral("Bench"), requests, found, wall, peer);
  ReplayTransport replay(recorder.answers);
  integration.setTransportForTesting(&replay);
  std::vector<double> own;
  for (int i = 0; i < rounds; ++i) {
    lookUp(QStringLiteral("Bench"), requests, found, wall, peer);
    // The whole wall time counts here, with nothing taken off, because replayed answers never
    // reach the peer.
    own.push_back(wall);
  }
  // Printed with the result so that an incomplete replay shows: it should find the same 50 users
  // as the look-up over the network.
  const int replayFound = found;
  integration.setTransportForTesting(nullptr);

  const Stats w = stats(walls), p = stats(peers), a = stats(adds), raw = stats(rawAdds), viaNam = stats(namAdds);
  std::printf("cores: %d, rounds: %d\n", QThread::idealThreadCount(), rounds);
  std::printf("name look-up, 50 users: %d requests (3 selects, then 50 loads, each batch side by side; the login is kept), %d users\n",
              nameRequests, found);
  std::printf("caller look-up by number: %d requests, %d user\n", callerRequests, callerFound);
  std::printf("look-up wall time:        median %.2f ms, p90 %.2f ms\n", w.median, w.p90);
  std::printf("peer's own work:          median %.2f ms, p90 %.2f ms\n", p.median, p.p90);
  std::printf("added beyond the peer:    median %.2f ms, p90 %.2f ms\n", a.median, a.p90);
  std::printf("yardstick (transport only, same requests pipelined over %d bare TLS sockets): median %.2f ms, p90 %.2f ms\n",
              Helvane::NetworkSoapTransport::DefaultConnections, raw.median, raw.p90);
  std::printf("yardstick (transport only, same requests through QNetworkAccessManager): median %.2f ms, p90 %.2f ms\n",
              viaNam.median, viaNam.p90);
  // This is a difference of two medians from separate runs, not a median of paired rounds, so
  // noise can shift it either way.
  std::printf("plug-in's own share (added - yardstick):   median %.2f ms\n", a.median - raw.median);
  const Stats o = stats(own);
  std::printf("plug-in alone, answers from memory (%d users): median %.2f ms, p90 %.2f ms\n", replayFound, o.median,
              o.p90);
  std::printf("BENCH helvane: requests per name look-up (50 users) | %d requests | - | -\n", nameRequests);
  std::printf("BENCH helvane: requests per caller look-up | %d requests | - | -\n", callerRequests);
  std::printf("BENCH helvane: added beyond the peer, 50 users | %.2f ms | < 5 ms | %.2f ms bare pipelined TLS "
              "(QNAM %.2f ms)\n",
              a.median, raw.median, viaNam.median);
  std::printf("BENCH helvane: plug-in alone, answers from memory | %.2f ms | - | -\n", o.median);
  // The shared objects outlive main's locals, so both pointers are cleared before the stores they
  // point to are destroyed.
  BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr);
  CredentialStore::setShared(nullptr);
  return 0;
}
