// The browser bridge's figures:
//  - fan-out: 50 TLS clients monitor connections; one connection event from
//    the session's thread to the last client's receipt of its frame (p50,
//    p99 over the rounds);
//  - frame parsing with unmasking and UTF-8 checking of 1 KiB and 64 KiB
//    masked text frames received over loopback TCP, beside Qt's
//    QWebSocketServer receiving the same frames in the same run; and the
//    decoder alone on bytes in memory.
//
// Run: QT_QPA_PLATFORM=offscreen bench_browser [rounds [fanout|parsing]]
// ORVALLE_BENCH_BRIDGE_THREADS=N serves the clients on N threads (0 or unset:
// the bridge's own choice).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdio>
#include <thread>

#include "bench/BenchSmoke.h"
#include "ZEZeda/BackgroundHandler.h"
#include "browser/QVWebSockets.h"
#include "browser/WSFraming.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"

namespace {

using Clock = std::chrono::steady_clock;
// Must stay a multiple of kClientThreads in fanout(): each thread makes kClients / kClientThreads
// clients, here 50 / 5 = 10. A remainder would leave the rounds waiting for clients that were
// never made.
constexpr int kClients = 50;

// Builds one final text frame as a client sends it: header, shortest fitting length form, four
// mask bytes, then the payload XORed with the mask. A payload of 1024 bytes gains 8 bytes, one of
// 65536 gains 14.
QByteArray maskedFrame(const QByteArray &payload) {
  QByteArray f;
  f.append(char(0x81));
  const quint64 n = quint64(payload.size());
  if (n < 126) {
    f.append(char(0x80 | n));
  } else if (n <= 0xFFFF) {
    // 126 announces a 16-bit length, high byte first: 1024 goes out as 0x04 0x00.
    f.append(char(0x80 | 126));
    f.append(char(n >> 8));
    f.append(char(n & 0xFF));
  } else {
    // 127 announces a 64-bit length. The 64 KiB payload lands here, since 65536 is one more than
    // 16 bits can hold.
    f.append(char(0x80 | 127));
    for (int i = 7; i >= 0; --i) f.append(char((n >> (8 * i)) & 0xFF));
  }
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(key, 4);
  for (qsizetype i = 0; i < payload.size(); ++i) f.append(char(payload[i] ^ key[i % 4]));
  return f;
}

// Repeats an ASCII unit and cuts it to exactly size bytes. The cut cannot split a UTF-8 character,
// so the text stays valid for the decoders.
QByteArray payloadOf(qsizetype size) {
  QByteArray p;
  p.reserve(size);
  const QByteArray unit = QByteArrayLiteral("<Packet><Command>monitor</Command><Entity>CONNECTION</Entity></Packet> ");
  while (p.size() < size) p += unit;
  p.truncate(size);
  return p;
}

// Takes a copy, because it sorts, and picks the nearest rank. With 500 values and q 0.99 that is
// 0.99 * 499 + 0.5 = 494.51, so index 494. With the two rounds of smoke mode both p50 and p99 give
// the larger value. An empty list gives 0.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
  return v[i];
}

// Writes one result line of four fields parted by bars. It is flushed at once, so figures already
// taken are not lost in the buffer if a later part is stopped.
void bench(const char *name, const QString &measured, const char *target, const QString &yardstick) {
  std::printf("BENCH %s | %s | %s | %s\n", name, qPrintable(measured), target, qPrintable(yardstick));
  std::fflush(stdout);
}

// ---- fan-out -------------------------------------------------------------

struct FanoutClient {
  QSslSocket socket;
  // Bytes received that do not yet make up a whole frame.
  QByteArray buffer;
};

