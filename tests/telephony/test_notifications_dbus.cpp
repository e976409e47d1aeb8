// Desktop notifications through a notification server on a private session
// bus (run under dbus-run-session): the Notify call, and a click and an
// inline reply reaching the bridge.
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QProcess>
#include <QtTest>

#include "tests/common/MockNotificationServer.h"
#include "tests/common/RequireService.h"

#include "BridgeFixture.h"

using namespace BridgeTest;

using NotifyCall = MockNotificationServer::NotifyCall;

class TestNotificationsDBus : public QObject {
  Q_OBJECT
  MockNotificationServer server;
  std::unique_ptr<FreedesktopNotificationCenter> center;
  std::unique_ptr<Desktop> desktop;
  MemoryUserDefaults defaults;
  // Shared with the bridge and read by the tests: calls holds dialled numbers, sent holds replies,
  // popped holds opened threads.
  std::shared_ptr<Telephony> telephony;
  std::unique_ptr<QVBackgroundHandler> bridge;

  QDBusConnection bus() { return QDBusConnection::sessionBus(); }

  bool startServer(const QString &capabilities) { return server.start(capabilities); }
  void stopServer() {
    server.stop();
    QVERIFY(!server.isRegistered());
  }
  QList<NotifyCall> notifyCalls() { return server.notifyCalls(); }
  // The signature must fit the arguments: "us" is an unsigned 32-bit id and a string, which is why
  // callers wrap the id with fromValue. A failed check here marks the test as failed but leaves
  // only this helper, so the caller runs on.
  void emitSignal(const QString &name, const QString &signature, const QVariantList &args) {
    const QString error = server.emitSignal(name, signature, args);
    QVERIFY2(error.isEmpty(), qPrintable(error));
  }

  // Gives the id from notificationShown, or 0 if none came within ten seconds. The spy is made
  // before delivering so that the signal cannot be missed.
  uint deliverAndWait(const UserNotification &n) {
    QSignalSpy shown(center.get(), &FreedesktopNotificationCenter::notificationShown);
    center->deliverNotification(n);
    if (!shown.wait(10000)) return 0;
    return shown.first().first().toUInt();
  }

private slots:
  void initTestCase() {
    ORVALLE_REQUIRE_SERVICE(bus().isConnected(), "a session bus (run under dbus-run-session, package dbus)");
    ORVALLE_REQUIRE_SERVICE(QFile::exists("/usr/bin/python3"), "/usr/bin/python3 (package python3-dbusmock)");
    center = std::make_unique<FreedesktopNotificationCenter>(bus());
    desktop = std::make_unique<Desktop>();
    // Set before the bridge is built: the bridge makes itself the delegate of the shared center,
    // as the last check here confirms.
    NotificationCenter::setShared(center.get());
    telephony = std::make_shared<Telephony>();
    telephony->local = localDevice();
    bridge = std::make_unique<QVBackgroundHandler>(neighboursFor(telephony, &defaults));
    QCOMPARE(center->delegate(), static_cast<NotificationCenterDelegate *>(bridge.get()));
  }
  // Taken down in reverse: the bridge goes while its center still exists, and the shared pointer
  // is cleared before the center it points to is destroyed.
  void cleanupTestCase() {
    bridge.reset();
    NotificationCenter::setShared(nullptr);
    desktop.reset();
    center.reset();
    stopServer();
  }

  // Without a server nothing is shown and nothing fails.
  void noServer() {
    QSignalSpy shown(center.get(), &FreedesktopNotificationCenter::notificationShown);
    UserNotification n;
    n.identifier = "QVEvent|1";
    n.title = "Events";
    center->deliverNotification(n);
    // There is no signal to wait for when nothing should happen, so a fixed time is given instead.
    QTest::qWait(300);
    QCOMPARE(shown.size(), 0);
    // The undelivered notification is not kept as pending either.
    QCOMPARE(center->pendingCount(), 0);
  }

