// The preferences against the simulator, with the shell's real connect
// check: saving the telephony page logs in to the server typed there, a
// change of server moves the session to the other one, and a call event
// defined in the editor matches a call the simulator rings.
#include <QCheckBox>
#include <QComboBox>
#include <QTcpServer>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "PrefsFixture.h"
#include "Translations/Translations.h"
#include "ZEZeda/SettingsKeys.h"
#include "app/QVAppDelegate.h"
#include "app/WindowHandler.h"
#include "platform/SystemAccount.h"
#include "preferences/AddEventsWindow.h"
#include "preferences/PreferencesLog.h"
#include "preferences/PreferencesWindow.h"
#include "telephony/CallEventEngine.h"
#include "telsim/TelSimServer.h"
#include "tests/common/LanguagePageSave.h"
#include "tests/common/TerminalCapture.h"

using namespace PrefsFixture;

namespace {
// Keeps a running history of each state and connection the handler reports. Nothing is ever
// removed, so a state that came and went between two polls is still found. One mutex guards both
// lists, which lets the callbacks arrive on a different thread from the one that polls.
struct Monitor : ServerMonitorDelegate, ConnectionsMonitorDelegate {
  QMutex mutex;
  QStringList states;
  QList<ConnectionPtr> connections;
  void ServerState(const QString &state) override {
    QMutexLocker lock(&mutex);
    states << state;
  }
  void ConnectionChanged(const ConnectionPtr &c) override {
    QMutexLocker lock(&mutex);
    connections << c;
  }
  // Looks through the whole history, so once true it stays true. It proves that a state occurred,
  // not that it is the current one.
  bool saw(const QString &state) {
    QMutexLocker lock(&mutex);
    return states.contains(state);
  }
  // Counts repeats, for waits where a first occurrence has already been recorded and only a
  // further one is news.
  qsizetype seen(const QString &state) {
    QMutexLocker lock(&mutex);
    return states.count(state);
  }
  // Returns a copy made under the lock, so the caller can loop over it while new connections are
  // still being appended.
  QList<ConnectionPtr> taken() {
    QMutexLocker lock(&mutex);
    return connections;
  }
};

// Builds the simulator's script from the demo scenario, found under ORVALLE_SOURCE_DIR, and adds
// two logins for extension 201 that the tests rely on.
QJsonObject scenario() {
  QString error;
  QJsonObject s = TelSim::readScenarioFile(
      qEnvironmentVariable("ORVALLE_SOURCE_DIR") + QStringLiteral("/tools/telsim/scenarios/demo.json"), &error);
  QJsonArray logins = s.value(QStringLiteral("logins")).toArray();
  // This entry has no password and carries the name of the account running the tests, so it has to
  // be made at run time. The tests that choose LoginRow0 type no user name either.
  logins.append(QJsonObject{{"Mode", 1}, {"User", SystemAccount::LoginName()}, {"Extension", "201"}});
  // The password is unusual enough that finding it in a log or in the terminal output can only
  // mean it leaked from the login.
  logins.append(QJsonObject{{"Mode", 2}, {"User", "night-desk"}, {"Password", "Kz7-unlikely-pw"}, {"Extension", "201"}});
  // toArray() gave a separate array, so the additions count only once it is put back under the
  // same key.
  s.insert(QStringLiteral("logins"), logins);
  return s;
}

// Fills in the form for a login without user name or password, then saves. The telephony page must
// be the one showing, because the fields are looked up in the current SubView().
void typeSettings(PreferencesWindow &w, const QString &server) {
  QWidget *page = w.SubView();
  page->findChild<QRadioButton *>(QStringLiteral("LoginRow0"))->click();
  page->findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"))->setText(server);
  page->findChild<QLineEdit *>(QStringLiteral("ExtensionNumberBox"))->setText(QStringLiteral("201"));
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
}
}  // namespace

// Session, BackgroundHandler and the preferences hooks are shared by the whole process. Each test
// therefore makes its own Fixture, installs the connect check again and undoes its registrations
// in scope guards, which also run when a check fails and returns early. The slots ending in _data
// supply the rows for the test of the same name.
class PreferencesTelsimTest : public QObject {
  Q_OBJECT
private slots:
  void firstRunLogsInAndServerChangeMoves();
  void failedConnectAfterSaveIsToldInThePreferences_data();
  void failedConnectAfterSaveIsToldInThePreferences();
  void questionMarkExtensionAsksOncePerSave();
  void guidingLineFollowsTheSwitch_data();
  void guidingLineFollowsTheSwitch();
  void refusedSaveKeepsWhatTheUserChose();
  void turnOnLoggingPutsMaskedPacketsInTheLogAndTerminal();
};

