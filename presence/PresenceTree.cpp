/*
 * Turns devices, users and kept RowKeys into search matches, group keys and sort keys. The sources
 * share templates that read fields by name, so a row placed from its RowKeys lands where its
 * entity's fields would put it. Users and devices differ in their state fallback and in how
 * telephones sort, and RowKeys::isUser picks between the two. A SortKey is filled for one Sorting,
 * so only keys made with the same Sorting can be compared meaningfully.
 */
#include "presence/PresenceTree.h"

#include <QCollator>

#include "Translations/Translations.h"
#include "ZEZeda/GeneralHelpers.h"

namespace PresenceTree {

// Translated at each call, so the text changes with the language. Grouping and GroupKeyLess() must
// be given the same string, or the group loses its place at the end.
QString NoDepartmentKey() {
  return QStringLiteral("(%1)").arg(Translations::TranslatePhrase(QStringLiteral("None")));
}

QString UnknownStateKey() {
  return QStringLiteral("(%1)").arg(Translations::TranslatePhrase(QStringLiteral("Unknown")));
}

// The comparison is case-sensitive: "Department" would give None.
Grouping GroupingFromOption(const QString &option) {
  if (option == QLatin1String("department")) return Grouping::Department;
  if (option == QLatin1String("state")) return Grouping::State;
  return Grouping::None;
}

Sorting SortingFromOption(const QString &option) {
  if (option == QLatin1String("name")) return Sorting::Name;
  if (option == QLatin1String("department")) return Sorting::Department;
  if (option == QLatin1String("state")) return Sorting::State;
  return Sorting::Telephone;
}

namespace {

bool containsTerm(const QString &field, const QString &term) {
  return !field.isEmpty() && field.contains(term, Qt::CaseInsensitive);
}

template <class T>
bool matchesFields(const T &row, const QString &term) {
  if (term.isEmpty()) return true;
  // Each field is searched by itself, so a term that spans the end of one and the start of another
  // finds nothing.
  return containsTerm(row.Name, term) || containsTerm(row.ShortName, term) || containsTerm(row.Department, term) ||
         containsTerm(row.AbsenceText, term);
}

template <class T>
QString departmentKey(const T &row, const QString &noDepartmentKey) {
  return row.Department.isEmpty() ? noDepartmentKey : row.Department;
}

void setTelephone(SortKey &key, const QString &shortName) {
  key.telNumber = TelephoneNumber(shortName);
  // Zero stands for "no number": "", "abc" and "0" all set telMissing, which puts them behind
  // numbered rows, while "100" gives telNumber 100 and telMissing 0.
  key.telMissing = key.telNumber == 0 ? 1 : 0;
  key.shortName = shortName;
}

void setText(SortKey &key, const QString &text) {
  // Compare() looks at missing before text; by text alone the empty string would come first
  // instead of last.
  key.missing = text.isEmpty() ? 1 : 0;
  key.text = text;
}

}  // namespace

bool Matches(const DevicePtr &device, const QString &term) {
  // A null entity matches nothing, not even the empty term.
  return device && (term.isEmpty() || matchesFields(device->Fields(), term));
}
bool Matches(const UserPtr &user, const QString &term) {
  return user && (term.isEmpty() || matchesFields(user->Fields(), term));
}
bool Matches(const DeviceFields &device, const QString &term) { return matchesFields(device, term); }
bool Matches(const UserFields &user, const QString &term) { return matchesFields(user, term); }
bool Matches(const RowKeys &row, const QString &term) { return matchesFields(row, term); }

namespace {
// The fields a device's and a user's row have in common.
template <class Fields>
RowKeys commonKeys(Fields &f) {
  RowKeys k;
  // Moves the strings out of the caller's fields, which must not be read for these values
  // afterwards.
  k.ID = std::move(f.ID);
  k.ShortName = std::move(f.ShortName);
  k.Name = std::move(f.Name);
  k.Department = std::move(f.Department);
  k.AbsenceText = std::move(f.AbsenceText);
  k.State = f.State;
  k.UserState = f.UserState;
  return k;
}
}  // namespace

RowKeys RowKeys::FromDevice(DeviceFields &&f) { return commonKeys(f); }

RowKeys RowKeys::FromUser(UserFields &&f) {
  RowKeys k = commonKeys(f);
  k.isUser = true;
  // Still intact here, since commonKeys() leaves CurrentTel alone.
  k.CurrentTel = std::move(f.CurrentTel);
  return k;
}

QString GroupKey(const DevicePtr &device, Grouping grouping, const QString &noDepartmentKey,
                 const QString &unknownKey) {
  return device ? GroupKey(device->Fields(), grouping, noDepartmentKey, unknownKey) : QString();
}

QString GroupKey(const UserPtr &user, Grouping grouping, const QString &noDepartmentKey,
                 const QString &unknownKey) {
  return user ? GroupKey(user->Fields(), grouping, noDepartmentKey, unknownKey) : QString();
}

namespace {
template <class T>
QString deviceGroupKey(const T &device, Grouping grouping, const QString &noDepartmentKey, const QString &unknownKey) {
  switch (grouping) {
  case Grouping::Department: return departmentKey(device, noDepartmentKey);
  case Grouping::State: {
    const QString state = StringFromDeviceState(device.State);
    return state.isEmpty() ? unknownKey : state;
  }
  case Grouping::None: break;
  }
  return FlatKey;
}

template <class T>
QString userGroupKey(const T &user, Grouping grouping, const QString &noDepartmentKey, const QString &unknownKey) {
  switch (grouping) {
  case Grouping::Department: return departmentKey(user, noDepartmentKey);
  case Grouping::State: {
    QString state = StringFromDeviceState(user.State);
    // A user without a state counts as offline.
    if (state.isEmpty()) state = StringFromDeviceState(DeviceStateOffline);
    // unknownKey is reached only when the offline state has no name either.
    return state.isEmpty() ? unknownKey : state;
  }
  case Grouping::None: break;
  }
  return FlatKey;
}

}  // namespace

QString GroupKey(const DeviceFields &device, Grouping grouping, const QString &noDepartmentKey,
                 const QString &unknownKey) {
  return deviceGroupKey(device, grouping, noDepartmentKey, unknownKey);
}

QString GroupKey(const UserFields &user, Grouping grouping, const QString &noDepartmentKey, const QString &unknownKey) {
  return userGroupKey(user, grouping, noDepartmentKey, unknownKey);
}

QString GroupKey(const RowKeys &row, Grouping grouping, const QString &noDepartmentKey, const QString &unknownKey) {
  // The same state can group differently by kind: without a state name a device goes to
  // unknownKey, a user to the offline group.
  return row.isUser ? userGroupKey(row, grouping, noDepartmentKey, unknownKey)
                    : deviceGroupKey(row, grouping, noDepartmentKey, unknownKey);
}

// Works through "  +42abc" by skipping the spaces and the sign, taking 4, then 4 * 10 + 2 = 42,
// and stopping at "a".
qint64 TelephoneNumber(const QString &text) {
  int i = 0;
  const int n = text.size();
  while (i < n && text.at(i).isSpace()) ++i;
  bool negative = false;
  if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
    negative = text.at(i) == QLatin1Char('-');
    ++i;
  }
  qint64 value = 0;
  int digits = 0;
  // Eighteen digits always fit a qint64, so value cannot overflow. Longer numbers are cut, not
  // rejected: two that share their first 18 digits get the same value and are left to the later
  // fields of Compare().
  while (i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9') && digits < 18) {
    value = value * 10 + (text.at(i).unicode() - '0');
    ++i;
    ++digits;
  }
  return negative ? -value : value;
}

