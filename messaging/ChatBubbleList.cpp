/*
 * Turns a thread's items into time-ordered bubble rows with day headers, and keeps those rows in
 * step as items arrive. sync drops replaced echoes, picks out items not seen before, and either
 * fills an empty model with the newest page or inserts each item at its place. What the first page
 * leaves out waits in older_, which backfill moves to the top in queued steps. known_ holds the
 * keys of items already taken, including those still waiting. Day headers follow the local date
 * and the language.
 */
#include "messaging/ChatBubbleList.h"

#include <QLocale>
#include <QPointer>
#include <QTimeZone>
#include <algorithm>
#include <vector>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "messaging/ChatFileServer.h"
#include "messaging/InitialAvatar.h"
#include "messaging/MessageMarkup.h"

ChatBubbleList::ChatBubbleList(QObject *parent) : QObject(parent) {
  // width_ is read when a height is asked for, not captured here, so a later setWindowWidth counts
  // from the next call on.
  model_.heightFor = [this](const ChatRow &row) {
    if (row.kind != ChatRow::ChatBubbleCell) return ChatCells::rowheight(row);
    return ChatCells::BubbleListHeight(row.bodyLength, row.bodyLines, width_);
  };
  // A list left open overnight: yesterday's "Today" header reads "Yesterday".
  connect(&dates_, &LocalDateWatch::dateChanged, this, [this](const QDate &today) {
    model_.retitleDays([&today](const QDate &day) { return DayTitle(day, today); });
  });
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
}

ChatBubbleList::~ChatBubbleList() { BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this); }

void ChatBubbleList::LanguageUpdate() {
  const QDate today = dates_.today();
  model_.retitleDays([&today](const QDate &day) { return DayTitle(day, today); });
}

// With today at 1 March after a 28-day February, 28 February reads "Yesterday" and 27 February "27
// Feb" in English. Days after today get the date form too.
QString ChatBubbleList::DayTitle(const QDate &day, const QDate &today) {
  if (day == today) return Translations::TranslatePhrase(QStringLiteral("Today"));
  if (day == today.addDays(-1)) return Translations::TranslatePhrase(QStringLiteral("Yesterday"));
  return Translations::Locale().toString(day, QStringLiteral("dd MMM"));
}

QImage ChatBubbleList::avatarFor(const QString &name) {
  auto it = avatars_.constFind(name);
  if (it != avatars_.constEnd()) return *it;
  const QImage image = InitialAvatar::createImage(name);
  avatars_.insert(name, image);
  return image;
}

QDateTime ChatBubbleList::localTime(const QDateTime &t) {
  if (!t.isValid()) return {};
  const qint64 secs = t.toSecsSinceEpoch();
  const qint64 hour = secs / 3600;
  auto it = offsets_.constFind(hour);
  int offset = 0;
  if (it != offsets_.constEnd()) {
    offset = *it;
  } else {
    offset = t.toLocalTime().offsetFromUtc();
    offsets_.insert(hour, offset);
  }
  // The result carries local clock time under a UTC label: 1000000 s at two hours east becomes
  // 1007200 s. Use it for display and day grouping; ordering goes by syncTime.
  return QDateTime::fromSecsSinceEpoch(secs + offset, Qt::UTC);
}