void PreferencesTelsimTest::firstRunLogsInAndServerChangeMoves() {
  Fixture f;
  // With the real check installed, the login below has to come out of the Save itself; the test
  // never asks the session to connect.
  PreferencesHooks::SetConnectCheck([] { QVAppDelegate::DoConnectCheck(); });
  // Both simulators accept the same logins, so the address typed into the page is the only thing
  // that tells them apart.
  TelSim::TelSimThread first(scenario()), second(scenario());
  QVERIFY2(first.ok(), qPrintable(first.error()));
  QVERIFY2(second.ok(), qPrintable(second.error()));
  Monitor monitor;
  BackgroundHandler::SharedHandler()->AddServerMonitorDelegate(&monitor);
  BackgroundHandler::SharedHandler()->AddConnectionsMonitorDelegate(&monitor);
  // Declared after the monitor and the simulators, so it runs before they are destroyed: the
  // handler drops its pointers while the monitor still exists, and the session disconnects while
  // the servers are still up.
  const auto unregister = qScopeGuard([&] {
    BackgroundHandler::SharedHandler()->RemoveServerMonitorDelegate(&monitor);
    BackgroundHandler::SharedHandler()->RemoveConnectionsMonitorDelegate(&monitor);
    Session::SharedSession()->DisconnectSession();
  });

  // A new user: the window opens at the telephony page; saving logs in.
  PreferencesWindow w;
  w.showWindow();
  QCOMPARE(w.SubView(), static_cast<QWidget *>(w.TelephonyPage()));
  typeSettings(w, QStringLiteral("127.0.0.1:%1").arg(first->port()));
  // Waits on the recorded history instead of the current state, so the login is noticed even if
  // another state follows it between two polls.
  QTRY_VERIFY_WITH_TIMEOUT(monitor.saw(QStringLiteral("LOGIN-SUCCEED")), 20000);
  QCOMPARE(first->loggedInCount(), 1);
  QCOMPARE(Session::SharedSession()->Extension(), QStringLiteral("201"));

  // A call event defined in the editor.
  w.showWindow();
  w.GeneralSettingsBtnPress(PreferencesWindow::Page::Events);
  // The hook receives the editor and fills it in as a user would. It has to be set before AddBtn
  // is clicked, since that click is what brings the editor up.
  AddEventsWindow::setRunHookForTesting([](AddEventsWindow *editor) {
    editor->findChild<QComboBox *>(QStringLiteral("EventComboBox"))->setCurrentText(QStringLiteral("Ringing"));
    editor->findChild<QLineEdit *>(QStringLiteral("ProgramTextBox"))->setText(QStringLiteral("notification"));
    editor->findChild<QLineEdit *>(QStringLiteral("ParametersTextBox"))->setText(QStringLiteral("Call from %Call\\CallerContact\\Tel%"));
    QTest::mouseClick(editor->findChild<QPushButton *>(QStringLiteral("OKButton")), Qt::LeftButton);
  });
  // The hook is static and would otherwise still fill in editors opened by later tests.
  const auto noHook = qScopeGuard([] { AddEventsWindow::setRunHookForTesting(nullptr); });
  QTest::mouseClick(w.SubView()->findChild<QPushButton *>(QStringLiteral("AddBtn")), Qt::LeftButton);
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  QVERIFY(!w.isVisible());
  // Both ends must agree before a call is rung: the simulator counts exactly one login, and the
  // session considers itself logged in.
  QTRY_VERIFY_WITH_TIMEOUT(first->loggedInCount() == 1 && Session::SharedSession()->isLoggedIn(), 20000);

  QCOMPARE(first->call(QStringLiteral("01632960123"), QStringLiteral("201")), QString());
  // One engine serves all the polls below, so whatever it keeps between calls to Match carries
  // over from one poll to the next.
  CallEventEngine engine;
  QList<CallEventEngine::Firing> fired;
  // The lambda runs again on every poll and goes through all connections recorded so far, because
  // the call may arrive some time after it was rung. The macro can also evaluate it once more
  // after it first succeeds, so fired may hold more than one entry; only the first is used.
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        for (const ConnectionPtr &c : monitor.taken()) {
          fired += engine.Match(f.defaults.arrayForKey(SettingsKey::CustomEvents), c);
        }
        return !fired.isEmpty();
      }(),
      20000);
  // The parameter typed in the editor was a template. With the caller's number in place of
  // %Call\CallerContact\Tel%, the text should contain 01632960123.
  const CallEventAction action = CallEventEngine::ActionForEvent(fired.first().entry, fired.first().connection);
  QCOMPARE(action.kind, CallEventAction::Kind::Notification);
  QVERIFY2(action.text.contains(QStringLiteral("01632960123")), qPrintable(action.text));

  // Another server: the session moves there.
  w.showWindow();
  typeSettings(w, QStringLiteral("127.0.0.1:%1").arg(second->port()));
  // The new login and the end of the old one are polled separately, as they need not show at the
  // same moment. The second wait proves that the session moved and did not merely open another
  // login.
  QTRY_COMPARE_WITH_TIMEOUT(second->loggedInCount(), 1, 20000);
  QTRY_COMPARE_WITH_TIMEOUT(first->loggedInCount(), 0, 20000);
}

