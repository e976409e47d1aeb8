/*
 * Runs contact searches for delegates, against the session, integrations or both, and hands back
 * what is found. A session search is recorded under its own key, sent, then tied to its request
 * id; whichever of the reply callback and deliverSharedAddressBook takes the record first delivers
 * it, so a search is answered once. Integration searches go to a process-wide router that answers
 * through a relay. Both paths pin the delegate in the askers list around the call, so a delegate
 * must be added there before its search starts, and forgetting it drops what is still outstanding.
 */
#include "ZEZeda/Collections.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <utility>

#include "CollectionSupport.h"
#include "ZEZeda/ModelCodec.h"
#include "ZEZeda/SessionLink.h"

using namespace CollectionSupport;

// Inner state of the contact collection kept behind a pointer, shared with
// answer callbacks and search relays that may run after the collection is
// gone (they hold it weakly).
class SearchRelay;

// Has to be owned by a shared_ptr, which the collection's constructor sees to: relayFor uses
// weak_from_this, and a relay built without such an owner could never lock it and would drop each
// answer.
struct ContactCollection::Private : std::enable_shared_from_this<ContactCollection::Private> {
  std::weak_ptr<SessionLink> link;
  DelegateList<ContactsReturnedDelegate> delegates;
  // Delegates with a search running; an answer reaches a delegate only while
  // it is here.
  DelegateList<ContactsReturnedDelegate> askers;
  // Guards pending, keyOfRequest, lastKey and relays. It is released before a delegate is called,
  // because a delegate may start its next search from inside an answer, and that locks this
  // non-recursive mutex again.
  mutable QMutex mutex;
  struct Pending {
    ContactsReturnedDelegate *delegate = nullptr;
    QString uniqueId;
    // Empty until the send has returned, so code that removes a record checks it before touching
    // keyOfRequest.
    QString requestId;  // once sent
  };
  // A search is recorded under a key of its own before it is sent, so that
  // its answer, which may come before the send returns, finds it on the
  // session's thread.
  QHash<QString, Pending> pending;      // key → search
  // An entry lives no longer than its pending search: take and forgetDelegate remove both under
  // one lock.
  QHash<QString, QString> keyOfRequest;  // RequestId → key, for answers no request claimed
  quint64 lastKey = 0;
  QHash<ContactsReturnedDelegate *, SearchRelay *> relays;

  QString record(ContactsReturnedDelegate *delegate, const QString &uniqueId);
  void answer(const QString &key, const ContactList &contacts);
  void notMade(const QString &key);
  bool take(const QString &key, Pending *p);
  SearchRelay *relayFor(ContactsReturnedDelegate *d);
};

namespace {
// Guards the canceller further down as well as the router.
QMutex routerMutex;
IntegrationSearchRouter &router() {
  static IntegrationSearchRouter r;
  return r;
}
// Returns a copy, so the router runs with the mutex released and a long search does not hold up a
// thread that sets a new one.
IntegrationSearchRouter currentRouter() {
  QMutexLocker lock(&routerMutex);
  return router();
}
}  // namespace

void SetIntegrationSearchRouter(IntegrationSearchRouter r) {
  QMutexLocker lock(&routerMutex);
  router() = std::move(r);
}

namespace {
IntegrationSearchCanceller &canceller() {
  static IntegrationSearchCanceller c;
  return c;
}
}  // namespace

void SetIntegrationSearchCanceller(IntegrationSearchCanceller c) {
  QMutexLocker lock(&routerMutex);
  canceller() = std::move(c);
}

// Reaches the integrations only; a session search pending under the same id stays recorded and is
// still answered.
void CancelIntegrationSearch(const QString &uniqueId) {
  if (uniqueId.isEmpty()) return;
  IntegrationSearchCanceller cancel;
  {
    // The lock covers just the copy: a canceller that set a new router or canceller while it was
    // held would deadlock.
    QMutexLocker lock(&routerMutex);
    cancel = canceller();
  }
  if (cancel) cancel(uniqueId);
}

// Stands between a search's delegate and the integrations, so that a
// delegate that was removed gets no late answer. The router keeps a raw
// pointer, possibly beyond the collection's life, so relays are never freed
// (one per delegate and collection).
class SearchRelay : public ContactsReturnedDelegate {
public:
  SearchRelay(std::weak_ptr<ContactCollection::Private> owner, ContactsReturnedDelegate *target)
      : owner_(std::move(owner)), target_(target) {}

