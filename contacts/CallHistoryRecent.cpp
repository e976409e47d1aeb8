#include "contacts/CallHistoryRecent.h"

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "contacts/CallHistoryRecords.h"
#include "contacts/ContactText.h"
#include "widgets/QVAppServices.h"

namespace {
const QString kNumber = QStringLiteral("Number");
const QString kName = QStringLiteral("Name");
const QString kUnknown = QStringLiteral("(Unknown)");
}  // namespace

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
  return entries_;
}

QString CallHistoryRecent::currentIdentifier() const {
  QMutexLocker lock(&mutex_);
  return identifier_;
}

void CallHistoryRecent::GetData() {
  std::function<void(int, int, const QString &)> requester;
  QString id = QVAppServices::GetUUID();
  {
    QMutexLocker lock(&mutex_);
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
    if (identifier.isEmpty() || identifier != identifier_) return;  // another list's page
    entries_.clear();
    for (const CallHistoryObjectPtr &r : records) {
      const QString number = CallHistoryRecords::OtherNumber(r);
      if (number.isEmpty()) continue;
      bool listed = false;
      for (const QVariant &e : std::as_const(entries_)) listed = listed || e.toMap().value(kNumber).toString() == number;
      if (listed) continue;
      const ContactPtr c = CallHistoryRecords::OtherContact(r);
      const QString name = c && !ContactText::isNil(c->DisplayName()) ? c->DisplayName() : kUnknown;
      entries_.append(QVariantMap{{kNumber, number}, {kName, name}});
      lookUps << number;
      if (entries_.size() >= MaxEntries) break;
    }
    send();
  }
  // Outside the lock: a result may come back on another thread at once.
  for (const QString &number : std::as_const(lookUps)) bridge_->GetIntegrationResults(number, ContactSources::All, number);
}

void CallHistoryRecent::GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                                      const QString &, const QString &) {
  if (!bridge_->IsOwnSearch(identifier)) return;  // another window's look-up
  QString found;
  for (const ContactPtr &c : contacts)
    if (c && !ContactText::isNil(c->DisplayName())) {
      found = c->DisplayName();
      break;
    }
  QMutexLocker lock(&mutex_);
  if (!found.isEmpty()) {
    const QString key = ContactText::NormalisedNumber(identifier);
    for (QVariant &e : entries_) {
      QVariantMap m = e.toMap();
      if (ContactText::NormalisedNumber(m.value(kNumber).toString()) != key) continue;
      const QString name = m.value(kName).toString();
      if (name.contains(found, Qt::CaseInsensitive)) continue;
      m[kName] = name == kUnknown || name.isEmpty() ? found : QStringLiteral("%1 / %2").arg(name, found);
      e = m;
    }
  }
  send();
}

void CallHistoryRecent::send() {
  QMutexLocker lock(&mutex_);
  const QVariantList snapshot = entries_;
  if (sender_)
    sender_(snapshot);
  else
    BackgroundHandler::SharedHandler()->recentCallsUpdate(snapshot);
}
