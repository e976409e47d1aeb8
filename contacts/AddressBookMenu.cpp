/*
 * Turns one contact into the entries of its context menu and picks the connection a consult
 * belongs to. ConsultMode reads a snapshot of connections, and its answer is what Build takes as
 * consultMode, so Build itself looks at no call state.
 */
#include "contacts/AddressBookMenu.h"

#include "Translations/Translations.h"
#include "contacts/ContactText.h"
#include "widgets/core/IsolatedText.h"

namespace AddressBookMenu {

Phrases Phrases::Translated() {
  return {Translations::TranslatePhrase(QStringLiteral("Dial")), Translations::TranslatePhrase(QStringLiteral("Consult")),
          Translations::TranslatePhrase(QStringLiteral("Show Contact")),
          Translations::TranslatePhrase(QStringLiteral("Email"))};
}

QList<Item> Build(const ContactPtr &contact, bool consultMode, const Phrases &p) {
  if (!contact) return {};
  const QString name = contact->DisplayName();
  // A placeholder contact named "(No contacts found)", in any letter case, gets no menu.
  if (ContactText::isNil(name) || name.toLower() == QLatin1String("(no contacts found)")) return {};
  QList<Item> items{{Action::ShowContact, p.showContact, {}}};
  for (const char *key : {"TelephoneNumberOne", "TelephoneNumberTwo", "TelephoneNumberThree"}) {
    // Trimmed first, so a number made of blanks adds no item.
    const QString number = ContactText::valueOf(contact, QLatin1String(key)).trimmed();
    if (number.isEmpty()) continue;
    const QString &phrase = consultMode ? p.consult : p.dial;
    items.append({consultMode ? Action::Consult : Action::Dial, QStringLiteral("%1 %2").arg(phrase, IsolatedText::Number(number)), number});
  }
  const QString email = ContactText::valueOf(contact, QStringLiteral("Email")).trimmed();
  if (!email.isEmpty()) items.append({Action::Email, QStringLiteral("%1 %2").arg(p.email, email), email});
  return items;
}

bool ConsultMode(const EntityMap<Connection> &connections) {
  for (const ConnectionPtr &c : connections)
    if (c && c->State() == ConnectionConnected) return true;
  return false;
}

ConnectionPtr ActiveConnection(const EntityMap<Connection> &connections) {
  // A single connection is returned whatever its state. With several, the first connected one in
  // the map's order is taken, or null if none is.
  if (connections.size() == 1) return connections.first();
  for (const ConnectionPtr &c : connections)
    if (c && c->State() == ConnectionConnected) return c;
  return {};
}

}  // namespace AddressBookMenu
