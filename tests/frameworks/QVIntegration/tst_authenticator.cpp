// The OAuth client: form bodies of both token requests, the answers it
// accepts and refuses, PKCE against the stand-in identity service, renewal
// of the access token once for many threads, refresh-token rotation.
#include <QtTest>
#include <atomic>
#include <vector>

#include "tests/common/OwnThread.h"
#include "QVIntegration/Authenticator.h"
#include "QVIntegration/SyncHttp.h"
#include "corvistapeer/DynamicsPeer.h"

using namespace CorvistaPeer;

namespace {
// Splits at & and = before decoding, so an encoded separator stays part of its value: code=a%26b
// gives "a&b". A + is left as it stands, since percent decoding does not turn it into a space; the
// bodies tested here write a space as %20. Of a repeated field the last value wins.
QMap<QString, QString> decodeForm(const QByteArray &body) {
  QMap<QString, QString> fields;
  for (const QByteArray &item : body.split('&')) {
    const qsizetype eq = item.indexOf('=');
    fields.insert(QUrl::fromPercentEncoding(item.left(eq)), QUrl::fromPercentEncoding(item.mid(eq + 1)));
  }
  return fields;
}

// Makes a client with fixed identity values; the token URL decides which server a test talks to.
// The sign-in page is a dummy address, so tests that really fetch it set the peer's URL
// afterwards. Without a refresh argument the client starts with no stored refresh token.
std::shared_ptr<Authenticator> makeAuth(const QString &tokenUrl, const QString &refresh = {}) {
  auto a = std::make_shared<Authenticator>(QStringLiteral("cid"), refresh, QStringLiteral("https://org.example:8443/x"),
                                           QStringLiteral("http://127.0.0.1:21083"));
  a->setKTokenEndpointURL(tokenUrl);
  a->setKAuthServerURL(QStringLiteral("https://idp.example/common/oauth2/authorize"));
  a->setIntGUID(QStringLiteral("INST-1"));
  return a;
}
}  // namespace

// Each test builds its own client and, where it needs one, its own loopback server, so no token or
// request count carries over from one slot to the next.
class TestAuthenticator : public QObject {
  Q_OBJECT
private slots:
  void refreshBodyIsTheGoldenForm();
  void codeBodyKeepsEachValueWhole();
  void authorisationUrlCarriesStateResourceAndChallenge();
  void codeExchangeWithPkceAgainstPeer();
  void codeFromAnotherRequestIsRefused();
  void answers_data();
  void answers();
  void rotatedRefreshTokenReplacesTheOld();
  void expiredTokenRenewedOnceForManyThreads();
  void tokenEndpointOverPlainHttpElsewhereIsRefused();
  void hangingEndpointTimesOut();
  void abandonedRequestEndsBeforeItsTimeOut();
};

void TestAuthenticator::refreshBodyIsTheGoldenForm() {
  // Nothing is sent here, only the body is built. The token holds characters that mean something
  // in a form body; unencoded, the & would start a new field and the + could be read as a space.
  auto a = makeAuth(QStringLiteral("http://127.0.0.1:1/token"), QStringLiteral("RT+1/=&%"));
  QCOMPARE(a->refreshRequestBody(),
           QByteArray("refresh_token=RT%2B1%2F%3D%26%25&client_id=cid&grant_type=refresh_token"
                      "&resource=https%3A%2F%2Forg.example%3A8443%2Fx"));
}