namespace {
// The shell's own log path: session lines go to its in-memory log (which the
// log page shows) and to the terminal.
struct ShellLog {
  // The app delegate is registered in two roles, as log delegate and as app delegate. It must
  // outlive this object, so tests declare it first.
  explicit ShellLog(QVAppDelegate *app) {
    BackgroundHandler::SharedHandler()->SetLogDelegate(app);
    BackgroundHandler::SharedHandler()->AddQVAppDelegate(app);
  }
  // Clears both registrations, so the handler is not left pointing at an app delegate that is
  // about to go out of scope.
  ~ShellLog() {
    BackgroundHandler::SharedHandler()->SetLogDelegate(nullptr);
    BackgroundHandler::SharedHandler()->AddQVAppDelegate(nullptr);
  }
};

// Joins the QVText of each log entry, one per line, so a test can search the whole log at once or
// split it again to find a single line.
QString logText() {
  QString out;
  for (const QVariant &v : BackgroundHandler::SharedHandler()->GetLog())
    out += v.toMap().value(QStringLiteral("QVText")).toString() + u'\n';
  return out;
}

// Listening on port 0 makes the system pick a free port. The number is read while the probe is
// still open, and the port closes on return.
quint16 portWithNothingListening() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();  // closed again when probe goes
}
}  // namespace

void PreferencesTelsimTest::failedConnectAfterSaveIsToldInThePreferences_data() {
  QTest::addColumn<bool>("listening");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("reason");  // part of what the page says
  QTest::addColumn<QString>("language");
  QTest::newRow("login refused") << true << "not-the-password" << "Unknown user or wrong password" << "en";
  QTest::newRow("nothing listening") << false << "orvalle-demo" << "" << "en";
  QTest::newRow("nothing listening, German") << false << "orvalle-demo" << "" << "de";
  // The expected reason stays in English here although the page is in Hebrew, because those words
  // come from the server and are shown as received.
  QTest::newRow("login refused, Hebrew") << true << "not-the-password" << "Unknown user or wrong password" << "he";
}

