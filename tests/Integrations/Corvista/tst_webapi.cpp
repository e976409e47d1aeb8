// The Web API client against the loopback organisation: request form,
// paging, failures, the copy of records into contacts and the signed-in user.
#include <QJsonDocument>
#include <QtTest>

#include "CorvistaTestSupport.h"
#include "WebAPI.h"
#include "tests/common/PeakMemory.h"

using namespace CorvistaPeer;
using namespace CorvistaTest;

// What a flooding peer gets into the sockets' buffers on both sides (its
// own send buffer, ours fixed at connect) before the client stops reading.
constexpr qint64 kSocketSlack = 8LL << 20;

// Drives the Web API client against a scripted peer on the loopback and checks both ends: what a
// query returns, and which requests the peer recorded. A networked test builds its own Environment
// and peer, so request counts start from zero and no token or log line carries over from another
// test. The client gets its access token from the same peer, which records token requests apart
// from data requests; an override that answers one kind must therefore let the other through. A
// failed query gives an empty optional, which the tests keep distinct from a list without records.
// The query string and the copying of records into contacts are static functions, tested without a
// peer.
class TestWebAPI : public QObject {
  Q_OBJECT
private slots:
  void requestFormAndPaging();
  void filterReachesTheServiceIntact();
  void failures_data();
  void failures();
  void queryString();
  void copies_data();
  void copies();
  void whoAmI();
  void whoAmIWithoutUserIdAsksOnce();
  void expiredTokenRenewedBeforeTheRequest();
  void hangingServiceTimesOut();
  void hugeAnswersAreDropped_data();
  void hugeAnswersAreDropped();
};

// Follows an unfiltered query over both pages and pins the form of the first request. The token
// exchange that precedes it is not among the data requests, so two pages make exactly two entries.
void TestWebAPI::requestFormAndPaging() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  WebAPI api(authFor(peer));
  const auto records = api.queryAccountsWithFilter();
  QVERIFY(records);
  QCOMPARE(records->size(), 3);  // two pages of two
  QCOMPARE((*records)[2].value("name").toString(), QStringLiteral("O'Neil & Sons"));
  const QList<HttpRequest> gets = peer.dataRequests();
  QCOMPARE(gets.size(), 2);
  const HttpRequest first = gets.first();
  QCOMPARE(first.method, QByteArray("GET"));
  QCOMPARE(first.path, QStringLiteral("/api/data/v8.2/accounts"));
  QVERIFY(first.headers.value("authorization").startsWith("Bearer AT"));
  QCOMPARE(first.headers.value("accept"), QByteArray("application/json"));
  QCOMPARE(first.headers.value("odata-maxversion"), QByteArray("4.0"));
  QCOMPARE(first.headers.value("odata-version"), QByteArray("4.0"));
  // Without a filter the column list is the sole parameter: an empty $filter must not be sent.
  QCOMPARE(first.query.size(), 1);
  QCOMPARE(first.queryValue("$select"),
           QStringLiteral("address1_line1,address1_line2,address1_line3,address1_country,address1_city,"
                          "address1_postalcode,accountid,name,telephone1,telephone2,telephone3,websiteurl,"
                          "description,emailaddress1"));
  // The lists for the other entities are pinned by size only, so adding or removing a column means
  // changing the number here.
  QCOMPARE(WebAPI::columnsFor("contacts").size(), 19);
  QCOMPARE(WebAPI::columnsFor("leads").size(), 19);
  QCOMPARE(WebAPI::columnsFor("systemusers").size(), 15);
  QVERIFY(logFreeOfTokens(env.log, peer, {"RT1"}));
}

// The filter holds characters that have a meaning of their own in a URL. A bare & would split it
// into a further parameter and a bare # would cut off the rest, so the peer must decode exactly
// two parameters and get back the same text. The doubled quote is OData's escape for one quote
// inside a literal and has to arrive doubled.
void TestWebAPI::filterReachesTheServiceIntact() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  WebAPI api(authFor(peer));
  const QString filter = QStringLiteral("contains(name, 'O''Neil & Sons') or contains(description, '#1+2=3% (x)')");
  const auto records = api.queryAccountsWithFilter(filter);
  QVERIFY(records);
  QCOMPARE(records->size(), 1);
  const HttpRequest get = peer.dataRequests().first();
  QCOMPARE(get.query.size(), 2);
  QCOMPARE(get.queryValue("$filter"), filter);
  QVERIFY(!get.rawQuery.contains(' '));
  QVERIFY(!get.rawQuery.contains('#'));
}

