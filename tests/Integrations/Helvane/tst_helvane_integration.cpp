/*
 * Runs the SysAid integration from stored settings to finished contacts, with a test peer as the
 * server. Before each test, init() writes one instance's settings and password into in-memory
 * stores under kId; a search then reads them, logs in where it must, sends its selects and loads
 * the users they name. The tests compare the contacts that come back and also the requests the
 * peer recorded, so an extra login or load shows as a wrong count. Pop-ups go to a fake workspace
 * that records the addresses. One integration and one peer serve all the tests, so each test
 * depends on init() clearing what the last one left.
 */
#include <QtTest>

#include "HelvaneTestSupport.h"
#include "Integration.h"
#include "ZEZeda/Model.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "tests/platform/fakes/FakeWorkspace.h"

using namespace Helvane;
using namespace SoapPeerTools;

namespace {
const QString kId = QStringLiteral("11111111-2222-3333-4444-555555555555");

// Keeps the contacts of the latest delivery but counts every one, so a test can tell a single call
// from a repeated one. It starts at zero calls, which also shows a delegate that was never called.
class Recorder : public ContactsReturnedDelegate {
public:
  void HandleReturnedGeneralContacts(const ContactList &contacts, const QString &identifier, const QString &source,
                                     const QString &integrationUUID) override {
    ++calls;
    got = contacts;
    this->identifier = identifier;
    this->source = source;
    uuid = integrationUUID;
    // Taken inside the callback, so it names the thread that delivered, which a test can compare
    // with its own.
    thread = QThread::currentThread();
  }
  int calls = 0;
  ContactList got;
  QString identifier, source, uuid;
  QThread *thread = nullptr;
};

// Keeps order and duplicates, so comparing its result also checks the sequence of the contacts and
// that none comes twice.
QStringList namesOf(const ContactList &contacts) {
  QStringList out;
  for (const ContactPtr &c : contacts) out << c->ContactStr();
  return out;
}
}  // namespace

class TestHelvaneIntegration : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanupTestCase();
  void foundUsersBecomeContacts();
  void userMatchedTwiceComesBackOnce();
  void displayName_data();
  void displayName();
  void nothingIsSent_data();
  void nothingIsSent();
  void password_data();
  void password();
  void oneLoginPerInstance();
  void changedCredentialsLogInAgain();
  void asyncCallsTheDelegateOnce();
  void telephoneNumberSearch();
  void popUp_data();
  void popUp();

private:
  QVariantMap entry() const { return sysAidEntry(kId); }
  // The address ends in a slash here, so every search built on these settings also has to join its
  // service path to such an address.
  QVariantMap settings() const { return sysAidInstance("Help desk", fixture_.url() + "/"); }
  ContactList find(const QString &who) { return integration_.GetContactsBySearchTerm({{"Who", who}}, entry(), kId); }

  PeerFixture fixture_;
  LogRecorder log_;
  MemoryUserDefaults defaults_;
  MemoryCredentialStore credentials_;
  FakeWorkspace workspace_;
  // Declared last and so destroyed first, while the stores and the workspace above still exist.
  Integration integration_;
};

void TestHelvaneIntegration::initTestCase() {
  START_PEER_OR_GIVE_UP(fixture_);
  BackgroundHandler::SharedHandler()->AddQVAppDelegate(&log_);
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults_);
  CredentialStore::setShared(&credentials_);
  Workspace::setShared(&workspace_);
  integration_.setTimeoutMs(5000);
}

// The shared pointers lead to members of this object and would dangle once it is destroyed.
void TestHelvaneIntegration::cleanupTestCase() {
  BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr);
  CredentialStore::setShared(nullptr);
  Workspace::setShared(nullptr);
}

// Restores the settings, password, script and users that tests change. It does not restore the
// credentials the peer accepts: a test that changes those puts them back itself.
void TestHelvaneIntegration::init() {
  defaults_.removePersistentDomain();
  defaults_.setObject(kId, settings());
  credentials_.store(CredentialNames::sysaid(kId), "secret");
  // The integration outlives each test and keeps its logins. Without this, a first search could
  // reuse an earlier test's session, and oneLoginPerInstance would count five requests where it
  // expects six.
  integration_.forgetLogins();
  fixture_.peer()->clearRequests();
  fixture_.peer()->setScript({});
  fixture_.peer()->setUsers(SoapPeer::defaultUsers());
  log_.take();
}