void PreferencesTelsimTest::failedConnectAfterSaveIsToldInThePreferences() {
  QFETCH(bool, listening);
  QFETCH(QString, password);
  QFETCH(QString, reason);
  QFETCH(QString, language);
  Fixture f;
  Translations::SetLanguage(language);
  // The language is set for the whole process, so English is put back even when a check below
  // returns early.
  const auto english = qScopeGuard([] { Translations::SetLanguage(QStringLiteral("en")); });
  QVAppDelegate app;
  ShellLog shellLog(&app);
  PreferencesHooks::SetConnectCheck([] { QVAppDelegate::DoConnectCheck(); });
  TelSim::TelSimThread sim(scenario());
  QVERIFY2(sim.ok(), qPrintable(sim.error()));
  Monitor monitor;
  BackgroundHandler::SharedHandler()->AddServerMonitorDelegate(&monitor);
  const auto unregister = qScopeGuard([&] {
    BackgroundHandler::SharedHandler()->RemoveServerMonitorDelegate(&monitor);
    Session::SharedSession()->DisconnectSession();
  });
  // The simulator runs for every row. Rows with listening false simply point the page at a
  // different port, where the connection fails before any login.
  const quint16 port = listening ? sim->port() : portWithNothingListening();

  PreferencesWindow w;
  w.showWindow();
  QWidget *page = w.SubView();
  page->findChild<QRadioButton *>(QStringLiteral("LoginRow1"))->click();
  page->findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"))->setText(QStringLiteral("127.0.0.1:%1").arg(port));
  page->findChild<QLineEdit *>(QStringLiteral("ExtensionNumberBox"))->setText(QStringLiteral("201"));
  page->findChild<QLineEdit *>(QStringLiteral("UsernameBox"))->setText(QStringLiteral("reception"));
  page->findChild<QLineEdit *>(QStringLiteral("PasswordBox"))->setText(password);
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  // The window has to be seen closed first; otherwise the wait below would succeed at once without
  // the failure having reopened anything.
  QVERIFY(!w.isVisible());

  // The window comes back at the telephony page and says why.
  QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 20000);
  QCOMPARE(w.SubView(), static_cast<QWidget *>(w.TelephonyPage()));
  // One sentence in the language: not connected, and why, once; the
  // server's own words, never the system's.
  const QString told = w.TelephonyPage()->ConnectionState();
  // The sentence opens with the translated "not logged in" phrase and a colon, with the reason
  // after it. Comparing against the translation lets one check serve English, German and Hebrew.
  QVERIFY2(told.startsWith(Translations::TranslatePhrase(RequestReasons::NotLoggedIn) + QStringLiteral(": ")),
           qPrintable(told));
  QVERIFY2(told.contains(reason), qPrintable(told));
  // Exactly one occurrence: the address must be named, but not repeated by joining two messages
  // that both contain it.
  QCOMPARE(told.count(QStringLiteral("127.0.0.1:%1").arg(port)), 1);
  QCOMPARE(told.count(Translations::TranslatePhrase(RequestReasons::NotLoggedIn)), 1);
  for (const char *systemWords : {"Connection refused", "Connection to the telephony server", "The connection failed"})
    QVERIFY2(!told.contains(QLatin1String(systemWords)), qPrintable(told));
  // The two failures report different states: a refused login got as far as the server, a failed
  // connect did not.
  QVERIFY(monitor.saw(listening ? ServerStates::LoginFailed : ServerStates::ConnectFailed));

  // Told once per save: the retries that follow do not bring it back.
  w.hide();
  // The first ConnectFailed is the one already told in the window. Waiting for a second proves
  // that a retry really took place while the window was hidden, so the check that it stayed hidden
  // means something.
  if (!listening) QTRY_VERIFY_WITH_TIMEOUT(monitor.seen(ServerStates::ConnectFailed) >= 2, 20000);
  f.settle();
  QVERIFY(!w.isVisible());

  // A save that logs in clears the word.
  if (!listening) return;
  w.showWindow();
  // Only the password is retyped; the server, extension and user name have to come from the
  // earlier save.
  w.SubView()->findChild<QLineEdit *>(QStringLiteral("PasswordBox"))->setText(QStringLiteral("orvalle-demo"));
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  // The earlier attempt used a wrong password, so a success in the history can only come from this
  // save.
  QTRY_VERIFY_WITH_TIMEOUT(monitor.saw(ServerStates::LoginSucceed), 20000);
  f.settle();
  QVERIFY(!w.isVisible());
  QCOMPARE(w.TelephonyPage()->ConnectionState(), QString());
}

void PreferencesTelsimTest::guidingLineFollowsTheSwitch_data() {
  QTest::addColumn<QString>("road");
  QTest::addColumn<QString>("language");
  // Two roads times two languages give four rows, with names such as "first run, then de".
  for (const char *road : {"first run", "login refused"})
    for (const char *language : {"de", "he"}) QTest::addRow("%s, then %s", road, language) << road << language;
}

