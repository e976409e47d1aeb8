#pragma once
// The office's devices and users: their protocol fields, the state a device
// rests in without calls, who sits at which telephone, the logins, and the
// settings users change (do-not-disturb, forwarding, availability, absence
// text). It knows nothing of calls: the call side tells it the state a
// device shows while it has some (showCallState).
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "PhoneSinks.h"

namespace TelSim {

class Devices {
public:
  struct Record {
    QVariantMap fields;  // protocol fields, including ID, ShortName, State
    int restState = 5;   // state without calls
    bool offline = false;
  };
  struct Login {
    int mode = 2;
    QString user, password, extension, userId;
  };
  // Login: the user id and extension on success, else the reason.
  struct LoginAnswer {
    bool ok = false;
    QString reason, userId, extension;
  };

  explicit Devices(const Sinks &sinks) : sinks_(sinks) {}

  // A scenario's office, checked: devices by short name, their IDs, users
  // by id. A user at a known telephone takes its state.
  void replace(QMap<QString, Record> devices, QHash<QString, QString> extByDeviceId,
               QMap<QString, QVariantMap> users, QList<Login> logins, QStringList availabilities);

  LoginAnswer login(int mode, const QString &user, const QString &password, const QString &extension) const;

  // Snapshot parts.
  QList<QVariantMap> all() const;  // in short-name order
  QList<QVariantMap> users() const;
  const QMap<QString, QVariantMap> &usersById() const { return users_; }
  bool contains(const QString &ext) const { return devices_.contains(ext); }
  const Record &record(const QString &ext) const;  // an empty record when unknown
  QVariantMap fields(const QString &ext) const { return record(ext).fields; }
  QString deviceId(const QString &ext) const;
  QVariantMap userFields(const QString &userId) const { return users_.value(userId); }
  QString resolveDevice(const QString &nameOrId) const;  // short name or ""
  QString resolveUser(const QString &nameOrId) const;    // user id or ""
  // An extension as a contact (its name, department and number).
  QVariantMap contactOf(const QString &ext) const;

  // The state a device shows with its calls (or, without, its resting
  // state); its users follow.
  void showCallState(const QString &ext, int state, const QString &direction);

  // Settings. Each returns "" when done, else the reason. The call side
  // refreshes a device whose resting state or offline flag changed.
  QString setRestState(const QString &ext, int state);
  QString setOffline(const QString &ext, bool offline);
  QString setDND(const QString &ext, bool on);
  QString setForward(const QString &ext, const QString &destination);
  QString setAvailability(const QString &ext, const QString &name);
  QString setAbsenceText(const QString &userOrExt, const QString &text);

private:
  const Sinks &sinks_;
  QMap<QString, Record> devices_;  // by short name
  QHash<QString, QString> extByDeviceId_;
  QMap<QString, QVariantMap> users_;        // by id
  QHash<QString, QStringList> usersAtTel_;  // ext → users whose CurrentTel it is
  QList<Login> logins_;
  QStringList availabilities_;

  void setFields(const QString &ext, const QVariantMap &changed);
};

}  // namespace TelSim
