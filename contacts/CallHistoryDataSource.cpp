/*
 * Builds a two-level tree, day rows with their calls beneath, from one page of records plus a row
 * for a running call. GetDataPage tags its request with a fresh identifier, receivePage takes the
 * matching answer, and reload rebuilds days_ from the live record, records_ and the search text.
 * History, connection and look-up callbacks pass their work through post, which hands it to the
 * main queue. Look-up answers are stored in names_ by normalised number and repaint the matching
 * name cells, or rerun the filter while a search is active.
 */
#include "contacts/CallHistoryDataSource.h"

#include <QMetaObject>
#include <QPointer>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "contacts/CallHistoryRecords.h"
#include "contacts/ContactText.h"
#include "widgets/CustomOutlineView.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/core/IsolatedText.h"
#include "widgets/core/QVAppServices.h"
#include "platform/MainQueue.h"

// Shared between the model and a running post(), which keeps its own reference, so the mutex it
// has locked outlives the model's. The destructor clears target under that mutex.
struct CallHistoryDataSource::Inbox {
  QMutex mutex;
  QPointer<CallHistoryDataSource> target;
};

// The order is that of the Column enum, so a position is a column number: "Name" is entry 3,
// NameColumn. These are fixed keys; the titles are in headers_ and can change.
const QStringList &CallHistoryDataSource::ColumnIdentifiers() {
  static const QStringList ids{QStringLiteral("dateTime"), QStringLiteral("imageColumn"), QStringLiteral("Telephone"),
                               QStringLiteral("Name"), QStringLiteral("Duration"), QStringLiteral("Direction")};
  return ids;
}

CallHistoryDataSource::CallHistoryDataSource(QObject *parent)
    : QAbstractItemModel(parent), inbox_(std::make_shared<Inbox>()) {
  // Set before the hub knows this object, because post() drops work while target is null.
  inbox_->target = this;
  headers_ = QStringList{QStringLiteral("Date/Time"), QString(), QStringLiteral("Telephone"), QStringLiteral("Name"),
                         QStringLiteral("Duration"), QStringLiteral("Direction")};
  bold_.setBold(true);
  bold_.setPointSize(12);
  regular_.setPointSize(12);
  // Single shot: refreshLive starts it again only while the live row is still running and listed,
  // so the ticks end by themselves.
  liveTimer_.setSingleShot(true);
  liveTimer_.setInterval(LiveRefreshMs);
  connect(&liveTimer_, &QTimer::timeout, this, &CallHistoryDataSource::refreshLive);
  // Fills the translated words before the first row is drawn. days_ is still empty, so no signal
  // goes out.
  LanguageUpdate();
  bridge_ = std::make_unique<IntegrationsFromContact>(this);
  BackgroundHandler *hub = BackgroundHandler::SharedHandler();
  hub->AddCallHistoryReturnedDelegate(this);
  hub->AddConnectionsMonitorDelegate(this);
  hub->AddLanguageDelegate(this);
}

// Leaves the hub and closes the bridge first, then clears target. Taking the mutex waits for a
// post() in progress; a later one finds null and drops its work.
CallHistoryDataSource::~CallHistoryDataSource() {
  BackgroundHandler *hub = BackgroundHandler::SharedHandler();
  hub->RemoveCallHistoryReturnedDelegate(this);
  hub->RemoveConnectionsMonitorDelegate(this);
  hub->RemoveLanguageDelegate(this);
  bridge_->close();
  QMutexLocker lock(&inbox_->mutex);
  inbox_->target = nullptr;
}

// Callable from any thread. The lock is held across postTo, so the destructor cannot clear target
// between the null check and the hand-over. The functions capture a bare this, which is why they
// are posted to the model as their target object.
void CallHistoryDataSource::post(std::function<void()> fn) {
  std::shared_ptr<Inbox> inbox = inbox_;
  QMutexLocker lock(&inbox->mutex);
  if (!inbox->target) return;
  MainQueue::postTo(inbox->target.data(), std::move(fn));
}

