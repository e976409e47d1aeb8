// The bridge's server over real TLS on loopback: when it listens, its
// identity, the handshake and frames through the socket, limits and
// time-outs, and clients that misbehave.
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <condition_variable>

#include "BridgeClient.h"
#include "tests/common/RequireService.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Packet.h"
#include "ZEZeda/SettingsKeys.h"
#include "browser/BridgeIdentity.h"
#include "browser/QVWebSockets.h"
#include "browser/WSFraming.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "tests/platform/fakes/RecordingAlertPresenter.h"

using namespace WSTest;

namespace {

struct LogRelay : AppDelegateRelay {
  QMutex mutex;
  QStringList lines;
  void AddItemToLog(const QString &source, const QString &text) override {
    QMutexLocker lock(&mutex);
    lines << source + "|" + text;
  }
  bool has(const QString &part) {
    QMutexLocker lock(&mutex);
    for (const QString &l : lines)
      if (l.contains(part)) return true;
    return false;
  }
};

// A credential store that is there but never answers in time.
struct SilentCredentialStore : MemoryCredentialStore {
  std::atomic<int> reads{0}, stores{0};
  bool store(const QString &, const QString &) override {
    ++stores;
    return false;
  }
  Answer readWithin(const QString &, int) override {
    ++reads;
    return {std::nullopt, false, QStringLiteral("the credential store did not answer within 2 s")};
  }
};

// A credential store that answers reads at once (nothing kept yet) but
// holds every write until released, as one that must first make a keyring
// holds it for the user's "choose a password".
struct HeldWritesStore : MemoryCredentialStore {
  QMutex mutex;
  std::condition_variable_any releasedCv;
  bool released = false;
  std::atomic<int> writes{0};
  QString heldName, heldSecret;
  std::function<void(bool)> late;

  bool store(const QString &name, const QString &secret) override {
    ++writes;
    {
      QMutexLocker lock(&mutex);
      releasedCv.wait(mutex, [this] { return released; });
    }
    return MemoryCredentialStore::store(name, secret);
  }
  Written storeWithin(const QString &name, const QString &secret, int waitMs,
                      std::function<void(bool)> lateOutcome) override {
    ++writes;
    {
      QMutexLocker lock(&mutex);
      if (!releasedCv.wait_for(mutex, std::chrono::milliseconds(waitMs), [this] { return released; })) {
        heldName = name;
        heldSecret = secret;
        late = std::move(lateOutcome);
        return {false, false, QStringLiteral("the credential store did not answer within 2 s")};
      }
    }
    return {MemoryCredentialStore::store(name, secret), true, {}};
  }
  // The user has answered the store's prompt: the held write ends.
  void release() {
    std::function<void(bool)> outcome;
    QString name, secret;
    {
      QMutexLocker lock(&mutex);
      released = true;
      releasedCv.notify_all();
      outcome = std::exchange(late, {});
      name = heldName;
      secret = heldSecret;
    }
    if (outcome) outcome(MemoryCredentialStore::store(name, secret));
  }
};

// A credential store whose reads, while held, are not answered in time
// (a keyring locked at start) and are answered when released (unlocked).
struct LateReadStore : MemoryCredentialStore {
  QMutex mutex;
  bool holding = false;
  std::atomic<int> reads{0};
  QList<std::pair<QString, std::function<void(const Answer &)>>> waiting;

  Answer readOrAwait(const QString &name, int, std::function<void(const Answer &)> late) override {
    ++reads;
    QMutexLocker lock(&mutex);
    if (!holding) return {read(name), true, {}};
    waiting.append({name, std::move(late)});
    return {std::nullopt, false, QStringLiteral("the credential store did not answer within 2 s")};
  }
  Answer readWithin(const QString &name, int waitMs) override { return readOrAwait(name, waitMs, {}); }
  void release() {
    QList<std::pair<QString, std::function<void(const Answer &)>>> answered;
    {
      QMutexLocker lock(&mutex);
      holding = false;
      answered = std::exchange(waiting, {});
    }
    for (auto &[name, late] : answered)
      if (late) late({read(name), true, {}});
  }
};

QString loginPacket() { return QStringLiteral("<Packet RequestId=\"r1\"><Command>login</Command></Packet>"); }

}  // namespace

class TestBrowserServer : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  MemoryUserDefaults defaults;
  MemoryCredentialStore credentials;
  LogRelay log;
  std::unique_ptr<QVWebSockets> server;
  DevicePtr local;

  QVWebSockets::Options options() {
    QVWebSockets::Options o;
    o.port = 0;
    o.identityFolder = dir.path();
    o.defaults = &defaults;
    o.credentials = &credentials;
    o.handshakeTimeoutMs = 1500;
    o.writeTimeoutMs = 2000;
    BridgeSessionAccess a = BridgeSessionAccess::Default();
    DevicePtr d = local;
    a.localDevice = [d] { return d; };
    a.liveConnections = [] { return QList<ConnectionPtr>(); };
    // The fake device is a logged-in session's: its state is live.
    a.whyNotLoggedIn = [] { return QString(); };
    o.access = a;
    return o;
  }

  // A bridge of its own settings, credential store and identity folder.
  QVWebSockets::Options optionsWith(UserDefaults *settings, CredentialStore *store, const QString &folder) {
    QVWebSockets::Options o = options();
    o.defaults = settings;
    o.credentials = store;
    o.identityFolder = folder;
    return o;
  }

  void connectClient(BridgeClient &c, const QByteArray &extra = {}) {
    QVERIFY2(c.connectTls(server->Port(), server->Certificate()), qPrintable(c.socket.errorString()));
    QCOMPARE(c.upgrade(extra), 101);
  }

