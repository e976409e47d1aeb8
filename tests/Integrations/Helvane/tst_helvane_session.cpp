/*
 * Runs SysaidSession against a local SOAP peer and checks both the requests sent and the users
 * returned. A search logs in, sends three selects (full name, phone, cellphone) side by side, then
 * loads the users found by their identifiers. One peer and one log recorder serve all slots, and
 * init resets both before each of them. A slot changes single replies through setScript; where its
 * script returns nullopt, the peer gives its own answer. A few slots check addresses and request
 * bodies directly, without sending anything.
 */
#include <QFile>
#include <QtTest>

#include "HelvaneTestSupport.h"
#include "SysaidSession.h"

using namespace Helvane;
using namespace SoapPeerTools;

namespace {
// The envelope expected around each request. Bodies are compared byte for byte, so the order of
// the namespace declarations counts as well.
const QByteArray kHead =
    R"(<?xml version="1.0" encoding="UTF-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" )"
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema"><soap:Body>)";
const QByteArray kTail = "</soap:Body></soap:Envelope>";

// Keeps the order of the list, so comparing the names also checks the order in which a search
// returns its users.
QStringList userNames(const QList<SA_User> &users) {
  QStringList out;
  for (const SA_User &u : users) out << u.userName();
  return out;
}
// Names in order of arrival. Requests that run side by side share one operation name, so the
// sequence stays predictable although their arrival order is not.
QStringList operations(const QList<SoapRequest> &requests) {
  QStringList out;
  for (const SoapRequest &r : requests) out << r.operation;
  return out;
}
}  // namespace

class TestHelvaneSession : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void goldenRequests();
  void endpoint_data();
  void endpoint();
  void escaping_data();
  void escaping();
  void bodiesOfABatch_data();
  void bodiesOfABatch();
  void quotedTermReachesThePeerIntact();
  void failures_data();
  void failures();
  void loginReturnFoundAnywhere();
  void emptySelectLoadsNothing();
  void faultyLoadSkipsOnlyThatUser();
  void timeOut();
  void externalEntityInReply();
  void plainHttpIsNeverSpokenTo();
  void keptLoginRenewedOnce();
  void cookiesAreNeitherKeptNorSent();
  void headerAndLayoutOfRepliesDoNotMatter();

private:
  // Gives a new session on each call, so no login carries over from one to the next unless a slot
  // hands it on with setSessionId. The address is read only now because the peer has to be running
  // first.
  std::unique_ptr<SysaidSession> session(const QString &password = QStringLiteral("secret")) {
    auto s = std::make_unique<SysaidSession>(fixture_.url(), "ALDERBY", "agent", password);
    s->setTimeoutMs(5000);
    return s;
  }
  PeerFixture fixture_;
  LogRecorder log_;
};

void TestHelvaneSession::initTestCase() {
  START_PEER_OR_GIVE_UP(fixture_);
  // The recorder is a member and stays registered for the whole run; the slots read from it with
  // take().
  BackgroundHandler::SharedHandler()->AddQVAppDelegate(&log_);
}

void TestHelvaneSession::init() {
  fixture_.peer()->clearRequests();
  fixture_.peer()->setScript({});
  fixture_.peer()->setUsers(SoapPeer::defaultUsers());
  // Throws away what earlier slots logged, so that a text found later belongs to the current slot.
  log_.take();
}