void TestHelvaneIntegration::foundUsersBecomeContacts() {
  const ContactList found = find("smith");
  QCOMPARE(namesOf(found), QStringList({"John Smith", "Bodil Smithfield"}));
  const ContactPtr john = found.first();
  QCOMPARE(john->ForeignKey(), QStringLiteral("SysAid"));
  QCOMPARE(john->ForeignID(), QStringLiteral("jsmith"));
  QCOMPARE(john->ID(), QStringLiteral("jsmith"));
  QCOMPARE(john->TelephoneNumberOne(), QStringLiteral("+44 20 7946 0000"));
  QCOMPARE(john->TelephoneNumberTwo(), QStringLiteral("07700 900123"));
  QCOMPARE(john->INTERNALIntegrationUUID(), kId);
  // The cast gives both sides the same pointer type, which QCOMPARE requires.
  QCOMPARE(john->INTERNALIntegrationFoundIn(), static_cast<QVIntegration *>(&integration_));

  // A caller's number finds its user through the telephone conditions.
  QCOMPARE(namesOf(find("07700 900456")), QStringList({"Anna Morgan"}));
}

void TestHelvaneIntegration::userMatchedTwiceComesBackOnce() {
  // "Room 7946" matches by name and by telephone; the others by telephone.
  const ContactList found = find("7946");
  // The order is part of the result: the user matched by name comes first, then those found by
  // telephone alone.
  QCOMPARE(namesOf(found), QStringList({"Room 7946", "John Smith", "Anna Morgan", "Bodil Smithfield", "helpdesk"}));
  int loads = 0;
  for (const SoapRequest &r : fixture_.peer()->requests()) loads += r.operation == u"loadByStringId";
  // Two selects name Room 7946, yet five users cost five loads: repeated ids are dropped before
  // loading, not after.
  QCOMPARE(loads, 5);
}

void TestHelvaneIntegration::displayName_data() {
  QTest::addColumn<QString>("first");  // "<none>": not sent
  QTest::addColumn<QString>("last");
  QTest::addColumn<QString>("shown");
  QTest::newRow("both") << "John" << "Smith" << "John Smith";
  QTest::newRow("first only") << "John" << "<none>" << "John";
  QTest::newRow("last only, empty first") << "" << "Smith" << "Smith";
  QTest::newRow("neither") << "<none>" << "<none>" << "zz-user";
  QTest::newRow("both empty") << "" << "" << "zz-user";
  // Blanks are trimmed from the ends of the joined name, so the empty last name leaves no space
  // behind Ann.
  QTest::newRow("blanks and tabs trimmed") << " \tAnn " << "" << "Ann";
}

void TestHelvaneIntegration::displayName() {
  QFETCH(QString, first);
  QFETCH(QString, last);
  QFETCH(QString, shown);
  // A null QString stands for a name the peer leaves out and an empty one for a name sent without
  // text. Both must end in the same display, down to the user name when neither name has text.
  SoapUser u{"2001", "zz-user", first == u"<none>" ? QString() : first, last == u"<none>" ? QString() : last,
             "+1 555 0100", ""};
  fixture_.peer()->setUsers({u});
  // Searched by telephone, so the user is found whatever the names in the row are.
  QCOMPARE(namesOf(find("555 0100")), QStringList({shown}));
}

void TestHelvaneIntegration::nothingIsSent_data() {
  QTest::addColumn<QString>("who");
  QTest::addColumn<QString>("removeKey");  // from the instance dictionary; "*": no dictionary
  QTest::addColumn<QVariant>("enabled");
  QTest::addColumn<bool>("password");      // one in the credential store
  QTest::addColumn<QString>("address");    // "" keeps the peer's
  QTest::newRow("empty term") << "" << "" << QVariant(true) << true << "";
  QTest::newRow("one character") << "s" << "" << QVariant(true) << true << "";
  // Four characters as typed but one after trimming: the minimum length applies to the trimmed
  // term.
  QTest::newRow("one character in blanks") << "  s " << "" << QVariant(true) << true << "";
  QTest::newRow("disabled") << "smith" << "" << QVariant(false) << true << "";
  // QVariant's own conversion takes the text "NO" as true, since only empty text, "0" and "false"
  // count as false. The integration has to read such text itself.
  QTest::newRow("disabled as text") << "smith" << "" << QVariant("NO") << true << "";
  QTest::newRow("no dictionary") << "smith" << "*" << QVariant(true) << true << "";
  QTest::newRow("no user name") << "smith" << SettingsKey::IntegrationUsername << QVariant(true) << true << "";
  QTest::newRow("no account id") << "smith" << SettingsKey::IntegrationAccountId << QVariant(true) << true << "";
  QTest::newRow("no address") << "smith" << SettingsKey::IntegrationAccountURL << QVariant(true) << true << "";
  // No stored password at all. An empty one that is stored does lead to a login, as password()
  // shows.
  QTest::newRow("no password") << "smith" << "" << QVariant(true) << false << "";
  QTest::newRow("plain http") << "smith" << "" << QVariant(true) << true << "http";
}

