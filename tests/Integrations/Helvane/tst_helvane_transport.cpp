// The session's requests pipelined over kept connections to the scripted
// peer: answers matched to their requests, connections the server closes or
// stalls, and the server's certificate checked against the authorities
// trusted (here only the one named by ORVALLE_SYSAID_CA_FILE).
#include <QTcpServer>
#include <QtTest>

#include "HelvaneTestSupport.h"
#include "SysaidSession.h"

using namespace Helvane;
using namespace SoapPeerTools;

namespace {
// Users 7000 to 7039 come from this count. The tests need 7013 among them, and the request total
// and the numbers found are worked out from it.
constexpr int kUsers = 40;

// User i has the id 7000 + i and carries i in both the user name and the last name, so an answer
// handed to the wrong request shows as a pair that does not agree. For i = 13 that is 7013,
// pipe13, "User 13" and +1 555 0313; for i = 5 the phone is padded to +1 555 0305.
QList<SoapUser> manyUsers() {
  QList<SoapUser> out;
  for (int i = 0; i < kUsers; ++i)
    out.append({QString::number(7000 + i), QStringLiteral("pipe%1").arg(i), QStringLiteral("Pipe"),
                QStringLiteral("User %1").arg(i), QStringLiteral("+1 555 03%1").arg(i, 2, 10, QLatin1Char('0')),
                QString()});
  return out;
}

// Adds 1 for a request only when both the operation and the id match, so loads sent again are
// counted as well.
int loadsOf(const QList<SoapRequest> &log, const QString &id) {
  int n = 0;
  for (const SoapRequest &r : log) n += r.operation == u"loadByStringId" && r.fields.value("id") == id;
  return n;
}
}  // namespace

class TestHelvaneTransport : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void pipelinedAnswersMatchTheirRequests();
  void troubleOnOneConnection_data();
  void troubleOnOneConnection();
  void connectionsClosedBetweenSearches();
  void untrustedCertificateIsRefused();
  void silentServerTimesOut();

private:
  // Each call makes a new session, so no login or connection carries over from an earlier one. A
  // test that wants kept connections has to hold on to the pointer.
  std::unique_ptr<SysaidSession> session(int timeoutMs = 5000) {
    auto s = std::make_unique<SysaidSession>(fixture_.url(), "ALDERBY", "agent", "secret");
    s->setTimeoutMs(timeoutMs);
    return s;
  }
  PeerFixture fixture_;
  LogRecorder log_;
};

void TestHelvaneTransport::initTestCase() {
  // Trusted only through the extra authority file, read on first use.
  START_PEER_OR_GIVE_UP_TRUSTED(fixture_, false);
  // The variable holds for the whole process, so a certificate from some other authority stays
  // untrusted in every test here.
  qputenv("ORVALLE_SYSAID_CA_FILE", fixture_.authority.caFile.toLocal8Bit());
  BackgroundHandler::SharedHandler()->AddQVAppDelegate(&log_);
}

// Runs before each data row too. Without it the script for 7013 and the requests and log lines of
// one row would leak into the next.
void TestHelvaneTransport::init() {
  fixture_.peer()->clearRequests();
  fixture_.peer()->setScript({});
  fixture_.peer()->setUsers(manyUsers());
  log_.take();
}

// Beyond matching each name to its own user, position i must hold pipe i, so the results keep the
// order of the peer's list.
void TestHelvaneTransport::pipelinedAnswersMatchTheirRequests() {
  for (int round = 0; round < 3; ++round) {
    auto s = session();
    const auto users = s->SearchUser("Pipe");
    QVERIFY(users);
    QCOMPARE(users->size(), kUsers);
    for (int i = 0; i < kUsers; ++i) {
      QCOMPARE(users->at(i).userName(), QStringLiteral("pipe%1").arg(i));
      QCOMPARE(users->at(i).lastName(), QStringLiteral("User %1").arg(i));
    }
  }
  // A round makes 44 requests, 40 of them one load per user, so three rounds make 132. A request
  // sent twice would raise the total.
  QCOMPARE(fixture_.peer()->requestCount(), 3 * (1 + 3 + kUsers));
  QCOMPARE(log_.take(), QStringList());
}

void TestHelvaneTransport::troubleOnOneConnection_data() {
  QTest::addColumn<int>("action");  // ScriptedReply::Action for the load of 7013
  QTest::addColumn<bool>("always");  // every time, not only the first
  QTest::addColumn<bool>("closeHeader");  // answered, saying the connection closes
  QTest::addColumn<int>("found");
  QTest::addColumn<int>("sent");  // loads of 7013
  QTest::addColumn<QString>("logged");
  // The second load passes the script and is answered as usual, so nothing is missing and nothing
  // is logged.
  QTest::newRow("closed once, sent again") << int(ScriptedReply::Close) << false << false << kUsers << 2 << "";
  // Two sends are the limit: after the second close only this user is dropped, which leaves 39.
  QTest::newRow("closed twice, given up") << int(ScriptedReply::Close) << true << false << kUsers - 1 << 2
                                          << "loadByStringId failed";
  // Unlike a closed connection, a time-out does not lead to a second send. The 400 ms in the text
  // is the time-out the test gives its session, so the two change together.
  QTest::newRow("held back") << int(ScriptedReply::Hang) << false << false << kUsers - 1 << 1
                             << "loadByStringId failed: no answer within 400 ms";
  // The answer counts although the connection ends after it, so one load is enough even with the
  // script acting every time.
  QTest::newRow("answered, then closes") << int(ScriptedReply::Answer) << true << true << kUsers << 1 << "";
}