// Reads server frames; counts event frames.
int takeEvents(FanoutClient &c) {
  // A read may end inside a frame or bring several, so bytes are gathered here and whole frames
  // are cut from the front. What remains waits for the next call.
  c.buffer += c.socket.readAll();
  int events = 0;
  for (;;) {
    if (c.buffer.size() < 2) break;
    const auto *d = reinterpret_cast<const uchar *>(c.buffer.constData());
    // Drops the mask bit and keeps the 7-bit length. Frames from a server carry no mask, so the
    // payload starts right after the length.
    quint64 n = d[1] & 0x7F;
    qsizetype h = 2;
    if (n == 126) {
      if (c.buffer.size() < 4) break;
      n = (quint64(d[2]) << 8) | d[3];
      h = 4;
    } else if (n == 127) {
      if (c.buffer.size() < 10) break;
      n = 0;
      for (int i = 0; i < 8; ++i) n = (n << 8) | d[2 + i];
      h = 10;
    }
    // An incomplete frame stays in the buffer untouched, and its header is read again when more
    // bytes have come.
    if (quint64(c.buffer.size()) < h + n) break;
    // Replies to the login and monitor requests pass through here too; they are removed without
    // being counted unless they hold this text.
    if (c.buffer.mid(h, qsizetype(n)).contains("CONNECTION_Monitor")) ++events;
    c.buffer.remove(0, h + qsizetype(n));
  }
  return events;
}

