// The shared address book: searched, saved to and deleted from.
#include <algorithm>

#include "PhoneSystem.h"
#include "PhoneSystemSupport.h"

namespace TelSim {

using namespace PhoneSupport;

namespace {

// Searches the shared address book and changes it, with contacts held as maps of field name to
// text. searchContacts() narrows each contact through the filters that are given, using
// containsCI() for text and searchedNumberMatches() for numbers, and returns copies prepared for
// sending. saveContact() and deleteContact() find their entry by its ID field and answer with an
// empty string or the reason for a refusal.
bool containsCI(const QVariantMap &m, const QStringList &keys, const QString &needle) {
  for (const QString &k : keys)
    if (m.value(k).toString().contains(needle, Qt::CaseInsensitive)) return true;
  return false;
}

const QStringList kNameKeys = {QStringLiteral("ContactStr"), QStringLiteral("DisplayName")};
const QStringList kWhereKeys = {QStringLiteral("Street"), QStringLiteral("Town"), QStringLiteral("PostalCode"),
                                QStringLiteral("CountryCode"), QStringLiteral("Location")};

// A number searched for, as a telephone system matches it: one of
// extension length names only an extension, never the tail of an outside
// number; a longer one matches a contact's number written any way (also in
// its international form) or a part of it, as the address book's search
// of a few digits does.
constexpr int kLongestExtension = 5;

// Five digits or fewer must equal the contact's whole Extension: "204" finds extension 204 but not
// 2041. From six digits on, numberMatches() is tried in both its modes and either one is enough.
bool searchedNumberMatches(const QVariantMap &m, const QString &digits) {
  if (digits.isEmpty()) return false;
  if (digits.size() <= kLongestExtension)
    return digitsOf(m.value(QStringLiteral("Extension")).toString()) == digits;
  return numberMatches(m, digits, true) || numberMatches(m, digits, false);
}

}  // namespace

QList<QVariantMap> PhoneSystem::searchContacts(const QString &term0, const QString &who, const QString &what,
                                               const QString &where) const {
  const QString term = term0.trimmed();
  QList<QVariantMap> out;
  for (const QVariantMap &c : addressBook_) {
    // Blank filters are skipped and the others must all match, so a search with no filter lists
    // the book. A filter that looks like a number still matches as text in a name.
    bool hit = true;
    if (!term.isEmpty()) {
      hit = containsCI(c, kNameKeys, term) || containsCI(c, {QStringLiteral("Company"), QStringLiteral("Email")}, term) ||
            (looksLikeNumber(term) && searchedNumberMatches(c, digitsOf(term)));
    }
    if (hit && !who.trimmed().isEmpty())
      hit = containsCI(c, kNameKeys, who.trimmed()) ||
            (looksLikeNumber(who) && searchedNumberMatches(c, digitsOf(who)));
    if (hit && !what.trimmed().isEmpty())
      hit = containsCI(c, {QStringLiteral("Company"), QStringLiteral("Notes")}, what.trimmed());
    if (hit && !where.trimmed().isEmpty()) hit = containsCI(c, kWhereKeys, where.trimmed());
    if (!hit) continue;
    QVariantMap m = bookContactAsSent(c);
    if (!m.contains(QStringLiteral("DisplayTel"))) m[QStringLiteral("DisplayTel")] = m.value(QStringLiteral("TelephoneNumberOne"));
    out.append(m);
    // The limit counts hits in book order, before the sort below: it picks the first 500 found,
    // not the first 500 by name.
    if (out.size() >= 500) break;
  }
  // Contacts with equal names keep their book order; those without a DisplayName compare as empty
  // text and come first.
  std::stable_sort(out.begin(), out.end(), [](const QVariantMap &a, const QVariantMap &b) {
    return a.value(QStringLiteral("DisplayName")).toString().compare(b.value(QStringLiteral("DisplayName")).toString(),
                                                                     Qt::CaseInsensitive) < 0;
  });
  return out;
}

QString PhoneSystem::saveContact(bool isNew, const QVariantMap &contact0, QString *id) {
  QVariantMap contact;
  // Only plain fields are kept; what the server adds on answers is not stored.
  for (auto it = contact0.begin(); it != contact0.end(); ++it)
    if (it.value().typeId() != QMetaType::QVariantMap && it.key() != QLatin1String("TYPE") &&
        it.key() != QLatin1String("isKnown"))
      contact.insert(it.key(), it.value().toString().left(4096));
  // The three names are joined just to test that one of them is not blank. The test reads what was
  // sent, not what is stored, so an update must carry a name or a number too.
  const QString name = contact.value(QStringLiteral("ContactStr")).toString() + contact.value(QStringLiteral("Company")).toString() +
                       contact.value(QStringLiteral("DisplayName")).toString();
  if (name.trimmed().isEmpty() && contact.value(QStringLiteral("TelephoneNumberOne")).toString().trimmed().isEmpty())
    return QStringLiteral("A contact needs a name or a number");
  QString cid = contact.value(QStringLiteral("ID")).toString();
  auto indexOf = [this](const QString &key) {
    for (int i = 0; i < addressBook_.size(); ++i)
      if (addressBook_[i].value(QStringLiteral("ID")).toString() == key) return i;
    return -1;
  };
  if (isNew) {
    // A new contact keeps the ID it came with unless that is empty or taken; then it gets a fresh
    // one, so an existing contact is not overwritten.
    if (cid.isEmpty() || indexOf(cid) >= 0) cid = newId("AB");
    contact[QStringLiteral("ID")] = cid;
    addressBook_.append(contact);
  } else {
    const int i = indexOf(cid);
    if (cid.isEmpty() || i < 0) return QStringLiteral("Unknown contact %1").arg(cid);
    // An update is a merge: fields that were not sent keep their stored value, and a field sent
    // empty is emptied.
    for (auto it = contact.begin(); it != contact.end(); ++it) addressBook_[i][it.key()] = it.value();
  }
  if (id) *id = cid;
  return {};
}

QString PhoneSystem::deleteContact(const QString &id) {
  for (int i = 0; i < addressBook_.size(); ++i)
    if (addressBook_[i].value(QStringLiteral("ID")).toString() == id) {
      addressBook_.removeAt(i);
      return {};
    }
  return QStringLiteral("Unknown contact %1").arg(id);
}

}  // namespace TelSim
