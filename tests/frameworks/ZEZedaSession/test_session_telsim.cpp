// The telephony session against the in-process simulator: logins, the
// extension request, a call's whole life, contact searches, a server
// restart with resynchronisation, and TLS.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QtTest>

#include "ZEZeda/SettingsKeys.h"
#include "tests/common/RequireService.h"
#include <atomic>
#include <memory>

#include "SessionRecorder.h"
#include "platform/SystemAccount.h"
#include "platform/UserDefaults.h"
#include "telsim/TelSimServer.h"

namespace {
// Upper limit in milliseconds for the waits below. Polling stops as soon as the condition holds,
// so a passing test rarely comes near it, and a larger value slows down only failures.
constexpr int kWait = 10000;
const QString kOutside = QStringLiteral("01632960123");
const QString kBusyNumber = QStringLiteral("01632960999");

// Polls like QTRY_VERIFY, for helpers that return what they waited for.
template <class F>
bool waitFor(F condition, int timeoutMs = kWait) {
  // The condition is tried before the clock is read, so it runs at least once even with a timeout
  // of 0. The qWait between tries keeps this thread's event loop running, so events queued for the
  // main thread are still delivered during a wait.
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    QTest::qWait(10);
  }
  return true;
}

// The scenario's mode 1 login and the expected refusal text both take the account from here, so
// the tests run under whichever account starts them.
QString osAccount() { return SystemAccount::LoginName(); }

// An empty user gives a device that belongs to nobody, as extension 204 does below. The other
// devices name the ID of an entry in Users.
QJsonObject device(const QString &ext, const QString &name, const QString &department, const QString &user) {
  return QJsonObject{{"ShortName", ext}, {"Name", name}, {"Department", department}, {"UserId", user}};
}

// The tests lean on details of this scenario. "ann" is tied to extension 201, while "desk" and the
// operating system account have "*" and log in on 203 or 204. restartResynchronises edits Devices
// by position, so reordering that array changes which extension it removes. Each call builds a new
// object, so a test may alter its copy freely.
QJsonObject office() {
  return QJsonObject{
      {"Devices", QJsonArray{device("201", "Ann Archer", "Sales", "U201"), device("202", "Bea Brook", "Sales", "U202"),
                             device("203", "Cid Crane", "Support", "U203"), device("204", "Dan Dale", "Support", "")}},
      {"Users", QJsonArray{QJsonObject{{"ID", "U201"}, {"ShortName", "ann"}, {"Name", "Ann Archer"}},
                           QJsonObject{{"ID", "U202"}, {"ShortName", "bea"}, {"Name", "Bea Brook"}},
                           QJsonObject{{"ID", "U203"}, {"ShortName", "cid"}, {"Name", "Cid Crane"}}}},
      {"Logins", QJsonArray{QJsonObject{{"Mode", 2}, {"User", "ann"}, {"Password", "pw-ann"}, {"Extension", "201"},
                                        {"UserID", "U201"}},
                            QJsonObject{{"Mode", 2}, {"User", "desk"}, {"Password", "pw-desk"}, {"Extension", "*"},
                                        {"UserID", "U203"}},
                            QJsonObject{{"Mode", 1}, {"User", osAccount()}, {"Extension", "*"}, {"UserID", "U202"}}}},
      {"AddressBook",
       QJsonArray{QJsonObject{{"ID", "AB1"}, {"ContactStr", "Bob Smith"}, {"Company", "Smith & Sons"},
                              {"TelephoneNumberOne", "01632960111"}},
                  QJsonObject{{"ID", "AB2"}, {"ContactStr", "Carol Jones"}, {"Company", "Jones Ltd"},
                              {"TelephoneNumberOne", "01632960222"}}}},
      {"BusyNumbers", QJsonArray{kBusyNumber}},
      {"OutsideAnswerMs", -1},
  };
}

// Results of contact searches, by identifier.
class SearchRecorder : public ContactsReturnedDelegate {
public:
  using ContactsReturnedDelegate::GenericEvent;
  // Answers are keyed by identifier, so a second answer for the same search replaces the first.
  // Each contact becomes "name|type", for example "Bob Smith|Shared Address Book", which lets a
  // test check both with one string comparison.
  void GenericEvent(const ContactList &contacts, const QString &identifier) override {
    QMutexLocker lock(&mutex);
    QStringList names;
    for (const ContactPtr &c : contacts) names << c->DisplayName() + QLatin1Char('|') + c->TYPE();
    answers[identifier] = names;
    // Once set, the flag stays set, so a single callback on the main thread is remembered even if
    // later ones arrive elsewhere.
    onGui = onGui || QThread::currentThread() == QCoreApplication::instance()->thread();
  }
  QStringList answer(const QString &identifier) const {
    QMutexLocker lock(&mutex);
    return answers.value(identifier, {QStringLiteral("<none>")});
  }
  // Counts distinct identifiers that have been answered, not callbacks, so a search answered twice
  // still counts once.
  int count() const {
    QMutexLocker lock(&mutex);
    return int(answers.size());
  }
  // Mutable so that the const readers can lock it. Callbacks arrive on another thread while the
  // test polls from the main one.
  mutable QMutex mutex;
  QHash<QString, QStringList> answers;
  bool onGui = false;
};
}  // namespace