// Polls done while running the calling thread's events, so handlers on this thread can make it
// true. It is tested first, so a condition that already holds returns at once. The loop does not
// sleep when idle, and a long handler can carry it past ms.
bool waitFor(const std::function<bool()> &done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Works in stages: start the bridge, connect the clients on their own threads, probe until all of
// them receive events, time the rounds, report, close. The client handlers refer to locals of this
// function, so once the groups exist every way out must go through closeClients.
void fanout(int rounds) {
  QTemporaryDir dir;
  MemoryUserDefaults defaults;
  MemoryCredentialStore credentials;
  DevicePtr local = Device::New();
  local->setShortName("201");
  local->setName("Ann Archer");
  local->setState(6);
  // Look-ups go nowhere: their cost is the contact sources', not the bridge's.
  IntegrationsFromContact::SetSearchStarterForTesting(
      [](const QString &, const QString &, const QString &, ContactsReturnedDelegate *) {});
  QVWebSockets::Options o;
  // The clients ask server.Port() for the real port, so nothing depends on a fixed number.
  o.port = 0;
  o.identityFolder = dir.path();
  o.defaults = &defaults;
  o.credentials = &credentials;
  o.access.localDevice = [local] { return local; };
  o.access.liveConnections = [] { return QList<ConnectionPtr>(); };
  // Server side alone: from the session's callback until the bridge has
  // handed the frame to the last client's socket.
  std::atomic<bool> counting{false};
  std::atomic<int> written{0};
  std::atomic<Clock::rep> lastWrite{0};
  // A call may report several clients at once. fetch_add returns the sum before it, so only the
  // report that reaches 50 takes the time, for example 40 + 10. The counting flag keeps writes
  // outside a round from being counted.
  o.afterWrites = [&](int clients) {
    if (counting.load() && written.fetch_add(clients) + clients == kClients)
      lastWrite = Clock::now().time_since_epoch().count();
  };
  o.clientThreads = qEnvironmentVariableIntValue("ORVALLE_BENCH_BRIDGE_THREADS");  // 0: the default
  QVWebSockets server(o);
  server.ServerState(QStringLiteral("LOGIN-SUCCEED"));
  // The clients need the port and the certificate, so nothing goes on before the bridge listens.
  // After 20 seconds the fan-out ends without figures.
  if (!waitFor([&] { return server.IsListening(); }, 20000)) {
    std::printf("the bridge did not listen\n");
    return;
  }

  // Clients are separate programs in real use: here they are spread over a
  // few threads, so that one client loop polling all sockets does not
  // become the figure.
  constexpr int kClientThreads = 5;
  std::atomic<int> received{0};
  std::atomic<Clock::rep> lastReceipt{0};
  std::atomic<int> setupFailures{0};
  // The client that completes a round wakes the measuring thread.
  std::mutex m;
  std::condition_variable cv;
  // received changes outside the mutex. Taking the mutex before notifying keeps the wake-up from
  // falling between the waiter's test of its condition and its going to sleep, where it would be
  // lost.
  const std::function<void()> roundDone = [&] {
    std::lock_guard<std::mutex> lock(m);
    cv.notify_all();
  };
  // One client thread with its sockets. The sockets are made, used and destroyed on that thread;
  // context is the object through which work is sent there.
  struct Group {
    QThread thread;
    QObject *context = nullptr;
    std::vector<std::unique_ptr<FanoutClient>> clients;
  };
  std::vector<std::unique_ptr<Group>> groups;
  for (int g = 0; g < kClientThreads; ++g) {
    auto group = std::make_unique<Group>();
    group->context = new QObject;
    // Functions invoked on context now run in the group's thread, so sockets made in them belong
    // to it and its event loop delivers their readyRead.
    group->context->moveToThread(&group->thread);
    group->thread.start();
    Group *raw = group.get();
    // The call blocks until the group is set up. Groups therefore connect one after another, and
    // the setup may use this function's locals by reference.
    QMetaObject::invokeMethod(
        group->context,
        [&, raw] {
          for (int i = 0; i < kClients / kClientThreads; ++i) {
            auto c = std::make_unique<FanoutClient>();
            QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
            cfg.setCaCertificates({server.Certificate()});
            c->socket.setSslConfiguration(cfg);
            c->socket.setPeerVerifyName(QStringLiteral("localhost"));
            c->socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.Port());
            // A failed handshake ends the setup of this group. Clients it made earlier stay in the
            // group and are destroyed by closeClients.
            if (!c->socket.waitForEncrypted(10000)) {
              ++setupFailures;
              return;
            }
            c->socket.write("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
            while (!c->buffer.contains("\r\n\r\n") && c->socket.waitForReadyRead(5000)) c->buffer += c->socket.readAll();
            // Removes the HTTP answer with its blank line, four bytes long. Frame bytes that came
            // in the same read stay at the front for takeEvents.
            c->buffer.remove(0, c->buffer.indexOf("\r\n\r\n") + 4);
            c->socket.write(maskedFrame("<Packet RequestId=\"1\"><Command>login</Command></Packet>"));
            c->socket.write(maskedFrame("<Packet><Command>monitor</Command><Entity>CONNECTION</Entity></Packet>"));
            // The handler keeps a plain pointer, since c is moved into the vector below. Moving
            // the unique_ptr leaves the client where it is, and the connection ends with the
            // socket.
            FanoutClient *client = c.get();
            QObject::connect(&c->socket, &QSslSocket::readyRead, &c->socket, [client, &received, &lastReceipt, &roundDone] {
              const int n = takeEvents(*client);
              // One event per client makes a round. fetch_add gives each caller its own sum, so in
              // a round only the client that sees 49 + 1 takes the time and wakes the measuring
              // thread.
              if (n > 0 && received.fetch_add(n) + n == kClients) {
                lastReceipt = Clock::now().time_since_epoch().count();
                roundDone();
              }
            });
            raw->clients.push_back(std::move(c));
          }
        },
        Qt::BlockingQueuedConnection);
    groups.push_back(std::move(group));
  }
  // Destroys the sockets on the thread that owns them, then ends its event loop and waits for it.
  // A QThread must have finished before it is destroyed, so clearing the groups comes last.
  auto closeClients = [&] {
    for (auto &g : groups) {
      QMetaObject::invokeMethod(g->context, [&g] { g->clients.clear(); delete g->context; }, Qt::BlockingQueuedConnection);
      g->thread.quit();
      g->thread.wait();
    }
    groups.clear();
  };
  if (setupFailures.load()) {
    std::printf("%d clients could not connect\n", setupFailures.load());
    closeClients();
    return;
  }
  // Every client is monitoring once the hub has them all: probe until each
  // receives an event.
  auto probe = Connection::New();
  // The same object is posted for every probe and every round, so building it is not part of any
  // measured time.
  probe->setID(QStringLiteral("P"));
  probe->setState(12);
  probe->setEvent(1);
  auto call = ConnectionCall::New();
  call->setID(QStringLiteral("KP"));
  call->setDirection(QStringLiteral("I"));
  auto caller = Contact::New();
  caller->setTelephoneNumberOne(QStringLiteral("01632960123"));
  caller->setContactStr(QStringLiteral("Outside Caller"));
  call->setCallerContact(caller);
  auto called = Contact::New();
  called->setTelephoneNumberOne(QStringLiteral("201"));
  call->setCalledContact(called);
  call->setStart(QDateTime::currentDateTimeUtc());
  probe->setmCall(call);
  // Each try starts from zero and allows 300 ms, so the whole probe gives up after about 30
  // seconds. Events of an earlier try can arrive late and push the count beyond 50, hence the test
  // with >=.
  for (int attempt = 0; attempt < 100; ++attempt) {
    received = 0;
    // Posts from a thread of its own, as the session does, and joins it before the wait begins.
    std::thread([&] { BackgroundHandler::SharedHandler()->PostConnectionChanged(probe); }).join();
    if (waitFor([&] { return received.load() >= kClients; }, 300)) break;
  }
  if (received.load() < kClients) {
    std::printf("not every client is monitoring (%d)\n", received.load());
    closeClients();
    return;
  }
  waitFor([] { return false; }, 200);  // let stragglers drain

  // One round: the session thread posts the event; the client that completes
  // the round wakes the measuring thread. Both wait blocked, so that neither
  // takes CPU from the bridge or the clients while a round runs.
  std::vector<double> latencies, serverSide, dispatch;
  // go, stop, start and dispatch are shared by the two threads and guarded by m.
  bool go = false, stop = false;
  Clock::time_point start;
  std::thread session([&] {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      cv.wait(lock, [&] { return go || stop; });
      if (stop) return;
      go = false;
      // The counters are reset before the clock is read, so that the reset costs no measured time
      // and nothing from this round is lost.
      received = 0;
      written = 0;
      counting = true;
      start = Clock::now();
      // Must be released before posting: the last client needs m in roundDone, and the measuring
      // thread needs it to wake.
      lock.unlock();
      BackgroundHandler::SharedHandler()->PostConnectionChanged(probe);
      // Read before the mutex is taken again, so waiting for the measuring thread does not count
      // as the callback's time.
      const double d = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      lock.lock();
      dispatch.push_back(d);
    }
  });
  // No event loop is needed here: the bridge and the clients run on threads
  // of their own.
  while (int(latencies.size()) < rounds) {
    // The mutex is free during this pause, so the session thread can store its dispatch time and
    // go back to waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::unique_lock<std::mutex> lock(m);
    go = true;
    cv.notify_all();
    // The test of go matters: until the session thread takes the request, received still holds the
    // 50 of the round before, and the wait would end at once. A round that takes over 5 seconds
    // ends the measuring, and the rounds so far are reported.
    if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return !go && received.load() >= kClients; })) {
      std::printf("a round did not complete\n");
      break;
    }
    counting = false;
    // The atomics hold bare tick counts of the steady clock. Wrapped again they can be compared
    // with start.
    const Clock::time_point last{Clock::duration(lastReceipt.load())};
    latencies.push_back(std::chrono::duration<double, std::milli>(last - start).count());
    // All written before the last receipt; wait for the count all the same.
    for (int i = 0; i < 1000 && written.load() < kClients; ++i) std::this_thread::sleep_for(std::chrono::microseconds(50));
    const Clock::time_point wrote{Clock::duration(lastWrite.load())};
    serverSide.push_back(std::chrono::duration<double, std::milli>(wrote - start).count());
  }
  {
    std::lock_guard<std::mutex> lock(m);
    stop = true;
    cv.notify_all();
  }
  // After the join, dispatch can be read without the mutex.
  session.join();
  const double p50 = percentile(latencies, 0.50), p99 = percentile(latencies, 0.99);
  const double s50 = percentile(serverSide, 0.50), s99 = percentile(serverSide, 0.99);
  std::printf("fan-out to %d clients over %zu rounds: p50 %.3f ms, p99 %.3f ms to the last client's receipt; "
              "p50 %.3f ms, p99 %.3f ms until the bridge has written to all (the session's callback returns after "
              "p50 %.3f ms)\n",
              kClients, latencies.size(), p50, p99, s50, s99, percentile(dispatch, 0.5));
  bench("bridge_fanout_50_p50", QStringLiteral("%1 ms").arg(p50, 0, 'f', 3), "-", QStringLiteral("-"));
  bench("bridge_fanout_50_p99", QStringLiteral("%1 ms").arg(p99, 0, 'f', 3), "< 2 ms", QStringLiteral("-"));
  bench("bridge_fanout_50_written_p50", QStringLiteral("%1 ms").arg(s50, 0, 'f', 3), "-", QStringLiteral("-"));
  bench("bridge_fanout_50_written_p99", QStringLiteral("%1 ms").arg(s99, 0, 'f', 3), "-", QStringLiteral("-"));
  closeClients();
  IntegrationsFromContact::SetSearchStarterForTesting({});
}

