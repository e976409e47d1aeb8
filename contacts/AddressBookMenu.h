#pragma once
// The address book list's context menu as data: what each item does and
// with which argument, so that the menu is built and tested without a
// popup. Titles are "<phrase> <value>" as shown.
#include <QList>
#include <QString>

#include "ZEZeda/Collections.h"
#include "ZEZeda/Model.h"

namespace AddressBookMenu {

enum class Action { ShowContact, Dial, Consult, Email };

struct Item {
  Action action;
  QString title;
  QString argument;
};

struct Phrases {
  QString dial, consult, showContact, email;
  static Phrases Translated();
};

// The items for a contact row: Show Contact, one Dial (or, while a call is
// connected, Consult) per number with a value, Email for an address with a
// value. None for a contact without a display name.
QList<Item> Build(const ContactPtr &contact, bool consultMode, const Phrases &phrases);
// A connection of the snapshot is in state 2 (connected).
bool ConsultMode(const EntityMap<Connection> &connections);
// The connection a consult goes to: the only one, else the first connected one.
ConnectionPtr ActiveConnection(const EntityMap<Connection> &connections);

}  // namespace AddressBookMenu
