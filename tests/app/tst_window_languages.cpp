// The windows of calls, contacts and messaging in English, German and
// Hebrew against the simulator's demo office: each opened with its real
// data in one language, then the language switched while it is open. Every
// text the window shows is read from its widgets and checked against the
// phrase tables (no English left where the table has a word; no text wider
// than its widget); right to left, the window is mirrored and numbers read
// before their units. Besides, what each window is known to get wrong.
#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include "Translations/Translations.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "calls/AltPreviewWindow.h"
#include "calls/PreviewWindowHandler.h"
#include "widgets/NSButton_Identifier.h"
#include "app/ConnectCheck.h"
#include "calls/MakeCallWindow.h"
#include "app/QVAppDelegate.h"
#include "contacts/AddressBookContactForm.h"
#include "contacts/AddressBookCustomOutlineView.h"
#include "contacts/AddressBookDataSource.h"
#include "contacts/AddressBookWindow.h"
#include "contacts/CallDetailsWindow.h"
#include "contacts/CallHistoryDataSource.h"
#include "contacts/CallHistoryOutlineView.h"
#include "contacts/CallHistoryRecords.h"
#include "contacts/CallHistoryWindow.h"
#include "messaging/ChatHandler.h"
#include "messaging/ChatMessage.h"
#include "messaging/ChatThreads.h"
#include "messaging/ChatWindowHandler.h"
#include "messaging/MessageHistoryOutlineDataModel.h"
#include "messaging/MessageHistoryWindow.h"
#include "messaging/MessageWindow.h"
#include "messaging/MessagingHandler.h"
#include "platform/SystemAccount.h"
#include "preferences/PreferencesHooks.h"
#include "preferences/PreferencesWindow.h"
#include "presence/ForwardLocationWindow.h"
#include "presence/PresenceWindow.h"
#include "telephony/OutcomeText.h"
#include "telephony/SessionStatus.h"
#include "telsim/TelSimServer.h"
#include "tests/common/LanguagePageSave.h"
#include "tests/common/LocalNoon.h"
#include "tests/messaging/MessagingFixture.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/core/LanguageDirection.h"
#include "widgets/core/QVAppServices.h"

// The demo's records are minutes before now: "Today" at any hour of the run.
static const bool atNoon = LocalNoon::pin();

namespace {
// Generous: beside the whole suite under a sanitizer, a window's update can
// wait long behind everything else (a row once missed 15 s).
constexpr int kWait = 60000;
// Five days back: a day the lists title with its date.
constexpr int kOldMinutes = 5 * 24 * 60;
const QString kOldCaller = QStringLiteral("01632960155");

// The demo office, with one call and one chat item and message older than
// yesterday; the call lasted 3 min 13 s.
QJsonObject office(const QString &baseVersion) {
  QJsonObject s = MessagingFixture::demoOffice(baseVersion);
  QJsonArray history = s.value(QStringLiteral("CallHistory")).toArray();
  history.append(QJsonObject{{"Extension", "201"},
                             {"Direction", "I"},
                             {"CallerTelephoneNumber", kOldCaller},
                             {"CalledTelephoneNumber", "201"},
                             {"Missed", "False"},
                             {"MinutesAgo", kOldMinutes},
                             {"DurationRinging", 12},
                             {"DurationConnected", 181},
                             {"Trunk", "T1"}});
  s.insert(QStringLiteral("CallHistory"), history);
  QJsonArray chats = s.value(QStringLiteral("ChatThreads")).toArray();
  QJsonObject first = chats.at(0).toObject();
  QJsonArray items = first.value(QStringLiteral("Items")).toArray();
  items.prepend(QJsonObject{{"UserID", "U202"}, {"Body", "Back on Monday."}, {"MinutesAgo", kOldMinutes}});
  first.insert(QStringLiteral("Items"), items);
  chats.replace(0, first);
  s.insert(QStringLiteral("ChatThreads"), chats);
  QJsonArray threads = s.value(QStringLiteral("MessageThreads")).toArray();
  QJsonObject thread = threads.at(0).toObject();
  QJsonArray messages = thread.value(QStringLiteral("Messages")).toArray();
  messages.prepend(QJsonObject{
      {"UserID", "U220"}, {"Body", "The courier comes at ten."}, {"MinutesAgo", kOldMinutes}, {"Destination", "201"}});
  thread.insert(QStringLiteral("Messages"), messages);
  threads.replace(0, thread);
  s.insert(QStringLiteral("MessageThreads"), threads);
  return s;
}

// A text as the user reads it, with where it is shown.
struct Shown {
  QString text;
  QString where;
  QWidget *widget = nullptr;
  bool checkFit = false;  // a single line that must fit the widget
  int room = 0;           // the width it has
};

QString plain(const QString &text) {
  QString t = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
  t.remove(QRegularExpression(QStringLiteral("&(?=\\S)")));
  return t.trimmed();
}

QString nameOf(const QWidget *w) {
  return QStringLiteral("%1 %2").arg(QLatin1String(w->metaObject()->className()), w->objectName());
}

// Every text a shown window shows: labels, buttons, group titles, the
// items of choice boxes, place-holders, the headers and cells of item views.
QList<Shown> shownTexts(QWidget *top) {
  QList<Shown> out;
  out.append({top->windowTitle(), QStringLiteral("window title"), top});
  QList<QWidget *> widgets = top->findChildren<QWidget *>();
  for (QWidget *w : widgets) {
    if (!w->isVisible() || w->window() != top) continue;
    if (auto *l = qobject_cast<QLabel *>(w)) {
      if (l->text().isEmpty()) continue;
      const bool oneLine = !l->wordWrap() && !l->text().contains(QChar(0x2026)) && !Qt::mightBeRichText(l->text()) &&
                           !l->text().contains(QLatin1Char('\n'));
      out.append({plain(l->text()), nameOf(l), l, oneLine, l->contentsRect().width() - 2 * qMax(0, l->margin())});
    } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
      auto *tool = qobject_cast<QToolButton *>(b);
      if (b->text().isEmpty() || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)) continue;
      // A button's own measure of what it needs: text, icon and margins.
      out.append({plain(b->text()), nameOf(b), b, true, b->width() - (b->sizeHint().width() - b->fontMetrics().horizontalAdvance(b->text().remove(QLatin1Char('&'))))});
    } else if (auto *g = qobject_cast<QGroupBox *>(w)) {
      out.append({plain(g->title()), nameOf(g), g});
    } else if (auto *box = qobject_cast<QComboBox *>(w)) {
      for (int i = 0; i < box->count(); ++i) out.append({box->itemText(i), nameOf(box), box});
    } else if (auto *e = qobject_cast<QLineEdit *>(w)) {
      if (!e->placeholderText().isEmpty()) out.append({e->placeholderText(), nameOf(e), e});
    } else if (auto *v = qobject_cast<QAbstractItemView *>(w); v && !qobject_cast<QHeaderView *>(w)) {
      QAbstractItemModel *m = v->model();
      if (!m) continue;
      auto *tree = qobject_cast<QTreeView *>(v);
      auto *table = qobject_cast<QTableView *>(v);
      QHeaderView *header = tree ? tree->header() : table ? table->horizontalHeader() : nullptr;
      for (int c = 0; c < m->columnCount(); ++c) {
        if (header && (header->isSectionHidden(c) || !header->isVisible())) continue;
        out.append({m->headerData(c, Qt::Horizontal).toString(), nameOf(v) + QStringLiteral(" header"), v});
      }
      std::function<void(const QModelIndex &, int)> rows = [&](const QModelIndex &parent, int depth) {
        for (int r = 0; r < qMin(m->rowCount(parent), 60); ++r) {
          for (int c = 0; c < m->columnCount(parent); ++c) {
            if (header && header->isSectionHidden(c)) continue;
            const QString text = m->index(r, c, parent).data().toString();
            if (!text.isEmpty()) out.append({text, nameOf(v) + QStringLiteral(" cell"), v});
          }
          if (depth < 2) rows(m->index(r, 0, parent), depth + 1);
        }
      };
      rows({}, 0);
    }
  }
  return out;
}