void TestHelvaneSession::goldenRequests() {
  const auto users = session()->SearchUser("smith");
  QVERIFY(users);
  QCOMPARE(userNames(*users), QStringList({"jsmith", "bsmithfield"}));
  const QList<SoapRequest> log = fixture_.peer()->requests();
  QCOMPARE(operations(log), QStringList({"login", "executeSelectQuery", "executeSelectQuery", "executeSelectQuery",
                                         "loadByStringId", "loadByStringId"}));
  for (const SoapRequest &r : log) {
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, QByteArray("/sysaid/services/SysaidApiService"));
    QCOMPARE(r.headers.value("content-type"), QByteArray("text/xml; charset=utf-8"));
    // The header names are stored in lower case. The peer must see no SOAPAction header at all,
    // not even an empty one.
    QVERIFY(!r.headers.contains("soapaction"));
  }
  QCOMPARE(log.at(0).body,
           kHead + R"(<login xmlns="http://api.ilient.com/"><accountId xmlns="">ALDERBY</accountId>)"
                   R"(<userName xmlns="">agent</userName><password xmlns="">secret</password></login>)" + kTail);
  // The three selects run side by side, as do the loads.
  auto byField = [&log](const char *field, const QString &prefix) {
    // Looks a request up by its content because arrival order is not fixed. The prefix "phone"
    // does not match the cellphone condition, as the comparison starts at the first character.
    // Without a match a blank request is returned, so the comparison fails instead of reading past
    // the list.
    for (const SoapRequest &r : log)
      if (r.fields.value(field).startsWith(prefix)) return r;
    return SoapRequest();
  };
  // The empty apiSysObj only tells the server which type to search, through xsi:type; the search
  // itself is in the condition.
  QCOMPARE(byField("condition", "concat").body,
           kHead + R"(<executeSelectQuery xmlns="http://api.ilient.com/"><sessionId xmlns="">SID-1</sessionId>)"
                   R"(<apiSysObj xmlns="" xmlns:q1="http://api.ilient.com/" xsi:type="q1:apiSysAidUser"/>)"
                   R"(<condition xmlns="">concat(first_name,' ',last_name) LIKE '%smith%' ESCAPE '!'</condition>)"
                   R"(</executeSelectQuery>)" + kTail);
  // fields holds the decoded text of the elements, unlike body, which holds the raw bytes.
  QCOMPARE(byField("condition", "phone").fields.value("condition"), QStringLiteral("phone LIKE '%smith%' ESCAPE '!'"));
  QCOMPARE(byField("condition", "cellphone").fields.value("condition"), QStringLiteral("cellphone LIKE '%smith%' ESCAPE '!'"));
  QCOMPARE(byField("id", "1001").body,
           kHead + R"(<loadByStringId xmlns="http://api.ilient.com/"><sessionId xmlns="">SID-1</sessionId>)"
                   R"(<apiSysObj xmlns="" xmlns:q1="http://api.ilient.com/" xsi:type="q1:apiSysAidUser"/>)"
                   R"(<id xmlns="">1001</id></loadByStringId>)" + kTail);
  const SA_User &john = users->first();
  QCOMPARE(john.firstName(), QStringLiteral("John"));
  QCOMPARE(john.lastName(), QStringLiteral("Smith"));
  QCOMPARE(john.phone(), QStringLiteral("+44 20 7946 0000"));
  QCOMPARE(john.cellphone(), QStringLiteral("07700 900123"));
  QCOMPARE(john.text("email"), QStringLiteral("jsmith@example.com"));
}

void TestHelvaneSession::endpoint_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("endpoint");
  QTest::newRow("plain") << "https://h.example/sa" << "https://h.example/sa/services/SysaidApiService";
  QTest::newRow("one trailing slash") << "https://h.example/sa/" << "https://h.example/sa/services/SysaidApiService";
  QTest::newRow("two keep one") << "https://h.example//" << "https://h.example//services/SysaidApiService";
}

void TestHelvaneSession::endpoint() {
  QFETCH(QString, address);
  QFETCH(QString, endpoint);
  QCOMPARE(SysaidSession(address, "a", "u", "p").endpoint().toString(), endpoint);
}

