#pragma once
// What each column of the presence list shows for a device or user row.
// A null QVariant is an empty cell; a QString a text (possibly "").
#include <QString>
#include <QStringList>
#include <QVariant>

#include "ZEZeda/Model.h"
#include "presence/PresenceColumns.h"

namespace PresenceCellValues {

// The columns by index, as PresenceColumns defines them.
using enum PresenceColumns::Column;

// The six translated words the cells use.
struct Words {
  QString In, Out, On, Off, Noans, Missed;
  static Words Translated();
};

// "in", "out", "on", "off", "missed", "no ans" (any case) → the translated
// word; any other text unchanged.
QString QuickTranslate(const QString &text, const Words &words);
// "I" → In, "O" → Out (any case), anything else "".
QString DirectionWord(const QString &direction, const Words &words);
// A state as the list shows it: a device or user state's name, or a user or
// agent state the server names, in the current language when the tables
// know it, else as given.
QString StateWord(const QString &state);

// Text values (the image column is not a text: null here).
QVariant ValueForDevice(const Device &device, const QString &column, const Words &words,
                        bool policyAvailability);
QVariant ValueForUser(const User &user, const QString &column, const Words &words,
                      bool policyAvailability);
// The same by column index, from fields already read.
QVariant ValueForDevice(const DeviceFields &device, int column, const Words &words, bool policyAvailability);
QVariant ValueForUser(const UserFields &user, int column, const Words &words, bool policyAvailability);

// Rows whose user state is 0, 1 or 2 are drawn bold.
bool IsBold(int userState);

}  // namespace PresenceCellValues
