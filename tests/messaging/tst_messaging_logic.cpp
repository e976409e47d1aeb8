// The messaging logic without windows: initials avatars, the message markup
// both ways, cell and bubble heights, destinations, the thread list's pages
// and titles, the message history's names, filter and days.
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "messaging/ChatFileServer.h"
#include "messaging/ChatListCells.h"
#include "messaging/ChatThreadList.h"
#include "messaging/InitialAvatar.h"
#include "messaging/MessageHistoryOutlineDataModel.h"
#include "messaging/MessageMarkup.h"
#include "messaging/MessagingDestinations.h"
#include "platform/UserDefaults.h"

namespace {
// Feeds tables of small inputs to the messaging functions and compares the exact results, so each
// row pins down one rule. A slot ending in _data fills the table, and its namesake fetches one row
// at a time. user() and styled() build the inputs that plain table cells cannot hold. The tests
// share one in-memory settings store and one local user, U1, and init() resets both before each
// row, so a setting made by one row does not reach the next.
UserPtr user(const QString &id, const QString &shortName, const QString &name) {
  UserPtr u = User::New();
  u->setID(id);
  u->setShortName(shortName);
  u->setName(name);
  return u;
}

// Builds a document from segments "text|biu" (b bold, i italic, u underline, s strike).
QTextDocument *styled(const QStringList &segments, QObject *parent) {
  // The document belongs to parent; the tests pass themselves, so it lives until the test object
  // goes.
  auto *doc = new QTextDocument(parent);
  QTextCursor c(doc);
  for (const QString &seg : segments) {
    // A segment that is just a newline starts a new paragraph instead of inserting text.
    if (seg == QLatin1String("\n")) {
      c.insertBlock();
      continue;
    }
    const QString text = seg.section(QLatin1Char('|'), 0, 0);
    // Without a '|' the style is empty and the text comes out plain; text that itself contains '|'
    // cannot be written this way.
    const QString style = seg.section(QLatin1Char('|'), 1);
    QTextCharFormat f;
    // Weight, slant and lines are set outright for each segment, so no style runs on from the
    // segment before.
    f.setFontWeight(style.contains(QLatin1Char('b')) ? QFont::Bold : QFont::Normal);
    f.setFontItalic(style.contains(QLatin1Char('i')));
    f.setFontUnderline(style.contains(QLatin1Char('u')));
    f.setFontStrikeOut(style.contains(QLatin1Char('s')));
    // The letter r colours the text red, for the row that expects colours to be dropped from the
    // markup.
    if (style.contains(QLatin1Char('r'))) f.setForeground(Qt::red);
    c.insertText(text, f);
  }
  return doc;
}
}  // namespace