ChatRow ChatBubbleList::bubbleFor(const ChatPtr &item, const QString &localUserId) {
  ChatRow b;
  b.kind = ChatRow::ChatBubbleCell;
  b.chatId = item->ID();
  b.threadId = item->ThreadChatID();
  const UserPtr writer = item->SourceUser();
  const QString writerName = writer ? writer->Name() : QString();
  const QString photo = writer ? writer->Photo() : QString();
  const QString kind = item->ClassType();
  const bool message = kind.isEmpty() || kind == QLatin1String("MM");
  // An empty local id matches nobody; otherwise items without a user id would pass as own before
  // the login is known.
  const bool mine = message && !localUserId.isEmpty() && item->UserID() == localUserId;
  b.showPhoto = true;
  if (kind == QLatin1String("MN")) {
    b.titled = false;
    b.showPhoto = false;
    b.textBoxAtOrigin = true;
    b.fill = QColor(255, 182, 193);
  } else if (kind == QLatin1String("MA")) {
    b.titled = false;
    b.fill = QColor(255, 255, 224);
  } else if (mine) {
    b.titled = false;
    b.showPhoto = false;
    b.fill = QColor(207, 237, 251);
  } else if (message) {
    b.title = writerName;
    b.fill = QColor(241, 243, 245);
  }
  if (b.showPhoto) {
    b.photoKey = photo;
    QPointer<ChatBubbleList> self(this);
    // The image returned now fills the row; one that arrives later is set by photo key, since rows
    // may have moved by then. The QPointer covers a list destroyed in between.
    const QImage now = ChatFileServer::PhotoOr(photo, avatarFor(writerName), [self, photo](const QImage &image) {
      if (self) self->model_.setPhoto(photo, image);
    });
    b.photo = now;
  }
  // Plain text is escaped because it is read as markup from here on: "a<b" becomes "a&lt;b" and is
  // not taken for a tag.
  const QString markup = item->BodyRTF().isEmpty() ? item->Body().toHtmlEscaped() : item->BodyRTF();
  // The rich text is made when the bubble is drawn: only rows in view need it.
  b.markup = markup;
  b.setBodyText(MessageMarkup::PlainFromMarkup(markup));
  b.syncTime = item->SyncTime();
  b.localTime = localTime(b.syncTime);
  b.localDate = b.localTime.date();
  return b;
}

ChatRow ChatBubbleList::headerFor(const ChatRow &bubble) const {
  ChatRow h;
  h.kind = ChatRow::ChatHeader;
  h.syncTime = bubble.syncTime;
  h.localDate = bubble.localDate;
  h.title = DayTitle(bubble.localDate, dates_.today());
  return h;
}

namespace {
bool sameDay(const ChatRow &a, const ChatRow &b) { return a.localDate == b.localDate; }
bool isBubble(const ChatRow &r) { return r.kind == ChatRow::ChatBubbleCell; }
}  // namespace

// Take rows Monday header, 9:00, Tuesday header, 8:00. Monday 10:00 goes in at row 2, after the
// last earlier bubble; Tuesday 7:00 finds no earlier bubble of its day and goes in at row 3, under
// the existing header; Wednesday appends a header and a bubble. Equal times keep order of arrival.
void ChatBubbleList::insertBubble(const ChatRow &b) {
  const QList<ChatRow> &rows = model_.rows();
  int j = int(rows.size()) - 1;  // the last bubble not later than b
  while (j >= 0 && (!isBubble(rows.at(j)) || rows.at(j).syncTime > b.syncTime)) --j;
  if (j >= 0 && sameDay(rows.at(j), b)) {
    model_.insertRowsAt(j + 1, {b});
    return;
  }
  int k = j + 1;  // the first bubble after j
  while (k < rows.size() && !isBubble(rows.at(k))) ++k;
  if (k < rows.size() && sameDay(rows.at(k), b)) {
    model_.insertRowsAt(k, {b});
    return;
  }
  model_.insertRowsAt(j + 1, {headerFor(b), b});
}

void ChatBubbleList::removeBubbleAt(int row) {
  model_.removeRowsAt(row, 1);
  // After the removal, row is the index of what followed the bubble. In a list of one header and
  // one bubble, removing row 1 leaves row equal to the size, so the header goes as well.
  const QList<ChatRow> &rows = model_.rows();
  // A header left without a bubble of its day goes too.
  if (row > 0 && !isBubble(rows.at(row - 1)) && (row == rows.size() || !isBubble(rows.at(row))))
    model_.removeRowsAt(row - 1, 1);
}