  // The whole way of a copied number: pasteboard, timer tick, notification, click, dialled call.
  // The tick is called by hand, so the test does not depend on the timer.
  void clipboardNotificationDials() {
    QVERIFY(startServer("body actions inline-reply"));
    QSignalSpy shown(center.get(), &FreedesktopNotificationCenter::notificationShown);
    desktop->pasteboard.setTexts({"(01632) 96-01 23"});
    bridge->clipboardTimerTick();
    QVERIFY(shown.wait(10000));
    const uint id = shown.first().first().toUInt();
    const QList<NotifyCall> calls = notifyCalls();
    QCOMPARE(calls.size(), 1);
    QVERIFY(!calls[0].appName.isEmpty());
    QCOMPARE(calls[0].summary, QStringLiteral("Clipboard dialing"));
    QCOMPARE(calls[0].body, QStringLiteral("Click here to dial: (01632) 96-01 23"));
    QVERIFY(calls[0].actions.contains("default"));
    // The server offers inline replies, but this notification asks for no reply button, so the
    // action must not be sent.
    QVERIFY(!calls[0].actions.contains("inline-reply"));
    QVERIFY(calls[0].hints.contains("image-data"));
    emitSignal("ActionInvoked", "us", {QVariant::fromValue(id), QStringLiteral("default")});
    // The click comes back over the bus and through the event loop, hence the retry. The number is
    // dialled just as it was copied, brackets and spaces included.
    QTRY_COMPARE(telephony->read(&Telephony::calls), QStringList{"(01632) 96-01 23"});
    // The server's close signal must leave the center with no entry for this notification.
    emitSignal("NotificationClosed", "uu", {QVariant::fromValue(id), QVariant::fromValue(2u)});
    QTRY_COMPARE(center->pendingCount(), 0);
  }

  void inlineReplyGoesToTheThread() {
    QVERIFY(startServer("body actions inline-reply"));
    UserNotification n;
    // The part after the bar names the thread: the reply to "CHAT|T7" is recorded as "on my
    // way|T7".
    n.identifier = "CHAT|T7";
    n.title = "Anna";
    n.informativeText = "lunch?";
    n.hasReplyButton = true;
    const uint id = deliverAndWait(n);
    QVERIFY(id != 0);
    QVERIFY(notifyCalls().last().actions.contains("inline-reply"));
    emitSignal("NotificationReplied", "us", {QVariant::fromValue(id), QStringLiteral("on my way")});
    QTRY_COMPARE(telephony->read(&Telephony::sent), QStringList{"on my way|T7"});
    // A click on another chat notification opens its thread.
    n.identifier = "CHAT|T8";
    const uint id2 = deliverAndWait(n);
    emitSignal("ActionInvoked", "us", {QVariant::fromValue(id2), QStringLiteral("default")});
    QTRY_COMPARE(telephony->read(&Telephony::popped), QStringList{"T8"});
  }

  // When the server lacks inline-reply, the button becomes a plain "reply" action. No text can
  // come with it, so pressing it opens the thread instead of sending.
  void replyButtonWithoutInlineReply() {
    QVERIFY(startServer("body actions"));
    UserNotification n;
    n.identifier = "CHAT|T9";
    n.title = "Bert";
    n.hasReplyButton = true;
    const uint id = deliverAndWait(n);
    QVERIFY(id != 0);
    const QStringList actions = notifyCalls().last().actions;
    QVERIFY(actions.contains("reply"));
    QVERIFY(!actions.contains("inline-reply"));
    emitSignal("ActionInvoked", "us", {QVariant::fromValue(id), QStringLiteral("reply")});
    // Looks for T9 anywhere in the list, which may already hold threads opened by earlier tests.
    QTRY_VERIFY(telephony->read(&Telephony::popped).contains("T9"));
  }

  void unknownIdsAreIgnored() {
    QVERIFY(startServer("body actions"));
    // Counts are compared with their values before, as earlier tests have left entries in both
    // lists.
    const auto callsBefore = telephony->read(&Telephony::calls).size();
    const auto poppedBefore = telephony->read(&Telephony::popped).size();
    emitSignal("ActionInvoked", "us", {QVariant::fromValue(4242u), QStringLiteral("default")});
    // An ignored click gives no signal, so the queue is emptied and the bus given 200 ms before
    // looking.
    drainMainQueue();
    QTest::qWait(200);
    QCOMPARE(telephony->read(&Telephony::calls).size(), callsBefore);
    QCOMPARE(telephony->read(&Telephony::popped).size(), poppedBefore);
  }
};

QTEST_MAIN(TestNotificationsDBus)
#include "test_notifications_dbus.moc"