class TestMessagingLogic : public QObject {
  Q_OBJECT
  MemoryUserDefaults defaults;

private slots:
  // The messaging code then reads its settings from this member, so a test prepares a case by
  // writing to defaults.
  void initTestCase() { BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults); }
  void init() {
    // Qt Test calls init() before each row as well as each test. The history row with no stored
    // login relies on this, and so do the photo rows, which expect no file server setting.
    defaults.removePersistentDomain();
    MessagingServices::SetLocalUserSource([] { return user("U1", "me", "Me Myself"); }, [] { return QStringLiteral("U1"); });
  }

  // The indexes run from 0 to 14, one for each of the 15 colours. The character 0x01FF has the low
  // byte 0xFF and expects 14, the last of them.
  void avatarColour_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("abc") << "abc" << 11;
    QTest::newRow("A") << "A" << 5;
    QTest::newRow("low byte 255") << QString(QChar(0x01FF)) << 14;
    QTest::newRow("only the low byte counts") << QString(QChar(0x0141)) << 5;  // 0x41 = 'A'
  }
  void avatarColour() {
    QFETCH(QString, name);
    QFETCH(int, index);
    QCOMPARE(InitialAvatar::ColorIndex(name), index);
    // The colour must be the table entry at the same index, so the two functions cannot drift
    // apart.
    QCOMPARE(InitialAvatar::GetUserNameColor(name), InitialAvatar::ColorTable().at(index));
  }

  // A name is tied to a position in the table, so moving entries would give names other colours.
  // Position 0 belongs to the empty name and 11 to "abc".
  void avatarColourTable() {
    const QList<QColor> t = InitialAvatar::ColorTable();
    QCOMPARE(t.size(), 15);
    QCOMPARE(t.first(), QColor(153, 180, 51));
    QCOMPARE(t.at(11), QColor(43, 87, 151));
    QCOMPARE(t.last(), QColor(238, 17, 17));
  }

  void avatarInitials_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letters");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blanks only") << "   \n " << "";
    // The letter keeps its case: "maya" gives "m", not "M".
    QTest::newRow("one word") << "maya" << "m";
    QTest::newRow("two words") << "Maya Okafor" << "MO";
    QTest::newRow("three words: first and last") << "Anna Maria Berg" << "AB";
    // Only blanks separate words here, so "Anna\tBerg" counts as one word and gives one letter.
    QTest::newRow("tab does not split") << "Anna\tBerg" << "A";
    QTest::newRow("outer blanks") << "  Leo Marsh  " << "LM";
    // The empty piece between two blanks is not taken for a word.
    QTest::newRow("double blank") << "Leo  Marsh" << "LM";
  }
  void avatarInitials() {
    QFETCH(QString, name);
    QFETCH(QString, letters);
    QCOMPARE(InitialAvatar::Initials(name), letters);
  }

  void avatarImage() {
    // An empty name has no initials, so the image is the bare background. Sampling each seventh
    // pixel from 0 to 63 tests 10 by 10 points.
    const QImage empty = InitialAvatar::createImage(QString());
    QCOMPARE(empty.size(), QSize(64, 64));
    // A plain square in colour 0: no letters anywhere.
    for (int y = 0; y < 64; y += 7)
      for (int x = 0; x < 64; x += 7) QCOMPARE(empty.pixelColor(x, y), QColor(153, 180, 51));
    // Outer blanks change neither the colour nor the letters.
    QCOMPARE(InitialAvatar::createImage(QStringLiteral("  Leo Marsh ")), InitialAvatar::createImage(QStringLiteral("Leo Marsh")));
    // Letters are drawn in white somewhere in the middle.
    const QImage lm = InitialAvatar::createImage(QStringLiteral("Leo Marsh"));
    // The inner loop assigns the flag anew for each pixel, so both loops must stop at the first
    // hit, or a later dark pixel would clear it. A lightness above 240 of 255 leaves room for
    // smoothed edges.
    bool white = false;
    for (int y = 10; y < 54 && !white; ++y)
      for (int x = 10; x < 54 && !white; ++x) white = lm.pixelColor(x, y).lightness() > 240;
    QVERIFY(white);
  }

  // Each style has a pair of tags, 1 to switch on and 0 to switch off: BD for bold, IT for italic,
  // UL for underline. The rows go from formatted text to this markup.
  void markupOut_data() {
    QTest::addColumn<QStringList>("segments");
    QTest::addColumn<QString>("markup");
    QTest::newRow("plain") << QStringList{"Hello there"} << "Hello there";
    // The tags enclose just the bold run; the blanks beside it belong to the plain segments and
    // stay outside.
    QTest::newRow("bold word") << QStringList{"a ", "big|b", " day"} << "a #BD1#big#BD0# day";
    QTest::newRow("italic") << QStringList{"x|i"} << "#IT1#x#IT0#";
    // With two styles on one run bold is the outer pair, and the tags close in reverse order.
    QTest::newRow("bold and underline nest") << QStringList{"both|bu"} << "#BD1##UL1#both#UL0##BD0#";
    QTest::newRow("two underlined runs") << QStringList{"a|u", " b ", "c|u"} << "#UL1#a#UL0# b #UL1#c#UL0#";
    QTest::newRow("strike-through alone is plain") << QStringList{"gone|s"} << "gone";
    QTest::newRow("colours are plain") << QStringList{"red|r"} << "red";
    // The other direction, in markupIn, expects just these references, so '<' and '&' survive the
    // way there and back.
    QTest::newRow("less-than and ampersand as references") << QStringList{"a < b & c"} << "a &lt; b &amp; c";
    QTest::newRow("typed tag carried unchanged") << QStringList{"#BD1#"} << "#BD1#";
    QTest::newRow("two paragraphs") << QStringList{"one", "\n", "two"} << "one\ntwo";
    // U+2028 breaks a line within a paragraph, yet gives the same newline as a new paragraph does.
    QTest::newRow("line break in a paragraph") << QStringList{QStringLiteral("one\u2028two")} << "one\ntwo";
    QTest::newRow("empty") << QStringList{} << "";
  }
  void markupOut() {
    QFETCH(QStringList, segments);
    QFETCH(QString, markup);
    QTextDocument *doc = styled(segments, this);
    QCOMPARE(MessageMarkup::MarkupFromAttributedString(*doc), markup);
  }

  // These rows start from a whole HTML document, where the styles stand in the head as classes: s1
  // means underlined and s2 red. Only what lies inside the body is turned into markup.
  void markupFromHtmlDocument_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("markup");
    const QString head = "<style>span.s1 {text-decoration: underline}\nspan.s2 {color: red}</style>";
    QTest::newRow("no body") << "<p>x</p>" << "";
    QTest::newRow("nothing between the markers") << "<body>\n\n</body>" << "";
    // The first closing span switches the underline off, although it closes the inner red span and
    // the outer one is still open. So "ab" is underlined and "c" is not.
    QTest::newRow("inner span ends the underline")
        << head + "<body>\n<p><span class=\"s1\">a<span class=\"s2\">b</span>c</span></p>\n</body>" << "#UL1#ab#UL0#c";
    QTest::newRow("only tags") << head + "<body>\n<p><br></p>\n</body>" << "";
  }
  void markupFromHtmlDocument() {
    QFETCH(QString, html);
    QFETCH(QString, markup);
    QCOMPARE(MessageMarkup::MarkupFromHtml(html), markup);
  }

  // Each markup is read in two ways: as HTML for display and as plain text.
  void markupIn_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("plain");
    QTest::newRow("styles") << "#BD1#a#BD0# #IT1#b#IT0# #UL1#c#UL0#" << "<b>a</b> <i>b</i> <u>c</u>" << "a b c";
    // A bare '<' from the server must reach the display as &lt;, so the tag is shown as text and
    // no image is loaded. The plain text keeps it as it came.
    QTest::newRow("server text is escaped") << "<img src=x onerror=1>" << "&lt;img src=x onerror=1&gt;"
                                            << "<img src=x onerror=1>";
    // References are resolved in a single pass: "&amp;lt;" becomes "&lt;" in the plain text and
    // must not go on to become "<". The HTML keeps them as they are, without escaping the '&'
    // again.
    QTest::newRow("references read back once") << "a &lt; b &amp;lt;" << "a &lt; b &amp;lt;" << "a < b &lt;";
    // CR LF counts as one break in the HTML, while the plain text keeps its line ends unchanged.
    QTest::newRow("line breaks") << "one\r\ntwo\nthree" << "one<br>two<br>three" << "one\r\ntwo\nthree";
  }
  void markupIn() {
    QFETCH(QString, markup);
    QFETCH(QString, html);
    QFETCH(QString, plain);
    QCOMPARE(MessageMarkup::HtmlFromMarkup(markup), html);
    QCOMPARE(MessageMarkup::PlainFromMarkup(markup), plain);
  }

  // Sends text out as markup and back through HTML; the "<&>" at the end would be lost if either
  // direction missed an escape.
  void markupRoundTrip() {
    QTextDocument *doc = styled({"plain ", "bold|b", " ", "under|u", " <&>"}, this);
    QTextDocument back;
    back.setHtml(MessageMarkup::HtmlFromMarkup(MessageMarkup::MarkupFromAttributedString(*doc)));
    QCOMPARE(back.toPlainText(), doc->toPlainText());
    QTextCursor c(&back);
    // "plain " takes positions 0 to 5, so "bold" starts at 6 and the selection from 7 to 8 is its
    // 'o'. A letter inside the word avoids doubt about which format holds at the edge.
    c.setPosition(7);
    c.setPosition(8, QTextCursor::KeepAnchor);
    QVERIFY(c.charFormat().fontWeight() >= QFont::Bold);
  }

  // The first four kinds have a fixed height. A bubble measures 67 for one line and 17 more for
  // each further one: two lines give 84, three give 101.
  void cellHeights_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("height");
    QTest::newRow("header") << int(ChatRow::HeaderCell) << "" << 28;
    QTest::newRow("chat header") << int(ChatRow::ChatHeader) << "" << 22;
    QTest::newRow("thread") << int(ChatRow::ThreadCell) << "" << 38;
    QTest::newRow("user") << int(ChatRow::UserCell) << "" << 42;
    QTest::newRow("bubble one line") << int(ChatRow::ChatBubbleCell) << "hello" << 67;
    QTest::newRow("bubble two lines") << int(ChatRow::ChatBubbleCell) << "a\nb" << 84;
    // Blanks and empty lines at the end are dropped before counting, so one line is left and the
    // height is 67.
    QTest::newRow("bubble trailing blank lines") << int(ChatRow::ChatBubbleCell) << "a   \n\n  \n" << 67;
    // CR and LF each end a line here, so "a\r\nb" counts as "a", an empty line and "b": 67 + 2 *
    // 17 = 101.
    QTest::newRow("bubble CR LF gives an empty piece") << int(ChatRow::ChatBubbleCell) << "a\r\nb" << 101;
    // An empty body still counts as one line.
    QTest::newRow("bubble empty") << int(ChatRow::ChatBubbleCell) << "" << 67;
    QTest::newRow("bubble paragraph separator") << int(ChatRow::ChatBubbleCell) << QString("a") + QChar(0x2029) + "b" << 84;
  }
  void cellHeights() {
    QFETCH(int, kind);
    QFETCH(QString, body);
    QFETCH(int, height);
    ChatRow r;
    r.kind = ChatRow::Kind(kind);
    r.setBodyText(body);
    QCOMPARE(ChatCells::rowheight(r), height);
    // For a bubble, the height worked out from the prepared row and the one taken from the text
    // must agree.
    if (r.kind == ChatRow::ChatBubbleCell) QCOMPARE(ChatCells::BubbleHeight(body), height);
  }

  // In the list a long line wraps to the width. 250 characters make 109 at a width of 800 and 152
  // at 400, where the same text has 67 as a single line. Three short lines do not wrap and keep 67
  // + 2 * 17 = 101.
  void bubbleListHeights_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("2 chars at 800") << "ab" << 800.0 << 67;
    QTest::newRow("250 chars at 800") << QString(250, QLatin1Char('x')) << 800.0 << 109;
    QTest::newRow("three lines at 800") << "a\nb\nc" << 800.0 << 101;
    QTest::newRow("250 chars at 400 is taller") << QString(250, QLatin1Char('x')) << 400.0 << 152;
    // A width of 0 leaves nothing to wrap to, so the bubble keeps the height of its lines alone.
    QTest::newRow("no width: own height") << QString(250, QLatin1Char('x')) << 0.0 << 67;
  }
  void bubbleListHeights() {
    QFETCH(QString, body);
    QFETCH(double, width);
    QFETCH(int, height);
    ChatRow r;
    r.kind = ChatRow::ChatBubbleCell;
    r.setBodyText(body);
    // Works from the length and line count that setBodyText() stored in the row, not from the text
    // itself.
    QCOMPARE(ChatCells::BubbleListHeight(r.bodyLength, r.bodyLines, width), height);
  }

  // One text is split at ';' for two uses: the names to be confirmed by the server and the names
  // to send to. Both trim blanks and tabs.
  void destinationPieces_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("confirm");
    QTest::addColumn<QStringList>("send");
    QTest::newRow("two names") << "alice; bob" << QStringList{"alice", "bob"} << QStringList{"alice", "bob"};
    QTest::newRow("empty piece skipped") << "alice;;bob" << QStringList{"alice", "bob"} << QStringList{"alice", "bob"};
    // A piece of blanks alone becomes an empty name: it is still put up for confirmation, but
    // dropped when sending. A piece with nothing in it at all is skipped in both, as the row above
    // shows.
    QTest::newRow("blank piece asked as empty name") << "alice; ;bob" << QStringList{"alice", "", "bob"}
                                                     << QStringList{"alice", "bob"};
    QTest::newRow("tabs trimmed") << "\talice\t" << QStringList{"alice"} << QStringList{"alice"};
    QTest::newRow("empty text") << "" << QStringList{} << QStringList{};
    QTest::newRow("trailing separator") << "alice;" << QStringList{"alice"} << QStringList{"alice"};
  }
  void destinationPieces() {
    QFETCH(QString, text);
    QFETCH(QStringList, confirm);
    QFETCH(QStringList, send);
    QCOMPARE(DestinationSet::ConfirmationPieces(text), confirm);
    QCOMPARE(DestinationSet::SendPieces(text), send);
  }

  void destinationAnswers() {
    DestinationSet set;
    // Source of the request ids; it keeps counting over both reset() calls, so an id is not used
    // twice.
    int n = 0;
    QStringList asked;
    // reset() takes one id for each name and passes name and id to the second function, in the
    // order of the text.
    set.reset("alice; bob", [&n] { return QString::number(++n); },
              [&asked](const QString &name, const QString &id) { asked << name + "=" + id; });
    QCOMPARE(asked, (QStringList{"alice=1", "bob=2"}));
    // answer() returns true when its id belongs to the current set and no name is left without an
    // answer. Alice's answer is known, but bob's is still open.
    QVERIFY(!set.answer(true, "1"));  // bob's answer still missing
    // An empty id matches no request, so bob stays open.
    QVERIFY(!set.answer(false, QString()));
    QVERIFY(set.answer(false, "2"));
    QVERIFY(set.GetDestinationConfirmedForName("alice"));
    // Not confirmed and refused are kept apart: a name whose answer is still to come is not
    // confirmed either.
    QVERIFY(!set.GetDestinationConfirmedForName("bob"));
    QVERIFY(set.isRefused("bob"));
    QVERIFY(!set.isRefused("alice"));
    // A later refusal never takes back a confirmation.
    QVERIFY(set.answer(false, "1"));
    QVERIFY(set.GetDestinationConfirmedForName("alice"));
    // A new text drops the old set: a late answer matches nothing.
    set.reset("carl", [&n] { return QString::number(++n); }, {});
    // Id 2 was bob's in the old set. The counter ran on, so carl was asked under 3 and only that
    // id is accepted.
    QVERIFY(!set.answer(true, "2"));
    QVERIFY(!set.GetDestinationConfirmedForName("bob"));
    QVERIFY(set.answer(true, "3"));
    QVERIFY(set.GetDestinationConfirmedForName("carl"));
  }

  // Unlike the confirmation and send pieces, redraw() keeps empty pieces in their place:
  // "alice;;bob" gives three, the middle one without a name.
  void destinationRedraw_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("two") << "alice; bob" << QStringList{"alice", "bob"};
    QTest::newRow("empty piece kept") << "alice;;bob" << QStringList{"alice", "", "bob"};
    // A single blank makes one piece with an empty name, while an empty text makes none.
    QTest::newRow("lone blank") << " " << QStringList{""};
    QTest::newRow("empty text") << "" << QStringList{};
  }
  void destinationRedraw() {
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    DestinationSet set;
    QStringList got;
    for (const DestinationSet::Piece &p : set.redraw(text)) got << p.name;
    QCOMPARE(got, pieces);
  }

  // Pages count from 1 and hold 50 threads. Of 120 threads, page 3 starts at (3 - 1) * 50 = 100
  // and has the remaining 20. A page that does not exist, zero and negative numbers included,
  // gives the start 120 and the count 0, so nothing is taken from the list.
  void threadPages_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::newRow("page 1") << 1 << 0 << 50;
    QTest::newRow("page 2") << 2 << 50 << 50;
    QTest::newRow("page 3") << 3 << 100 << 20;
    QTest::newRow("page 4 empty") << 4 << 120 << 0;
    QTest::newRow("page 0 empty") << 0 << 120 << 0;
    QTest::newRow("page -3 empty") << -3 << 120 << 0;
  }
  void threadPages() {
    QFETCH(int, page);
    QFETCH(int, start);
    QFETCH(int, count);
    // Starting at -1, which no row expects, shows up an output that PageRange() left unset.
    qsizetype s = -1, c = -1;
    ChatThreadList::PageRange(page, 120, &s, &c);
    QCOMPARE(int(s), start);
    QCOMPARE(int(c), count);
  }

  // What is typed in the page field is cut down to its digits, at most three of them, and becomes
  // "1" when that leaves nothing or zero.
  void pageText_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("12a") << "12a" << "12";
    QTest::newRow("a7") << "a7" << "7";
    QTest::newRow("1234") << "1234" << "123";
    // Leading zeros stay as typed; only a value of zero is replaced.
    QTest::newRow("007") << "007" << "007";
    QTest::newRow("0") << "0" << "1";
    QTest::newRow("empty") << "" << "1";
    QTest::newRow("abc") << "abc" << "1";
    QTest::newRow("1000 read as 100") << "1000" << "100";
  }
  void pageText() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QCOMPARE(ChatThreadList::PageText(field), text);
  }

  // A thread is titled with the user who is not the local one, whichever side that user stands on.
  // When both are the local user, the own name is used.
  void threadTitles_data() {
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("title");
    QTest::newRow("other user is the colleague") << "maya" << "me" << "Maya Okafor";
    QTest::newRow("source user is the colleague") << "me" << "maya" << "Maya Okafor";
    QTest::newRow("both the local user") << "me" << "me" << "Me Myself";
  }
  void threadTitles() {
    QFETCH(QString, other);
    QFETCH(QString, source);
    QFETCH(QString, title);
    // The id U1 and the short name "me" match the local user that init() installs.
    auto who = [](const QString &s) {
      // The local user is told by id or short name: a colleague may share
      // the local user's display name.
      return s == "me" ? user("U1", "me", "Me Myself") : user("U2", "maya", "Maya Okafor");
    };
    ChatPtr t = Chat::New();
    t->setOtherUser(who(other));
    t->setSourceUser(who(source));
    QCOMPARE(ChatThreadList::TitleName(t), title);
  }

  void threadRows() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The title is set to the id, so the rows can be compared as a short list of letters.
    auto thread = [&](const QString &id, const QDateTime &t, bool visible) {
      ChatPtr c = Chat::New();
      c->setThreadChatID(id);
      c->setSyncTime(t);
      c->setVisible(visible);
      c->setTitle(id);
      return c;
    };
    // Newest first, as the variable's name says. Thread c, from the day before, is hidden: its day
    // header appears in the expected rows, but no row for the thread itself.
    const QList<ChatPtr> sorted{thread("a", now, true), thread("b", now.addSecs(-1), true),
                                thread("c", now.addDays(-1), false), thread("d", now.addDays(-3), true)};
    const QList<ChatRow> rows = ChatThreadList::Rows(sorted, 1, {});
    QStringList got;
    // The "H:" in front tells a day header from a thread with the same title.
    for (const ChatRow &r : rows) got << (r.kind == ChatRow::HeaderCell ? "H:" + r.title : r.title);
    // The times are set in UTC, but the header names the day in local time, so the expected date
    // is converted first.
    const QString older = QDateTime(now.addDays(-3)).toLocalTime().date().toString("dd/MM/yyyy");
    QCOMPARE(got, (QStringList{"H:Today", "a", "b", "H:Yesterday", "H:" + older, "d"}));
    QVERIFY(!rows.at(3).disclosed);  // the hidden thread's day header, disclosure off
    // Four threads fill only part of page 1, so page 2 is empty and shows a single row with a
    // notice instead of no rows.
    const QList<ChatRow> empty = ChatThreadList::Rows(sorted, 2, {});
    QCOMPARE(empty.size(), 1);
    QCOMPARE(empty.first().title, QStringLiteral("No messages to display"));
  }

  // No file server is stored in these rows, so the address takes the host of the main server,
  // without its port 21040, and the port 21080.
  void photoNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::newRow("plain") << "maya.png" << "http://pbx.example:21080/files/maya.png";
    QTest::newRow("blank encoded") << "my photo.png" << "http://pbx.example:21080/files/my%20photo.png";
    // Left as they are, '?' and '#' would end the path and start a query or a fragment.
    QTest::newRow("query characters encoded") << "a?b#c.png" << "http://pbx.example:21080/files/a%3Fb%23c.png";
    // A name containing a slash or backslash, or the name "..", gives no address at all, so a name
    // cannot lead out of the files folder.
    QTest::newRow("slash refused") << "../etc/passwd" << "";
    QTest::newRow("dot-dot refused") << ".." << "";
    QTest::newRow("backslash refused") << "a\\b" << "";
    QTest::newRow("empty") << "" << "";
  }
  void photoNames() {
    QFETCH(QString, name);
    QFETCH(QString, url);
    defaults.setString(SettingsKey::MainServer, QStringLiteral("pbx.example:21040"));
    // The default form of toString() would turn %20 back into a blank, so the fully encoded form
    // is compared.
    QCOMPARE(ChatFileServer::PhotoUrl(name).toString(QUrl::FullyEncoded), url);
  }

  // A stored file server and port take the place of the main server's host and the default port.
  void photoHostSetting() {
    defaults.setString(SettingsKey::MainServer, QStringLiteral("pbx.example"));
    defaults.setString(SettingsKey::ChatFileServer, QStringLiteral("files.example"));
    defaults.setInteger(SettingsKey::ChatFileServerPort, 8080);
    QCOMPARE(ChatFileServer::PhotoUrl("x.png").toString(), QStringLiteral("http://files.example:8080/files/x.png"));
  }

  // A message written under the local login is listed by its destination, one from somebody else
  // by its author.
  void historyNames_data() {
    QTest::addColumn<QVariant>("login");
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("name");
    QTest::newRow("no login stored: destination") << QVariant() << "emma" << "201";
    // "Reception" matches the stored "reception", so the login name is compared without regard to
    // case.
    QTest::newRow("written by the local login") << QVariant(2) << "Reception" << "201";
    QTest::newRow("written by someone else") << QVariant(2) << "emma" << "emma";
  }
  void historyNames() {
    QFETCH(QVariant, login);
    QFETCH(QString, author);
    QFETCH(QString, name);
    // The invalid value of the first row leaves the key unset, which is not the same as storing 0.
    if (login.isValid()) defaults.setInteger(SettingsKey::LogIn, login.toInt());
    defaults.setString(SettingsKey::MainUsername, QStringLiteral("reception"));
    MessagePtr m = Message::New();
    m->setUserCreatedShortname(author);
    m->setDestination(QStringLiteral("201"));
    QCOMPARE(MessageHistoryOutlineDataModel::GetMessageName(m), name);
  }

  void historyFilterAndDays() {
    const QDateTime now = QDateTime::currentDateTime();
    auto msg = [](const QString &thread, const QString &from, const QString &to, const QDateTime &sent) {
      MessagePtr m = Message::New();
      m->setThreadMessageID(thread);
      m->setUserCreatedShortname(from);
      m->setDestination(to);
      m->setBody(QStringLiteral("text"));
      m->setSentDate(sent);
      return m;
    };
    // Message 1, from yesterday, stands before message 2, from today, so the test can tell whether
    // Group() sorts the days. Message 3 has no sent date.
    const QList<MessagePtr> page{msg("1", "emma", "201", now.addDays(-1)), msg("2", "Aisha", "201", now),
                                 msg("3", "leo", "201", QDateTime()), msg("4", "ben", "202", now.addDays(-5))};
    // The filter ignores case and finds parts of a name: "AIS" finds Aisha.
    QCOMPARE(MessageHistoryOutlineDataModel::Filter(page, "AIS").size(), 1);
    QCOMPARE(MessageHistoryOutlineDataModel::Filter(page, "em").first()->ThreadMessageID(), QStringLiteral("1"));
    // The destination is searched as well as the author; only message 4 went to 202.
    QCOMPARE(MessageHistoryOutlineDataModel::Filter(page, "202").size(), 1);
    // An empty filter keeps the whole page, the message without a date included.
    QCOMPARE(MessageHistoryOutlineDataModel::Filter(page, "").size(), 4);
    const auto days = MessageHistoryOutlineDataModel::Group(page);
    QCOMPARE(days.size(), 3);  // the message without a sent date is on no day
    // The days come newest first: today's message 2, yesterday's 1, then 4 from five days back.
    QCOMPARE(days.at(0).messages.first()->ThreadMessageID(), QStringLiteral("2"));
    QCOMPARE(days.at(1).messages.first()->ThreadMessageID(), QStringLiteral("1"));
    QCOMPARE(days.at(2).messages.first()->ThreadMessageID(), QStringLiteral("4"));
  }
};

// Needs a GUI application, unlike a test of plain logic, because text documents and drawn initials
// use fonts.
QTEST_MAIN(TestMessagingLogic)
#include "tst_messaging_logic.moc"