// A term passes two layers of escaping, first for the quoted LIKE pattern and then for XML. The
// rows give the final bytes after both.
void TestHelvaneSession::escaping_data() {
  QTest::addColumn<QString>("term");
  QTest::addColumn<QByteArray>("onTheWire");  // the phone condition element
  QTest::newRow("single quote doubled") << "O'Brien" << QByteArray("phone LIKE '%O''Brien%' ESCAPE '!'");
  QTest::newRow("markup escaped") << "a<b&c>d" << QByteArray("phone LIKE '%a&lt;b&amp;c&gt;d%' ESCAPE '!'");
  QTest::newRow("backslash doubled") << "ab\\" << QByteArray("phone LIKE '%ab\\\\%' ESCAPE '!'");
  // Backslash and quote are doubled separately, so \' goes out as \\''. The pair of backslashes
  // cannot swallow a quote, the pair of quotes stands for one, and the literal runs on to its own
  // closing quote.
  QTest::newRow("backslash cannot end the literal")
      << "x\\' OR 1=1 --" << QByteArray("phone LIKE '%x\\\\'' OR 1=1 --%' ESCAPE '!'");
  // Each of the three special characters gets the escape character in front: "50%_!" becomes
  // "50!%!_!!". The outer percent signs are then the only wildcards left.
  QTest::newRow("wildcards and the escape character escaped")
      << "50%_!" << QByteArray("phone LIKE '%50!%!_!!%' ESCAPE '!'");
}

void TestHelvaneSession::escaping() {
  QFETCH(QString, term);
  QFETCH(QByteArray, onTheWire);
  // Index 1 is the phone condition; the name condition comes before it and the cellphone condition
  // after it.
  const QString condition = SysaidSession::conditions(term).at(1);
  const QByteArray body = SysaidSession::selectBody("S", condition);
  // Matching with both tags around it pins the whole text of the element, so nothing extra may
  // stand before or after the condition.
  QVERIFY2(body.contains("<condition xmlns=\"\">" + onTheWire + "</condition>"), body.constData());
}

// A batch builds its element once and changes only the last text: each
// body is the one a request of its own would send.
void TestHelvaneSession::bodiesOfABatch_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("plain") << "1002";
  QTest::newRow("markup") << "a<b&c>d ]]>";
  QTest::newRow("empty") << "";
  QTest::newRow("non-ASCII") << QStringLiteral("S\u00f8ren \u00e9\u4e2d");
  QTest::newRow("line ends") << "x\r\ny\tz";
}

void TestHelvaneSession::bodiesOfABatch() {
  QFETCH(QString, text);
  // The varying text sits between two plain ones. The third body then shows that nothing of the
  // second text, such as its markup or length, stays behind in the reused element.
  const QList<QByteArray> loads = SysaidSession::loadBodies("S", {"1001", text, "1003"});
  QCOMPARE(loads.size(), 3);
  // Compared with a single request rather than with fixed bytes: the rows say that both ways
  // agree, not how a line end or a non-ASCII letter is written.
  QCOMPARE(loads.at(1), SysaidSession::loadBody("S", text));
  QCOMPARE(loads.at(2), SysaidSession::loadBody("S", "1003"));
  // The empty row takes the term "ab" here; only the load bodies above are built with the empty
  // text itself.
  const QString condition = SysaidSession::conditions(text.isEmpty() ? QStringLiteral("ab") : text).at(1);
  const QList<QByteArray> selects = SysaidSession::selectBodies("S", {"first", condition});
  QCOMPARE(selects.at(1), SysaidSession::selectBody("S", condition));
}

void TestHelvaneSession::quotedTermReachesThePeerIntact() {
  const auto users = session()->SearchUser("o'brien");
  QVERIFY(users);
  QCOMPARE(userNames(*users), QStringList({"sobrien"}));
}

void TestHelvaneSession::failures_data() {
  QTest::addColumn<QString>("password");
  QTest::addColumn<int>("loginReply");  // 0 peer's own, 1 close, 2 not XML, 3 not a SOAP envelope
  QTest::addColumn<QString>("logged");
  QTest::addColumn<int>("sent");  // requests the peer sees
  QTest::newRow("login fault") << "wrong" << 0 << "fault: Login failed" << 1;
  // Qt's HTTP layer sends a request once more when the connection closes
  // before any answer.
  QTest::newRow("connection closed") << "secret" << 1 << "login failed" << 2;
  QTest::newRow("not XML") << "secret" << 2 << "not a SOAP message" << 1;
  QTest::newRow("foreign document") << "secret" << 3 << "no SOAP body" << 1;
}