// ---- frame parsing -------------------------------------------------------

// Writes bytes to a loopback port from a thread of its own.
class Sender : public QThread {
public:
  Sender(quint16 port, QByteArray prefix, QByteArray frames) : port_(port), prefix_(std::move(prefix)), frames_(std::move(frames)) {}
  // Connects, gets the handshake over, raises ready and holds the frames back until go, so that
  // connecting is not timed. The socket then stays open until done, while the receiver reads. If
  // connecting fails, ready stays false and the caller's wait for it runs out.
  void run() override {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port_);
    if (!s.waitForConnected(5000)) return;
    if (!prefix_.isEmpty()) {
      s.write(prefix_);
      s.waitForBytesWritten(5000);
      s.waitForReadyRead(5000);  // the handshake's answer
      s.readAll();
    }
    ready = true;
    while (!go) QThread::usleep(50);
    s.write(frames_);
    // This thread runs no event loop, so write() may only fill the buffer; the waiting call is
    // what pushes the bytes out.
    while (s.bytesToWrite() > 0 && s.waitForBytesWritten(10000)) {}
    while (!done && s.state() == QAbstractSocket::ConnectedState) s.waitForReadyRead(50);
  }
  // Used in this order: the thread sets ready, then timedReceipt sets go and later done.
  std::atomic<bool> ready{false}, go{false}, done{false};