SortKey MakeSortKey(const DevicePtr &device, Sorting sorting) {
  if (!device) {
    SortKey key;
    // Only the kind is set, which keeps the key of a null device on the devices' side, after all
    // users.
    key.kind = 1;
    return key;
  }
  return MakeSortKey(device->Fields(), sorting);
}

SortKey MakeSortKey(const UserPtr &user, Sorting sorting) {
  if (!user) {
    SortKey key;
    key.kind = 0;
    return key;
  }
  return MakeSortKey(user->Fields(), sorting);
}

namespace {
template <class T>
SortKey deviceSortKey(const T &device, Sorting sorting) {
  SortKey key;
  key.kind = 1;
  key.id = device.ID;
  setTelephone(key, device.ShortName);
  switch (sorting) {
  case Sorting::Name: setText(key, device.Name); break;
  case Sorting::Department: setText(key, device.Department); break;
  // Through unsigned a negative state sorts last: -1 becomes 4294967295.
  case Sorting::State: key.number = static_cast<unsigned>(device.State); break;
  case Sorting::Telephone:
    // Without this a device lacking a number would sort by its 0, ahead of the numbered ones.
    key.missing = key.telMissing;
    key.number = key.telNumber;
    break;
  }
  return key;
}

template <class T>
SortKey userSortKey(const T &user, Sorting sorting) {
  SortKey key;
  key.kind = 0;
  key.id = user.ID;
  setTelephone(key, user.CurrentTel);
  // Must follow setTelephone(), which has just stored the telephone here; the tie-break needs the
  // user's own short name.
  key.shortName = user.ShortName;
  switch (sorting) {
  case Sorting::Name: setText(key, user.Name); break;
  case Sorting::Department: setText(key, user.Department); break;
  case Sorting::State: key.number = static_cast<unsigned>(user.State); break;
  case Sorting::Telephone:
    // Users' telephones compare as text: "100" before "20".
    key.text = user.CurrentTel;
    break;
  }
  return key;
}

}  // namespace

