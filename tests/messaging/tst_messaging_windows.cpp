// The chat and message windows and their handlers against a chat
// collection of the test's own: bubbles, echo, participants, routing by the
// server's version, notifications, destinations, transcript, history pages.
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include "MessagingFixture.h"
#include "messaging/ChatBubbleList.h"
#include "messaging/ChatHandler.h"
#include "messaging/ChatThreadList.h"
#include "messaging/ChatThreads.h"
#include "messaging/MessageHistoryWindow.h"
#include "telephony/BridgeNeighbours.h"
#include "widgets/core/ImageGenerator.h"
#include "ui_ChatMessage.h"
#include "ui_MessageHistoryWindow.h"
#include "ui_MessageWindow.h"
#include "tests/platform/fakes/FakeNotificationCenter.h"
#include "tests/common/LocalNoon.h"

// Its records are made minutes before now: "Today" at any hour of the run.
static const bool atNoon = LocalNoon::pin();

using namespace MessagingFixture;

namespace {
// Flattens the rows into strings so that one comparison covers order, grouping and header text:
// "B:" and the chat id for a bubble cell, "H:" and the title for a row of any other kind.
QStringList rowTitles(ChatListModel *m) {
  QStringList out;
  for (const ChatRow &r : m->rows())
    out << (r.kind == ChatRow::ChatBubbleCell ? QStringLiteral("B:") + r.chatId : QStringLiteral("H:") + r.title);
  return out;
}

// The rows dataChanged reported, in order, each once.
QList<int> changedSpan(const QSignalSpy &spy) {
  // Each emission is walked from its first to its last row, so a single signal covering rows 0 to
  // 2 gives 0, 1, 2, while two signals for rows 0 and 2 give 0, 2. The midnight tests depend on
  // that difference to show that the bubbles between the headers were not reported.
  QList<int> out;
  for (const QList<QVariant> &args : spy)
    for (int r = args.at(0).toModelIndex().row(); r <= args.at(1).toModelIndex().row(); ++r)
      if (!out.contains(r)) out << r;
  std::sort(out.begin(), out.end());
  return out;
}

// Builds the map a test hands to the fixture as the state of a thread. A null type or alert leaves
// its key out altogether, so "no alert" is a missing entry and not a null one, while "Thread" is
// present even when its list is empty.
QVariantMap entity(const ChatPtr &type, const QList<ChatPtr> &thread = {}, const ChatPtr &alert = {}) {
  QVariantMap e;
  if (type) e.insert(QStringLiteral("Type"), QVariant::fromValue(type));
  e.insert(QStringLiteral("Thread"), QVariant::fromValue(thread));
  if (alert) e.insert(QStringLiteral("Alert"), QVariant::fromValue(alert));
  return e;
}

// The writer is emma in both the full and the short name. Tests that need another writer overwrite
// these, and no date is set here, so a test that depends on the day of a message has to set it.
MessagePtr message(const QString &id, const QString &thread, const QString &body) {
  MessagePtr m = Message::New();
  m->setID(id);
  m->setThreadMessageID(thread);
  m->setBody(body);
  m->setUserCreatedName(QStringLiteral("emma"));
  m->setUserCreatedShortname(QStringLiteral("emma"));
  return m;
}
}  // namespace

// Most tests work on handlers shared by the whole process, so their independence rests on init(),
// which Qt Test runs before each test and before each row of a data-driven one.
class TestMessagingWindows : public QObject {
  Q_OBJECT
  FakeNotificationCenter *center = nullptr;
  // The colleagues have ids other than "U1", which the bubble tests pass as the viewer, so what
  // maya writes is drawn as another person's message.
  UserPtr maya = makeUser("U2", "mokafor", "Maya Okafor");
  UserPtr bob = makeUser("U3", "bob", "Bob Stone");
  // Taken once for the whole run, so offsets such as addSecs(-60) and addSecs(-1) give records a
  // fixed order however long the tests take.
  const QDateTime now = QDateTime::currentDateTimeUtc();

private slots:
  // Puts a fake in place before the first init(), whose handler resets then already run with it as
  // the shared center.
  void initTestCase() {
    center = new FakeNotificationCenter(this);
    NotificationCenter::setShared(center);
  }
  // The order matters: the handlers are reset while the previous fake is still the shared center,
  // and it is deleted and replaced afterwards. A new fake also means that delivered() counts from
  // zero in each test.
  void init() {
    install();
    ChatWindowHandler::sharedHandler()->resetForTesting();
    MessagingHandler::sharedHandler()->resetForTesting();
    delete center;
    center = new FakeNotificationCenter(this);
    NotificationCenter::setShared(center);
  }
  // The fake is a child of this object and is destroyed with it, so the shared pointer is cleared
  // first.
  void cleanupTestCase() { NotificationCenter::setShared(nullptr); }

  // ---------------------------------------------------------- bubble list

  void echoGivesWayToServerCopy() {
    ChatBubbleList list;
    ChatPtr a = item("CH1", "T", "MM", maya, "hi", now.addSecs(-60));
    ChatPtr echo = item("local-1", "T", "MM", world().me, "hello", now.addSecs(-1));
    // The result counts added bubbles, not rows: two here, although the day header makes three
    // rows.
    QCOMPARE(list.sync({a, echo}, "U1"), 2);
    QCOMPARE(rowTitles(list.model()), (QStringList{"H:Today", "B:CH1", "B:local-1"}));
    // A rebuild that finds nothing new changes nothing.
    QSignalSpy inserted(list.model(), &QAbstractItemModel::rowsInserted);
    QCOMPARE(list.sync({a, echo}, "U1"), 0);
    QCOMPARE(inserted.count(), 0);
    // The server's copy replaced the echo in the collection: one bubble.
    ChatPtr server = item("CH2", "T", "MM", world().me, "hello", now);
    QSignalSpy reset(list.model(), &QAbstractItemModel::modelReset);
    // One bubble is new, and the echo's disappearance is not counted in the result.
    QCOMPARE(list.sync({a, server}, "U1"), 1);
    QCOMPARE(rowTitles(list.model()), (QStringList{"H:Today", "B:CH1", "B:CH2"}));
    QCOMPARE(reset.count(), 0);  // rows changed one by one
  }

  void idsCompareWithoutCase() {
    ChatBubbleList list;
    // Both spellings arrive in the same call, so an id has to be compared with those added a
    // moment earlier, not just with what an earlier sync left.
    QCOMPARE(list.sync({item("ab", "T", "MM", maya, "x", now), item("AB", "T", "MM", maya, "x", now)}, "U1"), 1);
    // Items without an id show once, however often the list is rebuilt.
    ChatPtr noId = item("", "T", "MM", maya, "y", now);
    // The same pointer is passed both times, as it would be when a thread is rebuilt from an
    // unchanged collection.
    QCOMPARE(list.sync({noId}, "U1"), 1);
    QCOMPARE(list.sync({noId}, "U1"), 0);
  }

  void dayHeaders() {
    ChatBubbleList list;
    const QDateTime old = QDateTime(QDate::currentDate().addDays(-5), QTime(12, 0));
    const QDateTime yesterday = QDateTime(QDate::currentDate().addDays(-1), QTime(12, 0));
    // Given newest first, and still shown oldest first.
    list.sync({item("c", "T", "MM", maya, "3", now), item("a", "T", "MM", maya, "1", old)}, "U1");
    // An item of a day in between joins later, under its own header.
    list.sync({item("b", "T", "MM", maya, "2", yesterday)}, "U1");
    // The second sync passed b alone, yet a and c are still there: a sync adds to what is shown
    // and does not drop an item for being absent. The local echo in echoGivesWayToServerCopy is a
    // row that does go.
    QCOMPARE(rowTitles(list.model()),
             (QStringList{"H:" + QLocale().toString(old.date(), "dd MMM"), "B:a", "H:Yesterday", "B:b", "H:Today", "B:c"}));
  }

