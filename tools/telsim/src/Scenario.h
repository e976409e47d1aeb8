#pragma once
// Loading a scenario: checked whole, each part handed its share, then the
// calls it starts with; and what the server says of itself at a login (its
// versions, features, services, capabilities, availability policy).
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "PhoneSinks.h"

namespace TelSim {

class AddressBook;
class CallHistory;
class Calls;
class Chats;
class Devices;
class IdSource;
class Messages;

struct ServerDescription {
  QString version, baseVersion;
  QStringList features, services, capabilities;
  bool policyAvailability = true;
};

class Scenario {
public:
  struct Parts {
    Devices &devices;
    AddressBook &addressBook;
    CallHistory &history;
    Chats &chats;
    Messages &messages;
    Calls &calls;
  };
  // The sinks are silenced while the scenario's calls start.
  Scenario(const Parts &parts, IdSource &ids, Sinks &sinks) : parts_(parts), ids_(ids), sinks_(sinks) {}

  // Replaces the whole system's state; false with *error when the scenario
  // is not sound (the parts may then be half taken: try a scratch system
  // first).
  bool load(const QJsonObject &scenario, QString *error);

  const ServerDescription &server() const { return server_; }
  // The base version of later logins (control command "baseversion").
  QString setBaseVersion(const QString &version);

private:
  Parts parts_;
  IdSource &ids_;
  Sinks &sinks_;
  ServerDescription server_;
};

}  // namespace TelSim
