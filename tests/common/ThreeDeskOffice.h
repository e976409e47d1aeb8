#pragma once
// A simulator office of three desks, 201 to 203 ("Desk 201" …), at base
// version 3.2, whose outside numbers never answer by themselves; the
// reception logs in at 201 (login "reception", password "demo"). The
// shared address book knows Olivia Grant at 01632 960123.
#include <QJsonArray>
#include <QJsonObject>

inline QJsonObject threeDeskOffice() {
  QJsonArray devices;
  for (const char *ext : {"201", "202", "203"})
    devices.append(QJsonObject{{"ShortName", ext}, {"Name", QStringLiteral("Desk %1").arg(ext)}});
  return QJsonObject{
      {"ServerVersion", "3.2.7"},
      {"ServerBaseVersion", "3.2"},
      {"OutsideAnswerMs", -1},
      {"Devices", devices},
      {"AddressBook", QJsonArray{QJsonObject{{"ID", "AB1"}, {"ContactStr", "Olivia Grant"},
                                             {"TelephoneNumberOne", "01632 960123"}}}},
      {"Logins", QJsonArray{QJsonObject{{"Mode", 2}, {"User", "reception"}, {"Password", "demo"}, {"Extension", "201"}}}}};
}
