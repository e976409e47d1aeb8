// When the local date changes: the lists that title their day headers
// "Today" and "Yesterday" ask LocalDateWatch. The date is moved by hand and
// the change driven directly (a check, or the machine's wake through the
// hub), never waited for.
#include <QSignalSpy>
#include <QtTest>

#include "ZEZeda/BackgroundHandler.h"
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

  void waitsForMidnight() {
    LocalDateWatch watch;
    QCOMPARE(watch.today(), QDate::currentDate());
    auto *timer = watch.findChild<QTimer *>();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QVERIFY(timer->isSingleShot());
  }
};

QTEST_GUILESS_MAIN(TestLocalDateWatch)
#include "test_local_date_watch.moc"
