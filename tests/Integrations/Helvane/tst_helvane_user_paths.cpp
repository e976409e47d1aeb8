// User paths of a SysAid instance against a server that behaves as strictly as
// a real one: conditions evaluated with MySQL's LIKE rules, and an account
// that counts logins and locks after a run of failed ones.
#include <QLineEdit>
#include <QThreadPool>
#include <QtTest>

#include "tests/common/OwnThread.h"
#include "HelvaneTestSupport.h"
#include "Integration.h"
#include "SysAidView.h"
#include "ZEZeda/Model.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"

using namespace Helvane;
using namespace SoapPeerTools;

namespace {
// The reset, the form and the searches all use this id, so a password saved in the form is the one
// the next search logs in with.
const QString kId = QStringLiteral("6E2A9C41-7B3D-4F58-A0C6-1D2E3F4A5B6C");

// Keeps the order of the contacts, so comparisons with a list check the order as well as the
// names.
QStringList userNamesOf(const ContactList &contacts) {
  QStringList out;
  for (const ContactPtr &c : contacts) out << c->ForeignID();
  return out;
}

// Users whose fields hold the characters LIKE treats specially.
QList<SoapUser> likeUsers() {
  // Most rows have a near twin that a wrongly escaped term would find too: "100%" beside "1000",
  // "555_0102" beside "555 0103", "a\b" beside "ab", "Bang!" beside "Bang".
  return {
      {"2001", "rate100", "Rate", "100%", "+1 555 0100", ""},
      {"2002", "rate1000", "Rate", "1000", "+1 555 0101", ""},
      {"2003", "under", "Ola", "Under", "+1 555_0102", ""},
      {"2004", "space", "Ola", "Space", "+1 555 0103", ""},
      {"2005", "slash", "Path", "a\\b", "+1 555 0104", ""},
      {"2006", "noslash", "Path", "ab", "+1 555 0105", ""},
      {"2007", "quote", "Siobhan", "O'Neil", "+1 555 0106", ""},
      {"2008", "bang", "Hey", "Bang!", "+1 555 0107", ""},
      {"2009", "nobang", "Hey", "Bang", "+1 555 0108", ""},
  };
}
}  // namespace

// One Integration serves every test and keeps its logins between searches, which is what the login
// counts measure. It is also why each test must start by forgetting them.
class TestHelvaneUserPaths : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanupTestCase();
  void termsMatchAsTyped_data();
  void termsMatchAsTyped();
  void concurrentSearchesShareOneLogin();
  void wrongPasswordThenTheRightOne();

private:
  QVariantMap entry() const { return sysAidEntry(kId); }
  ContactList find(const QString &who) { return integration_.GetContactsBySearchTerm({{"Who", who}}, entry(), kId); }
  // Ten searches at once, as after a start when calls and look-ups arrive.
  QList<ContactList> findAtOnce(const QString &who, int searches = 10) {
    // All searches are started before the first result is waited for, otherwise they would run one
    // after another. Results are collected in starting order.
    std::vector<std::future<ContactList>> running;
    for (int i = 0; i < searches; ++i) running.push_back(onOwnThread([this, who] { return find(who); }));
    QList<ContactList> out;
    for (std::future<ContactList> &f : running) out << f.get();
    return out;
  }
  // Saves the form as the user does in the preferences.
  void saveWithPassword(const QString &password) {
    // Opens the instance as a stored one, so the other settings stay and only the password
    // changes. A failed check here leaves this helper, not the test that called it.
    SysAidView view(kId, false);
    view.view();
    view.PasswordBox->setText(password);
    QVERIFY(view.SaveButtonClick());
  }

  PeerFixture fixture_;
  LogRecorder log_;
  MemoryUserDefaults defaults_;
  MemoryCredentialStore credentials_;
  Integration integration_;
};

void TestHelvaneUserPaths::initTestCase() {
  START_PEER_OR_GIVE_UP(fixture_);
  BackgroundHandler::SharedHandler()->AddQVAppDelegate(&log_);
  // The handler and the store keep pointers to members of this object, so cleanupTestCase has to
  // take them out again.
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults_);
  CredentialStore::setShared(&credentials_);
  integration_.setTimeoutMs(10000);
}

void TestHelvaneUserPaths::cleanupTestCase() {
  BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr);
  CredentialStore::setShared(nullptr);
}

