// End to end against the simulator: an outside number calls the local
// extension; the tray turns to ringing, the ring tone plays, the user's call
// event writes the caller's number to a file; answering and hanging up
// change the tray back. A call's end fires "Completed" or "Missed" once,
// whichever side ends it. A number copied to the clipboard is dialled from
// its notification.
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "BridgeFixture.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/core/QVAppServices.h"
#include "platform/DockTile.h"
#include "telsim/TelSimServer.h"
#include "tests/common/TwoDeskOffice.h"
#include "tests/platform/fakes/MemoryDockTile.h"

using namespace BridgeTest;

namespace {
constexpr int kWait = 15000;
const QString kOutside = QStringLiteral("01632960123");

QString script() { return qEnvironmentVariable("ORVALLE_SOURCE_DIR") + "/tests/telephony/write-args.sh"; }

// A call event that shows a notification naming the event and the caller.
QVariantMap notifying(const QString &event) {
  return {{"Event", event},
          {"Direction", "All"},
          {"Calls", "All"},
          {"ProgramToRun", "notification"},
          {"Parameters", event + " %Call\\CallerContact\\Tel%"},
          {"GUID", "N-" + event}};
}
}  // namespace

class TestBridgeTelsim : public QObject {
  Q_OBJECT
  std::unique_ptr<TelSim::TelSimThread> sim;
  std::unique_ptr<Desktop> desktop;
  MemoryDockTile tile;
  MemoryUserDefaults defaults;
  std::unique_ptr<QVBackgroundHandler> bridge;
  QTemporaryDir dir;

private slots:
  void initTestCase() {
    qputenv("ORVALLE_RECONNECT_MS", "40");
    QVAppServices::loadBundles();  // the icon bundle, as at start-up
    QVERIFY(dir.isValid());
    qputenv("ORVALLE_ARGS_FILE", dir.filePath("caller.txt").toLocal8Bit());
    BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
    defaults.setObject(SettingsKey::CustomEvents,
                       QVariantList{QVariantMap{{"Event", "Ringing"},
                                                {"Direction", "I"},
                                                {"Calls", "All"},
                                                {"ProgramToRun", script()},
                                                {"Parameters", "-Caller=%Call\\CallerContact\\Tel%"},
                                                {"GUID", "E1"}}});
    defaults.setObject(SettingsKey::AlertSounds, QVariantMap{{SettingsKey::OnRingingSound, "file:///ring.wav"}});
    defaults.setBool(SettingsKey::MuteSpeakers, true);

    sim = std::make_unique<TelSim::TelSimThread>(twoDeskOffice());
    QVERIFY2(sim->ok(), qPrintable(sim->error()));
    desktop = std::make_unique<Desktop>();
    Workspace::setShared(nullptr);  // programs really run
    DockTile::setShared(&tile);
    // As at start-up: the bridge first, then the session (re)started.
    bridge = std::make_unique<QVBackgroundHandler>();
    auto session = Session::ResetSharedSession();
    session->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg((*sim)->port()), "ann", "pw-ann", "201",
                                    false, 2, 0, {}, {});
    QVERIFY((*sim)->waitForLog("LoginResult OK ext=201", kWait));
    QTRY_VERIFY_WITH_TIMEOUT(isGreen(circleOf(desktop->tray.image())), kWait);
  }
  void cleanupTestCase() {
    Session::SharedSession()->CloseSocket();
    bridge.reset();
    drainMainQueue();
    DockTile::setShared(nullptr);
    desktop.reset();
    sim.reset();
  }

  void outsideCallRingsAndFiresTheEvent() {
    QCOMPARE((*sim)->call(kOutside, "201"), QString());
    QTRY_VERIFY_WITH_TIMEOUT(isRed(circleOf(desktop->tray.image())), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(desktop->player.plays().value(0), QStringLiteral("file:///ring.wav"), kWait);
    QVERIFY(bridge->RepeatTimer());
    // The user's program got the caller's number in digits.
    const QString out = dir.filePath("caller.txt");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), kWait);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()), "-Caller=" + kOutside + "\n");
    // Ringing alone is no call in progress: the speakers stay on.
    QCOMPARE(desktop->mute.muted(), std::optional<bool>(false));

    QCOMPARE((*sim)->answer("201"), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!bridge->RepeatTimer(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(desktop->mute.muted(), std::optional<bool>(true), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(desktop->player.playing(), QString(), kWait);

    QCOMPARE((*sim)->hangup(kOutside), QString());
    QTRY_VERIFY_WITH_TIMEOUT(isGreen(circleOf(desktop->tray.image())), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(desktop->mute.muted(), std::optional<bool>(false), kWait);
    // The event fired once for the call.
    QCOMPARE(desktop->player.plays().size(), 1);
  }

  void clipboardNumberIsDialled() {
    desktop->pasteboard.setTexts({"(01632) 96-01 23"});
    bridge->clipboardTimerTick();
    const auto shown = desktop->notifications.delivered();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QStringLiteral("Clipboard dialing"));
    QVERIFY(bridge->ClipboardNumber());
    // The window icon carries the clipboard mark over the device's image.
    const QImage plain = ImageGenerator::Shared()->ImageForDevice(Session::SharedSession()->localDevice());
    QTRY_VERIFY_WITH_TIMEOUT(!tile.image().isNull() && tile.image() != plain, kWait);
    desktop->notifications.click(0);
    QVERIFY((*sim)->waitForLog(QRegularExpression("req \\S+ MakeCall .*96-01 23"), kWait));
    QTRY_VERIFY_WITH_TIMEOUT(Session::SharedSession()->Connections()->GetCopyOfEntities().size() == 1, kWait);
  }

  // The call events of a call, each once, by who ends it: the caller who
  // gives up while it rings, the caller who hangs up after the answer, or
  // this side.
  void callEndFiresItsEventOnce_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("endedBy");  // the number that hangs up
    QTest::addColumn<QStringList>("events");
    QTest::newRow("the caller gives up") << false << kOutside << QStringList{"Ringing", "Missed"};
    QTest::newRow("the caller hangs up") << true << kOutside << QStringList{"Ringing", "Connected", "Completed"};
    QTest::newRow("this side hangs up") << true << "201" << QStringList{"Ringing", "Connected", "Completed"};
    QTest::newRow("this side rejects") << false << "201" << QStringList{"Ringing", "Missed"};
  }
  void callEndFiresItsEventOnce() {
    QFETCH(bool, answer);
    QFETCH(QString, endedBy);
    QFETCH(QStringList, events);
    // No call left from an earlier test.
    if (!Session::SharedSession()->Connections()->GetCopyOfEntities().isEmpty()) (*sim)->hangup("201");
    QTRY_VERIFY_WITH_TIMEOUT(Session::SharedSession()->Connections()->GetCopyOfEntities().isEmpty(), kWait);
    const QVariant before = defaults.objectForKey(SettingsKey::CustomEvents);
    defaults.setObject(SettingsKey::CustomEvents, QVariantList{notifying("Ringing"), notifying("Connected"),
                                                               notifying("Completed"), notifying("Missed")});
    const qsizetype from = desktop->notifications.delivered().size();
    auto shown = [&] {
      QStringList out;
      const auto all = desktop->notifications.delivered();
      for (qsizetype i = from; i < all.size(); ++i)
        if (all[i].informativeText.endsWith(" " + kOutside)) out << all[i].informativeText;  // this caller's calls
      return out;
    };
    QStringList expected;
    for (const QString &e : events) expected << e + " " + kOutside;

    QCOMPARE((*sim)->call(kOutside, "201"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(shown().value(0), expected.first(), kWait);
    if (answer) {
      QCOMPARE((*sim)->answer("201"), QString());
      QTRY_COMPARE_WITH_TIMEOUT(shown().value(1), expected.value(1), kWait);
    }
    QCOMPARE((*sim)->hangup(endedBy), QString());
    QTRY_COMPARE_WITH_TIMEOUT(shown(), expected, kWait);
    // The next call's first event comes after anything the ended call
    // could still fire: nothing more of the ended call.
    QCOMPARE((*sim)->call(kOutside, "201"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(shown().size(), expected.size() + 1, kWait);
    QCOMPARE(shown(), expected + QStringList{expected.first()});
    QCOMPARE((*sim)->hangup(kOutside), QString());
    QTRY_COMPARE_WITH_TIMEOUT(shown().value(expected.size() + 1), "Missed " + kOutside, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(Session::SharedSession()->Connections()->GetCopyOfEntities().isEmpty(), kWait);
    defaults.setObject(SettingsKey::CustomEvents, before);
  }
};

QTEST_MAIN(TestBridgeTelsim)
#include "test_bridge_telsim.moc"