// The line that says what to enter (a first run) or why the login failed
// (a Save with a wrong password), shown in English, reads in the language
// the Language page saved the next time the window shows.
void PreferencesTelsimTest::guidingLineFollowsTheSwitch() {
  QFETCH(QString, road);
  QFETCH(QString, language);
  Fixture f;
  const auto english = qScopeGuard([] { Translations::SetLanguage(QStringLiteral("en")); });
  PreferencesHooks::SetConnectCheck([] { QVAppDelegate::DoConnectCheck(); });
  TelSim::TelSimThread sim(scenario());
  QVERIFY2(sim.ok(), qPrintable(sim.error()));
  const auto disconnect = qScopeGuard([] { Session::SharedSession()->DisconnectSession(); });

  // What the window says, and its English.
  std::function<QString()> line;
  QString said;
  WindowHandler::SharedWindowHandler()->OpenPreferencesWindow();
  PreferencesWindow *w = nullptr;
  // The assignment is part of the polled condition, so w is looked up again until the registry has
  // the window.
  QTRY_VERIFY((w = qobject_cast<PreferencesWindow *>(
                   WindowHandler::SharedWindowHandler()->controller(WindowHandler::Kind::Preferences))));
  // The registry keeps it for the process; it goes with this test's store.
  const auto closeIt = qScopeGuard([w] { delete w; });
  if (road == QLatin1String("first run")) {
    // No server has been saved yet, so running the check directly is enough to bring up the notice
    // about what to enter.
    QVAppDelegate::DoConnectCheck();
    line = [w] { return w->SettingsNotice()->isVisible() ? w->SettingsNotice()->text() : QString(); };
    said = QStringLiteral(
        "Enter the address of the telephony server, your extension, and your user name and password, then Save to "
        "connect.");
  } else {
    QWidget *page = w->SubView();
    page->findChild<QRadioButton *>(QStringLiteral("LoginRow1"))->click();
    page->findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"))->setText(QStringLiteral("127.0.0.1:%1").arg(sim->port()));
    page->findChild<QLineEdit *>(QStringLiteral("ExtensionNumberBox"))->setText(QStringLiteral("201"));
    page->findChild<QLineEdit *>(QStringLiteral("UsernameBox"))->setText(QStringLiteral("reception"));
    page->findChild<QLineEdit *>(QStringLiteral("PasswordBox"))->setText(QStringLiteral("not-the-password"));
    QTest::mouseClick(w->SaveBtn(), Qt::LeftButton);
    line = [w] { return w->SubView() == w->TelephonyPage() ? w->TelephonyPage()->ConnectionState() : QString(); };
    said = RequestReasons::NotLoggedIn;
  }
  QTRY_VERIFY_WITH_TIMEOUT(w->isVisible() && line().contains(said), 20000);
  // To look at the window (on a desktop): ORVALLE_SHOW_MS keeps it up.
  const int showMs = qEnvironmentVariableIntValue("ORVALLE_SHOW_MS");
  if (showMs) QTest::qWait(showMs);

  saveLanguageOnItsPage(*w, language);
  // A failed check inside the helper returns only from the helper, so the test has to ask whether
  // it failed and stop here itself.
  if (QTest::currentTestFailed()) return;
  QTRY_COMPARE(Translations::LanguageCode(), language);
  f.settle();
  // Opened again from the menu, as the user does after the Save.
  WindowHandler::SharedWindowHandler()->OpenPreferencesWindow();
  QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), 20000);
  f.settle();
  const QString translated = Translations::TranslatePhrase(said);
  // If the phrase read the same in both languages, the next two checks would contradict each
  // other. This one fails first and points at the missing translation.
  QVERIFY(translated != said);
  QVERIFY2(line().contains(translated), qPrintable(line()));
  // The English must be gone as well, which rules out a new line being added beside the old one.
  QVERIFY2(!line().contains(said), qPrintable(line()));
  if (showMs) QTest::qWait(showMs);
}

