/*
 * Turns the server's answers for one page into a two-level tree of days and messages. GetData
 * empties returned_ and sends a request under a new identifier; MessagesReturned collects the
 * matching answer, and ReloadData filters and groups it on the calling thread. The finished days
 * are then posted to the main queue, where show swaps them in. The request state has a mutex for
 * each field, while days_ has none, so it must be touched on the GUI thread alone.
 */
#include "messaging/MessageHistoryOutlineDataModel.h"

#include <QFont>
#include <QLocale>
#include <QPointer>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "messaging/ChatFileServer.h"
#include "messaging/MessageMarkup.h"
#include "platform/MainQueue.h"
#include "platform/SystemAccount.h"
#include "platform/UserDefaults.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/core/IsolatedText.h"
#include "widgets/core/QVAppServices.h"

namespace {
// Guards pageHook, which all models share.
QMutex hookMutex;
std::function<void(const QString &, const QString &)> pageHook;
// Internal id that marks a day row. A message row stores the row number of its day there instead,
// so the id alone tells the two levels apart.
constexpr quintptr kDayRow = ~quintptr(0);

// "Helvetica Neue" at 12 pixels, the family's fallback where it is missing.
QFont listFont() {
  QFont f(QStringLiteral("Helvetica Neue"));
  f.setPixelSize(12);
  return f;
}
}  // namespace

// An empty function sends the requests to the chat collection again.
void MessageHistoryOutlineDataModel::SetPageRequestHook(std::function<void(const QString &, const QString &)> hook) {
  QMutexLocker lock(&hookMutex);
  pageHook = std::move(hook);
}

MessageHistoryOutlineDataModel::MessageHistoryOutlineDataModel(QObject *parent) : QAbstractItemModel(parent) {
  // The handler is given this object itself, so the destructor has to take it out again.
  BackgroundHandler::SharedHandler()->AddMessageDelegate(this);
}

MessageHistoryOutlineDataModel::~MessageHistoryOutlineDataModel() {
  BackgroundHandler::SharedHandler()->RemoveMessageDelegate(this);
}

int MessageHistoryOutlineDataModel::PageNumber() const {
  QMutexLocker lock(&pageMutex_);
  return page_;
}

QString MessageHistoryOutlineDataModel::Identifier() const {
  QMutexLocker lock(&idMutex_);
  return identifier_;
}

// Starts a fresh request for the current page. The rows on screen stay until a later show replaces
// them; callers that want an empty list at once call ClearOutlineView first.
void MessageHistoryOutlineDataModel::GetData() {
  {
    QMutexLocker lock(&returnedMutex_);
    returned_.clear();
  }
  QString id;
  {
    QMutexLocker lock(&idMutex_);
    identifier_ = QVAppServices::GetUUID();
    id = identifier_;
  }
  const QString page = QString::number(PageNumber());
  // The hook is copied and then called with no lock held. One that answers straight away enters
  // MessagesReturned, which takes idMutex_ and returnedMutex_ and would deadlock if either were
  // still locked here.
  std::function<void(const QString &, const QString &)> hook;
  {
    QMutexLocker lock(&hookMutex);
    hook = pageHook;
  }
  if (hook)
    hook(id, page);
  else
    Session::SharedSession()->Chats()->GetBasicListOfHistoricalMessages(id, page);
}

// The page has to be stored before GetData, which reads it back for the request. Numbers below 1
// become 1, so 0 asks for page 1.
void MessageHistoryOutlineDataModel::SetPageChanged(int page) {
  ClearOutlineView();
  {
    QMutexLocker lock(&pageMutex_);
    page_ = std::max(1, page);
  }
  GetData();
}

// Searching sends nothing to the server: the messages already held are filtered again, so a match
// on another page is not found.
void MessageHistoryOutlineDataModel::SetSearchString(const QString &text) {
  ClearOutlineView();
  {
    QMutexLocker lock(&searchMutex_);
    search_ = text;
  }
  ReloadData();
}

