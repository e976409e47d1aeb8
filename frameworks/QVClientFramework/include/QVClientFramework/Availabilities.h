#pragma once
#include <QMap>
#include <QString>
#include <QVariantMap>

// The availability states a user can choose.
class Availabilities {
public:
  // Name → {"Phrase", "Image", "Position" (0..n-1), "MinVersion" ("" none),
  // "UserAccessible" ("YES"/"NO"), "State" (the number on Device::Availability,
  // 1..n in menu order; 0 there means none)}. Names: "Available",
  // "In a meeting", "Lunch", "Out of office", "Holiday".
  static QMap<QString, QVariantMap> GetAvailabilities();
  static QString NameForState(int availability);  // "" when unknown
  static int StateForName(const QString &name);    // 0 when unknown
};

// Layout switches of the user interface.
class UILayout {
public:
  // Column id (upper case) → {"Hidden": 0|1}; lists every presence column.
  static QMap<QString, QVariantMap> PresenceUI();
};
