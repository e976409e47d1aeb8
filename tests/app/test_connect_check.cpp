// The connect check, the first run and the splash.
#include <QtTest>
#include <QLabel>
#include <vector>

#include "ShellTestSupport.h"
#include "ZEZeda/SettingsKeys.h"
#include "app/SplashScreenWindow.h"
#include "preferences/PreferencesTelephony.h"
#include "preferences/PreferencesWindow.h"
#include "telephony/QVBackgroundHandler.h"
#include "telephony/SessionStatus.h"
#include "tests/common/OwnThread.h"

class ConnectCheckTest : public QObject {
  Q_OBJECT
private slots:
  // Qt Test calls init and cleanup around each data row too, so every row starts with empty
  // stores, a fresh fake session and no windows from the row before.
  void init() { f = std::make_unique<ShellFixture>(); }
  void cleanup() { f.reset(); }

  void startsOrOpensPreferences_data();
  void startsOrOpensPreferences();
  void questionMarkExtension_data();
  void questionMarkExtension();
  void passwordOnlyForUserAndPasswordLogin();
  void splashOnceForTwoChecks();
  void splashOnceForConcurrentChecks();
  void reconnectFromSessionThread();
  void firstRunOrder();
  void secondRunSkipsFirstRunSetUp();
  void incompleteSettingsSayWhatToDo_data();
  void incompleteSettingsSayWhatToDo();

private:
  std::unique_ptr<ShellFixture> f;
};

void ConnectCheckTest::startsOrOpensPreferences_data() {
  QTest::addColumn<QVariantMap>("settings");
  QTest::addColumn<bool>("starts");
  // Compared only in rows that start a session; the 0 in the others is a filler.
  QTest::addColumn<int>("loginMode");

  const QVariant server = QStringLiteral("pbx.example:21040");
  const QVariant ext = QStringLiteral("201");
  QTest::newRow("no QVLogIn counts as 1")
      << QVariantMap{{SettingsKey::MainServer, server}, {SettingsKey::MainExtension, ext}} << true << 1;
  // No password kept: asked for in the preferences, not sent empty.
  QTest::newRow("mode 2, no password kept")
      << QVariantMap{{SettingsKey::MainServer, server}, {SettingsKey::MainExtension, ext}, {SettingsKey::LogIn, 2}}
      << false << 0;
  // Server and extension are both present, so it is the mode alone that stops the start.
  QTest::newRow("mode 0")
      << QVariantMap{{SettingsKey::MainServer, server}, {SettingsKey::MainExtension, ext}, {SettingsKey::LogIn, 0}}
      << false << 0;
  // A stored mode that is not 1 or 2 leaves the settings incomplete.
  for (const QVariant &bad : {QVariant(QStringLiteral("abc")), QVariant(QStringLiteral("nan")),
                              QVariant(QStringLiteral("1e400")), QVariant(3), QVariant(-1), QVariant(QVariantList{1})})
    QTest::addRow("mode %s", qPrintable(bad.toString().isEmpty() ? QStringLiteral("list") : bad.toString()))
        << QVariantMap{{SettingsKey::MainServer, server}, {SettingsKey::MainExtension, ext}, {SettingsKey::LogIn, bad}}
        << false << 0;
  QTest::newRow("no server") << QVariantMap{{SettingsKey::MainExtension, ext}, {SettingsKey::LogIn, 2}} << false << 0;
  QTest::newRow("no extension")
      << QVariantMap{{SettingsKey::MainServer, server}, {SettingsKey::LogIn, 2}} << false << 0;
  // No mode is stored, which would count as 1, so the empty server is what stops this one.
  QTest::newRow("empty server")
      << QVariantMap{{SettingsKey::MainServer, QString()}, {SettingsKey::MainExtension, ext}} << false << 0;
  // Spaces alone count as no extension.
  QTest::newRow("blank extension")
      << QVariantMap{{SettingsKey::MainServer, server}, {SettingsKey::MainExtension, QStringLiteral("  ")}}
      << false << 0;
  QTest::newRow("empty store") << QVariantMap{} << false << 0;
}