// Empties what is shown but leaves returned_ alone, so ReloadData can fill the view again. The
// QPointer covers a model destroyed before the posted function runs.
void MessageHistoryOutlineDataModel::ClearOutlineView() {
  QPointer<MessageHistoryOutlineDataModel> self(this);
  MainQueue::post([self] {
    if (self) self->show({});
  });
}

// With the local name "anna", a message from "Anna" to "Ben" is listed as "Ben", and one from
// "Carl" as "Carl". Without a LogIn setting the author is not looked at and the destination is
// used.
QString MessageHistoryOutlineDataModel::GetMessageName(const MessagePtr &m) {
  if (!m) return {};
  UserDefaults *d = BackgroundHandler::SharedHandler()->GetUserDefaults();
  if (!d || !d->hasKey(SettingsKey::LogIn)) return m->Destination();
  const QString local = d->integerForKey(SettingsKey::LogIn) == 2 ? d->stringForKey(SettingsKey::MainUsername)
                                                                         : SystemAccount::LoginName();
  // An empty local name is skipped, as it would otherwise equal an empty author name.
  if (!local.isEmpty() && local.compare(m->UserCreatedShortname(), Qt::CaseInsensitive) == 0) return m->Destination();
  // The server's short name of the logged-in user need not be the login name.
  const UserPtr me = MessagingServices::LocalUser();
  if (me && !me->ShortName().isEmpty() && me->ShortName().compare(m->UserCreatedShortname(), Qt::CaseInsensitive) == 0)
    return m->Destination();
  return m->UserCreatedShortname();
}

// Converted to local time before the date is taken: a message sent at 23:30 UTC belongs to the
// next day in a zone one hour ahead.
QString MessageHistoryOutlineDataModel::DayKey(const QDateTime &sent) {
  return Translations::Locale().toString(sent.toLocalTime().date(), QLocale::ShortFormat);
}

QList<MessagePtr> MessageHistoryOutlineDataModel::Filter(const QList<MessagePtr> &messages, const QString &search) {
  // Without a search the list passes unchanged, including messages with an empty body or name; the
  // checks below apply during a search.
  if (search.isEmpty()) return messages;
  const QString s = search.toLower();
  QList<MessagePtr> out;
  for (const MessagePtr &m : messages) {
    if (!m || m->Body().isEmpty() || m->Destination().isEmpty() || m->UserCreatedShortname().isEmpty()) continue;
    if (m->Destination().toLower().contains(s) || m->UserCreatedShortname().toLower().contains(s)) out.append(m);
  }
  return out;
}

// Messages sent on 3, 5 and 3 May become two days: 5 May with the second message, then 3 May with
// the first and third in the order they came. Null messages and those without a valid date are
// left out.
QList<MessageHistoryOutlineDataModel::Day> MessageHistoryOutlineDataModel::Group(const QList<MessagePtr> &messages) {
  QList<Day> days;
  for (const MessagePtr &m : messages) {
    if (!m || !m->SentDate().isValid()) continue;
    const QDate date = m->SentDate().toLocalTime().date();
    // Days are matched and sorted by date, not by key, because the short date text depends on the
    // locale and does not sort by time.
    auto it = std::find_if(days.begin(), days.end(), [&](const Day &d) { return d.date == date; });
    if (it == days.end()) {
      days.append(Day{DayKey(m->SentDate()), date, {m}});
    } else {
      it->messages.append(m);
    }
  }
  std::stable_sort(days.begin(), days.end(), [](const Day &a, const Day &b) { return a.date > b.date; });
  return days;
}

QString MessageHistoryOutlineDataModel::DayLabel(const Day &day) const {
  // Said in the language of now: a switch retitles the open window.
  const QDate today = QDate::currentDate();
  if (day.date == today) return Translations::TranslatePhrase(QStringLiteral("Today"));
  if (day.date == today.addDays(-1)) return Translations::TranslatePhrase(QStringLiteral("Yesterday"));
  // The stored key is the fallback for a Day without a valid date; Group makes none, but the
  // method is public.
  return day.date.isValid() ? Translations::Locale().toString(day.date, QLocale::ShortFormat) : day.key;
}