// The logins are forgotten so that the next search has to log in, which the counts starting from
// the reset peer rely on. The log is emptied last, to drop whatever the steps before it wrote.
void TestHelvaneUserPaths::init() {
  resetInstanceAndPeer(defaults_, credentials_, kId, fixture_);
  integration_.forgetLogins();
  log_.take();
}

void TestHelvaneUserPaths::termsMatchAsTyped_data() {
  QTest::addColumn<QString>("term");
  QTest::addColumn<QStringList>("found");
  // As a wildcard the underscore would also match the blank in "555 0100" and so find all nine
  // users.
  QTest::newRow("underscore") << "555_0" << QStringList{"under"};
  QTest::newRow("percent") << "100%" << QStringList{"rate100"};
  // A per cent sign taken as a wildcard would match every phone number with a 0 in it.
  QTest::newRow("percent alone") << "0%" << QStringList{"rate100"};
  QTest::newRow("backslash") << "a\\b" << QStringList{"slash"};
  QTest::newRow("quote") << "O'Neil" << QStringList{"quote"};
  QTest::newRow("the escape character") << "g!" << QStringList{"bang"};
  // No field holds these three characters in a row. With the last two as wildcards, "O'Neil" would
  // match.
  QTest::newRow("quote and wildcards") << "'_%" << QStringList{};
  // The term runs across first and last name: "Rate 100%" and "Rate 1000" both contain it.
  QTest::newRow("plain") << "Rate 100" << QStringList{"rate100", "rate1000"};
}

// A condition the server refuses could also give an empty list, so the row that expects nobody
// proves something only together with the log check.
void TestHelvaneUserPaths::termsMatchAsTyped() {
  QFETCH(QString, term);
  QFETCH(QStringList, found);
  fixture_.peer()->setUsers(likeUsers());
  QCOMPARE(userNamesOf(find(term)), found);
  // Every condition was one the server could read.
  for (const QString &line : log_.take()) QVERIFY2(!line.contains("Bad condition"), qPrintable(line));
}

void TestHelvaneUserPaths::concurrentSearchesShareOneLogin() {
  // A login takes a moment, as over a real network: the searches that
  // arrive meanwhile wait for it.
  fixture_.peer()->setScript([](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    if (r.operation == u"login") QThread::msleep(300);
    return std::nullopt;
  });
  const QList<ContactList> results = findAtOnce("smith");
  for (const ContactList &found : results) QCOMPARE(userNamesOf(found), (QStringList{"jsmith", "bsmithfield"}));
  // Ten searches, one login: a search that did not wait for the login under way would raise the
  // count.
  QCOMPARE(fixture_.peer()->loginCount(), 1);
}

void TestHelvaneUserPaths::wrongPasswordThenTheRightOne() {
  // Ten searches that each tried the wrong password would pass this limit of three and lock the
  // account, and then the right password could not work either.
  fixture_.peer()->setLockAfterFailedLogins(3);
  fixture_.peer()->setScript([](const SoapRequest &r, int) -> std::optional<ScriptedReply> {
    if (r.operation == u"login") QThread::msleep(300);
    return std::nullopt;
  });
  saveWithPassword("wrong");
  for (const ContactList &found : findAtOnce("smith")) QVERIFY(found.isEmpty());
  QCOMPARE(fixture_.peer()->failedLoginCount(), 1);
  // Further look-ups with the same settings send no login.
  QVERIFY(find("smith").isEmpty());
  // The count is still 1, so this look-up came back empty from the remembered failure.
  QCOMPARE(fixture_.peer()->loginCount(), 1);
  QVERIFY(!fixture_.peer()->accountLocked());
  QVERIFY(log_.take().join('\n').contains("one more attempt in"));

  // Changed settings end the hold after the failed login, so the next searches log in at once.
  saveWithPassword("secret");
  for (const ContactList &found : findAtOnce("smith")) QCOMPARE(userNamesOf(found), (QStringList{"jsmith", "bsmithfield"}));
  // loginCount includes failed logins: one with the wrong password and one with the right one.
  QCOMPARE(fixture_.peer()->loginCount(), 2);
  QCOMPARE(fixture_.peer()->failedLoginCount(), 1);
}

// The settings form is a widget, so this test needs a full QApplication.
QTEST_MAIN(TestHelvaneUserPaths)
#include "tst_helvane_user_paths.moc"
