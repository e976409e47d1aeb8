// Chat and message notifications through a notification server on a
// private session bus (run under dbus-run-session): plain texts, escaped
// for a server that reads markup; the latest message of a thread replaces
// the one shown before.
#include <atomic>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "ZEZeda/SettingsKeys.h"
#include "messaging/ChatFileServer.h"
#include "messaging/ChatHandler.h"
#include "platform/MainQueue.h"
#include "telephony/BridgeNeighbours.h"
#include "telephony/QVBackgroundHandler.h"
#include "telsim/ChatFiles.h"
#include "telsim/TelSimServer.h"
#include "ui_MessageWindow.h"
#include "widgets/core/ImageGenerator.h"

#include "tests/common/LogRecorder.h"
#include "tests/common/MockNotificationServer.h"
#include "tests/common/RequireService.h"

#include "MessagingFixture.h"

using namespace MessagingFixture;

using NotifyCall = MockNotificationServer::NotifyCall;

namespace {
// The size of a Notify call's "image-data" hint ((-1, -1) when none).
QSize imageDataSize(const QVariantMap &hints) {
  if (!hints.contains("image-data")) return {-1, -1};
  const QDBusArgument a = hints.value("image-data").value<QDBusArgument>();
  int w = 0, h = 0, stride = 0, bits = 0, channels = 0;
  bool alpha = false;
  QByteArray bytes;
  a.beginStructure();
  a >> w >> h >> stride >> alpha >> bits >> channels >> bytes;
  a.endStructure();
  return bytes.size() == qsizetype(stride) * h ? QSize(w, h) : QSize(-2, -2);
}
}  // namespace