void MessageHistoryOutlineDataModel::retitleDays() {
  // Without days both corner indexes would be invalid, so nothing is sent. Message rows are not
  // covered, as their texts do not come from the translations.
  if (!days_.isEmpty()) emit dataChanged(index(0, FromColumn), index(int(days_.size()) - 1, FromColumn), {Qt::DisplayRole});
}

// Runs on whichever thread calls it. The search text is copied first, so searchMutex_ and
// returnedMutex_ are not held together, and the grouping works on a private list after the locks
// are gone.
void MessageHistoryOutlineDataModel::ReloadData() {
  QString search;
  {
    QMutexLocker lock(&searchMutex_);
    search = search_;
  }
  QList<MessagePtr> shown;
  {
    QMutexLocker lock(&returnedMutex_);
    shown = Filter(returned_, search);
  }
  const QList<Day> days = Group(shown);
  QPointer<MessageHistoryOutlineDataModel> self(this);
  MainQueue::post([self, days] {
    if (self) self->show(days);
  });
}

// A full reset invalidates every index and makes a tree view forget its expanded rows and
// selection. reloaded comes after endResetModel so that listeners can restore them on the new
// rows.
void MessageHistoryOutlineDataModel::show(const QList<Day> &days) {
  beginResetModel();
  days_ = days;
  endResetModel();
  emit reloaded();
}

void MessageHistoryOutlineDataModel::MessageReceived(const MessagePtr &message) {
  // A new message belongs at the top of the first page; on later pages it is ignored.
  if (!message || PageNumber() != 1) return;
  {
    QMutexLocker lock(&returnedMutex_);
    const QString thread = message->ThreadMessageID();
    for (qsizetype i = 0; i < returned_.size(); ++i) {
      // The thread's earlier message gives way to the new one, keeping one row for each thread: A,
      // B, C with a new message in B becomes B, A, C. Messages without a thread id replace
      // nothing.
      if (!thread.isEmpty() && returned_.at(i)->ThreadMessageID() == thread) {
        returned_.removeAt(i);
        break;
      }
    }
    returned_.prepend(message);
  }
  ReloadData();
}

// Answers are appended, so several with the same identifier add up. idMutex_ stays locked during
// the append, which keeps GetData from switching to a new identifier halfway. This is the one
// place that nests the two locks; code that needs both must take idMutex_ first.
void MessageHistoryOutlineDataModel::MessagesReturned(const QList<MessagePtr> &messages, const QString &identifier) {
  {
    QMutexLocker lock(&idMutex_);
    if (identifier_.isEmpty() || identifier_ != identifier) return;  // a late answer to an earlier page
    QMutexLocker lock2(&returnedMutex_);
    // Nulls are dropped here because MessageReceived reads the thread id of the entries without a
    // check.
    for (const MessagePtr &m : messages)
      if (m) returned_.append(m);
  }
  ReloadData();
}

// Empties list and view but keeps the page number and sends no new request.
void MessageHistoryOutlineDataModel::MessagesCleared() {
  {
    QMutexLocker lock(&returnedMutex_);
    returned_.clear();
  }
  QPointer<MessageHistoryOutlineDataModel> self(this);
  MainQueue::post([self] {
    if (self) self->show({});
  });
}

// Goes back to page 1 and asks again. The signal is posted because this may run off the GUI thread
// and the listener writes to a widget.
void MessageHistoryOutlineDataModel::RefreshAllMessages() {
  {
    QMutexLocker lock(&pageMutex_);
    page_ = 1;
  }
  QPointer<MessageHistoryOutlineDataModel> self(this);
  MainQueue::post([self] {
    if (self) emit self->pageNumberChanged(1);
  });
  GetData();
}

// ------------------------------------------------------------ item model