void TestAuthenticator::codeBodyKeepsEachValueWhole() {
  auto a = makeAuth(QStringLiteral("http://127.0.0.1:1/token"));
  // Without an authorisation request there is no verifier to send.
  QCOMPARE(a->codeRequestBody(QStringLiteral("a+b/c=d&e%f g")),
           QByteArray("grant_type=authorization_code&client_id=cid&code=a%2Bb%2Fc%3Dd%26e%25f%20g"
                      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A21083&resource=https%3A%2F%2Forg.example%3A8443%2Fx"));
  // Building the sign-in URL also creates the PKCE verifier and keeps it in the client, so code
  // bodies made from now on carry it as an extra field.
  a->authRequestURLWithState(QStringLiteral("S"));
  const QByteArray body = a->codeRequestBody(QStringLiteral("C"));
  QVERIFY(body.startsWith("grant_type=authorization_code&client_id=cid&code=C&redirect_uri="));
  const QMap<QString, QString> fields = decodeForm(body);
  QCOMPARE(fields.value("redirect_uri"), QStringLiteral("http://127.0.0.1:21083"));
  QCOMPARE(fields.value("resource"), QStringLiteral("https://org.example:8443/x"));
  // 43 characters is the shortest verifier PKCE allows.
  QVERIFY(fields.value("code_verifier").size() >= 43);
}

void TestAuthenticator::authorisationUrlCarriesStateResourceAndChallenge() {
  auto a = makeAuth(QStringLiteral("http://127.0.0.1:1/token"));
  // The & in the state would end the parameter early if it were not encoded; FullyDecoded below
  // gives back the original text.
  const QUrl url = a->authRequestURLWithState(QStringLiteral("st&ate"));
  QCOMPARE(url.toString(QUrl::RemoveQuery), QStringLiteral("https://idp.example/common/oauth2/authorize"));
  const QUrlQuery q(url);
  QCOMPARE(q.queryItemValue("response_type"), QStringLiteral("code"));
  QCOMPARE(q.queryItemValue("client_id"), QStringLiteral("cid"));
  QCOMPARE(q.queryItemValue("state", QUrl::FullyDecoded), QStringLiteral("st&ate"));
  QCOMPARE(q.queryItemValue("redirect_uri", QUrl::FullyDecoded), QStringLiteral("http://127.0.0.1:21083"));
  QCOMPARE(q.queryItemValue("resource", QUrl::FullyDecoded), QStringLiteral("https://org.example:8443/x"));
  QCOMPARE(q.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
  // The verifier is read back out of a code request body. This ties the two halves together: the
  // challenge in the URL must be the hash of the very verifier sent later.
  const QString verifier = decodeForm(a->codeRequestBody(QStringLiteral("C"))).value("code_verifier");
  QCOMPARE(q.queryItemValue("code_challenge"), Authenticator::codeChallengeFor(verifier));
  // base64url(SHA-256) without padding, worked out with another tool.
  QCOMPARE(Authenticator::codeChallengeFor(QStringLiteral("dBjftJeZ4CVP-mJ92K0tb0-YAeA9d4aSTsJmUzAvZjY")),
           QStringLiteral("jBfLjna9yMV29lWZqW5TDTn02-5LpWOZsFZa21fZo0E"));
}

void TestAuthenticator::codeExchangeWithPkceAgainstPeer() {
  DynamicsPeer peer;
  QVERIFY(peer.start());
  auto a = makeAuth(peer.tokenUrl());
  a->setKAuthServerURL(peer.authorizeUrl());
  // Play the browser: the authorise page redirects with a code.
  const SyncHttp::Response page = SyncHttp::get(a->authRequestURLWithState(QStringLiteral("S1")), {});
  // Status 302 shows that the client hands back the redirect itself instead of following it.
  QCOMPARE(page.status, 302);
  const HttpRequest authorize = peer.server().requests().constLast();
  QCOMPARE(authorize.queryValue("state"), QStringLiteral("S1"));
  // The peer accepts C1 for its first sign-in request, so the code is written out here and not
  // parsed from the redirect.
  const QString code = QStringLiteral("C1");
  QVERIFY(a->retrieveTokensWithCode(code));
  QVERIFY(a->authorized());
  QVERIFY(a->refreshToken().startsWith("RT"));
  QCOMPARE(peer.tokenRequests().size(), 1);
  const HttpRequest post = peer.tokenRequests().first();
  QCOMPARE(post.method, QByteArray("POST"));
  QCOMPARE(post.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
  const QMap<QString, QString> form = decodeForm(post.body);
  QCOMPARE(form.value("grant_type"), QStringLiteral("authorization_code"));
  QCOMPARE(form.value("code"), code);
  QCOMPARE(form.value("resource"), QStringLiteral("https://org.example:8443/x"));
  QVERIFY(!a->accessToken().isEmpty());
  QCOMPARE(peer.tokenRequests().size(), 1);  // the fresh token is used, not renewed
}

void TestAuthenticator::codeFromAnotherRequestIsRefused() {
  DynamicsPeer peer;
  QVERIFY(peer.start());
  auto a = makeAuth(peer.tokenUrl());
  a->setKAuthServerURL(peer.authorizeUrl());
  // The peer has to receive the first request, as this is where it learns the challenge that C1 is
  // tied to.
  QCOMPARE(SyncHttp::get(a->authRequestURLWithState(QStringLiteral("S1")), {}).status, 302);
  // A second request makes a new verifier: the first request's code no
  // longer matches its challenge (an intercepted code is worthless).
  a->authRequestURLWithState(QStringLiteral("S2"));
  QVERIFY(!a->retrieveTokensWithCode(QStringLiteral("C1")));
  QVERIFY(!a->authorized());
}

// Each row starts with refresh token RT0 and access token AT0, the latter with 100 seconds left.
// RT0, AT0 and 100 as expected values therefore mean that a refused answer changed nothing.
void TestAuthenticator::answers_data() {
  QTest::addColumn<bool>("byCode");
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("refreshAfter");
  QTest::addColumn<QString>("accessAfter");
  QTest::addColumn<int>("lifetime");  // -1: no token held

  QTest::newRow("code: full answer, expires_in text")
      << true << 200 << QByteArray(R"({"access_token":"AT9","refresh_token":"RT9","expires_in":"3599"})") << true
      << "RT9" << "AT9" << 3599;
  QTest::newRow("code: expires_in number")
      << true << 200 << QByteArray(R"({"access_token":"AT9","refresh_token":"RT9","expires_in":3599})") << true
      << "RT9" << "AT9" << 3599;
  // A code exchange replaces the old sign-in completely: without a new refresh token RT0 is
  // dropped. A refresh without one, further down, keeps RT0.
  QTest::newRow("code: no refresh token")
      << true << 200 << QByteArray(R"({"access_token":"AT9","expires_in":3599})") << true << "" << "AT9" << 3599;
  // The X in the error body must not be taken over, although it stands in the usual field.
  QTest::newRow("code: error with HTTP 400")
      << true << 400 << QByteArray(R"({"error":"invalid_grant","refresh_token":"X"})") << false << "RT0" << "AT0"
      << 100;
  QTest::newRow("code: no access token") << true << 200 << QByteArray(R"({"refresh_token":"RT9"})") << false << "RT0"
                                         << "AT0" << 100;
  // Valid JSON, but not an object, so there are no fields to read.
  QTest::newRow("code: JSON list") << true << 200 << QByteArray("[]") << false << "RT0" << "AT0" << 100;
  QTest::newRow("code: not JSON") << true << 200 << QByteArray("<html>busy</html>") << false << "RT0" << "AT0" << 100;
  QTest::newRow("refresh: new access token")
      << false << 200 << QByteArray(R"({"access_token":"AT9","expires_in":"3599"})") << true << "RT0" << "AT9" << 3599;
  QTest::newRow("refresh: error") << false << 401 << QByteArray(R"({"error":"invalid_grant"})") << false << "RT0"
                                  << "AT0" << 100;
  // Status 200 alone is no success; the access token has to be there.
  QTest::newRow("refresh: empty object") << false << 200 << QByteArray("{}") << false << "RT0" << "AT0" << 100;
}

void TestAuthenticator::answers() {
  QFETCH(bool, byCode);
  QFETCH(int, status);
  QFETCH(QByteArray, body);
  QFETCH(bool, ok);
  QFETCH(QString, refreshAfter);
  QFETCH(QString, accessAfter);
  QFETCH(int, lifetime);
  LoopbackHttpServer server;
  // The handler reads body and status by reference; both are declared before the server and so
  // outlive it.
  QVERIFY(server.start([&](const HttpRequest &) { return HttpResponse::json(body, status); }));
  auto a = makeAuth(server.baseUrl() + "/token", QStringLiteral("RT0"));
  a->setAccessToken(QStringLiteral("AT0"), 100);
  const bool result = byCode ? a->retrieveTokensWithCode(QStringLiteral("C")) : a->refreshAccessToken();
  QCOMPARE(result, ok);
  QCOMPARE(a->refreshToken(), refreshAfter);
  QCOMPARE(a->accessToken().isEmpty() ? QString() : a->accessToken(), accessAfter);
  const qint64 left = QDateTime::currentDateTimeUtc().secsTo(a->accessTokenExpiry());
  // The expiry is a point in time, so the seconds left shrink while the test runs. Up to 30 are
  // allowed for: a lifetime of 3599 accepts 3569 to 3599.
  QVERIFY2(left <= lifetime && left >= lifetime - 30, qPrintable(QString::number(left)));
  // Counts the request made above and no other: reading a token that still has time left must not
  // start a renewal.
  QCOMPARE(server.requests().size(), 1);
}

void TestAuthenticator::rotatedRefreshTokenReplacesTheOld() {
  DynamicsPeer peer;
  peer.setRotateRefreshTokens(true);
  peer.addRefreshToken(QStringLiteral("RT-old"));
  QVERIFY(peer.start());
  auto a = makeAuth(peer.tokenUrl(), QStringLiteral("RT-old"));
  QString stored;
  // The callback gets the instance's GUID with the new token, so a caller can store it under the
  // right instance. Without this, a restart would come back with a token the server has revoked.
  a->setRefreshTokenChanged([&stored](const QString &id, const QString &token) { stored = id + "=" + token; });
  QVERIFY(a->refreshAccessToken());
  QVERIFY(a->refreshToken() != "RT-old");
  QCOMPARE(stored, "INST-1=" + a->refreshToken());
  // The peer revoked the old one: only the new one still works.
  QVERIFY(a->refreshAccessToken());
}

void TestAuthenticator::expiredTokenRenewedOnceForManyThreads() {
  DynamicsPeer peer;
  peer.addRefreshToken(QStringLiteral("RT1"));
  QVERIFY(peer.start());
  auto a = makeAuth(peer.tokenUrl(), QStringLiteral("RT1"));
  a->setAccessToken(QStringLiteral("old"), 0);  // expired
  std::vector<std::future<QString>> futures;
  // The lambda copies the shared pointer, so the client lives until the last thread is done with
  // it. All eight calls start from the same expired token and compete for the renewal.
  for (int i = 0; i < 8; ++i) futures.push_back(onOwnThread([a] { return a->accessToken(); }));
  for (auto &f : futures) QVERIFY(f.get().startsWith("AT"));
  // One request serves all eight callers: whoever finds a renewal under way has to use its result.
  // With a server that rotates refresh tokens, a second renewal with the old one would fail.
  QCOMPARE(peer.tokenRequests().size(), 1);
  QCOMPARE(decodeForm(peer.tokenRequests().first().body).value("grant_type"), QStringLiteral("refresh_token"));
}

void TestAuthenticator::tokenEndpointOverPlainHttpElsewhereIsRefused() {
  auto a = makeAuth(QStringLiteral("http://idp.example/common/oauth2/token"), QStringLiteral("RT1"));
  QVERIFY(!a->refreshAccessToken());
  QVERIFY(a->accessToken().isEmpty());
  QVERIFY(!SyncHttp::isSecureOrLoopback(QUrl("http://10.0.0.1/x")));
  QVERIFY(SyncHttp::isSecureOrLoopback(QUrl("http://127.0.0.1:9/x")));
  QVERIFY(SyncHttp::isSecureOrLoopback(QUrl("https://org.example")));
}

void TestAuthenticator::hangingEndpointTimesOut() {
  LoopbackHttpServer server;
  QVERIFY(server.start([](const HttpRequest &) {
    HttpResponse r;
    // The server takes the request and leaves it unanswered, so the client's own limit of 300 ms
    // has to end the call.
    r.hang = true;
    return r;
  }));
  auto a = makeAuth(server.baseUrl() + "/token", QStringLiteral("RT1"));
  a->setTimeoutMs(300);
  QVERIFY(!a->refreshAccessToken());
  // A time-out says nothing about the refresh token, so it is kept for the next try.
  QCOMPARE(a->refreshToken(), QStringLiteral("RT1"));
}

void TestAuthenticator::abandonedRequestEndsBeforeItsTimeOut() {
  LoopbackHttpServer server;
  QVERIFY(server.start([](const HttpRequest &) {
    HttpResponse r;
    r.hang = true;
    return r;
  }));
  // Atomic because two threads use them: the test raises abandoned, the request thread raises
  // sent.
  std::atomic<bool> abandoned{false};
  std::atomic<bool> sent{false};
  // A time-out far beyond the test's own: only abandoning ends the request.
  std::future<SyncHttp::Response> future = onOwnThread([&] {
    // The scope is given the address of the flag, not its value, so the flag has to outlive it and
    // can be raised while the request is waiting.
    SyncHttp::AbandonScope scope(&abandoned);
    // Raised just before the request starts, so abandoning may hit it shortly before or in the
    // middle; both must end it.
    sent = true;
    return SyncHttp::get(QUrl(server.baseUrl() + "/slow"), {}, 3600000);
  });
  QTRY_VERIFY_WITH_TIMEOUT(sent.load(), 10000);
  abandoned = true;
  // Returns long before the hour given as time-out. The flag stays raised afterwards, so the
  // request that follows shows that the scope, not the flag alone, is what ends a request.
  const SyncHttp::Response response = future.get();
  QVERIFY(!response.ok);
  QCOMPARE(response.error, QStringLiteral("request abandoned"));
  // Outside a scope requests are unaffected.
  QVERIFY(!SyncHttp::get(QUrl(server.baseUrl() + "/slow"), {}, 200).error.contains("abandoned"));
}

QTEST_GUILESS_MAIN(TestAuthenticator)
#include "tst_authenticator.moc"
