// The Linux desktop services behind the bridge: programs and URLs, silent
// HTTP requests, sounds and the clipboard.
#include <QFile>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/HttpClient.h"
#include "platform/Pasteboard.h"
#include "platform/SoundPlayer.h"
#include "platform/Workspace.h"

namespace {
// Built from ORVALLE_SOURCE_DIR, so the variable must name the source tree when the test runs;
// unset, the path would start at /tests.
QString script() { return qEnvironmentVariable("ORVALLE_SOURCE_DIR") + "/tests/telephony/write-args.sh"; }

// Answers every request with 200 after it was counted; or never answers.
class TinyHttpServer : public QTcpServer {
public:
  // When false, a request is still counted but gets no reply and its socket stays open, so the
  // client has to end the wait by itself.
  bool answer = true;
  int requests = 0;
  QStringList paths;
  TinyHttpServer() {
    connect(this, &QTcpServer::newConnection, this, [this] {
      // One newConnection signal may stand for several waiting sockets, hence the loop until none
      // is left. The sockets are children of the server and go with it.
      while (QTcpSocket *s = nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [this, s] {
          const QByteArray data = s->readAll();
          // The rest of a request that arrives in a second piece does not start with "GET " and so
          // is not counted as another request.
          if (!data.startsWith("GET ")) return;
          ++requests;
          // The request line "GET /x HTTP/1.1" split at spaces has "/x" at index 1; value() gives
          // an empty array where there is no such part.
          paths << QString::fromLatin1(data.split(' ').value(1));
          // The reply may be cached for an hour by its max-age, so a client with a cache could
          // answer the second identical request itself, and the request count would show it.
          if (answer)
            s->write("HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        });
      }
    });
  }
};
}  // namespace

class TestDesktopServices : public QObject {
  Q_OBJECT
private slots:
  void fullPath_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::newRow("absolute executable") << "/bin/sh" << true;
    QTest::newRow("name on PATH") << "sh" << true;
    QTest::newRow("absolute, not executable") << "<plain file>" << false;
    QTest::newRow("relative path") << "bin/sh" << false;
    QTest::newRow("unknown") << "no-such-program-orvalle" << false;
    QTest::newRow("empty") << "" << false;
  }
  void fullPath() {
    QFETCH(QString, name);
    QFETCH(bool, found);
    QTemporaryDir dir;
    // The row holds a placeholder because the temporary folder's path is known only here. The file
    // exists but has no execute bit, so being there is not enough to be found.
    if (name == "<plain file>") {
      name = dir.filePath("notes.txt");
      QFile f(name);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    DesktopWorkspace ws;
    const QString path = ws.fullPathForApplication(name);
    QCOMPARE(!path.isEmpty(), found);
    if (found) QVERIFY(QFileInfo(path).isAbsolute());
  }

  // Arguments reach the program one by one, never through a shell.
  void launchKeepsArguments() {
    QTemporaryDir dir;
    const QString out = dir.filePath("args.txt");
    // Set before the launch, so that the started script can inherit the path it is to write to.
    qputenv("ORVALLE_ARGS_FILE", out.toLocal8Bit());
    // Each argument but the first holds something a shell would act on: spaces that split, a
    // command substitution that would create "owned", separators and quotes.
    const QStringList args{"-Caller=01632960123", "x --flag y", "$(touch " + dir.filePath("owned") + ")", "a;b&c|d",
                           "'\"quoted\"'"};
    DesktopWorkspace ws;
    QVERIFY(ws.launchApplication(script(), args));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()), args.join('\n') + '\n');
    QVERIFY(!QFile::exists(dir.filePath("owned")));
    QVERIFY(!ws.launchApplication(QString(), {}));
  }

  void openURLRefusesRelative() {
    DesktopWorkspace ws;
    QVERIFY(!ws.openURL(QUrl("crm/?n=1")));
    QVERIFY(!ws.openURL(QUrl()));
  }

  // Two identical requests both reach the server: nothing comes from a cache.
  void silentRequestsAlwaysGoOut() {
    TinyHttpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // listen() was given no port and picks a free one, so the URL can be built only after it.
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/ring?n=01632960123").arg(server.serverPort()));
    NetworkHttpClient client;
    QCOMPARE(client.timeoutMs(), 30000);
    int done = 0;
    HttpClient::Reply last;
    client.get(url, [&](const HttpClient::Reply &r) {
      ++done;
      last = r;
    });
    QCOMPARE(server.requests, 0);  // asynchronous: get() returned at once
    // Server and client share this thread; the waiting macro runs the event loop that lets both
    // proceed, where a blocking wait would stall them.
    QTRY_COMPARE(done, 1);
    QCOMPARE(last.status, 200);
    QCOMPARE(last.body, QByteArray("ok"));
    client.get(url, [&](const HttpClient::Reply &) { ++done; });
    QTRY_COMPARE(done, 2);
    QCOMPARE(server.requests, 2);
  }

  // The client's bound is 300 ms and the test waits up to 10 s, so a slow machine does not fail
  // it. A timeout is reported through the callback, as a reply with a non-empty error.
  void silentRequestTimesOut() {
    TinyHttpServer server;
    server.answer = false;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    NetworkHttpClient client(300);
    bool failed = false;
    client.get(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(server.serverPort())),
               [&](const HttpClient::Reply &r) { failed = !r.error.isEmpty(); });
    QTRY_VERIFY_WITH_TIMEOUT(failed, 10000);
  }

  void onePlayerPerSound() {
    MediaSoundPlayer player;
    QTemporaryDir dir;
    const QString missing = QUrl::fromLocalFile(dir.filePath("missing.wav")).toString();
    // Connected before the first play, so that an early end is counted too.
    QSignalSpy finished(&player, &SoundPlayer::finished);
    player.play(missing);
    player.play(missing);
    QCOMPARE(player.playerCount(), 1);
    player.play(QUrl::fromLocalFile(dir.filePath("other.wav")).toString());
    QCOMPARE(player.playerCount(), 2);
    // A file that cannot be played still ends its play.
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 1, 10000);
    player.stop();
  }

  void clipboard() {
    ClipboardPasteboard board;
    board.setText("(01632) 96-01 23");
    QCOMPARE(board.texts(), QStringList{"(01632) 96-01 23"});
    // A null text leaves an empty list, not a list with one empty string.
    board.setText(QString());
    QCOMPARE(board.texts(), QStringList());
  }
};

// The clipboard needs a GUI application object, so the guiless main used for tests without one
// would not do here.
QTEST_MAIN(TestDesktopServices)
#include "test_desktop_services.moc"