SortKey MakeSortKey(const DeviceFields &device, Sorting sorting) { return deviceSortKey(device, sorting); }
SortKey MakeSortKey(const UserFields &user, Sorting sorting) { return userSortKey(user, sorting); }
SortKey MakeSortKey(const RowKeys &row, Sorting sorting) {
  return row.isUser ? userSortKey(row, sorting) : deviceSortKey(row, sorting);
}

// The first field that differs decides. Devices "20" and "100" by telephone tie on kind, missing
// and the empty text, then 20 < 100 answers -1. By name, two equal names fall through to the
// telephone number, then shortName, then id.
int Compare(const SortKey &a, const SortKey &b) {
  auto three = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (a.kind != b.kind) return three(a.kind, b.kind);
  if (a.missing != b.missing) return three(a.missing, b.missing);
  // Most orders have no text field (telephone, state): no call then.
  if (!a.text.isEmpty() || !b.text.isEmpty())
    if (const int c = QString::compare(a.text, b.text, Qt::CaseSensitive)) return c;
  if (a.number != b.number) return three(a.number, b.number);
  if (a.telMissing != b.telMissing) return three(a.telMissing, b.telMissing);
  if (a.telNumber != b.telNumber) return three(a.telNumber, b.telNumber);
  if (const int c = QString::compare(a.shortName, b.shortName, Qt::CaseSensitive)) return c;
  return QString::compare(a.id, b.id, Qt::CaseSensitive);
}

bool Less(const SortKey &a, const SortKey &b) { return Compare(a, b) < 0; }

// Looks up both translations on every call; a sort does better to fetch them once and use the
// overload below.
bool GroupKeyLess(const QString &a, const QString &b) { return GroupKeyLess(a, b, NoDepartmentKey(), UnknownStateKey()); }

bool GroupKeyLess(const QString &a, const QString &b, const QString &none, const QString &unknown) {
  // One collator per thread: QCollator is not safe to share.
  static thread_local QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  // Ordinary keys rank 0, unknown 1 and none 2, so the two special groups stay last whatever their
  // translated text collates to.
  auto rank = [&](const QString &k) { return k == none ? 2 : (k == unknown ? 1 : 0); };
  const int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb;
  if (const int c = collator.compare(a, b)) return c < 0;
  // "Sales" and "sales" collate as equal yet are separate groups; the exact comparison gives them
  // a fixed order, and only identical keys tie.
  return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

}  // namespace PresenceTree