void CallHistoryDataSource::LanguageUpdate() {
  auto t = [](const char *p) { return Translations::TranslatePhrase(QLatin1String(p)); };
  today_ = t("Today");
  yesterday_ = t("Yesterday");
  in_ = t("In");
  out_ = t("Out");
  missed_ = t("Missed");
  noAnswer_ = t("No Answer");
  // Without days, index(0, 0) would be invalid, so an empty list sends no signal.
  if (!days_.isEmpty()) emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void CallHistoryDataSource::GetData() { GetDataPage(shownPage_); }

// Pages count from 1 and lower values become 1. Only the requested page changes here: going from
// page 2 to 3 leaves shownPage_ at 2 until records arrive. The new identifier also makes any
// request still under way stale.
void CallHistoryDataSource::GetDataPage(int page) {
  if (page < 1) page = 1;
  requestedPage_ = page;
  identifier_ = QVAppServices::GetUUID();
  // With a requester set the session is not asked at all.
  if (requester_) {
    requester_(page, RowLimit, identifier_);
    return;
  }
  std::shared_ptr<Session> session = Session::SharedSession();
  if (CallHistoryCollection *history = session ? session->CallHistory() : nullptr)
    history->GetCallHistoryForCurrentDeviceWithPageNumber(QString::number(page), QString::number(RowLimit), identifier_);
}

// Filters the page already loaded and the live row; no new page is requested.
void CallHistoryDataSource::SetSearchString(const QString &text) {
  search_ = text;
  reload();
}

// --- callbacks (any thread) ---

void CallHistoryDataSource::CallHistoryCollectionReturnedWithIdentifier(const QList<CallHistoryObjectPtr> &records,
                                                                       const QString &identifier) {
  post([this, records, identifier] { receivePage(records, identifier); });
}

// The record passed in is not used. These four events ask for the shown page again, and the rows
// change when receivePage gets the answer.
void CallHistoryDataSource::CallHistoryObjectUpdate(const CallHistoryObjectPtr &) { post([this] { GetData(); }); }
void CallHistoryDataSource::CallHistoryDetail(const CallHistoryObjectPtr &) { post([this] { GetData(); }); }
void CallHistoryDataSource::RefreshCallHistory() { post([this] { GetData(); }); }
void CallHistoryDataSource::ContactSearchRequest() { post([this] { GetData(); }); }

// Empties the stored page only. A running call is kept, so on page 1 its row remains after the
// reload.
void CallHistoryDataSource::ClearCallHistory() {
  post([this] {
    records_.clear();
    pageCount_ = 0;
    reload();
  });
}

void CallHistoryDataSource::ConnectionChanged(const ConnectionPtr &connection) {
  if (!connection) return;
  // Read on the calling thread, so the posted work acts on the event as it was at the callback,
  // even if the connection has moved on since.
  const bool ended = connection->Event() == ConnectionEventEnded;
  post([this, connection, ended] {
    if (ended) {
      // The end of another connection leaves the live row alone: with call A shown, the end of
      // call B changes nothing here.
      if (!lastConnection_ || lastConnection_->UniqueID() == connection->UniqueID()) {
        lastConnection_.reset();
        live_.reset();
      }
    } else {
      // A different connection discards the cached record so that liveRecord builds a new one.
      // Further events of the same connection keep it, and so do not repeat the look-up.
      if (!lastConnection_ || lastConnection_->UniqueID() != connection->UniqueID()) live_.reset();
      lastConnection_ = connection;
    }
    // The stored page is unchanged until the history reports the ended call
    // (CallHistoryObjectUpdate asks for it then): only the live row is new.
    const bool newLiveRow = !live_;
    // newLiveRow has to be read before this call, since liveRecord fills live_ itself.
    if (CallHistoryObjectPtr live = liveRecord(); live && newLiveRow) {
      QSet<QString> searched;
      lookUp(CallHistoryRecords::OtherNumber(live), searched);
    }
    reload();
  });
}

void CallHistoryDataSource::GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                                          const QString &fromSource, const QString &integrationUUID) {
  // Only answers to this list's own look-ups: their identifier is the number.
  if (!bridge_->IsOwnSearch(identifier)) return;
  // Answers are kept per source, under the integration's UUID where there is one and the source
  // name otherwise, so one source does not overwrite another.
  const QString source = integrationUUID.isEmpty() ? fromSource : integrationUUID;
  post([this, contacts, source, identifier] {
    const QString key = ContactText::NormalisedNumber(identifier);
    CallHistoryRecords::FoundNames &found = names_[key];
    const CallHistoryRecords::FoundNames before = found;
    CallHistoryRecords::SetFoundName(found, source, contacts);
    if (found == before) return;  // the same answer again
    // A new name can bring a row into the search result or take it out, so repainting is not
    // enough.
    if (!search_.isEmpty()) {
      reload();
      return;
    }
    // Repaints single name cells without a model reset, which would cost the view its selection
    // and expanded days. The loops run to the end because one number can have several calls.
    for (int d = 0; d < days_.size(); ++d)
      for (int c = 0; c < days_[d].calls.size(); ++c)
        if (ContactText::NormalisedNumber(CallHistoryRecords::OtherNumber(days_[d].calls[c])) == key) {
          const QModelIndex i = index(c, NameColumn, index(d, 0));
          emit dataChanged(i, i);
        }
  });
}

