// A SysAid server as a careless or hostile one behaves: replies of any size,
// selects that name thousands of users, loads that crawl, and logins that
// fault for reasons other than the password. Every search stays bounded.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QtTest>

#include "HelvaneTestSupport.h"
#include "Integration.h"
#include "SoapTransport.h"
#include "SysAidView.h"
#include "SysaidSession.h"
#include "QVIntegration/SyncHttp.h"
#include "Translations/Translations.h"
#include "ZEZeda/Model.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "tests/common/OwnThread.h"
#include "tests/common/PeakMemory.h"

using namespace Helvane;
using namespace SoapPeerTools;

namespace {
const QString kId = QStringLiteral("3C1F7A20-5B6E-4D8A-9F01-2A3B4C5D6E7F");

// A select answer naming the users numbered from..from+count-1.
QByteArray selectNaming(int from, int count) {
  QByteArray ids;
  for (int i = 0; i < count; ++i) ids += "<return>" + QByteArray::number(from + i) + "</return>";
  return SoapPeer::envelope("<ns1:executeSelectQueryResponse xmlns:ns1=\"http://api.ilient.com/\">" + ids +
                            "</ns1:executeSelectQueryResponse>");
}

QByteArray userNamed(const QString &id) {
  return SoapPeer::envelope("<ns1:loadByStringIdResponse xmlns:ns1=\"http://api.ilient.com/\"><return>"
                            "<ns1:userName>user" + id.toUtf8() + "</ns1:userName><ns1:firstName>Test</ns1:firstName>"
                            "<ns1:lastName>Person " + id.toUtf8() + "</ns1:lastName><ns1:phone>555-0142</ns1:phone>"
                            "</return></ns1:loadByStringIdResponse>");
}

// Logins the peer holds until released, or for at most boundMs.
struct LoginHold {
  std::atomic<bool> released{false};
  std::atomic<int> holding{0};
};

int countOf(const QList<SoapRequest> &requests, const char *operation) {
  int n = 0;
  for (const SoapRequest &r : requests) n += r.operation == QLatin1String(operation);
  return n;
}
}  // namespace

class TestHelvaneBounds : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanupTestCase();
  void hugeReplyFailsTheSearch_data();
  void hugeReplyFailsTheSearch();
  void manySelectedIdsLoadAFew();
  void heapGoesBackAfterAHugeSelect();
  void aLargeBatchKeepsABoundedWindow();
  void oneDeadlineForTheWholeSearch();
  void serverFaultsAtLoginAreRetriedWithBackoff();
  void loginCutShortFailsNoOtherSearch();
  void waitForAnotherLoginEndsWithTheSearch_data();
  void waitForAnotherLoginEndsWithTheSearch();
  void saveEndsTheWaitAfterARefusal();
  void loginFaultsCountWhateverTheirWords_data();
  void loginFaultsCountWhateverTheirWords();
  void failedLoginsHoldAfterTheSecond_data();
  void failedLoginsHoldAfterTheSecond();
  void automaticLoginsStopAfterAFewHolds();
  void stoppedInstanceSaysSoInItsView();

private:
  // Refuses the kept password until the instance tries no more logins.
  void stopLogins();
  // The server takes the kept password again, and the user saves the
  // instance's settings unchanged.
  void rightPasswordBackAndSaved();
  std::shared_ptr<LoginHold> holdLogins(int boundMs) {
    auto hold = std::make_shared<LoginHold>();
    fixture_.peer()->setScript([hold, boundMs](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
      if (r.operation == u"login") {
        ++hold->holding;
        for (int i = 0; i < boundMs / 10 && !hold->released; ++i) QThread::msleep(10);
        --hold->holding;
      }
      return std::nullopt;
    });
    return hold;
  }
  QVariantMap entry() const { return {{SettingsKey::IntegrationName, "SysAid"}, {SettingsKey::IntegrationID, kId}}; }
  ContactList find(const QString &who) { return integration_.GetContactsBySearchTerm({{"Who", who}}, entry(), kId); }

  PeerFixture fixture_;
  LogRecorder log_;
  MemoryUserDefaults defaults_;
  MemoryCredentialStore credentials_;
  NetworkSoapTransport transport_;
  Integration integration_;
};