// Every test function and every data row gets its own recorder and simulator from init(), while
// the session is the process-wide shared one, which start() replaces. A test drives one side,
// either the session or the simulator, and then polls the other side or the recorder until the
// effect shows. Callbacks come on another thread, so a state is rarely there at once. The
// exceptions are checks that follow an event already waited for.
class TestSessionTelsim : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanup();

  void loginAccepted();
  void loginRefused_data();
  void loginRefused();
  void operatingSystemLogin();
  void extensionRequest();
  void callLife();
  void contactSearchAnswersEachIdentifier();
  void savedContactAndAvailability();
  void restartResynchronises();
  void largeOfficeLoadsWhole();
  void tls_data();
  void tls();
  void encryptionNotTheServers_data();
  void encryptionNotTheServers();

private:
  std::shared_ptr<Session> start(const QString &user = "ann", const QString &password = "pw-ann",
                                 const QString &ext = "201", int mode = 2);
  bool loggedIn(int times = 1) const;
  // The live leg of the local device that matches, waiting for it.
  ConnectionPtr waitForLeg(const std::function<bool(const ConnectionPtr &)> &match) const;
  bool makeCerts(const QString &name, const QString &san);

  std::unique_ptr<TelSim::TelSimThread> sim;
  std::unique_ptr<SessionRecorder> rec;
  // The shared handler holds a pointer to this store for the whole run, so it belongs to the
  // fixture and not to a single test. init() empties it between tests.
  MemoryUserDefaults defaults;
  // Lives as long as the fixture, so certificates made by the first TLS row serve the later ones.
  QTemporaryDir certDir;
};

// The reconnect delay is set before any session starts. At 40 ms, tests that need a reconnect
// finish quickly, and the 300 ms pause in loginRefused covers about seven delays.
void TestSessionTelsim::initTestCase() {
  qputenv("ORVALLE_RECONNECT_MS", "40");
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
  QVERIFY(certDir.isValid());
}

// Clearing the defaults drops the CA file a TLS row may have stored; otherwise a later "not
// trusted" row could find its certificate accepted.
void TestSessionTelsim::init() {
  defaults.removePersistentDomain();
  rec = std::make_unique<SessionRecorder>();
  sim = std::make_unique<TelSim::TelSimThread>(office());
  QVERIFY2(sim->ok(), qPrintable(sim->error()));
}

// The client closes its socket while the simulator is still running, so that it does not take the
// simulator's end for a lost connection and start reconnecting.
void TestSessionTelsim::cleanup() {
  Session::SharedSession()->CloseSocket();
  // The provider set in extensionRequest captures a local variable by reference, so it must not
  // stay installed once that test has returned.
  Session::SetExtensionProvider(nullptr);
  QVERIFY2(!rec->anyOnGuiThread(), "a session callback came on the GUI thread");
  sim.reset();
  rec.reset();
}

// Returns as soon as the connection has been asked for, not when the login is done. Callers wait
// with loggedIn() or for a failure state before they look at devices or users.
std::shared_ptr<Session> TestSessionTelsim::start(const QString &user, const QString &password, const QString &ext,
                                                  int mode) {
  auto s = Session::ResetSharedSession();
  s->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg((*sim)->port()), user, password, ext, false, mode, 0,
                            {}, {});
  return s;
}

// The count runs from the recorder's creation or its last clear(). After a reconnect a test must
// therefore ask for two successes, because the first login alone would satisfy the default.
bool TestSessionTelsim::loggedIn(int times) const {
  return waitFor([&] { return rec->countState(ServerStates::LoginSucceed) >= times; });
}

// Gives a null pointer on timeout, so callers check the result before using it. If several legs
// match, the last one in the copy wins, so a match must be narrow enough or the earlier legs must
// be gone.
ConnectionPtr TestSessionTelsim::waitForLeg(const std::function<bool(const ConnectionPtr &)> &match) const {
  ConnectionPtr found;
  waitFor([&] {
    for (const ConnectionPtr &c : Session::SharedSession()->Connections()->GetCopyOfEntities())
      if (match(c)) found = c;
    return bool(found);
  });
  return found;
}

// The device and user counts are compared straight after the login, without polling. This also
// checks that the lists are complete by the time LoginSucceed is reported.
void TestSessionTelsim::loginAccepted() {
  auto s = start();
  QVERIFY(loggedIn());
  QVERIFY(s->localDevice());
  QCOMPARE(s->localDevice()->Name(), QStringLiteral("Ann Archer"));
  QCOMPARE(s->UserID(), QStringLiteral("U201"));
  QCOMPARE(s->localUser() ? s->localUser()->Name() : QString(), QStringLiteral("Ann Archer"));
  QCOMPARE(s->Devices()->count(), 4);
  QCOMPARE(s->Users()->GetCopyOfEntities().size(), 3);
  QVERIFY(s->Devices()->GetPhase());
  QCOMPARE(Session::ServerBaseVersion(), QStringLiteral("3.2"));
  for (const char *feature : {"Presence", "Phone", "Address Book", "Call History", "Messaging", "Recent", "Features"})
    QVERIFY2(s->isMenuAvailable(feature), feature);
  QVERIFY(s->ServicesAvailable().contains("Directed Call Pickup"));
  QVERIFY((*sim)->waitForLog("LoginResult OK ext=201"));
  // A device event reaches the delegates, the local one as such.
  QCOMPARE((*sim)->setDND("201", true), QString());
  QTRY_VERIFY_WITH_TIMEOUT(s->localDevice()->DNDState(), kWait);
  QTRY_VERIFY_WITH_TIMEOUT(rec->localChangeCount() >= 2, kWait);
  QCOMPARE((*sim)->setForward("202", "204"), QString());
  // Extension 202 is not the local device, so this shows that changes to colleagues are followed
  // as well.
  QTRY_COMPARE_WITH_TIMEOUT(s->Devices()->DeviceWithShortname("202")->ForwardState(), QStringLiteral("204"), kWait);
  // The password never reached a log line, on either side.
  for (const QString &line : rec->logCopy()) QVERIFY2(!line.contains("pw-ann"), qPrintable(line));
  for (const QString &line : (*sim)->log()) QVERIFY2(!line.contains("pw-ann"), qPrintable(line));
}