private:
  quint16 port_;
  QByteArray prefix_, frames_;
};

// Lets a ready sender go and times until `got` reaches `messages`; MB/s of
// payload, or 0 when not everything arrived.
double timedReceipt(Sender &sender, const int &got, int messages, qsizetype payloadBytes) {
  // got is raised by handlers that run on this thread inside waitFor, so a plain int is enough.
  QElapsedTimer t;
  t.start();
  sender.go = true;
  waitFor([&] { return got >= messages; }, 60000);
  // MB are decimal here: 64 MiB in half a second is 67108864 / 0.5 / 1e6, about 134 MB/s.
  const double secs = t.nsecsElapsed() / 1e9;
  sender.done = true;
  // done must be set before this wait, or the thread would keep its connection open and not end.
  sender.wait();
  return got >= messages ? payloadBytes / secs / 1e6 : 0;
}

// Decodes frames straight from a TCP socket. The empty prefix means that no handshake is sent.
// Gives 0 when no connection comes within 5 seconds.
double oursOverTcp(const QByteArray &frames, int messages, qsizetype payloadBytes) {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  Sender sender(server.serverPort(), {}, frames);
  sender.start();
  if (!waitFor([&] { return server.hasPendingConnections(); }, 5000)) return 0;
  QTcpSocket *s = server.nextPendingConnection();
  s->setReadBufferSize(0);
  // One decoder serves the whole stream, since a read can end inside a frame. The message limit is
  // the one qtOverTcp sets, so both sides work under the same bound.
  WSFraming::FrameDecoder decoder(WSFraming::kMaxMessage);
  int got = 0;
  QObject::connect(s, &QTcpSocket::readyRead, s, [&] {
    for (const auto &in : decoder.Feed(s->readAll()))
      if (in.kind == WSFraming::Incoming::Kind::Text) ++got;
  });
  waitFor([&] { return sender.ready.load(); }, 5000);
  return timedReceipt(sender, got, messages, payloadBytes);
}