void PreferencesTelsimTest::refusedSaveKeepsWhatTheUserChose() {
  // The connect check a refused save still runs opens the window it is in;
  // that must not reset the form under the user's word.
  Fixture f;
  PreferencesHooks::SetConnectCheck([] { QVAppDelegate::DoConnectCheck(); });
  WindowHandler::SharedWindowHandler()->OpenPreferencesWindow();
  f.settle();
  auto *w = qobject_cast<PreferencesWindow *>(WindowHandler::SharedWindowHandler()->controller(WindowHandler::Kind::Preferences));
  QVERIFY(w && w->isVisible());
  // The registry keeps it for the process; it goes with this test's store.
  const auto closeIt = qScopeGuard([w] { delete w; });
  QWidget *page = w->SubView();
  page->findChild<QRadioButton *>(QStringLiteral("LoginRow0"))->click();
  // The server address is left out on purpose: the extension alone makes the save refusable while
  // giving the form something to lose.
  page->findChild<QLineEdit *>(QStringLiteral("ExtensionNumberBox"))->setText(QStringLiteral("201"));
  QTest::mouseClick(w->SaveBtn(), Qt::LeftButton);
  f.settle();
  QVERIFY(w->isVisible());
  // Comparing pointers shows that the window is still on the very same page object, neither
  // switched away nor rebuilt.
  QCOMPARE(w->SubView(), page);
  QVERIFY(page->findChild<QRadioButton *>(QStringLiteral("LoginRow0"))->isChecked());
  QCOMPARE(page->findChild<QLineEdit *>(QStringLiteral("ExtensionNumberBox"))->text(), QStringLiteral("201"));
  QCOMPARE(w->TelephonyPage()->ServerProblem(), QStringLiteral("Enter the address of the telephony server."));
  // A refused save must not leave a server setting behind in the store.
  QVERIFY(!f.defaults.hasKey(SettingsKey::MainServer));
}

void PreferencesTelsimTest::questionMarkExtensionAsksOncePerSave() {
  qputenv("USER", "orvalle-prefs");
  Fixture f;
  PreferencesHooks::SetConnectCheck([] { QVAppDelegate::DoConnectCheck(); });
  // Atomic because the provider may be called from a thread other than the one reading the count.
  std::atomic<int> asked{0};
  Session::SetExtensionProvider([&asked] {
    ++asked;
    return QStringLiteral("201");
  });
  TelSim::TelSimThread sim(scenario());
  QVERIFY2(sim.ok(), qPrintable(sim.error()));
  // The provider holds a reference to the local counter, so it has to be removed before the
  // counter goes out of scope. Being declared later, this guard runs first.
  const auto cleanup = qScopeGuard([] {
    Session::SetExtensionProvider(nullptr);
    Session::SharedSession()->DisconnectSession();
  });
  PreferencesWindow w;
  w.showWindow();
  QWidget *page = w.SubView();
  page->findChild<QRadioButton *>(QStringLiteral("LoginRow0"))->click();
  page->findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"))->setText(QStringLiteral("127.0.0.1:%1").arg(sim->port()));
  // A question mark is saved in place of a number, so the login has to get its extension from the
  // provider.
  page->findChild<QLineEdit *>(QStringLiteral("ExtensionNumberBox"))->setText(QStringLiteral("?"));
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(Session::SharedSession()->isLoggedIn(), 20000);
  // Lets pending work finish before counting, so that a late second question would still show up
  // as 2.
  f.settle();
  QCOMPARE(asked.load(), 1);
  QCOMPARE(Session::SharedSession()->Extension(), QStringLiteral("201"));
  // The answer and the setting are kept apart: 201 is stored as the last extension used, while the
  // main extension remains the question mark the user typed.
  QCOMPARE(f.defaults.stringForKey(SettingsKey::LastExtension), QStringLiteral("201"));
  QCOMPARE(f.defaults.stringForKey(SettingsKey::MainExtension), QStringLiteral("?"));
}

