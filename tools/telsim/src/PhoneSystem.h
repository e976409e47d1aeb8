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
#include "Chats.h"
#include "Devices.h"
#include "Messages.h"
#include "PhoneIds.h"
#include "PhoneSinks.h"

namespace TelSim {

struct Leg {
  QString id;        // connection ID (requests name it)
  QString uniqueId;  // stable for the leg's life
  QString ext;
  QString callId;
  int side = 0;
  QString direction;  // "O" or "I"
  int state = 0;
  int event = 3;
  QDateTime start;
  QDateTime connectedAt;  // first connected
  QDateTime heldSince;
  qint64 heldMs = 0;
  // Adds the time held so far to heldMs; the leg is no longer held.
  void stopHeldClock(const QDateTime &now = QDateTime::currentDateTimeUtc()) {
    if (heldSince.isValid()) heldMs += heldSince.msecsTo(now);
    heldSince = {};
  }
  QString reason;           // of the call as this leg sees it ("TRANSFER", ...)
  QString endReason;        // why it ended
  QString consultLeg;       // on a held-for-transfer leg: its consult leg
  QString consultOf;        // on a consult leg: the held leg
  QString firstOther;       // the other party's number when the leg began
  bool missed = false;
};

struct Party {
  QString ext;     // an extension, or empty for an outside number
  QString number;  // the number the party is known by
  bool isExt() const { return !ext.isEmpty(); }
};

struct Call {
  QString id;
  Party party[2];   // 0 the calling side, 1 the called side
  QString leg[2];   // leg ids ("" for an outside party)
  bool answered = false;
  int alertSide = 1;  // while not answered: the side that rings
  bool busy = false;  // the called side was busy; only the caller's leg lives
  QString pendingToken;  // an outside party that will answer by itself
};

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
  Messages &messages() { return messages_; }
  const Messages &messages() const { return messages_; }

  // Snapshot parts.
  QList<QVariantMap> connectionsOf(const QString &ext) const;

  QString serverVersion, serverBaseVersion;
  QStringList features, services, capabilities;
  bool policyAvailability = true;

  // Operations. Each returns "" when done, else the reason. Errors leave
  // everything as it was.
  QString makeCall(const QString &ext, const QString &number, QString *callId = nullptr,
                   QString *legId = nullptr);
  QString outsideCall(const QString &number, const QString &ext, QString *callId = nullptr,
                      bool *busy = nullptr);
  QString answer(const QString &legId);
  QString hangUp(const QString &legId);
  QString hold(const QString &legId);
  QString unhold(const QString &legId);
  QString deflect(const QString &legId, const QString &number);
  QString transfer(const QString &legId, const QString &number);
  QString consult(const QString &legId, const QString &number, QString *consultId);
  QString completeConsult(const QString &heldLegId, const QString &consultLegId);
  QString cancelConsult(const QString &heldLegId, const QString &consultLegId);
  QString sendDigits(const QString &legId, const QString &digits);
  QString pickup(const QString &ext, const QString &targetExt);
  // The leg id for a connection named by ID or UniqueID; "" when unknown.
  QString legIdFor(const QString &idOrUnique) const;
  QString legExt(const QString &legId) const;

  // Control-side forms by party: an extension or an outside number.
  QString answerParty(const QString &party);
  QString hangupParty(const QString &party);
  QString holdExt(const QString &ext, bool hold);

  // A device's resting state, and going offline (which ends its calls):
  // the device's settings, then its state from its calls.
  QString setState(const QString &ext, int state);
  QString setOffline(const QString &ext, bool offline);

  // The server's base version of later logins (control command
  // "baseversion").
  QString setBaseVersion(const QString &version);

  // A text list of the live calls (control command "calls").
  QStringList describeCalls() const;
  QList<QVariantMap> legsOf(const QString &ext) const;

private:
  struct Target {
    QString ext, number;
    bool busy = false;
    QString busyReason;
    bool forwarded = false;
  };

  QStringList busyNumbers_;
  int outsideAnswerMs_ = 2000;

  QMap<QString, Leg> legs_;
  QMap<QString, Call> calls_;
  QHash<QString, QString> legByUniqueId_;
  IdSource ids_;
  Devices devices_{sinks};
  AddressBook addressBook_{devices_, ids_};
  CallHistory history_{sinks};
  Chats chats_{devices_, ids_, sinks};
  Messages messages_{devices_, ids_, sinks};

  QString newId(const char *prefix);
  Target resolve(const QString &number, const QString &fromExt) const;
  bool extBusy(const QString &ext) const;
  int derivedState(const QString &ext, QString *direction) const;
  void refreshDevice(const QString &ext);

  QString addLeg(Call &call, int side, int state, const QString &direction, const QString &reason = {});
  // A new call from an extension to a resolved target, the extension alerting the target.
  Call &newCallTo(const QString &ext, const Target &target);
  // The target's leg rings (an outside target answers later) and the
  // caller's leg is told it alerts.
  void ringTarget(Call &call, const QString &callerLeg, const Target &target, const QString &reason);
  // The leg's side of its call handed to a number (deflect, transfer).
  QString handOn(const QString &legId, const QString &number, const QString &reason);
  // Every leg of the call connected (and told) now.
  void connectLegs(const Call &call, const QDateTime &now);
  // Why two legs are not a consult pair; empty when they are.
  QString consultPairRefusal(const QString &heldLegId, const QString &consultLegId) const;
  void emitLeg(const QString &legId);
  void endLeg(QString legId, int state, QString reason);
  void endCall(QString callId, QString byLeg, QString reason);
  void dropCallIfEmpty(const QString &callId);
  void scheduleOutsideAnswer(Call &call);
  void outsideAnswered(const QString &token);
  QString connectTo(const QString &callId, int side, const Target &target, const QString &reason);

  QVariantMap legMap(const Leg &leg) const;
  QVariantMap contactOf(const Party &party) const;
  QVariantMap historyFromLeg(const Leg &leg) const;
  QString liveLegOf(const QString &ext, const QList<int> &preferredStates) const;
};

}  // namespace TelSim