void TestHelvaneBounds::initTestCase() {
  START_PEER_OR_GIVE_UP(fixture_);
  BackgroundHandler::SharedHandler()->AddQVAppDelegate(&log_);
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults_);
  CredentialStore::setShared(&credentials_);
  integration_.setTransportForTesting(&transport_);
  integration_.setTimeoutMs(10000);
}

void TestHelvaneBounds::cleanupTestCase() {
  BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr);
  CredentialStore::setShared(nullptr);
}

void TestHelvaneBounds::init() {
  resetInstanceAndPeer(defaults_, credentials_, kId, fixture_);
  integration_.forgetLogins();
  integration_.setSearchDeadlineMs(0);
  log_.take();
}

void TestHelvaneBounds::hugeReplyFailsTheSearch_data() {
  QTest::addColumn<QString>("operation");  // whose answer is huge
  QTest::addColumn<int>("framing");
  QTest::addColumn<qint64>("declared");    // -1: the true size
  QTest::addColumn<int>("huge");           // answers streamed: three selects, two loads, one login
  QTest::newRow("select, honest length") << "executeSelectQuery" << int(ScriptedReply::Declared) << qint64(-1) << 3;
  QTest::newRow("select, 2 GiB declared") << "executeSelectQuery" << int(ScriptedReply::Declared) << qint64(2LL << 30)
                                          << 3;
  QTest::newRow("select, chunked") << "executeSelectQuery" << int(ScriptedReply::Chunked) << qint64(-1) << 3;
  QTest::newRow("select, until close") << "executeSelectQuery" << int(ScriptedReply::UntilClose) << qint64(-1) << 3;
  QTest::newRow("load, chunked") << "loadByStringId" << int(ScriptedReply::Chunked) << qint64(-1) << 2;
  QTest::newRow("login, honest length") << "login" << int(ScriptedReply::Declared) << qint64(-1) << 1;
}

void TestHelvaneBounds::hugeReplyFailsTheSearch() {
  QFETCH(QString, operation);
  QFETCH(int, framing);
  QFETCH(qint64, declared);
  QFETCH(int, huge);
  // Twelve times the bound: read whole, it would show in the peak.
  constexpr qint64 kSent = 96LL << 20;
  fixture_.peer()->setScript([&](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    if (r.operation != operation) return std::nullopt;
    return ScriptedReply::stream(kSent, ScriptedReply::Framing(framing), declared);
  });
  SysaidSession session(fixture_.url(), "ALDERBY", "agent", "secret", &transport_);
  session.setTimeoutMs(5000);
  const PeakMemory::Window memory;
  const auto users = session.SearchUser("smith");
  // Failed, never "nobody found".
  QVERIFY(!users);
  // Each dropped at the bound; socket buffers on both sides account for
  // the rest.
  const qint64 sent = fixture_.peer()->streamedBytes();
  QVERIFY2(sent < huge * (NetworkSoapTransport::MaxReplyBytes + (12LL << 20)), qPrintable(QString::number(sent)));
  QCOMPARE(fixture_.peer()->streamsCompleted(), 0);
  // Each answer read whole would add its 96 MiB (and more for its copies);
  // dropped, each costs at most its bound twice over (a growing buffer).
  if (PeakMemory::kMeaningful)
    QVERIFY2(memory.growthMiB() < huge * 3 * (NetworkSoapTransport::MaxReplyBytes >> 20) + 16,
           qPrintable(QString::number(memory.growthMiB())));
  const QString log = log_.take().join('\n');
  QVERIFY2(log.contains(QStringLiteral("from 127.0.0.1 was dropped")), qPrintable(log));
}

