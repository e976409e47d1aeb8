/*
 * Asks the server for call history through the session link and passes what comes back to the
 * shared BackgroundHandler, keeping no records of its own. A request carries a callback that
 * decodes the answer with ModelCodec and posts it to the hub, while the deliver methods post
 * records the caller already has. The link is held weakly and locked for each request, so the
 * collection may outlive its session.
 */
#include "ZEZeda/Collections.h"

#include <utility>

#include "CollectionSupport.h"
#include "ZEZeda/ModelCodec.h"
#include "ZEZeda/SessionLink.h"

using namespace CollectionSupport;

CallHistoryCollection::CallHistoryCollection(std::weak_ptr<SessionLink> link) : link_(std::move(link)) {
  // The hub is handed a bare this, so the destructor has to detach it again.
  hub()->attach(this);
}

CallHistoryCollection::~CallHistoryCollection() { hub()->detach(this); }

void CallHistoryCollection::AddDelegate(CallHistoryReturnedDelegate *x) { delegates_.add(x); }
void CallHistoryCollection::RemoveDelegate(CallHistoryReturnedDelegate *x) { delegates_.remove(x); }

void CallHistoryCollection::GetCallHistoryForCurrentDeviceWithPageNumber(const QString &page,
                                                                         const QString &rowLimit,
                                                                         const QString &identifier) {
  std::shared_ptr<SessionLink> link = link_.lock();
  if (!link) {
    // Without a session the asker still gets an empty page under its identifier, before this call
    // returns.
    deliverPage({}, identifier);
    return;
  }
  link->sendRequest(request(QStringLiteral("CallHistoryPage"),
                            {{QStringLiteral("Page"), page}, {QStringLiteral("RowLimit"), rowLimit}}),
                    [identifier](const PacketPtr &answer) {
                      QList<CallHistoryObjectPtr> records;
                      // A null answer leaves the list empty and is posted all the same, so a
                      // failed request looks like a page without records.
                      if (answer) records = ModelCodec::callHistoryIn(answer->root());
                      hub()->PostCallHistoryReturned(records, identifier);
                    });
}

void CallHistoryCollection::GetCallHistoryDetail(const QString &recordId) {
  std::shared_ptr<SessionLink> link = link_.lock();
  // Unlike a page, a detail that cannot be had is not reported at all: there is no identifier to
  // report it under.
  if (!link) return;
  link->sendRequest(request(QStringLiteral("CallHistoryDetail"), {{QStringLiteral("ID"), recordId}}),
                    [](const PacketPtr &answer) {
                      if (!answer) return;
                      const auto records = ModelCodec::callHistoryIn(answer->root());
                      if (!records.isEmpty()) hub()->PostCallHistoryDetail(records.first());
                    });
}

void CallHistoryCollection::deliverPage(const QList<CallHistoryObjectPtr> &records, const QString &identifier) {
  hub()->PostCallHistoryReturned(records, identifier);
}

void CallHistoryCollection::deliverUpdate(const CallHistoryObjectPtr &record) {
  hub()->PostCallHistoryObjectUpdate(record);
}

void CallHistoryCollection::deliverDetail(const CallHistoryObjectPtr &record) { hub()->PostCallHistoryDetail(record); }

void CallHistoryCollection::clear() { hub()->PostClearCallHistory(); }