// The yardstick: the same sender and frames, but with a real handshake first, because
// QWebSocketServer passes on no messages without one. Its figure includes handing over each
// message as a QString.
double qtOverTcp(const QByteArray &frames, int messages, qsizetype payloadBytes) {
  QWebSocketServer server(QStringLiteral("yardstick"), QWebSocketServer::NonSecureMode);
  server.listen(QHostAddress::LocalHost, 0);
  const QByteArray handshake = "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  Sender sender(server.serverPort(), handshake, frames);
  int got = 0;
  QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] {
    QWebSocket *ws = server.nextPendingConnection();
    ws->setMaxAllowedIncomingMessageSize(WSFraming::kMaxMessage);
    QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [&](const QString &) { ++got; });
  });
  // The sender waits for the handshake's answer, which this thread gives while waitFor runs its
  // events.
  sender.start();
  if (!waitFor([&] { return sender.ready.load(); }, 5000)) return 0;
  return timedReceipt(sender, got, messages, payloadBytes);
}

// Best of three runs, each with a new decoder. A 64 KiB payload makes a frame of 65550 bytes,
// longer than one 65536-byte piece, so the decoder has to carry a partial frame from piece to
// piece. A run with the wrong number of messages is left out, and 0 means that none was right.
double oursInMemory(const QByteArray &frames, int messages, qsizetype payloadBytes) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    WSFraming::FrameDecoder decoder;
    QElapsedTimer t;
    t.start();
    int got = 0;
    // Fed in 64 KiB reads, as a socket delivers them.
    for (qsizetype at = 0; at < frames.size(); at += 65536)
      got += int(decoder.Feed(frames.mid(at, 65536)).size());
    const double secs = t.nsecsElapsed() / 1e9;
    if (got == messages) best = std::max(best, payloadBytes / secs / 1e6);
  }
  return best;
}

void parsing() {
  // Both payload sizes divide this total exactly, so it is also the payload sent: 65536 messages
  // of 1 KiB or 1024 of 64 KiB, in smoke mode 1024 or 16.
  const qsizetype kTotal = BenchSmoke::size<qsizetype>(64 * 1024 * 1024, 1024 * 1024);
  for (qsizetype size : {qsizetype(1024), qsizetype(64 * 1024)}) {
    const QByteArray frame = maskedFrame(payloadOf(size));
    const int messages = int(kTotal / size);
    QByteArray frames;
    frames.reserve(frame.size() * messages);
    for (int i = 0; i < messages; ++i) frames += frame;
    // A run that fails gives 0, which the maximum ignores as long as another run succeeds.
    double ours = 0, qt = 0;
    for (int run = 0; run < BenchSmoke::size(3, 1); ++run) {  // best of three each, interleaved
      ours = std::max(ours, oursOverTcp(frames, messages, kTotal));
      qt = std::max(qt, qtOverTcp(frames, messages, kTotal));
    }
    const double memory = oursInMemory(frames, messages, kTotal);
    // Only two sizes are told apart; a third would need a label of its own.
    const QString label = size == 1024 ? QStringLiteral("1KiB") : QStringLiteral("64KiB");
    std::printf("masked %s text frames over loopback: ours %.0f MB/s, QWebSocketServer %.0f MB/s; decoder alone %.0f MB/s\n",
                qPrintable(label), ours, qt, memory);
    // Kept in a variable because bench() takes a bare pointer into it.
    const QByteArray name = "bridge_parse_" + label.toLatin1() + "_tcp";
    bench(name.constData(), QStringLiteral("%1 MB/s").arg(ours, 0, 'f', 0), ">= yardstick",
          QStringLiteral("QWebSocketServer %1 MB/s").arg(qt, 0, 'f', 0));
    const QByteArray mem = "bridge_parse_" + label.toLatin1() + "_memory";
    bench(mem.constData(), QStringLiteral("%1 MB/s").arg(memory, 0, 'f', 0), "-", QStringLiteral("-"));
  }
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // Smoke mode overrides the argument. Otherwise a given number is raised to at least 10, and text
  // that is no number counts as 0 and so becomes 10.
  const int rounds = BenchSmoke::on() ? 2 : argc > 1 ? std::max(10, atoi(argv[1])) : 500;
  std::printf("cores: %d\n", QThread::idealThreadCount());
  const QString only = argc > 2 ? QString::fromLatin1(argv[2]) : QString();  // "fanout" or "parsing"
  // Any word other than these two, or none, runs both parts.
  if (only != QLatin1String("parsing")) fanout(rounds);
  if (only != QLatin1String("fanout")) parsing();
  return 0;
}
