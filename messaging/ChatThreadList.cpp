/*
 * Builds the list rows for one page of chat threads. SortedThreads gives the order, PageRange cuts
 * out the page, and Rows walks that slice once, opening a day when the local date differs from the
 * thread before, which groups days correctly only on sorted input. Rows also sets missing titles
 * on the shared thread objects themselves.
 */
#include "messaging/ChatThreadList.h"

#include <QLocale>
#include <algorithm>

#include "Translations/Translations.h"
#include "messaging/ChatFileServer.h"
#include "messaging/MessageMarkup.h"

namespace ChatThreadList {

QList<ChatPtr> SortedThreads(const QMap<QString, QVariantMap> &entities) {
  QList<ChatPtr> out;
  for (const QVariantMap &e : entities)
    if (ChatPtr t = e.value(QStringLiteral("Type")).value<ChatPtr>()) out.append(t);
  // Stable, so threads with equal times stay in the map's key order from one build to the next.
  std::stable_sort(out.begin(), out.end(), [](const ChatPtr &a, const ChatPtr &b) { return a->SyncTime() > b->SyncTime(); });
  return out;
}

void PageRange(int page, qsizetype n, qsizetype *start, qsizetype *count) {
  // For 120 threads, page 3 gives start 100 and count 20; page 4 would start at 150, so it becomes
  // start 120, count 0.
  const qint64 s = qint64(kPageSize) * (qint64(page) - 1);
  // A page below 1 starts past the end: an empty page.
  qsizetype st = (s < 0 || s > qint64(n)) ? n : qsizetype(s);
  *start = st;
  *count = std::min<qsizetype>(kPageSize, n - st);
}

QString PageText(const QString &fieldText) {
  QString digits;
  for (QChar c : fieldText.left(3))
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
  // "007" stays as typed and reads as 7; "000" becomes "1".
  if (digits.isEmpty() || digits.toInt() < 1) return QStringLiteral("1");
  return digits;
}

QString TitleName(const ChatPtr &t) { return MessagingServices::OtherParticipantName(t->OtherUser(), t->SourceUser()); }

QString DayTitle(const QDate &day, const QDate &today) {
  if (day == today) return Translations::TranslatePhrase(QStringLiteral("Today"));
  if (day == today.addDays(-1)) return Translations::TranslatePhrase(QStringLiteral("Yesterday"));
  return day.toString(QStringLiteral("dd/MM/yyyy"));
}

QList<ChatRow> Rows(const QList<ChatPtr> &sorted, int page, const std::function<QImage(const ChatPtr &)> &photo,
                    const QDate &today) {
  qsizetype start = 0, count = 0;
  PageRange(page, sorted.size(), &start, &count);
  QList<ChatRow> rows;
  QDate day;
  bool haveDay = false;
  QSet<QString> seen;
  for (qsizetype i = start; i < start + count; ++i) {
    const ChatPtr &t = sorted.at(i);
    const bool repeat = seen.contains(t->ThreadChatID());
    seen.insert(t->ThreadChatID());
    // A thread without a title keeps the one computed from its participants.
    if (t->Title().isEmpty()) t->setTitle(TitleName(t));
    const QDate d = t->SyncTime().toLocalTime().date();
    // haveDay lets the first thread open a header even if its date is invalid and so equals the
    // default day.
    if (!haveDay || d != day) {
      haveDay = true;
      day = d;
      if (!repeat) {
        ChatRow h;
        h.kind = ChatRow::HeaderCell;
        h.syncTime = t->SyncTime();
        h.localDate = d;
        h.title = DayTitle(d, today);
        h.disclosed = t->Visible();
        rows.append(h);
      }
    }
    // Skipped after the header step, so a collapsed day keeps the header that can open it again.
    if (repeat || !t->Visible()) continue;
    ChatRow r;
    r.kind = ChatRow::ThreadCell;
    r.threadId = t->ThreadChatID();
    r.title = t->Title();
    // One line under the title, whatever line breaks the message has.
    r.subtitle = MessageMarkup::PlainFromMarkup(t->LastMessage()).simplified();
    r.time = Translations::Locale().toString(t->SyncTime().toLocalTime().time(), QLocale::ShortFormat);
    r.syncTime = t->SyncTime();
    r.photoKey = t->ThreadPhoto();
    if (photo) r.photo = photo(t);
    rows.append(r);
  }
  // The first thread of a page brings a header, so this holds only when the page has no threads,
  // not when its days are collapsed.
  if (rows.isEmpty()) {
    ChatRow e;
    e.kind = ChatRow::ChatHeader;
    e.title = Translations::TranslatePhrase(QStringLiteral("No messages to display"));
    rows.append(e);
  }
  return rows;
}

}  // namespace ChatThreadList
