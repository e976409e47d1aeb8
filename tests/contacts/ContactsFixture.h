#pragma once
// Shared set-up of the contacts tests: a fresh session and settings store,
// records and contacts made as the session makes them, and the searches of
// the contact-search bridges captured instead of sent.
#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QVariantMap>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "contacts/AddressBookDataSource.h"
#include "platform/UserDefaults.h"
#include "telephony/IntegrationsFromContact.h"
#include "widgets/core/QVAppServices.h"

namespace ContactsFixture {

inline MemoryUserDefaults *freshStart() {
  static MemoryUserDefaults defaults;
  defaults.removePersistentDomain();
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
  Session::ResetSharedSession();
  QVAppServices::loadBundles();
  return &defaults;
}

inline void settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

inline ContactPtr contact(const QVariantMap &fields) {
  ContactPtr c = Contact::New();
  c->merge(fields);
  return c;
}

inline ContactPtr named(const QString &name, const QString &number = {}) {
  QVariantMap f{{QStringLiteral("ContactStr"), name}};
  if (!number.isEmpty()) f.insert(QStringLiteral("TelephoneNumberOne"), number);
  return contact(f);
}

// A record of direction "I" or "O" with the other party's number and name.
inline CallHistoryObjectPtr record(const QString &direction, const QString &number, const QDateTime &start,
                                   const QString &name = {}, const QString &missed = QStringLiteral("False")) {
  auto r = CallHistoryObject::New();
  static int next = 0;
  r->setID(QStringLiteral("H%1").arg(++next));
  r->setDirection(direction);
  r->setMissed(missed);
  if (start.isValid()) r->setStartDate(start);
  r->setDurationTotal(75);
  ContactPtr other = name.isEmpty() ? Contact::New() : named(name);
  other->setDisplayTel(number);
  ContactPtr local = named(QStringLiteral("Reception"));
  local->setDisplayTel(QStringLiteral("201"));
  if (direction == QLatin1String("I")) {
    r->setCallerTelephoneNumber(number);
    r->setCalledTelephoneNumber(QStringLiteral("201"));
    r->setCallerContact(other);
    r->setCalledContact(local);
  } else {
    r->setCallerTelephoneNumber(QStringLiteral("201"));
    r->setCalledTelephoneNumber(number);
    r->setCallerContact(local);
    r->setCalledContact(other);
  }
  return r;
}

// The names shown under an address book's first group (the shared address book's).
inline QStringList sharedNames(AddressBookDataSource *s, int column = AddressBookDataSource::NameColumn) {
  QStringList out;
  if (s->rowCount() == 0) return out;
  const QModelIndex g = s->index(0, 0);
  for (int i = 0; i < s->rowCount(g); ++i) out << s->index(i, column, g).data().toString();
  return out;
}

// The searches started through any contact-search bridge while it lives.
struct CapturedSearches {
  struct Search {
    QString text, source, id;
    ContactsReturnedDelegate *delegate;
  };
  QList<Search> searches;
  CapturedSearches() {
    IntegrationsFromContact::SetSearchStarterForTesting(
        [this](const QString &t, const QString &s, const QString &id, ContactsReturnedDelegate *d) {
          searches << Search{t, s, id, d};
        });
  }
  ~CapturedSearches() { IntegrationsFromContact::SetSearchStarterForTesting({}); }
  QStringList texts() const {
    QStringList out;
    for (const Search &s : searches) out << s.text;
    return out;
  }
  // Answers every search for number with contacts, as the shared address book does.
  void answer(const QString &id, const ContactList &contacts) {
    for (const Search &s : std::as_const(searches))
      if (s.id == id) s.delegate->GenericEvent(contacts, id);
  }
};

}  // namespace ContactsFixture
