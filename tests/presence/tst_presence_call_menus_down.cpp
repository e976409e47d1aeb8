// The presence list's call menus while the session is down, against the
// simulator in this process, for each way it goes down. A menu opened just
// before the session went and chosen after names why nothing was done (and
// nothing reaches the server); a menu opened while it is down offers the
// call items off, the reason on hover; once the session is back the menu
// opened before acts on the call's current object, once. A restarted
// simulator has no such call any more: the item says so.
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "PresenceFixture.h"
#include "presence/PresenceCallActions.h"
#include "presence/PresenceOutlineView.h"
#include "telephony/SessionStatus.h"
#include "tests/common/SessionDownFixture.h"
#include "tests/common/TwoDeskOffice.h"

using SessionDown::Way;

namespace {
constexpr int kWait = 15000;


QStringList callRequests(const TelSim::TelSimServer &server) {
  static const QRegularExpression req(QStringLiteral("^req c\\d+ (Transfer|Deflect|Consult) rid=\\S+.*(Number=\\S+)"));
  QStringList out;
  for (const QString &line : server.log())
    if (const auto m = req.match(line); m.hasMatch()) out << m.captured(1) + QStringLiteral(" ") + m.captured(2);
  return out;
}

QAction *actionNamed(QMenu *menu, const QString &title) {
  for (QAction *a : menu->actions())
    if (a->text() == title) return a;
  return nullptr;
}
}  // namespace

class TestPresenceCallMenusDown : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { qputenv("ORVALLE_RECONNECT_MS", "100"); }
  void init();
  void cleanup();
  void callMenuWhileDown_data();
  void callMenuWhileDown();

private:
  std::unique_ptr<SessionDown::Fixture> fixture_;
  TelSim::TelSimServer &server() { return fixture_->server(); }
};

void TestPresenceCallMenusDown::init() {
  PresenceFixture::freshStart();
  fixture_ = std::make_unique<SessionDown::Fixture>(twoDeskOffice(), SessionDown::Login{"ann", "pw-ann", "201"});
  QString why;
  QVERIFY2(fixture_->start(&why), qPrintable(why));
}

void TestPresenceCallMenusDown::cleanup() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (qobject_cast<QMessageBox *>(w)) w->close();
  fixture_->stop();
  fixture_.reset();
}

void TestPresenceCallMenusDown::callMenuWhileDown_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<Way>("way");
  for (const char *action : {"Transfer", "Deflect"})
    for (Way w : SessionDown::allWays())
      QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(action, SessionDown::nameOf(w)))) << action << w;
}

void TestPresenceCallMenusDown::callMenuWhileDown() {
  QFETCH(QString, action);
  QFETCH(Way, way);
  const bool deflect = action == QLatin1String("Deflect");
  QCOMPARE(server().call(QStringLiteral("01632960123"), QStringLiteral("201")), QString());
  if (!deflect) {
    QTRY_COMPARE_WITH_TIMEOUT(server().liveLegs(QStringLiteral("201")).size(), 1, kWait);
    QCOMPARE(server().answer(QStringLiteral("201")), QString());
  }
  const int state = deflect ? ConnectionRinging : ConnectionConnected;
  const int deviceState = deflect ? DeviceStateRinging : DeviceStateOffHook;
  QTRY_VERIFY_WITH_TIMEOUT(PresenceFixture::session()->Connections()->GetCopyOfEntities().size() == 1 &&
                               PresenceFixture::session()->Connections()->GetCopyOfEntities().first()->State() == state &&
                               PresenceFixture::session()->localDevice()->State() == deviceState,
                           kWait);
  const DevicePtr target = PresenceFixture::session()->Devices()->DeviceWithShortname(QStringLiteral("202"));
  QVERIFY(target);

  // Opened while logged in.
  PresenceOutlineView before;
  QMenu *menu = before.buildMenu(before.itemsForDevice(target));
  QPointer<QAction> item = actionNamed(menu, action);
  QVERIFY(item);
  QVERIFY(item->isEnabled());
  QSignalSpy failed(&before, &PresenceOutlineView::callActionFailed);
  server().clearLog();

  QString why;
  QVERIFY2(fixture_->down(way, &why), qPrintable(why));
  const QString reason = SessionStatus::shared()->reason();
  // Chosen now: not done, and why.
  item->trigger();
  QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWait);
  const QString text = failed.first().at(1).toString();
  QVERIFY2(text.contains(QStringLiteral("not done")), qPrintable(text));
  QVERIFY2(text.contains(QStringLiteral("Not connected to the telephony server")), qPrintable(text));
  QVERIFY(before.findChild<QMessageBox *>(QStringLiteral("CallActionFailed")));
  // Opened while down: the call items are off, the reason on hover.
  PresenceOutlineView during;
  QMenu *downMenu = during.buildMenu(during.itemsForDevice(target));
  if (QAction *a = actionNamed(downMenu, action)) {
    QVERIFY(!a->isEnabled());
    QCOMPARE(a->toolTip(), reason);
  } else {
    // A new session that is not logged in holds no call to offer it for.
    QVERIFY(way == Way::LoginRefused || way == Way::SaveWithServerStopped);
  }

  QVERIFY2(fixture_->back(way, &why), qPrintable(why));
  if (way != Way::SimulatorRestarted)
    QTRY_VERIFY_WITH_TIMEOUT(!PresenceFixture::session()->Connections()->GetCopyOfEntities().isEmpty(), kWait);
  else
    QTRY_VERIFY_WITH_TIMEOUT(PresenceFixture::session()->Connections()->GetCopyOfEntities().isEmpty(), kWait);
  // The menu opened before acts on the call as the session now holds it.
  QVERIFY(item);
  item->trigger();
  if (way == Way::SimulatorRestarted) {
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, kWait);
    QVERIFY2(failed.last().at(1).toString().contains(QStringLiteral("no longer there")),
             qPrintable(failed.last().at(1).toString()));
    QVERIFY(callRequests(server()).isEmpty());
    return;
  }
  QTRY_VERIFY_WITH_TIMEOUT(PresenceFixture::session()->Connections()->GetCopyOfEntities().isEmpty(), kWait);
  QCOMPARE(callRequests(server()), QStringList{action + QStringLiteral(" Number=202")});
  QCOMPARE(failed.size(), 1);
}

QTEST_MAIN(TestPresenceCallMenusDown)
#include "tst_presence_call_menus_down.moc"