void ConnectCheckTest::startsOrOpensPreferences() {
  QFETCH(QVariantMap, settings);
  QFETCH(bool, starts);
  QFETCH(int, loginMode);
  for (auto it = settings.begin(); it != settings.end(); ++it) f->defaults.setObject(it.key(), it.value());
  // Encryption and user name are the same in every row and serve as known values to find again in
  // the start arguments.
  f->defaults.setBool(SettingsKey::MainEncryption, true);
  f->defaults.setString(SettingsKey::MainUsername, QStringLiteral("reception"));

  QVAppDelegate::DoConnectCheck();

  // Read without waiting: the check has to hand its arguments to the session before it returns.
  const QList<SessionStartArguments> list = f->session.startList();
  QCOMPARE(list.size(), starts ? 1 : 0);
  // Exactly one of the two happens: a session start or a request for the preferences, never both
  // and never neither.
  QCOMPARE(f->requests.contains(QStringLiteral("OpenPreferencesWindow")), !starts);
  if (starts) {
    const SessionStartArguments &a = list.first();
    QCOMPARE(a.server, settings.value(SettingsKey::MainServer).toString());
    QCOMPARE(a.userName, QStringLiteral("reception"));
    QCOMPARE(a.extension, QStringLiteral("201"));
    QCOMPARE(a.tls, true);
    QCOMPARE(a.loginMode, loginMode);
  } else {
    // The request is recorded at once, but the window may be made later from the event loop, so
    // its creation is waited for.
    QTRY_COMPARE(f->count(WindowHandler::Kind::Preferences), 1);
  }
}

void ConnectCheckTest::questionMarkExtension_data() {
  QTest::addColumn<QString>("answer");
  // With 305 as the answer, the session is asked once, 305 is stored as the last extension and the
  // start carries 305. With no answer, the last extension is removed, nothing starts and the
  // preferences are asked for.
  QTest::newRow("answered") << QStringLiteral("305");
  QTest::newRow("no answer") << QString();
}

void ConnectCheckTest::questionMarkExtension() {
  QFETCH(QString, answer);
  f->defaults.setString(SettingsKey::MainServer, QStringLiteral("pbx.example"));
  f->defaults.setString(SettingsKey::MainExtension, QStringLiteral("?"));
  // An older value is put in first, so that the test can tell a replaced or removed entry from one
  // that was never written.
  f->defaults.setString(SettingsKey::LastExtension, QStringLiteral("old"));
  f->session.extensionAnswer = answer;

  QVAppDelegate::DoConnectCheck();

  QCOMPARE(f->session.extensionRequests, 1);
  // The question mark itself must stay stored, whatever the answer; otherwise the next connect
  // would use a fixed extension and not ask.
  QCOMPARE(f->defaults.stringForKey(SettingsKey::MainExtension), QStringLiteral("?"));
  if (answer.isEmpty()) {
    QVERIFY(!f->defaults.hasKey(SettingsKey::LastExtension));
    QVERIFY(f->session.startList().isEmpty());
    QVERIFY(f->requests.contains(QStringLiteral("OpenPreferencesWindow")));
  } else {
    QCOMPARE(f->defaults.stringForKey(SettingsKey::LastExtension), answer);
    // value(0) gives default arguments when the list is empty, so a missing start fails the
    // comparison and does not crash on the access.
    QCOMPARE(f->session.startList().value(0).extension, answer);
  }
}