QModelIndex MessageHistoryOutlineDataModel::index(int row, int column, const QModelIndex &parent) const {
  if (column < 0 || column >= ColumnCount || row < 0) return {};
  // Top-level rows are days and carry the marker as their id.
  if (!parent.isValid()) return row < days_.size() ? createIndex(row, column, kDayRow) : QModelIndex();
  if (parent.internalId() != kDayRow || parent.row() >= days_.size()) return {};
  if (row >= days_.at(parent.row()).messages.size()) return {};
  // The third message of the second day has row 2 and id 1, and parent() turns that 1 back into
  // the day's row.
  return createIndex(row, column, quintptr(parent.row()));
}

QModelIndex MessageHistoryOutlineDataModel::parent(const QModelIndex &child) const {
  if (!child.isValid() || child.internalId() == kDayRow) return {};
  // The parent is in column 0, matching rowCount, which reports children for that column alone.
  return createIndex(int(child.internalId()), 0, kDayRow);
}

int MessageHistoryOutlineDataModel::rowCount(const QModelIndex &parent) const {
  if (!parent.isValid()) return int(days_.size());
  // Message rows stop here, as their id is a day number and not the marker, so the tree ends at
  // the second level.
  if (parent.column() != 0 || parent.internalId() != kDayRow || parent.row() >= days_.size()) return 0;
  return int(days_.at(parent.row()).messages.size());
}

int MessageHistoryOutlineDataModel::columnCount(const QModelIndex &) const { return ColumnCount; }

bool MessageHistoryOutlineDataModel::isDay(const QModelIndex &index) const {
  return index.isValid() && index.internalId() == kDayRow;
}

// Both numbers are checked against the current days_, so an index kept from before a reload gives
// nullptr when its position no longer exists.
MessagePtr MessageHistoryOutlineDataModel::messageAt(const QModelIndex &index) const {
  if (!index.isValid() || isDay(index)) return nullptr;
  const int day = int(index.internalId());
  if (day >= days_.size() || index.row() >= days_.at(day).messages.size()) return nullptr;
  return days_.at(day).messages.at(index.row());
}

QVariant MessageHistoryOutlineDataModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid()) return {};
  // A day row has text and a bold font in the From column and is blank elsewhere.
  if (isDay(index)) {
    if (index.row() >= days_.size()) return {};
    if (index.column() == FromColumn && role == Qt::DisplayRole) return DayLabel(days_.at(index.row()));
    if (index.column() == FromColumn && role == Qt::FontRole) {
      QFont f = listFont();
      f.setBold(true);
      return f;
    }
    return {};
  }
  const MessagePtr m = messageAt(index);
  if (!m) return {};
  // The message column gets no font from the model and so uses the view's own.
  if (role == Qt::FontRole && index.column() != MessageColumn) return listFont();
  if (role == Qt::DecorationRole && index.column() == ImageColumn)
    return ImageGenerator::ImageFromFileName(QStringLiteral("message16"));
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  // Right to left, a line in Latin letters keeps its full stop at its end.
  const auto shown = [role](const QString &text) { return role == Qt::DisplayRole ? IsolatedText::Part(text) : text; };
  switch (index.column()) {
  case FromColumn: return shown(GetMessageName(m));
  // simplified() folds line breaks and runs of spaces into single spaces, so a message of several
  // paragraphs fits one row.
  case MessageColumn: return shown(MessageMarkup::PlainFromMarkup(m->Body()).simplified());
  case TimeColumn: return m->SentDate().isValid() ? m->SentDate().toLocalTime().toString(QStringLiteral("HH:mm")) : QString();
  default: return {};
  }
}

QVariant MessageHistoryOutlineDataModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
  case FromColumn:
    return QStringLiteral("%1/%2").arg(Translations::TranslatePhrase(QStringLiteral("From")),
                                       Translations::TranslatePhrase(QStringLiteral("To")));
  case MessageColumn: return Translations::TranslatePhrase(QStringLiteral("Message"));
  case TimeColumn: return Translations::TranslatePhrase(QStringLiteral("Time"));
  // The icon column ends up here and has an empty title.
  default: return QString();
  }
}

Qt::ItemFlags MessageHistoryOutlineDataModel::flags(const QModelIndex &index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