// The first three rows each spoil one part of a login that would otherwise work: "ann" with
// "pw-ann" is accepted for 201 but not for 202. In the last row the account may use any extension,
// yet no device 299 exists. Its user and password are "ignored" because mode 1 goes by the
// operating system account.
void TestSessionTelsim::loginRefused_data() {
  QTest::addColumn<QString>("user");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("extension");
  QTest::addColumn<int>("mode");
  // The reason names the account the login sent.
  QTest::addColumn<QString>("named");
  QTest::newRow("wrong password") << "ann" << "nope" << "201" << 2 << "as \"ann\"";
  QTest::newRow("unknown user") << "zed" << "pw-ann" << "201" << 2 << "as \"zed\"";
  QTest::newRow("extension not the user's") << "ann" << "pw-ann" << "202" << 2 << "as \"ann\"";
  // The Linux account is one the user never typed: it is named too.
  QTest::newRow("Linux login, no such extension")
      << "ignored" << "ignored" << "299" << 1 << QStringLiteral("as the Linux user \"%1\"").arg(osAccount());
}

void TestSessionTelsim::loginRefused() {
  QFETCH(QString, user);
  QFETCH(QString, password);
  QFETCH(QString, extension);
  QFETCH(int, mode);
  QFETCH(QString, named);
  auto s = start(user, password, extension, mode);
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginFailed, kWait);
  QVERIFY(!s->isLoggedIn());
  QVERIFY(!s->localDevice());
  // A refused login leaves the base version at "0.0", where an accepted one gives "3.2".
  QCOMPARE(Session::ServerBaseVersion(), QStringLiteral("0.0"));
  QTRY_COMPARE_WITH_TIMEOUT((*sim)->clientCount(), 0, kWait);
  QTest::qWait(300);  // many reconnect delays: no second attempt
  // The two filters keep the client's requests that are logins. This count means something only
  // after the pause above, since a wrong retry would need time to arrive.
  QCOMPARE((*sim)->log().filter("req c").filter(" Login").size(), 1);
  QCOMPARE(rec->countState(ServerStates::Reconnecting), 0);
  QVERIFY2(s->LastFailure().contains(QStringLiteral("refused the login ") + named), qPrintable(s->LastFailure()));
}

// The user ID comes from the login and not from the device: extension 203 belongs to U203 in the
// scenario, yet the session ends up as U202, the user of the mode 1 login.
void TestSessionTelsim::operatingSystemLogin() {
  auto s = start("ignored", "ignored", "203", 1);
  QVERIFY(loggedIn());
  QCOMPARE(s->Extension(), QStringLiteral("203"));
  QCOMPARE(s->localDevice()->ShortName(), QStringLiteral("203"));
  QCOMPARE(s->UserID(), QStringLiteral("U202"));
}

void TestSessionTelsim::extensionRequest() {
  QCOMPARE(Session::requestExtension(), QString());  // nobody to ask
  std::atomic<int> asked{0};
  Session::SetExtensionProvider([&asked] {
    ++asked;
    return QStringLiteral("204");
  });
  // Asking is a separate step from logging in: the caller fetches the extension first and passes
  // it to the login. The counter shows that one request asks the provider once.
  const QString ext = Session::requestExtension();
  QCOMPARE(ext, QStringLiteral("204"));
  QCOMPARE(asked.load(), 1);
  // The "desk" login has the extension "*", so 204 is accepted although that device has no user.
  auto s = start("desk", "pw-desk", ext);
  QVERIFY(loggedIn());
  QCOMPARE(s->localDevice()->ShortName(), QStringLiteral("204"));

  // "?" itself leaves the choice to the server: the login's own extension.
  rec->clear();
  // The recorder was cleared just before, so loggedIn() waits for this second login. Without that,
  // the success of the "desk" login would satisfy it at once.
  auto t = start("ann", "pw-ann", "?");
  QVERIFY(loggedIn());
  QCOMPARE(t->Extension(), QStringLiteral("201"));
  QCOMPARE(t->localDevice()->ShortName(), QStringLiteral("201"));
}