void TestHelvaneIntegration::nothingIsSent() {
  QFETCH(QString, who);
  QFETCH(QString, removeKey);
  QFETCH(QVariant, enabled);
  QFETCH(bool, password);
  QFETCH(QString, address);
  QVariantMap s = settings();
  s.insert(SettingsKey::IntegrationEnabled, enabled);
  // For "*" this removes nothing, as no setting has that key; the whole dictionary is removed
  // below instead.
  if (!removeKey.isEmpty()) s.remove(removeKey);
  if (address == u"http") s.insert(SettingsKey::IntegrationAccountURL, fixture_.url().replace("https://", "http://"));
  if (removeKey == u"*")
    defaults_.removeObjectForKey(kId);
  else
    defaults_.setObject(kId, s);
  if (!password) credentials_.remove(CredentialNames::sysaid(kId));

  QVERIFY(find(who).isEmpty());
  Recorder r;
  integration_.AsyncGetContactsBySearchTerm({{"Who", who}}, entry(), kId, "CALL-1", &r);
  // A search that sends nothing still owes its caller an answer: one call with an empty list, made
  // before the function returns.
  QCOMPARE(r.calls, 1);
  QVERIFY(r.got.isEmpty());
  // Checked after both searches, so it covers the direct path and the asynchronous one.
  QCOMPARE(fixture_.peer()->requestCount(), 0);
}

void TestHelvaneIntegration::password_data() {
  // An invalid QVariant means no password and a valid empty one means an empty password; a plain
  // QString column would blur the two.
  QTest::addColumn<QVariant>("stored");  // in the credential store; invalid: none
  QTest::addColumn<QVariant>("legacy");  // under QVIntegrationPassword; invalid: none
  QTest::addColumn<QString>("sent");
  QTest::newRow("credential store") << QVariant("secret") << QVariant() << "secret";
  QTest::newRow("older settings") << QVariant() << QVariant("secret") << "secret";
  QTest::newRow("the store wins") << QVariant("secret") << QVariant("stale") << "secret";
  QTest::newRow("empty password is one") << QVariant("") << QVariant() << "";
}

void TestHelvaneIntegration::password() {
  QFETCH(QVariant, stored);
  QFETCH(QVariant, legacy);
  QFETCH(QString, sent);
  // init() has stored a password, which would hide the rows that have none in the store.
  credentials_.remove(CredentialNames::sysaid(kId));
  if (stored.isValid()) credentials_.store(CredentialNames::sysaid(kId), stored.toString());
  QVariantMap s = settings();
  if (legacy.isValid()) s.insert("QVIntegrationPassword", legacy);  // as an older version stored it
  defaults_.setObject(kId, s);
  // The result is not checked: with the empty password the peer may refuse, and only the login
  // request matters here.
  find("smith");
  const QList<SoapRequest> requests = fixture_.peer()->requests();
  QVERIFY(!requests.isEmpty());
  QCOMPARE(requests.first().operation, QStringLiteral("login"));
  QCOMPARE(requests.first().fields.value("password"), sent);
  // An empty password is sent by leaving the field out of the request, not as an empty element.
  QCOMPARE(requests.first().fields.contains("password"), !sent.isEmpty());
  // What the log holds never carries a password.
  for (const QString &line : log_.take()) QVERIFY(!line.contains("secret"));
}

void TestHelvaneIntegration::oneLoginPerInstance() {
  QCOMPARE(find("smith").size(), 2);
  // One login and three selects, then a load for each of the two users found.
  QCOMPARE(fixture_.peer()->requestCount(), 4 + 2);
  fixture_.peer()->clearRequests();
  QCOMPARE(find("smith").size(), 2);
  // The kept session saves the login: three selects and two loads.
  QCOMPARE(fixture_.peer()->requestCount(), 3 + 2);
  // The server forgets the session: the refused selects are sent again
  // after one new login.
  fixture_.peer()->expireSessions();
  fixture_.peer()->clearRequests();
  QCOMPARE(find("smith").size(), 2);
  // Three refused selects, one login, the three selects again and two loads, nine in all. One
  // login serves all three refusals; one for each would make eleven.
  QCOMPARE(fixture_.peer()->requestCount(), 3 + 1 + 3 + 2);
}

