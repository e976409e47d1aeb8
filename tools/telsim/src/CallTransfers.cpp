// Calls passed on: deflected, transferred, consulted and picked up.
#include "Calls.h"

#include "AddressBook.h"
#include "CallHistory.h"
#include "Devices.h"
#include "PhoneIds.h"
#include "PhoneSystemSupport.h"

namespace TelSim {

using namespace PhoneSupport;

// Puts the target on a side whose leg has already ended, so the call carries on under the same id.
// An empty return means success, as in the other actions here.
QString Calls::connectTo(const QString &callId, int side, const Target &t, const QString &reason) {
  Call &c = calls_[callId];
  c.party[side] = {t.ext, t.ext.isEmpty() ? t.number : t.ext};
  c.answered = false;
  c.alertSide = side;
  // Forgetting the token disarms an outside answer still on its timer, which could otherwise
  // connect the call too early.
  c.pendingToken.clear();
  const int other = 1 - side;
  if (t.ext.isEmpty() && !c.party[other].isExt()) {
    // Both ends outside: the call leaves the telephone system.
    if (sinks_.log) sinks_.log(QStringLiteral("evt Connected %1 to=%2 call=%3").arg(c.party[other].number, t.number, callId));
    calls_.remove(callId);
    return {};
  }
  if (!t.ext.isEmpty())
    addLeg(c, side, 12, QStringLiteral("I"), reason);
  else
    scheduleOutsideAnswer(c);
  const QString otherLeg = calls_[callId].leg[other];
  if (!otherLeg.isEmpty()) {
    // The far side may have been connected or held; it goes to 11 until the target answers. Its
    // connectedAt stays, so the leg keeps its first connect time.
    Leg &l = legs_[otherLeg];
    l.state = 11;
    l.event = 4;
    l.reason = reason;
    l.stopHeldClock();
    emitLeg(otherLeg);
    refreshDevice(l.ext);
  }
  return {};
}

QString Calls::deflect(const QString &legId, const QString &number) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  if (it->state != 12) return QStringLiteral("Only a ringing connection can be deflected");
  return handOn(legId, number, QStringLiteral("DEFLECT"));
}

// The refusals come before endLeg, so a wrong or busy number leaves the leg as it was.
QString Calls::handOn(const QString &legId, const QString &number, const QString &reason) {
  const Leg &leg = legs_[legId];
  if (number.trimmed().isEmpty()) return QStringLiteral("No number");
  if (!looksLikeNumber(number)) return QStringLiteral("Not a number: %1").arg(number);
  const Target t = resolve(number, leg.ext);
  if (t.busy) return QStringLiteral("Busy (%1)").arg(t.busyReason);
  // endLeg erases the leg behind the reference, so the call id and side are copied first. It
  // leaves the call itself in place for connectTo.
  const QString callId = leg.callId;
  const int side = leg.side;
  endLeg(legId, 0, reason);
  return connectTo(callId, side, t, reason);
}

QString Calls::transfer(const QString &legId, const QString &number) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  if (it->state != 2 && it->state != 7) return QStringLiteral("Only a connected or held call can be transferred");
  return handOn(legId, number, QStringLiteral("TRANSFER"));
}

// Parks the leg in state 8 and places a second call from the same extension. The two legs point at
// each other through consultLeg and consultOf, and completeConsult, cancelConsult and endLeg rely
// on both links.
QString Calls::consult(const QString &legId, const QString &number, QString *consultId) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  if (it->state != 2 && it->state != 7) return QStringLiteral("Only a connected or held call allows a consult");
  if (!it->consultLeg.isEmpty()) return QStringLiteral("A consult is already running");
  if (number.trimmed().isEmpty()) return QStringLiteral("No number");
  if (!looksLikeNumber(number)) return QStringLiteral("Not a number: %1").arg(number);
  const QString ext = it->ext;
  const Target t = resolve(number, ext);
  if (t.busy) return QStringLiteral("Busy (%1)").arg(t.busyReason);
  {
    Leg &held = *it;
    // A leg already held has a running clock, and restarting it would lose the time held so far.
    if (held.state == 2) held.heldSince = QDateTime::currentDateTimeUtc();
    held.state = 8;
    held.event = 1;
    emitLeg(legId);
  }
  Call &c = newCallTo(ext, t);
  const QString mine = addLeg(calls_[c.id], 0, 3, QStringLiteral("O"), QStringLiteral("CONSULT"));
  legs_[mine].consultOf = legId;
  legs_[legId].consultLeg = mine;
  ringTarget(calls_[c.id], mine, t, QStringLiteral("CONSULT"));
  refreshDevice(ext);
  if (consultId) *consultId = mine;
  return {};
}

QString Calls::consultPairRefusal(const QString &heldLegId, const QString &consultLegId) const {
  if (!legs_.contains(heldLegId)) return QStringLiteral("Unknown connection");
  if (!legs_.contains(consultLegId)) return QStringLiteral("Unknown consult call");
  // Both links must agree, so ids that are swapped or belong to two different consults are
  // refused.
  if (legs_[heldLegId].consultLeg != consultLegId || legs_[consultLegId].consultOf != heldLegId)
    return QStringLiteral("The calls are not a consult pair");
  return {};
}

