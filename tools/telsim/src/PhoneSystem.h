#pragma once
// The simulated telephone system: devices, users, calls with one leg per
// extension involved, the address book, call history, chats and messages.
// It knows nothing of sockets: every change goes out through the sinks as
// plain maps (written as packet children by the server).
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <functional>

#include "AddressBook.h"
#include "CallHistory.h"
#include "Calls.h"
#include "Chats.h"
#include "Devices.h"
#include "Messages.h"
#include "PhoneIds.h"
#include "PhoneSinks.h"

namespace TelSim {

class PhoneSystem : public QObject {
  Q_OBJECT
public:
  explicit PhoneSystem(QObject *parent = nullptr);
  Sinks sinks;

  bool load(const QJsonObject &scenario, QString *error);

  // The parts the system is made of.
  Devices &devices() { return devices_; }
  const Devices &devices() const { return devices_; }
  AddressBook &addressBook() { return addressBook_; }
  const AddressBook &addressBook() const { return addressBook_; }
  CallHistory &history() { return history_; }
  const CallHistory &history() const { return history_; }
  Chats &chats() { return chats_; }
  const Chats &chats() const { return chats_; }
  Calls &calls() { return calls_; }
  const Calls &calls() const { return calls_; }
  Messages &messages() { return messages_; }
  const Messages &messages() const { return messages_; }

  QString serverVersion, serverBaseVersion;
  QStringList features, services, capabilities;
  bool policyAvailability = true;

  // A device's resting state, and going offline (which ends its calls):
  // the device's settings, then its state from its calls.
  QString setState(const QString &ext, int state);
  QString setOffline(const QString &ext, bool offline);

  // The server's base version of later logins (control command
  // "baseversion").
  QString setBaseVersion(const QString &version);

private:
  IdSource ids_;
  Devices devices_{sinks};
  AddressBook addressBook_{devices_, ids_};
  CallHistory history_{sinks};
  Chats chats_{devices_, ids_, sinks};
  Messages messages_{devices_, ids_, sinks};
  Calls calls_;

  QString newId(const char *prefix);
};

}  // namespace TelSim