  void GenericEvent(const ContactList &contacts, const QString &identifier) override {
    relay([&](ContactsReturnedDelegate *t) { t->GenericEvent(contacts, identifier); });
  }
  void GenericEvent(const ContactList &contacts) override {
    relay([&](ContactsReturnedDelegate *t) { t->GenericEvent(contacts); });
  }
  void SearchNotMade(const QString &identifier) override {
    relay([&](ContactsReturnedDelegate *t) { t->SearchNotMade(identifier); });
  }
  void HandleReturnedGeneralContacts(const ContactList &contacts, const QString &identifier, const QString &source,
                                     const QString &integrationUUID) override {
    relay([&](ContactsReturnedDelegate *t) {
      t->HandleReturnedGeneralContacts(contacts, identifier, source, integrationUUID);
    });
  }
  void HandleFailedGeneralSearch(const ContactList &contacts, const QString &identifier, const QString &source,
                                 const QString &integrationUUID, const QString &reason) override {
    relay([&](ContactsReturnedDelegate *t) {
      t->HandleFailedGeneralSearch(contacts, identifier, source, integrationUUID, reason);
    });
  }
  void HandleReturnedPhoneContacts(const ContactList &contacts, const QString &identifier, const QString &source,
                                   const QString &integrationUUID) override {
    relay([&](ContactsReturnedDelegate *t) {
      t->HandleReturnedPhoneContacts(contacts, identifier, source, integrationUUID);
    });
  }
  void TelephoneSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                       const QString &fromSource, const QString &integrationUUID) override {
    relay([&](ContactsReturnedDelegate *t) {
      t->TelephoneSearchContactsReturned(contacts, identifier, fromSource, integrationUUID);
    });
  }

private:
  template <class F>
  void relay(F f) {
    // Holding the owner for the whole call keeps the askers list alive even if the collection is
    // destroyed meanwhile.
    auto owner = owner_.lock();
    if (!owner) return;
    DelegateCore &askers = *owner->askers.state_;
    // Fails once the delegate has been forgotten, and the answer is then dropped without touching
    // target_, which may already be freed.
    if (!askers.pin(target_)) return;
    f(target_);
    askers.unpin(target_);
  }
  std::weak_ptr<ContactCollection::Private> owner_;
  ContactsReturnedDelegate *target_;
};

// One relay serves all searches of a delegate, whatever their ids. Forgetting the delegate leaves
// its entry, so the same pointer searching again gets the same relay.
SearchRelay *ContactCollection::Private::relayFor(ContactsReturnedDelegate *x) {
  QMutexLocker lock(&mutex);
  SearchRelay *&r = relays[x];
  if (!r) r = new SearchRelay(weak_from_this(), x);
  return r;
}

QString ContactCollection::Private::record(ContactsReturnedDelegate *delegate, const QString &uniqueId) {
  QMutexLocker lock(&mutex);
  // Keys are numbered from search:1 upwards and not reused within a collection, so a late reply to
  // a finished search cannot claim a newer one.
  const QString key = QStringLiteral("search:%1").arg(++lastKey);
  pending.insert(key, {delegate, uniqueId, {}});
  return key;
}

// Finding and erasing happen under one lock, so of two threads bringing an answer for the same key
// just one gets true and goes on to call the delegate.
bool ContactCollection::Private::take(const QString &key, Pending *p) {
  QMutexLocker lock(&mutex);
  auto it = pending.find(key);
  if (it == pending.end()) return false;  // answered already, or the asker was forgotten
  *p = it.value();
  pending.erase(it);
  if (!p->requestId.isEmpty()) keyOfRequest.remove(p->requestId);
  return true;
}

// Uses up the record as an answer does, so a reply arriving afterwards under this key is ignored.
void ContactCollection::Private::notMade(const QString &key) {
  Pending p;
  if (!take(key, &p)) return;
  DelegateCore &a = *askers.state_;
  if (!a.pin(p.delegate)) return;
  p.delegate->SearchNotMade(p.uniqueId);
  a.unpin(p.delegate);
}

void ContactCollection::Private::answer(const QString &key, const ContactList &contactsIn) {
  Pending p;
  if (!take(key, &p)) return;
  ContactList contacts = contactsIn;
  // The list is a copy but its elements are shared pointers, so these marks also show on the
  // contacts the caller holds. Null entries are skipped here yet stay in the list the delegate
  // receives.
  for (const ContactPtr &c : contacts) {
    if (!c) continue;
    c->setTYPE(ContactSources::SharedAddressBook);
    c->setINTERNALIntegrationUUID(ContactSources::SharedAddressBookUUID);
    // Found contacts are deleted and changed through the session that found them.
    if (!c->link()) c->setLink(link);
  }
  DelegateCore &a = *askers.state_;
  if (!a.pin(p.delegate)) return;
  // Both overloads are called for each answer, the one with the id first; a delegate that handles
  // both sees the same contacts twice.
  p.delegate->GenericEvent(contacts, p.uniqueId);
  p.delegate->GenericEvent(contacts);
  a.unpin(p.delegate);
}

ContactCollection::ContactCollection(std::weak_ptr<SessionLink> link) : d(std::make_shared<Private>()) {
  d->link = std::move(link);
}

// The relays stay: running integration searches may still hold them (they
// answer nothing once the collection is gone).
ContactCollection::~ContactCollection() = default;

// This list receives change notices only. Search answers go by the askers list, so a delegate can
// search without being added here.
void ContactCollection::AddDelegate(ContactsReturnedDelegate *x) { d->delegates.add(x); }

void ContactCollection::RemoveDelegate(ContactsReturnedDelegate *x) {
  d->delegates.remove(x);
  forgetDelegate(x);
}

