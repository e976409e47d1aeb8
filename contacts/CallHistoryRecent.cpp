/*
 * Builds the recent-calls list in two stages. GetData sets a new identifier and asks for one page
 * of records; the page that carries this identifier rebuilds the entries and sends them with the
 * names found in the records. Each number then goes to the bridge, and an answer to one of these
 * look-ups renames the matching entries and sends the list again. The lock guards the state shared
 * by these callbacks, while page requests and look-ups start after it is released.
 */
#include "contacts/CallHistoryRecent.h"

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "contacts/CallHistoryRecords.h"
#include "contacts/ContactText.h"
#include "widgets/core/QVAppServices.h"

namespace {
const QString kNumber = QStringLiteral("Number");
const QString kName = QStringLiteral("Name");
const QString kUnknown = QStringLiteral("(Unknown)");
}  // namespace

// The shared list is never deleted here, so its destructor does not run at exit; the unregistering
// there serves instances made elsewhere.
CallHistoryRecent *CallHistoryRecent::SharedHandler() {
  static CallHistoryRecent *list = new CallHistoryRecent();
  return list;
}

CallHistoryRecent::CallHistoryRecent() {
  bridge_ = std::make_unique<IntegrationsFromContact>(this);
  BackgroundHandler *hub = BackgroundHandler::SharedHandler();
  hub->AddCallHistoryReturnedDelegate(this);
  hub->AddDevicesMonitorDelegate(this);
}

CallHistoryRecent::~CallHistoryRecent() {
  BackgroundHandler *hub = BackgroundHandler::SharedHandler();
  hub->RemoveCallHistoryReturnedDelegate(this);
  hub->RemoveDevicesMonitorDelegate(this);
  bridge_->close();
}

void CallHistoryRecent::setPageRequester(std::function<void(int, int, const QString &)> r) {
  QMutexLocker lock(&mutex_);
  requester_ = std::move(r);
}

void CallHistoryRecent::setSender(std::function<void(const QVariantList &)> s) {
  QMutexLocker lock(&mutex_);
  sender_ = std::move(s);
}

QVariantList CallHistoryRecent::RecentCalls() const {
  QMutexLocker lock(&mutex_);
  // An array of the caller's own: the list is changed in place on update.
  return QVariantList(entries_.cbegin(), entries_.cend());
}

QString CallHistoryRecent::currentIdentifier() const {
  QMutexLocker lock(&mutex_);
  return identifier_;
}

// Forgetting the device lets the next myDeviceChanged ask for the page again, even when the short
// name is the same as before.
void CallHistoryRecent::DevicesChanged(const QList<DevicePtr> &) {
  QMutexLocker lock(&mutex_);
  askedForDevice_.reset();
}

void CallHistoryRecent::myDeviceChanged() {
  std::shared_ptr<Session> session = Session::SharedSession();
  const DevicePtr local = session ? session->localDevice() : DevicePtr();
  const QString shortName = local ? local->ShortName() : QString();
  {
    QMutexLocker lock(&mutex_);
    // Also none found (the short name of the login no device carries) is
    // asked for once, not at every change that names it.
    if (askedForDevice_ && shortName == *askedForDevice_) return;
    askedForDevice_ = shortName;
  }
  GetData();
}

void CallHistoryRecent::GetData() {
  std::function<void(int, int, const QString &)> requester;
  QString id = QVAppServices::GetUUID();
  {
    QMutexLocker lock(&mutex_);
    // The identifier is in place before the request leaves, so the answer matches however quickly
    // it comes. From here on, the answer to an earlier request is dropped.
    identifier_ = id;
    requester = requester_;
  }
  if (requester) {
    requester(1, RowLimit, id);
    return;
  }
  std::shared_ptr<Session> session = Session::SharedSession();
  if (CallHistoryCollection *history = session ? session->CallHistory() : nullptr)
    history->GetCallHistoryForCurrentDeviceWithPageNumber(QStringLiteral("1"), QString::number(RowLimit), id);
}

void CallHistoryRecent::CallHistoryCollectionReturnedWithIdentifier(const QList<CallHistoryObjectPtr> &records,
                                                                   const QString &identifier) {
  QStringList lookUps;
  {
    QMutexLocker lock(&mutex_);
    // The empty test matters before the first GetData: identifier_ is then empty too, and a page
    // without an identifier would match it.
    if (identifier.isEmpty() || identifier != identifier_) return;  // another list's page
    entries_.clear();
    found_.clear();
    parties_.clear();
    for (const CallHistoryObjectPtr &r : records) {
      const QString number = CallHistoryRecords::OtherNumber(r);
      if (number.isEmpty()) continue;
      bool listed = false;
      // Numbers are compared as written, so "555 01" and "55501" make two entries. The first
      // record of a number gives the entry its party and its first name.
      for (const QVariant &e : std::as_const(entries_)) listed = listed || e.toMap().value(kNumber).toString() == number;
      if (listed) continue;
      const ContactPtr c = CallHistoryRecords::OtherContact(r);
      const QString name = c && !ContactText::isNil(c->DisplayName()) ? c->DisplayName() : kUnknown;
      entries_.append(QVariantMap{{kNumber, number}, {kName, name}});
      parties_.insert(number, c);
      lookUps << number;
      // Repeats are skipped, so far more rows are read than entries kept: 100 rows with 4
      // different numbers give 4 entries, and the tenth different number ends the loop.
      if (entries_.size() >= MaxEntries) break;
    }
    send();
  }
  // Outside the lock: a result may come back on another thread at once.
  for (const QString &number : std::as_const(lookUps)) bridge_->GetIntegrationResults(number, ContactSources::All, number);
}

void CallHistoryRecent::GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                                      const QString &fromSource, const QString &integrationUUID) {
  if (!bridge_->IsOwnSearch(identifier)) return;  // another window's look-up
  const QString source = integrationUUID.isEmpty() ? fromSource : integrationUUID;
  QMutexLocker lock(&mutex_);
  // Both sides are normalised, so one answer reaches "555 01" and "55501" alike, each with its own
  // found names. An answer for a number no longer listed changes no entry.
  const QString key = ContactText::NormalisedNumber(identifier);
  for (QVariant &e : entries_) {
    QVariantMap m = e.toMap();
    const QString number = m.value(kNumber).toString();
    if (ContactText::NormalisedNumber(number) != key) continue;
    CallHistoryRecords::FoundNames &found = found_[number];
    CallHistoryRecords::SetFoundName(found, source, contacts);
    const QString name = CallHistoryRecords::ShownName(parties_.value(number), found);
    m[kName] = name.isEmpty() ? kUnknown : name;
    // toMap gave a copy, so the new name reaches the list only by writing the map back.
    e = m;
  }
  send();
}

// Both callers already hold mutex_, which is why it must be re-entrant. The list is handed over
// under the lock, so updates leave in the order they were made; a receiver may read the list on
// the same thread, but must not wait for another thread that needs the lock.
void CallHistoryRecent::send() {
  QMutexLocker lock(&mutex_);
  const QVariantList snapshot = entries_;
  if (sender_)
    sender_(snapshot);
  else
    BackgroundHandler::SharedHandler()->recentCallsUpdate(snapshot);
}