// The requests behind the troubled one on its connection still get their
// answers, each matched to its own request.
void TestHelvaneTransport::troubleOnOneConnection() {
  QFETCH(int, action);
  QFETCH(bool, always);
  QFETCH(bool, closeHeader);
  QFETCH(int, found);
  QFETCH(int, sent);
  QFETCH(QString, logged);
  // The script is copied, and the shared pointer lets the copies count together. It also allows
  // counting inside a lambda whose own captures are const.
  auto seen = std::make_shared<std::atomic<int>>(0);
  fixture_.peer()->setScript([=](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    if (r.operation != u"loadByStringId" || r.fields.value("id") != u"7013") return std::nullopt;
    // Counts first, then decides: with always false, load 1 gets the trouble and load 2 the peer's
    // ordinary answer.
    if (++*seen > 1 && !always) return std::nullopt;
    // The fixed answer repeats the names of user 13, so the check of each pair below holds for it
    // too.
    if (closeHeader)
      return ScriptedReply(ScriptedReply::Answer, 200,
                           SoapPeer::envelope(R"(<ns1:loadByStringIdResponse xmlns:ns1="http://api.ilient.com/">)"
                                              R"(<return><userName>pipe13</userName><lastName>User 13</lastName>)"
                                              R"(</return></ns1:loadByStringIdResponse>)"),
                           "Connection: close\r\n");
    return ScriptedReply(ScriptedReply::Action(action), 0, {});
  });
  const auto users = session(400)->SearchUser("Pipe");
  QVERIFY(users);
  QCOMPARE(users->size(), found);
  // Dropping the four letters of "pipe" leaves the number: pipe7 must come with "User 7".
  for (const SA_User &u : *users) QCOMPARE(u.lastName(), QStringLiteral("User ") + u.userName().mid(4));
  QCOMPARE(loadsOf(fixture_.peer()->requests(), QStringLiteral("7013")), sent);
  const QString lines = log_.take().join('\n');
  // Any text contains the empty string, so a row that expects silence needs an exact comparison.
  if (logged.isEmpty())
    QCOMPARE(lines, QString());
  else
    QVERIFY2(lines.contains(logged), qPrintable(lines));
}

// Servers drop idle keep-alive connections; the next search does not notice.
void TestHelvaneTransport::connectionsClosedBetweenSearches() {
  // One session serves both searches, so the second one starts with the connections the peer has
  // closed.
  auto s = session();
  QVERIFY(s->SearchUser("Pipe"));
  fixture_.peer()->closeConnections();
  fixture_.peer()->clearRequests();
  const auto users = s->SearchUser("Pipe");
  QVERIFY(users);
  QCOMPARE(users->size(), kUsers);
  QCOMPARE(log_.take(), QStringList());
}

void TestHelvaneTransport::untrustedCertificateIsRefused() {
  QTemporaryDir dir;
  const TestAuthority other = makeTestAuthority(dir.path());
  QVERIFY2(other.ok(), qPrintable(other.error));
  SoapPeerHost stranger(other.certFile, other.keyFile);
  QVERIFY2(stranger.ok(), qPrintable(stranger.errorString()));
  SysaidSession s(stranger.accountURL(), "ALDERBY", "agent", "secret");
  s.setTimeoutMs(5000);
  QVERIFY(!s.SearchUser("Pipe"));
  // The refusal comes before any request is sent, so the user name and password never reach the
  // stranger.
  QCOMPARE(stranger.peer()->requestCount(), 0);
  const QString lines = log_.take().join('\n');
  QVERIFY2(lines.contains("login failed") && lines.contains("certificate", Qt::CaseInsensitive), qPrintable(lines));
}

// A server that takes the connection and never says a word: the
// handshake's wait has the same time-out as an answer's.
void TestHelvaneTransport::silentServerTimesOut() {
  // The system picks a free port and completes the TCP connection, but nothing here answers the
  // TLS handshake.
  QTcpServer silent;
  QVERIFY(silent.listen(QHostAddress::LocalHost));
  SysaidSession s(QStringLiteral("https://127.0.0.1:%1/sysaid").arg(silent.serverPort()), "ALDERBY", "agent", "secret");
  s.setTimeoutMs(300);
  QVERIFY(!s.SearchUser("Pipe"));
  const QString lines = log_.take().join('\n');
  QVERIFY2(lines.contains("login failed: no answer within"), qPrintable(lines));
}

// No widgets are used, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TestHelvaneTransport)
#include "tst_helvane_transport.moc"