// One session runs through all the stages in turn. Most stages find their leg by its state alone,
// so each must end its own calls before the next begins, or waitForLeg could return a leg left
// over from earlier.
void TestSessionTelsim::callLife() {
  auto s = start();
  QVERIFY(loggedIn());
  ConnectionCollection *legs = s->Connections();
  // Waits on the recorder, not on the collection, because an ended leg leaves the collection while
  // the recorder still has its last event under the UniqueID.
  auto ended = [this](const ConnectionPtr &c) {
    return waitFor([&] { return rec->lastOf(c->UniqueID()).event == ConnectionEventEnded; });
  };

  // Outbound: dialling, ring-back, connected when the colleague answers.
  s->MakeCall("202");
  // A leg may appear before it has a call, so the match tests mCall() before it reads the
  // direction.
  ConnectionPtr out = waitForLeg([](const ConnectionPtr &c) { return c->mCall() && c->mCall()->Direction() == "O"; });
  QVERIFY(out);
  QTRY_COMPARE_WITH_TIMEOUT(out->State(), int(ConnectionRingBack), kWait);
  // Dialling may pass quickly, so either state is accepted as seen by the recorder.
  QVERIFY(rec->sawLegState(out->UniqueID(), ConnectionDialling) || rec->sawLegState(out->UniqueID(), ConnectionRingBack));
  QCOMPARE((*sim)->answer("202"), QString());
  QTRY_COMPARE_WITH_TIMEOUT(out->State(), int(ConnectionConnected), kWait);
  QVERIFY(legs->CallInProgress());
  // Hold, unhold, digits.
  out->Hold();
  QTRY_COMPARE_WITH_TIMEOUT(out->State(), int(ConnectionHeld), kWait);
  out->Unhold();
  QTRY_COMPARE_WITH_TIMEOUT(out->State(), int(ConnectionConnected), kWait);
  out->SendDigits("12#");
  QVERIFY((*sim)->waitForLog(QRegularExpression("req c\\d+ SendDigits .*Digits=12#")));
  // Blind transfer: the leg ends here, 203 rings.
  out->Transfer("203");
  QVERIFY(ended(out));
  QTRY_COMPARE_WITH_TIMEOUT(s->Devices()->DeviceWithShortname("203")->State(), int(DeviceStateRinging), kWait);
  QCOMPARE((*sim)->hangup("203"), QString());
  // Hanging up 203 happens outside this session. The next stage takes the first leg in ring-back,
  // so it starts only when no leg is left here.
  QTRY_VERIFY_WITH_TIMEOUT(legs->GetCopyOfEntities().isEmpty(), kWait);

  // Consult, then complete: both legs here end, 202 and 203 talk.
  s->MakeCall("202");
  ConnectionPtr first = waitForLeg([](const ConnectionPtr &c) { return c->State() == ConnectionRingBack; });
  QVERIFY(first);
  QCOMPARE((*sim)->answer("202"), QString());
  QTRY_COMPARE_WITH_TIMEOUT(first->State(), int(ConnectionConnected), kWait);
  first->Consult("203");
  QTRY_COMPARE_WITH_TIMEOUT(first->State(), int(ConnectionHeldForTransfer), kWait);
  // "Not the first leg" identifies the consult leg only because the collection was empty before
  // this call began.
  ConnectionPtr consult = waitForLeg([&](const ConnectionPtr &c) { return c != first; });
  QVERIFY(consult);
  // The cache links the two legs in both directions, the held leg to the consult leg and back.
  // Only the first direction is polled; the reverse must be there at the same moment.
  QTRY_COMPARE_WITH_TIMEOUT(s->ConsultCache().value(first->ID()).toString(), consult->ID(), kWait);
  QCOMPARE(s->ConsultCache().value(consult->ID()).toString(), first->ID());
  QCOMPARE((*sim)->answer("203"), QString());
  QTRY_COMPARE_WITH_TIMEOUT(consult->State(), int(ConnectionConnected), kWait);
  // As the preview of the connected consult leg does.
  s->CompleteConsultTransfer(s->ConsultCache().value(consult->ID()).toString(), consult->ID());
  QVERIFY(ended(first));
  QVERIFY(ended(consult));
  QTRY_VERIFY_WITH_TIMEOUT(s->ConsultCache().isEmpty(), kWait);
  // Neither leg belongs to this session any more, so the simulator is asked instead. While the
  // list is empty, value(0) gives an empty object, and the comparison simply fails until the leg
  // is there.
  QTRY_COMPARE_WITH_TIMEOUT((*sim)->liveLegs("202").value(0).value("State").toString(), QStringLiteral("2"), kWait);
  QCOMPARE((*sim)->liveLegs("203").value(0).value("State").toString(), QStringLiteral("2"));
  // Ends the call between the two colleagues, since the next stage calls 202 again.
  QCOMPARE((*sim)->hangup("202"), QString());

  // Consult, then cancel: the consult leg ends, the first call comes back.
  s->MakeCall("202");
  ConnectionPtr again = waitForLeg([](const ConnectionPtr &c) { return c->State() == ConnectionRingBack; });
  QVERIFY(again);
  QCOMPARE((*sim)->answer("202"), QString());
  QTRY_COMPARE_WITH_TIMEOUT(again->State(), int(ConnectionConnected), kWait);
  again->Consult("204");
  ConnectionPtr second = waitForLeg([&](const ConnectionPtr &c) { return c != again; });
  QVERIFY(second);
  QTRY_VERIFY_WITH_TIMEOUT(s->ConsultCache().contains(second->ID()), kWait);
  // The held leg goes first and the consult leg second, in the same order as for completing a
  // transfer. The cache supplies the held leg from the consult leg's ID.
  s->TransferCancel(s->ConsultCache().value(second->ID()).toString(), second->ID());
  QVERIFY(ended(second));
  QTRY_COMPARE_WITH_TIMEOUT(again->State(), int(ConnectionConnected), kWait);
  QTRY_VERIFY_WITH_TIMEOUT(s->ConsultCache().isEmpty(), kWait);
  // Hang-up.
  again->HangUp();
  QVERIFY(ended(again));
  QTRY_VERIFY_WITH_TIMEOUT(legs->GetCopyOfEntities().isEmpty(), kWait);

  // Inbound: ringing (no call in progress yet), answered, hung up.
  QCOMPARE((*sim)->call(kOutside, "201"), QString());
  ConnectionPtr in = waitForLeg([](const ConnectionPtr &c) { return c->State() == ConnectionRinging; });
  QVERIFY(in);
  QVERIFY(in->CanAnswer());
  QVERIFY(!legs->CallInProgress());
  QCOMPARE(in->mCall()->Direction(), QStringLiteral("I"));
  // Reads the caller's number from the raw packet. If a node on the path is absent, value_or turns
  // that into an empty string, so the comparison fails with a readable message.
  QCOMPARE(in->OriginalPacket()->ReadValueFromNodeAtPath({"Call", "CallerContact", "DisplayTel"}).value_or(QString()),
           kOutside);
  in->Answer();
  QTRY_COMPARE_WITH_TIMEOUT(in->State(), int(ConnectionConnected), kWait);
  in->HangUp();
  QVERIFY(ended(in));
  // The missed flag is text, "0" or "1". An answered call must end with "0", even though it rang
  // first.
  QCOMPARE(rec->lastOf(in->UniqueID()).missed, QString("0"));

  // Missed: the caller gives up while it rings.
  QCOMPARE((*sim)->call(kOutside, "201"), QString());
  ConnectionPtr missed = waitForLeg([](const ConnectionPtr &c) { return c->State() == ConnectionRinging; });
  QVERIFY(missed);
  QCOMPARE((*sim)->hangup(kOutside), QString());
  QVERIFY(ended(missed));
  QCOMPARE(rec->lastOf(missed->UniqueID()).missed, QStringLiteral("1"));

  // Deflect: the ringing call goes on to 203.
  QCOMPARE((*sim)->call(kOutside, "201"), QString());
  ConnectionPtr deflected = waitForLeg([](const ConnectionPtr &c) { return c->State() == ConnectionRinging; });
  QVERIFY(deflected);
  deflected->Deflect("203");
  QVERIFY(ended(deflected));
  QCOMPARE(rec->lastOf(deflected->UniqueID()).missed, QStringLiteral("0"));  // went on, not missed
  QTRY_COMPARE_WITH_TIMEOUT(s->Devices()->DeviceWithShortname("203")->State(), int(DeviceStateRinging), kWait);
  // The deflected call now rings at 203, beyond this session's legs, so the outside caller has to
  // end it. Otherwise 203 would still be ringing in later stages.
  QCOMPARE((*sim)->hangup(kOutside), QString());

  // Pickup: 202 rings, 201 takes the call.
  QCOMPARE((*sim)->call(kOutside, "202"), QString());
  QTRY_COMPARE_WITH_TIMEOUT(s->Devices()->DeviceWithShortname("202")->State(), int(DeviceStateRinging), kWait);
  s->localDevice()->PickupCall(s->Devices()->DeviceWithShortname("202"));
  // A picked-up call is looked for as connected, because the local device takes a call that was
  // ringing elsewhere.
  ConnectionPtr picked = waitForLeg([](const ConnectionPtr &c) { return c->State() == ConnectionConnected; });
  QVERIFY(picked);
  // The other party is the outside caller, not 202, where the call first rang.
  QCOMPARE(picked->ContactTel(), kOutside);
  picked->HangUp();
  QVERIFY(ended(picked));

  // Busy.
  s->MakeCall(kBusyNumber);
  // The busy leg stays in the collection until it is hung up, so the test has to end it itself.
  ConnectionPtr busy = waitForLeg([](const ConnectionPtr &c) { return c->State() == ConnectionBusy; });
  QVERIFY(busy);
  busy->HangUp();
  QVERIFY(ended(busy));
  QTRY_VERIFY_WITH_TIMEOUT(legs->GetCopyOfEntities().isEmpty(), kWait);
}

