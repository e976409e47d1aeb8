#pragma once
// The rules of the presence list that need no view: which rows a view
// shows, how they are searched, grouped and sorted. Everything here works
// on plain values so that it can be tested and used from any thread.
#include <QString>
#include <QStringList>

#include "ZEZeda/Model.h"

namespace PresenceTree {

// Group key of the flat (ungrouped) list.
inline const QString FlatKey = QStringLiteral("*");

// "(None)" and "(Unknown)" in the current language.
QString NoDepartmentKey();
QString UnknownStateKey();

// Options as stored (lower case). Unknown values fall back as the list
// does: a view other than "users"/"extensions" is the customised view, a
// grouping other than "department"/"state" is none, a sort other than
// "name"/"department"/"state" is by telephone.
enum class Grouping { Department, State, None };
enum class Sorting { Telephone, Name, Department, State };
Grouping GroupingFromOption(const QString &option);
Sorting SortingFromOption(const QString &option);

// What a row of the list keeps of its device or user: the fields it is
// grouped, ordered and searched by (a device row leaves CurrentTel empty).
struct RowKeys {
  bool isUser = false;
  QString ID, ShortName, Name, Department, AbsenceText, CurrentTel;
  int State = 0, UserState = 0;
  static RowKeys FromDevice(DeviceFields &&fields);
  static RowKeys FromUser(UserFields &&fields);
  bool operator==(const RowKeys &o) const = default;
};

// Case-insensitive containment in name, short name, department or absence
// text; an empty term matches everything.
bool Matches(const DevicePtr &device, const QString &term);
bool Matches(const UserPtr &user, const QString &term);
bool Matches(const DeviceFields &device, const QString &term);
bool Matches(const UserFields &user, const QString &term);
bool Matches(const RowKeys &row, const QString &term);

// The one key that decides both a row's group title and its membership.
// Rows without a department go to the no-department key; a device without
// a state name to the unknown-state key (a user without one counts as
// offline). Grouping None gives FlatKey.
QString GroupKey(const DevicePtr &device, Grouping grouping, const QString &noDepartmentKey = NoDepartmentKey(),
                 const QString &unknownKey = UnknownStateKey());
QString GroupKey(const UserPtr &user, Grouping grouping, const QString &noDepartmentKey = NoDepartmentKey(),
                 const QString &unknownKey = UnknownStateKey());
// The same from fields already read.
QString GroupKey(const DeviceFields &device, Grouping grouping, const QString &noDepartmentKey,
                 const QString &unknownKey);
QString GroupKey(const UserFields &user, Grouping grouping, const QString &noDepartmentKey, const QString &unknownKey);
QString GroupKey(const RowKeys &row, Grouping grouping, const QString &noDepartmentKey, const QString &unknownKey);

// The leading integer of a telephone ("  42abc" → 42), 0 when there is none.
qint64 TelephoneNumber(const QString &text);

// A row's sort key. Compared lexicographically, so the order is a strict
// weak ordering (a total one, since the identifier breaks every tie):
// users before devices; rows that have the sort field before those that
// lack it; the field; then the numeric telephone, the short name and the
// identifier.
struct SortKey {
  int kind = 0;          // 0 user, 1 device
  int missing = 0;       // 0 has the sort field, 1 lacks it
  QString text;          // text field (name, department, user telephone)
  qint64 number = 0;     // numeric field (state, device telephone)
  int telMissing = 0;    // 0 has a non-zero telephone number
  qint64 telNumber = 0;
  QString shortName;
  QString id;

  bool operator==(const SortKey &o) const = default;
};
SortKey MakeSortKey(const DevicePtr &device, Sorting sorting);
SortKey MakeSortKey(const UserPtr &user, Sorting sorting);
SortKey MakeSortKey(const DeviceFields &device, Sorting sorting);
SortKey MakeSortKey(const UserFields &user, Sorting sorting);
SortKey MakeSortKey(const RowKeys &row, Sorting sorting);
// True when a comes before b.
bool Less(const SortKey &a, const SortKey &b);
// Negative when a comes before b, positive when after, 0 for equal keys.
int Compare(const SortKey &a, const SortKey &b);
// The order of group keys: localized and case-insensitive, ties broken by
// exact text; the no-department and unknown-state keys last.
bool GroupKeyLess(const QString &a, const QString &b);
bool GroupKeyLess(const QString &a, const QString &b, const QString &noDepartmentKey, const QString &unknownKey);

}  // namespace PresenceTree