// --- GUI thread ---

void CallHistoryDataSource::lookUp(const QString &number, QSet<QString> &searched) {
  // With a minimum of 6, "12345" is skipped and "123456" is looked up. The set holds what this
  // pass has already asked for, so ten calls from one number cost one search. The number doubles
  // as the search identifier, which tells the answer where to file its names.
  if (number.size() < MinLookupLength || searched.contains(number)) return;
  searched.insert(number);
  bridge_->GetIntegrationResults(number, ContactSources::All, number);
}

void CallHistoryDataSource::receivePage(const QList<CallHistoryObjectPtr> &records, const QString &identifier) {
  if (identifier != identifier_) return;  // another list's page, or an older request
  pageCount_ = int(records.size());
  // An empty page after the first keeps the old rows: from page 2, an empty page 3 sets pageCount_
  // to 0 while records_ and shownPage_ stay on page 2. An empty page 1 is taken, as it means there
  // are no calls.
  if (!records.isEmpty() || requestedPage_ == 1) {
    records_ = records;
    shownPage_ = requestedPage_;
  }
  QSet<QString> searched;
  // Comes after shownPage_ is updated, because liveRecord returns nothing unless page 1 is shown.
  if (CallHistoryObjectPtr live = liveRecord()) lookUp(CallHistoryRecords::OtherNumber(live), searched);
  for (const CallHistoryObjectPtr &r : records) lookUp(CallHistoryRecords::OtherNumber(r), searched);
  reload();
}

// Builds a history record from the running connection on first use and returns that same object
// until live_ is reset. Null without a connection or its call, and on pages other than 1.
CallHistoryObjectPtr CallHistoryDataSource::liveRecord() {
  if (!lastConnection_ || shownPage_ != 1) return {};
  if (live_) return live_;
  const ConnectionCallPtr call = lastConnection_->mCall();
  if (!call) return {};
  auto r = CallHistoryObject::New();
  r->setCallerContact(call->CallerContact());
  r->setCalledContact(call->CalledContact());
  r->setCallerTelephoneNumber(call->CallerContact() ? call->CallerContact()->DisplayTel() : QString());
  r->setCalledTelephoneNumber(call->CalledContact() ? call->CalledContact()->DisplayTel() : QString());
  const QString other = lastConnection_->mContact() ? lastConnection_->mContact()->DisplayTel() : QString();
  // The connection's own contact has the last word on the other party's number: it replaces the
  // caller's for "I" and the called number for any other direction.
  if (!other.isEmpty()) {
    if (call->Direction() == QLatin1String("I")) r->setCallerTelephoneNumber(other);
    else r->setCalledTelephoneNumber(other);
  }
  r->setDirection(call->Direction());
  r->setMissed(call->Missed() == QLatin1String("1") || ContactText::IsMissed(call->Missed()) ? QStringLiteral("True")
                                                                                               : QStringLiteral("False"));
  // The connection's start is preferred; the call's start is used when that is not valid.
  r->setStartDate(lastConnection_->Start().isValid() ? lastConnection_->Start() : call->Start());
  r->LiveCall();
  r->UpdateLiveTime();
  // Kept so that refreshLive can find this very object in days_.
  live_ = r;
  return r;
}

