/*
 * Reads the other party out of a call record, sorts records into local days and composes the name
 * shown for a number. For names, SetFoundName stores one answer per source, and ShownName joins
 * them with the party's own name through CombinedName. The functions keep no state: the caller
 * owns the FoundNames map and passes it in.
 */
#include "contacts/CallHistoryRecords.h"

#include <QLocale>
#include <algorithm>

#include "Translations/Translations.h"
#include "ZEZeda/Collections.h"
#include "contacts/ContactText.h"

namespace CallHistoryRecords {

QString OtherNumber(const CallHistoryObjectPtr &r) {
  if (!r) return {};
  const QString n = r->Direction() == QLatin1String("I") ? r->CallerTelephoneNumber() : r->CalledTelephoneNumber();
  return ContactText::isNil(n) ? QString() : n;
}

ContactPtr OtherContact(const CallHistoryObjectPtr &r) {
  if (!r) return {};
  return r->Direction() == QLatin1String("I") ? r->CallerContact() : r->CalledContact();
}

// The day is taken after conversion to local time: a call at 23:30 UTC belongs to the next day
// where clocks are an hour ahead.
QDate Day(const CallHistoryObjectPtr &r) {
  const QDateTime start = r ? r->StartDate() : QDateTime();
  return start.isValid() ? start.toLocalTime().date() : QDate();
}

QList<DayGroup> GroupByDay(const QList<CallHistoryObjectPtr> &records) {
  QList<DayGroup> days;
  // Maps a day to its position in days. The positions hold only until the sort below, after which
  // the map is no longer used.
  QHash<QDate, int> at;
  for (const CallHistoryObjectPtr &r : records) {
    const QDate d = Day(r);
    if (!d.isValid()) continue;
    auto it = at.constFind(d);
    if (it == at.constEnd()) {
      at.insert(d, int(days.size()));
      days.append({d, {}});
      it = at.constFind(d);
    }
    days[*it].calls.append(r);
  }
  std::sort(days.begin(), days.end(), [](const DayGroup &a, const DayGroup &b) { return a.date > b.date; });
  for (DayGroup &g : days) {
    // Of equal starts the later record comes first: reverse, then a stable sort.
    std::reverse(g.calls.begin(), g.calls.end());
    // Starts 10:00 (A), 10:00 (B), 09:00 (C) are reversed to C, B, A and sorted to B, A, C. Null
    // records were left out above for want of a day, so a and b can be dereferenced.
    std::stable_sort(g.calls.begin(), g.calls.end(), [](const CallHistoryObjectPtr &a, const CallHistoryObjectPtr &b) {
      return a->StartDate() > b->StartDate();
    });
  }
  return days;
}

QString DayTitle(const QDate &day, const QDate &today, const QString &todayText, const QString &yesterdayText) {
  if (day == today) return todayText;
  if (day == today.addDays(-1)) return yesterdayText;
  return Translations::Locale().toString(day, QLocale::ShortFormat);
}

QString CombinedName(const QString &own0, const QStringList &lookedUp) {
  QString name = own0 == QLatin1String("(Unknown)") ? QString() : own0;
  for (const QString &found : lookedUp) {
    if (found.isEmpty()) continue;
    // A found name contained in the text so far adds nothing: "sales" is dropped after "Sales
    // Desk", but "Sales Desk" after "Sales" gives "Sales / Sales Desk".
    if (!name.isEmpty() && name.contains(found, Qt::CaseInsensitive)) continue;
    name = name.isEmpty() ? found : QStringLiteral("%1 / %2").arg(name, found);
  }
  return name;
}

void SetFoundName(FoundNames &found, const QString &source, const ContactList &contacts) {
  QString name;
  for (const ContactPtr &c : contacts)
    if (c && !ContactText::isNil(c->DisplayName())) {
      name = c->DisplayName();
      break;
    }
  // An empty name is stored too: ShownName must tell a source that found nobody from one that has
  // not answered.
  found.insert(source, name);
}

QString ShownName(const ContactPtr &party, const FoundNames &found) {
  QString own = party && !ContactText::isNil(party->DisplayName()) ? party->DisplayName() : QString();
  // The test is for an answer, not for a name, so an empty answer also removes the old name. The
  // other names are then joined in the order of their source keys, not of arrival.
  if (party && found.contains(ContactSources::SharedAddressBookUUID) &&
      party->TYPE().compare(ContactSources::SharedAddressBook, Qt::CaseInsensitive) == 0)
    own.clear();
  QStringList names;
  for (const QString &name : found)
    if (!name.isEmpty()) names << name;
  return CombinedName(own, names);
}

}  // namespace CallHistoryRecords