void TestWebAPI::failures_data() {
  QTest::addColumn<QByteArray>("page1");
  QTest::addColumn<QByteArray>("page2");
  QTest::addColumn<int>("records");  // -1: the query gives nothing
  QTest::addColumn<int>("requests");
  QTest::addColumn<QString>("logged");
  // Starts with a comma because it is appended to a page whose object is still open; the row adds
  // the closing brace. {BASE} stands for the peer's address, known only once the peer has started.
  const QByteArray next = R"(,"@odata.nextLink":"{BASE}/api/data/v8.2/accounts?$skiptoken=2")";
  const QByteArray one = R"({"value":[{"accountid":"a1","name":"A"}])";
  QTest::newRow("no nextLink") << one + "}" << QByteArray() << 1 << 1 << "";
  QTest::newRow("nextLink not a text") << one + R"(,"@odata.nextLink":7})" << QByteArray() << 1 << 1 << "";
  QTest::newRow("two pages") << one + next + "}" << QByteArray(R"({"value":[{"accountid":"a2"}]})") << 2 << 2 << "";
  // The record from page 1 is discarded when page 2 fails: the caller gets nothing rather than a
  // partial list, though two requests were made.
  QTest::newRow("error object on page 2")
      << one + next + "}" << QByteArray(R"({"error":{"code":"0x80040220","message":"no prvReadAccount"}})") << -1 << 2
      << "error code: 0x80040220 message: no prvReadAccount";
  QTest::newRow("error text") << QByteArray(R"({"error":"x"})") << QByteArray() << -1 << 1
                              << "unexpected error object x";
  QTest::newRow("no value") << QByteArray(R"({"@odata.context":"c"})") << QByteArray() << -1 << 1
                            << "value not found";
  QTest::newRow("value not a list") << QByteArray(R"({"value":{}})") << QByteArray() << -1 << 1
                                    << "value object is not an array";
  QTest::newRow("not JSON") << QByteArray("<html>gateway</html>") << QByteArray() << -1 << 1
                            << "failed to deserialize JSON";
  QTest::newRow("JSON list") << QByteArray("[]") << QByteArray() << -1 << 1 << "";
  // The peer sees one request and the query fails, so the link is neither followed nor taken as
  // the end of the list. Following it would send the bearer token to a host other than the
  // organisation's.
  QTest::newRow("nextLink to another host")
      << one + R"(,"@odata.nextLink":"https://127.0.0.2:9/api/data/v8.2/accounts?$skiptoken=2"})" << QByteArray()
      << -1 << 1 << "next page on another host";
  // Page 2 links to itself. With the limit of 5 set in the test, the client makes five requests
  // and then gives up, returning nothing instead of the five records read so far.
  QTest::newRow("endless pages") << one + next + "}" << one + next + "}" << -1 << 5 << "more than 5 pages";
}

void TestWebAPI::failures() {
  QFETCH(QByteArray, page1);
  QFETCH(QByteArray, page2);
  QFETCH(int, records);
  QFETCH(int, requests);
  QFETCH(QString, logged);
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  // Answers the data requests alone; returning nullopt leaves the token exchange to the peer's own
  // replies, without which no query would get as far as a page. The request for page 2 is
  // recognised by the $skiptoken in its link.
  peer.setOverride([&](const HttpRequest &r) -> std::optional<HttpResponse> {
    if (!r.path.startsWith("/api/")) return std::nullopt;
    QByteArray body = r.queryValue("$skiptoken").isEmpty() ? page1 : page2;
    body.replace("{BASE}", peer.baseUrl().toUtf8());
    // Rows with an error member go out as 403, so the client has to read the body of a failed
    // reply to log the code and message. The other malformed bodies arrive with 200 and must be
    // rejected on their content.
    return HttpResponse::json(body, body.contains("\"error\"") ? 403 : 200);
  });
  WebAPI api(authFor(peer));
  api.setMaxPages(5);
  const auto result = api.queryEntityList("accounts", {});
  // Maps a failed query to -1, since 0 would be a valid empty list.
  QCOMPARE(result ? int(result->size()) : -1, records);
  QCOMPARE(int(peer.dataRequests().size()), requests);
  QVERIFY(peer.dataRequests().first().rawQuery.isEmpty());  // no table, no "?"
  if (!logged.isEmpty()) QVERIFY2(env.log.lines().join("\n").contains(logged), qPrintable(env.log.lines().join("\n")));
  QVERIFY(logFreeOfTokens(env.log, peer, {"RT1"}));
}