private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    BackgroundHandler::SharedHandler()->AddQVAppDelegate(&log);
    local = Device::New();
    local->setShortName("201");
    local->setName("Ann Archer");
    local->setState(6);
    server = std::make_unique<QVWebSockets>(options());
  }
  void cleanupTestCase() {
    server.reset();
    BackgroundHandler::SharedHandler()->AddQVAppDelegate(nullptr);
  }

  void listensOnlyAfterLogin() {
    server->ServerState("CONNECTED");
    server->ServerState("DISCONNECTED");
    QTest::qWait(200);
    QVERIFY(!server->IsListening());
    BackgroundHandler::SharedHandler()->PostServerState("LOGIN-SUCCEED");
    QTRY_VERIFY_WITH_TIMEOUT(server->IsListening(), 15000);
    QVERIFY(server->Port() != 0);
    const QList<QHostAddress> addresses = server->ListeningAddresses();
    QVERIFY(!addresses.isEmpty());
    for (const QHostAddress &a : addresses) QVERIFY2(a.isLoopback(), qPrintable(a.toString()));
  }

  void identityIsOwnerOnlyAndKept() {
    const QString path = QDir(dir.path()).filePath("browser-bridge-identity.p12");
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                         QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QVERIFY(credentials.read(BridgeIdentity::credentialName()).has_value());
    const QSslCertificate cert = server->Certificate();
    QVERIFY(!cert.isNull());
    QCOMPARE(cert.subjectInfo(QSslCertificate::CommonName), QStringList{"localhost"});
    QCOMPARE(QSslCertificate::fromPath(QDir(dir.path()).filePath(BridgeIdentity::certificateFileName())), QList{cert});
    // The next start reads the same identity back.
    const BridgeIdentity again = BridgeIdentity::Load(&defaults, credentials, dir.path());
    QVERIFY2(again.ok(), qPrintable(again.error));
    QCOMPARE(again.certificate, cert);
  }

  void loginRoundTripVerifiedForLocalhost() {
    BridgeClient c;
    connectClient(c);
    QCOMPARE(c.socket.sessionProtocol() >= QSsl::TlsV1_2, true);
    c.sendText(loginPacket());
    const QString reply = c.nextText();
    QVERIFY2(reply.contains("<Result>SUCCESS</Result>"), qPrintable(reply));
    // Monitoring the device reports its state at once.
    c.sendText("<Packet><Command>monitor</Command><Entity>DEVICE</Entity></Packet>");
    QVERIFY(c.nextText().contains("<State>ONHOOK</State>"));
  }

  void ipv6Loopback() {
    bool v6 = false;
    for (const QHostAddress &a : server->ListeningAddresses()) v6 = v6 || a.protocol() == QAbstractSocket::IPv6Protocol;
    ORVALLE_REQUIRE_SERVICE(v6, "an IPv6 loopback address (::1)");
    BridgeClient c;
    QVERIFY2(c.connectTls(server->Port(), server->Certificate(), "::1"), qPrintable(c.socket.errorString()));
    QCOMPARE(c.upgrade(), 101);
  }

  // The request identifier as a root attribute or as an element: each reply
  // carries it as an element, and as an attribute when it came as one.
  void requestIdForms_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("attribute");  // "-": none on the reply's root
    const QStringList commands{"login", "requestresource", "getlocation"};
    for (const QString &c : commands) {
      const QByteArray tag = c.toLatin1();
      QTest::addRow("%s, attribute", tag.constData())
          << c << QStringLiteral("<Packet RequestId=\"a-7\"><Command>%1</Command></Packet>").arg(c) << "a-7" << "a-7";
      QTest::addRow("%s, element", tag.constData())
          << c << QStringLiteral("<Packet><Command>%1</Command><RequestId>e-9</RequestId></Packet>").arg(c) << "e-9"
          << "-";
      QTest::addRow("%s, element first", tag.constData())
          << c << QStringLiteral("<Packet><RequestId>e-1</RequestId><Command>%1</Command></Packet>").arg(c) << "e-1"
          << "-";
      QTest::addRow("%s, both", tag.constData())
          << c << QStringLiteral("<Packet RequestId=\"a-2\"><Command>%1</Command><RequestId>e-2</RequestId></Packet>").arg(c)
          << "a-2" << "a-2";
      QTest::addRow("%s, none", tag.constData())
          << c << QStringLiteral("<Packet><Command>%1</Command></Packet>").arg(c) << "" << "-";
    }
  }
  void requestIdForms() {
    QFETCH(QString, command);
    QFETCH(QString, request);
    QFETCH(QString, element);
    QFETCH(QString, attribute);
    BridgeClient c;
    connectClient(c);
    if (command != "login") {
      c.sendText(loginPacket());
      QVERIFY(c.nextText().contains("SUCCESS"));
    }
    c.sendText(request);
    const QString reply = c.nextText();
    const auto parsed = Packet::Parse(reply.toUtf8());
    QVERIFY2(parsed, qPrintable(reply));
    QVERIFY2(parsed->root().child("RequestId"), qPrintable(reply));
    QCOMPARE(parsed->root().childText("RequestId"), element);
    QCOMPARE(parsed->root().childText("Result"), QString("SUCCESS"));
    bool hasAttribute = false;
    for (const auto &a : parsed->root().attributes) hasAttribute = hasAttribute || a.first == "RequestId";
    QCOMPARE(hasAttribute ? parsed->RequestId() : QString("-"), attribute);
  }

  void controlFramesAndFragments() {
    BridgeClient c;
    connectClient(c);
    // A fragmented login with a ping between its fragments.
    const QByteArray login = loginPacket().toUtf8();
    c.send(clientFrame(login.left(10), 0x1, false) + clientFrame("hi", 0x9) + clientFrame(login.mid(10), 0x0));
    auto pong = c.next();
    QVERIFY(pong);
    QCOMPARE(pong->opcode, quint8(0xA));
    QCOMPARE(pong->payload, QByteArray("hi"));
    QVERIFY(c.nextText().contains("SUCCESS"));
    // A close is answered with a close carrying the same code, then the end.
    c.send(clientFrame("\x03\xe8", 0x8));
    auto close = c.next();
    QVERIFY(close);
    QCOMPARE(close->opcode, quint8(0x8));
    QCOMPARE(close->payload, QByteArray("\x03\xe8"));
    QVERIFY(c.waitClosed());
  }

  // A close code that may not travel is a protocol error: 1002 comes back,
  // never the code as sent.
  void closeCodes_data() {
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("answered");
    for (int code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 3000, 3999, 4000, 4999})
      QTest::addRow("%d echoed", code) << code << code;
    for (int code : {0, 999, 1004, 1005, 1006, 1012, 1014, 1015, 1016, 2000, 2999, 5000, 65535})
      QTest::addRow("%d refused", code) << code << 1002;
  }
  void closeCodes() {
    QFETCH(int, sent);
    QFETCH(int, answered);
    BridgeClient c;
    connectClient(c);
    QByteArray payload;
    payload.append(char(sent >> 8));
    payload.append(char(sent & 0xFF));
    payload.append("bye");
    c.send(clientFrame(payload, 0x8));
    auto close = c.next();
    QVERIFY(close);
    QCOMPARE(close->opcode, quint8(0x8));
    QVERIFY(close->payload.size() >= 2);
    QCOMPARE(int((uchar(close->payload[0]) << 8) | uchar(close->payload[1])), answered);
    QVERIFY(c.waitClosed());
  }

  void failuresClose_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("code");
    QTest::newRow("unmasked") << clientFrame("x", 0x1, true, false) << 1002;
    QTest::newRow("invalid UTF-8") << clientFrame("\xc3\x28") << 1007;
    QTest::newRow("over 1 MiB") << QByteArray::fromHex("81FF0000000000200000") << 1009;
    QTest::newRow("binary") << clientFrame("b", 0x2) << 1003;
  }
  void failuresClose() {
    QFETCH(QByteArray, frame);
    QFETCH(int, code);
    BridgeClient c;
    connectClient(c);
    c.send(frame);
    auto close = c.next();
    QVERIFY(close);
    QCOMPARE(close->opcode, quint8(0x8));
    QCOMPARE(int((uchar(close->payload[0]) << 8) | uchar(close->payload[1])), code);
    QVERIFY(c.waitClosed());
  }

  void refusedHandshakes_data() {
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<int>("status");
    QTest::newRow("web page") << QByteArray("Origin: https://evil.example\r\n") << QStringList() << 403;
    QTest::newRow("listed page") << QByteArray("Origin: http://127.0.0.1:9\r\n") << QStringList{"http://127.0.0.1:9"}
                                 << 101;
    QTest::newRow("listed in one text") << QByteArray("Origin: http://127.0.0.1:9\r\n")
                                        << QStringList{"http://a.example, http://127.0.0.1:9"} << 101;
    QTest::newRow("extension") << QByteArray("Origin: chrome-extension://abc\r\n") << QStringList() << 101;
  }
  void refusedHandshakes() {
    QFETCH(QByteArray, extra);
    QFETCH(QStringList, allowed);
    QFETCH(int, status);
    if (allowed.size() == 1) defaults.setString(SettingsKey::BridgeAllowedOrigins, allowed[0]);
    else defaults.setObject(SettingsKey::BridgeAllowedOrigins, allowed);
    BridgeClient c;
    QVERIFY(c.connectTls(server->Port(), server->Certificate()));
    QCOMPARE(c.upgrade(extra), status);
    defaults.removeObjectForKey(SettingsKey::BridgeAllowedOrigins);
    if (status == 101) return;
    // Nothing but the refusal: the connection ends, a command gets nothing.
    c.sendText(loginPacket());
    QVERIFY(c.waitClosed());
    QVERIFY(c.buffer.isEmpty());
  }

  void badClientsAreDroppedOthersServed() {
    BridgeClient good;
    connectClient(good);
    // Plain HTTP and garbage on the TLS port.
    for (const QByteArray &junk : {QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), QByteArray(300, '\x42')}) {
      QTcpSocket raw;
      raw.connectToHost(QHostAddress::LocalHost, server->Port());
      QVERIFY(raw.waitForConnected(5000));
      raw.write(junk);
      QTRY_COMPARE_WITH_TIMEOUT(raw.state(), QAbstractSocket::UnconnectedState, 15000);
    }
    // Stops after TLS, before the WebSocket handshake; and before TLS.
    BridgeClient stalled;
    QVERIFY(stalled.connectTls(server->Port(), server->Certificate()));
    stalled.socket.write("GET / HTTP/1.1\r\n");
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, server->Port());
    QVERIFY(silent.waitForConnected(5000));
    QVERIFY(stalled.waitClosed(15000));
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(log.has("did not complete its handshake"), 5000);
    // The good client is still served.
    good.sendText(loginPacket());
    QVERIFY(good.nextText().contains("SUCCESS"));
  }

  void tlsBelow12Refused() {
    const QString openssl = QStandardPaths::findExecutable("openssl");
    ORVALLE_REQUIRE_SERVICE(!openssl.isEmpty(), "openssl (package openssl)");
    auto run = [&](const QStringList &version) {
      QProcess p;
      p.setProcessChannelMode(QProcess::MergedChannels);
      p.start(openssl, QStringList{"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(server->Port())} + version);
      p.closeWriteChannel();
      if (!p.waitForFinished(20000)) p.kill();
      return p.exitCode();
    };
    QVERIFY(run({"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}) != 0);
    QCOMPARE(run({"-tls1_2"}), 0);
  }

  void clientsAreIndependentAndRemoved() {
    QTRY_COMPARE_WITH_TIMEOUT(server->ClientCount(), 0, 15000);
    {
      BridgeClient a, b;
      connectClient(a);
      connectClient(b);
      QTRY_COMPARE_WITH_TIMEOUT(server->ClientCount(), 2, 5000);
      const QStringList ids = server->ClientIds();
      QCOMPARE(ids.size(), 2);
      QVERIFY(ids[0] != ids[1]);
      a.sendText(loginPacket());
      QVERIFY(a.nextText().contains("SUCCESS"));
      // b has not logged in: its monitor does nothing.
      b.sendText("<Packet><Command>monitor</Command><Entity>DEVICE</Entity></Packet>");
      QVERIFY(!b.next(500));
      // A second login state and a disconnect leave the listener and a.
      server->ServerState("LOGIN-SUCCEED");
      server->ServerState("DISCONNECTED");
      a.sendText("<Packet RequestId=\"r2\"><Command>requestresource</Command></Packet>");
      QVERIFY(a.nextText().contains("<Version>2.6</Version>"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(server->ClientCount(), 0, 15000);
    QVERIFY(server->IsListening());
  }

  void clientThatStopsReadingIsDropped() {
    BridgeClient slow;
    connectClient(slow);
    slow.sendText(loginPacket());
    QVERIFY(slow.nextText().contains("SUCCESS"));
    slow.sendText("<Packet><Command>monitor</Command><Entity>CONNECTION</Entity></Packet>");
    QTest::qWait(200);
    slow.socket.setReadBufferSize(1);  // reads no more
    const int before = server->ClientCount();
    auto caller = Contact::New();
    caller->setTelephoneNumberOne("01632960101");
    caller->setContactStr(QString(60000, u'n'));
    auto call = ConnectionCall::New();
    call->setCallerContact(caller);
    for (int i = 0; i < 400 && server->ClientCount() == before; ++i) {
      auto c = Connection::New();
      c->setID(QStringLiteral("F%1").arg(i));
      c->setState(12);
      c->setEvent(1);
      c->setmCall(call);
      BackgroundHandler::SharedHandler()->PostConnectionChanged(c);
      QTest::qWait(5);
    }
    QTRY_COMPARE_WITH_TIMEOUT(server->ClientCount(), before - 1, 15000);
    QVERIFY(log.has("fell too far behind") || log.has("did not take its data in time"));
    QVERIFY(server->IsListening());
  }

  void bindFailureIsLoggedAndRetried() {
    auto blocker = std::make_unique<QTcpServer>();
    QVERIFY(blocker->listen(QHostAddress::LocalHost, 0));
    QVWebSockets::Options o = options();
    o.port = blocker->serverPort();
    QVWebSockets second(o);
    second.ServerState("LOGIN-SUCCEED");
    QTRY_VERIFY_WITH_TIMEOUT(log.has(QStringLiteral("cannot listen on 127.0.0.1 port %1").arg(o.port)), 15000);
    bool on4 = false;
    for (const QHostAddress &a : second.ListeningAddresses()) on4 = on4 || a == QHostAddress(QHostAddress::LocalHost);
    QVERIFY(!on4);
    blocker.reset();
    second.ServerState("LOGIN-SUCCEED");
    QTRY_VERIFY_WITH_TIMEOUT(second.ListeningAddresses().contains(QHostAddress(QHostAddress::LocalHost)), 15000);
    QCOMPARE(second.Port(), o.port);
  }

  // One event to many clients over one or several client threads: every
  // monitoring client gets each event whole and in order, with its own
  // naming of the caller where that differs; a client that has stopped
  // reading holds nobody up and is dropped in the end; clients that do not
  // monitor connections get none.
  void eventsFanOutToMonitorsOnly_data() {
    QTest::addColumn<int>("lanes");
    QTest::newRow("one client thread") << 1;
    QTest::newRow("three client threads") << 3;
  }
  void eventsFanOutToMonitorsOnly() {
    QFETCH(int, lanes);
    struct Search {
      QString number, id;
      ContactsReturnedDelegate *delegate;
    };
    QList<Search> searches;  // all on this thread: events are posted here
    IntegrationsFromContact::SetSearchStarterForTesting(
        [&searches](const QString &number, const QString &, const QString &id, ContactsReturnedDelegate *d) {
          searches << Search{number, id, d};
        });
    auto restore = qScopeGuard([] { IntegrationsFromContact::SetSearchStarterForTesting({}); });

    QVWebSockets::Options o = options();
    o.clientThreads = lanes;
    QVWebSockets fan(o);
    fan.ServerState("LOGIN-SUCCEED");
    QTRY_VERIFY_WITH_TIMEOUT(fan.IsListening(), 15000);
    auto open = [&](BridgeClient &c, bool logIn, const QString &entity) {
      QVERIFY(c.connectTls(fan.Port(), fan.Certificate()));
      QCOMPARE(c.upgrade(), 101);
      if (logIn) {
        c.sendText(loginPacket());
        QVERIFY(c.nextText().contains("SUCCESS"));
      }
      if (!entity.isEmpty())
        c.sendText(QStringLiteral("<Packet><Command>monitor</Command><Entity>%1</Entity></Packet>").arg(entity));
      // Commands are handled in order: once this is answered the monitor
      // is registered.
      c.sendText("<Packet RequestId=\"sync\"><Command>requestresource</Command></Packet>");
    };
    constexpr int kMonitors = 5;
    BridgeClient monitors[kMonitors], slow, device, stranger;
    for (BridgeClient &m : monitors) open(m, true, "CONNECTION");
    open(slow, true, "CONNECTION");
    open(device, true, "DEVICE");
    open(stranger, false, "CONNECTION");
    if (QTest::currentTestFailed()) return;
    for (BridgeClient &m : monitors) QVERIFY(m.nextText().contains("<Version>2.6</Version>"));
    QVERIFY(slow.nextText().contains("<Version>2.6</Version>"));
    QVERIFY(device.nextText().contains("ONHOOK"));
    QVERIFY(device.nextText().contains("<Version>2.6</Version>"));
    QVERIFY(stranger.nextText().contains("<Version>2.6</Version>"));
    QTRY_COMPARE_WITH_TIMEOUT(fan.ClientCount(), kMonitors + 3, 5000);
    slow.socket.setReadBufferSize(1);  // reads no more

    auto caller = Contact::New();
    caller->setTelephoneNumberOne("01632960123");
    caller->setContactStr("Outside Caller");
    auto call = ConnectionCall::New();
    call->setID("K1");
    call->setDirection("I");
    call->setCallerContact(caller);
    // Large enough that the slow client's output soon backs up.
    const QString padding(400000, u'p');
    constexpr int kEvents = 24;
    for (int i = 0; i < kEvents; ++i) {
      auto c = Connection::New();
      c->setID(QStringLiteral("E%1").arg(i));
      c->setState(12);
      c->setEvent(1);
      call->setMissed(i == 0 ? QStringLiteral("0") : padding);
      c->setmCall(call);
      BackgroundHandler::SharedHandler()->PostConnectionChanged(c);
      if (i == 0) {
        // Every monitoring client looked the caller up; one of them learns a
        // name for the number, the others never do.
        QCOMPARE(searches.size(), kMonitors + 1);
        for (const Search &s : searches) QCOMPARE(s.number, QString("01632960123"));
        auto found = Contact::New();
        found->setTelephoneNumberOne("01632960123");
        found->setContactStr("Found Person");
        searches[0].delegate->HandleReturnedGeneralContacts({found}, searches[0].id, "Shared Address Book",
                                                            "00000000-0000-0000-0000-000000000000");
      }
      QStringList texts;
      for (BridgeClient &m : monitors) {
        const QString text = m.nextText();
        QVERIFY2(text.contains(QStringLiteral("<Id>201:E%1</Id>").arg(i)), qPrintable(QString::number(i)));
        texts << text;
      }
      // Those that learnt no name got the same text; at most one differs.
      QStringList named, unnamed;
      for (const QString &t : texts) (t.contains("Found Person") ? named : unnamed) << t;
      QVERIFY(named.size() <= 1);
      QVERIFY(!unnamed.isEmpty());
      for (const QString &t : unnamed) {
        QCOMPARE(t, unnamed.first());
        QVERIFY(t.contains("<Name>Outside Caller</Name>"));
      }
      for (const QString &t : named) {
        QCOMPARE(QString(t).replace("Found Person", "Outside Caller"), unnamed.first());
      }
    }
    // The slow client's output is timed and it goes; the others stay.
    QTRY_COMPARE_WITH_TIMEOUT(fan.ClientCount(), kMonitors + 2, 15000);
    QVERIFY(log.has("fell too far behind") || log.has("did not take its data in time"));
    QVERIFY(!device.next(300));
    QVERIFY(!stranger.next(300));
    for (BridgeClient &m : monitors) {
      m.sendText(loginPacket());
      QVERIFY(m.nextText().contains("SUCCESS"));
    }
  }

  // The per-install certificate is made anew (same file, same credential
  // name, the certificate exported again) once it has run out or is within
  // 30 days of it, at start and while the bridge runs; a certificate the
  // user configured is only reported.
  void expiringIdentityIsRenewed() {
    QTemporaryDir own;
    ManualClock clock(QDateTime::currentDateTimeUtc());
    Clock::setShared(&clock);
    auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
    MemoryCredentialStore store;
    MemoryUserDefaults settings;
    const QString path = own.filePath("browser-bridge-identity.p12");
    const QString exported = own.filePath(BridgeIdentity::certificateFileName());
    const BridgeIdentity made = BridgeIdentity::Load(&settings, store, own.path());
    QVERIFY2(made.ok(), qPrintable(made.error));
    const QString firstPass = *store.read(BridgeIdentity::credentialName());

    QVWebSockets::Options o = optionsWith(&settings, &store, own.path());
    QVWebSockets bridge(o);
    bridge.ServerState("LOGIN-SUCCEED");
    QTRY_VERIFY_WITH_TIMEOUT(bridge.IsListening(), 15000);
    QCOMPARE(bridge.Certificate(), made.certificate);

    // The certificate a client is shown (dates are the test clock's, not
    // the client's).
    auto served = [&bridge] {
      QSslSocket s;
      QSslConfiguration c = QSslConfiguration::defaultConfiguration();
      c.setPeerVerifyMode(QSslSocket::VerifyNone);
      s.setSslConfiguration(c);
      s.connectToHostEncrypted("127.0.0.1", bridge.Port());
      return s.waitForEncrypted(10000) ? s.peerCertificate() : QSslCertificate();
    };
    // Still valid 31 days before the end: kept.
    clock.advance(qint64(825 - 31) * 24 * 3600 * 1000);
    QCOMPARE(served(), made.certificate);
    QCOMPARE(bridge.Certificate(), made.certificate);

    // 29 days before the end, while running: the next client meets a new one.
    clock.advance(qint64(2) * 24 * 3600 * 1000);
    const QSslCertificate renewed = served();
    QVERIFY(!renewed.isNull());
    QVERIFY(renewed != made.certificate);
    QCOMPARE(bridge.Certificate(), renewed);
    QVERIFY(renewed.publicKey() != made.certificate.publicKey());
    QVERIFY(renewed.expiryDate() > clock.now().addDays(BridgeIdentity::kRenewDays));
    QVERIFY(renewed.effectiveDate() <= clock.now());
    QVERIFY(log.has("certificate expires on " + made.certificate.expiryDate().toUTC().toString(Qt::ISODate) +
                    "; a new one was made"));
    QVERIFY(log.has(exported));
    QCOMPARE(served(), renewed);
    // Kept where it was, under the same name: the next start reads it back.
    QCOMPARE(QSslCertificate::fromPath(exported), QList{renewed});
    QVERIFY(*store.read(BridgeIdentity::credentialName()) != firstPass);
    const BridgeIdentity again = BridgeIdentity::Load(&settings, store, own.path());
    QVERIFY2(again.ok(), qPrintable(again.error));
    QCOMPARE(again.certificate, renewed);
    QVERIFY(again.notice.isEmpty());

    // Expired at start: renewed before the bridge listens.
    clock.advance(qint64(900) * 24 * 3600 * 1000);
    const BridgeIdentity atStart = BridgeIdentity::Load(&settings, store, own.path());
    QVERIFY(atStart.ok());
    QVERIFY(atStart.certificate != renewed);
    QVERIFY2(atStart.notice.contains("certificate expired on"), qPrintable(atStart.notice));
    QCOMPARE(QSslCertificate::fromPath(exported), QList{atStart.certificate});

    // The user's own file: reported, never replaced.
    MemoryUserDefaults configured;
    configured.setString(SettingsKey::BridgeIdentityFile, path);
    const QByteArray before = [&] {
      QFile f(path);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    clock.advance(qint64(900) * 24 * 3600 * 1000);
    const BridgeIdentity users = BridgeIdentity::Load(&configured, store, own.path());
    QVERIFY(users.ok());
    QCOMPARE(users.certificate, atStart.certificate);
    QVERIFY2(users.notice.contains(path + " expired on"), qPrintable(users.notice));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
  }

  // A credential store that does not answer: the bridge goes on with an
  // identity for this run, says why, and leaves the kept one alone.
  void silentCredentialStoreGivesARunOnlyIdentity() {
    QTemporaryDir own;
    MemoryUserDefaults settings;
    SilentCredentialStore silent;
    QVWebSockets::Options o = optionsWith(&settings, &silent, own.path());
    {
      QVWebSockets bridge(o);
      bridge.ServerState("LOGIN-SUCCEED");
      QTRY_VERIFY_WITH_TIMEOUT(bridge.IsListening(), 15000);
      BridgeClient c;
      QVERIFY(c.connectTls(bridge.Port(), bridge.Certificate()));
      QCOMPARE(c.upgrade(), 101);
    }
    QVERIFY(log.has("pass phrase cannot be kept, as the credential store did not answer within 2 s. The browser "
                    "bridge's certificate is new for this run"));
    QCOMPARE(silent.stores.load(), 0);
    QVERIFY(!QFile::exists(own.filePath("browser-bridge-identity.p12")));

    // With an identity kept from an earlier run.
    MemoryCredentialStore working;
    const BridgeIdentity kept = BridgeIdentity::Load(&settings, working, own.path());
    QVERIFY(kept.ok());
    QFile file(own.filePath("browser-bridge-identity.p12"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    const BridgeIdentity run = BridgeIdentity::Load(&settings, silent, own.path());
    QVERIFY(run.ok());
    QVERIFY(run.certificate != kept.certificate);
    QVERIFY2(run.notice.contains("could not be read, as the credential store did not answer"), qPrintable(run.notice));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    QCOMPARE(QSslCertificate::fromPath(own.filePath(BridgeIdentity::certificateFileName())), QList{kept.certificate});
    QCOMPARE(silent.stores.load(), 0);
  }

  // A first start whose store holds the write (a keyring to be made): the
  // bridge opens at once with this run's identity, says so in a window of
  // its own, and keeps the identity when the store has answered.
  void heldWriteDoesNotHoldTheBridge() {
    QTemporaryDir own;
    MemoryUserDefaults settings;
    HeldWritesStore held;
    RecordingAlertPresenter alerts;
    AlertPresenter::setShared(&alerts);
    const auto restore = qScopeGuard([&] {
      held.release();
      AlertPresenter::setShared(nullptr);
    });
    QVWebSockets::Options o = optionsWith(&settings, &held, own.path());
    const QString kept = own.filePath("browser-bridge-identity.p12");
    QVWebSockets bridge(o);
    bridge.ServerState("LOGIN-SUCCEED");
    QTRY_VERIFY_WITH_TIMEOUT(bridge.IsListening(), 15000);
    const QSslCertificate run = bridge.Certificate();
    BridgeClient c;
    QVERIFY(c.connectTls(bridge.Port(), run));
    QCOMPARE(c.upgrade(), 101);
    QCOMPARE(held.writes.load(), 1);
    QVERIFY(!QFile::exists(kept));
    QVERIFY(log.has("The browser bridge is waiting for the credential store (the credential store did not answer "
                    "within 2 s; it may be asking for a password for a new keyring)"));
    // No alert under the keyring's own prompt, telling of a wait that ends
    // with the prompt.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QCOMPARE(alerts.alerts().size(), 0);

    // The user answers the prompt: this run's identity is kept, and the
    // alert, raised now, says so.
    held.release();
    QTRY_VERIFY(QFile::exists(kept));
    QVERIFY(log.has("The credential store took the browser bridge's pass phrase: its certificate is kept"));
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().messageText, QStringLiteral("The keyring has answered the browser bridge"));
    QVERIFY2(alerts.alerts().first().informativeText.contains("its certificate is kept"),
             qPrintable(alerts.alerts().first().informativeText));
    QCOMPARE(QSslCertificate::fromPath(own.filePath(BridgeIdentity::certificateFileName())), QList{run});
    const BridgeIdentity next = BridgeIdentity::Load(&settings, held, own.path());
    QVERIFY2(next.ok(), qPrintable(next.error));
    QCOMPARE(next.certificate, run);
    QCOMPARE(held.writes.load(), 1);
    QCOMPARE(alerts.alerts().size(), 1);
  }

  // A keyring locked at start: the bridge serves a certificate for this run
  // while it waits, leaves the kept identity alone, and serves the kept one
  // to new connections once the keyring answers, saying so once.
  void lateKeyringGivesTheKeptIdentity() {
    QTemporaryDir own;
    MemoryUserDefaults settings;
    LateReadStore late;
    const BridgeIdentity kept = BridgeIdentity::Load(&settings, late, own.path());
    QVERIFY(kept.ok());
    QFile file(own.filePath("browser-bridge-identity.p12"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    late.holding = true;
    QVWebSockets::Options o = optionsWith(&settings, &late, own.path());
    QVWebSockets bridge(o);
    bridge.ServerState("LOGIN-SUCCEED");
    QTRY_VERIFY_WITH_TIMEOUT(bridge.IsListening(), 15000);
    const QSslCertificate waiting = bridge.Certificate();
    QVERIFY(waiting != kept.certificate);
    BridgeClient before;
    QVERIFY(before.connectTls(bridge.Port(), waiting));
    QCOMPARE(before.upgrade(), 101);

    late.release();
    QTRY_COMPARE_WITH_TIMEOUT(bridge.Certificate(), kept.certificate, 15000);
    BridgeClient after;
    QVERIFY2(after.connectTls(bridge.Port(), kept.certificate), qPrintable(after.socket.errorString()));
    QCOMPARE(after.upgrade(), 101);
    QVERIFY(log.has("now serves its kept certificate"));
    // Never replaced by the run's own in the store or on disk.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    QCOMPARE(QSslCertificate::fromPath(own.filePath(BridgeIdentity::certificateFileName())), QList{kept.certificate});
  }

  // The user's own identity file, its pass phrase behind a keyring locked
  // at start: no certificate of this run stands in for theirs, and the
  // bridge opens with theirs once the keyring answers, without waiting for
  // another login.
  void lateKeyringOpensWithTheUsersIdentity() {
    QTemporaryDir own;
    const QString path = own.filePath("users-bridge.p12");
    QString error;
    const QByteArray p12 = BridgeIdentity::Generate("localhost", "s3cret", &error);
    QVERIFY2(!p12.isEmpty(), qPrintable(error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(p12);
    f.close();
    const BridgeIdentity users = BridgeIdentity::Import(p12, "s3cret");
    QVERIFY(users.ok());
    MemoryUserDefaults configured;
    configured.setString(SettingsKey::BridgeIdentityFile, path);
    LateReadStore late;
    late.store(BridgeIdentity::credentialName(), "s3cret");
    late.holding = true;
    QVWebSockets::Options o = optionsWith(&configured, &late, own.path());
    QVWebSockets bridge(o);
    bridge.ServerState("LOGIN-SUCCEED");
    QTRY_VERIFY_WITH_TIMEOUT(log.has("no TLS identity"), 15000);
    QVERIFY(!bridge.IsListening());

    late.release();
    QTRY_VERIFY_WITH_TIMEOUT(bridge.IsListening(), 15000);
    QCOMPARE(bridge.Certificate(), users.certificate);
    BridgeClient c;
    QVERIFY2(c.connectTls(bridge.Port(), users.certificate), qPrintable(c.socket.errorString()));
    QCOMPARE(c.upgrade(), 101);
    QVERIFY(log.has("The browser bridge opens once the keyring answers."));
    QVERIFY(log.has("The keyring has answered: the browser bridge opens with the identity from its file."));
  }

  void damagedIdentityIsLoggedAndRetried() {
    QTemporaryDir other;
    const QString file = other.filePath("bridge.p12");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a PKCS#12 file");
    f.close();
    MemoryUserDefaults own;
    own.setString(SettingsKey::BridgeIdentityFile, file);
    MemoryCredentialStore store;
    store.store(BridgeIdentity::credentialName(), "s3cret");
    QVWebSockets::Options o = optionsWith(&own, &store, other.path());
    QVWebSockets second(o);
    second.ServerState("LOGIN-SUCCEED");
    QTRY_VERIFY_WITH_TIMEOUT(log.has("no TLS identity"), 15000);
    QVERIFY(!second.IsListening());
    // A proper file with its pass phrase in the store: the next login works.
    QString error;
    const QByteArray p12 = BridgeIdentity::Generate("localhost", "s3cret", &error);
    QVERIFY2(!p12.isEmpty(), qPrintable(error));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(p12);
    f.close();
    second.ServerState("LOGIN-SUCCEED");
    QTRY_VERIFY_WITH_TIMEOUT(second.IsListening(), 15000);
    BridgeClient c;
    QVERIFY(c.connectTls(second.Port(), second.Certificate()));
    QCOMPARE(c.upgrade(), 101);
    // The wrong pass phrase reads nothing.
    QCOMPARE(BridgeIdentity::Load(&own, credentials, other.path()).ok(), false);
  }
};

QTEST_GUILESS_MAIN(TestBrowserServer)
#include "tst_browser_server.moc"