void TestHelvaneSession::failures() {
  QFETCH(QString, password);
  QFETCH(int, loginReply);
  QFETCH(QString, logged);
  QFETCH(int, sent);
  // The script answers every request alike, yet only the login should arrive: the expected count
  // of 1 shows that no select follows a failed login.
  fixture_.peer()->setScript([loginReply](const SoapRequest &, int) -> std::optional<ScriptedReply> {
    switch (loginReply) {
    case 1: return ScriptedReply{ScriptedReply::Close, 0, {}, {}};
    case 2: return ScriptedReply{ScriptedReply::Answer, 200, "<html>oops"};
    // Well-formed XML with a return element that could pass for a session identifier. It must
    // still be refused, because there is no envelope around it.
    case 3: return ScriptedReply{ScriptedReply::Answer, 200, "<return>SID-9</return>"};
    default: return std::nullopt;
    }
  });
  const auto users = session(password)->SearchUser("smith");
  // A failed search gives no value, whereas a search without hits gives an empty list (see
  // emptySelectLoadsNothing). Callers can tell the two apart.
  QVERIFY(!users);
  QCOMPARE(fixture_.peer()->requestCount(), sent);
  const QStringList lines = log_.take();
  QVERIFY2(lines.join('\n').contains(logged), qPrintable(lines.join('\n')));
  // The password is the text "secret", so this makes sure that no failure message repeats it.
  QVERIFY(!lines.join('\n').contains("secret"));
}

// The session identifier is found at any depth and whatever the letter case: here it sits in
// RETURN, two elements below the response.
void TestHelvaneSession::loginReturnFoundAnywhere() {
  fixture_.peer()->setScript([](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    if (r.operation != u"login") return std::nullopt;
    return ScriptedReply{ScriptedReply::Answer, 200,
                         SoapPeer::envelope(R"(<ns1:loginResponse xmlns:ns1="http://api.ilient.com/"><a><b><RETURN>)"
                                            R"(SID-1</RETURN></b></a></ns1:loginResponse>)")};
  });
  auto s = session();
  QCOMPARE(s->login().value_or(QString()), QStringLiteral("SID-1"));
}

void TestHelvaneSession::emptySelectLoadsNothing() {
  const auto users = session()->SearchUser("nobody-here");
  QVERIFY(users);
  QVERIFY(users->isEmpty());
  QCOMPARE(operations(fixture_.peer()->requests()),
           QStringList({"login", "executeSelectQuery", "executeSelectQuery", "executeSelectQuery"}));
}