void TestHelvaneBounds::manySelectedIdsLoadAFew() {
  // The name select names 5,000 users (as a one-letter term on a large
  // account would); every load is answered.
  constexpr int kNamed = 5000;
  fixture_.peer()->setScript([](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    if (r.operation == u"executeSelectQuery")
      return ScriptedReply(ScriptedReply::Answer, 200,
                           r.fields.value("condition").startsWith("concat") ? selectNaming(10000, kNamed)
                                                                            : selectNaming(0, 0));
    if (r.operation == u"loadByStringId")
      return ScriptedReply(ScriptedReply::Answer, 200, userNamed(r.fields.value("id")));
    return std::nullopt;
  });
  const ContactList found = find("te");
  const int loads = countOf(fixture_.peer()->requests(), "loadByStringId");
  QVERIFY2(loads <= SysaidSession::MaxUsersLoaded, qPrintable(QString::number(loads)));
  QCOMPARE(found.size(), SysaidSession::MaxUsersLoaded);
  QVERIFY2(transport_.peakInFlight() <= NetworkSoapTransport::MaxInFlight,
           qPrintable(QString::number(transport_.peakInFlight())));
  const QString log = log_.take().join('\n');
  QVERIFY2(log.contains(QStringLiteral("named %1 users; only the first %2 were loaded")
                            .arg(kNamed)
                            .arg(SysaidSession::MaxUsersLoaded)),
           qPrintable(log));
}

void TestHelvaneBounds::heapGoesBackAfterAHugeSelect() {
  // 200,000 ids, within the reply bound: their documents and lists take
  // hundreds of MiB of heap for a moment. Once the search has ended, the
  // process is not left holding them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
  QSKIP("the heap is the sanitizer's (or not glibc's): what is resident measures it, not the code");
#endif
  constexpr int kNamed = 200000;
  const QByteArray named = selectNaming(1, kNamed);
  fixture_.peer()->setScript([named](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    // The name, telephone and mobile selects all match everyone.
    if (r.operation == u"executeSelectQuery") return ScriptedReply(ScriptedReply::Answer, 200, named);
    if (r.operation == u"loadByStringId")
      return ScriptedReply(ScriptedReply::Answer, 200, userNamed(r.fields.value("id")));
    return std::nullopt;
  });
  const qint64 beforeKiB = PeakMemory::statusKiB("VmRSS:");
  QCOMPARE(find("te").size(), SysaidSession::MaxUsersLoaded);
  const qint64 keptMiB = (PeakMemory::statusKiB("VmRSS:") - beforeKiB) / 1024;
  // Held on to, the freed heap stays resident: well over 100 MiB.
  QVERIFY2(keptMiB < 64, qPrintable(QStringLiteral("%1 MiB kept").arg(keptMiB)));
}

void TestHelvaneBounds::aLargeBatchKeepsABoundedWindow() {
  // Five windows' worth of selects in one batch: all answered, never more
  // than a window out at once.
  NetworkSoapTransport transport;
  const QStringList conditions(5 * NetworkSoapTransport::MaxInFlight, QStringLiteral("phone LIKE '%0142%'"));
  const QUrl endpoint(fixture_.url() + QStringLiteral("/services/SysaidApiService"));
  fixture_.peer()->setScript([](const SoapRequest &, int) -> std::optional<ScriptedReply> {
    return ScriptedReply(ScriptedReply::Answer, 200, selectNaming(1, 1));
  });
  const QList<SoapTransport::Reply> replies =
      transport.postAll(endpoint, SysaidSession::selectBodies("SID-1", conditions), 10000);
  QCOMPARE(replies.size(), conditions.size());
  for (const SoapTransport::Reply &r : replies) QVERIFY2(r.received && r.status == 200, qPrintable(r.error));
  QCOMPARE(fixture_.peer()->requestCount(), int(conditions.size()));
  QCOMPARE(transport.peakInFlight(), NetworkSoapTransport::MaxInFlight);
}

