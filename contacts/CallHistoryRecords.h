#pragma once
// What the call history and the recent-calls list read of a call record:
// its other party (the caller of an inbound call, the called party of any
// other), the day it belongs to and the grouping of records into days.
#include <QDate>
#include <QList>
#include <QMap>
#include <functional>

#include "ZEZeda/Model.h"

namespace CallHistoryRecords {

// The history's dials, from a row's double click or its menu, are one place:
// the same number from either is not dialled twice while on its way.
inline const QString DialPlace = QStringLiteral("call history");

QString OtherNumber(const CallHistoryObjectPtr &record);
ContactPtr OtherContact(const CallHistoryObjectPtr &record);
// The local calendar day of the start; invalid without a start.
QDate Day(const CallHistoryObjectPtr &record);

struct DayGroup {
  QDate date;
  QList<CallHistoryObjectPtr> calls;  // newest first
};
// Days newest first; within a day, newest call first, and of two calls with
// the same start the one later in records first. Records without a start
// are left out.
QList<DayGroup> GroupByDay(const QList<CallHistoryObjectPtr> &records);

// "Today", "Yesterday" (the calendar day before today, also across a
// daylight-saving change) or the day in the locale's short date form.
QString DayTitle(const QDate &day, const QDate &today, const QString &todayText, const QString &yesterdayText);

// A name made of the record's own name and the names looked up, each once:
// "Reception / Sales Desk".
QString CombinedName(const QString &ownName, const QStringList &lookedUp);

// The latest answer of each source (its integration identifier) to the
// look-up of one number: the name found, "" when it found nobody.
using FoundNames = QMap<QString, QString>;
// Records the answer of one source; a later answer replaces an earlier one.
void SetFoundName(FoundNames &found, const QString &source, const ContactList &contacts);
// The name shown for a party: its own name and the names found. An own name
// that came from the shared address book gives way to that book's latest
// answer, so a renamed or deleted contact is not shown under its old name.
QString ShownName(const ContactPtr &party, const FoundNames &found);

}  // namespace CallHistoryRecords
