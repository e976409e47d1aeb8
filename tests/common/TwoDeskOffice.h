#pragma once
// A simulator office of two desks in Sales, 201 (Ann Archer, login "ann")
// and 202 (Bea Brook), whose outside numbers never answer by themselves:
// enough for a test that rings, answers and hangs up one call.
#include <QJsonArray>
#include <QJsonObject>

inline QJsonObject twoDeskOffice() {
  auto device = [](const QString &ext, const QString &name, const QString &user) {
    return QJsonObject{{"ShortName", ext}, {"Name", name}, {"Department", "Sales"}, {"UserId", user}};
  };
  return QJsonObject{
      {"Devices", QJsonArray{device("201", "Ann Archer", "U201"), device("202", "Bea Brook", "U202")}},
      {"Users", QJsonArray{QJsonObject{{"ID", "U201"}, {"ShortName", "ann"}, {"Name", "Ann Archer"}},
                           QJsonObject{{"ID", "U202"}, {"ShortName", "bea"}, {"Name", "Bea Brook"}}}},
      {"Logins", QJsonArray{QJsonObject{{"Mode", 2}, {"User", "ann"}, {"Password", "pw-ann"}, {"Extension", "201"},
                                        {"UserID", "U201"}}}},
      {"OutsideAnswerMs", -1},
  };
}
