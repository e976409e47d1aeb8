#pragma once
// Stands in for the session in presence tests: puts devices and users into
// the shared session's collections and reports them as the session does.
#include <QCoreApplication>
#include <QVariantMap>
#include <memory>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "platform/UserDefaults.h"
#include "widgets/QVAppServices.h"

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