void ConnectCheckTest::passwordOnlyForUserAndPasswordLogin() {
  // The password is kept throughout both checks, so the login mode alone decides whether it is
  // handed to the session: mode 1 starts with none, mode 2 with the stored one.
  f->credentials.store(CredentialNames::telephonyLogin(), QStringLiteral("s3cret"));
  f->defaults.setString(SettingsKey::MainServer, QStringLiteral("pbx.example"));
  f->defaults.setString(SettingsKey::MainExtension, QStringLiteral("201"));
  f->defaults.setInteger(SettingsKey::LogIn, 1);
  QVAppDelegate::DoConnectCheck();
  f->defaults.setInteger(SettingsKey::LogIn, 2);
  QVAppDelegate::DoConnectCheck();
  const QList<SessionStartArguments> list = f->session.startList();
  QCOMPARE(list.size(), 2);
  // A null and an empty QString compare equal, so either passes.
  QCOMPARE(list.at(0).password, QString());
  QCOMPARE(list.at(1).password, QStringLiteral("s3cret"));
}

void ConnectCheckTest::splashOnceForTwoChecks() {
  auto delegate = f->makeDelegate();
  // The spy has to be connected before the first check, or an early splash would go uncounted.
  QSignalSpy splashes(delegate.get(), &QVAppDelegate::splashShown);
  f->defaults.setString(SettingsKey::MainServer, QStringLiteral("pbx.example"));
  f->defaults.setString(SettingsKey::MainExtension, QStringLiteral("201"));
  QVAppDelegate::DoConnectCheck();
  QVAppDelegate::DoConnectCheck();
  QTRY_COMPARE(splashes.count(), 1);
  QVERIFY(QVAppDelegate::SplashScreen());
  QVERIFY(QVAppDelegate::SplashScreen()->isVisible());
  // Gives a second splash, had one been queued, the chance to appear before the count is compared
  // again.
  QCoreApplication::processEvents();
  QCOMPARE(splashes.count(), 1);
  // The limit of one applies to the splash alone; each check still starts the session.
  QCOMPARE(f->session.startList().size(), 2);
}

void ConnectCheckTest::splashOnceForConcurrentChecks() {
  auto delegate = f->makeDelegate();
  QSignalSpy splashes(delegate.get(), &QVAppDelegate::splashShown);
  // The splash decision itself, raced from many threads.
  std::vector<std::future<void>> runs;
  for (int i = 0; i < 8; ++i) runs.push_back(onOwnThread([] { QVAppDelegate::ShowSplashScreen(); }));
  // The main thread waits here without running its event loop, so ShowSplashScreen must return
  // without needing that thread. Whatever the eight calls queued runs only in the waiting
  // comparison below.
  for (auto &r : runs) r.wait();
  QTRY_COMPARE(splashes.count(), 1);
  // Keeps the event loop running a little longer, so that a late second splash would be counted.
  QTest::qWait(50);
  QCOMPARE(splashes.count(), 1);
}

void ConnectCheckTest::reconnectFromSessionThread() {
  auto delegate = f->makeDelegate();
  QSignalSpy splashes(delegate.get(), &QVAppDelegate::splashShown);
  f->defaults.setString(SettingsKey::MainServer, QStringLiteral("pbx.example"));
  f->defaults.setString(SettingsKey::MainExtension, QStringLiteral("201"));
  // The hub relays a reconnect on the session's thread.
  QThread *worker = QThread::create([&delegate] { delegate->ServerReconnect(); });
  worker->start();
  // The main thread is blocked during this wait, so ServerReconnect must queue its work and
  // return; if it waited for the main thread, the five seconds would run out.
  QVERIFY(worker->wait(5000));
  // Reached only when the thread has finished: destroying a QThread that is still running ends the
  // program.
  delete worker;
  // The start and the splash may both arrive through the main thread's event loop, which runs
  // again only from here.
  QTRY_COMPARE(f->session.startList().size(), 1);
  QTRY_COMPARE(splashes.count(), 1);
  SplashScreenWindow *splash = QVAppDelegate::SplashScreen();
  QVERIFY(splash);
  // Widgets may live only on the GUI thread, so the splash must belong to it although the
  // reconnect came from the worker.
  QCOMPARE(splash->thread(), QCoreApplication::instance()->thread());
}