// All three searches go out before any answer is awaited, so the identifiers alone tell the
// answers apart. The third matches nobody and must still be answered, with an empty list; a search
// that stayed silent would leave the count at 2.
void TestSessionTelsim::contactSearchAnswersEachIdentifier() {
  auto s = start();
  QVERIFY(loggedIn());
  SearchRecorder searches;
  s->Contacts()->SearchInContactsWithSearchString("smith", ContactSources::SharedAddressBook, "search-A", &searches);
  s->Contacts()->SearchInContactsWithSearchString("jones", ContactSources::SharedAddressBook, "search-B", &searches);
  s->Contacts()->SearchInContactsWithSearchString("nobody", ContactSources::SharedAddressBook, "search-C", &searches);
  QTRY_COMPARE_WITH_TIMEOUT(searches.count(), 3, kWait);
  QCOMPARE(searches.answer("search-A"), QStringList{"Bob Smith|Shared Address Book"});
  QCOMPARE(searches.answer("search-B"), QStringList{"Carol Jones|Shared Address Book"});
  QCOMPARE(searches.answer("search-C"), QStringList{});
  QVERIFY(!searches.onGui);
  // The recorder lives on this function's stack, so the collection must let go of it before the
  // function returns.
  s->Contacts()->forgetDelegate(&searches);
}

