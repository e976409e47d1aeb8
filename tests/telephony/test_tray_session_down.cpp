// The tray while the session is not logged in, against the simulator: the
// icon turns grey and the tooltip says that Orvalle is not connected and
// why, in each way the session goes down (server stopped, login refused, a
// Save in the preferences while the server is stopped, the simulator
// restarted), and both show the own extension's state again once the login
// is back. A call ringing when the session went down is not shown as
// ringing.
#include <QtTest>

#include "BridgeFixture.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "platform/DockTile.h"
#include "telephony/SessionStatus.h"
#include "SessionBesideTheBridge.h"
#include "tests/common/SessionDownFixture.h"
#include "tests/common/TwoDeskOffice.h"
#include "widgets/core/QVAppServices.h"
#include "tests/platform/fakes/MemoryDockTile.h"

using namespace BridgeTest;
using SessionDown::Way;

namespace {
constexpr int kWait = 15000;
const QString kOutside = QStringLiteral("01632960123");
}  // namespace

class TestTraySessionDown : public QObject {
  Q_OBJECT
  std::unique_ptr<Desktop> desktop;
  MemoryDockTile tile;
  MemoryUserDefaults defaults;
  SessionBesideTheBridge session;

  QString tip() const { return desktop->tray.toolTip(); }

private slots:
  void initTestCase() {
    qputenv("ORVALLE_RECONNECT_MS", "40");
    QVAppServices::loadBundles();
    BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
    desktop = std::make_unique<Desktop>();
    DockTile::setShared(&tile);
  }
  void cleanupTestCase() {
    DockTile::setShared(nullptr);
    desktop.reset();
  }
  void init() {
    SessionDown::Fixture &fixture = session.prepare(twoDeskOffice());
    // The tooltip names the server: a port holding the extension's digits
    // (as a port the system picks now and then does) must not read as the
    // extension's state.
    QList<quint16> ports;
    for (quint16 p = 20100; p < 20200; ++p) ports << p;
    fixture.listenOnOneOf(ports);
    QString why;
    QVERIFY2(session.start(&why), qPrintable(why));
  }
  void cleanup() {
    session.stop();
  }

  void trayTellsTheSessionIsDown_data() { SESSION_DOWN_ROWS(); }
  void trayTellsTheSessionIsDown() {
    QFETCH(Way, way);
    QTRY_VERIFY_WITH_TIMEOUT(isGreen(circleOf(desktop->tray.image())), kWait);
    QTRY_VERIFY2_WITH_TIMEOUT(tip().contains(QStringLiteral("201: ")), qPrintable(tip()), kWait);
    // A call rings when the session goes.
    QCOMPARE(session.fixture->server().call(kOutside, "201"), QString());
    QTRY_VERIFY_WITH_TIMEOUT(isRed(circleOf(desktop->tray.image())), kWait);

    QString why;
    QVERIFY2(session.fixture->down(way, &why), qPrintable(why));
    const SessionStatus *status = SessionStatus::shared();
    // Grey, and the tooltip says why: not the last state as if current.
    QTRY_VERIFY2_WITH_TIMEOUT(isGrey(circleOf(desktop->tray.image())), qPrintable(circleOf(desktop->tray.image()).name()),
                              kWait);
    QTRY_VERIFY2_WITH_TIMEOUT(tip().contains(QStringLiteral("Not connected")), qPrintable(tip()), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(tip(), QVBackgroundHandler::StatusToolTip(nullptr, false, status->reason()), kWait);
    // (The extension as the live tip names it: the port holds its digits.)
    QVERIFY2(!tip().contains(QStringLiteral("201: ")), qPrintable(tip()));
    QVERIFY2(!status->reason().isEmpty(), "no reason");
    if (way == Way::LoginRefused) {
      QVERIFY2(tip().contains(QStringLiteral("refused")), qPrintable(tip()));
      // Nothing tries it again by itself: the tooltip says what does.
      QVERIFY2(tip().contains(QStringLiteral("tried again after a Save")), qPrintable(tip()));
    }
    qInfo("%s: %s", SessionDown::nameOf(way), qPrintable(tip()));

    // Back: the own extension's state again.
    QVERIFY2(session.fixture->back(way, &why), qPrintable(why));
    QTRY_VERIFY2_WITH_TIMEOUT(tip().contains(QStringLiteral("201: ")), qPrintable(tip()), kWait);
    QVERIFY(!tip().contains(QStringLiteral("Not connected")));
    const bool callKept = way != Way::SimulatorRestarted;
    if (callKept) {
      QTRY_VERIFY_WITH_TIMEOUT(isRed(circleOf(desktop->tray.image())), kWait);
      QCOMPARE(session.fixture->server().hangup(kOutside), QString());
    }
    QTRY_VERIFY_WITH_TIMEOUT(isGreen(circleOf(desktop->tray.image())), kWait);
  }
};

QTEST_MAIN(TestTraySessionDown)
#include "test_tray_session_down.moc"