  // A chat window left open across midnight: once the date moves, the day
  // headers are titled against the new date (only they are reported
  // changed, nothing inserted or reset), and a message of the new day comes
  // under a "Today" header of its own.
  void dayHeadersFollowTheDate_data() {
    QTest::addColumn<int>("days");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QList<int>>("changedRows");
    QTest::addColumn<QStringList>("withNew");
    const QDate first(2026, 3, 10);
    // The bubble list titles a day by word when it is today or yesterday and as "dd MMM"
    // otherwise, so the dated forms of both days are prepared here for the rows below.
    const QString before = "H:" + QLocale().toString(first.addDays(-1), "dd MMM");
    const QString firstDay = "H:" + QLocale().toString(first, "dd MMM");
    // A check on an unchanged date must report no row, and the new message c joins the "Today"
    // header that is already there.
    QTest::newRow("same day") << 0 << QStringList{"H:Yesterday", "B:a", "H:Today", "B:b"} << QList<int>{}
                              << QStringList{"H:Yesterday", "B:a", "H:Today", "B:b", "B:c"};
    // The headers are rows 0 and 2, the bubbles rows 1 and 3. When the date goes from 10 to 11
    // March, row 0 changes from "Yesterday" to the date of 9 March and row 2 from "Today" to
    // "Yesterday".
    QTest::newRow("overnight") << 1 << QStringList{before, "B:a", "H:Yesterday", "B:b"} << QList<int>{0, 2}
                               << QStringList{before, "B:a", "H:Yesterday", "B:b", "H:Today", "B:c"};
    // On 12 March both days are too old for a word, so row 2 skips "Yesterday" and goes straight
    // from "Today" to its date.
    QTest::newRow("two nights") << 2 << QStringList{before, "B:a", firstDay, "B:b"} << QList<int>{0, 2}
                                << QStringList{before, "B:a", firstDay, "B:b", "H:Today", "B:c"};
  }
  void dayHeadersFollowTheDate() {
    QFETCH(int, days);
    QFETCH(QStringList, after);
    QFETCH(QList<int>, changedRows);
    QFETCH(QStringList, withNew);
    const QDate first(2026, 3, 10);
    // Declared before the list because the list's date source keeps a reference to it and must not
    // outlive it.
    QDate today = first;
    ChatBubbleList list;
    // Set before the first sync, since the headers are titled as rows are added and would
    // otherwise be measured against the real date instead of 10 March.
    list.dateWatch()->setTodaySource([&today] { return today; });
    list.sync({item("a", "T", "MM", maya, "1", QDateTime(first.addDays(-1), QTime(12, 0))),
               item("b", "T", "MM", maya, "2", QDateTime(first, QTime(9, 0)))},
              "U1");
    QCOMPARE(rowTitles(list.model()), (QStringList{"H:Yesterday", "B:a", "H:Today", "B:b"}));
    QSignalSpy changed(list.model(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(list.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(list.model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(list.model(), &QAbstractItemModel::modelReset);
    today = first.addDays(days);
    // Makes the watch read its source again, so the test needs no real midnight.
    list.dateWatch()->check();
    QCOMPARE(rowTitles(list.model()), after);
    QCOMPARE(changedSpan(changed), changedRows);
    // None of the three counts can be negative, so a sum of zero proves each of them is zero.
    QCOMPARE(inserted.count() + removed.count() + reset.count(), 0);
    // Dated on the moved day: at 0 days it follows b, 10:00 after 9:00, under the same header, and
    // at 1 or 2 days it needs a header of its own. Inserted rows are expected now, so the check
    // that follows is for a reset alone.
    list.sync({item("c", "T", "MM", maya, "3", QDateTime(today, QTime(10, 0)))}, "U1");
    QCOMPARE(rowTitles(list.model()), withNew);
    QCOMPARE(reset.count(), 0);
  }

  // The thread list left open across midnight, the same way.
  void threadListDayHeadersFollowTheDate() {
    const QDate first(2026, 3, 10);
    QDate today = first;
    ChatThreads window;
    window.dateWatch()->setTodaySource([&today] { return today; });
    // The id doubles as the title, so that a row can be recognised by its title in the comparisons
    // below.
    auto thread = [](const QString &id, const QDateTime &t) {
      ChatPtr c = Chat::New();
      c->setThreadChatID(id);
      c->setSyncTime(t);
      c->setVisible(true);
      c->setTitle(id);
      return c;
    };
    // Newest first, the opposite of the order in a bubble list.
    QList<ChatPtr> sorted{thread("t2", QDateTime(first, QTime(9, 0))), thread("t1", QDateTime(first.addDays(-1), QTime(12, 0)))};
    ChatListModel *model = window.model();
    // rowTitles() would not do here: it puts "H:" before any row that is not a bubble, and thread
    // rows are not bubbles. This one marks headers alone.
    auto titles = [model] {
      QStringList out;
      for (const ChatRow &r : model->rows()) out << (r.kind == ChatRow::HeaderCell ? "H:" + r.title : r.title);
      return out;
    };
    // Rows() is told the current date by its caller. It has to come from the same watch that later
    // retitles the headers, or a rebuild and a date change could disagree.
    model->setRows(ChatThreadList::Rows(sorted, 1, {}, window.dateWatch()->today()));
    QCOMPARE(titles(), (QStringList{"H:Today", "t2", "H:Yesterday", "t1"}));
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    today = first.addDays(1);
    window.dateWatch()->check();
    // The thread list writes an older day as dd/MM/yyyy, where the bubble list uses "dd MMM".
    const QString before = "H:" + first.addDays(-1).toString("dd/MM/yyyy");
    QCOMPARE(titles(), (QStringList{"H:Yesterday", "t2", before, "t1"}));
    // Rows 0 and 2 are the headers; the threads at rows 1 and 3 must not be reported.
    QCOMPARE(changedSpan(changed), (QList<int>{0, 2}));
    QCOMPARE(inserted.count() + reset.count(), 0);
    // A thread of the new day, at the next rebuild: a "Today" of its own.
    sorted.prepend(thread("t3", QDateTime(today, QTime(10, 0))));
    // The rebuild replaces the rows from the sorted list, with t2 and t1 now measured against 11
    // March, and must agree with the titles the date change had already given them.
    model->setRows(ChatThreadList::Rows(sorted, 1, {}, window.dateWatch()->today()));
    QCOMPARE(titles(), (QStringList{"H:Today", "t3", "H:Yesterday", "t2", before, "t1"}));
  }

  void longThreadOpensWithItsNewestPage() {
    ChatBubbleList list;
    QList<ChatPtr> items;
    const QDateTime start(QDate::currentDate().addDays(-4), QTime(8, 0));
    // The items are two minutes apart, so the last one comes 2499 * 120 = 299880 seconds, about 83
    // hours, after the first. The thread starts at 08:00 four days ago and so crosses several
    // midnights but ends before today, which gives the paging day boundaries to cope with.
    for (int i = 0; i < 2500; ++i) items << item(QStringLiteral("CH%1").arg(i), "T", "MM", maya, "x", start.addSecs(i * 120));
    // The full count is returned at once, even though older items have yet to be put into the
    // model.
    QCOMPARE(list.sync(items, "U1"), 2500);
    // The newest page is there at once; the rest follows.
    QCOMPARE(list.model()->rowAt(list.model()->rowCount() - 1).chatId, QStringLiteral("CH2499"));
    QVERIFY(list.backfilling());
    // The wait keeps the event loop running while the older items are filled in. The checks below
    // look at the whole list and would be too early before this.
    QTRY_VERIFY(!list.backfilling());
    QSet<QDate> days;
    int bubbles = 0;
    QDateTime last;
    for (const ChatRow &r : list.model()->rows()) {
      // Older items are put in above those already shown, so a day split between two portions
      // could end up with two headers. The set of dates seen so far catches that.
      if (r.kind == ChatRow::ChatHeader) {
        QVERIFY2(!days.contains(r.localDate), "one header per day");
        days.insert(r.localDate);
        continue;
      }
      ++bubbles;
      // The times may repeat but must not go back anywhere in the list; last is invalid just for
      // the first bubble.
      QVERIFY(!last.isValid() || last <= r.syncTime);
      // A bubble's day must be in the set already, which means its header stands somewhere above
      // it.
      QVERIFY(days.contains(r.localDate));
      last = r.syncTime;
    }
    QCOMPARE(bubbles, 2500);
    QCOMPARE(list.model()->rowAt(0).kind, ChatRow::ChatHeader);
    // Items that came in through the backfill count as known too, so the same 2500 add nothing.
    QCOMPARE(list.sync(items, "U1"), 0);
  }

  // MM has two rows because its look depends on whether the writer is the viewer; the other two
  // kinds are tried with a colleague as writer.
  void bubbleStyles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("mine");
    QTest::addColumn<bool>("titled");
    QTest::addColumn<bool>("photo");
    QTest::addColumn<QColor>("fill");
    QTest::newRow("MN") << "MN" << false << false << false << QColor(255, 182, 193);
    QTest::newRow("MA") << "MA" << false << false << true << QColor(255, 255, 224);
    QTest::newRow("MM mine") << "MM" << true << false << false << QColor(207, 237, 251);
    QTest::newRow("MM other") << "MM" << false << true << true << QColor(241, 243, 245);
  }
  void bubbleStyles() {
    QFETCH(QString, kind);
    QFETCH(bool, mine);
    QFETCH(bool, titled);
    QFETCH(bool, photo);
    QFETCH(QColor, fill);
    ChatBubbleList list;
    // bubbleFor() gives the finished row without going through sync, so the style can be checked
    // with no model rows or headers involved. The text contains markup on purpose, for the last
    // check.
    const ChatRow b = list.bubbleFor(item("x", "T", kind, mine ? world().me : maya, "<b>hi</b>", now), "U1");
    QCOMPARE(b.titled, titled);
    QCOMPARE(b.showPhoto, photo);
    QCOMPARE(b.fill, fill);
    // Derived from the kind instead of a column of its own: of the four rows, MN alone expects it.
    QCOMPARE(b.textBoxAtOrigin, kind == QLatin1String("MN"));
    if (titled) QCOMPARE(b.title, QStringLiteral("Maya Okafor"));
    if (photo) QCOMPARE(b.photo.size(), QSize(64, 64));  // the writer's initials: no photo file
    QVERIFY(b.html().contains("&lt;b&gt;"));           // the server's text stays text
  }

  // ---------------------------------------------------------- chat window

  void privateAndGroupThreads() {
    ChatPtr priv = item("CH1", "TP", "MM", world().me, "last", now);
    priv->setOtherUser(maya);
    // The thread must be known before the window is made, because the checks follow the
    // constructor directly, without waiting for an update.
    world().setThread("TP", entity(priv));
    ChatMessage p("TP");
    QVERIFY(p.isPrivateChat());
    // Named after the other participant although the local user wrote last.
    QCOMPARE(p.form()->titleLabel->text(), QStringLiteral("Maya Okafor"));
    // The title of a private chat is fixed by the other participant, so it cannot be edited, while
    // a group's title can, as the last check of this test shows.
    QVERIFY(p.form()->titleLabel->isReadOnly());
    QVERIFY(p.form()->participantsBtn->isHidden());
    QVERIFY(p.form()->createdLabel->isHidden());

    ChatPtr group = item("CH2", "TG", "MM", maya, "hello", now);
    // This flag is what makes the window treat the thread as a group: the window has been told of
    // no participants at this point.
    group->setGroupChat(true);
    group->setTitle("Office move");
    world().setThread("TG", entity(group));
    ChatMessage g("TG");
    QVERIFY(!g.isPrivateChat());
    QCOMPARE(g.form()->titleLabel->text(), QStringLiteral("Office move"));
    QCOMPARE(g.form()->createdLabel->text(), QStringLiteral("Created by: Maya Okafor"));
    QVERIFY(!g.form()->participantsBtn->isHidden());
    QVERIFY(!g.form()->titleLabel->isReadOnly());
  }

  // A thread window left open across midnight, end to end: its headers move
  // on a day when the date does, and the next message of the thread comes
  // under a "Today" of its own.
  void chatWindowOpenOvernight() {
    const QDate opened = QDate::currentDate();
    // Built from the real date, because the window titles its first headers before the test can
    // give it another date source.
    ChatPtr a = item("CH1", "TN", "MM", maya, "yesterday", QDateTime(opened.addDays(-1), QTime(11, 0)));
    ChatPtr b = item("CH2", "TN", "MM", maya, "today", now.addSecs(-60));
    world().setThread("TN", entity(b, {a, b}));
    QDate today = opened;
    ChatMessage w("TN");
    ChatListModel *model = w.bubbles()->model();
    // The bubbles may arrive after the constructor has returned, so their number is awaited before
    // the row titles are compared.
    QTRY_COMPARE(w.bubbles()->bubbleCount(), 2);
    QCOMPARE(rowTitles(model), (QStringList{"H:Yesterday", "B:CH1", "H:Today", "B:CH2"}));
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    // The bubble list belongs to the window and does not exist before it, so the source is swapped
    // here. It starts out giving the same day, and the date then moves by one.
    w.bubbles()->dateWatch()->setTodaySource([&today] { return today; });
    const QDate next = opened.addDays(1);
    today = next;
    w.bubbles()->dateWatch()->check();
    const QString before = "H:" + QLocale().toString(opened.addDays(-1), "dd MMM");
    QCOMPARE(rowTitles(model), (QStringList{before, "B:CH1", "H:Yesterday", "B:CH2"}));
    QCOMPARE(changedSpan(changed), (QList<int>{0, 2}));
    QCOMPARE(inserted.count() + reset.count(), 0);
    ChatPtr c = item("CH3", "TN", "MM", maya, "after midnight", QDateTime(next, QTime(0, 10)));
    // The collection is updated before ChatReceived(), which passes just the thread id; the window
    // gets the items from the collection.
    world().setThread("TN", entity(c, {a, b, c}));
    w.ChatReceived("TN");
    QTRY_COMPARE(w.bubbles()->bubbleCount(), 3);
    QCOMPARE(rowTitles(model), (QStringList{before, "B:CH1", "H:Yesterday", "B:CH2", "H:Today", "B:CH3"}));
    QCOMPARE(reset.count(), 0);
  }

  // No thread is set for TL when the window opens. It then acts as a private chat titled
  // "reception", the local user's login in these tests, and has to turn into a group window when
  // the thread arrives.
  void threadKnownLater() {
    ChatMessage w("TL");
    QVERIFY(w.isPrivateChat());
    QCOMPARE(w.form()->titleLabel->text(), QStringLiteral("reception"));
    ChatPtr group = item("CH9", "TL", "MM", maya, "hi", now);
    group->setGroupChat(true);
    group->setTitle("Later");
    world().setThread("TL", entity(group, {group}));
    w.ChatReceived("TL");
    // Once the window has turned into a group its title is compared without a further wait, so
    // both must change in the same update. The bubbles have a wait of their own.
    QTRY_VERIFY(!w.isPrivateChat());
    QCOMPARE(w.form()->titleLabel->text(), QStringLiteral("Later"));
    QTRY_COMPARE(w.bubbles()->bubbleCount(), 1);
  }

  void participantAlerts() {
    ChatPtr group = item("CH1", "TG", "MM", maya, "x", now);
    group->setGroupChat(true);
    world().setThread("TG", entity(group));
    ChatMessage w("TG");
    // The thread holds one alert at a time and each call replaces it, so drain() lets the window
    // deal with this one before the next overwrites it. The ids are made of the kind and the user,
    // for example "AMCU3" for bob joining.
    auto alert = [&](const QString &kind, const UserPtr &u) {
      world().setThread("TG", entity(group, {}, item("A" + kind + u->ID(), "TG", kind, u, u->Name(), now)));
      w.AlertReceived("TG");
      drain();
    };
    alert("MC", maya);
    QTRY_COMPARE(w.form()->participantsLabel->text(), QStringLiteral("1 Participant"));
    alert("MC", bob);
    QTRY_COMPARE(w.form()->participantsLabel->text(), QStringLiteral("2 Participants"));
    // A leave counts as one.
    alert("MD", bob);
    QTRY_COMPARE(w.form()->participantsLabel->text(), QStringLiteral("1 Participant"));
    // This repeats the id "AMCU3" of bob's first joining and must count all the same: maya and bob
    // make 2, carl makes 3. The MA alert concerns carl, who is already counted, so the label stays
    // at 3.
    alert("MC", bob);
    UserPtr carl = makeUser("U4", "carl", "Carl Berg");
    alert("MC", carl);
    alert("MA", carl);
    // Carl's name is both the user of the MA alert and its text here, and it becomes the title of
    // the window.
    QTRY_COMPARE(w.form()->titleLabel->text(), QStringLiteral("Carl Berg"));
    QTRY_COMPARE(w.form()->participantsLabel->text(), QStringLiteral("3 Participants"));
    QStringList rows;
    for (const ChatRow &r : w.participantsModel()->rows()) rows << r.title;
    // The model mixes group headings and people in one list. Carl appears under "Administrators"
    // and no longer under "Standard", so the MA alert moved him and did not add a second row.
    QCOMPARE(rows, (QStringList{"Administrators", "Carl Berg", "Standard", "Maya Okafor", "Bob Stone"}));
  }

  void narrowerWindowTallerBubbles() {
    // The single bubble has 250 characters, enough to need several lines at both widths tried
    // below.
    world().setThread("TW", entity(item("CH0", "TW", "MM", maya, "x", now),
                                   {item("CH1", "TW", "MM", maya, QString(250, QLatin1Char('y')), now)}));
    ChatMessage w("TW");
    w.resize(800, 600);
    w.show();
    QTRY_COMPARE(w.bubbles()->bubbleCount(), 1);
    QListView *list = w.form()->listView;
    // Row 0 is the day header, so the bubble is row 1.
    const QModelIndex bubble = w.bubbles()->model()->index(1);
    // The height follows the window's width as it is (its form may not go
    // as narrow as asked, depending on the fonts): one character per 8 points.
    const auto expected = [&w] { return ChatCells::BubbleListHeight(250, 1, w.width()); };
    // Both sides are worked out again at each try, so a width that is still settling after show()
    // does no harm. At 8 points a character the text is 250 * 8 = 2000 points long: at least 3
    // lines in 800 points and at least 5 in 400.
    QTRY_COMPARE(list->visualRect(bubble).height(), expected());
    const int wideWidth = w.width(), wide = list->visualRect(bubble).height();
    QVERIFY(wide > ChatCells::BubbleHeight(QStringLiteral("y")));  // longer than one line's worth
    w.resize(400, 600);
    // Waits for "narrower than before" and not for 400, since the window may stop at a larger
    // minimum. The height comparison further down needs no more than that.
    QTRY_VERIFY(w.width() < wideWidth);
    QTRY_COMPARE(list->visualRect(bubble).height(), expected());
    QVERIFY2(list->visualRect(bubble).height() > wide,
             qPrintable(QStringLiteral("%1 wide: %2, %3 wide: %4").arg(wideWidth).arg(wide).arg(w.width())
                            .arg(list->visualRect(bubble).height())));
  }

  // Once the bubbles outgrow the window the vertical scroll bar comes, and
  // the bubbles narrow with the viewport: no horizontal bar, no edge cut.
  void bubblesReflowWhenTheScrollBarComes() {
    QList<ChatPtr> items;
    // Extends the thread to the given length and keeps the items it has: add(2) makes CH0 and CH1,
    // add(30) then appends CH2 to CH29. The bubbles already shown keep their ids, so the window
    // sees a growing thread and not a new one.
    auto add = [&](int upTo) {
      for (int i = int(items.size()); i < upTo; ++i)
        items << item(QStringLiteral("CH%1").arg(i), "TR", "MM", maya, QStringLiteral("message %1").arg(i), now.addSecs(i - 100));
      world().setThread("TR", entity(items.first(), items));
    };
    add(2);
    ChatMessage w("TR");
    w.resize(500, 500);
    w.show();
    // The visibility of a scroll bar means something only in a window that is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(w.bubbles()->bubbleCount(), 2);
    QListView *list = w.form()->listView;
    // Two bubbles must fit, or the later check would not show the bar arriving.
    QVERIFY(!list->verticalScrollBar()->isVisible());
    add(30);
    w.ChatReceived("TR");
    QTRY_COMPARE(w.bubbles()->bubbleCount(), 30);
    QTRY_VERIFY(list->verticalScrollBar()->isVisible());
    // Checks the right edge of each row, including those scrolled out of view, as the bar takes
    // its width from all of them. QRect::right() is the last column inside the rectangle, so a
    // value equal to the viewport's width is already one column outside.
    auto allInside = [&] {
      for (int r = 0; r < w.bubbles()->model()->rowCount(); ++r)
        if (list->visualRect(w.bubbles()->model()->index(r)).right() >= list->viewport()->width()) return false;
      return true;
    };
    QTRY_VERIFY(allInside());
    QVERIFY(!list->horizontalScrollBar()->isVisible());
  }

  void sendingNothing() {
    world().setThread("TS", entity(item("CH1", "TS", "MM", maya, "x", now), {}));
    ChatMessage w("TS");
    w.sendButton();  // empty entry
    // The cursor changes the format of the empty document directly, giving an entry that carries
    // styling but still has no text.
    QTextCursor c(w.form()->textMsg->document());
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    c.setCharFormat(bold);  // styling and no characters
    w.sendButton();
    // The Return key is tried as well as the button, because both can send and both must ignore an
    // entry without characters.
    QTest::keyClick(w.form()->textMsg, Qt::Key_Return);
    drain();
    QCOMPARE(world().taken().filter("chat "), QStringList());
    // A word goes out once, and the entry empties.
    QTest::keyClicks(w.form()->textMsg, QStringLiteral("hello"));
    QTest::keyClick(w.form()->textMsg, Qt::Key_Return);
    // The record holds a single send, written as the text and the thread id with a bar between
    // them, so none of the three empty attempts got through.
    QCOMPARE(world().taken().filter("chat "), QStringList{"chat hello|TS"});
    QVERIFY(w.form()->textMsg->toPlainText().isEmpty());
  }

  // The style toggles show the style of the text at the cursor (which is
  // what typed text takes), in the chat and the message window.
  void styleTogglesFollowTheCursor_data() {
    QTest::addColumn<bool>("chat");
    QTest::addColumn<int>("toggle");  // 0 bold, 1 italic, 2 underline
    // Two windows and three toggles give six rows, since each window has its own entry and its own
    // buttons.
    for (bool chat : {true, false})
      for (int t = 0; t < 3; ++t)
        QTest::addRow("%s %s", chat ? "chat" : "message", t == 0 ? "bold" : t == 1 ? "italic" : "underline") << chat << t;
  }
  void styleTogglesFollowTheCursor() {
    QFETCH(bool, chat);
    QFETCH(int, toggle);
    world().setThread("TB", entity(item("CH1", "TB", "MM", maya, "x", now)));
    // The test owns the chat window, which is made in the chat rows alone. The message window is
    // in the handler's list instead and is left to the reset in init().
    std::unique_ptr<ChatMessage> chatWindow;
    QWidget *window = nullptr;
    QTextEdit *entry = nullptr;
    QList<QToolButton *> toggles;
    if (chat) {
      chatWindow = std::make_unique<ChatMessage>("TB");
      window = chatWindow.get();
      entry = chatWindow->form()->textMsg;
      toggles = {chatWindow->form()->boldButton, chatWindow->form()->italicButton, chatWindow->form()->underlineButton};
    } else {
      MessagingHandler::sharedHandler()->NewMessageWithStartDestination("emma");
      MessageWindow *w = MessagingHandler::sharedHandler()->windows().last();
      window = w;
      entry = w->form()->MessageEntryField;
      toggles = {w->form()->boldButton, w->form()->italicButton, w->form()->underlineButton};
    }
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QToolButton *button = toggles.at(toggle);
    // The entry becomes "plain styled", with the toggle switched on between the two words, so its
    // two ends differ in style and moving the cursor from one to the other has to flip the button.
    QTest::keyClicks(entry, "plain ");
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(button->isChecked());
    QTest::keyClicks(entry, "styled");
    QTest::keyClick(entry, Qt::Key_Home);
    QVERIFY2(!button->isChecked(), "the cursor is in plain text");
    QTest::keyClick(entry, Qt::Key_End);
    QVERIFY2(button->isChecked(), "the cursor is in styled text");
    // The styles are independent: turning one on must not light either of the others.
    for (QToolButton *other : toggles)
      if (other != button) QVERIFY(!other->isChecked());
    // What is typed follows the toggles as shown: plain at the start.
    QTest::keyClick(entry, Qt::Key_Home);
    QTest::keyClicks(entry, "A");
    QTextCursor at(entry->document());
    // QTextCursor::charFormat() describes the character before the cursor, so position 1 gives the
    // format of the "A" just typed at the start.
    at.setPosition(1);
    const QTextCharFormat typed = at.charFormat();
    // All three styles are checked whichever toggle the row is about, and the weight is compared
    // with a limit because plain text needs no exact weight.
    QVERIFY(typed.fontWeight() < QFont::DemiBold && !typed.fontItalic() && !typed.fontUnderline());
    QVERIFY(!button->isChecked());
  }

  // ----------------------------------------------------------- images

  void messagingImages_data() {
    // The names are grouped by the square size in pixels that the buttons and rows using them
    // expect.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    for (const char *n : {"Messages32", "Participants32", "Chat-SendMessage"}) QTest::newRow(n) << n << 32;
    for (const char *n : {"FontBold16", "FontItalic16", "FontUnderline16", "FontBold16_selected", "FontItalic16_selected",
                          "FontUnderline16_selected", "RedCross16", "PageRight", "PageLeft", "message16"})
      QTest::newRow(n) << n << 16;
    for (const char *n : {"ChatAction-Reply", "ChatAction-Reply-Hover"}) QTest::newRow(n) << n << 22;
  }
  void messagingImages() {
    QFETCH(QString, name);
    QFETCH(int, size);
    const QImage image = ImageGenerator::ImageFromFileName(name);
    // A null QImage measures 0 by 0, so this also fails for a name that yields no image.
    QCOMPARE(image.size(), QSize(size, size));
  }

  void buttonsShowImagesNotWords() {
    world().setThread("TI", entity(item("CH1", "TI", "MM", maya, "x", now)));
    ChatMessage chat("TI");
    for (QToolButton *b : {chat.form()->sendBtn, chat.form()->messagesBtn, chat.form()->participantsBtn,
                           chat.form()->boldButton, chat.form()->italicButton, chat.form()->underlineButton}) {
      // The object name is printed on failure, as the loop would otherwise not say which button
      // has no icon.
      QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
      QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
    }
    QVERIFY(chat.form()->sendBtn->text().isEmpty());
    MessagingHandler::sharedHandler()->NewMessageWithStartDestination("emma");
    MessageWindow *w = MessagingHandler::sharedHandler()->windows().first();
    // A pressed toggle shows its own image.
    const QIcon bold = w->form()->boldButton->icon();
    // QIcon falls back to the unpressed picture when it has none for the pressed state, and the
    // two pixmaps would then be equal. A difference therefore proves that the toggle has a picture
    // of its own.
    QVERIFY(bold.pixmap(16, QIcon::Normal, QIcon::On).toImage() != bold.pixmap(16, QIcon::Normal, QIcon::Off).toImage());
    MessageHistoryWindow history;
    for (QToolButton *b : {history.form()->DeleteBtn, history.form()->PageUpBtn, history.form()->PageDownBtn})
      QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
    QVERIFY(history.form()->DeleteBtn->text().isEmpty());
  }

  // ----------------------------------------------------- window handler

  void threadWindowByServerVersion_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("chat");
    // The rows lie on both sides of the change, which comes at 3.0: below it a thread opens in the
    // message window, from it on in the chat window.
    QTest::newRow("2.9: message window") << "2.9" << false;
    QTest::newRow("3.0: chat window") << "3.0" << true;
    QTest::newRow("3.2: chat window") << "3.2" << true;
  }
  void threadWindowByServerVersion() {
    QFETCH(QString, version);
    QFETCH(bool, chat);
    // Set before a thread is opened, as the version decides which kind of window is made.
    setBaseVersion(version);
    ChatWindowHandler *h = ChatWindowHandler::sharedHandler();
    h->NewChatWithThreadId("T7");
    // Opening the same thread again must reuse its window, hence the count of one.
    h->NewChatWithThreadId("T7");
    QCOMPARE(h->windowCount(), 1);
    QVERIFY(h->windowFor("T7"));
    // windowFor() returns a type common to both kinds, so the casts tell them apart. The two
    // comparisons together require exactly one of them to succeed.
    QCOMPARE(qobject_cast<ChatMessage *>(h->windowFor("T7")) != nullptr, chat);
    QCOMPARE(qobject_cast<MessageWindow *>(h->windowFor("T7")) != nullptr, !chat);
  }

  void alertRouting_data() {
    QTest::addColumn<QString>("writer");  // "colleague", "me", "none"
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("window");  // "none", "shown", "hidden"
    QTest::addColumn<bool>("notified");
    QTest::addColumn<bool>("opened");
    // In all six rows notified and opened are opposites. A notification is given for an MM alert
    // by a colleague whose thread is not in view, and a hidden window counts as not in view; in
    // the other cases the window is shown.
    QTest::newRow("colleague, no window") << "colleague" << "MM" << "none" << true << false;
    QTest::newRow("colleague, hidden window") << "colleague" << "MM" << "hidden" << true << false;
    QTest::newRow("colleague, window in view") << "colleague" << "MM" << "shown" << false << true;
    QTest::newRow("own message from elsewhere") << "me" << "MM" << "none" << false << true;
    QTest::newRow("another kind of alert") << "colleague" << "MC" << "none" << false << true;
    QTest::newRow("no alert at all") << "none" << "" << "none" << false << true;
  }
  void alertRouting() {
    QFETCH(QString, writer);
    QFETCH(QString, kind);
    QFETCH(QString, window);
    QFETCH(bool, notified);
    QFETCH(bool, opened);
    ChatPtr type = item("CH1", "T9", "MM", maya, "x", now);
    // A null alert makes entity() leave the key out. The angle brackets in the text are there to
    // show further down that it reaches the notification unchanged.
    ChatPtr alert = writer == "none" ? ChatPtr() : item("CH2", "T9", kind, writer == "me" ? world().me : maya, "Lunch <now>?", now);
    world().setThread("T9", entity(type, {}, alert));
    ChatWindowHandler *h = ChatWindowHandler::sharedHandler();
    if (window != "none") {
      h->NewChatWithThreadId("T9");
      // The hidden window stays registered with the handler, so this row differs from "no window"
      // in that windowFor() still finds it.
      if (window == "hidden") h->windowFor("T9")->hide();
    }
    h->AlertReceived("T9");
    h->AlertReceived("*");  // ignored
    QTRY_COMPARE(center->delivered().size(), notified ? 1 : 0);
    // The handler may have no window for the thread at all, so the pointer is tested before its
    // visibility is asked.
    QTRY_COMPARE(h->windowFor("T9") && h->windowFor("T9")->isVisible(), opened);
    // The remaining checks read the first notification, which exists just in the rows that expect
    // one.
    if (!notified) return;
    const UserNotification n = center->delivered().first();
    // Chat notifications put "CHAT|" before the thread id, while those of the message handler use
    // the bare id, as messageRouting shows.
    QCOMPARE(n.identifier, QStringLiteral("CHAT|T9"));
    QCOMPARE(n.title, QStringLiteral("New message"));
    QCOMPARE(n.informativeText, QStringLiteral("Maya Okafor: Lunch <now>?"));  // plain text
    QVERIFY(n.hasReplyButton);
    QCOMPARE(n.contentImage.size(), QSize(64, 64));
  }

  void notificationClickOpensThread() {
    world().setThread("T5", entity(item("CH1", "T5", "MM", maya, "x", now)));
    // No events are processed between this call and the check after it, so a window made inside
    // the call itself would fail the test.
    ChatWindowHandler::sharedHandler()->ChatPop("T5");
    QVERIFY(!ChatWindowHandler::sharedHandler()->windowFor("T5"));  // queued
    QTRY_VERIFY(ChatWindowHandler::sharedHandler()->windowFor("T5"));
  }

  void answersFromWorkerThreadMakeWidgetsOnGuiThread() {
    // With this version the thread opened below gets a message window, which again must be made on
    // the GUI thread.
    setBaseVersion("2.9");
    ChatWindowHandler *h = ChatWindowHandler::sharedHandler();
    MessagingHandler *m = MessagingHandler::sharedHandler();
    // An MC alert opens the thread's window and gives no notification, so the one notification
    // counted at the end can come from message M2 alone.
    world().setThread("T1", entity(item("CH1", "T1", "MC", maya, "x", now), {}, item("CH1", "T1", "MC", maya, "x", now)));
    // Both handlers are fetched on the GUI thread beforehand, so the worker uses existing objects
    // and does not cause their creation.
    QThread *worker = QThread::create([h, m] {
      // An answer no window asked for: nothing is made, nothing asked.
      h->MessagesReturned({message("M1", "T0", "x")}, "T0");
      m->MessagesReturned({message("M1", "T0", "x")}, "T0");
      h->AlertReceived("T1");
      m->MessageReceived(message("M2", "MT1", "hello"));
    });
    worker->start();
    // wait() blocks the GUI thread without processing events. A handler that waited for the GUI
    // thread would get no answer and run into the ten seconds, so the calls must hand their work
    // over and return.
    QVERIFY(worker->wait(10000));
    // A thread made by QThread::create() belongs to the caller, and it may be deleted here because
    // wait() has confirmed that it ended.
    delete worker;
    QTRY_VERIFY(h->windowFor("T1"));
    QCOMPARE(h->windowFor("T1")->thread(), QThread::currentThread());
    // Checked after T1's window has appeared, as the worker delivered the answers for T0 before
    // the alert for T1.
    QVERIFY(!h->windowFor("T0"));
    QTRY_COMPARE(center->delivered().size(), 1);
    const QList<QWidget *> all = QApplication::allWidgets();
    // Covers the children as well, so a single button or view made on the worker would be found.
    for (QWidget *w : all) QCOMPARE(w->thread(), QThread::currentThread());
  }

  // ---------------------------------------------------- messaging handler

  void messageRouting() {
    MessagingHandler *h = MessagingHandler::sharedHandler();
    h->NewMessageWithThreadId("abc", "emma");
    QCOMPARE(h->windows().size(), 1);
    // Ids compare without case: the window of abc takes a message of ABC.
    h->routeMessage(message("M1", "ABC", "hello"));
    h->routeMessage(message("", "abc", "no id"));
    h->routeMessage(message("M2", "other", "elsewhere"));
    h->routeMessage(message("M3", "other", "again"));
    drain();
    QTRY_VERIFY(h->windows().first()->form()->AllMessagesTextView->toPlainText().contains("hello"));
    QVERIFY(!h->windows().first()->form()->AllMessagesTextView->toPlainText().contains("no id"));
    const QList<UserNotification> n = center->delivered();
    // Four messages but three notifications. M1 went into the open window and is not announced;
    // the one without an id is not shown there and is announced under "abc"; M2 and M3 belong to a
    // thread without a window and are announced one by one.
    QCOMPARE(n.size(), 3);
    QCOMPARE(n.at(0).identifier, QStringLiteral("abc"));
    QCOMPARE(n.at(1).identifier, QStringLiteral("other"));
    QCOMPARE(n.at(1).title, QStringLiteral("emma"));
    const QStringList marks = world().taken().filter("received");
    // Each message is marked as received whether it was shown or announced, and in order of
    // arrival. The one without an id is marked too, with an empty id.
    QCOMPARE(marks, (QStringList{"received M1", "received ", "received M2", "received M3"}));
  }

  // A reply typed into a message notification goes to the message's
  // writer and shows in the thread as the user's own, once; the server's
  // copy of it is not announced, the colleague's next message is. With no
  // writer known, the text waits in the thread's entry.
  void replyFromAMessageNotification_data() {
    QTest::addColumn<bool>("windowOpen");
    QTest::addColumn<bool>("loggedOut");  // no session to send through
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QStringList>("sends");
    QTest::addColumn<QString>("entry");     // left in the thread's entry
    QTest::addColumn<int>("notifications");  // of the copy and the colleague's answer
    // The single notification is for the colleague's "Thanks"; the server's copy of the user's own
    // reply adds none.
    QTest::newRow("no window") << false << false << "emma" << QStringList{"send emma|On my way|MT1"} << "" << 1;
    QTest::newRow("thread's window open") << true << false << "emma" << QStringList{"send emma|On my way|MT1"} << ""
                                          << 0;
    // The unsent text needs a window to wait in, so one is opened for the thread. "Thanks" then
    // arrives in that open window, which is why no notification is expected here or in the
    // logged-out row.
    QTest::newRow("writer unknown") << false << false << "" << QStringList() << "On my way" << 0;
    QTest::newRow("logged out") << false << true << "emma" << QStringList() << "On my way" << 0;
  }
  void replyFromAMessageNotification() {
    QFETCH(bool, windowOpen);
    QFETCH(bool, loggedOut);
    QFETCH(QString, writer);
    QFETCH(QStringList, sends);
    QFETCH(QString, entry);
    QFETCH(int, notifications);
    setBaseVersion("2.9");
    MessagingHandler *h = MessagingHandler::sharedHandler();
    if (windowOpen) h->NewMessageWithThreadId("MT1", QString());
    if (loggedOut) {
      // The session of a client that is not logged in: what it is given is gone.
      MessageWindow::SetSendHook(nullptr);
      Session::ResetSharedSession();
      QVERIFY(!Session::SharedSession()->isLoggedIn());
    }
    h->ReplyFromNotification(QStringLiteral("On my way"), QStringLiteral("MT1"), writer);
    // A send is recorded as destination, text and thread id, so this shows that the reply went to
    // the message's writer and stayed in the same thread.
    QCOMPARE(world().taken().filter("send"), sends);
    // An open window shows it at once, before the server's copy.
    if (windowOpen) QCOMPARE(h->windows().first()->form()->AllMessagesTextView->toPlainText().count("On my way"), 1);
    // The server has a copy to return only if something was sent. The copy carries the local
    // user's names, and by these it must be recognised as the user's own.
    if (!sends.isEmpty()) {
      MessagePtr copy = message("M9", "MT1", "On my way");
      copy->setUserCreatedShortname(QStringLiteral("reception"));
      copy->setUserCreatedName(QStringLiteral("Reception Desk"));
      h->routeMessage(copy);
    }
    // Written by emma, the default of message(), so this is the colleague's next message.
    h->routeMessage(message("M10", "MT1", "Thanks"));
    drain();
    QCOMPARE(center->delivered().size(), notifications);
    if (notifications) QCOMPARE(center->delivered().last().informativeText, QStringLiteral("Thanks"));
    // A window is expected if one was open before or if text had to be kept, and none otherwise: a
    // reply that was sent does not open one.
    QCOMPARE(h->windows().size(), windowOpen || !entry.isEmpty() ? 1 : 0);
    if (h->windows().isEmpty()) return;
    MessageWindow *w = h->windows().first();
    QCOMPARE(w->MessagingThreadId(), QStringLiteral("MT1"));
    QCOMPARE(w->form()->MessageEntryField->toPlainText(), entry);
    QTRY_VERIFY(w->form()->AllMessagesTextView->toPlainText().contains("Thanks"));
    const QString transcript = w->form()->AllMessagesTextView->toPlainText();
    // One when the reply was sent, although it came twice, first as typed and then as the server's
    // copy M9; zero when it was not. The header count below is the same, so the copy did not add
    // an entry under "Reception Desk" either.
    QCOMPARE(transcript.count("On my way"), sends.size());
    QCOMPARE(transcript.count(" - Me  "), sends.size());
  }

  // A reply typed into a chat notification (3.0): what was typed reaches the
  // thread as the chat window would send it, and waits in the thread's entry
  // while nothing can be sent.
  void replyFromAChatNotification_data() {
    QTest::addColumn<bool>("loggedOut");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("sends");
    QTest::addColumn<QString>("entry");
    QTest::newRow("plain") << false << "On my way" << QStringList{"chat On my way|T1"} << "";
    // The send carries markup, so typed characters that have a meaning there must be escaped: "&"
    // becomes "&amp;" and "<b>" becomes "&lt;b&gt;". Otherwise the reply would arrive as bold
    // text.
    QTest::newRow("characters of markup") << false << "Tom & Jerry <b>now</b>"
                                          << QStringList{"chat Tom &amp; Jerry &lt;b&gt;now&lt;/b&gt;|T1"} << "";
    // Text kept in the entry has not been sent, so it is expected exactly as typed.
    QTest::newRow("logged out") << true << "On my way" << QStringList() << "On my way";
  }
  void replyFromAChatNotification() {
    QFETCH(bool, loggedOut);
    QFETCH(QString, typed);
    QFETCH(QStringList, sends);
    QFETCH(QString, entry);
    setBaseVersion("3.0");
    world().setThread("T1", entity(Chat::New()));
    ChatHandler::sharedHandler();  // made at start-up; installs the chat side's reply
    if (loggedOut) {
      ChatMessage::SetSendHook(nullptr);
      Session::ResetSharedSession();
      QVERIFY(!Session::SharedSession()->isLoggedIn());
    }
    // As the notification's reply reaches the application.
    BridgeNeighbours::Defaults().sendMessageToThread(typed, QStringLiteral("T1"));
    drain();
    // The pattern is tied to the start of the record, so other records that merely contain the
    // word are left out.
    QCOMPARE(world().taken().filter(QRegularExpression("^chat ")), sends);
    ChatWindowHandler *windows = ChatWindowHandler::sharedHandler();
    // A reply that can be sent needs no window; a chat window is opened just to hold text that
    // could not go out.
    QCOMPARE(windows->windowCount(), entry.isEmpty() ? 0 : 1);
    if (entry.isEmpty()) return;
    auto *chat = dynamic_cast<ChatMessage *>(windows->windowFor("T1"));
    QVERIFY(chat);
    QCOMPARE(chat->form()->textMsg->toPlainText(), entry);
  }

  void openWindowComesToFront() {
    MessagingHandler *h = MessagingHandler::sharedHandler();
    h->NewMessageWithThreadId("t1", "emma");
    // A guarded pointer, because the windows may be destroyed at the end of the test and the last
    // checks must still be able to ask.
    QPointer<MessageWindow> thread = h->windows().first();
    QVERIFY(QTest::qWaitForWindowActive(thread));
    h->NewMessageWithStartDestination("emma");
    h->NewMessageWithStartDestination("emma");
    // A start destination opens a new window each time, even when it is the same one: one thread
    // window and two new ones make three. A thread id, in contrast, leads back to the window it
    // has.
    QCOMPARE(h->windows().size(), 3);
    QPointer<MessageWindow> newest = h->windows().last();
    QVERIFY(QTest::qWaitForWindowActive(newest));
    // The thread's window must be out of the foreground first, or its return below would prove
    // nothing.
    QVERIFY(QApplication::activeWindow() != thread);
    // The thread's window again, minimised meanwhile: no second window, and
    // that one comes back and to the front (its short name is not used).
    thread->showMinimized();
    h->NewMessageWithThreadId("t1", "someone else");
    QCOMPARE(h->windows().size(), 3);
    QVERIFY(QTest::qWaitForWindowActive(thread));
    QCOMPARE(QApplication::activeWindow(), thread.data());
    QVERIFY(thread->isVisible() && !thread->isMinimized());
    h->MessagesCleared();
    // The handler's list is empty at once, while the windows themselves may take until later to
    // go, hence the waits that accept either a destroyed or a hidden window.
    QCOMPARE(h->windows().size(), 0);
    QTRY_VERIFY(!thread || !thread->isVisible());
    QTRY_VERIFY(!newest || !newest->isVisible());
  }

  // ------------------------------------------------------ message window

  void sendToDestinations() {
    MessagingHandler *h = MessagingHandler::sharedHandler();
    // Spaces around the separators and an empty part are included on purpose. The title keeps the
    // text as given, while the names are trimmed before they are confirmed.
    h->NewMessageWithStartDestination("emma; aisha ;; ben");
    MessageWindow *w = h->windows().first();
    QCOMPARE(w->windowTitle(), QStringLiteral("Chat emma; aisha ;; ben"));
    w->DestinationTextChanged();
    const QStringList confirms = world().taken().filter("confirm");
    // The text has four parts between its separators, and the empty one asks for no confirmation.
    QCOMPARE(confirms.size(), 3);
    // ben is refused; the others are confirmed.
    for (const QString &c : confirms) {
      // A record reads "confirm emma|" and then the id of the request. mid(8) skips the word and
      // its space, the first section is the name and the rest is the id that the answer has to
      // carry.
      const QString name = c.mid(8).section('|', 0, 0), id = c.section('|', 1);
      h->DestinationConfirmed(name != "ben", id);
    }
    // The entry is rewritten with one space after each separator. The empty part stays, as does
    // the refused name, so the user can still see and correct it.
    QTRY_VERIFY(w->form()->TextFieldView->document()->toPlainText() == QStringLiteral("emma; aisha; ; ben"));
    QVERIFY(w->GetDestinationConfirmedForName("emma"));
    QVERIFY(!w->GetDestinationConfirmedForName("ben"));
    w->form()->MessageEntryField->setPlainText("Hello");
    w->form()->boldButton->setChecked(true);
    w->TextEntered();
    // Sending also puts the style toggles back, so the next message starts plain.
    QVERIFY(!w->form()->boldButton->isChecked());
    const QStringList sends = world().taken().filter("send");
    const QString t = w->MessagingThreadId();
    // There is one send for each confirmed destination, in the order they were entered and with
    // the same thread id, so the answers come back to this window.
    QCOMPARE(sends, (QStringList{"send emma|Hello|" + t, "send aisha|Hello|" + t}));
    const QString transcript = w->form()->AllMessagesTextView->toPlainText();
    // Two sends still make one entry in the transcript, and the refused destination is named there
    // instead of being dropped silently.
    QCOMPARE(transcript.count("Hello"), 1);
    QVERIFY(transcript.contains("Not sent to: ben"));
    QVERIFY(transcript.contains(" - Me  "));
    QVERIFY(w->form()->MessageEntryField->toPlainText().isEmpty());
    // A thread id made by the window is in lower case.
    QCOMPARE(t, t.toLower());
  }

  void nothingToSend() {
    MessagingHandler *h = MessagingHandler::sharedHandler();
    h->NewMessageWithStartDestination(QString());
    MessageWindow *w = h->windows().first();
    // With no destination the text must stay in the entry, or the user would lose what was typed.
    w->form()->MessageEntryField->setPlainText("kept");
    w->TextEntered();  // no destinations
    QCOMPARE(w->form()->MessageEntryField->toPlainText(), QStringLiteral("kept"));
    QVERIFY(world().taken().filter("send").isEmpty());
  }

  void transcriptOrder() {
    MessagingHandler *h = MessagingHandler::sharedHandler();
    h->NewMessageWithThreadId("mt", "emma");
    MessageWindow *w = h->windows().first();
    QCOMPARE(w->GetPreviousThreadIdentifier(), QStringLiteral("mt"));
    h->MessagesReturned({message("A", "mt", "first"), message("B", "mt", "second"), message("C", "mt", "third")}, "mt");
    // The message says it belongs to "mt", but the answer is for "other". The second argument
    // decides, so this window must not take it.
    h->MessagesReturned({message("X", "mt", "wrong")}, "other");
    QTRY_VERIFY(w->form()->AllMessagesTextView->toPlainText().contains("third"));
    // The id B is known already, so the message is dropped although its text differs: the first
    // version shown stays.
    w->UpdateWithMessage(message("B", "mt", "second again"));  // shown already
    w->UpdateWithMessage(message("D", "mt", "fourth"));
    QTRY_VERIFY(w->form()->AllMessagesTextView->toPlainText().contains("fourth"));
    const QString text = w->form()->AllMessagesTextView->toPlainText();
    // Each neighbouring pair is compared, which together fixes the order of all four messages and
    // puts the later update after the answer.
    QVERIFY(text.indexOf("first") < text.indexOf("second"));
    QVERIFY(text.indexOf("second") < text.indexOf("third"));
    QVERIFY(text.indexOf("third") < text.indexOf("fourth"));
    QVERIFY(!text.contains("again"));
    QVERIFY(!text.contains("wrong"));
  }

  void headerText_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("dated");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no date") << "emma" << false << " - emma  \r\n";
    // The sender is compared with the login "reception" without regard to case and is then shown
    // as "Me".
    QTest::newRow("local login any case") << "RECEPTION" << false << " - Me  \r\n";
    QTest::newRow("literal Me") << "Me" << false << " - Me  \r\n";
    // The expected text is empty because it depends on the locale's date format, so the test
    // builds it itself.
    QTest::newRow("dated") << "emma" << true << "";
  }
  void headerText() {
    QFETCH(QString, sender);
    QFETCH(bool, dated);
    QFETCH(QString, shown);
    MessagePtr m = message("1", "t", "x");
    m->setUserCreatedName(sender);
    // An hour and a minute below ten show that both are padded, giving "09:07".
    if (dated) m->setCreatedDate(QDateTime(QDate(2024, 3, 5), QTime(9, 7)));
    const QString h = MessageWindow::HeaderText(m, "Me", "reception");
    if (dated)
      QVERIFY(h.startsWith(QLocale().toString(QDate(2024, 3, 5), QLocale::ShortFormat) + " - 09:07 - emma"));
    else
      QCOMPARE(h, shown);
  }

  // ------------------------------------------------------ message history

  void historyPages() {
    MessageHistoryWindow w;
    MessageHistoryOutlineDataModel *m = w.DataSource();
    // Opening the window asks for the first page once, without a click.
    QTRY_COMPARE(world().taken().filter("page").size(), 1);
    // Kept to play the late answer further down: the identifier belongs to the request for page 1
    // and is replaced when another page is asked for.
    const QString first = m->Identifier();
    // Sets the sent date, by which the list sorts messages into days. The pointer is shared, so
    // the message passed in is itself changed and then handed on.
    auto sent = [](MessagePtr x, const QDateTime &t) {
      x->setSentDate(t);
      x->setDestination("201");
      return x;
    };
    w.PageUpClick();
    QCOMPARE(w.form()->PageNumber->text(), QStringLiteral("2"));
    QCOMPARE(m->PageNumber(), 2);
    // The late answer to page 1 is ignored.
    m->MessagesReturned({sent(message("1", "t1", "late"), QDateTime::currentDateTime())}, first);
    // Carries the current identifier and is therefore accepted, so the one row that follows comes
    // from this answer and not from the late one.
    m->MessagesReturned({sent(message("2", "t2", "page two"), QDateTime::currentDateTime())}, m->Identifier());
    QTRY_COMPARE(m->rowCount(), 1);
    // The model is a tree: top rows are days, and the messages are children of their day.
    QCOMPARE(m->rowCount(m->index(0, 0)), 1);
    QCOMPARE(m->messageAt(m->index(0, 0, m->index(0, 0)))->ID(), QStringLiteral("2"));
    // New messages leave page 2 alone.
    m->MessageReceived(sent(message("3", "t3", "new"), QDateTime::currentDateTime()));
    drain();
    QCOMPARE(m->rowCount(m->index(0, 0)), 1);
    w.PageDownClick();
    // The first click goes from page 2 to page 1, and the second has to stop there.
    w.PageDownClick();
    QCOMPARE(w.form()->PageNumber->text(), QStringLiteral("1"));
    w.form()->PageNumber->setText("abc");
    // Text that is not a number must not change the page, and the field goes back to the page in
    // use.
    w.PageEditedManually();
    QCOMPARE(w.form()->PageNumber->text(), QStringLiteral("1"));
    // Messages of two threads sent on two days: 4 goes under "Today" and 5 under "Yesterday".
    m->MessagesReturned({sent(message("4", "t4", "a"), QDateTime::currentDateTime()),
                         sent(message("5", "t5", "b"), QDateTime::currentDateTime().addDays(-1))},
                        m->Identifier());
    QTRY_COMPARE(m->rowCount(), 2);
    QCOMPARE(m->data(m->index(0, MessageHistoryOutlineDataModel::FromColumn), Qt::DisplayRole).toString(), QStringLiteral("Today"));
    QCOMPARE(m->data(m->index(1, MessageHistoryOutlineDataModel::FromColumn), Qt::DisplayRole).toString(), QStringLiteral("Yesterday"));
    // A new message of a listed thread moves it first.
    m->MessageReceived(sent(message("6", "t5", "newest"), QDateTime::currentDateTime()));
    // Thread t5 has one row, so message 6 replaces message 5 and takes the thread from "Yesterday"
    // to "Today". That makes two rows today and leaves yesterday without any, so its day row goes
    // as well.
    QTRY_COMPARE(m->rowCount(m->index(0, 0)), 2);
    QCOMPARE(m->messageAt(m->index(0, 0, m->index(0, 0)))->ID(), QStringLiteral("6"));
    QCOMPARE(m->rowCount(), 1);
    // Filter without a new request.
    const int pages = world().taken().filter("page").size();
    // Part of the writer's name in another case: "EMM" matches "emma", so both rows stay.
    m->SetSearchString("EMM");
    QTRY_COMPARE(m->rowCount(m->index(0, 0)), 2);
    m->SetSearchString("nobody");
    QTRY_COMPARE(m->rowCount(), 0);
    // The filter works on the messages already held, so searching and clearing the search must ask
    // the server for nothing.
    QCOMPARE(world().taken().filter("page").size(), pages);
    m->SetSearchString(QString());
    QTRY_COMPARE(m->rowCount(), 1);
    // The server cleared the messages: the list empties.
    m->MessagesCleared();
    QTRY_COMPARE(m->rowCount(), 0);
    // Clearing the filter brings back rows that were merely hidden. Nothing returns here, which
    // shows that the messages themselves are gone.
    m->SetSearchString(QString());
    drain();
    QCOMPARE(m->rowCount(), 0);
  }

  void historyDeleteAsksFirst() {
    MessageHistoryWindow w;
    MessageHistoryOutlineDataModel *m = w.DataSource();
    MessagePtr x = message("1", "t1", "x");
    x->setSentDate(QDateTime::currentDateTime());
    // The answer uses the model's current identifier; with another one it would be ignored and the
    // list would stay empty.
    m->MessagesReturned({x}, m->Identifier());
    QTRY_COMPARE(m->rowCount(), 1);
    QVERIFY(!w.form()->DeleteBtn->isEnabled());
    // Selects the message below the day row, since the button is enabled for a message and not for
    // a day.
    w.form()->OutlineView->setCurrentIndex(m->index(0, 0, m->index(0, 0)));
    QVERIFY(w.form()->DeleteBtn->isEnabled());
    int asked = 0;
    // Replaces the question to the user, so no dialog blocks the test, and answers no while
    // counting how often it was asked.
    w.confirmDelete = [&asked](const QString &) {
      ++asked;
      return false;
    };
    const int pages = world().taken().filter("page").size();
    w.DeleteBtnClick();
    QCOMPARE(asked, 1);
    QCOMPARE(world().taken().filter("page").size(), pages);  // declined: nothing deleted, nothing asked again
    // Moving the selection from the message to its day row must disable the button again.
    w.form()->OutlineView->setCurrentIndex(m->index(0, 0));
    QVERIFY(!w.form()->DeleteBtn->isEnabled());
  }
};

// Creates the QApplication that the widgets need and runs the private slots. The moc output is
// included below it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMessagingWindows)
#include "tst_messaging_windows.moc"
