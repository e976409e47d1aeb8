#pragma once
// Stands in for the session in presence tests: puts devices and users into
// the shared session's collections and reports them as the session does.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QVariantMap>
#include <memory>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "platform/UserDefaults.h"
#include "widgets/core/QVAppServices.h"

namespace PresenceFixture {

// A fresh session and an empty settings store for each test.
inline MemoryUserDefaults *freshStart() {
  static MemoryUserDefaults defaults;
  defaults.removePersistentDomain();
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
  Session::ResetSharedSession();
  QVAppServices::loadBundles();  // the icon bundle the images come from
  return &defaults;
}

inline std::shared_ptr<Session> session() { return Session::SharedSession(); }

// A simulator office of the given devices, with users for 201, 202, 204 and
// 205 and the login "reception" (password "demo") for 201.
inline QJsonObject receptionOffice(const QJsonArray &devices) {
  QJsonArray users;
  for (const char *ext : {"201", "202", "204", "205"})
    users.append(QJsonObject{{"ID", QStringLiteral("U%1").arg(ext)},
                             {"ShortName", QStringLiteral("user%1").arg(ext)},
                             {"Name", QStringLiteral("User %1").arg(ext)},
                             {"CurrentTel", ext}});
  return QJsonObject{{"ServerVersion", "3.2.7"},
                     {"ServerBaseVersion", "3.2"},
                     {"OutsideAnswerMs", -1},
                     {"Devices", devices},
                     {"Users", users},
                     {"Logins", QJsonArray{QJsonObject{{"Mode", 2}, {"User", "reception"}, {"Password", "demo"},
                                                       {"Extension", "201"}, {"UserID", "U201"}}}}};
}

// Adds or updates a device ("ID" defaults to the short name) and reports it.
inline DevicePtr device(QVariantMap fields, bool report = true) {
  if (!fields.contains(QStringLiteral("ID"))) fields.insert(QStringLiteral("ID"), fields.value(QStringLiteral("ShortName")));
  const DevicePtr d = session()->Devices()->apply(fields);
  if (report) BackgroundHandler::SharedHandler()->PostDeviceChanged(d, false);
  return d;
}

inline DevicePtr device(const QString &shortName, const QString &name, const QString &department, int state = 6) {
  return device({{QStringLiteral("ShortName"), shortName},
                 {QStringLiteral("Name"), name},
                 {QStringLiteral("Department"), department},
                 {QStringLiteral("State"), state}});
}

inline UserPtr user(QVariantMap fields, bool report = true) {
  if (!fields.contains(QStringLiteral("ID"))) fields.insert(QStringLiteral("ID"), fields.value(QStringLiteral("ShortName")));
  const UserPtr u = session()->Users()->apply(fields);
  if (report) BackgroundHandler::SharedHandler()->PostUserChanged(u);
  return u;
}

// Changes fields of an existing device and reports it.
inline void change(const DevicePtr &d, const QVariantMap &fields) {
  d->merge(fields);
  BackgroundHandler::SharedHandler()->PostDeviceChanged(d, false);
}

inline void change(const UserPtr &u, const QVariantMap &fields) {
  u->merge(fields);
  BackgroundHandler::SharedHandler()->PostUserChanged(u);
}

// Runs what was queued for the GUI thread.
inline void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace PresenceFixture