bool CallHistoryDataSource::matches(const CallHistoryObjectPtr &r, const QString &search) const {
  const ContactPtr c = CallHistoryRecords::OtherContact(r);
  // A record without a contact for the other party matches no search, not even by number.
  if (!c) return false;
  const QString number = CallHistoryRecords::OtherNumber(r);
  if (c->DisplayTel().contains(search, Qt::CaseInsensitive) || number.contains(search, Qt::CaseInsensitive)) return true;
  QString name = NameFor(r);
  // Lets nameless parties be found by typing part of this text, such as "unk".
  if (name.isEmpty()) name = QStringLiteral("(Unknown)");
  return name.contains(search, Qt::CaseInsensitive);
}

void CallHistoryDataSource::reload() {
  // Stopped first and started again below only if the live row survives the filter and is still
  // running.
  liveTimer_.stop();
  QList<CallHistoryObjectPtr> collected;
  if (CallHistoryObjectPtr live = liveRecord()) collected.append(live);
  collected += records_;
  const QString search = search_.trimmed();
  // A search of nothing but spaces counts as no search.
  if (!search.isEmpty()) {
    QList<CallHistoryObjectPtr> kept;
    for (const CallHistoryObjectPtr &r : std::as_const(collected))
      if (matches(r, search)) kept.append(r);
    collected = kept;
  }
  // days_ is replaced only between these two calls, since the view's indexes refer to positions in
  // it.
  beginResetModel();
  days_.clear();
  for (const CallHistoryRecords::DayGroup &g : CallHistoryRecords::GroupByDay(collected)) days_.append({g.date, g.calls});
  endResetModel();
  if (live_ && collected.contains(live_) && live_->UpdateLiveTime()) liveTimer_.start();
  emit DataReloaded();
}

void CallHistoryDataSource::refreshLive() {
  // A false result means the time no longer runs, and the timer is left stopped.
  if (!live_ || !live_->UpdateLiveTime()) return;
  for (int d = 0; d < days_.size(); ++d) {
    const int c = int(days_[d].calls.indexOf(live_));
    if (c < 0) continue;
    const QModelIndex i = index(c, DurationColumn, index(d, 0));
    emit dataChanged(i, i);
    liveTimer_.start();
  }
}

QString CallHistoryDataSource::NameFor(const CallHistoryObjectPtr &r) const {
  // A number without an answer yet gives an empty set of names, leaving the record's own contact
  // to supply the name.
  return CallHistoryRecords::ShownName(CallHistoryRecords::OtherContact(r),
                                       names_.value(ContactText::NormalisedNumber(CallHistoryRecords::OtherNumber(r))));
}

std::optional<bool> CallHistoryDataSource::InAddressBook(const CallHistoryObjectPtr &r) const {
  const auto names = names_.constFind(ContactText::NormalisedNumber(CallHistoryRecords::OtherNumber(r)));
  // Three results: nothing while the shared address book has not answered, false when its stored
  // name is empty, true otherwise.
  if (names == names_.constEnd() || !names->contains(ContactSources::SharedAddressBookUUID)) return std::nullopt;
  return !names->value(ContactSources::SharedAddressBookUUID).isEmpty();
}

QList<CallHistoryObjectPtr> CallHistoryDataSource::shownRecords() const {
  QList<CallHistoryObjectPtr> out;
  for (const Day &d : days_) out += d.calls;
  return out;
}

QStringList CallHistoryDataSource::dayTitles() const {
  QStringList out;
  for (int i = 0; i < days_.size(); ++i) out << index(i, 0).data().toString();
  return out;
}

// --- model ---

