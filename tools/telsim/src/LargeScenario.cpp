/*
 * Builds a complete scenario as JSON from two counts: devices numbered from 1000 up, users with
 * matching numbers, and one login. Nothing is random, so the same counts give the same scenario.
 * The two loops meet only through the number they both form from the index, so a change to it in
 * one must be made in the other. The login names extension 1000 and user U1000, which exist only
 * if both counts are at least 1.
 */
#include <QJsonArray>

#include "telsim/TelSimServer.h"

namespace TelSim {

QJsonObject largeScenario(int devices, int users) {
  static const char *const departments[] = {"Reception", "Sales", "Support", "Accounts", "Management", "Warehouse",
                                            "Engineering", "Logistics", "Marketing", "Legal"};
  static const char *const first[] = {"Alex", "Sam", "Jo", "Chris", "Pat", "Robin", "Kim", "Lee", "Max", "Noa"};
  static const char *const last[] = {"Archer", "Baker", "Carter", "Dunn", "Ellis", "Fisher", "Grant", "Hale"};
  QJsonArray deviceList, userList;
  for (int i = 0; i < devices; ++i) {
    const QString ext = QString::number(1000 + i);
    // Device 27 is "Lee Carter 27" in Logistics, with a DDI ending in 027. First and last names
    // repeat after 80 devices, so the index keeps names distinct; the DDI repeats after 1000.
    QJsonObject d{{QStringLiteral("ShortName"), ext},
                  {QStringLiteral("Name"), QStringLiteral("%1 %2 %3")
                                               .arg(QLatin1String(first[i % 10]), QLatin1String(last[(i / 10) % 8]))
                                               .arg(i)},
                  {QStringLiteral("Department"), QLatin1String(departments[i % 10])},
                  {QStringLiteral("DDI"), QStringLiteral("+441632960%1").arg(i % 1000, 3, 10, QLatin1Char('0'))},
                  {QStringLiteral("Email"), QStringLiteral("ext%1@example.com").arg(ext)}};
    // Devices beyond the number of users have no UserId field at all.
    if (i < users) d[QStringLiteral("UserId")] = QStringLiteral("U%1").arg(ext);
    deviceList.append(d);
  }
  for (int i = 0; i < users; ++i) {
    const QString ext = QString::number(1000 + i);
    // Users beyond the number of devices get an empty CurrentTel, so they sit at no telephone.
    userList.append(QJsonObject{{QStringLiteral("ID"), QStringLiteral("U%1").arg(ext)},
                                {QStringLiteral("ShortName"), QStringLiteral("user%1").arg(ext)},
                                {QStringLiteral("Name"), QStringLiteral("User %1").arg(ext)},
                                {QStringLiteral("Department"), QLatin1String(departments[i % 10])},
                                {QStringLiteral("CurrentTel"), i < devices ? ext : QString()}});
  }
  // With -1 outside parties never answer by themselves, so no timed answers change the calls.
  return {{QStringLiteral("ServerVersion"), QStringLiteral("3.2.0")},
          {QStringLiteral("ServerBaseVersion"), QStringLiteral("3.2")},
          {QStringLiteral("OutsideAnswerMs"), -1},
          {QStringLiteral("Devices"), deviceList},
          {QStringLiteral("Users"), userList},
          {QStringLiteral("Logins"), QJsonArray{QJsonObject{{QStringLiteral("Mode"), 2},
                                                            {QStringLiteral("User"), QStringLiteral("bench")},
                                                            {QStringLiteral("Password"), QStringLiteral("bench")},
                                                            {QStringLiteral("Extension"), QStringLiteral("1000")},
                                                            {QStringLiteral("UserID"), QStringLiteral("U1000")}}}}};
}

}  // namespace TelSim