void ContactCollection::notifyContactsChanged(bool cleared) {
  d->delegates.forEach([cleared](ContactsReturnedDelegate *x) {
    if (cleared) x->ClearContacts();
    else x->ContactsUpdate();
  });
}

// Drops all the delegate's searches at once, whatever their ids. Replies still on their way then
// find no record, and relayed ones fail to pin.
void ContactCollection::forgetDelegate(ContactsReturnedDelegate *x) {
  if (!x) return;
  {
    QMutexLocker lock(&d->mutex);
    for (auto it = d->pending.begin(); it != d->pending.end();) {
      if (it.value().delegate == x) {
        if (!it.value().requestId.isEmpty()) d->keyOfRequest.remove(it.value().requestId);
        it = d->pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  d->askers.remove(x);
}

void ContactCollection::SearchInContactsWithSearchString(const QString &term, const QString &source,
                                                         const QString &uniqueId,
                                                         ContactsReturnedDelegate *delegate) {
  // With Advanced at 0 and the other two fields empty, this ends up as the plain request that
  // carries just a Term.
  QVariantMap search{{QStringLiteral("Who"), term},
                     {QStringLiteral("Advanced"), QStringLiteral("0")},
                     {QStringLiteral("What"), QString()},
                     {QStringLiteral("Where"), QString()}};
  SearchInContactsWithSearchDictionary(search, source, uniqueId, delegate);
}

void ContactCollection::SearchInContactsWithSearchDictionary(const QVariantMap &search, const QString &source,
                                                             const QString &uniqueId,
                                                             ContactsReturnedDelegate *delegate) {
  if (!delegate) return;
  // An empty source counts as all and asks both session and integrations; the shared address book
  // asks the session alone; another source goes to the router alone.
  const bool all = source.isEmpty() || source.compare(ContactSources::All, Qt::CaseInsensitive) == 0;
  const bool sharedOnly = source.compare(ContactSources::SharedAddressBook, Qt::CaseInsensitive) == 0;
  // Comes before the router is called, since an integration may answer at once and the relay drops
  // answers for delegates not listed.
  d->askers.add(delegate);

  if (all || sharedOnly) SearchInQVBySearchDictionary(search, uniqueId, delegate);
  if (sharedOnly) return;
  if (IntegrationSearchRouter route = currentRouter())
    route(search, all ? ContactSources::All : source, uniqueId, d->relayFor(delegate));
}

void ContactCollection::SearchInQVBySearchDictionary(const QVariantMap &search, const QString &uniqueId,
                                                     ContactsReturnedDelegate *delegate) {
  if (!delegate) return;
  d->askers.add(delegate);
  const QString who = search.value(QStringLiteral("Who")).toString();
  const QString what = search.value(QStringLiteral("What")).toString();
  const QString where = search.value(QStringLiteral("Where")).toString();
  const QString adv = search.value(QStringLiteral("Advanced")).toString();
  // A filled What or Where forces the advanced form even if Advanced is 0, because the plain form
  // has no place for them: Who "Smith" with Where "Leeds" is sent as advanced.
  const bool advanced = adv == QLatin1String("1") || adv.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
                        adv.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 || !what.isEmpty() ||
                        !where.isEmpty();
  Packet req = advanced ? request(QStringLiteral("ContactSearch"), {{QStringLiteral("Who"), who},
                                                                     {QStringLiteral("What"), what},
                                                                     {QStringLiteral("Where"), where},
                                                                     {QStringLiteral("Advanced"), QStringLiteral("1")}})
                        : request(QStringLiteral("ContactSearch"), {{QStringLiteral("Term"), who}});

  std::shared_ptr<SessionLink> link = d->link.lock();
  const QString key = d->record(delegate, uniqueId);
  if (!link) {
    // No session: the search is not made, and the asker is told at once.
    d->notMade(key);
    return;
  }
  std::weak_ptr<Private> weak = d;
  // A null reply means the search was not made, while a reply without contacts is still delivered,
  // as an empty list.
  const QString requestId = link->sendRequest(std::move(req), [key, weak](const PacketPtr &answer) {
    std::shared_ptr<Private> p = weak.lock();
    if (!p) return;
    if (!answer) {
      p->notMade(key);
      return;
    }
    const PacketNode *list = answer->root().child(QStringLiteral("Contacts"));
    // Without a Contacts element, the contacts are read from the root itself.
    p->answer(key, ModelCodec::contactsIn(list ? *list : answer->root()));
  });
  QMutexLocker lock(&d->mutex);
  auto it = d->pending.find(key);
  // Adding the request id after the record has gone would leave an entry in keyOfRequest that
  // nothing removes.
  if (it == d->pending.end() || requestId.isEmpty()) return;  // answered already
  it->requestId = requestId;
  d->keyOfRequest.insert(requestId, key);
}

void ContactCollection::deliverSharedAddressBook(const QString &requestId, const ContactList &contacts) {
  QString key;
  {
    QMutexLocker lock(&d->mutex);
    // The lock ends before answer is called, because take locks the same mutex. An id that is
    // unknown or already answered gives an empty key and is ignored.
    key = d->keyOfRequest.value(requestId);
  }
  if (!key.isEmpty()) d->answer(key, contacts);
}