QModelIndex CallHistoryDataSource::index(int row, int column, const QModelIndex &p) const {
  // The internal id tells the levels apart: 0 marks a day row, n a call under day n - 1. The
  // second call of the third day is thus row 1 with id 3.
  if (row < 0 || column < 0 || column >= ColumnCount) return {};
  if (!p.isValid()) return row < days_.size() ? createIndex(row, column, quintptr(0)) : QModelIndex();
  // Only column 0 of a day row has children, as rowCount and parent also assume.
  if (p.internalId() != 0 || p.column() != 0 || p.row() >= days_.size()) return {};
  if (row >= days_[p.row()].calls.size()) return {};
  return createIndex(row, column, quintptr(p.row() + 1));
}

QModelIndex CallHistoryDataSource::parent(const QModelIndex &child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  // Undoes the + 1 of index(): id 3 leads back to day row 2.
  return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int CallHistoryDataSource::rowCount(const QModelIndex &p) const {
  if (!p.isValid()) return int(days_.size());
  if (p.internalId() != 0 || p.column() != 0) return 0;
  return int(days_[p.row()].calls.size());
}

int CallHistoryDataSource::columnCount(const QModelIndex &) const { return ColumnCount; }

QVariant CallHistoryDataSource::data(const QModelIndex &i, int role) const {
  if (!i.isValid()) return {};
  const bool day = i.internalId() == 0;
  if (role == CustomOutlineView::ItemIsStringRole) return day;
  if (role == Qt::FontRole) return day ? bold_ : regular_;
  if (day) {
    if (role == Qt::DisplayRole && i.column() == DateTimeColumn)
      return CallHistoryRecords::DayTitle(days_[i.row()].date, now().date(), today_, yesterday_);
    return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
  }
  // value() gives null for a row past the end, which the next line turns into an empty answer.
  const CallHistoryObjectPtr r = days_[int(i.internalId() - 1)].calls.value(i.row());
  if (!r) return {};
  if (role == RecordRole) return QVariant::fromValue(r);
  if (role == InAddressBookRole) {
    const std::optional<bool> found = InAddressBook(r);
    // An invalid value means "not answered yet", which the row's menu treats differently from
    // false.
    return found ? QVariant(*found) : QVariant();
  }
  const QString word = ContactText::DirectionWord(r->Direction(), r->Missed());
  if (role == Qt::DecorationRole && i.column() == ImageColumn) {
    const QString image = ContactText::DirectionImageName(word);
    return image.isEmpty() ? QVariant() : QVariant(ImageGenerator::ImageFromFileName(image));
  }
  if (role != Qt::DisplayRole) return {};
  switch (i.column()) {
  case DateTimeColumn:
    return r->StartDate().isValid() ? r->StartDate().toLocalTime().toString(QStringLiteral("HH:mm:ss")) : QString();
  case TelephoneColumn: {
    const QString n = CallHistoryRecords::OtherNumber(r);
    // A number is shown only when the direction says whose it is; with any other direction the
    // cell reads "(Unknown)".
    const bool known = r->Direction() == QLatin1String("I") || r->Direction() == QLatin1String("O");
    return n.isEmpty() || !known ? QStringLiteral("(Unknown)") : IsolatedText::Number(n);
  }
  case NameColumn: return NameFor(r);
  case DurationColumn:
    // A record without a total stays blank instead of showing a zero duration.
    return r->has(QStringLiteral("DurationTotal"))
               ? ContactText::ShortDuration(r->DurationTotal(), ContactText::DurationUnits())
               : QString();
  case DirectionColumn:
    // The word is an untranslated key, compared as it stands; only the returned text follows the
    // language.
    if (word == QLatin1String("In")) return in_;
    if (word == QLatin1String("Out")) return out_;
    if (word == QLatin1String("Missed")) return missed_;
    if (word == QLatin1String("No ans")) return noAnswer_;
    return QString();
  default: return QString();
  }
}

QVariant CallHistoryDataSource::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= headers_.size()) return {};
  return headers_[section];
}

void CallHistoryDataSource::setHeaderTitle(int column, const QString &title) {
  if (column < 0 || column >= headers_.size()) return;
  headers_[column] = title;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

Qt::ItemFlags CallHistoryDataSource::flags(const QModelIndex &i) const {
  return i.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