void TestSessionTelsim::savedContactAndAvailability() {
  auto s = start();
  QVERIFY(loggedIn());
  auto contact = Contact::New();
  // The name holds angle brackets, an ampersand and quotes. The search further down must return it
  // unchanged, which shows that these characters survive the way to the server and back.
  contact->setContactStr("Dora <Dee> & \"Co\"");
  contact->setTelephoneNumberOne("01632960333");
  s->SaveAddressBookContact(contact, true);
  QVERIFY((*sim)->waitForLog(QRegularExpression("req c\\d+ SaveContact .*New=1")));
  // The server takes one connection's requests in order: a search sent now
  // sees the saved contact.
  SearchRecorder searches;
  s->Contacts()->SearchInContactsWithSearchString("dora", ContactSources::SharedAddressBook, "dora", &searches);
  QTRY_COMPARE_WITH_TIMEOUT(searches.count(), 1, kWait);
  QCOMPARE(searches.answer("dora"), QStringList{"Dora <Dee> & \"Co\"|Shared Address Book"});
  s->Contacts()->forgetDelegate(&searches);

  // The availability chosen in the menu lands on the local device.
  s->AvailabilityItemClick("Lunch");
  QTRY_COMPARE_WITH_TIMEOUT(s->localDevice()->AvailabilityStr(), QStringLiteral("Lunch"), kWait);
  // Checks the simulator's own record too, so a value changed only on the client would not pass.
  QCOMPARE((*sim)->device("201").value("AvailabilityStr").toString(), QStringLiteral("Lunch"));
}

void TestSessionTelsim::restartResynchronises() {
  auto s = start();
  QVERIFY(loggedIn());
  QCOMPARE((*sim)->call(kOutside, "201"), QString());
  ConnectionPtr ringing = waitForLeg([](const ConnectionPtr &c) { return c->State() == ConnectionRinging; });
  QVERIFY(ringing);
  // These pointers are kept across the restart to show what happens to the objects themselves: one
  // must be updated in place, the other marked as missing.
  const DevicePtr bea = s->Devices()->DeviceWithShortname("202");
  const DevicePtr cid = s->Devices()->DeviceWithShortname("203");
  QVERIFY(bea && cid);
  QVERIFY(!bea->DNDState());

  (*sim)->stop();
  // Looks through all recorded states rather than the last one, because the quick reconnect
  // attempts may already have added later ones.
  QTRY_VERIFY_WITH_TIMEOUT(rec->statesCopy().contains(ServerStates::Disconnected), kWait);
  QTRY_VERIFY_WITH_TIMEOUT(rec->countState(ServerStates::ConnectFailed) >= 1, kWait);
  QVERIFY(!s->Devices()->GetPhase());

  // While the client is away: 203 leaves the system, 202 goes do-not-disturb
  // under a new name, and the ringing call is gone.
  QJsonObject changed = office();
  QJsonArray devices = changed["Devices"].toArray();
  // Index 2 is extension 203. Removing it leaves 202 at index 1, which the next lines rely on.
  devices.removeAt(2);
  QJsonObject beaNow = devices[1].toObject();
  beaNow["DNDState"] = true;
  beaNow["Name"] = "Bea Brook-Hale";
  // Qt's JSON types are values, so the edited device must be written back to the array, and the
  // array to the scenario, for the change to count.
  devices[1] = beaNow;
  changed["Devices"] = devices;
  QString error;
  QVERIFY2((*sim)->loadScenario(changed, &error), qPrintable(error));
  QVERIFY2((*sim)->start(&error), qPrintable(error));

  // Two successes are needed: the one before the restart and the one after it. The checks that
  // follow do not poll, so the new lists must already have been merged when the second is
  // reported.
  QVERIFY(loggedIn(2));
  QVERIFY(s->Devices()->GetPhase());
  QCOMPARE(s->Devices()->count(), 3);
  QCOMPARE(s->Devices()->DeviceWithShortname("202"), bea);  // the same object, updated
  QVERIFY(bea->DNDState());
  QCOMPARE(bea->Name(), QStringLiteral("Bea Brook-Hale"));
  QVERIFY(!s->Devices()->DeviceWithShortname("203"));
  // The object outlives its place in the collection, so code still holding it can see that the
  // device has gone.
  QCOMPARE(cid->State(), int(DeviceStateMissing));
  QCOMPARE(rec->deviceState("203"), int(DeviceStateMissing));
  QVERIFY(s->Connections()->GetCopyOfEntities().isEmpty());
  QCOMPARE(rec->lastOf(ringing->UniqueID()).event, int(ConnectionEventEnded));
  // Reported as over, not left ringing: the Missed call event can fire.
  QCOMPARE(rec->lastOf(ringing->UniqueID()).state, int(ConnectionCompleted));
  QCOMPARE(rec->lastOf(ringing->UniqueID()).missed, QStringLiteral("1"));
}

// Makes a self-signed certificate, so the same .pem can be the server's certificate and the
// client's CA file. The key has no passphrase, as the simulator is given only file names. The
// names the client may connect to come from san. Returns false if openssl cannot be started, fails
// or takes over 30 seconds.
bool TestSessionTelsim::makeCerts(const QString &name, const QString &san) {
  QProcess openssl;
  openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-keyout", certDir.filePath(name + ".key"), "-out", certDir.filePath(name + ".pem"),
                            "-days", "2", "-subj", "/CN=" + name, "-addext", "subjectAltName=" + san});
  return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