void PreferencesTelsimTest::turnOnLoggingPutsMaskedPacketsInTheLogAndTerminal() {
  Fixture f;
  QVAppDelegate app;
  ShellLog shellLog(&app);
  PreferencesHooks::SetConnectCheck([] { QVAppDelegate::DoConnectCheck(); });
  TelSim::TelSimThread sim(scenario());
  QVERIFY2(sim.ok(), qPrintable(sim.error()));
  // Packet logging is a static switch on Session, so it is turned off here to keep later tests
  // from inheriting it.
  const auto cleanup = qScopeGuard([] {
    Session::SharedSession()->DisconnectSession();
    Session::SetPacketLogging(false);
  });
  const QString secret = QStringLiteral("Kz7-unlikely-pw");
  // Each step opens the window afresh, as from the menu after closing it.
  const auto logIn = [&](PreferencesWindow &w) {
    w.hide();
    w.showWindow();
    QWidget *page = w.SubView();
    page->findChild<QRadioButton *>(QStringLiteral("LoginRow1"))->click();
    page->findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"))->setText(QStringLiteral("127.0.0.1:%1").arg(sim->port()));
    page->findChild<QLineEdit *>(QStringLiteral("ExtensionNumberBox"))->setText(QStringLiteral("201"));
    page->findChild<QLineEdit *>(QStringLiteral("UsernameBox"))->setText(QStringLiteral("night-desk"));
    page->findChild<QLineEdit *>(QStringLiteral("PasswordBox"))->setText(secret);
    QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Session::SharedSession()->isLoggedIn(), 20000);
  };
  // Reopens the window at the log page and returns its check box. Because the window is shown
  // afresh, the box can be used to read the stored setting, and the window is left on that page
  // for a following Save.
  const auto logSwitch = [](PreferencesWindow &w) {
    w.hide();
    w.showWindow();
    w.GeneralSettingsBtnPress(PreferencesWindow::Page::Log);
    return w.SubView()->findChild<QCheckBox *>(QStringLiteral("TurnOnOrOffLoggingCheckBox"));
  };

  // Off by default: a login writes no packets.
  PreferencesWindow w;
  QVERIFY(!logSwitch(w)->isChecked());
  logIn(w);
  // The trailing space lets one search cover both "Packet out:" and "Packet in:".
  QVERIFY2(!logText().contains(QStringLiteral("Packet ")), qPrintable(logText()));

  // Switched on: the packets of the next login, both ways, secrets masked.
  TerminalCapture terminal;
  QVERIFY(terminal.ok);
  logSwitch(w)->setChecked(true);
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  QCOMPARE(f.defaults.integerForKey(SettingsKey::Logging), 1);
  QVERIFY(logSwitch(w)->isChecked());  // shows what is stored
  w.hide();
  // Ends the running session so that logIn has to send a new Login packet, now with logging on.
  Session::SharedSession()->DisconnectSession();
  logIn(w);
  const QString log = logText();
  QVERIFY2(log.contains(QStringLiteral("Packet out:")) && log.contains(QStringLiteral("Type=\"Login\"")), qPrintable(log));
  // The element itself must still be there with its content masked, which shows that the packet
  // was logged and not left out.
  QVERIFY2(log.contains(QStringLiteral("<Password>***")), qPrintable(log));
  QVERIFY2(log.contains(QStringLiteral("Packet in:")) && log.contains(QStringLiteral("LoginResult")), qPrintable(log));
  // Collects just the offending lines, so a failure prints those instead of the entire log.
  QStringList leaked;
  for (const QString &line : log.split(u'\n'))
    if (line.contains(secret)) leaked << line;
  QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join(u'\n')));
  const QString shownInTerminal = terminal.taken();
  // Only the last 2000 characters go into the failure message, to keep it readable.
  QVERIFY2(shownInTerminal.contains(QStringLiteral("Packet in:")), qPrintable(shownInTerminal.right(2000)));
  QVERIFY2(!shownInTerminal.contains(secret), "the password reached the terminal");

  // The log page shows them.
  logSwitch(w);
  auto *logPage = qobject_cast<PreferencesLog *>(w.SubView());
  QVERIFY(logPage && logPage->LogDataSource());
  QVERIFY(logPage->LogDataSource()->LogText().contains(QStringLiteral("Packet out:")));

  // Switched off again: no more packets.
  logSwitch(w)->setChecked(false);
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  // The log is not emptied between steps, so its length is noted here and mid() later takes just
  // what was added: with 120 entries now, it starts at index 120. The count comes before the
  // disconnect, so the disconnect's own lines are checked too.
  const qsizetype lines = BackgroundHandler::SharedHandler()->GetLog().size();
  Session::SharedSession()->DisconnectSession();
  logIn(w);
  const QVariantList after = BackgroundHandler::SharedHandler()->GetLog().mid(lines);
  // Without this, the loop below would pass on an empty list and prove nothing.
  QVERIFY(!after.isEmpty());  // the login itself is still told
  for (const QVariant &v : after) QVERIFY(!v.toMap().value(QStringLiteral("QVText")).toString().contains(QStringLiteral("Packet ")));
}

// Supplies main() with the application object that the widgets need, then runs the private slots
// as tests.
QTEST_MAIN(PreferencesTelsimTest)
#include "tst_preferences_telsim.moc"