// Names keep their $ while values are percent-encoded in full. A list is joined with commas before
// encoding, so a and b become a%2Cb. A space becomes %20 and a plus sign %2B, which keeps the two
// apart for a server that reads + as a space.
void TestWebAPI::queryString() {
  QCOMPARE(WebAPI::makeQueryStringForParams({}), QString());
  QCOMPARE(WebAPI::makeQueryStringForParams({{"$select", QStringList{"a", "b"}}}), QStringLiteral("$select=a%2Cb"));
  QCOMPARE(WebAPI::makeQueryStringForParams({{"$filter", "x y&z=+#%"}, {"$select", "a"}}),
           QStringLiteral("$filter=x%20y%26z%3D%2B%23%25&$select=a"));
}

void TestWebAPI::copies_data() {
  QTest::addColumn<QString>("entity");
  QTest::addColumn<QByteArray>("record");
  QTest::addColumn<QVariantMap>("expected");  // field → value; "" means not set
  // In an account each telephone keeps its own slot: a null telephone2 leaves the second number
  // unset and telephone3 stays third. The foreign ID is built from the service address, the
  // singular entity name and the record's id, joined by double colons.
  QTest::newRow("account: null telephone2")
      << "accounts" << QByteArray(R"({"accountid":"A1","name":"Alderby","telephone1":"1","telephone2":null,"telephone3":"3"})")
      << QVariantMap{{"ForeignID", "https://org::account::A1"}, {"ContactStr", "Alderby"}, {"TelephoneNumberOne", "1"},
                     {"TelephoneNumberTwo", ""}, {"TelephoneNumberThree", "3"}};
  // In a contact the numbers close up instead: with mobilephone null, telephone2 moves into the
  // first slot and telephone3 into the second, leaving the third unset.
  QTest::newRow("contact: telephones packed")
      << "contacts" << QByteArray(R"({"contactid":"C1","fullname":"Ann","mobilephone":null,"telephone2":"2","telephone3":"3","company":"Co"})")
      << QVariantMap{{"ForeignID", "https://org::contact::C1"}, {"TelephoneNumberOne", "2"}, {"TelephoneNumberTwo", "3"},
                     {"TelephoneNumberThree", ""}, {"Company", "Co"}};
  QTest::newRow("lead: company name")
      << "leads" << QByteArray(R"({"leadid":"L1","fullname":"Lee","companyname":"LeeCo","websiteurl":"w","description":"d"})")
      << QVariantMap{{"ForeignID", "https://org::lead::L1"}, {"Company", "LeeCo"}, {"WebAddress", "w"}, {"Notes", "d"}};
  QTest::newRow("user: personal mail when internal is null")
      << "systemusers" << QByteArray(R"({"systemuserid":"U1","fullname":"Sam","internalemailaddress":null,"personalemailaddress":"p@x","homephone":"9"})")
      << QVariantMap{{"ForeignID", "https://org::systemuser::U1"}, {"Email", "p@x"}, {"TelephoneNumberOne", "9"}};
  QTest::newRow("address: line 2 alone") << "accounts" << QByteArray(R"({"address1_line2":"L2","address1_city":"T"})")
                                          << QVariantMap{{"Street", "L2"}, {"Town", "T"}, {"ForeignID", ""}};
  // The null middle line is skipped before joining, which gives "L1, L3" with a single comma.
  QTest::newRow("address: lines 1 and 3")
      << "contacts" << QByteArray(R"({"address1_line1":"L1","address1_line2":null,"address1_line3":"L3","address1_postalcode":"P","address1_country":"UK"})")
      << QVariantMap{{"Street", "L1, L3"}, {"PostalCode", "P"}, {"CountryCode", "UK"}};
}