// A chat delegate of its own, registered after the application's.
class AfterAlert : public ChatDelegate {
public:
  explicit AfterAlert(std::function<void(const QString &)> seen) : seen_(std::move(seen)) {
    BackgroundHandler::SharedHandler()->AddChatDelegate(this);
  }
  ~AfterAlert() override { BackgroundHandler::SharedHandler()->RemoveChatDelegate(this); }
  void AlertReceived(const QString &threadId) override { seen_(threadId); }

private:
  std::function<void(const QString &)> seen_;
};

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
  void emitSignal(const QString &name, const QString &signature, const QVariantList &args) {
    const QString error = server.emitSignal(name, signature, args);
    QVERIFY2(error.isEmpty(), qPrintable(error));
  }

  void colleagueWrites(const QString &thread, const QString &id, const QString &text, const QString &photo = {}) {
    QVariantMap e;
    ChatPtr c = item(id, thread, "MM", maya, text, QDateTime::currentDateTimeUtc());
    if (!photo.isEmpty()) c->setThreadPhoto(photo);
    e.insert("Alert", QVariant::fromValue(c));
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
    // What the last cases handed to deleteLater() (a reply's watcher, a
    // window, a socket) goes now: the test ends without an event loop, and
    // the application object drops pending deletions unperformed, which the
    // leak check at exit then reports, or not, as the timing fell.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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

  // Thread photos far beyond what a notification shows: scaled down to the
  // notification's size, or dropped with a log line past the pixel bound
  // (the avatar stays); a whole one aborted the process in libdbus.
  void largeThreadPhotos_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("17.6 MP PNG") << "png" << QSize(4200, 4200) << QSize(256, 256) << false;
    QTest::newRow("20 MP camera JPEG") << "jpg" << QSize(5000, 4000) << QSize(256, 204) << false;
    QTest::newRow("panorama PNG") << "png" << QSize(16000, 1000) << QSize(256, 16) << false;
    QTest::newRow("36 MP PNG beyond the bound") << "png" << QSize(6000, 6000) << QSize(64, 64) << true;
  }
  void largeThreadPhotos() {
    QFETCH(QString, format);
    QFETCH(QSize, size);
    QFETCH(QSize, shown);
    QFETCH(bool, dropped);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString name = QStringLiteral("thread-%1x%2.%3").arg(size.width()).arg(size.height()).arg(format);
    {
      // Eight bits a pixel keep the fixture small; the decoder makes 32.
      QImage photo(size, format == "png" ? QImage::Format_Indexed8 : QImage::Format_Grayscale8);
      if (format == "png") photo.setColorTable({qRgb(20, 120, 220)});
      photo.fill(format == "png" ? 0 : 150);
      QImageWriter writer(folder.filePath(name));
      QVERIFY2(writer.write(photo), qPrintable(writer.errorString()));
    }
    TelSim::ChatFileServer files(folder.path());
    QVERIFY(files.listen(0));
    MemoryUserDefaults *defaults = install();
    defaults->setString(SettingsKey::ChatFileServer, QStringLiteral("127.0.0.1"));
    defaults->setInteger(SettingsKey::ChatFileServerPort, files.port());
    LogRecorder log;
    BackgroundHandler::SharedHandler()->AddQVAppDelegate(&log);
    auto unregister = qScopeGuard([] { BackgroundHandler::SharedHandler()->AddQVAppDelegate(nullptr); });

    QVERIFY(startServer("body actions inline-reply"));
    QSignalSpy shown_(center.get(), &FreedesktopNotificationCenter::notificationShown);
    colleagueWrites("T7", "CH7", "the new office", name);
    QVERIFY(shown_.wait(60000));  // decoding 20 MP takes its time beside a busy suite
    QVERIFY(files.log().join('\n').contains("files GET " + name + " 200"));
    const QList<NotifyCall> calls = notifyCalls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(imageDataSize(calls[0].hints), shown);
    const QStringList droppedLines = log.all().filter("Picture " + name + " dropped");
    QCOMPARE(droppedLines.size(), dropped ? 1 : 0);
    // What is kept for the next message is the small picture.
    const QImage kept = ImageGenerator::Shared()->CachedFromUrl(ChatFileServer::PhotoUrl(name));
    QCOMPARE(kept.isNull(), dropped);
    if (!dropped) QCOMPARE(kept.size(), shown);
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

  // Base version 2.9, the real session and telephony bridge: a reply typed
  // into the notification of a colleague's message goes to the colleague in
  // that thread; its copy coming back is not announced; the colleague's
  // answer is, and a plain click on it opens the thread, which shows the
  // reply once as the user's own.
  void replyTypedIntoAMessageNotification() {
    std::unique_ptr<TelSim::TelSimThread> simulator = logInWithRealSession(QStringLiteral("2.9"));
    QVERIFY(simulator);
    TelSim::TelSimThread &sim = *simulator;
    auto endSession = qScopeGuard([] { endRealSession(); });
    auto logged = [&sim](const QString &pattern, int times = 1) { return inLog(sim, pattern, times); };

    QVERIFY(startServer("body actions inline-reply"));
    // The bridge as the application makes it; it stays off the hub, so no
    // sound or icon joins in.
    BridgeNeighbours neighbours = BridgeNeighbours::Defaults();
    neighbours.attach = nullptr;
    neighbours.detach = nullptr;
    QVBackgroundHandler bridge(neighbours);
    QCOMPARE(center->delegate(), static_cast<NotificationCenterDelegate *>(&bridge));
    QSignalSpy shown(center.get(), &FreedesktopNotificationCenter::notificationShown);

    const QString sent = sim->command("message emma 201 Please call back");
    QVERIFY2(sent.startsWith("ok"), qPrintable(sent));
    QVERIFY(shown.wait(kEndToEndWait));
    QVERIFY(notifyCalls().last().actions.contains("inline-reply"));
    const QRegularExpressionMatch event =
        QRegularExpression("evt MessageEvent (\\S+) \\S+ from=emma ").match(sim->log().filter("from=emma").value(0));
    QVERIFY(event.hasMatch());
    const QString thread = event.captured(1);
    emitSignal("NotificationReplied", "us", {shown.first().first(), QStringLiteral("Calling you now")});
    QVERIFY2(logged("req \\S+ SendMessage .*Recipient=emma .*Body=\"Calling you now\" .*ThreadID=" + thread),
             qPrintable(sim->log().join('\n')));
    QVERIFY(logged("evt MessageEvent " + thread + " \\S+ from=reception .*body=\"Calling you now\""));
    QVERIFY(logged("req \\S+ SetMessageReceived", 2));
    // In place: no window opened for it.
    QVERIFY(!ChatWindowHandler::sharedHandler()->windowFor(thread));

    QVERIFY(sim->command("reply emma " + thread + " Thanks").startsWith("ok"));
    QVERIFY(shown.wait(kEndToEndWait));
    QTest::qWait(200);
    const QList<NotifyCall> calls = notifyCalls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.last().summary, QStringLiteral("emma"));
    QCOMPARE(calls.last().body, QStringLiteral("Thanks"));
    emitSignal("ActionInvoked", "us", {shown.last().first(), QStringLiteral("default")});
    QTRY_VERIFY_WITH_TIMEOUT(ChatWindowHandler::sharedHandler()->windowFor(thread), kEndToEndWait);
    auto *w = qobject_cast<MessageWindow *>(ChatWindowHandler::sharedHandler()->windowFor(thread));
    QVERIFY(w);
    QVERIFY(w->isVisible());
    auto transcript = [w] { return w->form()->AllMessagesTextView->toPlainText(); };
    QTRY_VERIFY_WITH_TIMEOUT(transcript().contains("Thanks"), kEndToEndWait);
    const QString text = transcript();
    QVERIFY2(text.contains(QRegularExpression(" - Emma Dubois  \\s*Please call back")), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression(" - Me  \\s*Calling you now")), qPrintable(text));
    QCOMPARE(text.count("Calling you now"), 1);
    QCOMPARE(text.count(" - Me  "), 1);
    QCOMPARE(sim->log().filter("SendMessage").size(), 1);
    QCOMPARE(notifyCalls().size(), 2);
  }
  // A reply typed into a chat notification (3.0) reaches the thread as the
  // chat window would send it: typed characters of markup as text.
  void replyTypedIntoAChatNotification() {
    std::unique_ptr<TelSim::TelSimThread> simulator = logInWithRealSession(QStringLiteral("3.0"));
    QVERIFY(simulator);
    TelSim::TelSimThread &sim = *simulator;
    auto endSession = qScopeGuard([] { endRealSession(); });
    QVERIFY(startServer("body actions inline-reply"));
    BridgeNeighbours neighbours = BridgeNeighbours::Defaults();
    neighbours.attach = nullptr;
    neighbours.detach = nullptr;
    QVBackgroundHandler bridge(neighbours);
    // Hears the thread's alerts after the chat window handler did, and
    // queues behind its handling on the GUI thread.
    std::atomic<int> ownAlertHandled{0};
    AfterAlert after([&ownAlertHandled](const QString &thread) {
      const ChatPtr a = Session::SharedSession()->Chats()->Entities().value(thread).value("Alert").value<ChatPtr>();
      if (thread == QLatin1String("T100") && a && a->UserID() == QLatin1String("U201"))
        MainQueue::post([&ownAlertHandled] { ++ownAlertHandled; });
    });
    QSignalSpy shown(center.get(), &FreedesktopNotificationCenter::notificationShown);
    QCOMPARE(sim->command("chat mokafor T100 Could you cover the desk?"), QStringLiteral("ok"));
    QVERIFY(shown.wait(kEndToEndWait));
    QVERIFY(notifyCalls().last().actions.contains("inline-reply"));
    emitSignal("NotificationReplied", "us", {shown.first().first(), QStringLiteral("Tom & Jerry <b>now</b>")});
    QVERIFY2(inLog(sim, "req \\S+ SendChat .*ThreadID=T100 .*Body=\"Tom &amp; Jerry &lt;b&gt;now&lt;/b&gt;\""),
             qPrintable(sim->log().filter("SendChat").join('\n')));
    QCOMPARE(sim->log().filter("SendChat").size(), 1);
    // The server's copy of the reply comes back as the thread's latest
    // alert: the user answered in place, so no window opens.
    QVERIFY(inLog(sim, "evt ChatEvent T100 .*from=U201 kind=MM"));
    QTRY_VERIFY_WITH_TIMEOUT(ownAlertHandled.load() > 0, kEndToEndWait);
    QVERIFY(!ChatWindowHandler::sharedHandler()->windowFor("T100"));
    QCOMPARE(ChatWindowHandler::sharedHandler()->windowCount(), 0);
  }

