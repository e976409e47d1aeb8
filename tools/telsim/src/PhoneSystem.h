#pragma once
// The simulated telephone system, made of parts that each own their state:
// devices and users, calls, the address book, call history, chats,
// messages, and the scenario that fills them. PhoneSystem owns the parts,
// wires them to one another and to one set of sinks, and does what spans
// two of them. It knows nothing of sockets: every change goes out through
// the sinks as plain maps (written as packet children by the server).
//
// All of it lives on the server's thread and is used only there (the
// server's public methods hop onto that thread), so no part holds a lock.
#include <QJsonObject>
#include <QObject>
#include <QString>

#include "AddressBook.h"
#include "CallHistory.h"
#include "Calls.h"
#include "Chats.h"
#include "Devices.h"
#include "Messages.h"
#include "PhoneIds.h"
#include "PhoneSinks.h"
#include "Scenario.h"

namespace TelSim {

class PhoneSystem : public QObject {
  Q_OBJECT
public:
  explicit PhoneSystem(QObject *parent = nullptr);
  Sinks sinks;

  // Replaces the whole state from a scenario (see Scenario::load).
  bool load(const QJsonObject &scenario, QString *error) { return scenario_.load(scenario, error); }

  // The parts.
  Devices &devices() { return devices_; }
  const Devices &devices() const { return devices_; }
  Calls &calls() { return calls_; }
  const Calls &calls() const { return calls_; }
  AddressBook &addressBook() { return addressBook_; }
  const AddressBook &addressBook() const { return addressBook_; }
  CallHistory &history() { return history_; }
  const CallHistory &history() const { return history_; }
  Chats &chats() { return chats_; }
  const Chats &chats() const { return chats_; }
  Messages &messages() { return messages_; }
  const Messages &messages() const { return messages_; }
  Scenario &scenario() { return scenario_; }
  const Scenario &scenario() const { return scenario_; }

  // A device's resting state, and going offline (which ends its calls):
  // the device's setting first, then the state it shows from its calls.
  // "" when done, else the reason.
  QString setState(const QString &ext, int state);
  QString setOffline(const QString &ext, bool offline);

private:
  IdSource ids_;  // one counter for every part: ids stay unique and ordered
  Devices devices_{sinks};
  AddressBook addressBook_{devices_, ids_};
  CallHistory history_{sinks};
  Chats chats_{devices_, ids_, sinks};
  Messages messages_{devices_, ids_, sinks};
  Calls calls_;
  Scenario scenario_{{devices_, addressBook_, history_, chats_, messages_, calls_}, ids_, sinks};
};

}  // namespace TelSim
