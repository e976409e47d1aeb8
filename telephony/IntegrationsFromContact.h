#pragma once
// The contact-search bridge: looks a telephone number or a search term up in
// the shared address book and the integrations, and hands every result to
// its owner through one callback, whichever source produced it.
//
// Identifiers. Every search carries an identifier: the one the owner passes
// (a connection's UniqueID, the looked-up number, ...) or a new one that
// GetIntegrationResults returns. Each result comes back with the identifier
// of the search it answers. The bridge also forwards the results that the
// hub broadcasts to all contact-search monitors, which include the searches
// of other windows: an owner acts only on results whose identifier is one
// of its own (IsOwnSearch tells the ones started through this bridge).
//
// Lifetime. Results reach the owner only while the bridge is open: once
// close() has returned (the destructor closes), nothing more is delivered,
// also not from a delivery running on another thread at that moment (close
// waits for it; close from inside the owner's callback is allowed).
// Results arrive on the thread on which the session or the plug-in
// delivers them; owners move window work to the GUI thread themselves.
#include <QMutex>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

#include "ZEZeda/Delegates.h"

class IntegrationsFromContactDelegate {
public:
  virtual ~IntegrationsFromContactDelegate() = default;
  // fromSource: "Shared Address Book" or the integration instance's display
  // name; integrationUUID: "00000000-0000-0000-0000-000000000000" for the
  // shared address book, else the instance identifier.
  virtual void GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                             const QString &fromSource, const QString &integrationUUID) = 0;
  // A search of the shared address book that could not be made (the session
  // is not logged in) or got no answer: unless told apart, an empty answer.
  virtual void GeneralSearchNotMade(const QString &identifier, const QString &fromSource,
                                    const QString &integrationUUID) {
    GeneralSearchContactsReturned(ContactList(), identifier, fromSource, integrationUUID);
  }
  // An integration instance's search that failed or was cut short:
  // contacts is what it found, reason why (an English phrase of the phrase
  // table). Unless told apart, an answer like any other.
  virtual void GeneralSearchFailed(const ContactList &contacts, const QString &identifier, const QString &fromSource,
                                   const QString &integrationUUID, const QString &reason) {
    GeneralSearchContactsReturned(contacts, identifier, fromSource, integrationUUID);
  }
  // The hub asks for searches to be made again.
  virtual void ContactSearchRequest() {}
};

class IntegrationsFromContact {
public:
  // initWithDelegate: registers with the hub as contact-search monitor. The
  // owner is not owned.
  explicit IntegrationsFromContact(IntegrationsFromContactDelegate *owner);
  ~IntegrationsFromContact();
  IntegrationsFromContact(const IntegrationsFromContact &) = delete;
  IntegrationsFromContact &operator=(const IntegrationsFromContact &) = delete;

  void close();
  bool isOpen() const;

  // Start a search and return its identifier at once; "" when nothing was
  // started (an empty text, or a closed bridge). One leading "+" is removed
  // from the text. Source: "All" (default), "Shared Address Book" or an
  // integration instance identifier. Safe from any thread.
  QString GetIntegrationResults(const QString &text);
  QString GetIntegrationResults(const QString &text, const QString &source);
  QString GetIntegrationResults(const QString &text, const QString &source, const QString &uniqueId);

  // Whether identifier is that of a search started through this bridge.
  bool IsOwnSearch(const QString &identifier) const;

  // Tests: where searches go instead of the session's contact collection
  // (text, source, identifier, delegate); an empty function restores it.
  using SearchStarter =
      std::function<void(const QString &, const QString &, const QString &, ContactsReturnedDelegate *)>;
  static void SetSearchStarterForTesting(SearchStarter starter);

  struct Relay;

private:
  std::shared_ptr<Relay> relay_;
  mutable QMutex searchesMutex_;
  QSet<QString> searches_;
};
