/*
 * Starts contact searches for one owner and passes the answers back to it through a relay object
 * that the hub and the sessions call. A search gets an id, which is remembered as the owner's own
 * before the search starts, and answers carry that id back. The relay's owner pointer is the
 * open/closed switch: close() nulls it under the relay's lock, and calls arriving later are
 * dropped. After that the relay is taken off the hub and off the sessions that were searched,
 * since they were given its raw pointer.
 */
#include "telephony/IntegrationsFromContact.h"

#include <QList>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "widgets/core/QVAppServices.h"

namespace {
// Bound on the remembered search ids; reaching it empties the whole set, after which IsOwnSearch
// answers false for the earlier ids.
constexpr int kMaxOwnSearches = 512;

QMutex starterMutex;
IntegrationsFromContact::SearchStarter testStarter;
}  // namespace

// What the session and the hub call: forwards to the owner while open.
struct IntegrationsFromContact::Relay : ContactsReturnedDelegate, ContactsSearchMonitorDelegate {
  // Recursive, so the owner may call close() or start another search from inside a callback on the
  // same thread.
  std::recursive_mutex mutex;  // held while the owner is called, so close() waits for it
  IntegrationsFromContactDelegate *owner = nullptr;
  QList<std::weak_ptr<Session>> sessions;  // where searches were started

  template <class F>
  void forward(F f) {
    QMutexLocker lock(&mutex);
    if (owner) f(owner);
  }

  // This answer brings no source of its own, so it is labelled as the shared address book's.
  void GenericEvent(const ContactList &contacts, const QString &identifier) override {
    forward([&](IntegrationsFromContactDelegate *o) {
      o->GeneralSearchContactsReturned(contacts, identifier, ContactSources::SharedAddressBook,
                                       ContactSources::SharedAddressBookUUID);
    });
  }
  // Ignored: without an identifier the owner could not tell which search was answered.
  void GenericEvent(const ContactList &) override {}
  void SearchNotMade(const QString &identifier) override {
    forward([&](IntegrationsFromContactDelegate *o) {
      o->GeneralSearchNotMade(identifier, ContactSources::SharedAddressBook, ContactSources::SharedAddressBookUUID);
    });
  }
  void HandleReturnedGeneralContacts(const ContactList &contacts, const QString &identifier, const QString &source,
                                     const QString &integrationUUID) override {
    forward([&](IntegrationsFromContactDelegate *o) {
      o->GeneralSearchContactsReturned(contacts, identifier, source, integrationUUID);
    });
  }
  void HandleFailedGeneralSearch(const ContactList &contacts, const QString &identifier, const QString &source,
                                 const QString &integrationUUID, const QString &reason) override {
    forward([&](IntegrationsFromContactDelegate *o) {
      o->GeneralSearchFailed(contacts, identifier, source, integrationUUID, reason);
    });
  }
  void GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                     const QString &fromSource, const QString &integrationUUID) override {
    forward([&](IntegrationsFromContactDelegate *o) {
      o->GeneralSearchContactsReturned(contacts, identifier, fromSource, integrationUUID);
    });
  }
  void ContactSearchRequest() override {
    forward([](IntegrationsFromContactDelegate *o) { o->ContactSearchRequest(); });
  }
};

IntegrationsFromContact::IntegrationsFromContact(IntegrationsFromContactDelegate *owner)
    : relay_(std::make_shared<Relay>()) {
  // Set before the relay is registered, because the hub may call it from then on and a call
  // without an owner is dropped.
  relay_->owner = owner;
  BackgroundHandler::SharedHandler()->AddContactsSearchMonitorDelegate(relay_.get());
}

IntegrationsFromContact::~IntegrationsFromContact() { close(); }

void IntegrationsFromContact::close() {
  QList<std::weak_ptr<Session>> sessions;
  {
    QMutexLocker lock(&relay_->mutex);
    // Makes a second close() harmless, such as the destructor's after an explicit one.
    if (!relay_->owner) return;
    relay_->owner = nullptr;
    // The list is taken out under the lock and used after its release, so a thread waiting in
    // forward() can go on, find no owner and return.
    sessions.swap(relay_->sessions);
  }
  BackgroundHandler::SharedHandler()->RemoveContactsSearchMonitorDelegate(relay_.get());
  // No answer of a running search reaches the relay once it is forgotten.
  for (const auto &weak : sessions)
    if (auto s = weak.lock())
      if (ContactCollection *contacts = s->Contacts()) contacts->forgetDelegate(relay_.get());
}

bool IntegrationsFromContact::isOpen() const {
  QMutexLocker lock(&relay_->mutex);
  return relay_->owner != nullptr;
}

QString IntegrationsFromContact::GetIntegrationResults(const QString &text) {
  return GetIntegrationResults(text, ContactSources::All);
}

QString IntegrationsFromContact::GetIntegrationResults(const QString &text, const QString &source) {
  if (text.isEmpty()) return {};
  return GetIntegrationResults(text, source, QVAppServices::GetUUID());
}

QString IntegrationsFromContact::GetIntegrationResults(const QString &text, const QString &source,
                                                      const QString &uniqueId) {
  if (text.isEmpty() || !isOpen()) return {};
  // One leading plus is dropped from the term: "+441632960123" is searched as "441632960123".
  const QString term = text.startsWith(QLatin1Char('+')) ? text.mid(1) : text;
  {
    QMutexLocker lock(&searchesMutex_);
    if (searches_.size() >= kMaxOwnSearches) searches_.clear();
    // Recorded before the search starts, so even an answer that comes at once is recognised by
    // IsOwnSearch.
    searches_.insert(uniqueId);
  }
  SearchStarter starter;
  {
    QMutexLocker lock(&starterMutex);
    // Copied under the lock and run outside it, so a starter may itself call
    // SetSearchStarterForTesting without deadlock.
    starter = testStarter;
  }
  if (starter) {
    starter(term, source, uniqueId, relay_.get());
    return uniqueId;
  }
  std::shared_ptr<Session> session = Session::SharedSession();
  ContactCollection *contacts = session ? session->Contacts() : nullptr;
  if (!contacts) return uniqueId;
  // Under the relay's lock, so that a close() on another thread either
  // comes first (no search) or forgets this one too.
  QMutexLocker lock(&relay_->mutex);
  // Checked again because isOpen() released the lock above, and close() may have run since.
  if (!relay_->owner) return {};
  bool known = false;
  // A session is listed once however many searches it gets; an expired entry locks to null and so
  // never matches the live session.
  for (const auto &w : relay_->sessions) known = known || w.lock() == session;
  if (!known) relay_->sessions << session;
  contacts->SearchInContactsWithSearchString(term, source, uniqueId, relay_.get());
  return uniqueId;
}

bool IntegrationsFromContact::IsOwnSearch(const QString &identifier) const {
  QMutexLocker lock(&searchesMutex_);
  return searches_.contains(identifier);
}

void IntegrationsFromContact::SetSearchStarterForTesting(SearchStarter starter) {
  // Setting an empty starter brings back the search through the shared session.
  QMutexLocker lock(&starterMutex);
  testStarter = std::move(starter);
}