// A kept session belongs to the credentials it was opened with. The new password in the store has
// to bring a new login although the old session has not been ended.
void TestHelvaneIntegration::changedCredentialsLogInAgain() {
  QVERIFY(!find("smith").isEmpty());
  fixture_.peer()->setCredentials("ALDERBY", "agent", "new-secret");
  credentials_.store(CredentialNames::sysaid(kId), "new-secret");
  fixture_.peer()->clearRequests();
  QCOMPARE(find("smith").size(), 2);
  QCOMPARE(fixture_.peer()->requests().first().operation, QStringLiteral("login"));
  // init() leaves the peer's credentials alone, so the tests that follow need the usual password
  // back.
  fixture_.peer()->setCredentials("ALDERBY", "agent", "secret");
}

void TestHelvaneIntegration::asyncCallsTheDelegateOnce() {
  Recorder r;
  integration_.AsyncGetContactsBySearchTerm({{"Who", "smith"}}, entry(), kId, "CALL-7", &r);
  // Checked with no event loop in between: despite its name, the call delivers on the calling
  // thread before it returns.
  QCOMPARE(r.calls, 1);
  QCOMPARE(r.thread, QThread::currentThread());
  QCOMPARE(namesOf(r.got), QStringList({"John Smith", "Bodil Smithfield"}));
  QCOMPARE(r.identifier, QStringLiteral("CALL-7"));
  QCOMPARE(r.source, QStringLiteral("Help desk"));
  QCOMPARE(r.uuid, kId);
}

void TestHelvaneIntegration::telephoneNumberSearch() {
  // Four digits send nothing here, while find("7946") does search with four: a telephone lookup
  // asks for more than a typed term does.
  QVERIFY(integration_.GetContactsByTelephoneNumber("0199", entry(), kId).isEmpty());
  QCOMPARE(fixture_.peer()->requestCount(), 0);
  QCOMPARE(namesOf(integration_.GetContactsByTelephoneNumber("555 0199", entry(), kId)),
           QStringList({"Siobhan O'Brien"}));
}

void TestHelvaneIntegration::popUp_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("foreignId");
  QTest::addColumn<QString>("opened");  // "" nothing
  QTest::newRow("address with slash") << "https://h.example/sa/" << "jsmith"
                                      << "https://h.example/sa/index.jsp#/EndUserEdit.jsp?userName=@BASE64@anNtaXRo";
  QTest::newRow("address without slash") << "https://h.example/sa" << "jsmith"
                                         << "https://h.example/sa/index.jsp#/EndUserEdit.jsp?userName=@BASE64@anNtaXRo";
  // The user name travels as Base64, whose "/" and "=" have to be percent-encoded: "a>?" gives
  // YT4/ and so YT4%2F.
  QTest::newRow("padding and plus percent-encoded")
      << "https://h.example" << "a>?" << "https://h.example/index.jsp#/EndUserEdit.jsp?userName=@BASE64@YT4%2F";
  // The two UTF-8 bytes C3 BC give w7w=, so the padding becomes %3D. Latin-1's single byte would
  // give another text.
  QTest::newRow("non-ASCII as UTF-8") << "https://h.example" << "ü"
                                      << "https://h.example/index.jsp#/EndUserEdit.jsp?userName=@BASE64@w7w%3D";
  QTest::newRow("no user name") << "https://h.example" << "" << "";
  QTest::newRow("no address") << "" << "jsmith" << "";
}

void TestHelvaneIntegration::popUp() {
  QFETCH(QString, address);
  QFETCH(QString, foreignId);
  QFETCH(QString, opened);
  QVariantMap s = settings();
  s.insert(SettingsKey::IntegrationAccountURL, address);
  defaults_.setObject(kId, s);
  // The workspace keeps its list across tests and rows, so only addresses opened after this count
  // are looked at.
  const int before = int(workspace_.opened().size());
  ContactPtr c = Contact::New();
  c->setForeignID(foreignId);
  c->setID(foreignId);
  integration_.PopContact(c, kId);
  // A null contact and an empty instance id must each open nothing; the single address expected
  // below comes from the first call alone.
  integration_.PopContact(nullptr, kId);
  integration_.PopContact(c, QString());
  const QList<QUrl> urls = workspace_.opened().mid(before);
  if (opened.isEmpty()) {
    QVERIFY(urls.isEmpty());
    return;
  }
  QCOMPARE(urls.size(), 1);
  // Compared in encoded form, since a decoded one could show %2F and a bare slash alike.
  QCOMPARE(QString::fromLatin1(urls.first().toEncoded()), opened);
}

// Runs on a QCoreApplication, so no display is needed; a test that creates widgets could not run
// under it.
QTEST_GUILESS_MAIN(TestHelvaneIntegration)
#include "tst_helvane_integration.moc"