// The count returned covers every newly taken item, also those that only backfill will turn into
// rows. Ids are compared in upper case, so two spellings of one id make one bubble.
int ChatBubbleList::sync(const QList<ChatPtr> &items, const QString &localUserId) {
  QSet<QString> present;
  present.reserve(items.size());
  for (const ChatPtr &c : items)
    if (c && !c->ID().isEmpty()) present.insert(c->ID().toUpper());
  // Echoes the server's copy replaced.
  for (int i = model_.rowCount() - 1; i >= 0; --i) {
    const ChatRow &r = model_.rowAt(i);
    if (isBubble(r) && IsLocalEcho(r.chatId) && !present.contains(r.chatId.toUpper())) {
      known_.remove(r.chatId.toUpper());
      removeBubbleAt(i);
    }
  }
  QList<ChatPtr> freshItems;
  for (const ChatPtr &c : items) {
    if (!c) continue;
    // An item without an id is known by its object, so a rebuild never
    // shows it twice.
    const QString key = c->ID().isEmpty() ? QStringLiteral("#%1").arg(quintptr(c.get())) : c->ID().toUpper();
    if (known_.contains(key)) continue;
    // Marked before the bubble exists, so a duplicate within items, or a sync during the backfill,
    // does not take it again.
    known_.insert(key);
    freshItems.append(c);
  }
  if (freshItems.isEmpty()) return 0;
  const int added = int(freshItems.size());
  if (model_.rowCount() == 0 && older_.isEmpty()) {
    // The first fill: the newest page at once, older items in steps after
    // it, so a long thread opens with its last page in view.
    // Each item's time read once (every read takes the item's lock).
    std::vector<std::pair<QDateTime, ChatPtr>> timed;
    timed.reserve(size_t(freshItems.size()));
    for (const ChatPtr &c : std::as_const(freshItems)) timed.emplace_back(c->SyncTime(), c);
    // Stable, so items with the same time keep the order in which the collection gave them.
    std::stable_sort(timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (qsizetype i = 0; i < freshItems.size(); ++i) freshItems[i] = timed[size_t(i)].second;
    // Of 5000 items, 4700 wait in older_ and the last 300 are shown; with 120 the split is 0 and
    // nothing waits.
    const qsizetype split = std::max<qsizetype>(0, freshItems.size() - kFirstPage);
    older_ = freshItems.mid(0, split);
    // backfill runs later without arguments and needs the id to tell own bubbles apart.
    localUserId_ = localUserId;
    model_.insertRowsAt(0, rowsFor(freshItems.mid(split), localUserId));
    if (!older_.isEmpty()) QMetaObject::invokeMethod(this, &ChatBubbleList::backfill, Qt::QueuedConnection);
  } else {
    for (const ChatPtr &c : std::as_const(freshItems)) insertBubble(bubbleFor(c, localUserId));
  }
  return added;
}

// Expects items sorted by time: a header is added whenever the date differs from the previous
// item's, so unsorted input would repeat headers.
QList<ChatRow> ChatBubbleList::rowsFor(const QList<ChatPtr> &sorted, const QString &localUserId) {
  QList<ChatRow> rows;
  rows.reserve(sorted.size() + 8);
  QDate day;
  bool first = true;
  for (const ChatPtr &c : sorted) {
    ChatRow b = bubbleFor(c, localUserId);
    const QDate d = b.localDate;
    // first gives the opening row its header even when its date is null and so equals the unset
    // day.
    if (first || d != day) rows.append(headerFor(b));
    first = false;
    day = d;
    rows.append(std::move(b));
  }
  return rows;
}

void ChatBubbleList::backfill() {
  if (older_.isEmpty()) return;
  // Taken from the end, so each step directly precedes the rows shown: 4700 waiting items go as
  // 2000, 2000 and 700.
  const qsizetype split = std::max<qsizetype>(0, older_.size() - kBackfillStep);
  const QList<ChatPtr> step = older_.mid(split);
  older_.resize(split);
  // Built before the top header is touched, because the date of the last new row decides whether
  // that header stays. If the step ends on the day shown at the top, the new rows already bring
  // its header.
  QList<ChatRow> rows = rowsFor(step, localUserId_);
  // The day that continues below keeps one header: the one above.
  if (model_.rowCount() > 0 && !isBubble(model_.rowAt(0)) && !rows.isEmpty() &&
      rows.last().localDate == model_.rowAt(0).localDate)
    model_.removeRowsAt(0, 1);
  emit olderRowsAboutToBeAdded();
  model_.insertRowsAt(0, rows);
  emit olderRowsAdded();
  // Queued rather than looped, so the event loop can handle painting and input between steps.
  if (!older_.isEmpty()) QMetaObject::invokeMethod(this, &ChatBubbleList::backfill, Qt::QueuedConnection);
}