// Only the fields a row lists are checked; others that the copy sets go unnoticed.
void TestWebAPI::copies() {
  QFETCH(QString, entity);
  QFETCH(QByteArray, record);
  QFETCH(QVariantMap, expected);
  const Record r = QJsonDocument::fromJson(record).object();
  Contact c;
  const QString svc = QStringLiteral("https://org");
  if (entity == u"accounts") WebAPI::copyAccount(r, c, svc);
  if (entity == u"contacts") WebAPI::copyContact(r, c, svc);
  if (entity == u"leads") WebAPI::copyLead(r, c, svc);
  if (entity == u"systemusers") WebAPI::copySystemUser(r, c, svc);
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    QCOMPARE(c.text(it.key()), it.value().toString());
    // An unset field and one set to an empty text both read as empty, so has() is needed to prove
    // that the copy left the field alone.
    if (it.value().toString().isEmpty()) QVERIFY2(!c.has(it.key()), qPrintable(it.key()));
  }
}

// Finding the user takes two requests: WhoAmI gives the user's id, then that id in parentheses
// selects the systemusers record holding the name. The second request asks for no particular
// columns.
void TestWebAPI::whoAmI() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  WebAPI api(authFor(peer));
  const auto user = api.whoAmI();
  QVERIFY(user);
  QCOMPARE(user->value("fullname").toString(), QStringLiteral("Jane Doe"));
  const QList<HttpRequest> gets = peer.dataRequests();
  QCOMPARE(gets.size(), 2);
  QCOMPARE(gets[0].path, QStringLiteral("/api/data/v8.2/WhoAmI"));
  QCOMPARE(gets[1].path, QStringLiteral("/api/data/v8.2/systemusers(9f1c3a44-2e6b-4d8a-a1f7-6b3e5c9d0a01)"));
  QVERIFY(gets[1].rawQuery.isEmpty());
}

// A UserId that is a number instead of a text cannot name a record, so the lookup ends there with
// no second request.
void TestWebAPI::whoAmIWithoutUserIdAsksOnce() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  peer.setOverride([](const HttpRequest &r) -> std::optional<HttpResponse> {
    if (r.path.endsWith("/WhoAmI")) return HttpResponse::json(R"({"UserId":42})");
    return std::nullopt;
  });
  WebAPI api(authFor(peer));
  QVERIFY(!api.whoAmI());
  QCOMPARE(peer.dataRequests().size(), 1);
}

// The first query has to fetch an access token and the second reuses it, hence one token request
// for two queries.
void TestWebAPI::expiredTokenRenewedBeforeTheRequest() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  auto auth = authFor(peer);
  WebAPI api(auth);
  QVERIFY(api.queryLeadsWithFilter());
  QVERIFY(api.queryLeadsWithFilter());
  QCOMPARE(peer.tokenRequests().size(), 1);  // renewed once, then reused
  // The client shares this auth object, so the change reaches its next query. A lifetime of 0
  // makes the token expired at once, and the client must renew it before sending the request.
  auth->setAccessToken("stale", 0);
  QVERIFY(api.queryLeadsWithFilter());
  QCOMPARE(peer.tokenRequests().size(), 2);
}

void TestWebAPI::hangingServiceTimesOut() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  peer.setOverride([](const HttpRequest &r) -> std::optional<HttpResponse> {
    // Only data requests hang; the token exchange still completes, so the timeout is met by the
    // GET itself, as the log line checked below confirms.
    if (!r.path.startsWith("/api/")) return std::nullopt;
    HttpResponse hang;
    hang.hang = true;
    return hang;
  });
  WebAPI api(authFor(peer));
  api.setTimeoutMs(300);
  QVERIFY(!api.queryContactsWithFilter());
  QVERIFY(env.log.lines().join("\n").contains("GET request failed"));
}

