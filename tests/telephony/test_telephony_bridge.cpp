// The telephony bridge over fakes: which device it draws, the icons and the
// badge, the availability hand-off, muting, the order of a connection
// change, the window actions, the ring tone, notification clicks and the
// clipboard. Session callbacks come from a worker thread, as the session
// delivers them.
#include <QRegularExpression>
#include <QtTest>

#include "BridgeFixture.h"
#include "ZEZeda/SettingsKeys.h"
#include "telephony/CallEventEngine.h"
#include "telephony/DialNumber.h"
#include "widgets/core/QVAppServices.h"

using namespace BridgeTest;
using A = StatusItemClickFilter::Activation;

namespace {
// Tells the state colour from the middle pixel. In a 128-pixel image that is (64, 64), which the
// clipboard mark would cover when placed as in overlay(), so this is used where no number is on
// the clipboard.
QColor centre(const QImage &img) { return img.pixelColor(img.width() / 2, img.height() / 2); }

// Builds a CustomEvents entry that matches a ringing leg in either direction, whatever the kind of
// call; the caller picks the program to run and its parameters.
QVariantMap soundEntry(const QString &program, const QString &parameters) {
  return {{"Event", "Ringing"}, {"Direction", "All"},         {"Calls", "All"},
          {"ProgramToRun", program}, {"Parameters", parameters}, {"GUID", "G1"}};
}
}  // namespace

// A test sets up the fake telephony under its mutex, reports a change to the bridge through
// onWorker, as the session thread would, and then drains the main queue so that the work posted to
// the GUI thread runs. After that it reads what the fakes recorded. Work done on the worker can be
// checked before the drain, window and icon work after it. The offMainThread count shows whether
// GUI work ran on the wrong thread.
class TestTelephonyBridge : public QObject {
  Q_OBJECT
private slots:
  void construction() {
    Fixture f;
    QCOMPARE(f.telephony->read(&Telephony::attached), 1);
    QVERIFY(f.desktop.tray.visible());
    QCOMPARE(f.desktop.tray.title(), QString());
    QCOMPARE(f.desktop.tray.image().size(), QSize(22, 22));
    QCOMPARE(f.desktop.notifications.delegate(), static_cast<NotificationCenterDelegate *>(f.bridge.get()));
    QCOMPARE(f.bridge->Defaults(), static_cast<UserDefaults *>(&f.defaults));
    // The first redraw is for the local device.
    QCOMPARE(centre(f.telephony->read(&Telephony::icon)), QColor(Qt::green));
    // The bridge registered itself with the telephony and as the notification delegate, so its end
    // must undo both; otherwise they would keep a pointer to a destroyed object.
    f.bridge.reset();
    QCOMPARE(f.telephony->read(&Telephony::attached), 0);
    QCOMPARE(f.desktop.notifications.delegate(), nullptr);
  }

  // A changed device counts as the local one when its short name or its user ID matches. The local
  // short name is 201, so the rows with 202 depend on the user ID.
  void localDeviceMatch_data() {
    QTest::addColumn<QString>("shortName");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("localUserId");
    QTest::addColumn<bool>("redraws");
    QTest::newRow("same short name") << "201" << "other" << "u-201" << true;
    QTest::newRow("same user id") << "202" << "u-201" << "u-201" << true;
    QTest::newRow("both differ") << "202" << "u-202" << "u-201" << false;
    // Two empty IDs are equal strings but name no common user; without this case a change of any
    // device without a user would redraw the local one.
    QTest::newRow("both user ids empty") << "202" << "" << "" << false;
  }
  void localDeviceMatch() {
    QFETCH(QString, shortName);
    QFETCH(QString, userId);
    QFETCH(QString, localUserId);
    QFETCH(bool, redraws);
    DevicePtr local = localDevice();
    local->setUserId(localUserId);
    Fixture f(local);
    // Made after the fixture, so the redraw from construction is not counted and the rows without
    // a match can expect 0.
    QSignalSpy redrawn(f.bridge.get(), &QVBackgroundHandler::redrawn);
    DevicePtr other = Device::New();
    other->setShortName(shortName);
    other->setUserId(userId);
    other->setState(DeviceStateRinging);
    onWorker([&] { f.bridge->DeviceChanged(other); });
    drainMainQueue();
    QCOMPARE(redrawn.size(), redraws ? 1 : 0);
  }

  // A burst of the local device's changes from the session thread, while
  // the GUI thread is busy: one redraw is queued, and it draws the latest
  // state (each change used to queue a redraw of its own).
  void burstOfLocalChangesRedrawsOnce() {
    Fixture f;
    QSignalSpy redrawn(f.bridge.get(), &QVBackgroundHandler::redrawn);
    {
      QMutexLocker lock(&f.telephony->mutex);
      // Drops what construction handed over, so that the size of 1 below counts the burst alone.
      f.telephony->availability.clear();
    }
    constexpr int kChanges = 20000;
    QThread *session = QThread::create([&] {
      for (int i = 1; i <= kChanges; ++i) {
        // Odd changes ring and even ones are on hook; the last, number 20000, is off hook. No
        // earlier change has that state, so finding it drawn proves that the redraw read the
        // latest device.
        DevicePtr d = localDevice(i == kChanges ? DeviceStateOffHook : (i % 2 ? DeviceStateRinging : DeviceStateOnHook));
        {
          QMutexLocker lock(&f.telephony->mutex);
          // Stored before the change is reported, so a redraw caused by the report finds this
          // device or a later one.
          f.telephony->local = d;
        }
        f.bridge->DeviceChanged(d);
      }
    });
    session->start();
    QVERIFY(session->wait(60000));  // the GUI thread runs nothing meanwhile
    delete session;
    drainMainQueue();
    QCOMPARE(redrawn.size(), 1);
    const QList<QVariantList> states = f.telephony->read(&Telephony::availability);
    QCOMPARE(states.size(), 1);
    // Index 1 of an availability record is the device state; deviceFlags() shows the whole order.
    QCOMPARE(states.first().value(1).toInt(), int(DeviceStateOffHook));
    QCOMPARE(centre(f.telephony->read(&Telephony::icon)), QColor(Qt::red));
    // A later change is drawn again.
    onWorker([&] { f.bridge->DeviceChanged(nullptr); });
    // Joining changes into one redraw must end once that redraw has run, or this later report
    // would be swallowed.
    drainMainQueue();
    QCOMPARE(redrawn.size(), 2);
  }

