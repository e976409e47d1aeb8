// Call history: day grouping around midnight and a daylight-saving change,
// paging, the look-up policy, replies of other lists ignored, the live row;
// the recent-calls list.
#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QtTest>
#include <ctime>

#include "ContactsFixture.h"
#include "contacts/CallDetailsWindow.h"
#include "contacts/CallHistoryDataSource.h"
#include "contacts/CallHistoryOutlineView.h"
#include "contacts/CallHistoryRecent.h"
#include "contacts/CallHistoryRecords.h"
#include "contacts/CallHistoryWindow.h"

using namespace ContactsFixture;

namespace {
// The fields are wall clock time in the process's time zone, so the same arguments give another
// instant once TZ changes. init() pins the zone before each test row.
QDateTime local(int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime); }

// Stands in for the server side of paging: each request is noted with the id its reply must carry.
// requester() captures this, so the object has to stay in place and outlive whoever holds the
// function.
struct Requests {
  struct Page {
    int page, rows;
    QString id;
  };
  QList<Page> pages;
  std::function<void(int, int, const QString &)> requester() {
    return [this](int p, int r, const QString &id) { pages << Page{p, r, id}; };
  }
  // An empty text means that nothing was requested yet, so a test asks for a page before it
  // answers one.
  QString lastId() const { return pages.isEmpty() ? QString() : pages.last().id; }
};

// Builds a reply in newest-first order, one call every ten minutes, inbound and outbound by turns.
// page(3, 11:00) gives ...500 inbound at 11:00, ...501 outbound at 10:50 and ...502 inbound at
// 10:40. Every number differs, and 40 calls from 11:00 reach back to 04:30, still the same day.
QList<CallHistoryObjectPtr> page(int n, const QDateTime &newest, const QString &numberPrefix = QStringLiteral("01632960")) {
  QList<CallHistoryObjectPtr> out;
  for (int i = 0; i < n; ++i)
    out << record(i % 2 ? "O" : "I", numberPrefix + QString::number(500 + i), newest.addSecs(-600 * i));
  return out;
}
}  // namespace

// QtTest runs the private slots as tests; a slot ending in _data supplies the rows for the slot of
// the same name. Lists under test hear replies through BackgroundHandler::SharedHandler(), so it
// is the request id that decides which list takes a page.
class TestCallHistory : public QObject {
  Q_OBJECT
  QByteArray savedTz;

  // Changing the variable alone is not enough: tzset() makes the C library read TZ again.
  void setTz(const char *tz) {
    qputenv("TZ", tz);
    tzset();
  }