// The table's word for a text, when the table has one that differs.
std::optional<QString> tableWord(const QString &text) {
  if (text.isEmpty()) return std::nullopt;
  const std::optional<QString> word = Translations::Lookup(text);
  if (word && *word != text) return word;
  return std::nullopt;
}

// The layout's text on one line of width pixels, as a paragraph of the
// direction given lays it out.
void layOutOnOneLine(QTextLayout &layout, Qt::LayoutDirection direction, qreal width) {
  QTextOption option;
  option.setTextDirection(direction);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(width);
  layout.endLayout();
}

// Where the characters [from, from + length) stand when the widget draws
// the text in its direction: the middle of their glyphs.
qreal middleOf(const QString &text, const QFont &font, Qt::LayoutDirection direction, int from, int length) {
  QTextLayout layout(text, font);
  layOutOnOneLine(layout, direction, 100000);
  QRectF box;
  for (const QGlyphRun &run : layout.glyphRuns(from, length)) box |= run.boundingRect();
  return box.center().x();
}

// Right to left, a number is read before its unit: it stands to its right.
// "3דק' 13שנ'" drawn left to right reads "seconds 13 minutes 3".
QStringList unitsApart(const Shown &s) {
  QStringList out;
  static const QRegularExpression amount(QStringLiteral("(\\d+)\\s?(\\p{Hebrew}+'?)"));
  const QWidget *w = s.widget;
  for (auto it = amount.globalMatch(s.text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const qreal number = middleOf(s.text, w->font(), w->layoutDirection(), int(m.capturedStart(1)), int(m.capturedLength(1)));
    const qreal unit = middleOf(s.text, w->font(), w->layoutDirection(), int(m.capturedStart(2)), int(m.capturedLength(2)));
    if (number <= unit) out << QStringLiteral("%1: \"%2\" reads its unit before its number").arg(s.where, s.text);
  }
  return out;
}

// What a window shows that the language's reader would stumble over.
QStringList problems(QWidget *top, const QString &language) {
  QStringList out;
  const bool rtl = language == QLatin1String("he");
  if (top->layoutDirection() != (rtl ? Qt::RightToLeft : Qt::LeftToRight))
    out << QStringLiteral("the window is laid out %1").arg(rtl ? "left to right" : "right to left");
  for (const Shown &s : shownTexts(top)) {
    if (language != QLatin1String("en")) {
      // The whole text, and each part of a sentence joined by ": ".
      QStringList parts{s.text};
      if (s.text.contains(QLatin1String(": "))) parts += s.text.split(QStringLiteral(": "));
      for (QString part : parts) {
        if (part.endsWith(QLatin1Char(':'))) part.chop(1);
        if (const auto word = tableWord(part.trimmed()))
          out << QStringLiteral("%1: \"%2\" is English (the table: \"%3\")").arg(s.where, part.trimmed(), *word);
      }
    }
    if (s.checkFit && s.widget->fontMetrics().horizontalAdvance(s.text) > s.room)
      out << QStringLiteral("%1: \"%2\" is cut (%3 of %4 px)")
                 .arg(s.where, s.text)
                 .arg(s.widget->fontMetrics().horizontalAdvance(s.text))
                 .arg(s.room);
    if (rtl) out += unitsApart(s);
  }
  return out;
}

// Two widgets of one window that overlap: their texts run together.
bool overlap(QWidget *a, QWidget *b) {
  const QRect ra(a->mapTo(a->window(), QPoint()), a->size());
  const QRect rb(b->mapTo(b->window(), QPoint()), b->size());
  return ra.intersects(rb);
}

// The columns of a picture where something is drawn on its background
// (its most common colour).
QList<int> inkedColumns(const QImage &picture) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  QRgb background = 0;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) std::tie(background, most) = std::pair(it.key(), it.value());
  const auto far = [background](QRgb c) {
    return qAbs(qAlpha(c) - qAlpha(background)) + qAbs(qRed(c) - qRed(background)) + qAbs(qGreen(c) - qGreen(background)) +
               qAbs(qBlue(c) - qBlue(background)) > 160;
  };
  QList<int> out;
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (far(image.pixel(x, y))) {
        out << x;
        break;
      }
  return out;
}

// The number line of a preview: at the form's leading edge, and its digits
// read left to right, as the same number drawn left to right at that edge.
QStringList numberLineProblems(QLabel *line, bool rtl) {
  if (line->text().isEmpty()) return {QStringLiteral("the number line is empty")};
  const QImage shown = line->grab().toImage();
  QImage want(shown.size(), QImage::Format_ARGB32_Premultiplied);
  want.setDevicePixelRatio(shown.devicePixelRatio());
  want.fill(Qt::transparent);
  {
    QPainter p(&want);
    p.setFont(line->font());
    p.setPen(line->palette().color(line->foregroundRole()));
    p.setLayoutDirection(Qt::LeftToRight);
    p.drawText(line->contentsRect(), (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::AlignAbsolute,
               line->text());
  }
  const QList<int> got = inkedColumns(shown), expected = inkedColumns(want);
  if (got.isEmpty() || expected.isEmpty()) return {QStringLiteral("the number line shows nothing")};
  QStringList out;
  const int edge = rtl ? line->width() - 1 - got.last() : got.first();
  if (edge > 4)
    out << QStringLiteral("the number line \"%1\" stands %2 px from the %3 edge")
               .arg(line->text()).arg(edge).arg(rtl ? "right" : "left");
  // Each inked column of one within a pixel of one of the other (edges
  // of glyphs drawn on another background differ by that).
  const QSet<int> a(got.cbegin(), got.cend()), b(expected.cbegin(), expected.cend());
  const auto near = [](const QSet<int> &from, const QSet<int> &to) {
    for (int x : from)
      if (!to.contains(x - 1) && !to.contains(x) && !to.contains(x + 1)) return false;
    return true;
  };
  if (!near(a, b) || !near(b, a))
    out << QStringLiteral("the number line \"%1\" is not drawn as the number read left to right").arg(line->text());
  return out;
}

// Where the characters of part stand when text is laid out in a paragraph
// of the direction given, as a cell, a menu item or a label of that window
// lays it out: "" when they read left to right in the order written, else
// what is wrong.
QString readsAsWritten(const QString &text, const QString &part, const QFont &font, Qt::LayoutDirection direction) {
  const qsizetype at = text.indexOf(part);
  if (at < 0) return QStringLiteral("\"%1\" is not in \"%2\"").arg(part, text);
  QTextLayout layout(text, font);
  layOutOnOneLine(layout, direction, 4000);
  QList<qreal> xs;
  for (qsizetype i = at; i < at + part.size(); ++i) {
    if (part.at(i - at).isSpace()) continue;
    const QList<QGlyphRun> runs = layout.glyphRuns(int(i), 1);
    if (runs.isEmpty()) return QStringLiteral("character %1 of \"%2\" is not drawn").arg(i - at).arg(text);
    xs << runs.first().boundingRect().left();
  }
  for (qsizetype i = 1; i < xs.size(); ++i)
    if (xs.at(i) <= xs.at(i - 1)) {
      QStringList drawn;
      for (qreal x : xs) drawn << QString::number(qRound(x));
      return QStringLiteral("\"%1\" in \"%2\" is drawn at %3").arg(part, text, drawn.join(QLatin1Char(' ')));
    }
  return {};
}

std::shared_ptr<Session> session() { return Session::SharedSession(); }

// The window of a thread, opened and shown as a notification's click does.
template <class Window>
Window *openThread(const QString &threadId) {
  ChatWindowHandler::sharedHandler()->NewChatWithThreadId(threadId);
  auto *w = qobject_cast<Window *>(ChatWindowHandler::sharedHandler()->windowFor(threadId));
  if (w) w->show();
  return w;
}

// The language's own locale, as the test knows it: English is the
// process's (here "C"), the others their language's.
QLocale localeOfLanguage() {
  const QString code = Translations::LanguageCode();
  return code == QLatin1String("en") ? QLocale() : QLocale(code);
}

CallHistoryObjectPtr recordOf(CallHistoryDataSource *m, const QString &number) {
  for (const CallHistoryObjectPtr &r : m->shownRecords())
    if (CallHistoryRecords::OtherNumber(r) == number) return r;
  return {};
}

QStringList rowTexts(QAbstractItemModel *m, int column) {
  QStringList out;
  for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, column).data().toString();
  return out;
}

}  // namespace