  // Exactly one live connection, held: the device is drawn held.
  void heldCorrection_data() {
    // Legs and devices number their states differently: a held leg is 7 and a connected one 2,
    // while a held device is 4. A device reported as 3 with the single leg 7 is therefore drawn as
    // 4.
    QTest::addColumn<QList<int>>("legs");
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("drawn");
    QTest::newRow("one held leg") << QList<int>{7} << 3 << 4;
    QTest::newRow("one held leg, device held") << QList<int>{7} << 4 << 4;
    // The second leg is still connected, so the device is not held as a whole and its reported
    // state stands.
    QTest::newRow("two legs, one held") << QList<int>{7, 2} << 3 << 3;
    QTest::newRow("no leg") << QList<int>{} << 5 << 5;
    QTest::newRow("one connected leg") << QList<int>{2} << 3 << 3;
  }
  void heldCorrection() {
    QFETCH(QList<int>, legs);
    QFETCH(int, reported);
    QFETCH(int, drawn);
    Fixture f;
    {
      QMutexLocker lock(&f.telephony->mutex);
      f.telephony->local->setState(reported);
      int i = 0;
      for (int state : legs) {
        // The map is keyed by unique ID, so the legs need different ones (U1, U2); a repeated key
        // would replace the first leg and turn the two-leg row into a one-leg row.
        QString uid = QStringLiteral("U%1").arg(++i);
        f.telephony->live.insert(uid, leg(legValues(uid, state)));
      }
    }
    // A null device names no particular change and makes the bridge redraw the local device from
    // its current state.
    onWorker([&] { f.bridge->DeviceChanged(nullptr); });
    drainMainQueue();
    // The correction is written into the local device itself, so later readers of State() see the
    // held state too, not just the icon.
    QCOMPARE(f.telephony->local->State(), drawn);
    QCOMPARE(centre(f.telephony->read(&Telephony::icon)), colourForState(drawn));
    QCOMPARE(f.telephony->read(&Telephony::availability).last().at(1).toInt(), drawn);
  }

