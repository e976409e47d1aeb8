// The preferences against the simulator, with the shell's real connect
// check: saving the telephony page logs in to the server typed there, a
// change of server moves the session to the other one, and a call event
// defined in the editor matches a call the simulator rings.
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "PrefsFixture.h"
#include "app/QVAppDelegate.h"
#include "platform/SystemAccount.h"
#include "preferences/AddEventsWindow.h"
#include "preferences/PreferencesWindow.h"
#include "telephony/CallEventEngine.h"
#include "telsim/TelSimServer.h"

using namespace PrefsFixture;

namespace {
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
  bool saw(const QString &state) {
    QMutexLocker lock(&mutex);
    return states.contains(state);
  }
  QList<ConnectionPtr> taken() {
    QMutexLocker lock(&mutex);
    return connections;
  }
};

QJsonObject scenario() {
  QString error;
  QJsonObject s = TelSim::readScenarioFile(
      qEnvironmentVariable("ORVALLE_SOURCE_DIR") + QStringLiteral("/tools/telsim/scenarios/demo.json"), &error);
  QJsonArray logins = s.value(QStringLiteral("logins")).toArray();
  logins.append(QJsonObject{{"Mode", 1}, {"User", SystemAccount::LoginName()}, {"Extension", "201"}});
  s.insert(QStringLiteral("logins"), logins);
  return s;
}

void typeSettings(PreferencesWindow &w, const QString &server) {
  QWidget *page = w.SubView();
  page->findChild<QRadioButton *>(QStringLiteral("LoginRow0"))->click();
  page->findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"))->setText(server);
  page->findChild<QLineEdit *>(QStringLiteral("ExtensionNumberBox"))->setText(QStringLiteral("201"));
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
}
}  // namespace

class PreferencesTelsimTest : public QObject {
  Q_OBJECT
private slots:
  void firstRunLogsInAndServerChangeMoves();
};

void PreferencesTelsimTest::firstRunLogsInAndServerChangeMoves() {
  Fixture f;
  PreferencesHooks::SetConnectCheck([] { QVAppDelegate::DoConnectCheck(); });
  TelSim::TelSimThread first(scenario()), second(scenario());
  QVERIFY2(first.ok(), qPrintable(first.error()));
  QVERIFY2(second.ok(), qPrintable(second.error()));
  Monitor monitor;
  BackgroundHandler::SharedHandler()->AddServerMonitorDelegate(&monitor);
  BackgroundHandler::SharedHandler()->AddConnectionsMonitorDelegate(&monitor);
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
  QTRY_VERIFY_WITH_TIMEOUT(monitor.saw(QStringLiteral("LOGIN-SUCCEED")), 20000);
  QCOMPARE(first->loggedInCount(), 1);
  QCOMPARE(Session::SharedSession()->Extension(), QStringLiteral("201"));

  // A call event defined in the editor.
  w.showWindow();
  w.GeneralSettingsBtnPress(PreferencesWindow::Page::Events);
  AddEventsWindow::setRunHookForTesting([](AddEventsWindow *editor) {
    editor->findChild<QComboBox *>(QStringLiteral("EventComboBox"))->setCurrentText(QStringLiteral("Ringing"));
    editor->findChild<QLineEdit *>(QStringLiteral("ProgramTextBox"))->setText(QStringLiteral("notification"));
    editor->findChild<QLineEdit *>(QStringLiteral("ParametersTextBox"))->setText(QStringLiteral("Call from %Call\\CallerContact\\Tel%"));
    QTest::mouseClick(editor->findChild<QPushButton *>(QStringLiteral("OKButton")), Qt::LeftButton);
  });
  const auto noHook = qScopeGuard([] { AddEventsWindow::setRunHookForTesting(nullptr); });
  QTest::mouseClick(w.SubView()->findChild<QPushButton *>(QStringLiteral("AddBtn")), Qt::LeftButton);
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  QVERIFY(!w.isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(first->loggedInCount() == 1 && Session::SharedSession()->isLoggedIn(), 20000);

  QCOMPARE(first->call(QStringLiteral("01632960123"), QStringLiteral("201")), QString());
  CallEventEngine engine;
  QList<CallEventEngine::Firing> fired;
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        for (const ConnectionPtr &c : monitor.taken()) {
          fired += engine.Match(f.defaults.arrayForKey(QStringLiteral("QVCustomEvents")), c);
        }
        return !fired.isEmpty();
      }(),
      20000);
  const CallEventAction action = CallEventEngine::ActionForEvent(fired.first().entry, fired.first().connection);
  QCOMPARE(action.kind, CallEventAction::Kind::Notification);
  QVERIFY2(action.text.contains(QStringLiteral("01632960123")), qPrintable(action.text));

  // Another server: the session moves there.
  w.showWindow();
  typeSettings(w, QStringLiteral("127.0.0.1:%1").arg(second->port()));
  QTRY_COMPARE_WITH_TIMEOUT(second->loggedInCount(), 1, 20000);
  QTRY_COMPARE_WITH_TIMEOUT(first->loggedInCount(), 0, 20000);
}

QTEST_MAIN(PreferencesTelsimTest)
#include "tst_preferences_telsim.moc"