void ConnectCheckTest::firstRunOrder() {
  auto delegate = f->makeDelegate();
  delegate->applicationDidFinishLaunching();

  // The preferences open (no server yet) before the first-run keys exist.
  QVERIFY(f->requests.contains(QStringLiteral("OpenPreferencesWindow")));
  // The snapshot of keys proves the order. A request that was never made would give an empty list
  // and pass both checks below, which is why the request itself is verified first.
  const QStringList before = f->keysAtRequest.value(QStringLiteral("OpenPreferencesWindow"));
  QVERIFY(!before.contains(SettingsKey::Initialised));
  QVERIFY(!before.contains(SettingsKey::ShowPreview));
  // Set by the time the launch returns, though still absent when the preferences were requested.
  // The stored login mode becomes 2, the password login.
  QCOMPARE(f->defaults.objectForKey(SettingsKey::ShowPreview), QVariant(true));
  QCOMPARE(f->defaults.objectForKey(SettingsKey::LogIn).toInt(), 2);
  QCOMPARE(f->defaults.objectForKey(SettingsKey::Initialised), QVariant(true));
  // Neither plug-in can be installed here: each installer ran and logged once.
  QStringList sources;
  for (const QVariant &e : delegate->GetLog()) sources << e.toMap().value(QStringLiteral("QVSource")).toString();
  // The comparison covers order and number: one entry from each installer, the address book's
  // first.
  QCOMPARE(sources, (QStringList{QStringLiteral("Address Book Plug In"), QStringLiteral("File Copy Error")}));
  QVERIFY(f->session.startList().isEmpty());
  QTRY_COMPARE(f->count(WindowHandler::Kind::Preferences), 1);
  QCOMPARE(f->schemes.schemes(), (QStringList{"qvdial", "dial", "callto", "tel"}));
  // With no server there is no session start, and so no splash either.
  QVERIFY(!QVAppDelegate::SplashScreen());
}

void ConnectCheckTest::secondRunSkipsFirstRunSetUp() {
  f->defaults.setBool(SettingsKey::Initialised, true);
  // Mode 1 differs from the 2 that a first run writes, so set-up running again by mistake would
  // show as a changed value.
  f->defaults.setInteger(SettingsKey::LogIn, 1);
  auto delegate = f->makeDelegate();
  delegate->applicationDidFinishLaunching();
  // The installers log when they fail, as in the first run above, so an empty log shows that they
  // did not run.
  QVERIFY(delegate->GetLog().isEmpty());
  QCOMPARE(f->defaults.objectForKey(SettingsKey::LogIn).toInt(), 1);
  QVERIFY(!f->defaults.hasKey(SettingsKey::ShowPreview));
}

// Settings the connect check cannot start from, at the first start, after
// the extension prompt was cancelled, with a login mode the settings file
// names but this version does not know, or with no password kept: the
// preferences open saying why and what to do (the telephony page beside the
// password when it is the password), and the tray's tooltip says what is
// missing. The user's own later opening of the preferences says nothing of
// it.
void ConnectCheckTest::incompleteSettingsSayWhatToDo_data() {
  QTest::addColumn<QVariantMap>("settings");
  QTest::addColumn<QString>("notice");
  QTest::addColumn<QString>("tip");
  QTest::addColumn<QString>("besidePassword");
  // Chooses between the two states expected below: Refused when true, Down when false.
  QTest::addColumn<bool>("keyringRefused");  // the tray's state: the keyring gave no password
  const QVariant server = QStringLiteral("pbx.example");
  // The password login is the one shown unless another is stored, and no
  // password is kept in any of these.
  const QString needed = QStringLiteral("The password is needed: the keyring keeps none for this login.");
  QTest::newRow("first start, empty settings")
      << QVariantMap{}
      << "Enter the address of the telephony server, your extension, and your user name and password, then Save to "
         "connect."
      << "Open the preferences to set up the telephony server" << needed << false;
  // The question mark makes the check ask the session, and the null answer set in the test body
  // stands for the cancelled prompt.
  QTest::newRow("? asked for, the prompt cancelled")
      << QVariantMap{{SettingsKey::MainServer, server}, {SettingsKey::MainExtension, "?"}}
      << "No extension was given when asked, so no connection was made. Enter your extension, or keep ? to be "
         "asked at every connect."
      << "No extension was given" << needed << false;
  QTest::newRow("login mode a word")
      << QVariantMap{{SettingsKey::MainServer, server}, {SettingsKey::MainExtension, "201"}, {SettingsKey::LogIn, "abc"}}
      << "The settings file names a login this version does not know (QVLogIn = “abc”), so no connection was made. "
         "Choose how to log in, then Save to connect."
      << "The login setting is not understood" << needed << false;
  // Server, extension and mode are all usable here, so the check gets as far as the password. That
  // makes it the one row that ends in Refused, with a tooltip about the keyring and not about the
  // settings.
  QTest::newRow("password login, none kept")
      << QVariantMap{{SettingsKey::MainServer, server}, {SettingsKey::MainExtension, "201"}, {SettingsKey::LogIn, 2}}
      << "The login password is needed: the keyring keeps none. Enter it, then Save to connect."
      << "The keyring did not give the login password: no login password is kept. The login is tried again after a "
         "Save in the preferences."
      << needed << true;
}