class TestWindowLanguages : public QObject {
  Q_OBJECT
  std::unique_ptr<TelSim::TelSimThread> sim_;

  void start(const QString &baseVersion) { start(office(baseVersion)); }
  void start(const QJsonObject &scenario) {
    MessagingFixture::installForTheRealSession();
    sim_ = std::make_unique<TelSim::TelSimThread>(scenario);
    QVERIFY2(sim_->ok(), qPrintable(sim_->error()));
    session()->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg((*sim_)->port()), QStringLiteral("front.desk"),
                                      QStringLiteral("orvalle-demo"), QStringLiteral("201"), false, 2);
    QTRY_VERIFY_WITH_TIMEOUT(session()->isLoggedIn() && session()->Devices()->GetPhase() && session()->localDevice() &&
                                 SessionStatus::shared()->loggedIn(),
                             kWait);
  }

  // Switches and waits until the hub has told every window.
  static void switchLanguage(const QString &language) {
    Translations::SetLanguage(language);
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::layoutDirection(),
                              language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight, kWait);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // The address book, and the form of a shared contact found in it (null
  // when none came).
  static AddressBookContactForm *openContactForm(std::unique_ptr<AddressBookWindow> &book) {
    book = std::make_unique<AddressBookWindow>();
    book->show();
    book->SearchAddressBook(QStringLiteral("Pellow"));
    AddressBookDataSource *s = book->DataSource();
    if (!QTest::qWaitFor([s] { return s->rowCount() > 0 && s->rowCount(s->index(0, 0)) > 0; }, kWait)) return nullptr;
    book->OpenContactSharedAddressBook(s->contactAt(s->index(0, 0, s->index(0, 0))));
    AddressBookContactForm *form = book->ContactForm();
    if (form) form->show();
    return form;
  }

  // The window's problems, and those of what the window itself is known
  // to get wrong, in the language now shown.
  QStringList check(QWidget *window, const QString &language, const std::function<QStringList()> &own) {
    QCoreApplication::processEvents();
    QStringList out = problems(window, language);
    if (own) out += own();
    return out;
  }

