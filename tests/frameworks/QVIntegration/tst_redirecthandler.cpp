// The loopback redirect listener: 127.0.0.1 only, one outcome then closed,
// other requests ignored, a busy port refused, a time-out reported.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "QVIntegration/RedirectHandler.h"

namespace {
class Recorder : public RedirectHandlerDelegate {
public:
  // Joins both values so that one comparison covers them: code C with state S becomes "C|S", and a
  // missing state leaves the bar at the end.
  void handleCode(const QString &code, const QString &state) override { codes << code + "|" + state; }
  void redirectResponse(const QVariantMap &parameters) override { responses << parameters; }
  QStringList codes;
  QList<QVariantMap> responses;
};
}  // namespace

class TestRedirectHandler : public QObject {
  Q_OBJECT
private slots:
  void oneOutcomeThenClosed_data();
  void oneOutcomeThenClosed();
  void strayRequestsKeepItListening();
  void busyPortIsRefused();
  void timeoutIsAnOutcome();
  void cancelCallsNothing();

private:
  // Returns at once with an unfinished reply. Callers wait for it with the QTRY macros, which keep
  // the event loop running, and release it with deleteLater().
  QNetworkReply *get(const QString &url) {
    QNetworkRequest r{QUrl(url)};
    return nam_.get(r);
  }
  QNetworkAccessManager nam_;
};

void TestRedirectHandler::oneOutcomeThenClosed_data() {
  QTest::addColumn<QString>("query");
  QTest::addColumn<QString>("code");
  QTest::addColumn<QString>("error");
  // The encoded %2B has to arrive as a plus sign. Decoding the value twice, with plus read as a
  // space, would give "C 1" instead.
  QTest::newRow("code and state") << "/?code=C%2B1&state=S-1" << "C+1|S-1" << "";
  QTest::newRow("code without state") << "/?code=C1" << "C1|" << "";
  QTest::newRow("denied") << "/?error=access_denied&error_description=no&state=S" << "" << "access_denied";
}

void TestRedirectHandler::oneOutcomeThenClosed() {
  QFETCH(QString, query);
  QFETCH(QString, code);
  QFETCH(QString, error);
  Recorder rec;
  RedirectHandler handler(&rec);
  // Port 0 lets the system pick a free port, so test runs do not collide on a fixed one.
  QVERIFY(handler.listenOnPort(0));
  QCOMPARE(handler.listenAddress(), QHostAddress(QHostAddress::LocalHost));
  // Read while the listener is open, because the probe at the end needs the number after the
  // handler has closed.
  const quint16 port = handler.port();
  QNetworkReply *reply = get(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(query));
  QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
  QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
  QVERIFY(reply->readAll().contains("close this window"));
  reply->deleteLater();
  // An empty expected code marks the rows that report an error. Either way exactly one of the two
  // callbacks fires, and it fires once.
  if (!code.isEmpty()) {
    QCOMPARE(rec.codes, QStringList{code});
    QVERIFY(rec.responses.isEmpty());
  } else {
    QVERIFY(rec.codes.isEmpty());
    QCOMPARE(rec.responses.size(), 1);
    QCOMPARE(rec.responses.first().value("error").toString(), error);
  }
  QVERIFY(!handler.isListening());
  // Nothing listens on the port any more.
  QTcpSocket probe;
  probe.connectToHost(QHostAddress::LocalHost, port);
  QVERIFY(!probe.waitForConnected(2000));
}

void TestRedirectHandler::strayRequestsKeepItListening() {
  Recorder rec;
  RedirectHandler handler(&rec);
  QVERIFY(handler.listenOnPort(0));
  // Browsers ask for this icon on their own, so such a request may come before the real redirect.
  // It gets a 404 and must neither use up the single outcome nor close the port.
  QNetworkReply *stray = get(QStringLiteral("http://127.0.0.1:%1/favicon.ico").arg(handler.port()));
  QTRY_VERIFY_WITH_TIMEOUT(stray->isFinished(), 10000);
  QCOMPARE(stray->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
  stray->deleteLater();
  QVERIFY(handler.isListening());
  QVERIFY(rec.codes.isEmpty() && rec.responses.isEmpty());
  QNetworkReply *real = get(QStringLiteral("http://127.0.0.1:%1/?code=C&state=S").arg(handler.port()));
  QTRY_VERIFY_WITH_TIMEOUT(real->isFinished(), 10000);
  real->deleteLater();
  QCOMPARE(rec.codes, QStringList{"C|S"});
}

void TestRedirectHandler::busyPortIsRefused() {
  QTcpServer holder;
  // The holder binds the same loopback address as the handler, so the two really compete for the
  // port.
  QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
  Recorder rec;
  RedirectHandler handler(&rec);
  QVERIFY(!handler.listenOnPort(holder.serverPort()));
  QVERIFY(!handler.isListening());
  holder.close();
  // A new attempt can start once the port is free.
  QVERIFY(handler.listenOnPort(0));
}

void TestRedirectHandler::timeoutIsAnOutcome() {
  Recorder rec;
  RedirectHandler handler(&rec);
  // Set before listening starts. The time-out reaches the delegate through redirectResponse, like
  // a refusal by the server, with "timeout" as the error value.
  handler.setTimeoutMs(200);
  QVERIFY(handler.listenOnPort(0));
  // The 10 seconds are only an upper bound for slow machines; the wait ends as soon as the
  // response is recorded.
  QTRY_COMPARE_WITH_TIMEOUT(rec.responses.size(), 1, 10000);
  QCOMPARE(rec.responses.first().value("error").toString(), QStringLiteral("timeout"));
  QVERIFY(!handler.isListening());
}

void TestRedirectHandler::cancelCallsNothing() {
  Recorder rec;
  RedirectHandler handler(&rec);
  handler.setTimeoutMs(100);
  QVERIFY(handler.listenOnPort(0));
  handler.cancel();
  // Waits three times the 100 ms time-out with the event loop running, so a timer that survived
  // cancel() would fire here and be recorded.
  QTest::qWait(300);
  QVERIFY(rec.codes.isEmpty() && rec.responses.isEmpty());
  QVERIFY(!handler.isListening());
}

// Networking needs only an event loop, so no GUI application is created.
QTEST_GUILESS_MAIN(TestRedirectHandler)
#include "tst_redirecthandler.moc"