void ConnectCheckTest::incompleteSettingsSayWhatToDo() {
  QFETCH(QVariantMap, settings);
  QFETCH(QString, notice);
  QFETCH(QString, tip);
  QFETCH(QString, besidePassword);
  QFETCH(bool, keyringRefused);
  WindowHandler *registry = WindowHandler::SharedWindowHandler();
  // Must come after the fixture is built, which installs the counting factory. From here the
  // fixture's count sees no windows, so the test asks the registry for the controller.
  registry->setFactory({});  // the real preferences window
  // Stored before the launch, because the connect check runs within it. No row stores Initialised,
  // so the first-run set-up takes place as well.
  for (auto it = settings.cbegin(); it != settings.cend(); ++it) f->defaults.setObject(it.key(), it.value());
  f->session.extensionAnswer = QString();
  auto delegate = f->makeDelegate();
  delegate->applicationDidFinishLaunching();
  // The window is created and shown from the event loop, so the controller may still be null at
  // the first tries.
  QTRY_VERIFY(registry->controller(WindowHandler::Kind::Preferences) &&
              registry->controller(WindowHandler::Kind::Preferences)->isVisible());
  auto *prefs = qobject_cast<PreferencesWindow *>(registry->controller(WindowHandler::Kind::Preferences));
  QVERIFY(prefs);
  QVERIFY(f->session.startList().isEmpty());
  QCOMPARE(prefs->SettingsNotice()->text(), notice);
  QVERIFY(prefs->SettingsNotice()->isVisible());
  QCOMPARE(prefs->TelephonyPage()->PasswordProblem(), besidePassword);
  // What the tray's tooltip is made of: the session's state and its reason.
  QCOMPARE(SessionStatus::shared()->state(),
           keyringRefused ? SessionStatus::State::Refused : SessionStatus::State::Down);
  // The tooltip's reason and the notice in the window are separate texts: the notice tells the
  // user what to enter, the reason briefly names what is missing.
  QCOMPARE(SessionStatus::shared()->reason(), tip);
  // For the cancelled prompt this gives “Orvalle — Not connected: No extension was given”.
  QCOMPARE(QVBackgroundHandler::StatusToolTip({}, false, SessionStatus::shared()->reason()),
           QStringLiteral("Orvalle — Not connected: ") + tip);
  // Closed without a Save and opened again: the settings are still
  // incomplete, and the line still says what to do.
  prefs->hide();
  // Opened through the registry, without another connect check, so the notice must have outlasted
  // the hiding. The window was only hidden, and the same object is expected to come back, so prefs
  // is still used.
  registry->OpenPreferencesWindow();
  QTRY_VERIFY(prefs->isVisible());
  QVERIFY(prefs->SettingsNotice()->isVisible());
  QCOMPARE(prefs->SettingsNotice()->text(), notice);
}

QTEST_MAIN(ConnectCheckTest)
#include "test_connect_check.moc"
