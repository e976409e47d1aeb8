// The blocking HTTP client of the plug-ins against a loopback server that
// answers with bytes of its choosing: framings, answers cut short, requests
// that must not go out, and the certificate checks of TLS.
#include <QTemporaryDir>
#include <QtTest>

#include "QVIntegration/SyncHttp.h"
#include "corvistapeer/LoopbackHttpServer.h"
#include "platform/SystemLog.h"
#include "telsim/TestCertificate.h"

using namespace CorvistaPeer;

// The tests start a loopback server with a callback that supplies the answer, send a blocking
// request and then check both sides: the Response the client returns and the requests the server
// recorded.
class TestSyncHttp : public QObject {
  Q_OBJECT
private slots:
  void answers_data();
  void answers();
  void requestForm();
  void unsafeRequestsAreNotSent_data();
  void unsafeRequestsAreNotSent();
  void tlsVerifiesThePeer_data();
  void tlsVerifiesThePeer();
};

// In these rows ok means that a whole HTTP answer arrived, whatever its status: 302 and 401 count
// as ok, while an answer cut short does not.
void TestSyncHttp::answers_data() {
  QTest::addColumn<QByteArray>("raw");  // what the server sends, then it closes
  QTest::addColumn<bool>("ok");
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QString>("error");  // part of the error when !ok
  QTest::newRow("declared length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << true << 200
                                   << QByteArray("hello") << "";
  // Each chunk is preceded by its size in hexadecimal: 5 bytes "hello" and 6 bytes " world" join
  // to the 11-byte body, and the chunk of size 0 ends it.
  QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                         "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
                           << true << 200 << QByteArray("hello world") << "";
  // With neither a length nor chunks, the closing of the connection marks the end of the body, so
  // here the close is not an error.
  QTest::newRow("up to the end of the stream") << QByteArray("HTTP/1.1 200 OK\r\n\r\nhello") << true << 200
                                               << QByteArray("hello") << "";
  // A 100 answer only announces the real one. The client has to skip it and report the 201 that
  // follows on the same stream.
  QTest::newRow("interim answer first")
      << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok") << true << 201
      << QByteArray("ok") << "";
  QTest::newRow("redirect is an answer, not followed")
      << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 0\r\n\r\n") << true
      << 302 << QByteArray() << "";
  QTest::newRow("refusal is an answer") << QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 4\r\n\r\nnope")
                                        << true << 401 << QByteArray("nope") << "";
  // Four of the ten declared bytes arrive. The partial body is not handed over: the response keeps
  // status 0 and an empty body.
  QTest::newRow("declared length cut short")
      << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf") << false << 0 << QByteArray()
      << "closed before the answer was whole";
  // The chunk announces 5 bytes and delivers 3, and the closing chunk of size 0 never comes.
  QTest::newRow("chunks cut short") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel")
                                    << false << 0 << QByteArray() << "closed before the answer was whole";
  QTest::newRow("head cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << false << 0 << QByteArray()
                                  << "closed before the answer was whole";
  // The blank line completes the head, so this row fails on the form of its first line and not for
  // being cut short.
  QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << false << 0 << QByteArray() << "not HTTP";
}

void TestSyncHttp::answers() {
  QFETCH(QByteArray, raw);
  QFETCH(bool, ok);
  QFETCH(int, status);
  QFETCH(QByteArray, body);
  QFETCH(QString, error);
  LoopbackHttpServer server;
  QVERIFY(server.start([&](const HttpRequest &) {
    HttpResponse r;
    // The bytes go out as given, which allows broken framing that a well-formed response could not
    // express.
    r.raw = raw;
    return r;
  }));
  const SyncHttp::Response reply = SyncHttp::get(QUrl(server.baseUrl() + "/x"), {}, 10000);
  QVERIFY2(reply.ok == ok, qPrintable(reply.error));
  QCOMPARE(reply.status, status);
  QCOMPARE(reply.body, body);
  if (!ok) QVERIFY2(reply.error.contains(error), qPrintable(reply.error));
  // One request in every row means that an answer cut short is not fetched again.
  QCOMPARE(server.requests().size(), 1);
}

void TestSyncHttp::requestForm() {
  LoopbackHttpServer server;
  QVERIFY(server.start([](const HttpRequest &) { return HttpResponse::json("{}"); }));
  // Built from encoded text so that the escapes, the dollar sign and the quotes stay as written.
  // They must reach the server unchanged, while the fragment after # is dropped, as it never
  // belongs in a request.
  const QUrl url = QUrl::fromEncoded(QByteArray(server.baseUrl().toUtf8() + "/a%20b/c?$filter=x%20eq%20'1'#frag"));
  const SyncHttp::Response reply =
      SyncHttp::post(url, {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                     "grant_type=refresh_token", 10000);
  QVERIFY2(reply.ok, qPrintable(reply.error));
  QCOMPARE(reply.body, QByteArray("{}"));
  const QList<HttpRequest> requests = server.requests();
  QCOMPARE(requests.size(), 1);
  const HttpRequest &r = requests.first();
  QCOMPARE(r.method, QByteArray("POST"));
  QCOMPARE(r.target, QByteArray("/a%20b/c?$filter=x%20eq%20'1'"));
  // The port is part of the host header because it is not the default one for HTTP. The server's
  // header map is looked up by lower-case names.
  QCOMPARE(r.headers.value("host"), QByteArray("127.0.0.1:" + QByteArray::number(server.port())));
  QCOMPARE(r.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
  QCOMPARE(r.headers.value("accept"), QByteArray("application/json"));
  // The caller gives no length; the client adds it from the body: 10 for "grant_type", 1 for the
  // equals sign and 13 for "refresh_token" make 24.
  QCOMPARE(r.headers.value("content-length"), QByteArray("24"));
  // Bodies come uncompressed, so that the bound counts what is used.
  QCOMPARE(r.headers.value("accept-encoding"), QByteArray("identity"));
  QCOMPARE(r.body, QByteArray("grant_type=refresh_token"));
}

void TestSyncHttp::unsafeRequestsAreNotSent_data() {
  QTest::addColumn<QByteArray>("method");
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<QByteArray>("value");
  // Sent as it stands, the text after the line break would be read as a header of its own.
  QTest::newRow("line break in a value") << QByteArray("GET") << QByteArray("Authorization")
                                         << QByteArray("Bearer AT\r\nX-Injected: 1");
  QTest::newRow("bare line feed in a value") << QByteArray("GET") << QByteArray("Accept")
                                             << QByteArray("a\nGET /other HTTP/1.1");
  QTest::newRow("line break in a name") << QByteArray("GET") << QByteArray("X-A\r\nX-B") << QByteArray("1");
  QTest::newRow("colon in a name") << QByteArray("GET") << QByteArray("X-A: 1\r\nX-B") << QByteArray("1");
  // The method comes first on the request line, so this one would complete that line by itself and
  // choose another path.
  QTest::newRow("space in the method") << QByteArray("GET /other HTTP/1.1\r\n") << QByteArray("Accept")
                                       << QByteArray("a");
}

void TestSyncHttp::unsafeRequestsAreNotSent() {
  QFETCH(QByteArray, method);
  QFETCH(QByteArray, name);
  QFETCH(QByteArray, value);
  // A working server is needed here: without one, the request would fail anyway and prove nothing
  // about the check.
  LoopbackHttpServer server;
  QVERIFY(server.start([](const HttpRequest &) { return HttpResponse::json("{}"); }));
  const SyncHttp::Response reply = SyncHttp::request(method, QUrl(server.baseUrl() + "/x"), {{name, value}}, {}, 10000);
  QVERIFY(!reply.ok);
  // All rows expect the same error text, which sets a refusal before sending apart from a network
  // failure.
  QCOMPARE(reply.error, QStringLiteral("invalid request"));
  // Nothing went out: the next request is the first the server sees.
  QVERIFY(SyncHttp::get(QUrl(server.baseUrl() + "/next"), {}, 10000).ok);
  const QList<HttpRequest> seen = server.requests();
  QCOMPARE(seen.size(), 1);
  QCOMPARE(seen.first().path, QStringLiteral("/next"));
}

void TestSyncHttp::tlsVerifiesThePeer_data() {
  QTest::addColumn<bool>("trusted");  // the server's certificate is made known to the client
  QTest::addColumn<bool>("ok");
  QTest::newRow("trusted") << true << true;
  QTest::newRow("not trusted") << false << false;
}

void TestSyncHttp::tlsVerifiesThePeer() {
  QFETCH(bool, trusted);
  QFETCH(bool, ok);
  // Each row gets a newly made certificate and key in its own directory, which is removed when the
  // row ends.
  QTemporaryDir dir;
  const TelSim::TestCertificate cert = TelSim::makeTestCertificate(dir.path());
  QVERIFY2(cert.ok(), qPrintable(cert.error));
  QFile keyFile(cert.keyFile);
  QVERIFY(keyFile.open(QIODevice::ReadOnly));
  LoopbackHttpServer server;
  // The key type has to be named as elliptic curve, because QSslKey does not work it out from the
  // file's contents.
  QVERIFY(server.start([](const HttpRequest &) { return HttpResponse::json("{}"); }, 0, cert.certificate,
                       QSslKey(keyFile.readAll(), QSsl::Ec)));
  // The certificate itself serves as the extra authority. Without it the client has no reason to
  // accept this server, and the request must fail.
  SyncHttp::setExtraCaCertificates(trusted ? QList<QSslCertificate>{cert.certificate} : QList<QSslCertificate>{});
  const SyncHttp::Response reply = SyncHttp::get(QUrl(server.baseUrl() + "/x"), {}, 10000);
  // The setting belongs to no single request and would outlast this row. It is cleared before the
  // checks because a failing check leaves the function at once.
  SyncHttp::setExtraCaCertificates({});
  QVERIFY2(reply.ok == ok, qPrintable(reply.error));
  // A refused certificate ends the exchange during the handshake, before any HTTP is sent, so in
  // that case the server must have recorded no request.
  if (ok)
    QCOMPARE(reply.body, QByteArray("{}"));
  else
    QCOMPARE(server.requests().size(), 0);
}

QTEST_GUILESS_MAIN(TestSyncHttp)
#include "tst_synchttp.moc"
