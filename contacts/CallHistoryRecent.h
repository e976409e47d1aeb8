#pragma once
// The list of the ten most recent distinct numbers the local device called
// or was called from, each with a name, behind the recent-calls menus. It
// reads page 1 of the call history whenever the local device is assigned or
// the history changes, looks each number up, and hands the list to the
// application through the hub (recentCallsUpdate) after every change.
//
// It takes only the answer to its own last page request and only the
// answers to its own look-ups. Callbacks arrive on any thread; one
// re-entrant lock guards the list.
#include <QHash>
#include <QVariantList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ZEZeda/Delegates.h"
#include "contacts/CallHistoryRecords.h"
#include "telephony/IntegrationsFromContact.h"

class CallHistoryRecent : public CallHistoryReturnedDelegate,
                          public DevicesMonitorDelegate,
                          public IntegrationsFromContactDelegate {
public:
  static constexpr int MaxEntries = 10;
  static constexpr int RowLimit = 100;

  // The one list, made on first use (at start-up, on the GUI thread).
  static CallHistoryRecent *SharedHandler();

  // Registers with the hub. Tests make their own.
  CallHistoryRecent();
  ~CallHistoryRecent() override;
  CallHistoryRecent(const CallHistoryRecent &) = delete;
  CallHistoryRecent &operator=(const CallHistoryRecent &) = delete;

  void GetData();
  // A copy of the list: maps of "Number" and "Name".
  QVariantList RecentCalls() const;
  QString currentIdentifier() const;

  // Tests: where page requests go (page, row limit, identifier) and where
  // the list is sent.
  void setPageRequester(std::function<void(int, int, const QString &)> r);
  void setSender(std::function<void(const QVariantList &)> s);
  IntegrationsFromContact *bridge() const { return bridge_.get(); }

  // The local device assigned (a list loaded, or another device): page 1
  // again. A state change of the same device changes no history; the
  // record of an ended call comes as CallHistoryObjectUpdate.
  void myDeviceChanged() override;
  void DevicesChanged(const QList<DevicePtr> &) override;
  // The address book changed: the names are looked up again.
  void ContactSearchRequest() override { GetData(); }
  void RefreshCallHistory() override { GetData(); }
  void CallHistoryObjectUpdate(const CallHistoryObjectPtr &) override { GetData(); }
  void CallHistoryDetail(const CallHistoryObjectPtr &) override { GetData(); }
  void CallHistoryCollectionReturnedWithIdentifier(const QList<CallHistoryObjectPtr> &records,
                                                   const QString &identifier) override;
  void GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                     const QString &fromSource, const QString &integrationUUID) override;

private:
  void send();
  mutable std::recursive_mutex mutex_;
  QVariantList entries_;
  QHash<QString, CallHistoryRecords::FoundNames> found_;  // number of an entry → latest answers
  QHash<QString, ContactPtr> parties_;                    // number of an entry → its party
  QString identifier_;
  std::optional<QString> askedForDevice_;  // short name of the local device page 1 was asked for
  std::function<void(int, int, const QString &)> requester_;
  std::function<void(const QVariantList &)> sender_;
  std::unique_ptr<IntegrationsFromContact> bridge_;
};