// A large office comes as lists of several packets, each larger than one
// read of the socket: every entity arrives whole, each list packet is
// reported in one call, and a reconnect changes nothing that stayed.
void TestSessionTelsim::largeOfficeLoadsWhole() {
  // Records the size of each call rather than the entities, which shows how the lists were split
  // into packets.
  struct Lists : DevicesMonitorDelegate, UsersMonitorDelegate {
    void DevicesChanged(const QList<DevicePtr> &devices) override {
      QMutexLocker lock(&mutex);
      deviceCalls << int(devices.size());
    }
    void UsersChanged(const QList<UserPtr> &users) override {
      QMutexLocker lock(&mutex);
      userCalls << int(users.size());
    }
    QList<int> devicesCopy() {
      QMutexLocker lock(&mutex);
      return deviceCalls;
    }
    QMutex mutex;
    QList<int> deviceCalls, userCalls;
  } lists;
  // Replaces the small office that init() started, before any session has connected to it.
  sim = std::make_unique<TelSim::TelSimThread>(TelSim::largeScenario(1200, 240));
  QVERIFY2(sim->ok(), qPrintable(sim->error()));
  BackgroundHandler::SharedHandler()->AddDevicesMonitorDelegate(&lists);
  BackgroundHandler::SharedHandler()->AddUsersMonitorDelegate(&lists);
  auto s = start(QStringLiteral("bench"), QStringLiteral("bench"), QStringLiteral("1000"));
  // The result is kept and the delegates are removed before it is checked. A failing QVERIFY
  // returns from the function at once, which would leave the handler with pointers to a destroyed
  // local object.
  const bool ok = loggedIn();
  BackgroundHandler::SharedHandler()->RemoveDevicesMonitorDelegate(&lists);
  BackgroundHandler::SharedHandler()->RemoveUsersMonitorDelegate(&lists);
  QVERIFY(ok);
  QCOMPARE(s->Devices()->count(), 1200);
  QCOMPARE(s->Users()->GetCopyOfEntities().size(), 240);
  // 1200 devices arrive as 500 + 500 + 200, one call for each packet. The 240 users fit into a
  // single call.
  QCOMPARE(lists.deviceCalls, (QList<int>{500, 500, 200}));
  QCOMPARE(lists.userCalls, QList<int>{240});
  // Extensions count up from 1000, so 2117 is the device with index 1117, well inside the third
  // packet, which starts at index 1000. It has no user, while U1117 below is the user at extension
  // 1117.
  const DevicePtr d = s->Devices()->DeviceWithShortname(QStringLiteral("2117"));
  QVERIFY(d);
  QCOMPARE(d->Name(), QStringLiteral("Lee Hale 1117"));
  QCOMPARE(d->Department(), QStringLiteral("Logistics"));
  QCOMPARE(d->Email(), QStringLiteral("ext2117@example.com"));
  QCOMPARE(d->DDI(), QStringLiteral("+441632960117"));
  QCOMPARE(d->UserId(), QString());
  QCOMPARE(d->State(), int(DeviceStateOnline));
  QCOMPARE(d->ForwardState(), QStringLiteral("OFF"));
  const UserPtr u = s->Users()->UserWithID(QStringLiteral("U1117"));
  QVERIFY(u);
  QCOMPARE(u->ShortName(), QStringLiteral("user1117"));
  QCOMPARE(u->CurrentTel(), QStringLiteral("1117"));
  QCOMPARE(s->localDevice() ? s->localDevice()->Name() : QString(), QStringLiteral("Alex Archer 0"));

  // The same snapshot again: the objects stay and nothing is reported changed.
  BackgroundHandler::SharedHandler()->AddDevicesMonitorDelegate(&lists);
  // Forgets the three calls of the first load, so whatever is in the list afterwards comes from
  // the reconnect.
  lists.deviceCalls.clear();
  (*sim)->dropAll();
  const bool again = loggedIn(2);
  BackgroundHandler::SharedHandler()->RemoveDevicesMonitorDelegate(&lists);
  QVERIFY(again);
  QCOMPARE(s->Devices()->DeviceWithShortname(QStringLiteral("2117")), d);
  QCOMPARE(s->Devices()->count(), 1200);
  // An empty list means the second snapshot was compared with the existing devices, and not simply
  // reported again as a whole.
  QVERIFY(lists.devicesCopy().isEmpty());
}

void TestSessionTelsim::tls_data() {
  QTest::addColumn<QString>("certificate");
  QTest::addColumn<bool>("trustIt");
  QTest::addColumn<QString>("host");
  QTest::addColumn<bool>("accepted");
  QTest::newRow("trusted, by name") << "localhost" << true << "localhost" << true;
  QTest::newRow("trusted, by address") << "localhost" << true << "127.0.0.1" << true;
  QTest::newRow("not trusted") << "localhost" << false << "localhost" << false;
  QTest::newRow("another host's certificate") << "elsewhere" << true << "localhost" << false;
}

