// Chat and message notifications through a notification server on a
// private session bus (run under dbus-run-session): plain texts, escaped
// for a server that reads markup; the latest message of a thread replaces
// the one shown before.
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QProcess>
#include <QtTest>

#include "tests/common/MockNotificationServer.h"
#include "tests/common/RequireService.h"

#include "MessagingFixture.h"

using namespace MessagingFixture;

using NotifyCall = MockNotificationServer::NotifyCall;

class TestMessagingNotificationsDBus : public QObject {
  Q_OBJECT
  MockNotificationServer server;
  std::unique_ptr<FreedesktopNotificationCenter> center;
  UserPtr maya = makeUser("U2", "mokafor", "Maya Okafor");

  QDBusConnection bus() { return QDBusConnection::sessionBus(); }


  bool startServer(const QString &capabilities) {
    if (!server.start(capabilities)) return false;
    // A fresh centre asks the new server for its capabilities.
    NotificationCenter::setShared(nullptr);
    center = std::make_unique<FreedesktopNotificationCenter>(bus());
    NotificationCenter::setShared(center.get());
    return true;
  }
  void stopServer() {
    server.stop();
    QVERIFY(!server.isRegistered());
  }
  QList<NotifyCall> notifyCalls() { return server.notifyCalls(); }

  void colleagueWrites(const QString &thread, const QString &id, const QString &text) {
    QVariantMap e;
    e.insert("Alert", QVariant::fromValue(item(id, thread, "MM", maya, text, QDateTime::currentDateTimeUtc())));
    world().setThread(thread, e);
    ChatWindowHandler::sharedHandler()->AlertReceived(thread);
  }

private slots:
  void initTestCase() {
    ORVALLE_REQUIRE_SERVICE(bus().isConnected(), "a session bus (run under dbus-run-session, package dbus)");
    ORVALLE_REQUIRE_SERVICE(QFile::exists("/usr/bin/python3"), "/usr/bin/python3 (package python3)");
    ORVALLE_REQUIRE_SERVICE(QProcess::execute("/usr/bin/python3", {"-c", "import dbusmock"}) == 0,
                            "python3-dbusmock (package python3-dbusmock)");
  }
  void init() {
    install();
    ChatWindowHandler::sharedHandler()->resetForTesting();
  }
  void cleanupTestCase() {
    NotificationCenter::setShared(nullptr);
    center.reset();
    stopServer();
  }

  void chatNotificationEscapedForMarkupServers_data() {
    QTest::addColumn<QString>("capabilities");
    QTest::addColumn<QString>("body");
    QTest::newRow("markup server") << "body body-markup actions inline-reply" << "Maya Okafor: Lunch &lt;b&gt;now&lt;/b&gt; &amp; then?";
    QTest::newRow("plain server") << "body actions inline-reply" << "Maya Okafor: Lunch <b>now</b> & then?";
  }
  void chatNotificationEscapedForMarkupServers() {
    QFETCH(QString, capabilities);
    QFETCH(QString, body);
    QVERIFY(startServer(capabilities));
    QSignalSpy shown(center.get(), &FreedesktopNotificationCenter::notificationShown);
    // The server's markup "#BD1#" is dropped; a literal tag the colleague typed stays text.
    colleagueWrites("T1", "CH1", "Lunch <b>now</b> &amp; then?");
    QVERIFY(shown.wait(10000));
    const QList<NotifyCall> calls = notifyCalls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].summary, QStringLiteral("New message"));
    QCOMPARE(calls[0].body, body);
    QVERIFY(calls[0].actions.contains("inline-reply"));
  }

  void latestMessageReplacesTheShownOne() {
    QVERIFY(startServer("body actions inline-reply"));
    QSignalSpy shown(center.get(), &FreedesktopNotificationCenter::notificationShown);
    colleagueWrites("T2", "CH1", "first");
    QVERIFY(shown.wait(10000));
    const uint first = shown.first().first().toUInt();
    colleagueWrites("T2", "CH2", "second");
    QVERIFY(shown.wait(10000));
    colleagueWrites("T3", "CH3", "other thread");
    QVERIFY(shown.wait(10000));
    const QList<NotifyCall> calls = notifyCalls();
    QCOMPARE(calls.size(), 3);
    QCOMPARE(calls[0].replaces, 0u);
    QCOMPARE(calls[1].replaces, first);
    QCOMPARE(calls[1].body, QStringLiteral("Maya Okafor: second"));
    QCOMPARE(calls[2].replaces, 0u);
  }

  void messageNotification() {
    QVERIFY(startServer("body body-markup actions"));
    QSignalSpy shown(center.get(), &FreedesktopNotificationCenter::notificationShown);
    MessagePtr m = Message::New();
    m->setID("M1");
    m->setThreadMessageID("MT9");
    m->setUserCreatedShortname("emma");
    m->setBody("#BD1#Call<me>#BD0#");
    MessagingHandler::sharedHandler()->routeMessage(m);
    QVERIFY(shown.wait(10000));
    const QList<NotifyCall> calls = notifyCalls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].summary, QStringLiteral("emma"));
    QCOMPARE(calls[0].body, QStringLiteral("Call&lt;me&gt;"));
    QVERIFY(calls[0].actions.contains("reply"));  // no inline reply on this server: Reply opens the thread
    QCOMPARE(world().taken().filter("received"), QStringList{"received M1"});
  }
};

QTEST_MAIN(TestMessagingNotificationsDBus)
#include "tst_messaging_notifications_dbus.moc"