void TestHelvaneBounds::oneDeadlineForTheWholeSearch() {
  // Each load takes the server 200 ms: well within every request's own
  // time-out, far beyond the search's deadline for 50 of them.
  fixture_.peer()->setScript([](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    if (r.operation == u"executeSelectQuery")
      return ScriptedReply(ScriptedReply::Answer, 200,
                           r.fields.value("condition").startsWith("concat") ? selectNaming(20000, 50)
                                                                            : selectNaming(0, 0));
    if (r.operation == u"loadByStringId") {
      QThread::msleep(200);
      return ScriptedReply(ScriptedReply::Answer, 200, userNamed(r.fields.value("id")));
    }
    return std::nullopt;
  });
  integration_.setSearchDeadlineMs(1500);
  const ContactList found = find("te");
  // What came before the deadline is kept; nothing more was asked for.
  QVERIFY(found.size() < 50);
  const int loads = countOf(fixture_.peer()->requests(), "loadByStringId");
  QVERIFY2(loads < 50, qPrintable(QString::number(loads)));
  const QString log = log_.take().join('\n');
  QVERIFY2(log.contains(QStringLiteral("s were up: ")), qPrintable(log));
}

void TestHelvaneBounds::serverFaultsAtLoginAreRetriedWithBackoff() {
  // A login meets a server whose database is away; the second finds it back.
  auto logins = std::make_shared<std::atomic<int>>(0);
  fixture_.peer()->setScript([logins](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    if (r.operation == u"login" && ++*logins <= 1)
      return ScriptedReply(ScriptedReply::Answer, 500, SoapPeer::fault("Database connection lost"));
    return std::nullopt;
  });
  integration_.setFirstFaultBackoffMs(200);
  QVERIFY(find("smith").isEmpty());
  QCOMPARE(logins->load(), 1);
  // Searches in the meantime wait for the back-off instead of logging in.
  QTRY_VERIFY_WITH_TIMEOUT(!find("smith").isEmpty(), 20000);
  QCOMPARE(logins->load(), 2);
  const QString log = log_.take().join('\n');
  QVERIFY2(log.contains(QStringLiteral("one more attempt in")), qPrintable(log));
  QVERIFY(!log.contains(QStringLiteral("was refused")));
  integration_.setFirstFaultBackoffMs(Integration::FirstFaultBackoffMs);
}

void TestHelvaneBounds::loginCutShortFailsNoOtherSearch() {
  // The server takes longer over a login than a search may last. A second
  // search, begun while the first one's login was on its way, waited for
  // it: that login was cut short by its own search and told nothing of the
  // server, so the second tries its own and says why it ended.
  const auto hold = holdLogins(3000);
  integration_.setSearchDeadlineMs(600);
  const auto search = [this] {
    QVIntegration::TakeSearchFailure();
    find("smith");
    return QVIntegration::TakeSearchFailure();
  };
  auto first = onOwnThread(search);
  QTest::qWait(200);
  auto second = onOwnThread(search);
  const QString late = QStringLiteral("the server did not answer in time");
  QCOMPARE(first.get(), late);
  QCOMPARE(second.get(), late);
  // The peer lets go of the logins it still holds before the next test.
  hold->released = true;
  QTRY_COMPARE_WITH_TIMEOUT(hold->holding.load(), 0, 10000);
}

void TestHelvaneBounds::waitForAnotherLoginEndsWithTheSearch_data() {
  QTest::addColumn<bool>("dropped");  // by its asker, else out of its own time
  QTest::newRow("the waiting search's deadline comes first") << false;
  QTest::newRow("the waiting search is dropped by its asker") << true;
}

