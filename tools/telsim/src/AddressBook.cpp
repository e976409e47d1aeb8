// The shared address book: searched, saved to and deleted from, and the
// contact a number stands for.
#include "AddressBook.h"

#include <algorithm>

#include "Devices.h"
#include "PhoneIds.h"
#include "PhoneSystemSupport.h"

namespace TelSim {

using namespace PhoneSupport;

namespace {

// Keeps the contacts as a list of maps and compares their numbers by digits, so that spelling and
// spacing don't matter. Searches and number lookups work on copies to which the fields for sending
// are added, while saving strips two of those fields again, so the stored entries stay free of
// them. IDs come from the shared source when an entry has none or a new one clashes. A number is
// looked up among the extensions first, then in the book. Lookups walk the list from the start, so
// the first match wins.
const QStringList kNumberKeys = {QStringLiteral("TelephoneNumberOne"), QStringLiteral("TelephoneNumberTwo"),
                                 QStringLiteral("TelephoneNumberThree"), QStringLiteral("DisplayTel"),
                                 QStringLiteral("Mobile")};

// With exact set, the whole number must agree, apart from its national or international form;
// otherwise a run of digits anywhere in it is enough. Empty digits match nothing, which matters
// because every string contains the empty one.
bool numberMatches(const QVariantMap &m, const QString &digits, bool exact) {
  if (digits.isEmpty()) return false;
  for (const QString &k : kNumberKeys) {
    const QString d = digitsOf(m.value(k).toString());
    if (d.isEmpty()) continue;
    if (exact) {
      if (d == digits) return true;
      // National and international forms of one number share their tail.
      const QString &shorter = d.size() < digits.size() ? d : digits;
      const QString &longer = d.size() < digits.size() ? digits : d;
      // The national form's leading 0 stands where the other has its country code, so it is cut
      // before the tails are compared: 01632960123 becomes 1632960123, which ends 441632960123.
      // Requiring the 0 and at least 7 digits keeps short numbers from matching the tail of a
      // stranger's.
      if (shorter.size() >= 7 && longer.endsWith(shorter.mid(1)) && shorter.startsWith(QLatin1Char('0')))
        return true;
    } else if (d.contains(digits)) {
      return true;
    }
  }
  return false;
}

// An address book entry with the fields the server adds when it sends one.
QVariantMap bookContactAsSent(const QVariantMap &entry) {
  // Works on a copy. TYPE and isKnown are overwritten, while a stored ClassType or DisplayName is
  // kept; a missing DisplayName is taken from ContactStr or, when that is empty, from Company.
  QVariantMap m = entry;
  m[QStringLiteral("TYPE")] = QStringLiteral("Shared Address Book");
  if (!m.contains(QStringLiteral("ClassType"))) m[QStringLiteral("ClassType")] = QStringLiteral("CE");
  if (!m.contains(QStringLiteral("DisplayName")))
    m[QStringLiteral("DisplayName")] = m.value(QStringLiteral("ContactStr")).toString().isEmpty()
                                           ? m.value(QStringLiteral("Company"))
                                           : m.value(QStringLiteral("ContactStr"));
  m[QStringLiteral("isKnown")] = QStringLiteral("1");
  return m;
}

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

bool searchedNumberMatches(const QVariantMap &m, const QString &digits) {
  if (digits.isEmpty()) return false;
  // "201" finds the entry whose Extension is 201 but not 01632960201. From six digits on, as with
  // 960123, a part of an outside number is enough.
  if (digits.size() <= kLongestExtension)
    return digitsOf(m.value(QStringLiteral("Extension")).toString()) == digits;
  return numberMatches(m, digits, true) || numberMatches(m, digits, false);
}

}  // namespace

// Takes over the list and drops the former entries. Each contact needs an ID because save() and
// remove() find it by that.
void AddressBook::replace(QList<QVariantMap> entries) {
  entries_ = std::move(entries);
  for (QVariantMap &c : entries_)
    if (c.value(QStringLiteral("ID")).toString().isEmpty()) c[QStringLiteral("ID")] = ids_.next("AB");
}

// The four filters narrow each other: an entry must pass each one that isn't blank, and with all
// blank every entry passes. term looks at names, company, e-mail and numbers, who at names and
// numbers, what at company and notes, where at the address fields.
QList<QVariantMap> AddressBook::search(const QString &term0, const QString &who, const QString &what,
                                       const QString &where) const {
  const QString term = term0.trimmed();
  QList<QVariantMap> out;
  for (const QVariantMap &c : entries_) {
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
    // The limit counts matches in stored order, before sorting. Of 800 matches, the first 500
    // stored are returned, sorted by name.
    if (out.size() >= 500) break;
  }
  // Stable, so contacts whose names differ at most in case keep their stored order.
  std::stable_sort(out.begin(), out.end(), [](const QVariantMap &a, const QVariantMap &b) {
    return a.value(QStringLiteral("DisplayName")).toString().compare(b.value(QStringLiteral("DisplayName")).toString(),
                                                                     Qt::CaseInsensitive) < 0;
  });
  return out;
}

// Adds a contact or merges fields into a stored one. The checks come before any change to the
// list, so a refused save leaves the book as it was.
QString AddressBook::save(bool isNew, const QVariantMap &contact0, QString *id) {
  QVariantMap contact;
  // Only plain fields are kept; what the server adds on answers is not stored.
  for (auto it = contact0.begin(); it != contact0.end(); ++it)
    if (it.value().typeId() != QMetaType::QVariantMap && it.key() != QLatin1String("TYPE") &&
        it.key() != QLatin1String("isKnown"))
      contact.insert(it.key(), it.value().toString().left(4096));
  const QString name = contact.value(QStringLiteral("ContactStr")).toString() + contact.value(QStringLiteral("Company")).toString() +
                       contact.value(QStringLiteral("DisplayName")).toString();
  // Judges the fields sent, not the stored entry: an update carrying just an ID and Notes is
  // refused even if the stored contact has a name.
  if (name.trimmed().isEmpty() && contact.value(QStringLiteral("TelephoneNumberOne")).toString().trimmed().isEmpty())
    return QStringLiteral("A contact needs a name or a number");
  QString cid = contact.value(QStringLiteral("ID")).toString();
  auto indexOf = [this](const QString &key) {
    for (int i = 0; i < entries_.size(); ++i)
      if (entries_[i].value(QStringLiteral("ID")).toString() == key) return i;
    return -1;
  };
  // A new contact saved again under its ForeignID (its first Save was not
  // confirmed) is the same contact: it is updated, not added twice.
  const QString foreign = contact.value(QStringLiteral("ForeignID")).toString();
  if (isNew && !foreign.isEmpty()) {
    for (const QVariantMap &e : std::as_const(entries_))
      if (e.value(QStringLiteral("ForeignID")).toString() == foreign) {
        isNew = false;
        cid = e.value(QStringLiteral("ID")).toString();
        contact[QStringLiteral("ID")] = cid;
        break;
      }
  }
  if (isNew) {
    // An ID the caller chose is kept if it is free. A taken one is replaced by a fresh one, so
    // adding can't overwrite another contact; the caller learns the final ID through *id.
    if (cid.isEmpty() || indexOf(cid) >= 0) cid = ids_.next("AB");
    contact[QStringLiteral("ID")] = cid;
    entries_.append(contact);
  } else {
    const int i = indexOf(cid);
    if (cid.isEmpty() || i < 0) return QStringLiteral("Unknown contact %1").arg(cid);
    // Merges field by field: a field left out keeps its stored value, so clearing one means
    // sending it empty.
    for (auto it = contact.begin(); it != contact.end(); ++it) entries_[i][it.key()] = it.value();
  }
  if (id) *id = cid;
  return {};
}

QString AddressBook::remove(const QString &id) {
  for (int i = 0; i < entries_.size(); ++i)
    if (entries_[i].value(QStringLiteral("ID")).toString() == id) {
      entries_.removeAt(i);
      return {};
    }
  return QStringLiteral("Unknown contact %1").arg(id);
}

// An extension wins over a book entry with the same number. The book is searched with exact
// matching, since a partial match could name the wrong person. A number without digits matches no
// entry and ends in the unknown contact, with isKnown "0".
QVariantMap AddressBook::contactForNumber(const QString &number) const {
  const QString ext = devices_.contains(number.trimmed()) ? number.trimmed() : QString();
  if (!ext.isEmpty()) return devices_.contactOf(ext);
  const QString digits = digitsOf(number);
  for (const QVariantMap &c : entries_)
    if (numberMatches(c, digits, true)) {
      QVariantMap m = bookContactAsSent(c);
      // Replaces the stored DisplayTel, so the contact shows the number asked about even if it
      // matched through another field or form.
      m[QStringLiteral("DisplayTel")] = number;
      return m;
    }
  return {{QStringLiteral("DisplayTel"), number},
          {QStringLiteral("TelephoneNumberOne"), number},
          {QStringLiteral("ClassType"), QStringLiteral("CE")},
          {QStringLiteral("isKnown"), QStringLiteral("0")}};
}

}  // namespace TelSim