void TestWebAPI::hugeAnswersAreDropped_data() {
  QTest::addColumn<bool>("tokenAnswer");  // the identity service's answer, else a page
  QTest::addColumn<bool>("chunked");
  QTest::addColumn<qint64>("declared");   // Content-Length sent (-1: the true size)
  QTest::addColumn<bool>("tls");
  QTest::newRow("page, honest length") << false << false << qint64(-1) << false;
  // The declared 2 GiB is 2147483648, one more than a signed 32-bit integer holds, so the length
  // must be handled as 64 bits to be seen as too large.
  QTest::newRow("page, 2 GiB declared") << false << false << qint64(2LL << 30) << false;
  QTest::newRow("page, chunked") << false << true << qint64(-1) << false;
  QTest::newRow("page, chunked, over TLS") << false << true << qint64(-1) << true;
  QTest::newRow("page, 2 GiB declared, over TLS") << false << false << qint64(2LL << 30) << true;
  QTest::newRow("token answer, chunked") << true << true << qint64(-1) << false;
  QTest::newRow("token answer, honest length") << true << false << qint64(-1) << false;
}

void TestWebAPI::hugeAnswersAreDropped() {
  QFETCH(bool, tokenAnswer);
  QFETCH(bool, chunked);
  QFETCH(qint64, declared);
  QFETCH(bool, tls);
  // 160 MiB sent, ten times the bound: a page read whole would show in the
  // peak, one dropped at the bound does not.
  constexpr qint64 kSent = 160LL << 20;
  Environment env;
  DynamicsPeer peer;
  QTemporaryDir certDir;
  QVERIFY(startPeer(peer, tls, &certDir));
  peer.setOverride([&](const HttpRequest &r) -> std::optional<HttpResponse> {
    const bool token = r.path.endsWith(QStringLiteral("/oauth2/token"));
    // Floods just the kind of answer the row names. In the page rows the token exchange works as
    // usual; in the token rows the query fails before any page is requested.
    if (token != tokenAnswer) return std::nullopt;
    return HttpResponse::stream(kSent, chunked, declared);
  });
  WebAPI api(authFor(peer));
  // Only a bound for a run gone wrong: reading the 16 MiB over TLS on a
  // loaded machine under a sanitizer takes seconds.
  api.setTimeoutMs(120000);
  // Opened after the peer and the client are set up, so that their memory does not count towards
  // the growth.
  const PeakMemory::Window memory;
  const auto records = api.queryContactsWithFilter();
  // Failed, not empty.
  QVERIFY(!records);
  // Dropped before its end, whatever the framing.
  QCOMPARE(peer.server().streamsCompleted(), 0);
  // Read up to the bound and no further: a declared length past it is
  // refused before any of the body is read, chunks are counted as they
  // come. What the peer wrote beyond that sits in the two sockets' kernel
  // buffers, a few MiB.
  qInfo("the peer wrote %lld bytes; the peak rose by %lld MiB", peer.server().streamedBytes(), memory.growthMiB());
  // Gives a limit of 16 + 8 = 24 MiB for a chunked answer and 8 MiB for one with a declared
  // length, both far below the 160 MiB on offer.
  const qint64 read = chunked ? SyncHttp::MaxBodyBytes : 0;
  QVERIFY2(peer.server().streamedBytes() < read + kSocketSlack,
           qPrintable(QString::number(peer.server().streamedBytes())));
  // The limit is 3 × 16 = 48 MiB: room for buffers and copies of a body read up to the bound, yet
  // well under the 160 MiB that a whole answer would add. Skipped in builds where the peak says
  // nothing about the client.
  if (PeakMemory::kMeaningful)
    QVERIFY2(memory.growthMiB() < 3 * (SyncHttp::MaxBodyBytes >> 20), qPrintable(QString::number(memory.growthMiB())));
  const QString log = env.log.lines().join('\n');
  QVERIFY2(log.contains(QStringLiteral("from 127.0.0.1 was dropped")), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestWebAPI)
#include "tst_webapi.moc"
