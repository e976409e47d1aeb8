// The presence feed: what the session reports from its own thread reaches
// the GUI thread as one pass with each device once; each callback asks for
// what it means; a request is not held for the list's frame.
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include "PresenceFixture.h"
#include "presence/PresenceFeed.h"

// Drives a PresenceFeed from a worker thread and checks what reaches the test's own thread. The
// signal passDue says that a pass is wanted, and take() hands over what was gathered since and
// empties the feed. Each test has a feed of its own, waits for the worker to end and only then
// delivers events and counts signals, so the reports are all in before anything is judged.
class TestPresenceFeed : public QObject {
  Q_OBJECT
private slots:
  void init() { PresenceFixture::freshStart(); }
  void changesFromTheSessionThreadComeAsOnePass();
  void callbacksAskForWhatTheyMean_data();
  void callbacksAskForWhatTheyMean();
  void requestIsNotHeldForAFrame();
};

namespace {

// The feed's changes are looked up by pointer afterwards, so a test must report and compare
// devices from one and the same list; a second call makes other objects.
QList<DevicePtr> threeDevices() {
  QList<DevicePtr> devices;
  for (const char *ext : {"101", "102", "103"})
    devices << PresenceFixture::device({{QStringLiteral("ShortName"), QString::fromLatin1(ext)}}, false);
  return devices;
}

}  // namespace

void TestPresenceFeed::changesFromTheSessionThreadComeAsOnePass() {
  PresenceFeed feed;
  QSignalSpy due(&feed, &PresenceFeed::passDue);
  const QList<DevicePtr> devices = threeDevices();
  QThread *worker = QThread::create([&] {
    // With three devices the index goes 0, 1, 2, 0 and so on: 101 is reported 334 times, 102 and
    // 103 333 times each, and DevicesChanged then names all three once more.
    for (int i = 0; i < 1000; ++i) feed.DeviceChanged(devices.at(i % devices.size()));
    feed.DevicesChanged(devices);
  });
  worker->start();
  // The worker uses the feed and the list by reference, so it must have ended before they go out
  // of scope. Waiting here runs no event loop, so the signal is looked for only after the last
  // report.
  QVERIFY(worker->wait(60000));
  delete worker;
  QTRY_COMPARE_WITH_TIMEOUT(due.count(), 1, 10000);
  // A second signal still queued would be delivered here, which is why the count is compared
  // again.
  QCoreApplication::sendPostedEvents();
  QCOMPARE(due.count(), 1);
  const PresenceFeed::Changes changes = feed.take();
  QCOMPARE(changes.devices.size(), 3);
  // value() gives a null pointer for a missing key, so a lost device fails here too.
  for (const DevicePtr &d : devices) QCOMPARE(changes.devices.value(d.get()), d);
  QVERIFY(changes.users.isEmpty());
  QVERIFY(!changes.rebuild && !changes.reset && !changes.reInit);
  // Taken once: the next pass finds nothing.
  QVERIFY(!feed.take().entitiesChanged());
}

void TestPresenceFeed::callbacksAskForWhatTheyMean_data() {
  QTest::addColumn<QString>("callback");
  QTest::addColumn<bool>("rebuild");
  QTest::addColumn<bool>("reInit");
  // With a null pointer there is no single device to refresh, so the whole list is asked for and
  // no entity is recorded.
  QTest::newRow("no device") << "device" << true << false;
  QTest::newRow("no user") << "user" << true << false;
  QTest::newRow("sleep entering") << "sleep" << true << false;
  QTest::newRow("sleep exiting") << "wake" << false << true;
  QTest::newRow("network back") << "network back" << false << true;
  QTest::newRow("network lost") << "network lost" << true << false;
  QTest::newRow("logged in") << "logged in" << false << true;
  QTest::newRow("connecting") << "connecting" << false << false;
}

void TestPresenceFeed::callbacksAskForWhatTheyMean() {
  QFETCH(QString, callback);
  QFETCH(bool, rebuild);
  QFETCH(bool, reInit);
  PresenceFeed feed;
  QSignalSpy due(&feed, &PresenceFeed::passDue);
  QThread *worker = QThread::create([&] {
    if (callback == QLatin1String("device")) feed.DeviceChanged(nullptr);
    else if (callback == QLatin1String("user")) feed.UserChanged(nullptr);
    else if (callback == QLatin1String("sleep")) feed.SleepEntering();
    else if (callback == QLatin1String("wake")) feed.SleepExiting();
    else if (callback == QLatin1String("network back")) feed.NetworkAvailable();
    else if (callback == QLatin1String("network lost")) feed.NetworkUnAvailable();
    else if (callback == QLatin1String("logged in")) feed.ServerState(ServerStates::LoginSucceed);
    else if (callback == QLatin1String("connecting")) feed.ServerState(ServerStates::Connecting);
  });
  worker->start();
  QVERIFY(worker->wait(60000));
  delete worker;
  // The "connecting" row asks for nothing, so waiting for a signal there would only run into the
  // timeout.
  if (rebuild || reInit) QTRY_COMPARE_WITH_TIMEOUT(due.count(), 1, 10000);
  QCoreApplication::sendPostedEvents();
  const PresenceFeed::Changes changes = feed.take();
  QCOMPARE(changes.rebuild, rebuild);
  QCOMPARE(changes.reInit, reInit);
  QVERIFY(!changes.reset);
  QVERIFY(!changes.entitiesChanged());
  // Zero means something only after the posted events were delivered above; before that a signal
  // could still be queued.
  if (!rebuild && !reInit) QCOMPARE(due.count(), 0);
}

void TestPresenceFeed::requestIsNotHeldForAFrame() {
  PresenceFeed feed;
  // A list that is shown, with a frame far longer than the test.
  feed.setFrameLength([] { return qint64(3600 * 1000); });
  // Comes before the report, so that the change falls within a frame that has just begun.
  feed.passApplied();
  QSignalSpy due(&feed, &PresenceFeed::passDue);
  const QList<DevicePtr> devices = threeDevices();
  QThread *worker = QThread::create([&] { feed.DeviceChanged(devices.first()); });
  worker->start();
  QVERIFY(worker->wait(60000));
  delete worker;
  // The change waits for the frame's end ...
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  QCOMPARE(due.count(), 0);
  // ... a request does not.
  feed.requestRebuild();
  QTRY_COMPARE_WITH_TIMEOUT(due.count(), 1, 10000);
  // The change held back travels with the request: one pass carries both the rebuild and the
  // device.
  const PresenceFeed::Changes changes = feed.take();
  QVERIFY(changes.rebuild);
  QCOMPARE(changes.devices.size(), 1);
}

QTEST_MAIN(TestPresenceFeed)
#include "tst_presence_feed.moc"