private:
  static constexpr int kEndToEndWait = 15000;
  // The real session, logged in to the demo office as the reception desk.
  std::unique_ptr<TelSim::TelSimThread> logInWithRealSession(const QString &baseVersion) {
    MemoryUserDefaults *defaults = installForTheRealSession();
    ChatHandler::sharedHandler();
    MessagingHandler::sharedHandler();
    auto sim = std::make_unique<TelSim::TelSimThread>(demoOffice(baseVersion));
    if (!sim->ok()) {
      qWarning() << sim->error();
      return nullptr;
    }
    const QString server = QStringLiteral("127.0.0.1:%1").arg((*sim)->port());
    defaults->setInteger(SettingsKey::LogIn, 2);
    defaults->setString(SettingsKey::MainUsername, QStringLiteral("front.desk"));
    defaults->setString(SettingsKey::MainServer, server);
    Session::SharedSession()->StartSessionWithServer(server, "front.desk", "orvalle-demo", "201", false, 2);
    QElapsedTimer t;
    t.start();
    while (!(Session::SharedSession()->isLoggedIn() && Session::ServerBaseVersion() == baseVersion)) {
      if (t.elapsed() > kEndToEndWait) {
        qWarning() << "no login at base version" << baseVersion;
        return nullptr;
      }
      QTest::qWait(20);
    }
    return sim;
  }
  static void endRealSession() {
    Session::SharedSession()->DisconnectSession();
    // Its last reports reach the GUI thread before the handlers are reset.
    if (!QTest::qWaitFor([] { return !Session::SharedSession()->isConnected(); }, kEndToEndWait))
      qWarning("the session had not disconnected within %d ms", kEndToEndWait);
    QCoreApplication::processEvents();
    ChatWindowHandler::sharedHandler()->resetForTesting();
    MessagingHandler::sharedHandler()->resetForTesting();
    Session::ResetSharedSession();
  }
  static bool inLog(TelSim::TelSimThread &sim, const QString &pattern, int times = 1) {
    const QRegularExpression re(pattern);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kEndToEndWait) {
      if (sim->log().filter(re).size() >= times) return true;
      QTest::qWait(20);
    }
    return false;
  }
};

QTEST_MAIN(TestMessagingNotificationsDBus)
#include "tst_messaging_notifications_dbus.moc"
