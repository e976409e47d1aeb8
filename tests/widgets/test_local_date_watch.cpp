// When the local date changes: the lists that title their day headers
// "Today" and "Yesterday" ask LocalDateWatch. The date is moved by hand and
// the change driven directly (a check, or the machine's wake through the
// hub), never waited for.
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include "ZEZeda/BackgroundHandler.h"
#include "platform/Clock.h"
#include "widgets/core/LocalDateWatch.h"

class TestLocalDateWatch : public QObject {
  Q_OBJECT
private slots:
  void tellsWhenTheDateMoved_data() {
    QTest::addColumn<int>("days");
    QTest::addColumn<bool>("byWake");  // else a check, as the midnight timer makes
    QTest::addColumn<int>("told");
    QTest::newRow("check, same day") << 0 << false << 0;
    QTest::newRow("check, next day") << 1 << false << 1;
    QTest::newRow("wake, same day") << 0 << true << 0;
    QTest::newRow("wake, next day") << 1 << true << 1;
    QTest::newRow("wake after two nights") << 2 << true << 1;
  }
  void tellsWhenTheDateMoved() {
    QFETCH(int, days);
    QFETCH(bool, byWake);
    QFETCH(int, told);
    const QDate first(2026, 3, 10);
    QDate today = first;
    LocalDateWatch watch;
    watch.setTodaySource([&today] { return today; });
    QCOMPARE(watch.today(), first);
    QSignalSpy changed(&watch, &LocalDateWatch::dateChanged);
    today = first.addDays(days);
    if (byWake) {
      BackgroundHandler::SharedHandler()->SleepExiting();
      QCoreApplication::sendPostedEvents(&watch);
    } else {
      watch.check();
    }
    QCOMPARE(changed.count(), told);
    if (told) QCOMPARE(changed.first().first().toDate(), today);
    QCOMPARE(watch.today(), today);
    // Told once: a second look at the same date says nothing.
    watch.check();
    QCOMPARE(changed.count(), told);
  }

  // The timer is set from the clock's local time to a second past the next
  // midnight, at most an hour ahead, and again at each check.
  void waitsForMidnight_data() {
    QTest::addColumn<QTime>("time");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("after10s");  // the interval a check sets ten seconds later
    QTest::newRow("half a minute before midnight") << QTime(23, 59, 30) << 31000 << 21000;
    QTest::newRow("two seconds before midnight") << QTime(23, 59, 58) << 3000 << 3600000;
    QTest::newRow("ninety minutes before: an hour") << QTime(22, 30) << 3600000 << 3600000;
    QTest::newRow("an hour and five seconds before") << QTime(22, 59, 55) << 3600000 << 3596000;
    QTest::newRow("at midnight: an hour") << QTime(0, 0) << 3600000 << 3600000;
  }
  void waitsForMidnight() {
    QFETCH(QTime, time);
    QFETCH(int, interval);
    QFETCH(int, after10s);
    ManualClock clock(QDateTime(QDate(2026, 6, 10), time));
    Clock::setShared(&clock);
    auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
    LocalDateWatch watch;
    QCOMPARE(watch.today(), QDate::currentDate());
    auto *timer = watch.findChild<QTimer *>();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->interval(), interval);
    clock.advance(10000);
    watch.check();
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), after10s);
  }
};

QTEST_GUILESS_MAIN(TestLocalDateWatch)
#include "test_local_date_watch.moc"