// Moves the consulted party from its call (k2) to the holder's side of the held call (k1), and the
// holder drops out. If 201 holds an outside caller and consults 202, then 202's leg ends up in k1
// on the side 201 had, facing the outside caller.
QString Calls::completeConsult(const QString &heldLegId, const QString &consultLegId) {
  if (const QString refusal = consultPairRefusal(heldLegId, consultLegId); !refusal.isEmpty()) return refusal;
  Leg &held = legs_[heldLegId];
  Leg &cons = legs_[consultLegId];
  Call &k2 = calls_[cons.callId];
  if (k2.busy) return QStringLiteral("The consulted party is busy");
  const QString k1Id = held.callId, k2Id = cons.callId, ext = held.ext;
  const int s1 = held.side, tSide = 1 - cons.side;
  const Party target = k2.party[tSide];
  const QString targetLeg = k2.leg[tSide];
  const bool answered = k2.answered;
  // outsideAnswered finds a call by its token, so handing the token to k1 lets an outside party
  // that is still being rung answer there.
  const QString token = k2.pendingToken;
  // With the links cut, endLeg does not put the held leg back to state 7. Both legs end before the
  // parties change, so their history names the parties they had.
  held.consultLeg.clear();
  cons.consultOf.clear();
  k2.leg[tSide].clear();
  k2.pendingToken.clear();
  endLeg(consultLegId, 0, QStringLiteral("TRANSFER"));
  endLeg(heldLegId, 0, QStringLiteral("TRANSFER"));
  calls_.remove(k2Id);

  Call &k1 = calls_[k1Id];
  k1.party[s1] = target;
  k1.leg[s1] = targetLeg;
  k1.answered = answered;
  k1.alertSide = s1;
  k1.pendingToken = token;
  const int other = 1 - s1;
  if (!target.isExt() && !k1.party[other].isExt()) {
    if (sinks_.log) sinks_.log(QStringLiteral("evt Connected %1 to=%2 call=%3").arg(k1.party[other].number, target.number, k1Id));
    calls_.remove(k1Id);
    return {};
  }
  const QString otherLeg = k1.leg[other];
  const QDateTime now = QDateTime::currentDateTimeUtc();
  if (!targetLeg.isEmpty()) {
    // The target keeps its leg, id and state and just changes call and side, so a ringing leg can
    // still be answered.
    Leg &tl = legs_[targetLeg];
    tl.callId = k1Id;
    tl.side = s1;
    tl.event = 4;
    tl.reason = QStringLiteral("TRANSFER");
    emitLeg(targetLeg);
    refreshDevice(tl.ext);
  }
  if (!otherLeg.isEmpty()) {
    Leg &ol = legs_[otherLeg];
    // The waiting side is connected at once if the target had answered, and otherwise stays in 11
    // until it does.
    ol.state = answered ? 2 : 11;
    ol.event = 4;
    ol.reason = QStringLiteral("TRANSFER");
    if (answered && !ol.connectedAt.isValid()) ol.connectedAt = now;
    ol.stopHeldClock(now);
    emitLeg(otherLeg);
    refreshDevice(ol.ext);
  }
  refreshDevice(ext);
  return {};
}

QString Calls::cancelConsult(const QString &heldLegId, const QString &consultLegId) {
  if (const QString refusal = consultPairRefusal(heldLegId, consultLegId); !refusal.isEmpty()) return refusal;
  Leg &held = legs_[heldLegId];
  Leg &cons = legs_[consultLegId];
  // Cutting the links first keeps endLeg from moving the held leg to 7; below it goes straight
  // back to connected (2).
  held.consultLeg.clear();
  cons.consultOf.clear();
  endCall(cons.callId, consultLegId, QStringLiteral("CANCEL"));
  Leg &h = legs_[heldLegId];
  h.state = 2;
  h.event = 1;
  h.stopHeldClock();
  emitLeg(heldLegId);
  refreshDevice(h.ext);
  return {};
}

QString Calls::pickup(const QString &ext0, const QString &target0) {
  const QString ext = devices_.resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  const QString target = devices_.resolveDevice(target0);
  if (target.isEmpty()) return QStringLiteral("Unknown device %1").arg(target0);
  if (devices_.record(ext).offline) return QStringLiteral("Device %1 is offline").arg(ext);
  if (ext == target) return QStringLiteral("Answer your own call instead");
  QString ringing;
  for (const Leg &l : legs_)
    if (l.ext == target && l.state == 12) {
      ringing = l.id;
      break;
    }
  if (ringing.isEmpty()) return QStringLiteral("%1 is not ringing").arg(target);
  QStringList connected;
  for (const Leg &l : legs_)
    if (l.ext == ext && l.state == 2) connected << l.id;
  // Holding first keeps the device to one connected leg. The ids are gathered beforehand because
  // hold changes the legs.
  for (const QString &lid : connected) hold(lid);
  const QString callId = legs_[ringing].callId;
  const int side = legs_[ringing].side;
  // The PICKUP reason keeps endLeg from marking the target's leg as missed. The call outlives that
  // leg, and its empty slot goes to the new one.
  endLeg(ringing, 0, QStringLiteral("PICKUP"));
  Call &c = calls_[callId];
  c.party[side] = {ext, ext};
  c.answered = true;
  c.pendingToken.clear();
  // The new leg skips ringing and starts in 2, so addLeg makes its connect time equal to its
  // start.
  addLeg(c, side, 2, QStringLiteral("I"), QStringLiteral("PICKUP"));
  const QString otherLeg = calls_[callId].leg[1 - side];
  if (!otherLeg.isEmpty()) {
    Leg &ol = legs_[otherLeg];
    ol.state = 2;
    ol.event = 4;
    ol.reason = QStringLiteral("PICKUP");
    if (!ol.connectedAt.isValid()) ol.connectedAt = QDateTime::currentDateTimeUtc();
    emitLeg(otherLeg);
    refreshDevice(ol.ext);
  }
  return {};
}

}  // namespace TelSim
