// End to end with real clients against the simulator: Node's ws and a page
// in headless Chromium log in, monitor, and answer and hang up a call that
// the simulator rings on the local extension; a page from an origin that is
// not on the allow-list gets nothing.
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSslKey>
#include <QUrlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/common/RequireService.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "browser/QVWebSockets.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "telsim/TelSimServer.h"
#include "tests/common/TwoDeskOffice.h"

namespace {

constexpr int kWait = 30000;
const QString kOutside = QStringLiteral("01632960123");


QString sourceDir() { return qEnvironmentVariable("ORVALLE_SOURCE_DIR") + "/tests/browser/e2e"; }


// Serves the test page and records the steps it reports.
class PageServer : public QObject {
public:
  QTcpServer server;
  QStringList steps;
  QByteArray page;

  PageServer() {
    QFile f(sourceDir() + "/bridge-page.html");
    if (f.open(QIODevice::ReadOnly)) page = f.readAll();
    server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *s = server.nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [this, s] {
          const QByteArray req = s->peek(8192);
          if (!req.contains("\r\n\r\n")) return;
          s->readAll();
          const QByteArray target = req.split(' ').value(1);
          const QUrl url(QString::fromLatin1(target));
          QByteArray body;
          QByteArray type = "text/plain";
          if (url.path() == "/page.html") {
            body = page;
            type = "text/html; charset=utf-8";
          } else if (url.path() == "/report") {
            steps << QUrlQuery(url).queryItemValue("step", QUrl::FullyDecoded);
          }
          s->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                   "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
          s->disconnectFromHost();
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
  bool has(const QString &step) const { return steps.contains(step); }
};

}  // namespace

class TestBrowserE2E : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  std::unique_ptr<TelSim::TelSimThread> sim;
  MemoryUserDefaults defaults;
  MemoryCredentialStore credentials;
  std::unique_ptr<QVWebSockets> bridge;
  QString caFile;
  std::unique_ptr<PageServer> allowedPage, otherPage;

  QString spkiHash() const {
    return QString::fromLatin1(
        QCryptographicHash::hash(bridge->Certificate().publicKey().toDer(), QCryptographicHash::Sha256).toBase64());
  }

private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    qputenv("ORVALLE_RECONNECT_MS", "40");
    BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
    allowedPage = std::make_unique<PageServer>();
    otherPage = std::make_unique<PageServer>();
    QVERIFY(!allowedPage->page.isEmpty());
    defaults.setObject("QVBridgeAllowedOrigins", QStringList{allowedPage->origin()});

    sim = std::make_unique<TelSim::TelSimThread>(twoDeskOffice());
    QVERIFY2(sim->ok(), qPrintable(sim->error()));
    QVWebSockets::Options o;
    o.port = 0;
    o.identityFolder = dir.path();
    o.credentials = &credentials;
    bridge = std::make_unique<QVWebSockets>(o);
    auto session = Session::ResetSharedSession();
    session->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg((*sim)->port()), "ann", "pw-ann", "201", false,
                                    2, 0, {}, {});
    QVERIFY((*sim)->waitForLog("LoginResult OK ext=201", kWait));
    QTRY_VERIFY_WITH_TIMEOUT(bridge->IsListening(), kWait);
    caFile = dir.filePath("bridge.pem");
    QFile ca(caFile);
    QVERIFY(ca.open(QIODevice::WriteOnly));
    ca.write(bridge->Certificate().toPem());
  }
  void cleanupTestCase() {
    Session::SharedSession()->CloseSocket();
    bridge.reset();
    sim.reset();
  }

  void nodeWsRoundTrip() {
    const QString node = QStandardPaths::findExecutable("node");
    const QString modules = qEnvironmentVariable("ORVALLE_NODE_MODULES");
    ORVALLE_REQUIRE_SERVICE(!node.isEmpty(), "node (package nodejs)");
    ORVALLE_REQUIRE_SERVICE(QFile::exists(modules + "/ws/package.json"), "the Node module ws (package node-ws)");
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NODE_PATH", modules);
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList lines;
    connect(&client, &QProcess::readyReadStandardOutput, this, [&] {
      while (client.canReadLine()) lines << QString::fromUtf8(client.readLine()).trimmed();
    });
    client.start(node, {sourceDir() + "/ws-client.js", QString::number(bridge->Port()), caFile});
    QVERIFY(client.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(lines.contains("READY") || client.state() == QProcess::NotRunning, kWait);
    QVERIFY2(lines.contains("READY"), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains("REFUSED 403"));
    QVERIFY(lines.contains("PONG are-you-there"));
    QCOMPARE((*sim)->call(kOutside, "201"), QString());
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, kWait);
    QVERIFY2(client.exitCode() == 0 && lines.contains("PASS"), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains("CONNECTION CHANGED RINGING " + kOutside));
    QVERIFY((*sim)->waitForLog(QRegularExpression("req \\S+ Answer"), kWait));
    QVERIFY((*sim)->waitForLog(QRegularExpression("req \\S+ HangUp"), kWait));
    QTRY_COMPARE_WITH_TIMEOUT(Session::SharedSession()->Connections()->GetCopyOfEntities().size(), 0, kWait);
  }

  void chromiumPageRoundTrip() {
    QString chromium = QStandardPaths::findExecutable("chromium");
    ORVALLE_REQUIRE_SERVICE(!chromium.isEmpty(), "chromium (package chromium)");
    QTemporaryDir profile;
    auto start = [&](QProcess &p, PageServer &page) {
      p.setProcessChannelMode(QProcess::MergedChannels);
      p.start(chromium, {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                         "--user-data-dir=" + profile.path() + "/" + QString::number(page.server.serverPort()),
                         "--ignore-certificate-errors-spki-list=" + spkiHash(),
                         QStringLiteral("http://127.0.0.1:%1/page.html?port=%2")
                             .arg(page.server.serverPort())
                             .arg(bridge->Port())});
      return p.waitForStarted(10000);
    };
    // A page from another origin is refused.
    QProcess refused;
    QVERIFY(start(refused, *otherPage));
    QTRY_VERIFY_WITH_TIMEOUT(otherPage->has("REFUSED") || refused.state() == QProcess::NotRunning, kWait);
    QVERIFY2(otherPage->has("REFUSED"), qPrintable(otherPage->steps.join('|') + QString::fromUtf8(refused.readAll())));
    QVERIFY(!otherPage->has("OPEN"));
    refused.kill();
    refused.waitForFinished(10000);

    QProcess browser;
    QVERIFY(start(browser, *allowedPage));
    QTRY_VERIFY_WITH_TIMEOUT(allowedPage->has("READY") || browser.state() == QProcess::NotRunning, kWait);
    QVERIFY2(allowedPage->has("READY"), qPrintable(allowedPage->steps.join('|') + QString::fromUtf8(browser.readAll())));
    QCOMPARE((*sim)->call(kOutside, "201"), QString());
    QTRY_VERIFY_WITH_TIMEOUT(allowedPage->has("PASS") || allowedPage->has("BIG-FAILED") ||
                                 browser.state() == QProcess::NotRunning,
                             kWait);
    QVERIFY2(allowedPage->has("PASS"), qPrintable(allowedPage->steps.join('|')));
    QVERIFY(allowedPage->has("CONNECTION CHANGED RINGING"));
    QTRY_VERIFY_WITH_TIMEOUT(allowedPage->has("CLOSED 1000"), kWait);
    browser.kill();
    browser.waitForFinished(10000);
  }
};

QTEST_MAIN(TestBrowserE2E)
#include "tst_browser_e2e.moc"