private slots:
  void initTestCase() { LanguageDirection::install(); }
  void cleanup() {
    Translations::SetLanguage(QStringLiteral("en"));
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::layoutDirection(), Qt::LeftToRight, kWait);
    session()->DisconnectSession();
    QTest::qWait(100);
    ChatWindowHandler::sharedHandler()->resetForTesting();
    MessagingHandler::sharedHandler()->resetForTesting();
    Session::ResetSharedSession();
    sim_.reset();
  }

  void windowsReadInTheLanguage_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("language");  // opened in it
    QTest::addColumn<QString>("switchTo");  // then switched to it while open
    const QStringList windows{"preview", "history", "details", "contact form", "chat", "chat threads", "message history"};
    const QList<QPair<QString, QString>> languages{{"en", "de"}, {"de", "he"}, {"he", "en"}, {"en", "he"}};
    for (const QString &w : windows)
      for (const auto &[from, to] : languages)
        QTest::addRow("%s, %s then %s", qPrintable(w), qPrintable(from), qPrintable(to)) << w << from << to;
  }
  void windowsReadInTheLanguage() {
    QFETCH(QString, window);
    QFETCH(QString, language);
    QFETCH(QString, switchTo);
    start(window == QLatin1String("message history") ? QStringLiteral("2.9") : QStringLiteral("3.0"));
    switchLanguage(language);

    QWidget *shown = nullptr;
    std::function<QStringList()> own;
    std::unique_ptr<PreviewWindowHandler> previews;
    std::unique_ptr<CallHistoryWindow> history;
    std::unique_ptr<AddressBookWindow> book;
    std::unique_ptr<MessageHistoryWindow> messages;
    std::unique_ptr<ChatThreads> threads;

    if (window == QLatin1String("preview")) {
      previews = std::make_unique<PreviewWindowHandler>();
      previews->setScreenArea([] { return std::optional<QRect>(QRect(0, 0, 1600, 1000)); });
      QCOMPARE((*sim_)->call(QStringLiteral("01632960889"), QStringLiteral("201")), QString());
      QTRY_COMPARE_WITH_TIMEOUT(previews->PreviewWindows().size(), 1, kWait);
      AltPreviewWindow *preview = previews->PreviewWindows().first();
      QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible() && !preview->Buttons().isEmpty(), kWait);
      shown = preview;
      own = [preview] {
        QStringList out;
        auto *state = preview->findChild<QLabel *>(QStringLiteral("MainFormTitleLabel"));
        auto *timer = preview->findChild<QLabel *>(QStringLiteral("TimerFormLabel"));
        if (overlap(state, timer)) out << QStringLiteral("the state line and the duration overlap");
        // The buttons of the row stand side by side, none on another.
        const QList<NSButton_Identifier *> buttons = preview->Buttons();
        for (int i = 0; i + 1 < buttons.size(); ++i)
          if (overlap(buttons.at(i), buttons.at(i + 1))) out << QStringLiteral("button %1 runs into the next").arg(i);
        // A title ends short of the next button's icon: blank columns
        // between what the two draw.
        for (int i = 0; i + 1 < buttons.size(); ++i) {
          if (buttons.at(i)->text().isEmpty()) continue;
          const QList<int> ink = inkedColumns(buttons.at(i)->grab().toImage());
          if (ink.isEmpty()) continue;
          const int drawnEnd = preview->isRightToLeft() ? ink.first() : buttons.at(i)->width() - 1 - ink.last();
          if (drawnEnd < 3)
            out << QStringLiteral("the title \"%1\" ends %2 px from the next button").arg(buttons.at(i)->text()).arg(drawnEnd);
        }
        auto *number = preview->findChild<QLabel *>(QStringLiteral("CallerNumberFormLabel"));
        out += numberLineProblems(number, preview->isRightToLeft());
        // A server's number written in groups (the simulator sends none):
        // right to left, the groups keep their order.
        const QString sent = number->text();
        number->setText(QStringLiteral("+44 1632 960889"));
        out += numberLineProblems(number, preview->isRightToLeft());
        number->setText(sent);
        return out;
      };
    } else if (window == QLatin1String("history") || window == QLatin1String("details")) {
      history = std::make_unique<CallHistoryWindow>();
      history->show();
      CallHistoryDataSource *m = history->DataSource();
      QTRY_VERIFY_WITH_TIMEOUT(recordOf(m, kOldCaller), kWait);
      history->OutlineView()->expandAll();
      shown = history.get();
      const QDate old = QDate::currentDate().addDays(-5);
      CallHistoryOutlineView *view = history->OutlineView();
      own = [m, old, view] {
        QStringList out;
        // The day older than yesterday is titled with the language's date.
        const QString want = localeOfLanguage().toString(old, QLocale::ShortFormat);
        const QStringList days = rowTexts(m, CallHistoryDataSource::DateTimeColumn);
        if (!days.contains(want)) out << QStringLiteral("no day titled \"%1\": %2").arg(want, days.join(", "));
        // A call's duration has its whole width ("10 min 22 s" is longer
        // in some languages).
        QCoreApplication::processEvents();
        for (int d = 0; d < m->rowCount(); ++d)
          for (int r = 0; r < m->rowCount(m->index(d, 0)); ++r) {
            const QModelIndex i = m->index(r, CallHistoryDataSource::DurationColumn, m->index(d, 0));
            const QString text = i.data().toString();
            const QVariant font = i.data(Qt::FontRole);
            const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : view->font());
            const int room = view->visualRect(i).width() - 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
            if (metrics.horizontalAdvance(text) > room)
              out << QStringLiteral("the duration \"%1\" has %2 px of %3").arg(text).arg(room).arg(metrics.horizontalAdvance(text));
          }
        return out.mid(0, 3);
      };
      if (window == QLatin1String("details")) {
        history->OutlineView()->carryOut(CallHistoryMenu::Action::Details, recordOf(m, kOldCaller));
        QTRY_VERIFY_WITH_TIMEOUT(history->OutlineView()->detailsWindow(), kWait);
        CallDetailsWindow *details = history->OutlineView()->detailsWindow();
        details->show();
        QTRY_VERIFY_WITH_TIMEOUT(details->isVisible(), kWait);
        shown = details;
        own = [details] {
          QStringList out;
          // The values stand in one column, each from the same edge.
          QList<int> edges;
          for (QLabel *l : details->findChildren<QLabel *>(QRegularExpression(QStringLiteral("^lbl\\w+Detail$")))) {
            if (l->text().isEmpty()) continue;
            const QRect r = l->contentsRect();
            const int textWidth = l->fontMetrics().horizontalAdvance(l->text());
            const Qt::Alignment a = QStyle::visualAlignment(l->layoutDirection(), l->alignment());
            const int left = l->mapTo(details, QPoint(a & Qt::AlignRight ? r.right() - textWidth : r.left(), 0)).x();
            edges << (details->isRightToLeft() ? left + textWidth : left);
          }
          for (int e : edges)
            if (qAbs(e - edges.first()) > 1) out << QStringLiteral("the values start at %1").arg(QStringList(
                                                        [&] { QStringList s; for (int x : edges) s << QString::number(x); return s; }()).join(", "));
          return out.mid(0, 1);
        };
      }
    } else if (window == QLatin1String("contact form")) {
      AddressBookContactForm *form = openContactForm(book);
      QVERIFY(form);
      QTRY_VERIFY_WITH_TIMEOUT(form->isVisible(), kWait);
      shown = form;
      own = [form] {
        // The delete question asks in the language, its buttons too.
        const std::unique_ptr<QMessageBox> box = form->DeleteConfirmation();
        QStringList out;
        // The book to save to and its caption have their whole width.
        QCoreApplication::processEvents();
        for (const char *name : {"SaveTo", "AddressBookSelect"}) {
          auto *w = form->findChild<QWidget *>(QLatin1String(name));
          if (w && w->width() < w->sizeHint().width())
            out << QStringLiteral("%1 has %2 px of %3").arg(QLatin1String(name)).arg(w->width()).arg(w->sizeHint().width());
        }
        for (QAbstractButton *b : box->buttons())
          if (const auto word = tableWord(plain(b->text())))
            out << QStringLiteral("the delete question's \"%1\" is English").arg(plain(b->text()));
        return out;
      };
    } else if (window == QLatin1String("chat")) {
      ChatWindowHandler::sharedHandler()->NewChatWithThreadId(QStringLiteral("T100"));
      auto *chat = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor(QStringLiteral("T100")));
      QVERIFY(chat);
      chat->show();
      QTRY_VERIFY_WITH_TIMEOUT(chat->bubbles()->model()->rows().size() > 3, kWait);
      shown = chat;
      const QDate old = QDate::currentDate().addDays(-5);
      own = [chat, old] {
        const QString want = localeOfLanguage().toString(old, QStringLiteral("dd MMM"));
        for (const ChatRow &r : chat->bubbles()->model()->rows())
          if (r.title == want || r.html().contains(want)) return QStringList();
        QStringList titles;
        for (const ChatRow &r : chat->bubbles()->model()->rows())
          if (!r.title.isEmpty()) titles << r.title;
        return QStringList{QStringLiteral("no day header \"%1\": %2").arg(want, titles.join(", "))};
      };
    } else if (window == QLatin1String("chat threads")) {
      threads = std::make_unique<ChatThreads>();
      threads->show();
      ChatListModel *m = threads->model();
      const auto hasThreads = [m] {
        for (const ChatRow &r : m->rows())
          if (r.kind == ChatRow::ThreadCell) return true;
        return false;
      };
      QTRY_VERIFY_WITH_TIMEOUT(hasThreads(), kWait);
      shown = threads.get();
      ChatThreads *w = threads.get();
      own = [m, w] {
        QStringList out;
        // The page arrows point the way the pages turn: the previous page
        // toward the leading edge, where its button stands.
        const auto icon = [](const char *name) {
          return QIcon(QPixmap::fromImage(ImageGenerator::ImageFromFileName(QLatin1String(name)))).pixmap(16).toImage();
        };
        auto *prev = w->findChild<QToolButton *>(QStringLiteral("pagePrev"));
        auto *next = w->findChild<QToolButton *>(QStringLiteral("pageNext"));
        const bool rtl = w->isRightToLeft();
        if ((prev->x() > next->x()) != rtl) out << QStringLiteral("the previous page's button is on the trailing side");
        if (prev->icon().pixmap(16).toImage() != icon(rtl ? "PageRight" : "PageLeft") ||
            next->icon().pixmap(16).toImage() != icon(rtl ? "PageLeft" : "PageRight"))
          out << QStringLiteral("the page arrows point against the direction of the pages");
        // The demo's threads are today's: their day is titled in the language.
        const QString today = Translations::TranslatePhrase(QStringLiteral("Today"));
        QStringList titles;
        for (const ChatRow &r : m->rows()) {
          if (r.kind != ChatRow::HeaderCell) continue;
          if (r.title == today) return out;
          titles << r.title;
        }
        return out << QStringLiteral("no day header \"%1\": %2").arg(today, titles.join(", "));
      };
    } else if (window == QLatin1String("message history")) {
      messages = std::make_unique<MessageHistoryWindow>();
      messages->confirmDelete = [](const QString &) { return false; };
      messages->showWindow();
      MessageHistoryOutlineDataModel *m = messages->DataSource();
      QTRY_VERIFY_WITH_TIMEOUT(m->rowCount() >= 1 && m->rowCount(m->index(0, 0)) >= 1, kWait);
      messages->findChild<QTreeView *>()->expandAll();
      shown = messages.get();
      MessageHistoryWindow *w = messages.get();
      own = [w, m] {
        QStringList out;
        // The message icon has its whole size in its column.
        auto *view = w->findChild<QTreeView *>();
        const QModelIndex day = m->index(0, 0);
        const QModelIndex icon = m->index(0, MessageHistoryOutlineDataModel::ImageColumn, day);
        const QImage image = icon.data(Qt::DecorationRole).value<QImage>();
        const QSize size = image.isNull() ? QSize(16, 16) : (QSizeF(image.size()) / image.devicePixelRatio()).toSize();
        const QRect cell = view->visualRect(icon);
        // The cell is what is left beside the branches.
        if (cell.width() < size.width() || cell.height() < size.height())
          out << QStringLiteral("the message icon has %1x%2 px of its %3x%4")
                     .arg(cell.width()).arg(cell.height()).arg(size.width()).arg(size.height());
        // A line in Latin letters reads as written, its full stop at its
        // end, in either direction.
        bool found = false;
        for (int d = 0; d < m->rowCount(); ++d)
          for (int r = 0; r < m->rowCount(m->index(d, 0)); ++r) {
            const QString line = m->index(r, MessageHistoryOutlineDataModel::MessageColumn, m->index(d, 0)).data().toString();
            if (!line.contains(QLatin1String("Will do."))) continue;
            found = true;
            const QString wrong = readsAsWritten(line, QStringLiteral("Will do."), view->font(), view->layoutDirection());
            if (!wrong.isEmpty()) out << wrong;
          }
        if (!found) out << QStringLiteral("no message \"Will do.\" in the history");
        const std::unique_ptr<QMessageBox> box = w->DeleteConfirmation(QStringLiteral("emma"));
        for (QAbstractButton *b : box->buttons())
          if (tableWord(plain(b->text())))
            out << QStringLiteral("the delete question's \"%1\" is English").arg(plain(b->text()));
        return out;
      };
    }
    QVERIFY(shown);
    QTRY_VERIFY_WITH_TIMEOUT(shown->isVisible(), kWait);

    const QStringList opened = check(shown, language, own);
    QVERIFY2(opened.isEmpty(), qPrintable(QStringLiteral("opened in %1:\n  ").arg(language) + opened.join("\n  ")));
    switchLanguage(switchTo);
    const QStringList switched = check(shown, switchTo, own);
    QVERIFY2(switched.isEmpty(), qPrintable(QStringLiteral("switched to %1:\n  ").arg(switchTo) + switched.join("\n  ")));
    // To look at the windows (on a desktop): ORVALLE_SHOW_MS keeps them up.
    if (const int ms = qEnvironmentVariableIntValue("ORVALLE_SHOW_MS")) QTest::qWait(ms);
    if (window == QLatin1String("preview")) QCOMPARE((*sim_)->hangup(QStringLiteral("01632960889")), QString());
  }

  // The server stops: the chat window says why nothing can be sent, in one
  // sentence of the language, with the server's address, the cause once.
  void sessionDownSaidInTheLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("German") << "de";
    QTest::newRow("Hebrew") << "he";
  }
  void sessionDownSaidInTheLanguage() {
    QFETCH(QString, language);
    start(QStringLiteral("3.0"));
    switchLanguage(language);
    auto *chat = openThread<ChatMessage>(QStringLiteral("T100"));
    QVERIFY(chat);
    const QString address = QStringLiteral("127.0.0.1:%1").arg((*sim_)->port());
    (*sim_)->stop();
    QTRY_VERIFY_WITH_TIMEOUT(SessionStatus::shared()->reasonKind() == SessionReason::Kind::ConnectionRefused, kWait);
    const QString want = Translations::TranslatePhrase(QStringLiteral("Nothing can be sent now: %1"))
                             .replace(QStringLiteral("%1"), Translations::TranslatePhrase(
                                                                QStringLiteral("Not connected to the telephony server: %1 refused the connection"))
                                                                .replace(QStringLiteral("%1"), address));
    QTRY_COMPARE_WITH_TIMEOUT(chat->sendNotice(), want, kWait);
    // A message typed now is not sent, and the window says so the same way.
    auto *entry = chat->findChild<QTextEdit *>(QStringLiteral("textMsg"));
    QVERIFY(entry);
    entry->setPlainText(QStringLiteral("Lunch at one?"));
    chat->sendButton();
    const QString notSent = Translations::TranslatePhrase(QStringLiteral("Not sent: %1"))
                                .replace(QStringLiteral("%1"), Translations::TranslatePhrase(
                                                                   QStringLiteral("Not connected to the telephony server: %1 refused the connection"))
                                                                   .replace(QStringLiteral("%1"), address));
    QTRY_COMPARE_WITH_TIMEOUT(chat->sendNotice(), notSent, kWait);
    const QStringList shownProblems = problems(chat, language);
    QVERIFY2(shownProblems.isEmpty(), qPrintable(shownProblems.join("\n")));
    (*sim_)->start();
  }

  // A chat window in each direction, its other writer's name short and
  // long: in every bubble the photo stands on the leading side, the name
  // after it, the time at the trailing edge, and name and time never meet
  // (a long name is cut short before the time).
  void chatBubblesFollowTheDirection_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("writer");
    const QString longName = QStringLiteral("Maya Okafor-Whitcombe Fairweather of the Second Floor Reception and Post Room");
    for (const char *language : {"en", "he"}) {
      QTest::addRow("%s, short name", language) << language << QStringLiteral("Maya Okafor");
      QTest::addRow("%s, long name", language) << language << longName;
    }
  }
  void chatBubblesFollowTheDirection() {
    QFETCH(QString, language);
    QFETCH(QString, writer);
    QJsonObject scenario = office(QStringLiteral("3.0"));
    QJsonArray users = scenario.value(QStringLiteral("Users")).toArray();
    for (qsizetype i = 0; i < users.size(); ++i) {
      QJsonObject u = users.at(i).toObject();
      if (u.value(QStringLiteral("ID")).toString() != QLatin1String("U202")) continue;
      u.insert(QStringLiteral("Name"), writer);
      users.replace(i, u);
    }
    scenario.insert(QStringLiteral("Users"), users);
    start(scenario);
    switchLanguage(language);
    const bool rtl = language == QLatin1String("he");

    ChatWindowHandler::sharedHandler()->NewChatWithThreadId(QStringLiteral("T100"));
    auto *chat = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor(QStringLiteral("T100")));
    QVERIFY(chat);
    chat->resize(420, 560);
    chat->show();
    ChatListModel *m = chat->bubbles()->model();
    const auto titledBubble = [m] {
      for (int i = 0; i < m->rowCount(); ++i)
        if (m->rowAt(i).kind == ChatRow::ChatBubbleCell && m->rowAt(i).titled && !m->rowAt(i).photo.isNull()) return i;
      return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(titledBubble() >= 0, kWait);
    QCOMPARE(m->rowAt(titledBubble()).title, writer);
    auto *view = chat->findChild<QListView *>(QStringLiteral("listView"));
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight, kWait);
    auto *delegate = qobject_cast<ChatListDelegate *>(view->itemDelegate());
    QVERIFY(delegate);
    view->scrollTo(m->index(titledBubble()));
    QCoreApplication::processEvents();
    const QImage shot = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);

    int bubbles = 0, photosSeen = 0;
    for (int i = 0; i < m->rowCount(); ++i) {
      const ChatRow &row = m->rowAt(i);
      if (row.kind != ChatRow::ChatBubbleCell) continue;
      ++bubbles;
      QStyleOptionViewItem option;
      option.initFrom(view);
      option.rect = view->visualRect(m->index(i));
      option.font = view->font();
      const ChatListDelegate::BubbleGeometry g =
          ChatListDelegate::bubbleGeometry(row, option.rect, option.direction, option.font);
      const QString where = QStringLiteral("bubble %1 (\"%2\")").arg(i).arg(row.title);
      // The time never runs into the name, nor into the bubble's edge.
      QVERIFY2(!g.name.intersects(g.time), qPrintable(where + QStringLiteral(": name and time overlap")));
      QVERIFY2(g.box.contains(g.time), qPrintable(where + QStringLiteral(": the time leaves the bubble")));
      // Nor does the text: a body starting from either edge passes under it.
      QVERIFY2(!g.body.intersects(g.time), qPrintable(where + QStringLiteral(": the text runs under the time")));
      QVERIFY2(!g.body.intersects(g.name), qPrintable(where + QStringLiteral(": the text runs under the name")));
      const QFont small = [&] {
        QFont f = option.font;
        f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1.5));
        return f;
      }();
      QVERIFY2(QFontMetrics(small).horizontalAdvance(row.timeText()) <= g.time.width(),
               qPrintable(where + QStringLiteral(": the time is cut")));
      if (row.titled) {
        QFont bold = option.font;
        bold.setBold(true);
        QVERIFY2(QFontMetrics(bold).horizontalAdvance(g.nameText) <= g.name.width(),
                 qPrintable(where + QStringLiteral(": the name is wider than its room")));
        QVERIFY2(rtl ? g.name.left() > g.time.right() : g.name.right() < g.time.left(),
                 qPrintable(where + QStringLiteral(": the name is not on the leading side of the time")));
        if (writer.size() > 40) {
          QVERIFY2(g.nameText != row.title && g.nameText.endsWith(QChar(0x2026)),
                   qPrintable(where + QStringLiteral(": the long name is not cut short: ") + g.nameText));
        } else {
          QCOMPARE(g.nameText, row.title);
        }
      }
      if (row.titled && shot.rect().contains(g.name)) {
        // The name reads in its own direction at the leading edge: a Latin
        // name right to left keeps its ellipsis at its end.
        QFont bold = option.font;
        bold.setBold(true);
        QImage want(g.name.size(), QImage::Format_ARGB32_Premultiplied);
        want.fill(Qt::transparent);
        {
          QPainter p(&want);
          p.setFont(bold);
          p.setPen(Qt::black);
          QTextOption text((rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::AlignAbsolute);
          text.setTextDirection(Qt::LeftToRight);
          p.drawText(QRectF(want.rect()), g.nameText, text);
        }
        const QList<int> got = inkedColumns(shot.copy(g.name)), expected = inkedColumns(want);
        const QSet<int> a(got.cbegin(), got.cend()), b(expected.cbegin(), expected.cend());
        const auto near = [](const QSet<int> &from, const QSet<int> &to) {
          for (int x : from)
            if (!to.contains(x - 1) && !to.contains(x) && !to.contains(x + 1)) return false;
          return true;
        };
        QVERIFY2(!a.isEmpty() && near(a, b) && near(b, a),
                 qPrintable(where + QStringLiteral(": the name is not drawn as \"%1\" read left to right").arg(g.nameText)));
      }
      if (row.photo.isNull() || !row.showPhoto) continue;
      // The photo on the leading side of the bubble, drawn there.
      QVERIFY2(rtl ? g.photo.left() > g.box.right() : g.photo.right() < g.box.left(),
               qPrintable(where + QStringLiteral(": the photo is on the trailing side")));
      if (!shot.rect().contains(g.photo)) continue;
      ++photosSeen;
      const QColor avatar = row.photo.pixelColor(1, 1);
      const auto share = [&](const QRect &area) {
        int same = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
          for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (qAbs(c.red() - avatar.red()) + qAbs(c.green() - avatar.green()) + qAbs(c.blue() - avatar.blue()) < 24) ++same;
          }
        return double(same) / double(area.width() * area.height());
      };
      const QRect mirrored = QStyle::visualRect(Qt::RightToLeft, option.rect, g.photo);
      QVERIFY2(share(g.photo) > 0.3, qPrintable(where + QStringLiteral(": the photo is not drawn on the leading side")));
      QVERIFY2(share(mirrored) < 0.05, qPrintable(where + QStringLiteral(": the photo is drawn on the trailing side")));
    }
    QVERIFY(bubbles >= 3);
    QVERIFY(photosSeen > 0);
    if (const int ms = qEnvironmentVariableIntValue("ORVALLE_SHOW_MS")) QTest::qWait(ms);
  }

  // The thread list in each direction: a thread row's reply button stands
  // at the row's trailing edge, and a click where it is drawn opens the
  // thread (a click on the other edge does not).
  void threadReplyButtonFollowsTheDirection_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("Hebrew") << "he";
  }
  void threadReplyButtonFollowsTheDirection() {
    QFETCH(QString, language);
    start(QStringLiteral("3.0"));
    switchLanguage(language);
    const bool rtl = language == QLatin1String("he");
    ChatThreads threads;
    threads.resize(420, 520);
    threads.show();
    ChatListModel *m = threads.model();
    const auto threadRow = [m] {
      for (int i = 0; i < m->rowCount(); ++i)
        if (m->rowAt(i).kind == ChatRow::ThreadCell) return i;
      return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(threadRow() >= 0, kWait);
    auto *view = threads.findChild<QListView *>(QStringLiteral("listView"));
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight, kWait);
    const int row = threadRow();
    const QString thread = m->rowAt(row).threadId;
    // The selected row shows its button (as for the keyboard).
    view->selectionModel()->setCurrentIndex(m->index(row), QItemSelectionModel::ClearAndSelect);
    QCoreApplication::processEvents();
    const QRect rowRect = view->visualRect(m->index(row));
    const QRect button = ChatListDelegate::replyButtonRect(rowRect, view->layoutDirection());
    QVERIFY2(rtl ? button.center().x() < rowRect.center().x() : button.center().x() > rowRect.center().x(),
             "the reply button is not at the row's trailing edge");
    const QRect other = QStyle::visualRect(Qt::RightToLeft, rowRect, button);
    // Drawn where it is: the button's picture on the selected row's fill.
    const QImage shot = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto looksLikeTheButton = [&](const QRect &area) {
      QImage want(area.size(), QImage::Format_RGB32);
      want.fill(view->palette().highlight().color());
      {
        QPainter p(&want);
        p.setRenderHint(QPainter::Antialiasing);
        p.drawImage(want.rect(), ImageGenerator::ImageFromFileName(QStringLiteral("ChatAction-Reply")));
      }
      const QImage got = shot.copy(area);
      qint64 off = 0;
      for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
          const QRgb a = want.pixel(x, y), b = got.pixel(x, y);
          off += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
        }
      return off / (3 * want.width() * want.height()) < 16;
    };
    QVERIFY2(looksLikeTheButton(button), "the reply button is not drawn at the row's trailing edge");
    QVERIFY2(!looksLikeTheButton(other), "the reply button is drawn at the leading edge");
    ChatWindowHandler *chats = ChatWindowHandler::sharedHandler();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, other.center());
    QCoreApplication::processEvents();
    QVERIFY2(!chats->windowFor(thread), "a click on the other edge opened the thread");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, button.center());
    QTRY_VERIFY_WITH_TIMEOUT(chats->windowFor(thread), kWait);
  }

  // Hebrew: a telephone number written in groups reads as written wherever
  // it is drawn (a user reads it off the screen to dial it): in the address
  // book's result cell, the title of its Dial item, the call history's cell
  // and the call details' label, laid out right to left.
  void numbersReadLeftToRight_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("place");
    const QStringList numbers{"01632 960177", "020 7946 0123", "+44 20 7946 0999", "555 0142"};
    for (const QString &n : numbers)
      for (const char *place : {"result cell", "menu title", "history cell", "label"})
        QTest::addRow("%s, %s", qPrintable(n), place) << n << QString::fromLatin1(place);
  }
  void numbersReadLeftToRight() {
    QFETCH(QString, number);
    QFETCH(QString, place);
    const QString name = QStringLiteral("Ilse Marwood");
    QJsonObject office = ::office(QStringLiteral("3.0"));
    QJsonArray book = office.value(QStringLiteral("AddressBook")).toArray();
    book.append(QJsonObject{{"ID", "AB900"}, {"ContactStr", name}, {"TelephoneNumberOne", number}, {"Town", "Leeds"}});
    office.insert(QStringLiteral("AddressBook"), book);
    QJsonArray calls = office.value(QStringLiteral("CallHistory")).toArray();
    calls.append(QJsonObject{{"Extension", "201"}, {"Direction", "I"}, {"CallerTelephoneNumber", number},
                             {"CalledTelephoneNumber", "201"}, {"Missed", "False"}, {"MinutesAgo", 3},
                             {"DurationRinging", 4}, {"DurationConnected", 62}, {"Trunk", "T1"}});
    office.insert(QStringLiteral("CallHistory"), calls);
    start(office);
    switchLanguage(QStringLiteral("he"));

    QString text;
    QWidget *where = nullptr;
    std::unique_ptr<AddressBookWindow> addressBook;
    std::unique_ptr<CallHistoryWindow> history;
    std::unique_ptr<QMenu> menu;
    if (place == QLatin1String("result cell") || place == QLatin1String("menu title")) {
      addressBook = std::make_unique<AddressBookWindow>();
      addressBook->show();
      addressBook->SearchAddressBook(QStringLiteral("Marwood"));
      AddressBookDataSource *s = addressBook->DataSource();
      QTRY_VERIFY_WITH_TIMEOUT(s->rowCount() > 0 && s->rowCount(s->index(0, 0)) > 0 &&
                                   s->contactAt(s->index(0, 0, s->index(0, 0))),
                               kWait);
      const QModelIndex row = s->index(0, AddressBookDataSource::TelephoneColumn, s->index(0, 0));
      if (place == QLatin1String("result cell")) {
        text = row.data().toString();
        where = addressBook->OutlineView();
      } else {
        menu.reset(addressBook->OutlineView()->menuForIndex(row.siblingAtColumn(0)));
        QVERIFY(menu);
        for (QAction *a : menu->actions())
          if (a->text().contains(number)) text = a->text();
        where = menu.get();
      }
    } else {
      history = std::make_unique<CallHistoryWindow>();
      history->show();
      CallHistoryDataSource *m = history->DataSource();
      QTRY_VERIFY_WITH_TIMEOUT(recordOf(m, number), kWait);
      const CallHistoryObjectPtr record = recordOf(m, number);
      if (place == QLatin1String("history cell")) {
        for (int d = 0; d < m->rowCount() && text.isEmpty(); ++d)
          for (int r = 0; r < m->rowCount(m->index(d, 0)); ++r) {
            const QModelIndex i = m->index(r, CallHistoryDataSource::TelephoneColumn, m->index(d, 0));
            if (i.data(CallHistoryDataSource::RecordRole).value<CallHistoryObjectPtr>() == record) text = i.data().toString();
          }
        where = history->OutlineView();
      } else {
        history->OutlineView()->carryOut(CallHistoryMenu::Action::Details, record);
        QTRY_VERIFY_WITH_TIMEOUT(history->OutlineView()->detailsWindow(), kWait);
        CallDetailsWindow *details = history->OutlineView()->detailsWindow();
        details->show();
        auto *label = details->findChild<QLabel *>(QStringLiteral("lblCallerDetail"));
        QVERIFY(label);
        text = label->text();
        where = label;
      }
    }
    QVERIFY2(!text.isEmpty(), "the number is not shown");
    QCOMPARE(where->layoutDirection(), Qt::RightToLeft);
    const QString wrong = readsAsWritten(text, number, where->font(), Qt::RightToLeft);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  }

  // A message window of a 2.9 server opened in one language, switched to
  // another, then a message comes: every header says its date in the
  // language now shown, and every line starts at the language's edge.
  void transcriptFollowsTheSwitch_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("switchTo");
    QTest::newRow("en then he") << "en" << "he";
    QTest::newRow("he then de") << "he" << "de";
    QTest::newRow("de then en") << "de" << "en";
  }
  void transcriptFollowsTheSwitch() {
    QFETCH(QString, language);
    QFETCH(QString, switchTo);
    start(QStringLiteral("2.9"));
    switchLanguage(language);
    auto *w = openThread<MessageWindow>(QStringLiteral("MT200"));
    QVERIFY(w);
    auto *view = w->findChild<QTextEdit *>(QStringLiteral("AllMessagesTextView"));
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().contains(QLatin1String("Will do.")), kWait);
    switchLanguage(switchTo);
    const QString sent = (*sim_)->command(QStringLiteral("reply U220 MT200 The van is here"));
    QVERIFY2(sent.startsWith(QLatin1String("ok")), qPrintable(sent));
    QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().contains(QLatin1String("The van is here")), kWait);
    QCoreApplication::processEvents();

    const QLocale locale = localeOfLanguage();
    QStringList wrong;
    int headers = 0;
    QList<qreal> edges;
    const bool rtl = switchTo == QLatin1String("he");
    QCOMPARE(w->isRightToLeft(), rtl);
    QTextDocument *doc = view->document();
    doc->documentLayout();  // laid out for the edges below
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      const QString text = b.text();
      if (text.trimmed().isEmpty()) continue;
      const QStringList parts = text.split(QStringLiteral(" - "));
      if (parts.size() >= 3 && QTime::fromString(parts.at(1), QStringLiteral("HH:mm")).isValid()) {
        ++headers;
        if (!locale.toDate(parts.at(0), QLocale::ShortFormat).isValid())
          wrong << QStringLiteral("the header \"%1\" is not dated as %2 dates").arg(text, switchTo);
      }
      const QTextLine line = b.layout()->lineAt(0);
      const QRectF drawn = line.naturalTextRect();
      edges << (rtl ? drawn.right() : drawn.left());
    }
    QVERIFY2(headers >= 3, qPrintable(view->toPlainText()));
    for (qreal e : edges)
      if (qAbs(e - edges.first()) > 2) {
        QStringList at;
        for (qreal x : edges) at << QString::number(qRound(x));
        wrong << QStringLiteral("the lines end at %1").arg(at.join(QLatin1Char(' ')));
        break;
      }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
  }

  // The language page saved twice in one run, each Save starting the
  // session anew (as every Save of the preferences does): the Chats list
  // still names every thread the server holds, none of which has a window
  // open, also once its day is folded and unfolded and when it is opened
  // again.
  void threadListKeepsItsThreadsOverLanguageSaves() {
    QJsonObject office = ::office(QStringLiteral("3.0"));
    QJsonArray logins = office.value(QStringLiteral("Logins")).toArray();
    logins.append(QJsonObject{{"Mode", 1}, {"User", SystemAccount::LoginName()}, {"Extension", "201"}, {"UserID", "U201"}});
    office.insert(QStringLiteral("Logins"), logins);
    start(office);
    // What the connect check of a Save reads: this server, the desktop login.
    UserDefaults *defaults = BackgroundHandler::SharedHandler()->GetUserDefaults();
    QVAppServices::setStandardUserDefaults(defaults);
    defaults->setString(SettingsKey::MainServer, QStringLiteral("127.0.0.1:%1").arg((*sim_)->port()));
    defaults->setString(SettingsKey::MainExtension, QStringLiteral("201"));
    defaults->setInteger(SettingsKey::LogIn, 1);
    PreferencesHooks::SetConnectCheck([] { QVAppDelegate::DoConnectCheck(); });
    const auto noCheck = qScopeGuard([] {
      PreferencesHooks::SetConnectCheck(nullptr);
      ConnectCheck::resetForTesting();
    });

    const auto namedThreads = [](ChatThreads *w) {
      QStringList names;
      for (const ChatRow &r : w->model()->rows())
        if (r.kind == ChatRow::ThreadCell) names << r.title;
      names.sort();
      return names;
    };
    auto threads = std::make_unique<ChatThreads>();
    threads->show();
    QTRY_VERIFY_WITH_TIMEOUT(namedThreads(threads.get()).size() >= 3, kWait);
    const QStringList all = namedThreads(threads.get());
    QVERIFY(ChatWindowHandler::sharedHandler()->windowFor(QStringLiteral("T100")) == nullptr);

    PreferencesWindow prefs;
    for (const QString &language : {QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("he")}) {
      prefs.showWindow();
      const std::weak_ptr<Session> before = session();
      saveLanguageOnItsPage(prefs, language);
      if (QTest::currentTestFailed()) return;
      QTRY_COMPARE_WITH_TIMEOUT(Translations::LanguageCode(), language, kWait);
      QTRY_VERIFY_WITH_TIMEOUT(before.lock() != session() && session()->isLoggedIn() &&
                                   SessionStatus::shared()->loggedIn(),
                               kWait);
      QTRY_COMPARE_WITH_TIMEOUT(namedThreads(threads.get()), all, kWait);
      // The new session has been given the threads again (its answer is in).
      const auto held = [] {
        qsizetype n = 0;
        for (const QVariantMap &e : session()->Chats()->Entities()) n += e.contains(QStringLiteral("Type"));
        return n;
      };
      QTRY_VERIFY_WITH_TIMEOUT(held() >= all.size(), kWait);
      QCoreApplication::processEvents();
      // Fold the day and unfold it: the rows come from the session's threads.
      const auto header = [&] {
        for (int i = 0; i < threads->model()->rowCount(); ++i)
          if (threads->model()->rowAt(i).kind == ChatRow::HeaderCell) return i;
        return -1;
      };
      QVERIFY(header() >= 0);
      threads->disclose(header());
      QTRY_VERIFY_WITH_TIMEOUT(namedThreads(threads.get()).isEmpty(), kWait);
      threads->disclose(header());
      QTRY_COMPARE_WITH_TIMEOUT(namedThreads(threads.get()), all, kWait);
    }
    // Closed and opened again.
    threads.reset();
    threads = std::make_unique<ChatThreads>();
    threads->show();
    QTRY_COMPARE_WITH_TIMEOUT(namedThreads(threads.get()), all, kWait);
  }

  void entryNoticesFollowTheSwitch_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("said");  // what the notice says, in English (a part of it)
    QTest::addColumn<bool>("late");     // the server answers late
    QTest::addColumn<QString>("switchTo");
    const struct {
      const char *window, *said;
      bool late;
    } rows[] = {
        {"contact form", "Please enter a name.", false},
        {"contact form", "The telephony server has not confirmed the save yet: it may have been done", true},
        {"make call", "not confirmed: it may have been done", true},
        {"set forward all", "not confirmed: it may have been done", true},
        {"presence", "The message is not confirmed: it may have been set", true},
    };
    for (const char *to : {"de", "he"})
      for (const auto &r : rows)
        QTest::addRow("%s, %s, then %s", r.window, r.said, to) << r.window << r.said << r.late << to;
  }
  // A notice a window shows under what the user typed or sent, opened in
  // English, reads in the language switched to while it is shown.
  void entryNoticesFollowTheSwitch() {
    QFETCH(QString, window);
    QFETCH(QString, said);
    QFETCH(bool, late);
    QFETCH(QString, switchTo);
    start(QStringLiteral("3.0"));
    qputenv("ORVALLE_REQUEST_TIMEOUT_MS", "300");
    const auto bound = qScopeGuard([] { qunsetenv("ORVALLE_REQUEST_TIMEOUT_MS"); });
    // Late from the user's act on (what the window needs first is answered).
    const auto act = [&](const std::function<void()> &what) {
      if (late) QCOMPARE((*sim_)->answerLate(120, QStringLiteral("all")), QString());
      what();
    };

    std::unique_ptr<AddressBookWindow> book;
    std::unique_ptr<MakeCallWindow> makeCall;
    std::unique_ptr<ForwardLocationWindow> forward;
    std::unique_ptr<PresenceWindow> presence;
    std::function<QString()> notice;
    if (window == QLatin1String("contact form")) {
      AddressBookContactForm *form = openContactForm(book);
      QVERIFY(form);
      if (!late) form->findChild<QLineEdit *>(QStringLiteral("NameTextBox"))->clear();
      act([form] { form->SaveBtnClick(); });
      notice = [form] { return form->errorText(); };
    } else if (window == QLatin1String("make call")) {
      makeCall = std::make_unique<MakeCallWindow>();
      makeCall->showWindow();
      makeCall->setNumberText(QStringLiteral("01632960177"));
      act([w = makeCall.get()] { w->CallButtonClick(); });
      notice = [w = makeCall.get()] { return w->Notice(); };
    } else if (window == QLatin1String("set forward all")) {
      forward = std::make_unique<ForwardLocationWindow>();
      forward->awakeFromNib();
      forward->showWindow();
      forward->ForwardLocationBox()->setText(QStringLiteral("202"));
      act([w = forward.get()] { w->SetForwardBtnClick(); });
      notice = [w = forward.get()] { return w->Notice(); };
    } else {
      presence = std::make_unique<PresenceWindow>();
      presence->setConfirmTooMany([](int) { return true; });
      presence->awakeFromNib();
      presence->showWindow();
      QTRY_VERIFY_WITH_TIMEOUT(session()->Users()->GetCopyOfEntities().contains(session()->UserID()), kWait);
      presence->findChild<QLineEdit *>(QStringLiteral("MainUserStatusBox"))->setText(QStringLiteral("Back at two"));
      act([w = presence.get()] { w->MainUserStatusEndEditing(); });
      notice = [w = presence.get()] { return w->RequestNotice(); };
    }
    QTRY_VERIFY2_WITH_TIMEOUT(notice().contains(said), qPrintable(notice()), kWait);

    switchLanguage(switchTo);
    const std::optional<QString> table = Translations::Lookup(said);
    // A part of a phrase ("%1 not confirmed: …") is looked for as the phrase's part.
    QString translated = table.value_or(QString());
    if (!table) {
      const std::optional<QString> whole = Translations::Lookup(QStringLiteral("%1 ") + said);
      QVERIFY2(whole, qPrintable(QStringLiteral("no phrase for ") + said));
      translated = whole->section(QStringLiteral("%1"), 1).trimmed();
    }
    QVERIFY(!translated.isEmpty() && translated != said);
    QTRY_VERIFY2_WITH_TIMEOUT(notice().contains(translated), qPrintable(notice()), kWait);
    QVERIFY2(!notice().contains(said), qPrintable(notice()));
  }

  // Bold on and off again: what is typed next has the entry's own size.
  void typedAfterBoldKeepsTheSize() {
    start(QStringLiteral("3.0"));
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId(QStringLiteral("T100"));
    auto *chat = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor(QStringLiteral("T100")));
    QVERIFY(chat);
    chat->show();
    auto *entry = chat->findChild<QTextEdit *>(QStringLiteral("textMsg"));
    auto *bold = chat->findChild<QToolButton *>(QStringLiteral("boldButton"));
    QVERIFY(entry && bold);
    entry->setFocus();
    QTest::keyClicks(entry, QStringLiteral("Room "));
    bold->click();
    QTest::keyClicks(entry, QStringLiteral("four"));
    bold->click();
    QTest::keyClicks(entry, QStringLiteral(" is free"));
    QTextCursor c(entry->document());
    c.movePosition(QTextCursor::Start);
    c.movePosition(QTextCursor::Right);
    const qreal before = c.charFormat().font().pointSizeF();
    c.movePosition(QTextCursor::End);
    const QTextCharFormat after = c.charFormat();
    QCOMPARE(after.font().pointSizeF(), before);
    QCOMPARE(after.font().family(), QTextCursor(entry->document()).charFormat().font().family());
    QVERIFY(after.fontWeight() < QFont::DemiBold);
  }
};

QTEST_MAIN(TestWindowLanguages)
#include "tst_window_languages.moc"