  // A history list with its page requests captured and its clock stopped. requests is declared
  // before model and so is destroyed after it, which keeps the pointer inside the requester valid
  // for the model's whole life.
  struct Source {
    Requests requests;
    std::unique_ptr<CallHistoryDataSource> model;
    Source(const QDateTime &now) {
      model = std::make_unique<CallHistoryDataSource>();
      model->setPageRequester(requests.requester());
      // The time is captured by value, so which day counts as Today cannot shift while a test
      // runs.
      model->setClock([now] { return now; });
    }
    // Replies to the latest request, so InitialiseData() or another page request has to come
    // first. Checks made after this call rely on the posted reply having been handled when
    // settle() returns.
    void answer(const QList<CallHistoryObjectPtr> &records) {
      BackgroundHandler::SharedHandler()->PostCallHistoryReturned(records, requests.lastId());
      settle();
    }
  };

private slots:
  void initTestCase() { savedTz = qgetenv("TZ"); }
  void cleanupTestCase() {
    // An unset TZ reads back as empty, so the variable is removed then instead of being set to an
    // empty text.
    if (savedTz.isEmpty()) qunsetenv("TZ");
    else qputenv("TZ", savedTz);
    tzset();
  }
  // Runs before every data row. A failure here keeps the test function from running, so a machine
  // without the zone reports the missing package and not a set of puzzling day titles.
  void init() {
    freshStart();
    setTz("Europe/London");
    // Summer time in the zone, or the day tests would not test the change.
    if (QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::LocalTime).offsetFromUtc() != 3600)
      QFAIL("the time zone Europe/London is not available (package tzdata)");
  }

  // starts lists the calls in any order; titles and perDay run from the newest day to the oldest,
  // with perDay[i] the number of calls under titles[i].
  void dayGrouping_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QList<QDateTime>>("starts");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QList<int>>("perDay");
    // The 23:59 call is only six minutes old at 00:05 but belongs to yesterday: the calendar date
    // counts, not the age.
    QTest::newRow("either side of midnight")
        << local(2026, 6, 10, 0, 5) << QList<QDateTime>{local(2026, 6, 9, 23, 59), local(2026, 6, 10, 0, 1)}
        << QStringList{"Today", "Yesterday"} << QList<int>{1, 1};
    // 29 March has 23 hours here. Going back 24 hours from 00:30 on the 30th lands on 23:30 of the
    // 28th, so yesterday has to be found by date; otherwise the 28th would take the title and the
    // 29th would lose it.
    QTest::newRow("yesterday across the spring change")
        << local(2026, 3, 30, 0, 30) << QList<QDateTime>{local(2026, 3, 29, 23, 0), local(2026, 3, 28, 23, 30)}
        << QStringList{"Yesterday", QLocale().toString(QDate(2026, 3, 28), QLocale::ShortFormat)} << QList<int>{1, 1};
    // Clocks jump from 01:00 to 02:00, so these two calls are an hour and a half apart though the
    // clock says two and a half. Both still fall on the one date.
    QTest::newRow("calls in the skipped hour's day")
        << local(2026, 3, 29, 12, 0) << QList<QDateTime>{local(2026, 3, 29, 0, 30), local(2026, 3, 29, 3, 0)}
        << QStringList{"Today"} << QList<int>{2};
    // 25 October has 25 hours. The call at 00:10 on the 24th is 48 hours 40 minutes old at 23:50
    // on the 25th, so dividing the age by 24 hours would make it two days old. The time 01:30
    // occurs twice that night, but on the same date both times.
    QTest::newRow("yesterday across the autumn change")
        << local(2026, 10, 25, 23, 50) << QList<QDateTime>{local(2026, 10, 24, 0, 10), local(2026, 10, 25, 1, 30)}
        << QStringList{"Today", "Yesterday"} << QList<int>{1, 1};
    // A record with an invalid start has no day to go under. It is dropped without a heading of
    // its own, leaving one call out of two.
    QTest::newRow("no start: not shown") << local(2026, 6, 10, 12, 0) << QList<QDateTime>{QDateTime(), local(2026, 6, 10, 9, 0)}
                                         << QStringList{"Today"} << QList<int>{1};
  }
  void dayGrouping() {
    QFETCH(QDateTime, now);
    QFETCH(QList<QDateTime>, starts);
    QFETCH(QStringList, titles);
    QFETCH(QList<int>, perDay);
    Source s(now);
    // Attached before the first load so that it sees every change the model signals; an
    // inconsistent index, parent or row count then fails the test.
    QAbstractItemModelTester tester(s.model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    s.model->InitialiseData();
    QList<CallHistoryObjectPtr> records;
    // All calls share one number, so the row expecting two calls in a day also shows that repeats
    // are not merged.
    for (const QDateTime &t : std::as_const(starts)) records << record("I", "01632960100", t);
    s.answer(records);
    QCOMPARE(s.model->dayTitles(), titles);
    QList<int> counts;
    // The model is a tree: top-level rows are days, and their children are the calls.
    for (int i = 0; i < s.model->rowCount(); ++i) counts << s.model->rowCount(s.model->index(i, 0));
    QCOMPARE(counts, perDay);
  }

  void orderWithinADay() {
    const QDateTime t = local(2026, 6, 10, 9, 0);
    auto a = record("I", "01632960101", t), b = record("I", "01632960102", t.addSecs(60)),
         c = record("I", "01632960103", t);
    // a and c both start at 09:00 and b a minute later. A plain stable sort by falling start would
    // give b, a, c, so the order of the tied pair needs its own rule.
    const QList<CallHistoryRecords::DayGroup> days = CallHistoryRecords::GroupByDay({a, b, c});
    QCOMPARE(days.size(), 1);
    // Newest first; of two equal starts the later record first.
    QCOMPARE(days[0].calls, (QList<CallHistoryObjectPtr>{b, c, a}));
  }

  // The starts are a minute apart, falling, so the row numbers below match the order in which the
  // records are built. The missed flag is given once as "true" and once as "True" because its case
  // must not matter.
  void cells() {
    Source s(local(2026, 6, 10, 12, 0));
    s.model->InitialiseData();
    auto missedIn = record("I", "01632960100", local(2026, 6, 10, 9, 5), "Jane", "true");
    auto missedOut = record("O", "01632960101", local(2026, 6, 10, 9, 4), "", "True");
    auto odd = record("X", "", local(2026, 6, 10, 9, 3));
    s.answer({missedIn, missedOut, odd});
    // Calls hang under their day, so each cell index needs the first day's index as its parent.
    auto row = [&](int i, int col) { return s.model->index(i, col, s.model->index(0, 0)); };
    QCOMPARE(row(0, CallHistoryDataSource::DateTimeColumn).data().toString(), QStringLiteral("09:05:00"));
    QCOMPARE(row(0, CallHistoryDataSource::DirectionColumn).data().toString(), QStringLiteral("Missed"));
    QCOMPARE(row(0, CallHistoryDataSource::NameColumn).data().toString(), QStringLiteral("Jane"));
    QCOMPARE(row(0, CallHistoryDataSource::DurationColumn).data().toString(), QStringLiteral("1m 15s"));
    QCOMPARE(row(1, CallHistoryDataSource::DirectionColumn).data().toString(), QStringLiteral("No Answer"));
    // A missing name stays blank in its column, whereas a missing number is written out as
    // (Unknown) two lines down.
    QCOMPARE(row(1, CallHistoryDataSource::NameColumn).data().toString(), QString());
    QCOMPARE(row(2, CallHistoryDataSource::TelephoneColumn).data().toString(), QStringLiteral("(Unknown)"));
    QCOMPARE(row(2, CallHistoryDataSource::DirectionColumn).data().toString(), QStringLiteral("Out"));
  }

  void otherListsPagesAreIgnored() {
    Source s(local(2026, 6, 10, 12, 0));
    Requests recentRequests;
    // Sent from the session's thread when a look-up is not made.
    QMutex sentMutex;
    QVariantList sentList;
    // Hands out a copy made under the lock, so the checks never read the list while another thread
    // is replacing it.
    auto sent = [&] {
      QMutexLocker lock(&sentMutex);
      return sentList;
    };
    // Declared after the mutex and the list its sender captures, so it is destroyed before them.
    CallHistoryRecent recent;
    recent.setPageRequester(recentRequests.requester());
    recent.setSender([&](const QVariantList &l) {
      QMutexLocker lock(&sentMutex);
      sentList = l;
    });
    s.model->InitialiseData();
    recent.GetData();
    QCOMPARE(s.requests.pages.last().rows, 40);
    // The two lists ask for different page sizes, 40 and 100, and each keeps the id of its own
    // request.
    QCOMPARE(recentRequests.pages.last().rows, 100);
    // The recent list's page of 100 leaves the window's list alone, and the other way round.
    BackgroundHandler::SharedHandler()->PostCallHistoryReturned(page(100, local(2026, 6, 10, 11, 0), "07700900"),
                                                                recentRequests.lastId());
    settle();
    QCOMPARE(s.model->ReturnedObjectsCount(), 0);
    QCOMPARE(s.model->rowCount(), 0);
    // All 100 numbers in the page differ, and the recent list keeps the first ten of them.
    QCOMPARE(sent().size(), 10);
    s.answer(page(40, local(2026, 6, 10, 11, 0)));
    QCOMPARE(s.model->ReturnedObjectsCount(), 40);
    // Still the first number of the 100-call page: the window's reply, whose numbers start with
    // 01632960, did not replace it.
    QCOMPARE(sent().first().toMap().value("Number").toString(), QStringLiteral("07700900500"));
    // A stale reply of the window's own earlier request changes nothing either.
    const QString stale = s.requests.lastId();
    // This opens a newer request, so the id kept in stale is no longer the latest. Had the
    // three-call reply been taken, 3 rows would be shown; the 40 rows stay while page 2 is
    // awaited.
    s.model->GetDataPage(2);
    BackgroundHandler::SharedHandler()->PostCallHistoryReturned(page(3, local(2026, 6, 9, 11, 0)), stale);
    settle();
    QCOMPARE(s.model->shownRecords().size(), 40);
  }

  // ReturnedObjectsCount() describes the latest reply, while shownRecords() and shownPage()
  // describe what is on screen. An empty page 2 sets the first to 0 and leaves the other two at
  // page 1.
  void pageBeyondTheEndKeepsTheRows() {
    Source s(local(2026, 6, 10, 12, 0));
    s.model->InitialiseData();
    s.answer(page(25, local(2026, 6, 10, 11, 0)));
    const QList<CallHistoryObjectPtr> shown = s.model->shownRecords();
    s.model->GetDataPage(2);
    s.answer({});
    QCOMPARE(s.model->ReturnedObjectsCount(), 0);
    QCOMPARE(s.model->shownRecords(), shown);
    QCOMPARE(s.model->shownPage(), 1);
  }

  // Of five calls two numbers are looked up: 12345 is too short, 123456 is just long enough, 01632
  // 960100 appears in both directions but is asked for once, and the empty number is skipped. The
  // searched text keeps its blank.
  void lookUpPolicy() {
    // Placed before the Source so that capturing is set up by the time the first reply starts
    // look-ups.
    CapturedSearches searches;
    Source s(local(2026, 6, 10, 12, 0));
    s.model->InitialiseData();
    const QDateTime t = local(2026, 6, 10, 10, 0);
    const QList<CallHistoryObjectPtr> records{record("I", "12345", t), record("I", "123456", t.addSecs(-1)),
                                              record("O", "01632 960100", t.addSecs(-2)),
                                              record("I", "01632 960100", t.addSecs(-3)), record("I", "", t.addSecs(-4))};
    s.answer(records);
    QCOMPARE(searches.texts(), (QStringList{"123456", "01632 960100"}));
    QCOMPARE(searches.searches.first().source, QStringLiteral("All"));
    QCOMPARE(searches.searches.first().id, QStringLiteral("123456"));
    // Each reply looks its numbers up again.
    s.model->GetData();
    s.answer(records);
    // Two look-ups for each of the two replies; names learnt earlier do not suppress the second
    // round.
    QCOMPARE(searches.searches.size(), 4);
  }

  // own is the name the record arrives with. The look-up answers Sales Desk in each row, and shown
  // is what the list makes of the two.
  void namesFromLookUps_data() {
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("rowNumber");
    QTest::addColumn<QString>("lookedUp");
    QTest::addColumn<QString>("shown");
    QTest::newRow("added to a name") << "Reception" << "01632960100" << "01632960100" << "Reception / Sales Desk";
    QTest::newRow("no name") << "" << "01632960100" << "01632960100" << "Sales Desk";
    QTest::newRow("unknown") << "(Unknown)" << "01632960100" << "01632960100" << "Sales Desk";
    // The found name is compared without regard to case and anywhere inside the own name, so
    // nothing is added here.
    QTest::newRow("already in the name") << "sales desk (main)" << "01632960100" << "01632960100" << "sales desk (main)";
    QTest::newRow("blanks in the number") << "" << "01632 960100" << "01632 960100" << "Sales Desk";
    QTest::newRow("plus sign kept") << "" << "+441632960100" << "+441632960100" << "Sales Desk";
  }
  void namesFromLookUps() {
    QFETCH(QString, own);
    QFETCH(QString, rowNumber);
    QFETCH(QString, lookedUp);
    QFETCH(QString, shown);
    CapturedSearches searches;
    Source s(local(2026, 6, 10, 12, 0));
    s.model->InitialiseData();
    const auto r = record("I", rowNumber, local(2026, 6, 10, 10, 0), own);
    s.answer({r});
    // The spies start after the page has loaded; its own reset would otherwise be counted.
    QSignalSpy changed(s.model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(s.model.get(), &QAbstractItemModel::modelReset);
    for (int i = 0; i < 2; ++i) searches.answer(lookedUp, {named("Sales Desk")});  // twice: added once
    settle();
    QCOMPARE(s.model->NameFor(r), shown);
    QCOMPARE(reset.size(), 0);  // only the row's name changes
    // The second, identical answer must not signal again, and a row whose name already contains
    // the found one may signal nothing at all.
    QVERIFY(changed.size() <= 1);
    // The session's contact keeps its own name.
    QCOMPARE(CallHistoryRecords::OtherContact(r)->ContactStr(), own);
  }

  // A result counts only if this list asked for the number and the result carries a name. The
  // first post fails on the former: matching by number alone would name the extension's row Other.
  void resultsNotItsOwnAreIgnored() {
    CapturedSearches searches;
    Source s(local(2026, 6, 10, 12, 0));
    s.model->InitialiseData();
    const auto r = record("I", "01632960100", local(2026, 6, 10, 10, 0));
    const auto extension = record("I", "20345", local(2026, 6, 10, 9, 0));  // too short to be looked up
    s.answer({r, extension});
    QCOMPARE(searches.texts(), QStringList{"01632960100"});
    // Another window's look-up of a number a row holds but this list did not look up.
    BackgroundHandler::SharedHandler()->PostGeneralSearchContactsReturned({named("Other")}, QStringLiteral("20345"),
                                                                          ContactSources::SharedAddressBook,
                                                                          ContactSources::SharedAddressBookUUID);
    // A nameless result of its own.
    searches.answer(QStringLiteral("01632960100"), {Contact::New()});
    settle();
    QCOMPARE(s.model->NameFor(extension), QString());
    QCOMPARE(s.model->NameFor(r), QString());
  }

  // Each source's latest answer counts: a renamed contact's new name
  // replaces the old one, a deleted one's goes, and an own name that came
  // from the address book gives way to the book's answer.
  void namesFollowTheLatestAnswers_data() {
    // answers are applied from left to right, and shown is the name after the last of them.
    QTest::addColumn<QString>("own");
    QTest::addColumn<bool>("ownFromTheBook");
    QTest::addColumn<QStringList>("answers");  // "source:name", "source:" for nobody found
    QTest::addColumn<QString>("shown");
    QTest::newRow("renamed") << "" << false << QStringList{"book:Sales Desk", "book:Sales Office"} << "Sales Office";
    QTest::newRow("deleted") << "" << false << QStringList{"book:Sales Desk", "book:"} << "";
    // With the flag set, the own name counts as the address book's earlier answer, so a new answer
    // replaces it where Reception, two rows down, would be kept.
    QTest::newRow("book's own name replaced") << "Sales Desk" << true << QStringList{"book:Sales Office"} << "Sales Office";
    QTest::newRow("book's own name dropped") << "Sales Desk" << true << QStringList{"book:"} << "";
    QTest::newRow("other own name kept") << "Reception" << false << QStringList{"book:Sales Office", "book:"} << "Reception";
    QTest::newRow("two sources") << "" << false << QStringList{"book:Sales Desk", "D1:Desk Co"} << "Sales Desk / Desk Co";
    // An empty answer withdraws only the name of the source that gave it: D1 loses Desk Co while
    // the book's Sales Desk stays.
    QTest::newRow("one source gone") << "" << false << QStringList{"book:Sales Desk", "D1:Desk Co", "D1:"} << "Sales Desk";
  }
  void namesFollowTheLatestAnswers() {
    QFETCH(QString, own);
    QFETCH(bool, ownFromTheBook);
    QFETCH(QStringList, answers);
    QFETCH(QString, shown);
    CapturedSearches searches;
    Source s(local(2026, 6, 10, 12, 0));
    s.model->InitialiseData();
    const QString number = QStringLiteral("01632960100");
    const auto r = record("I", number, local(2026, 6, 10, 10, 0), own);
    // The type marks the own name as coming from the address book. It is set before the reply is
    // posted so that the list meets the record already marked.
    if (ownFromTheBook) CallHistoryRecords::OtherContact(r)->setTYPE(ContactSources::SharedAddressBook);
    s.answer({r});
    QCOMPARE(searches.searches.size(), 1);
    // One look-up can be answered several times, so all answers go through the delegate captured
    // with that single search.
    ContactsReturnedDelegate *relay = searches.searches.first().delegate;
    for (const QString &a : answers) {
      // Splits at the first colon: "D1:Desk Co" gives D1 and Desk Co, and "D1:" gives D1 with an
      // empty name, which becomes an empty result.
      const QString source = a.section(QLatin1Char(':'), 0, 0), name = a.section(QLatin1Char(':'), 1);
      const ContactList found = name.isEmpty() ? ContactList{} : ContactList{named(name)};
      // Address book results and those of other sources arrive by different methods; only the
      // latter names its source, which lets the list keep one answer per source.
      if (source == QLatin1String("book"))
        relay->GenericEvent(found, number);
      else
        relay->HandleReturnedGeneralContacts(found, number, QStringLiteral("Deskbook"), source);
    }
    settle();
    QCOMPARE(s.model->NameFor(r), shown);
  }

  // The counts refer to four calls, two of them with Sales in the name and one with no name. The
  // nameless one is found by the word unknown, and an empty search shows all four.
  void searchFilter_data() {
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("found");
    QTest::newRow("by name, any case") << "sales" << 2;
    QTest::newRow("part of a number") << "960102" << 1;
    QTest::newRow("unknown finds the nameless") << "UNKNOWN" << 1;
    QTest::newRow("nothing") << "zzz" << 0;
    QTest::newRow("cleared") << "" << 4;
  }
  void searchFilter() {
    QFETCH(QString, search);
    QFETCH(int, found);
    Source s(local(2026, 6, 10, 12, 0));
    s.model->InitialiseData();
    const QDateTime t = local(2026, 6, 10, 10, 0);
    s.answer({record("I", "01632960100", t, "Sales Desk"), record("O", "01632960101", t, "SALES OFFICE"),
              record("I", "01632960102", t, ""), record("I", "01632960103", t, "Reception")});
    s.model->SetSearchString(search);
    QCOMPARE(int(s.model->shownRecords().size()), found);
  }

  // The rows, day headings included, go with the event itself; no empty page has to be answered
  // first.
  void clearCallHistoryEmptiesTheList() {
    Source s(local(2026, 6, 10, 12, 0));
    s.model->InitialiseData();
    s.answer(page(5, local(2026, 6, 10, 11, 0)));
    BackgroundHandler::SharedHandler()->PostClearCallHistory();
    settle();
    QCOMPARE(s.model->rowCount(), 0);
  }

  void eventsRefreshTheShownPage() {
    Source s(local(2026, 6, 10, 12, 0));
    s.model->InitialiseData();
    s.answer(page(40, local(2026, 6, 10, 11, 0)));
    s.model->GetDataPage(2);
    s.answer(page(40, local(2026, 6, 9, 11, 0)));
    BackgroundHandler::SharedHandler()->PostRefreshCallHistory();
    settle();
    QCOMPARE(s.requests.pages.last().page, 2);
  }

  // Uses the real current time because the live call's start is set relative to it: 30 seconds
  // ago, against an hour for the newest finished call, which puts the live row first.
  void liveRowBesideThePage() {
    Source s(QDateTime::currentDateTime());
    s.model->InitialiseData();
    s.answer(page(3, QDateTime::currentDateTime().addSecs(-3600)));
    ConnectionPtr leg = Connection::New();
    leg->setUniqueID(QStringLiteral("L1"));
    leg->setEvent(ConnectionEventNew);
    leg->setStart(QDateTime::currentDateTime().addSecs(-30));
    ConnectionCallPtr call = ConnectionCall::New();
    call->setDirection(QStringLiteral("I"));
    ContactPtr caller = named(QStringLiteral("Jane"));
    caller->setDisplayTel(QStringLiteral("01632960100"));
    call->setCallerContact(caller);
    call->setCalledContact(named(QStringLiteral("Reception")));
    leg->setmCall(call);
    // For an inbound call the other party is the caller, so the leg and the call share one contact
    // object.
    leg->setmContact(caller);
    BackgroundHandler::SharedHandler()->PostConnectionChanged(leg);
    settle();
    s.answer(page(3, QDateTime::currentDateTime().addSecs(-3600)));
    QCOMPARE(s.model->ReturnedObjectsCount(), 3);  // the live row counts towards no page
    QCOMPARE(s.model->shownRecords().size(), 4);
    QVERIFY(s.model->shownRecords().first()->isLive());
    // The same leg, known by its id L1, is posted again as ended. After the next page the live row
    // is gone and just the three finished calls remain.
    leg->setEvent(ConnectionEventEnded);
    BackgroundHandler::SharedHandler()->PostConnectionChanged(leg);
    settle();
    s.answer(page(3, QDateTime::currentDateTime().addSecs(-3600)));
    QCOMPARE(s.model->shownRecords().size(), 3);
  }

  // Next moves on if the latest reply held at least 10 calls, even when the page was not full: 40
  // and 25 go forward, 0 and 9 ask for the same page again.
  void windowPaging() {
    CallHistoryWindow w;
    Requests requests;
    CallHistoryDataSource *m = w.DataSource();
    // Replaces the window's requester, so only requests made from here on are noted.
    m->setPageRequester(requests.requester());
    auto answer = [&](int n, int day) {
      BackgroundHandler::SharedHandler()->PostCallHistoryReturned(page(n, local(2026, 6, day, 20, 0)), requests.lastId());
      settle();
    };
    w.PagePrevPressed();  // Prev on page 1 asks for page 1 again
    QCOMPARE(requests.pages.last().page, 1);
    answer(40, 20);
    QCOMPARE(w.currentHistoryPage(), 1);
    w.PageNextPressed();
    QCOMPARE(requests.pages.last().page, 2);
    answer(25, 18);
    QCOMPARE(w.currentHistoryPage(), 2);
    const QList<CallHistoryObjectPtr> lastPage = m->shownRecords();
    w.PageNextPressed();  // 25 shown: on to 3, which comes back empty
    QCOMPARE(requests.pages.last().page, 3);
    // The page text moves to 3 as soon as the page is asked for; the empty reply below takes it
    // back to 2 and leaves the rows of page 2 in place.
    QCOMPARE(w.pageText(), QStringLiteral("3"));
    answer(0, 1);
    QCOMPARE(w.currentHistoryPage(), 2);
    QCOMPARE(w.pageText(), QStringLiteral("2"));
    QCOMPARE(m->shownRecords(), lastPage);
    w.PageNextPressed();  // nothing came back: the same page again
    QCOMPARE(requests.pages.last().page, 2);
    answer(9, 18);
    w.PageNextPressed();  // fewer than 10: the same page again
    QCOMPARE(requests.pages.last().page, 2);
    w.PagePrevPressed();
    QCOMPARE(requests.pages.last().page, 1);
  }

  // A look-up answer outranks the record's own known flag; without an answer the flag decides
  // between Show Contact and New Contact. A missing number leaves the menu empty.
  void contextMenuItems_data() {
    QTest::addColumn<QString>("direction");
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("bothNumbers");
    QTest::addColumn<QVariant>("inAddressBook");  // the look-up's answer: found, not found, none yet
    QTest::addColumn<QList<int>>("items");
    using A = CallHistoryMenu::Action;
    const QList<int> show{int(A::MakeCall), int(A::ShowContact), int(A::Details)};
    const QList<int> add{int(A::MakeCall), int(A::NewContact), int(A::Details)};
    QTest::newRow("unknown party") << "I" << false << true << QVariant() << add;
    QTest::newRow("known party") << "O" << true << true << QVariant() << show;
    QTest::newRow("known party, a number missing") << "I" << true << false << QVariant() << QList<int>{};
    QTest::newRow("unknown party, found by the look-up") << "I" << false << true << QVariant(true) << show;
    QTest::newRow("known party, no longer found") << "O" << true << true << QVariant(false) << add;
    QTest::newRow("known party, found again") << "I" << true << true << QVariant(true) << show;
    QTest::newRow("unknown party, not found") << "O" << false << true << QVariant(false) << add;
  }
  void contextMenuItems() {
    QFETCH(QString, direction);
    QFETCH(bool, known);
    QFETCH(bool, bothNumbers);
    QFETCH(QVariant, inAddressBook);
    QFETCH(QList<int>, items);
    auto r = record(direction, "01632960100", local(2026, 6, 10, 9, 0), "Jane");
    CallHistoryRecords::OtherContact(r)->setisKnown(known);
    if (!bothNumbers) r->setCalledTelephoneNumber(QString());
    QList<int> got;
    // An invalid QVariant becomes nullopt, keeping "no answer yet" apart from "not found"; a plain
    // bool would merge the two and change the known party's menu.
    const auto found = inAddressBook.isValid() ? std::optional<bool>(inAddressBook.toBool()) : std::nullopt;
    for (auto a : CallHistoryMenu::Build(r, found)) got << int(a);
    QCOMPARE(got, items);
  }

  // The number is put on a copy because the contact inside the record is shared with other
  // holders; writing to it would show up there too. A direction of X has no party, so the result
  // is null even though a number is present.
  void partyWithNumberIsACopy() {
    auto r = record("I", "01632960100", local(2026, 6, 10, 9, 0), "Jane");
    const ContactPtr party = CallHistoryMenu::PartyWithNumber(r);
    QCOMPARE(party->TelephoneNumberOne(), QStringLiteral("01632960100"));
    QVERIFY(party != CallHistoryRecords::OtherContact(r));
    QVERIFY(CallHistoryRecords::OtherContact(r)->TelephoneNumberOne().isEmpty());
    QVERIFY(!CallHistoryMenu::PartyWithNumber(record("X", "1", local(2026, 6, 10, 9, 0))));
  }

  void detailsWindowsStayOpen() {
    CallHistoryOutlineView view;
    auto a = record("I", "01632960100", local(2026, 6, 10, 9, 0), "Jane");
    auto b = record("O", "01632960101", local(2026, 6, 10, 9, 5), "Martin");
    BackgroundHandler::SharedHandler()->PostCallHistoryDetail(a);
    // The window appears only after the posted event has been handled, so the wait tests for null
    // before it asks about visibility.
    QTRY_VERIFY(view.detailsWindow() && view.detailsWindow()->isVisible());
    // A QPointer turns null when its window is deleted, which lets the test notice the deletion
    // without touching freed memory.
    QPointer<CallDetailsWindow> first = view.detailsWindow();
    BackgroundHandler::SharedHandler()->PostCallHistoryDetail(b);
    // detailsWindow() gives the latest window. The second record opens its own and leaves the
    // first one showing Jane's call.
    QTRY_COMPARE(view.detailsWindow()->record(), b);
    QVERIFY(first && first->isVisible());
    QCOMPARE(view.detailsWindows().size(), 2);
    // Closed by the user: gone from the list.
    first->close();
    // Closing also deletes the window, but not necessarily before close() returns, hence the wait.
    QTRY_VERIFY(!first);
    QCOMPARE(view.detailsWindows().size(), 1);
    delete view.detailsWindow();
  }

  // Direction and missed flag together choose both image and text. The flag is matched without
  // regard to case, as "True" and "true" show.
  void detailsWindowValues_data() {
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("missed");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("text");
    QTest::newRow("missed inbound") << "I" << "True" << "DirectionMissed" << "Missed";
    QTest::newRow("missed outbound") << "O" << "true" << "DirectionNoAns" << "No answer";
    QTest::newRow("inbound") << "I" << "False" << "DirectionIn" << "Inbound";
    QTest::newRow("outbound") << "O" << "False" << "DirectionOut" << "Outbound";
  }
  void detailsWindowValues() {
    QFETCH(QString, direction);
    QFETCH(QString, missed);
    QFETCH(QString, image);
    QFETCH(QString, text);
    auto r = record(direction, "01632960100", local(2026, 6, 10, 9, 0), "Jane", missed);
    r->setTrunk(QStringLiteral("T1"));
    // 125 seconds is 2 times 60 plus 5, giving "2 mins, 5 secs"; a held time of 0 is shown as a
    // dash and not as zero seconds.
    r->setDurationTotal(125);
    r->setDurationHeld(0);
    CallDetailsWindow w(r);
    QCOMPARE(w.directionImageName(), image);
    QCOMPARE(w.valueText("Direction"), text);
    QCOMPARE(w.valueText("Trunk"), QStringLiteral("T1"));
    QCOMPARE(w.valueText("Duration"), QStringLiteral("2 mins, 5 secs"));
    QCOMPARE(w.valueText("Held"), QStringLiteral("-"));
    // The other party sits under Caller for inbound calls and under Called for outbound ones, with
    // two blanks between number and name.
    QCOMPARE(w.valueText(direction == "I" ? "Caller" : "Called"), QStringLiteral("01632960100  Jane"));
  }

  // --- recent calls ---

  void recentEntries_data() {
    QTest::addColumn<QStringList>("numbers");  // in page order
    QTest::addColumn<QStringList>("listed");
    QStringList three;
    // Mixes the numbers so that repeats are not in a fixed cycle: the indexes start 0, 1, 2, 1, 2,
    // 0, 2, 0, 1. The first three are in order, which fixes the expected order of first
    // appearance.
    for (int i = 0; i < 100; ++i) three << QStringList{"111111", "222222", "333333"}[(i * 7 + i / 3) % 3];
    QStringList thirty, firstTen;
    for (int i = 0; i < 30; ++i) thirty << QString::number(700000 + i);
    firstTen = thirty.mid(0, 10);
    QTest::newRow("100 calls of 3 numbers") << three << QStringList{"111111", "222222", "333333"};
    QTest::newRow("30 numbers: the first 10") << thirty << firstTen;
    QTest::newRow("empty numbers skipped") << QStringList{"", "111111", "", "222222"} << QStringList{"111111", "222222"};
    // Numbers are told apart by their text, so the international and national forms make two
    // entries.
    QTest::newRow("two texts of one number") << QStringList{"+441632960100", "01632960100"}
                                             << QStringList{"+441632960100", "01632960100"};
  }
  // The reply is handed straight to the list instead of being posted, so the sender has run by the
  // time the call returns and neither settle() nor a lock is needed.
  void recentEntries() {
    QFETCH(QStringList, numbers);
    QFETCH(QStringList, listed);
    CapturedSearches searches;
    CallHistoryRecent recent;
    Requests requests;
    QVariantList sent;
    recent.setPageRequester(requests.requester());
    recent.setSender([&](const QVariantList &l) { sent = l; });
    recent.myDeviceChanged();
    QCOMPARE(requests.pages.last().page, 1);
    QList<CallHistoryObjectPtr> records;
    // One second apart and falling, so page order and newest-first order agree.
    for (int i = 0; i < numbers.size(); ++i) records << record("I", numbers[i], local(2026, 6, 10, 9, 0).addSecs(-i));
    recent.CallHistoryCollectionReturnedWithIdentifier(records, requests.lastId());
    QStringList got;
    for (const QVariant &v : std::as_const(sent)) got << v.toMap().value("Number").toString();
    QCOMPARE(got, listed);
    QStringList ids;
    for (const auto &search : std::as_const(searches.searches)) ids << search.id;
    QCOMPARE(ids, listed);  // the ones after the tenth are not looked up
  }

  void recentNames() {
    CapturedSearches searches;
    CallHistoryRecent recent;
    Requests requests;
    // Keeps every list sent, not just the last, since the later checks count how often the list
    // goes out.
    QList<QVariantList> sent;
    recent.setPageRequester(requests.requester());
    recent.setSender([&](const QVariantList &l) { sent << l; });
    recent.GetData();
    recent.CallHistoryCollectionReturnedWithIdentifier(
        {record("I", "01632960100", local(2026, 6, 10, 9, 0)), record("O", "01632960101", local(2026, 6, 10, 8, 0), "Reception")},
        requests.lastId());
    auto names = [&] {
      QStringList out;
      for (const QVariant &v : sent.last()) out << v.toMap().value("Name").toString();
      return out;
    };
    // A call without a name is sent as (Unknown). The placeholder gives way to a found name,
    // whereas Reception is kept and extended.
    QCOMPARE(names(), (QStringList{"(Unknown)", "Reception"}));
    searches.answer("01632960100", {named("Sales Desk")});
    searches.answer("01632960101", {named("Sales Desk")});
    // The repeated answer must not add the name a second time.
    searches.answer("01632960101", {named("Sales Desk")});
    QCOMPARE(names(), (QStringList{"Sales Desk", "Reception / Sales Desk"}));
    const int before = int(sent.size());
    searches.answer("01632960100", {});  // an empty result sends the list too
    QCOMPARE(sent.size(), before + 1);
    // Not its own: another window's look-up of another number.
    BackgroundHandler::SharedHandler()->PostGeneralSearchContactsReturned({named("Other")}, QStringLiteral("999999"),
                                                                          ContactSources::SharedAddressBook,
                                                                          ContactSources::SharedAddressBookUUID);
    QCOMPARE(sent.size(), before + 1);
    // A page of another list is ignored.
    recent.CallHistoryCollectionReturnedWithIdentifier({record("I", "555555", local(2026, 6, 10, 9, 0))}, QStringLiteral("other"));
    // Both original calls remain; taking the page with the foreign id would have left the single
    // call from 555555.
    QCOMPARE(recent.RecentCalls().size(), 2);
  }
};

// Supplies main() with the application object that the windows in these tests need. The moc output
// is included after it because the Q_OBJECT class is defined in a .cpp and not in a header.
QTEST_MAIN(TestCallHistory)
#include "tst_contacts_history.moc"