  // A phase of false means that the lists are still loading. The states 1, 2 and 4 are then shown
  // as 7, while 5 passes unchanged; once loaded, the state is shown as it is.
  void correctedState_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("phase");
    QTest::addColumn<int>("shown");
    QTest::newRow("ringing while loading") << 1 << false << 7;
    QTest::newRow("alerting while loading") << 2 << false << 7;
    QTest::newRow("held while loading") << 4 << false << 7;
    QTest::newRow("online while loading") << 5 << false << 5;
    QTest::newRow("ringing when loaded") << 1 << true << 1;
    QTest::newRow("held when loaded") << 4 << true << 4;
  }
  void correctedState() {
    QFETCH(int, state);
    QFETCH(bool, phase);
    QFETCH(int, shown);
    // The static function is checked on its own first, then the same row goes through the bridge,
    // which has to pass it the telephony's phase.
    QCOMPARE(QVBackgroundHandler::GetCorrectedState(state, phase), shown);
    Fixture f;
    {
      QMutexLocker lock(&f.telephony->mutex);
      f.telephony->phase = phase;
      f.telephony->local->setState(state);
    }
    onWorker([&] { f.bridge->DeviceChanged(nullptr); });
    drainMainQueue();
    QCOMPARE(f.telephony->read(&Telephony::availability).last().at(1).toInt(), shown);
  }

  // Forward and message flags, the badge.
  void deviceFlags_data() {
    // A value of OFF, in either case, clears a flag, and so does an absent value. Anything else
    // sets it, even an empty string. The badge is stricter than the message flag: "(NIL)" and an
    // empty text set the flag but leave the badge blank.
    QTest::addColumn<QVariant>("forward");
    QTest::addColumn<QVariant>("message");
    QTest::addColumn<bool>("dnd");
    QTest::addColumn<bool>("isForwarding");
    QTest::addColumn<bool>("isMessage");
    QTest::addColumn<QVariant>("badge");  // invalid: unchanged
    const QVariant absent;
    QTest::newRow("count") << QVariant("OFF") << QVariant("3") << false << false << true << QVariant("3");
    QTest::newRow("off") << QVariant("off") << QVariant("off") << false << false << false << QVariant("");
    QTest::newRow("OFF") << QVariant("2001") << QVariant("OFF") << true << true << false << QVariant("");
    QTest::newRow("empty") << QVariant("") << QVariant("") << false << true << true << QVariant("");
    QTest::newRow("nil") << QVariant("OFF") << QVariant("(NIL)") << false << false << true << QVariant("");
    // Absent differs from OFF in the badge alone: OFF sets it to an empty text, absent sets no
    // badge at all.
    QTest::newRow("absent") << absent << absent << false << false << false << absent;
  }
  void deviceFlags() {
    QFETCH(QVariant, forward);
    QFETCH(QVariant, message);
    QFETCH(bool, dnd);
    QFETCH(bool, isForwarding);
    QFETCH(bool, isMessage);
    QFETCH(QVariant, badge);
    Fixture f;
    // Construction has already set badges, so the absent row compares the count with this one.
    const int badgesBefore = f.telephony->read(&Telephony::badges).size();
    DevicePtr local = f.telephony->local;
    // Both values are removed first, so that an invalid column really leaves the device without
    // them, whatever localDevice() had put there.
    local->removeValue("ForwardState");
    local->removeValue("MessageState");
    if (forward.isValid()) local->setForwardState(forward.toString());
    if (message.isValid()) local->setMessageState(message.toString());
    local->setDNDState(dnd);
    local->setAvailability(3);
    local->setAbsenceText("Back at 3");
    onWorker([&] { f.bridge->DeviceChanged(local); });
    drainMainQueue();
    const QVariantList a = f.telephony->read(&Telephony::availability).last();
    // The order is availability, device state, forwarding, do not disturb, message. For the
    // "count" row this gives 3, on hook, false, false, true.
    QCOMPARE(a, (QVariantList{3, DeviceStateOnHook, isForwarding, dnd, isMessage}));
    QCOMPARE(f.telephony->read(&Telephony::availabilityTexts).last(), QStringLiteral("Back at 3"));
    const QStringList badges = f.telephony->read(&Telephony::badges);
    if (badge.isValid())
      QCOMPARE(badges.last(), badge.toString());
    else
      QCOMPARE(badges.size(), badgesBefore);
  }

  // Without a local device a redraw still clears the badge and turns the tray image gray, but no
  // availability is handed over, since there is none to tell.
  void noLocalDevice() {
    Fixture f(nullptr);
    const int told = f.telephony->read(&Telephony::availability).size();
    onWorker([&] { f.bridge->DeviceChanged(nullptr); });
    drainMainQueue();
    QCOMPARE(f.telephony->read(&Telephony::badges).last(), QString());
    QCOMPARE(f.telephony->read(&Telephony::availability).size(), told);
    // Zero shows that construction handed nothing over either; comparing with told alone would
    // miss that.
    QCOMPARE(told, 0);
    QCOMPARE(centre(f.desktop.tray.image()), QColor(Qt::gray));
  }

  // The tray's tooltip names the product, the extension and its state, and
  // follows the state.
  void trayToolTipFollowsTheLocalDevice() {
    Fixture f;
    DevicePtr local = f.telephony->local;
    local->setState(DeviceStateOnHook);
    onWorker([&] { f.bridge->DeviceChanged(local); });
    drainMainQueue();
    const QString product = QVAppServices::ApplicationName();
    QCOMPARE(f.desktop.tray.toolTip(), QStringLiteral("%1 — %2: On Hook").arg(product, local->ShortName()));
    local->setState(DeviceStateRinging);
    // Do not disturb is added after the state and does not replace it.
    local->setDNDState(true);
    onWorker([&] { f.bridge->DeviceChanged(local); });
    drainMainQueue();
    QVERIFY2(f.desktop.tray.toolTip().contains(QStringLiteral(": Ringing, Do not disturb")),
             qPrintable(f.desktop.tray.toolTip()));
    // A null device gives the not-connected text even when the second argument is true.
    QCOMPARE(QVBackgroundHandler::StatusToolTip(nullptr, true), product + QStringLiteral(" — Not connected"));
  }

  // The window icon is set again only when the image differs.
  void unchangedStateKeepsTheIcon() {
    Fixture f;
    // The first drawing has already set the icon once, so the test measures the difference from
    // here.
    const int before = f.telephony->read(&Telephony::iconChanges);
    onWorker([&] {
      f.bridge->DeviceChanged(nullptr);
      f.bridge->DeviceChanged(nullptr);
    });
    drainMainQueue();
    // The redraw still takes place; it is the setting of an equal image that must be left out.
    QCOMPARE(f.telephony->read(&Telephony::iconChanges), before);
    f.telephony->local->setState(DeviceStateRinging);
    onWorker([&] { f.bridge->DeviceChanged(nullptr); });
    drainMainQueue();
    QCOMPARE(f.telephony->read(&Telephony::iconChanges), before + 1);
    QCOMPARE(centre(f.telephony->read(&Telephony::icon)), QColor(Qt::red));
  }

  void overlay() {
    QImage base(128, 128, QImage::Format_ARGB32_Premultiplied);
    base.fill(Qt::gray);
    // The arguments after the mark are x, y, width and height, with y counted from the bottom
    // edge. The top row is therefore 128 - 5 - 64 = 59 and the bottom row 59 + 64 - 1 = 122.
    const QImage out = QVBackgroundHandler::ImageLayer(base, clipboardMark(), 64, 5, 64, 64);
    // (64, 5) from the lower-left: rows 59–122 from the top, columns 64–127.
    QCOMPARE(out.pixelColor(100, 100), QColor(Qt::blue));
    // This pixel lies below the mark, the next to its left and the third above it, so a mark that
    // is shifted or flipped upside down fails at least one of them.
    QCOMPARE(out.pixelColor(100, 125), QColor(Qt::gray));
    QCOMPARE(out.pixelColor(30, 100), QColor(Qt::gray));
    QCOMPARE(out.pixelColor(100, 50), QColor(Qt::gray));
    QCOMPARE(base.pixelColor(100, 100), QColor(Qt::gray));  // a copy was drawn on
    // A null base gives a null image, while a null mark leaves the base as it was.
    QVERIFY(QVBackgroundHandler::ImageLayer(QImage(), clipboardMark(), 0, 0, 1, 1).isNull());
    QCOMPARE(QVBackgroundHandler::ImageLayer(base, QImage(), 0, 0, 10, 10).pixelColor(5, 5), QColor(Qt::gray));
  }

  // An absent setting and a stored 0 both fall back to window 33; other values are handed on as
  // they are.
  void trayDoubleClick_data() {
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QString>("window");
    QTest::newRow("absent") << QVariant() << "33";
    QTest::newRow("0") << QVariant(0) << "33";
    QTest::newRow("presence") << QVariant(16) << "16";
    QTest::newRow("phone") << QVariant(32) << "32";
  }
  void trayDoubleClick() {
    QFETCH(QVariant, setting);
    QFETCH(QString, window);
    Fixture f;
    if (setting.isValid()) f.defaults.setObject(SettingsKey::MenuOpenWindow, setting);
    // The second argument is the time of the activation. One click opens nothing; the next comes
    // 200 later, close enough to make a double click.
    f.desktop.tray.activate(A::Click, 1000);
    QCOMPARE(f.telephony->read(&Telephony::windows), QStringList());
    f.desktop.tray.activate(A::Click, 1200);  // a host that reports single clicks only
    QCOMPARE(f.telephony->read(&Telephony::windows), QStringList{window});
    QCOMPARE(f.telephony->read(&Telephony::offMainThread), 0);
  }

  void trayClickFilter_data() {
    // Pairs lie flat in one list, the activation at even places and its time after it. In the
    // expected text C is a click, D a double click and M a middle click.
    QTest::addColumn<QList<int>>("activations");  // Activation, time pairs
    QTest::addColumn<QString>("gestures");
    // A braced list cannot be passed to the row's stream operator, so this makes it a QList<int>
    // first.
    auto row = [](std::initializer_list<int> v) { return QList<int>(v); };
    QTest::newRow("single") << row({int(A::Click), 0}) << "C";
    QTest::newRow("two quick clicks") << row({int(A::Click), 0, int(A::Click), 300}) << "CD";
    QTest::newRow("two slow clicks") << row({int(A::Click), 0, int(A::Click), 900}) << "CC";
    QTest::newRow("host's double click after one click") << row({int(A::Click), 0, int(A::DoubleClick), 200}) << "CD";
    // The clicks at 0 and 200 already make a double click, so the host's own report at 210 is
    // dropped; passing it on would open the window twice.
    QTest::newRow("host reports clicks and double click")
        << row({int(A::Click), 0, int(A::Click), 200, int(A::DoubleClick), 210}) << "CD";
    // A double click uses up both of its clicks. The third click begins a new sequence, although
    // it comes just 100 after the second.
    QTest::newRow("three quick clicks") << row({int(A::Click), 0, int(A::Click), 100, int(A::Click), 200}) << "CDC";
    QTest::newRow("middle") << row({int(A::MiddleClick), 0}) << "M";
    QTest::newRow("context menu") << row({int(A::Context), 0}) << "";
  }
  void trayClickFilter() {
    QFETCH(QList<int>, activations);
    QFETCH(QString, gestures);
    // With a limit of 400, clicks 300 apart pair up and clicks 900 apart stay single.
    StatusItemClickFilter filter(400);
    QString got;
    // Each step takes one pair; handle() returns a list, which is empty for a context menu
    // activation.
    for (int i = 0; i + 1 < activations.size(); i += 2)
      for (auto g : filter.handle(A(activations[i]), activations[i + 1]))
        got += g == StatusItemClickFilter::Gesture::Click ? "C" : g == StatusItemClickFilter::Gesture::DoubleClick ? "D" : "M";
    QCOMPARE(got, gestures);
  }

  void mute_data() {
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QList<bool>>("inProgress");  // one connection change each
    QTest::addColumn<QVariant>("muted");            // invalid: never touched
    QTest::newRow("call in progress") << QVariant(true) << QList<bool>{true} << QVariant(true);
    QTest::newRow("after the last call") << QVariant(true) << QList<bool>{true, false} << QVariant(false);
    QTest::newRow("setting off") << QVariant(false) << QList<bool>{true} << QVariant();
    // An absent setting counts as off.
    QTest::newRow("setting absent") << QVariant() << QList<bool>{true, false} << QVariant();
  }
  void mute() {
    QFETCH(QVariant, setting);
    QFETCH(QList<bool>, inProgress);
    QFETCH(QVariant, muted);
    Fixture f;
    if (setting.isValid()) f.defaults.setObject(SettingsKey::MuteSpeakers, setting);
    for (bool p : inProgress) {
      {
        QMutexLocker lock(&f.telephony->mutex);
        f.telephony->inProgress = p;
      }
      onWorker([&] { f.bridge->ConnectionChanged(leg(legValues("U1", p ? 2 : 0))); });
    }
    if (muted.isValid()) {
      QCOMPARE(f.desktop.mute.muted(), std::optional<bool>(muted.toBool()));
      // Every report sets the mute state once: one report gives one change, and a call that starts
      // and ends gives two.
      QCOMPARE(f.desktop.mute.changes(), inProgress.size());
    } else {
      // With the setting off not even an unmute is sent, so a sink that the user muted stays
      // muted.
      QCOMPARE(f.desktop.mute.changes(), 0);
    }
    QCOMPARE(f.telephony->read(&Telephony::log), QStringList());
  }

  void muteFailures_data() {
    QTest::addColumn<bool>("device");
    QTest::addColumn<bool>("changeFails");
    QTest::addColumn<QStringList>("log");
    // Without a device the lookup logs its own line before the failed change logs the second; with
    // a device that refuses the change, the second line comes alone.
    QTest::newRow("no device") << false << false
                               << QStringList{"Audio|Could not get audio device.", "Mute volume|Failed to change system sound."};
    QTest::newRow("could not change") << true << true << QStringList{"Mute volume|Failed to change system sound."};
  }
  void muteFailures() {
    QFETCH(bool, device);
    QFETCH(bool, changeFails);
    QFETCH(QStringList, log);
    Fixture f;
    f.defaults.setBool(SettingsKey::MuteSpeakers, true);
    if (!device) f.desktop.mute.setDevice(std::nullopt);
    f.desktop.mute.setChangeFails(changeFails);
    onWorker([&] { f.bridge->ConnectionChanged(leg(legValues("U1", 2))); });
    QCOMPARE(f.telephony->read(&Telephony::log), log);
  }

  // Mute, call events, window actions, sound, redraw; the window work on
  // the GUI thread.
  void orderOfAConnectionChange() {
    Fixture f;
    // Each stage gets a setting that makes it leave a trace: muting, the event's program, the
    // window and the ring tone.
    f.defaults.setBool(SettingsKey::MuteSpeakers, true);
    f.defaults.setObject(SettingsKey::CustomEvents, QVariantList{soundEntry("notify-send", "x")});
    f.defaults.setString(SettingsKey::OnRingingEvent, "ShowPresence");
    f.defaults.setObject(SettingsKey::AlertSounds, QVariantMap{{SettingsKey::OnRingingSound, "file:///ring.wav"}});
    f.desktop.workspace.addProgram("notify-send", "/usr/bin/notify-send");
    QSignalSpy redrawn(f.bridge.get(), &QVBackgroundHandler::redrawn);
    {
      QMutexLocker lock(&f.telephony->mutex);
      // Removes the calls made during construction, so that the journal holds this one change.
      f.telephony->journal.clear();
    }
    onWorker([&] {
      f.bridge->ConnectionChanged(leg(legValues("U1", 12)));
      // Marks where ConnectionChanged came back to the worker; queries the redraw made later, on
      // the GUI thread, would stand after it.
      f.telephony->note(QStringLiteral("returned"));
    });
    // The worker's part, in order: muting, the event's program, the sound
    // decision, the redraw's snapshot.
    QStringList journal = f.telephony->read(&Telephony::journal);
    // The first callInProgress decides the muting, the second chooses between the ringing and the
    // call waiting sound, and liveConnections serves the redraw. The program's start makes no
    // entry here and is checked through launches().
    QCOMPARE(journal, (QStringList{"callInProgress", "callInProgress", "liveConnections", "returned"}));
    QCOMPARE(f.desktop.mute.changes(), 1);
    QCOMPARE(f.desktop.workspace.launches().size(), 1);
    QCOMPARE(f.bridge->CurrentSoundPath(), std::optional<QString>("file:///ring.wav"));
    // The GUI thread's part: the window, the tone, the redraw.
    QTRY_COMPARE(redrawn.size(), 1);
    QCOMPARE(f.telephony->read(&Telephony::windows), QStringList{"presence"});
    QCOMPARE(f.desktop.player.plays(), QStringList{"file:///ring.wav"});
    QCOMPARE(f.telephony->read(&Telephony::offMainThread), 0);
  }

  // An inbound leg uses the ringing action in states 11 and 12 and the answer action in state 2.
  // An outbound leg uses the outbound action whatever its state. Where the settings of a row
  // differ, picking the wrong one opens another window or none.
  void windowActions_data() {
    QTest::addColumn<QString>("ringing");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("outbound");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("opened");
    QTest::newRow("ringing, presence") << "ShowPresence" << "PhoneWindow" << "PhoneWindow" << "I" << 12 << "presence";
    QTest::newRow("ring-back, inbound") << "PhoneWindow" << "" << "" << "I" << 11 << "phone";
    QTest::newRow("ringing, no action") << "NoAction" << "PhoneWindow" << "" << "I" << 12 << "";
    QTest::newRow("answered") << "ShowPresence" << "PhoneWindow" << "" << "I" << 2 << "phone";
    QTest::newRow("outbound, any state") << "ShowPresence" << "ShowPresence" << "PhoneWindow" << "O" << 0 << "phone";
    QTest::newRow("outbound ringing back") << "ShowPresence" << "" << "PhoneWindow" << "O" << 11 << "phone";
    // These keys are legal settings but open neither window here.
    QTest::newRow("show-contact keys") << "ShowContactLocal" << "ShowContact_X" << "" << "I" << 12 << "";
    // The direction comes from the call record; without one no action can be chosen, although all
    // three are set.
    QTest::newRow("no call record") << "ShowPresence" << "ShowPresence" << "ShowPresence" << "" << 12 << "";
    // An inbound leg on hold is neither ringing nor newly answered, so nothing opens.
    QTest::newRow("inbound held") << "ShowPresence" << "ShowPresence" << "ShowPresence" << "I" << 7 << "";
  }
  void windowActions() {
    QFETCH(QString, ringing);
    QFETCH(QString, answer);
    QFETCH(QString, outbound);
    QFETCH(QString, direction);
    QFETCH(int, state);
    QFETCH(QString, opened);
    Fixture f;
    // An empty column leaves the setting absent; it does not store an empty string.
    if (!ringing.isEmpty()) f.defaults.setString(SettingsKey::OnRingingEvent, ringing);
    if (!answer.isEmpty()) f.defaults.setString(SettingsKey::OnAnswerEvent, answer);
    if (!outbound.isEmpty()) f.defaults.setString(SettingsKey::OnOutboundEvent, outbound);
    LegValues s = legValues("U1", state);
    s.direction = direction.isEmpty() ? QString() : direction;
    onWorker([&] { f.bridge->HandleNonCustomEvents(leg(s)); });
    drainMainQueue();
    QCOMPARE(f.telephony->read(&Telephony::windows), opened.isEmpty() ? QStringList() : QStringList{opened});
    QCOMPARE(f.telephony->read(&Telephony::offMainThread), 0);
  }

  void callEventActions() {
    Fixture f;
    f.desktop.workspace.addProgram("caller-log", "/opt/bin/caller-log");
    // The entries are searched in order, and text between percent signs is filled in from the leg.
    // The third entry matches the same Connected report as the second, to show that it does not
    // fire as well. The Missed entry must stay quiet, because this call is answered.
    const QVariantList events{
        QVariantMap{{"Event", "Ringing"}, {"Direction", "I"}, {"Calls", "All"}, {"ProgramToRun", "caller-log"},
                    {"Parameters", "-Caller=%Call\\CallerContact\\Tel% %Call\\CallerContact\\DisplayName%"}},
        QVariantMap{{"Event", "Connected"}, {"Direction", "All"}, {"Calls", "All"}, {"ProgramToRun", ""},
                    {"Parameters", "https://crm.example/?n=%Call\\CallerContact\\DisplayName%"}},
        QVariantMap{{"Event", "Connected"}, {"Direction", "All"}, {"Calls", "External"},
                    {"ProgramToRun", "Message Box"}, {"Parameters", "Talking to %Contact\\DisplayName%"}},
        QVariantMap{{"Event", "Complete"}, {"Direction", "All"}, {"Calls", "All"}, {"ProgramToRun", "notification"},
                    {"Parameters", "%Call\\CallerContact\\DisplayName% hung up"}},
        QVariantMap{{"Event", "Missed"}, {"Direction", "All"}, {"Calls", "All"}, {"ProgramToRun", "SilentWebRequest"},
                    {"Parameters", "http://hooks.example/missed?n=%Call\\CallerContact\\Tel%"}},
    };
    f.defaults.setObject(SettingsKey::CustomEvents, events);
    LegValues s = legValues("U1", 12);
    // Spaces and characters with a meaning in a shell or a URL, so that a value which is split or
    // left unescaped shows up below.
    s.callerName = QStringLiteral("Eve; rm -rf ~ & #1");
    onWorker([&] { f.bridge->ConnectionChanged(leg(s)); });
    QCOMPARE(f.desktop.workspace.launches().size(), 1);
    QCOMPARE(f.desktop.workspace.launches()[0].path, QStringLiteral("/opt/bin/caller-log"));
    // The whole name arrives as one argument despite its spaces, so a caller's name cannot add
    // arguments of its own.
    QCOMPARE(f.desktop.workspace.launches()[0].arguments, (QStringList{"-Caller=01632960123", s.callerName}));
    s.state = 2;
    onWorker([&] { f.bridge->ConnectionChanged(leg(s)); });
    QCOMPARE(f.desktop.workspace.opened().size(), 1);
    // The name is percent-encoded as a query value: ";" becomes %3B, a space %20, "&" %26 and "#"
    // %23. Left alone, the "&" would begin another parameter and the "#" would cut off the rest.
    QCOMPARE(f.desktop.workspace.opened()[0].toString(QUrl::FullyEncoded),
             QStringLiteral("https://crm.example/?n=Eve%3B%20rm%20-rf%20~%20%26%20%231"));
    // Only the first matching "Connected" entry fires.
    drainMainQueue();
    QCOMPARE(f.telephony->read(&Telephony::messageBoxes), QStringList());
    s.state = 0;
    // The leg was connected before it ended, so the end counts as Complete and not as Missed.
    s.event = ConnectionEventEnded;
    onWorker([&] { f.bridge->ConnectionChanged(leg(s)); });
    const auto shown = f.desktop.notifications.delivered();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QStringLiteral("Events"));
    QCOMPARE(shown[0].informativeText, s.callerName + " hung up");
    // The QVEvent prefix sets this notification apart from a clipboard number, whose identifier
    // also ends in a bar and digits; notificationActivation() checks that a click on it does
    // nothing.
    QVERIFY(QRegularExpression("^QVEvent\\|\\d+$").match(shown[0].identifier).hasMatch());
    QVERIFY(!shown[0].hasReplyButton);
    // The Missed entry is the one that would send a request.
    QCOMPARE(f.desktop.http.requests(), QList<QUrl>());
  }

  // The worker must not open the box itself. It is posted to the GUI thread, so the result is
  // waited for, and the fake records it as title, bar and text.
  void messageBoxOnTheGuiThread() {
    Fixture f;
    f.defaults.setObject(SettingsKey::CustomEvents,
                         QVariantList{QVariantMap{{"Event", "Ringing"}, {"Direction", "All"}, {"Calls", "All"},
                                                  {"ProgramToRun", "message box"},
                                                  {"Parameters", "Call from %Contact\\Tel%"}}});
    onWorker([&] { f.bridge->HandleCustomEvents(leg(legValues("U1", 12))); });
    QTRY_COMPARE(f.telephony->read(&Telephony::messageBoxes), QStringList{"Events|Call from 01632960123"});
    QCOMPARE(f.telephony->read(&Telephony::offMainThread), 0);
  }

  // Both legs show the same caller number, so the two addresses are equal; the second request must
  // still go out and not be dropped as a duplicate.
  void silentRequestEachTime() {
    Fixture f;
    f.defaults.setObject(SettingsKey::CustomEvents,
                         QVariantList{QVariantMap{{"Event", "Ringing"}, {"Direction", "All"}, {"Calls", "All"},
                                                  {"ProgramToRun", "silentwebrequest"},
                                                  {"Parameters", "http://hooks.example/ring?n=%Contact\\Tel%"}}});
    onWorker([&] {
      // Leg and call ID both differ from the next report's, so the second is a new ringing call
      // and not a repeat of this one.
      f.bridge->HandleCustomEvents(leg(legValues("U1", 12, "C1")));
      f.bridge->HandleCustomEvents(leg(legValues("U2", 12, "C2")));
    });
    QCOMPARE(f.desktop.http.requests().size(), 2);
    QCOMPARE(f.desktop.http.requests()[0], f.desktop.http.requests()[1]);
  }

  void soundChoice_data() {
    QTest::addColumn<bool>("inProgress");
    QTest::addColumn<QVariant>("sounds");
    QTest::addColumn<QString>("played");
    const QVariantMap both{{SettingsKey::OnRingingSound, "file:///ring.wav"},
                           {SettingsKey::CallWaitingSound, "file:///wait.wav"}};
    QTest::newRow("ringing") << false << QVariant(both) << "file:///ring.wav";
    QTest::newRow("call waiting") << true << QVariant(both) << "file:///wait.wav";
    // Without a call waiting sound a second call falls back to the ringing sound.
    QTest::newRow("call waiting absent")
        << true << QVariant(QVariantMap{{SettingsKey::OnRingingSound, "file:///ring.wav"}}) << "file:///ring.wav";
    // An empty path means silence, with the same result as no sounds at all: nothing plays and no
    // repeat is set.
    QTest::newRow("silent") << false << QVariant(QVariantMap{{SettingsKey::OnRingingSound, ""}}) << "";
    QTest::newRow("no sounds set") << false << QVariant() << "";
  }
  void soundChoice() {
    QFETCH(bool, inProgress);
    QFETCH(QVariant, sounds);
    QFETCH(QString, played);
    Fixture f;
    if (sounds.isValid()) f.defaults.setObject(SettingsKey::AlertSounds, sounds);
    {
      QMutexLocker lock(&f.telephony->mutex);
      f.telephony->inProgress = inProgress;
    }
    onWorker([&] { f.bridge->HandleConnectionSounds(leg(legValues("U1", 12))); });
    drainMainQueue();
    QCOMPARE(f.desktop.player.plays(), played.isEmpty() ? QStringList() : QStringList{played});
    // The repeat is on exactly when a tone was chosen.
    QCOMPARE(f.bridge->RepeatTimer(), !played.isEmpty());
  }

  // The tone is played again 0.3 s after each play ended, never over it.
  void ringRepeatsAfterEachPlay() {
    Fixture f;
    f.defaults.setObject(SettingsKey::AlertSounds, QVariantMap{{SettingsKey::OnRingingSound, "file:///ring.wav"}});
    onWorker([&] { f.bridge->HandleConnectionSounds(leg(legValues("U1", 12))); });
    QTRY_COMPARE(f.desktop.player.plays().size(), 1);
    QTest::qWait(700);  // longer than the 0.3 s repeat: the play has not ended
    QCOMPARE(f.desktop.player.plays().size(), 1);
    // The replay waits for its one-shot timer after the end, not the end itself.
    f.desktop.player.finish();
    QCoreApplication::processEvents();
    QCOMPARE(f.desktop.player.plays().size(), 1);
    // The end of the play started the one-shot timer, and this wait gives it time to fire.
    QTRY_COMPARE(f.desktop.player.plays().size(), 2);
    // A second round shows that the timer is set again after a replay, not just after the first
    // play.
    f.desktop.player.finish();
    QTRY_COMPARE(f.desktop.player.plays().size(), 3);
  }

  // While a tone repeats, three things end it: its own leg being answered, a report about another
  // leg that is not ringing, and a message sound that takes over the player.
  void ringStops_data() {
    QTest::addColumn<QString>("trigger");
    QTest::newRow("answered") << "answered";
    QTest::newRow("another leg changes") << "other";
    QTest::newRow("message sound") << "message";
  }
  void ringStops() {
    QFETCH(QString, trigger);
    Fixture f;
    f.defaults.setObject(SettingsKey::AlertSounds, QVariantMap{{SettingsKey::OnRingingSound, "file:///ring.wav"},
                                                               {SettingsKey::NewMessageSound, "file:///msg.wav"}});
    onWorker([&] { f.bridge->HandleConnectionSounds(leg(legValues("U1", 12))); });
    QTRY_COMPARE(f.desktop.player.plays().size(), 1);
    onWorker([&] {
      if (trigger == "answered")
        f.bridge->HandleConnectionSounds(leg(legValues("U1", 2)));
      else if (trigger == "other")
        f.bridge->HandleConnectionSounds(leg(legValues("U2", 7, "C2")));
      else
        f.bridge->MessageReceived(Message::New());
    });
    drainMainQueue();
    QVERIFY(!f.bridge->RepeatTimer());
    // Counted after the trigger, because the message sound adds a play of its own.
    const int plays = f.desktop.player.plays().size();
    if (trigger == "message") {
      QCOMPARE(f.desktop.player.plays().last(), QStringLiteral("file:///msg.wav"));
    } else {
      QCOMPARE(f.desktop.player.playing(), QString());  // the tone stopped
    }
    // The end of a play is what sets off a replay. Ending one now and waiting 600 ms, twice the
    // repeat delay, proves that the stop also cancelled that path.
    f.desktop.player.finish();
    QTest::qWait(600);
    QCOMPARE(f.desktop.player.plays().size(), plays);
    // The next ringing report starts it again.
    onWorker([&] { f.bridge->HandleConnectionSounds(leg(legValues("U3", 12, "C3"))); });
    QTRY_COMPARE(f.desktop.player.plays().size(), plays + 1);
    QVERIFY(f.bridge->RepeatTimer());
  }

  // Changing the sound to silent while the tone repeats does not end the repeat: a ringing report
  // without a sound leaves it running, and the next play follows. In the silent row of
  // soundChoice() no repeat was running, so none began.
  void silentRingingKeepsARepeat() {
    Fixture f;
    f.defaults.setObject(SettingsKey::AlertSounds, QVariantMap{{SettingsKey::OnRingingSound, "file:///ring.wav"}});
    onWorker([&] { f.bridge->HandleConnectionSounds(leg(legValues("U1", 12))); });
    QTRY_COMPARE(f.desktop.player.plays().size(), 1);
    f.defaults.setObject(SettingsKey::AlertSounds, QVariantMap{{SettingsKey::OnRingingSound, ""}});
    onWorker([&] { f.bridge->HandleConnectionSounds(leg(legValues("U1", 12))); });
    QVERIFY(f.bridge->RepeatTimer());
    f.desktop.player.finish();
    QTRY_COMPARE(f.desktop.player.plays().size(), 2);
  }

  // The identifier decides what a click does. CHAT and a bar lead to a thread, which ends at the
  // next bar; an identifier without a bar is a message; otherwise the text before the bar is tried
  // as a phone number. Reply text turns opening a chat or message into sending an answer.
  void notificationActivation_data() {
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<bool>("replyButton");
    QTest::addColumn<QString>("number");  // the number a clipboard notification showed
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("chat reply") << "CHAT|T1" << true << "" << "hi" << "send:hi|T1";
    QTest::newRow("chat click") << "CHAT|T1" << true << "" << "" << "pop:T1";
    QTest::newRow("reply to the thread before the next bar") << "CHAT|T1|x" << true << "" << "ok" << "send:ok|T1";
    QTest::newRow("message click") << "M42" << true << "" << "" << "pop:M42";
    QTest::newRow("message reply goes to its writer") << "M42" << true << "" << "hello" << "reply:hello|M42|emma";
    QTest::newRow("call event") << "QVEvent|7" << false << "" << "" << "";
    // The stored number wins over the identifier. In the next row the number itself holds a bar,
    // so cutting "01632960123|5678|42" at the first bar would dial 01632960123 without its 5678.
    QTest::newRow("clipboard number") << "07700 900123|99" << false << "07700 900123" << "" << "call:07700 900123";
    QTest::newRow("clipboard number with a bar") << "01632960123|5678|42" << false << "01632960123|5678" << ""
                                                 << "call:01632960123|5678";
    QTest::newRow("number in the identifier only") << "07700 900123|99" << false << "" << "" << "call:07700 900123";
    QTest::newRow("not a number") << "hello|1" << false << "" << "" << "";
  }
  void notificationActivation() {
    QFETCH(QString, identifier);
    QFETCH(bool, replyButton);
    QFETCH(QString, number);
    QFETCH(QString, reply);
    QFETCH(QString, outcome);
    Fixture f;
    UserNotification n;
    n.identifier = identifier;
    n.hasReplyButton = replyButton;
    if (!number.isEmpty()) n.userInfo.insert("Number", number);
    // A message reply needs its writer as well as the message, so the notification carries the
    // sender; chat identifiers name the thread themselves.
    if (replyButton && !identifier.contains('|')) n.userInfo.insert("Sender", "emma");
    f.desktop.notifications.deliverNotification(n);
    f.desktop.notifications.click(0, reply);
    // Gathers all four kinds of action, so a click that did the right thing and one more thing
    // besides would fail too.
    QStringList got;
    for (const QString &s : f.telephony->read(&Telephony::sent)) got << "send:" + s;
    for (const QString &s : f.telephony->read(&Telephony::popped)) got << "pop:" + s;
    for (const QString &s : f.telephony->read(&Telephony::replied)) got << "reply:" + s;
    for (const QString &s : f.telephony->read(&Telephony::calls)) got << "call:" + s;
    QCOMPARE(got, outcome.isEmpty() ? QStringList() : QStringList{outcome});
    QVERIFY(f.bridge->shouldPresentNotification(n));
  }

  // Hostile clipboard texts: the number offered is the one dialled, without
  // control or format characters; a text longer than a number is not taken.
  void clipboardTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("number");  // "" = nothing offered
    QTest::newRow("plain") << "(01632) 960-123" << "(01632) 960-123";
    // Control characters are taken out, not replaced by a blank, so the two halves join. The
    // brackets, blanks and hyphen of the first row stay as they were copied.
    QTest::newRow("TAB") << "01632\t960123" << "01632960123";
    QTest::newRow("right-to-left override") << QString::fromUtf8("\u202e01632 960123") << "01632 960123";
    QTest::newRow("zero-width space") << QString::fromUtf8("0163\u200b2 960123") << "01632 960123";
    QTest::newRow("NUL inside") << QStringLiteral("01632 960") + QChar(0) + QStringLiteral("123") << "01632 960123";
    QTest::newRow("newline at the end") << "07700 900123\n" << "07700 900123";
    QTest::newRow("a long text") << QString(5000, QLatin1Char('1')) << "";
  }
  void clipboardTexts() {
    QFETCH(QString, text);
    QFETCH(QString, number);
    Fixture f;
    f.desktop.pasteboard.setTexts({text});
    f.bridge->clipboardTimerTick();
    const auto shown = f.desktop.notifications.delivered();
    QCOMPARE(shown.size(), number.isEmpty() ? 0 : 1);
    if (number.isEmpty()) return;
    // The number shown, the one stored and the one dialled after the click must be the same text;
    // otherwise a user could approve one number and call another.
    QCOMPARE(shown[0].informativeText, "Click here to dial: " + number);
    QCOMPARE(shown[0].userInfo.value("Number").toString(), number);
    f.desktop.notifications.click(0);
    QCOMPARE(f.telephony->read(&Telephony::calls), QStringList{number});
  }

  // The clipboard is read when it changed, not at every tick.
  void clipboardReadOnlyAfterAChange() {
    Fixture f;
    f.desktop.pasteboard.setTexts({QString(100000, QLatin1Char('x'))});
    // A text that is no number must be remembered as seen too: ten ticks read it once. After the
    // next change two ticks add one more read, which makes 2.
    const int before = f.desktop.pasteboard.reads();
    for (int i = 0; i < 10; ++i) f.bridge->clipboardTimerTick();
    QCOMPARE(f.desktop.pasteboard.reads() - before, 1);
    f.desktop.pasteboard.setTexts({"01632 960123"});
    f.bridge->clipboardTimerTick();
    f.bridge->clipboardTimerTick();
    QCOMPARE(f.desktop.pasteboard.reads() - before, 2);
    QVERIFY(f.bridge->ClipboardNumber());
  }

  void clipboardSequence() {
    Fixture f;
    QSignalSpy redrawn(f.bridge.get(), &QVBackgroundHandler::redrawn);
    const QString number = QStringLiteral("(01632) 96-01 23");
    // The number is the second text, so a search that stopped at the first would find nothing.
    f.desktop.pasteboard.setTexts({"just text", number});
    f.bridge->clipboardTimerTick();
    QVERIFY(f.bridge->ClipboardNumber());
    auto shown = f.desktop.notifications.delivered();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QStringLiteral("Clipboard dialing"));
    QCOMPARE(shown[0].informativeText, "Click here to dial: " + number);
    QVERIFY(!shown[0].contentImage.isNull());
    // The identifier is the number as copied, a bar and digits; the digits alone would not tell
    // what to dial.
    QVERIFY(QRegularExpression("^\\(01632\\) 96-01 23\\|\\d+$").match(shown[0].identifier).hasMatch());
    QTRY_COMPARE(redrawn.size(), 1);
    // The icons carry the mark.
    QCOMPARE(f.telephony->read(&Telephony::icon).pixelColor(100, 100), QColor(Qt::blue));
    // In the 22-pixel tray image, (16, 18) corresponds to about (93, 105) in a 128-pixel one,
    // inside the area that overlay() works out for the mark.
    QCOMPARE(f.desktop.tray.image().pixelColor(16, 18), QColor(Qt::blue));

    f.bridge->clipboardTimerTick();  // the same number: nothing new
    QCOMPARE(f.desktop.notifications.delivered().size(), 1);
    f.desktop.notifications.click(0);
    QCOMPARE(f.telephony->read(&Telephony::calls), QStringList{number});

    f.desktop.pasteboard.setTexts({"ordinary text"});
    f.bridge->clipboardTimerTick();
    // Text without a number withdraws the offer, and the redraw that follows shows the state
    // colour again where the mark was.
    QVERIFY(!f.bridge->ClipboardNumber());
    QTRY_COMPARE(redrawn.size(), 2);
    QCOMPARE(f.telephony->read(&Telephony::icon).pixelColor(100, 100), QColor(Qt::green));

    // Copied again after nothing else was offered: not offered again.
    f.desktop.pasteboard.setTexts({number});
    f.bridge->clipboardTimerTick();
    // The count stays at 1 because the last number offered is remembered through the ordinary text
    // in between. The number is current again all the same, so the state below is true and it can
    // be marked on the icon.
    QCOMPARE(f.desktop.notifications.delivered().size(), 1);
    QVERIFY(f.bridge->ClipboardNumber());
  }

  // The number has a bar of its own, so the identifier holds two. The full text still has to be
  // dialled, which works because the click uses the stored number.
  void clipboardBar() {
    Fixture f;
    f.desktop.pasteboard.setTexts({"01632960123|5678"});
    f.bridge->clipboardTimerTick();
    QCOMPARE(f.desktop.notifications.delivered().size(), 1);
    f.desktop.notifications.click(0);
    QCOMPARE(f.telephony->read(&Telephony::calls), QStringList{"01632960123|5678"});
  }

  void clipboardLongNumber() {
    Fixture f;
    f.desktop.pasteboard.setTexts({"01632960123"});
    f.bridge->clipboardTimerTick();
    QVERIFY(f.bridge->ClipboardNumber());
    // Its 14 digits are within the range that phoneNumbers() accepts, so it is the length of the
    // text that rules it out for the clipboard.
    f.desktop.pasteboard.setTexts({"+44 (0) 7700 900-123 4"});  // 22 characters
    f.bridge->clipboardTimerTick();
    // A text that is turned down also withdraws the number offered before it; the earlier
    // notification stays the single one.
    QVERIFY(!f.bridge->ClipboardNumber());
    QCOMPARE(f.desktop.notifications.delivered().size(), 1);
  }

  void clipboardDisabled() {
    Fixture f;
    f.desktop.pasteboard.setTexts({"01632960123"});
    f.bridge->clipboardTimerTick();
    QVERIFY(f.bridge->ClipboardNumber());
    // Lets the redraw for the first number finish before the spy begins to count.
    drainMainQueue();
    QSignalSpy redrawn(f.bridge.get(), &QVBackgroundHandler::redrawn);
    f.defaults.setBool(SettingsKey::ClipboardEnable, false);
    f.desktop.pasteboard.setTexts({"01632960999"});
    f.bridge->clipboardTimerTick();
    drainMainQueue();
    // Switching the setting off drops the number at the next tick, without a redraw and without an
    // offer for the new text.
    QVERIFY(!f.bridge->ClipboardNumber());
    QCOMPARE(redrawn.size(), 0);
    QCOMPARE(f.desktop.notifications.delivered().size(), 1);
  }

  // No tick is called here: the number has to be found by the bridge's own timer, and five seconds
  // leave room for a slow machine.
  void clipboardPolledEverySecond() {
    Fixture f;
    f.desktop.pasteboard.setTexts({"01632960123"});
    QTRY_VERIFY_WITH_TIMEOUT(f.bridge->ClipboardNumber(), 5000);
  }

  // Six to 24 digits make a number, whatever stands between them. "Tel: 01632/960.123" has eleven
  // and passes, while "12345" has one too few.
  void phoneNumbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("number");
    QTest::newRow("five digits") << "12345" << false;
    QTest::newRow("six digits") << "123456" << true;
    // Enough digits, but a row of zeros is nobody's number.
    QTest::newRow("six zeros") << "000000" << false;
    QTest::newRow("24 digits") << QString(24, '1') << true;
    QTest::newRow("25 digits") << QString(25, '1') << false;
    QTest::newRow("41 characters") << QString(41, '1') << false;
    QTest::newRow("separators") << "(01632) 96-01 23" << true;
    QTest::newRow("plus") << "+44 1632 960123" << true;
    QTest::newRow("letters do not count") << "Tel: 01632/960.123" << true;
    QTest::newRow("words") << "hello world" << false;
    QTest::newRow("empty") << "" << false;
  }
  void phoneNumbers() {
    QFETCH(QString, text);
    QFETCH(bool, number);
    QCOMPARE(QVBackgroundHandler::StringIsPhoneNumber(text), number);
  }

  // The separators both number checks strip, and what they leave.
  void withoutSeparators_data() {
    // Brackets, hyphen, slash, backslash, dot and the plain blank are removed wherever they stand;
    // every other character in these rows is kept.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rest");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("digits") << "01632960123" << "01632960123";
    QTest::newRow("brackets") << "(01632)960123" << "01632960123";
    QTest::newRow("hyphens") << "01632-960-123" << "01632960123";
    QTest::newRow("slash") << "01632/960123" << "01632960123";
    QTest::newRow("backslash") << "01632\\960123" << "01632960123";
    QTest::newRow("dots") << "01632.960.123" << "01632960123";
    QTest::newRow("blanks") << " 01632  960 123 " << "01632960123";
    QTest::newRow("every separator") << "()-/\\. " << "";
    // The brackets go but the 0 between them stays, which gives "+4401632960123"; nothing is done
    // to turn the result into a valid international number.
    QTest::newRow("plus stays") << "+44 (0)1632 960123" << "+4401632960123";
    QTest::newRow("letters stay") << "Tel: 555-0123" << "Tel:5550123";
    // Control characters are not separators here. clipboardTexts() shows the tab being dropped
    // from a copied number, so the clipboard path does that in a step of its own.
    QTest::newRow("tab stays") << "01632\t960123" << "01632\t960123";
    QTest::newRow("no-break space stays") << QStringLiteral("01632\u00a0960123") << QStringLiteral("01632\u00a0960123");
    QTest::newRow("en dash stays") << QStringLiteral("01632\u2013960123") << QStringLiteral("01632\u2013960123");
  }
  void withoutSeparators() {
    QFETCH(QString, text);
    QFETCH(QString, rest);
    QCOMPARE(DialNumber::WithoutSeparators(text), rest);
  }

  // A whole call from a worker thread: nothing touches the desktop off the
  // GUI thread.
  void wholeCallFromAWorker() {
    Fixture f;
    f.defaults.setBool(SettingsKey::MuteSpeakers, true);
    f.defaults.setString(SettingsKey::OnAnswerEvent, "PhoneWindow");
    f.defaults.setObject(SettingsKey::AlertSounds, QVariantMap{{SettingsKey::OnRingingSound, "file:///ring.wav"}});
    f.defaults.setObject(SettingsKey::CustomEvents, QVariantList{soundEntry("notification", "Call %Contact\\Tel%")});
    onWorker([&] {
      // The leg rings (12), is answered (2), held (7), taken back (2) and ended (0).
      for (int state : {12, 2, 7, 2, 0}) {
        {
          QMutexLocker lock(&f.telephony->mutex);
          // A call is in progress for 2, 7 and 2 but not while ringing or after the end, so the
          // speakers are muted during the call and open again at the last report.
          f.telephony->inProgress = state != 12 && state != 0;
          // The device follows the leg in its own numbering: 1 while it rings, 6 once the call is
          // over and 3 in between.
          f.telephony->local->setState(state == 12 ? 1 : state == 0 ? 6 : 3);
        }
        LegValues s = legValues("U1", state);
        if (state == 0) s.event = ConnectionEventEnded;
        f.bridge->ConnectionChanged(leg(s));
      }
    });
    drainMainQueue();
    QCOMPARE(f.telephony->read(&Telephony::offMainThread), 0);
    QCOMPARE(f.desktop.mute.muted(), std::optional<bool>(false));
    // The answer action runs at each report of the answered state.
    QCOMPARE(f.telephony->read(&Telephony::windows), (QStringList{"phone", "phone"}));
    // The event entry matches ringing, which this leg reports once, so the answer, the hold and
    // the end add no notification.
    QCOMPARE(f.desktop.notifications.delivered().size(), 1);
    QVERIFY(!f.bridge->RepeatTimer());
    // An ended leg must be forgotten by the engine, or its memory would grow with every call.
    QCOMPARE(f.bridge->Engine().RememberedConnections(), 0);
  }
};

QTEST_MAIN(TestTelephonyBridge)
#include "test_telephony_bridge.moc"