void TestSessionTelsim::tls() {
  QFETCH(QString, certificate);
  QFETCH(bool, trustIt);
  QFETCH(QString, host);
  QFETCH(bool, accepted);
  ORVALLE_REQUIRE_SERVICE(QSslSocket::supportsSsl(), "a TLS backend for Qt (OpenSSL 3)");
  // Whichever TLS row runs first makes both certificates; later rows find the files in the shared
  // directory.
  if (!QFile::exists(certDir.filePath("localhost.pem"))) {
    QVERIFY2(makeCerts("localhost", "DNS:localhost,IP:127.0.0.1"), "openssl (package openssl) made no certificate");
    QVERIFY2(makeCerts("elsewhere", "DNS:elsewhere.invalid"), "openssl (package openssl) made no certificate");
  }
  sim.reset();
  TelSim::ListenOptions options;
  options.plainPort = -1;
  // Port 0 lets the system choose a free port, which tlsPort() reports once the simulator is
  // running.
  options.tlsPort = 0;
  options.tlsCertFile = certDir.filePath(certificate + ".pem");
  options.tlsKeyFile = certDir.filePath(certificate + ".key");
  sim = std::make_unique<TelSim::TelSimThread>(office(), options);
  QVERIFY2(sim->ok(), qPrintable(sim->error()));
  // Being self-signed, the server's certificate is its own CA. The setting must be stored before
  // the session starts connecting.
  if (trustIt) defaults.setString(SettingsKey::MainCAFile, certDir.filePath(certificate + ".pem"));

  auto s = Session::ResetSharedSession();
  s->StartSessionWithServer(QStringLiteral("%1:%2").arg(host).arg((*sim)->tlsPort()), "ann", "pw-ann", "201", true, 2);
  if (accepted) {
    QVERIFY(loggedIn());
    QVERIFY(s->localDevice());
  } else {
    // Two failures show that the client keeps trying after a failed TLS connection, unlike after a
    // refused login, where it stops.
    QTRY_VERIFY_WITH_TIMEOUT(rec->countState(ServerStates::ConnectFailed) >= 2, kWait);
    QCOMPARE(rec->countState(ServerStates::LoginSucceed), 0);
    QVERIFY(rec->logContains("certificate"));
    // No login result within 100 ms means the login never reached the server: the connection
    // failed before the account and password were used.
    QVERIFY(!(*sim)->waitForLog("LoginResult", 100));
  }
}

// TLS asked of a plain server, or a plain login sent to a TLS server: the
// reason the session gives says that the encryption setting may not match
// the server's; a server not listening at all gets no such hint.
void TestSessionTelsim::encryptionNotTheServers_data() {
  QTest::addColumn<bool>("tls");
  QTest::addColumn<QString>("server");  // what listens: "plain", "tls" or "nothing"
  QTest::addColumn<QString>("hint");    // "" none
  QTest::newRow("TLS on, plain server") << true << "plain" << "The server may not use encryption";
  QTest::newRow("TLS off, TLS server") << false << "tls" << "The server may expect encryption";
  QTest::newRow("TLS on, nothing listening") << true << "nothing" << "";
}

void TestSessionTelsim::encryptionNotTheServers() {
  QFETCH(bool, tls);
  QFETCH(QString, server);
  QFETCH(QString, hint);
  ORVALLE_REQUIRE_SERVICE(QSslSocket::supportsSsl(), "a TLS backend for Qt (OpenSSL 3)");
  if (!QFile::exists(certDir.filePath("localhost.pem"))) {
    QVERIFY2(makeCerts("localhost", "DNS:localhost,IP:127.0.0.1"), "openssl (package openssl) made no certificate");
    QVERIFY2(makeCerts("elsewhere", "DNS:elsewhere.invalid"), "openssl (package openssl) made no certificate");
  }
  sim.reset();
  TelSim::ListenOptions options;
  options.tlsPort = 0;
  options.tlsCertFile = certDir.filePath("localhost.pem");
  options.tlsKeyFile = certDir.filePath("localhost.key");
  sim = std::make_unique<TelSim::TelSimThread>(office(), options);
  QVERIFY2(sim->ok(), qPrintable(sim->error()));
  defaults.setString(SettingsKey::MainCAFile, certDir.filePath("localhost.pem"));
  // The simulator listens on a plain and a TLS port at once, so each row selects a mismatch simply
  // by its choice of port.
  int port = server == QLatin1String("tls") ? (*sim)->tlsPort() : (*sim)->port();
  if (server == QLatin1String("nothing")) {
    // A port that was free a moment ago, closed again: the connection is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    // The port must be read before close(), because a closed QTcpServer reports port 0.
    port = closed.serverPort();
    closed.close();
  }
  auto s = Session::ResetSharedSession();
  s->StartSessionWithServer(QStringLiteral("localhost:%1").arg(port), "ann", "pw-ann", "201", tls, 2);
  // Either state counts as a failed attempt. The reason is awaited together with it, so the checks
  // below never read an empty text.
  QTRY_VERIFY_WITH_TIMEOUT(rec->countState(ServerStates::ConnectFailed) + rec->countState(ServerStates::Reconnecting) >= 1 &&
                               !s->LastFailure().isEmpty(),
                           kWait);
  QCOMPARE(rec->countState(ServerStates::LoginSucceed), 0);
  // An empty hint needs its own branch: contains() is true for an empty string, so the other check
  // would pass whatever the reason said.
  if (hint.isEmpty())
    QVERIFY2(!s->LastFailure().contains(QLatin1String("encryption")), qPrintable(s->LastFailure()));
  else
    QVERIFY2(s->LastFailure().contains(hint), qPrintable(s->LastFailure()));
}

// Runs on a QCoreApplication without a display. The "GUI thread" in the checks is therefore the
// main thread, where the tests themselves run.
QTEST_GUILESS_MAIN(TestSessionTelsim)
#include "test_session_telsim.moc"
