#pragma once
// Calls: where a number rings, each call with one leg per extension on it,
// legs begun and ended, calls made, answered, held, hung up, passed on
// (deflect, transfer, consult, pickup), and the state a device shows from
// its calls. Each ended leg leaves a history record; every change goes out
// through the connection sink.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "PhoneSinks.h"

namespace TelSim {

class AddressBook;
class CallHistory;
class Devices;
class IdSource;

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

// A QObject for the timers of outside parties that answer by themselves:
// it lives (and they fire) on the thread of the system that owns it.
class Calls : public QObject {
  Q_OBJECT
public:
  Calls(Devices &devices, const AddressBook &addressBook, CallHistory &history, IdSource &ids, const Sinks &sinks,
        QObject *parent = nullptr);

  // A scenario's load: no calls, and how outside parties behave (busy
  // numbers as digits; the answer delay, -1 never).
  void clear();
  void setOutsideParties(const QStringList &busyNumbers, int answerMs);
  // Legs' UniqueIDs as "U1", "U2", … counted from 1 at every load (as a
  // server that counts them anew when it restarts), or random (default).
  void setCountedUniqueIds(bool counted);
  // A call that is up when the scenario starts (connected, ringing or held),
  // begun minutesAgo before. "" when made, else why not.
  QString startCall(const QString &from, const QString &to, const QString &state, int minutesAgo = 0);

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

  // Every call of the extension ended (it went offline).
  void endCallsAt(const QString &ext, const QString &reason);
  // The device shows the state of its calls (or its resting state).
  void refreshDevice(const QString &ext);

  // The extension's legs as the snapshot sends them, and as they are.
  QList<QVariantMap> connectionsOf(const QString &ext) const;
  QList<QVariantMap> legsOf(const QString &ext) const;
  // A text list of the live calls (control command "calls").
  QStringList describeCalls() const;

private:
  struct Target {
    QString ext, number;
    bool busy = false;
    QString busyReason;
    bool forwarded = false;
  };

  Devices &devices_;
  const AddressBook &addressBook_;
  CallHistory &history_;
  IdSource &ids_;
  const Sinks &sinks_;
  QStringList busyNumbers_;
  int outsideAnswerMs_ = 2000;
  QMap<QString, Leg> legs_;
  QMap<QString, Call> calls_;
  QHash<QString, QString> legByUniqueId_;
  bool countedUniqueIds_ = false;
  quint64 nextUniqueId_ = 1;

  Target resolve(const QString &number, const QString &fromExt) const;
  bool extBusy(const QString &ext) const;
  int derivedState(const QString &ext, QString *direction) const;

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