// One bad reply costs only its own part of the result: the failed phone select adds no hits, and
// the failed load drops user 1002 while 1001 and 1003 are returned.
void TestHelvaneSession::faultyLoadSkipsOnlyThatUser() {
  // The name select answers 1001, 1002, 1003 plus an element of no meaning;
  // the phone select answers a fault, whose texts are no identifiers; the
  // load of 1002 answers a fault.
  fixture_.peer()->setScript([](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    const QString condition = r.fields.value("condition");
    if (condition.startsWith("concat"))
      return ScriptedReply{ScriptedReply::Answer, 200,
                           SoapPeer::envelope(R"(<ns1:executeSelectQueryResponse xmlns:ns1="http://api.ilient.com/">)"
                                              R"(<return>1001</return><return>1002</return><other>1006</other>)"
                                              R"(<return>1003</return></ns1:executeSelectQueryResponse>)")};
    if (condition.startsWith("phone")) return ScriptedReply{ScriptedReply::Answer, 500, SoapPeer::fault("1004")};
    if (condition.startsWith("cellphone"))
      return ScriptedReply{ScriptedReply::Answer, 200,
                           SoapPeer::envelope(R"(<ns1:executeSelectQueryResponse xmlns:ns1="http://api.ilient.com/"/>)")};
    if (r.operation == u"loadByStringId" && r.fields.value("id") == u"1002")
      return ScriptedReply{ScriptedReply::Answer, 500, SoapPeer::fault("No such user")};
    return std::nullopt;
  });
  const auto users = session()->SearchUser("anything");
  QVERIFY(users);
  QCOMPARE(userNames(*users), QStringList({"jsmith", "bsmithfield"}));
  QStringList loaded;
  for (const SoapRequest &r : fixture_.peer()->requests())
    if (r.operation == u"loadByStringId") loaded << r.fields.value("id");
  // The loads run side by side, so they are sorted before comparing. The list shows that neither
  // 1004 from the fault text nor 1006 from the foreign element was taken for an identifier.
  loaded.sort();
  QCOMPARE(loaded, QStringList({"1001", "1002", "1003"}));
  const QString lines = log_.take().join('\n');
  QVERIFY(lines.contains("unexpected element other"));
  QVERIFY(lines.contains("fault: No such user"));
}

void TestHelvaneSession::timeOut() {
  fixture_.peer()->setScript([](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    // Hang leaves the phone select without any answer, while the name and cellphone selects get
    // the peer's normal reply.
    if (r.fields.value("condition").startsWith("phone")) return ScriptedReply{ScriptedReply::Hang, 0, {}, {}};
    return std::nullopt;
  });
  auto s = session();
  // Replaces the 5000 ms set by the helper, so that the slot does not wait long for the silent
  // select. It has to be set before the search starts.
  s->setTimeoutMs(300);
  const auto users = s->SearchUser("smith");
  // The silent select is given up; the others still answer.
  QVERIFY(users);
  QCOMPARE(userNames(*users), QStringList({"jsmith", "bsmithfield"}));
  QVERIFY(log_.take().join('\n').contains("no answer within"));
}

void TestHelvaneSession::externalEntityInReply() {
  QTemporaryDir dir;
  QFile secret(dir.filePath("secret.txt"));
  QVERIFY(secret.open(QIODevice::WriteOnly));
  secret.write("SECRET-FROM-DISK");
  secret.close();
  const QByteArray url = QUrl::fromLocalFile(secret.fileName()).toEncoded();
  // The address is captured by value because the script stays with the peer until the next init,
  // after this slot's variables are gone.
  fixture_.peer()->setScript([url](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    if (r.operation != u"loadByStringId" || r.fields.value("id") != u"1001") return std::nullopt;
    return ScriptedReply{ScriptedReply::Answer, 200,
                         "<!DOCTYPE S:Envelope [<!ENTITY e SYSTEM \"" + url + "\">]>" +
                             SoapPeer::envelope(R"(<ns1:loadByStringIdResponse xmlns:ns1="http://api.ilient.com/">)"
                                                R"(<return><userName>x</userName><firstName>&e;</firstName></return>)"
                                                R"(</ns1:loadByStringIdResponse>)")};
  });
  const auto users = session()->SearchUser("smith");
  QVERIFY(users);
  // The reply is refused as a whole, not just the entity: its plain userName "x" does not appear
  // either, and only the user from the other load remains.
  QCOMPARE(userNames(*users), QStringList({"bsmithfield"}));
  for (const SA_User &u : *users) QVERIFY(!u.firstName().contains("SECRET"));
}

void TestHelvaneSession::plainHttpIsNeverSpokenTo() {
  QString address = fixture_.url();
  address.replace("https://", "http://");
  SysaidSession s(address, "ALDERBY", "agent", "secret");
  QVERIFY(!s.endpointIsSecure());
  QVERIFY(!s.SearchUser("smith"));
  QCOMPARE(fixture_.peer()->requestCount(), 0);
  // The peer's count alone could miss an attempt that broke off before a full request. The
  // session's own count shows that none was started.
  QCOMPARE(s.requestCount(), 0);
}

void TestHelvaneSession::keptLoginRenewedOnce() {
  auto first = session();
  QVERIFY(first->SearchUser("smith"));
  const QString kept = first->sessionId();
  // With an empty identifier the next session would simply log in, and the check for zero logins
  // would fail for the wrong reason.
  QVERIFY(!kept.isEmpty());
  fixture_.peer()->clearRequests();

  auto second = session();
  second->setSessionId(kept);
  QVERIFY(second->SearchUser("smith"));
  QCOMPARE(operations(fixture_.peer()->requests()).count("login"), 0);

  // Ends the sessions on the peer only. The client still holds the old identifier and learns of it
  // from the replies to its selects.
  fixture_.peer()->expireSessions();
  fixture_.peer()->clearRequests();
  auto third = session();
  third->setSessionId(kept);
  const auto users = third->SearchUser("smith");
  QVERIFY(users);
  QCOMPARE(users->size(), 2);
  // The three selects fail with the old identifier, a single login follows, all three are sent
  // again, and then the two users are loaded. The renewal covers the whole batch; it is not done
  // once per failed select.
  QCOMPARE(operations(fixture_.peer()->requests()),
           QStringList({"executeSelectQuery", "executeSelectQuery", "executeSelectQuery", "login",
                        "executeSelectQuery", "executeSelectQuery", "executeSelectQuery", "loadByStringId",
                        "loadByStringId"}));
  QVERIFY(third->sessionId() != kept);
}

// One connection manager serves every instance of a thread.
void TestHelvaneSession::cookiesAreNeitherKeptNorSent() {
  fixture_.peer()->setScript([](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    if (r.operation != u"login") return std::nullopt;
    return ScriptedReply{ScriptedReply::Answer, 200,
                         SoapPeer::envelope(R"(<ns1:loginResponse xmlns:ns1="http://api.ilient.com/"><return>SID-1)"
                                            R"(</return></ns1:loginResponse>)"),
                         "Set-Cookie: JSESSIONID=account-a; Path=/\r\n"};
  });
  // Two sessions in a row on the same thread: a cookie kept from the first login would show up in
  // its own selects and loads, or in the second session's login.
  QVERIFY(session()->SearchUser("smith"));
  QVERIFY(session()->SearchUser("smith"));
  const QList<SoapRequest> log = fixture_.peer()->requests();
  // Makes sure that there are requests after the first login; otherwise the loop below would prove
  // nothing.
  QVERIFY(log.size() > 2);
  for (const SoapRequest &r : log) QVERIFY2(!r.headers.contains("cookie"), r.headers.value("cookie").constData());
}

// The walk goes by element names, so a SOAP header or pretty-printing
// changes nothing.
void TestHelvaneSession::headerAndLayoutOfRepliesDoNotMatter() {
  fixture_.peer()->setScript([](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    const QByteArray head = "<?xml version=\"1.0\"?>\n<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
                            "  <S:Header/>\n  <S:Body>\n";
    const QByteArray tail = "\n  </S:Body>\n</S:Envelope>\n";
    // Only the name select and the load of 1001 get the pretty-printed layout. User 1003 is loaded
    // with the peer's own reply, so one search handles both. The blanks around " 1003 " must be
    // trimmed for that load to find its user.
    if (r.operation == u"executeSelectQuery" && r.fields.value("condition").startsWith("concat"))
      return ScriptedReply(ScriptedReply::Answer, 200,
                           head + "    <ns1:executeSelectQueryResponse xmlns:ns1=\"http://api.ilient.com/\">\n"
                                  "      <return>1001</return>\n      <return> 1003 </return>\n"
                                  "    </ns1:executeSelectQueryResponse>" + tail);
    // The phone is in a CDATA section, so <20> is plain text and must reach the field unchanged,
    // without the angle brackets being read as a tag.
    if (r.operation == u"loadByStringId" && r.fields.value("id") == u"1001")
      return ScriptedReply(ScriptedReply::Answer, 200,
                           head + "    <ns1:loadByStringIdResponse xmlns:ns1=\"http://api.ilient.com/\">\n"
                                  "      <return>\n        <ns1:userName>jsmith</ns1:userName>\n"
                                  "        <ns1:phone><![CDATA[+44 <20>]]></ns1:phone>\n      </return>\n"
                                  "    </ns1:loadByStringIdResponse>" + tail);
    return std::nullopt;
  });
  const auto users = session()->SearchUser("smith");
  QVERIFY(users);
  QCOMPARE(userNames(*users), QStringList({"jsmith", "bsmithfield"}));
  QCOMPARE(users->first().phone(), QStringLiteral("+44 <20>"));
}

QTEST_GUILESS_MAIN(TestHelvaneSession)
#include "tst_helvane_session.moc"