void TestHelvaneBounds::waitForAnotherLoginEndsWithTheSearch() {
  // The server holds a login until the test lets it go. A search with a
  // long deadline sent it; a second one, with a short deadline of its own,
  // waits for that login. It ends by its own deadline (or when its asker
  // drops it) while the login is still held, not when that login ends.
  QFETCH(bool, dropped);
  // Bounded beyond the test's own wait, so that a waiter that is not cut
  // short is seen to end after the login rather than hang.
  const auto hold = holdLogins(20000);
  integration_.setSearchDeadlineMs(60000);
  auto first = onOwnThread([this] {
    QVIntegration::TakeSearchFailure();
    const ContactList found = find("smith");
    return std::pair{found.size(), QVIntegration::TakeSearchFailure()};
  });
  QTRY_COMPARE_WITH_TIMEOUT(hold->holding.load(), 1, 10000);

  auto drop = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> waiting{false};
  auto second = onOwnThread([this, dropped, drop, &waiting] {
    SyncHttp::AbandonScope abandon(drop.get());
    SyncHttp::DeadlineScope bound(QDeadlineTimer(dropped ? 60000 : 300));
    QVIntegration::TakeSearchFailure();
    waiting = true;
    const ContactList found = find("smith");
    return std::pair{found.size(), QVIntegration::TakeSearchFailure()};
  });
  QTRY_VERIFY_WITH_TIMEOUT(waiting.load(), 10000);
  if (dropped) *drop = true;
  // The second ends first, while the login it waited for is still held.
  QTRY_VERIFY_WITH_TIMEOUT(second.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 10000);
  QCOMPARE(hold->holding.load(), 1);
  QCOMPARE(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  const auto [secondFound, secondFailure] = second.get();
  QCOMPARE(secondFound, qsizetype(0));
  if (!dropped) QCOMPARE(secondFailure, QStringLiteral("the server did not answer in time"));
  // It sent no login of its own meanwhile.
  QCOMPARE(countOf(fixture_.peer()->requests(), "login"), 1);

  // The first search's login ends, and it finds what it looked for.
  hold->released = true;
  const auto [firstFound, firstFailure] = first.get();
  QCOMPARE(firstFailure, QString());
  QVERIFY(firstFound > 0);
  QTRY_COMPARE_WITH_TIMEOUT(hold->holding.load(), 0, 10000);
}

void TestHelvaneBounds::saveEndsTheWaitAfterARefusal() {
  // The account's password was changed on the server: the login is refused
  // and the instance waits, as it must against guessing.
  fixture_.peer()->setCredentials("ALDERBY", "agent", "changed");
  integration_.setFirstFaultBackoffMs(50);
  QVERIFY(find("smith").isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT((find("smith"), fixture_.peer()->loginCount() == 2), 20000);
  QVERIFY(find("smith").isEmpty());
  QCOMPARE(fixture_.peer()->loginCount(), 2);
  QVERIFY(log_.take().join('\n').contains(QStringLiteral("was refused")));
  integration_.setFirstFaultBackoffMs(Integration::FirstFaultBackoffMs);
  // The administrator puts the old password back; the user saves the form
  // unchanged, which is their way of saying "try now".
  rightPasswordBackAndSaved();
  if (QTest::currentTestFailed()) return;
  QCOMPARE(find("smith").size(), 2);
  QCOMPARE(fixture_.peer()->loginCount(), 3);
}

// A server's fault text is its own, in its own language: none of it says
// reliably whether the password was wrong, so none of it decides.
void TestHelvaneBounds::loginFaultsCountWhateverTheirWords_data() {
  QTest::addColumn<QString>("fault");
  QTest::newRow("login failed") << "Login failed";
  QTest::newRow("unlisted words") << "Wrong account details";
  QTest::newRow("German") << "Anmeldung fehlgeschlagen: Benutzername oder Kennwort falsch";
  QTest::newRow("Hebrew") << "הכניסה נכשלה";
  QTest::newRow("user name, for another reason") << "Too many sessions for user name agent, try later";
  QTest::newRow("database away") << "Database connection lost";
  QTest::newRow("no text") << "";
}

void TestHelvaneBounds::loginFaultsCountWhateverTheirWords() {
  QFETCH(QString, fault);
  fixture_.peer()->setScript([fault](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    if (r.operation == u"login") return ScriptedReply(ScriptedReply::Answer, 500, SoapPeer::fault(fault));
    return std::nullopt;
  });
  SysaidSession session(fixture_.url(), "ALDERBY", "agent", "secret", &transport_);
  QVERIFY(!session.login());
  QVERIFY(!session.loginRefused());
  QVERIFY(session.loginFaulted());
  QCOMPARE(session.failure(), QStringLiteral("the login failed"));
}

void TestHelvaneBounds::failedLoginsHoldAfterTheSecond_data() {
  QTest::addColumn<QString>("fault");
  QTest::newRow("German") << "Anmeldung fehlgeschlagen: Benutzername oder Kennwort falsch";
  QTest::newRow("unlisted words") << "Wrong account details";
  QTest::newRow("Hebrew") << "שם המשתמש או הסיסמה שגויים";
  QTest::newRow("English, listed before") << "Login failed";
}

void TestHelvaneBounds::failedLoginsHoldAfterTheSecond() {
  // The same wrong password, faulted in whatever words: a second attempt
  // after a short wait, then none, however long the searches go on.
  QFETCH(QString, fault);
  fixture_.peer()->setCredentials("ALDERBY", "agent", "changed");
  fixture_.peer()->setLoginFaultText(fault);
  integration_.setFirstFaultBackoffMs(50);
  QVERIFY(find("smith").isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT((find("smith"), fixture_.peer()->loginCount() == 2), 20000);
  // Many times the first wait, and far past every back-off of the old kind.
  for (int i = 0; i < 12; ++i) {
    QTest::qWait(100);
    QVERIFY(find("smith").isEmpty());
  }
  QCOMPARE(fixture_.peer()->loginCount(), 2);
  QCOMPARE(fixture_.peer()->failedLoginCount(), 2);
  QVERIFY(log_.take().join('\n').contains(QStringLiteral("was refused")));
  // A search held says so.
  QVIntegration::TakeSearchFailure();
  QVERIFY(find("smith").isEmpty());
  QCOMPARE(QVIntegration::TakeSearchFailure(),
           QStringLiteral("the login is on hold after failed attempts; save the settings to try again"));
  // A Save, settings unchanged, ends the wait: the right password is back.
  rightPasswordBackAndSaved();
  if (QTest::currentTestFailed()) return;
  QCOMPARE(find("smith").size(), 2);
  QCOMPARE(fixture_.peer()->loginCount(), 3);
  integration_.setFirstFaultBackoffMs(Integration::FirstFaultBackoffMs);
}

void TestHelvaneBounds::automaticLoginsStopAfterAFewHolds() {
  // The same wrong password, held after each refusal; once the holds have
  // come to a few, the instance tries no more until the user saves, and
  // says so under its name, in the user's words.
  fixture_.peer()->setCredentials("ALDERBY", "agent", "changed");
  integration_.setFirstFaultBackoffMs(20);
  integration_.setLoginRetryAfterMs(50);
  const auto restore = qScopeGuard([this] {
    integration_.setFirstFaultBackoffMs(Integration::FirstFaultBackoffMs);
    integration_.setLoginRetryAfterMs(Integration::LoginRetryAfterMs);
  });
  const int before = fixture_.peer()->loginCount();
  const int attempts = Integration::FailedLoginsBeforeHold + Integration::HoldsBeforeStop - 1;
  QTRY_VERIFY_WITH_TIMEOUT((find("smith"), fixture_.peer()->loginCount() - before == attempts), 20000);
  // Far past every hold: none is tried.
  for (int i = 0; i < 12; ++i) {
    QTest::qWait(100);
    QVERIFY(find("smith").isEmpty());
  }
  QCOMPARE(fixture_.peer()->loginCount() - before, attempts);
  QVERIFY(log_.take().join('\n').contains(QStringLiteral("no new attempt until its settings are saved")));
  QVIntegration::TakeSearchFailure();
  QVERIFY(find("smith").isEmpty());
  const QString reason = QVIntegration::TakeSearchFailure();
  QCOMPARE(reason,
           QStringLiteral("the login was refused too often and is no longer tried; save the settings to try again"));
  for (const QString &language : {QStringLiteral("de"), QStringLiteral("he")}) {
    Translations::SetLanguage(language);
    QVERIFY2(Translations::TranslatePhrase(reason) != reason, qPrintable(language));
  }
  Translations::SetLanguage(QStringLiteral("en"));
  // A Save starts over: the right password is back.
  rightPasswordBackAndSaved();
  if (QTest::currentTestFailed()) return;
  QCOMPARE(find("smith").size(), 2);
  QCOMPARE(fixture_.peer()->loginCount() - before, attempts + 1);
}

void TestHelvaneBounds::rightPasswordBackAndSaved() {
  fixture_.peer()->setCredentials("ALDERBY", "agent", "secret");
  SysAidView view(kId, false);
  view.view();
  QVERIFY(view.SaveButtonClick());
}

void TestHelvaneBounds::stopLogins() {
  fixture_.peer()->setCredentials("ALDERBY", "agent", "changed");
  integration_.setFirstFaultBackoffMs(20);
  integration_.setLoginRetryAfterMs(50);
  const int before = fixture_.peer()->loginCount();
  const int attempts = Integration::FailedLoginsBeforeHold + Integration::HoldsBeforeStop - 1;
  QTRY_VERIFY_WITH_TIMEOUT((find("smith"), fixture_.peer()->loginCount() - before == attempts), 20000);
  QVIntegration::TakeSearchFailure();
  QVERIFY(find("smith").isEmpty());
  QCOMPARE(QVIntegration::TakeSearchFailure(), Integration::LoginsStoppedReason());
}

void TestHelvaneBounds::stoppedInstanceSaysSoInItsView() {
  // The receptionist opens the instance whose searches stopped logging in:
  // its settings say so, in the language of the moment, until a Save.
  const auto restore = qScopeGuard([this] {
    integration_.setFirstFaultBackoffMs(Integration::FirstFaultBackoffMs);
    integration_.setLoginRetryAfterMs(Integration::LoginRetryAfterMs);
    Translations::SetLanguage(QStringLiteral("en"));
  });
  const QString english =
      QStringLiteral("The login was refused too often and is no longer tried. Save the settings to try again.");
  {
    SysAidView healthy(kId, false);
    healthy.resize(480, 320);
    healthy.show();
    QVERIFY(QTest::qWaitForWindowExposed(&healthy));
    QVERIFY(!healthy.StoppedLbl->isVisible());
  }
  stopLogins();
  QVERIFY(!QTest::currentTestFailed());

  Translations::SetLanguage(QStringLiteral("de"));
  SysAidView view(kId, false);
  view.resize(480, 320);
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  QVERIFY(view.StoppedLbl->isVisible());
  const QString german = view.StoppedLbl->text();
  QCOMPARE(german, Translations::TranslatePhrase(english));
  QVERIFY(german != english);
  // To look at the view (on a desktop): ORVALLE_SHOW_MS keeps it up.
  if (const int ms = qEnvironmentVariableIntValue("ORVALLE_SHOW_MS")) QTest::qWait(ms);
  // A language switch while it is shown: the notice follows, the typed name stays.
  view.IntegrationNameBox->setText(QStringLiteral("Alderby desk"));
  Translations::SetLanguage(QStringLiteral("en"));
  QTRY_COMPARE(view.StoppedLbl->text(), english);
  QCOMPARE(view.IntegrationNameBox->text(), QStringLiteral("Alderby desk"));

  // A Save starts over: the notice goes, and the right password logs in.
  fixture_.peer()->setCredentials("ALDERBY", "agent", "secret");
  QVERIFY(view.SaveButtonClick());
  QVERIFY(!view.StoppedLbl->isVisible());
  QVERIFY(!Integration::LoginsStopped(kId));
  QCOMPARE(find("smith").size(), 2);
}

QTEST_MAIN(TestHelvaneBounds)
#include "tst_helvane_bounds.moc"
