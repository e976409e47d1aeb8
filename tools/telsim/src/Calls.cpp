// Calls: a scenario's calls, where a number rings, legs begun and ended,
// calls made, answered, held and hung up, and the state a device shows from
// its calls.
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include "Calls.h"

#include "AddressBook.h"
#include "CallHistory.h"
#include "Devices.h"
#include "PhoneIds.h"
#include "PhoneSystemSupport.h"

namespace TelSim {

using namespace PhoneSupport;

Calls::Calls(Devices &devices, const AddressBook &addressBook, CallHistory &history, IdSource &ids,
             const Sinks &sinks, QObject *parent)
    : QObject(parent), devices_(devices), addressBook_(addressBook), history_(history), ids_(ids), sinks_(sinks) {}

// Drops calls and legs without telling clients or writing history. An outside answer still on its
// timer then finds no matching token and does nothing. Counted ids begin again at U1.
void Calls::clear() {
  calls_.clear();
  legs_.clear();
  legByUniqueId_.clear();
  nextUniqueId_ = 1;
}

void Calls::setCountedUniqueIds(bool counted) { countedUniqueIds_ = counted; }

// Busy numbers are compared with what digitsOf makes of a number, so they must come in that form.
// With a negative answerMs, outside parties do not pick up on their own.
void Calls::setOutsideParties(const QStringList &busyNumbers, int answerMs) {
  busyNumbers_ = busyNumbers;
  outsideAnswerMs_ = answerMs;
}

// Places the call through the ordinary call methods, then moves it on: "ringing" leaves it there,
// "held" connects and then holds it, and other values just connect it.
QString Calls::startCall(const QString &from, const QString &to, const QString &state, int minutesAgo) {
  QString callId, why;
  if (devices_.contains(from)) {
    why = makeCall(from, to, &callId);
  } else {
    bool busy = false;
    why = outsideCall(from, to, &callId, &busy);
  }
  // outsideCall can return empty without making a call, when the extension is busy or forwards
  // outside, so the id is checked too. Both cases come back as "busy".
  if (!why.isEmpty() || callId.isEmpty() || !calls_.contains(callId))
    return why.isEmpty() ? QStringLiteral("busy") : why;
  Call &c = calls_[callId];
  // Stops the timer makeCall may have begun, so a scenario's ringing call to an outside number
  // goes on ringing.
  c.pendingToken.clear();
  if (state != QLatin1String("ringing")) {
    const QString ringing = c.leg[c.alertSide];
    if (!ringing.isEmpty()) {
      answer(ringing);
    } else {
      c.answered = true;
      for (const QString &lid : c.leg)
        if (!lid.isEmpty()) {
          legs_[lid].state = 2;
          legs_[lid].connectedAt = QDateTime::currentDateTimeUtc();
          refreshDevice(legs_[lid].ext);
        }
    }
    const Call &now = calls_[callId];
    const QString holder = !now.leg[0].isEmpty() ? now.leg[0] : now.leg[1];
    if (state == QLatin1String("held") && !holder.isEmpty()) hold(holder);
  }
  if (minutesAgo > 0) {
    for (const QString &lid : calls_[callId].leg) {
      if (lid.isEmpty()) continue;
      Leg &l = legs_[lid];
      // With minutesAgo at 5, the start moves back 300 s and a connected leg counts as connected
      // from then, so its CallDuration begins at about 300.
      l.start = l.start.addSecs(-60 * minutesAgo);
      if (l.connectedAt.isValid()) l.connectedAt = l.start;
    }
  }
  return {};
}

// Follows forwarding to where a number finally rings. The result has ext set for a device and
// empty for an outside number, and is busy, with a reason, when it cannot be rung.
Calls::Target Calls::resolve(const QString &number, const QString &fromExt) const {
  auto extFor = [this](const QString &n) -> QString {
    const QString t = n.trimmed();
    if (devices_.contains(t)) return t;
    const QString digits = digitsOf(t);
    // A leading + marks a full outside number, so its digits are not tried as an extension.
    if (!t.startsWith(QLatin1Char('+')) && devices_.contains(digits)) return digits;
    return {};
  };
  Target t;
  QString ext = extFor(number);
  if (ext.isEmpty()) {
    t.number = number.trimmed();
    if (busyNumbers_.contains(digitsOf(t.number))) {
      t.busy = true;
      t.busyReason = QStringLiteral("busy");
    }
    return t;
  }
  QSet<QString> visited;
  for (;;) {
    visited.insert(ext);
    // Offline, DND and busy are checked on the last device of the chain; one that forwards is
    // passed over whatever its own state.
    const QString fwd = devices_.record(ext).fields.value(QStringLiteral("ForwardState")).toString();
    if (fwd.isEmpty() || fwd == QLatin1String("OFF")) break;
    const QString next = extFor(fwd);
    if (next.isEmpty()) {
      t.forwarded = true;
      t.number = fwd;
      if (busyNumbers_.contains(digitsOf(fwd))) {
        t.busy = true;
        t.busyReason = QStringLiteral("busy");
      }
      return t;
    }
    // If 201 forwards to 202 and 202 back to 201, a call to 201 moves on to 202, finds 201 already
    // visited and rings 202.
    if (visited.contains(next)) break;  // a forwarding loop rings where it closes
    t.forwarded = true;
    ext = next;
  }
  t.ext = ext;
  t.number = ext;
  const Devices::Record &d = devices_.record(ext);
  // The first match gives the reason. Self comes first because a caller that has a leg would
  // otherwise be reported as plain busy.
  if (ext == fromExt) {
    t.busy = true;
    t.busyReason = QStringLiteral("self");
  } else if (d.offline || d.restState >= 7) {
    t.busy = true;
    t.busyReason = QStringLiteral("offline");
  } else if (truthy(d.fields.value(QStringLiteral("DNDState")))) {
    t.busy = true;
    t.busyReason = QStringLiteral("dnd");
  } else if (extBusy(ext)) {
    t.busy = true;
    t.busyReason = QStringLiteral("busy");
  }
  return t;
}

Call &Calls::newCallTo(const QString &ext, const Target &t) {
  Call c;
  c.id = ids_.next("K");
  c.party[0] = {ext, ext};
  c.party[1] = {t.ext, t.ext.isEmpty() ? t.number : t.ext};
  c.alertSide = 1;
  return calls_.insert(c.id, c).value();
}

// Expects the caller's leg to exist already. An outside target has no leg of its own and gets the
// answer timer instead.
void Calls::ringTarget(Call &call, const QString &callerLeg, const Target &t, const QString &reason) {
  if (!t.ext.isEmpty()) addLeg(call, 1, 12, QStringLiteral("I"), reason);
  Leg &l = legs_[callerLeg];
  l.state = 11;
  l.event = 1;
  emitLeg(callerLeg);
  if (t.ext.isEmpty()) scheduleOutsideAnswer(call);
}

// A side without a leg is skipped, as an outside party has none. A connect time already set is
// kept, so a transferred leg goes on counting from its first connection.
void Calls::connectLegs(const Call &call, const QDateTime &now) {
  for (const QString &lid : call.leg) {
    if (lid.isEmpty()) continue;
    Leg &l = legs_[lid];
    l.state = 2;
    l.event = 1;
    if (!l.connectedAt.isValid()) l.connectedAt = now;
    emitLeg(lid);
    refreshDevice(l.ext);
  }
}
// The call must be the entry stored in calls_, since emitLeg builds its map by looking it up
// there. The leg is entered in the call's slot, legByUniqueId_ and legs_ before it is emitted, so
// a client can act on it at once.
QString Calls::addLeg(Call &call, int side, int state, const QString &direction, const QString &reason) {
  Leg l;
  l.id = ids_.next("C");
  l.uniqueId = countedUniqueIds_ ? QStringLiteral("U%1").arg(nextUniqueId_++)
                                 : QUuid::createUuid().toString(QUuid::WithoutBraces);
  l.ext = call.party[side].ext;
  l.callId = call.id;
  l.side = side;
  l.direction = direction;
  l.state = state;
  l.event = 3;
  l.start = QDateTime::currentDateTimeUtc();
  if (state == 2) l.connectedAt = l.start;
  l.reason = reason;
  l.firstOther = call.party[1 - side].number;
  call.leg[side] = l.id;
  legByUniqueId_.insert(l.uniqueId, l.id);
  const QString id = l.id;
  legs_.insert(id, l);
  emitLeg(id);
  refreshDevice(l.ext);
  return id;
}

void Calls::emitLeg(const QString &legId) {
  auto it = legs_.constFind(legId);
  if (it == legs_.constEnd()) return;
  if (sinks_.connection) sinks_.connection(it->ext, legMap(*it));
}

// The arguments are copies because a caller may pass strings that live in the leg or call changed
// here. The call stays, with an empty slot, and the caller decides whether to remove it or put
// another leg there.
void Calls::endLeg(QString legId, int state, QString reason) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return;
  Leg &l = *it;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  l.stopHeldClock(now);
  l.state = state;
  l.event = 2;
  l.endReason = reason;
  // An inbound leg that ends before it connects is missed, even if the device itself hung up,
  // unless the call was picked up elsewhere or deflected.
  l.missed = l.direction == QLatin1String("I") && !l.connectedAt.isValid() && reason != QLatin1String("PICKUP") &&
             reason != QLatin1String("DEFLECT");
  // A consult that goes away leaves its partner plainly held.
  QString revert;
  if (!l.consultOf.isEmpty() && legs_.contains(l.consultOf)) {
    Leg &held = legs_[l.consultOf];
    held.consultLeg.clear();
    if (held.state == 8) revert = held.id;
  }
  if (!l.consultLeg.isEmpty() && legs_.contains(l.consultLeg)) legs_[l.consultLeg].consultOf.clear();
  // The end is emitted and the record built while legMap can still find the call and its parties;
  // the erase has to come after both.
  emitLeg(legId);
  QVariantMap record = historyFromLeg(l);
  record[QStringLiteral("ID")] = ids_.next("H");
  const QString ext = l.ext;
  auto c = calls_.find(l.callId);
  if (c != calls_.end() && c->leg[l.side] == legId) c->leg[l.side].clear();
  legByUniqueId_.remove(l.uniqueId);
  legs_.erase(it);
  history_.add(ext, record);
  // The partner changes last, so a client sees the consult end before the first call goes to held
  // (7).
  if (!revert.isEmpty()) {
    Leg &held = legs_[revert];
    held.state = 7;
    held.event = 1;
    emitLeg(revert);
  }
  refreshDevice(ext);
}

// The strings are copies because hangUp passes the call id out of a leg that endLeg erases. The
// leg ids are copied too, since endLeg empties the call's slots.
void Calls::endCall(QString callId, QString byLeg, QString reason) {
  auto c = calls_.find(callId);
  if (c == calls_.end()) return;
  const QString legsOfCall[2] = {c->leg[0], c->leg[1]};
  // The leg that hangs up ends first. Every ended leg is completed (0),
  // whichever side went, as a telephony server reports it; disconnected (6)
  // would be a live leg whose other side left, which this system never has.
  for (const QString &lid : legsOfCall)
    if (!lid.isEmpty() && lid == byLeg) endLeg(lid, 0, reason);
  for (const QString &lid : legsOfCall)
    if (!lid.isEmpty() && lid != byLeg) endLeg(lid, 0, reason);
  calls_.remove(callId);
}

void Calls::dropCallIfEmpty(const QString &callId) {
  auto c = calls_.find(callId);
  if (c != calls_.end() && c->leg[0].isEmpty() && c->leg[1].isEmpty()) calls_.erase(c);
}

// Gives each wait a fresh token, so an older timer matches no call once its token is cleared or
// replaced. With this as the timer's context, it does not fire after the object is gone.
void Calls::scheduleOutsideAnswer(Call &call) {
  call.pendingToken.clear();
  if (outsideAnswerMs_ < 0) return;
  call.pendingToken = QUuid::createUuid().toString();
  const QString token = call.pendingToken;
  QTimer::singleShot(outsideAnswerMs_, this, [this, token] { outsideAnswered(token); });
}

// Searches by token and not by call id because completeConsult can move the wait to another call.
void Calls::outsideAnswered(const QString &token) {
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    if (it->pendingToken != token) continue;
    it->pendingToken.clear();
    if (it->answered || it->party[it->alertSide].isExt()) return;
    const QString callId = it.key();
    if (sinks_.log)
      sinks_.log(QStringLiteral("evt OutsideAnswer %1 call=%2").arg(it->party[it->alertSide].number, callId));
    it->answered = true;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    connectLegs(*it, now);
    return;
  }
}

// An empty return means the call was placed, not that it rings. A busy target still gives a call,
// with the caller's leg in 14 and no leg on the other side.
QString Calls::makeCall(const QString &ext0, const QString &number, QString *callId, QString *legId) {
  const QString ext = devices_.resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  if (devices_.record(ext).offline) return QStringLiteral("Device %1 is offline").arg(ext);
  const QString num = number.trimmed();
  if (num.isEmpty()) return QStringLiteral("No number");
  if (!looksLikeNumber(num) && !devices_.contains(num)) return QStringLiteral("Not a number: %1").arg(num);
  // One active call per device: a new call holds the connected one.
  QStringList connected;
  for (const Leg &l : legs_)
    if (l.ext == ext && l.state == 2) connected << l.id;
  for (const QString &lid : connected) hold(lid);

  const Target t = resolve(num, ext);
  Call &c = newCallTo(ext, t);
  Call &call = calls_[c.id];
  if (callId) *callId = c.id;
  const QString mine = addLeg(call, 0, 3, QStringLiteral("O"));
  if (legId) *legId = mine;
  if (t.busy) {
    call.busy = true;
    Leg &l = legs_[mine];
    l.state = 14;
    l.event = 1;
    if (sinks_.log) sinks_.log(QStringLiteral("evt Busy %1 from=%2 reason=%3").arg(t.number, ext, t.busyReason));
    emitLeg(mine);
    refreshDevice(ext);
    return {};
  }
  ringTarget(calls_[c.id], mine, t, t.forwarded ? QStringLiteral("FORWARD") : QString());
  refreshDevice(ext);
  return {};
}

// When the target is busy or forwards outside, the return is empty and callId is left untouched,
// so a caller must test both.
QString Calls::outsideCall(const QString &number, const QString &ext0, QString *callId, bool *busy) {
  const QString num = number.trimmed();
  if (!looksLikeNumber(num)) return QStringLiteral("Not a number: %1").arg(num);
  const QString ext = devices_.resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown extension %1").arg(ext0);
  const Target t = resolve(ext, QString());
  if (busy) *busy = t.busy;
  if (t.busy) {
    if (sinks_.log) sinks_.log(QStringLiteral("evt Busy %1 from=%2 reason=%3").arg(t.number, num, t.busyReason));
    return {};
  }
  if (t.ext.isEmpty()) {
    if (sinks_.log) sinks_.log(QStringLiteral("evt Forwarded %1 from=%2 to=%3").arg(ext, num, t.number));
    return {};
  }
  Call c;
  c.id = ids_.next("K");
  // The outside caller sits on side 0 without a leg; the call has just the one of the called
  // extension.
  c.party[0] = {QString(), num};
  c.party[1] = {t.ext, t.ext};
  c.alertSide = 1;
  calls_.insert(c.id, c);
  if (callId) *callId = c.id;
  addLeg(calls_[c.id], 1, 12, QStringLiteral("I"), t.forwarded ? QStringLiteral("FORWARD") : QString());
  return {};
}

// Takes either id of a leg. An unknown one can give an empty string, which the actions refuse as
// an unknown connection.
QString Calls::legIdFor(const QString &idOrUnique) const {
  if (legs_.contains(idOrUnique)) return idOrUnique;
  return legByUniqueId_.value(idOrUnique);
}

QString Calls::legExt(const QString &legId) const { return legs_.value(legId).ext; }

QString Calls::answer(const QString &legId) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  if (it->state != 12) return QStringLiteral("The connection is not ringing");
  Call &c = calls_[it->callId];
  c.answered = true;
  c.pendingToken.clear();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // The answering device's other connected call goes on hold.
  QStringList connected;
  for (const Leg &l : legs_)
    if (l.ext == it->ext && l.state == 2 && l.id != legId) connected << l.id;
  // Holding comes before connectLegs so that the device does not have two connected legs at once.
  for (const QString &lid : connected) hold(lid);
  connectLegs(c, now);
  return {};
}

// Ends both sides of the call. If the leg is a consult, endLeg leaves the first call held (7).
QString Calls::hangUp(const QString &legId) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  endCall(it->callId, legId, QStringLiteral("HANGUP"));
  return {};
}

QString Calls::hold(const QString &legId) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  if (it->state != 2) return QStringLiteral("The connection is not connected");
  it->state = 7;
  it->event = 1;
  it->heldSince = QDateTime::currentDateTimeUtc();
  const QString ext = it->ext;
  emitLeg(legId);
  refreshDevice(ext);
  return {};
}

// Swaps calls: with leg A held (7) and B connected (2), taking A back first holds B and then
// connects A. A leg in 8 is refused, and cancelConsult is the way back for it.
QString Calls::unhold(const QString &legId) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  if (it->state != 7) return QStringLiteral("The connection is not held");
  const QString ext = it->ext;
  QStringList connected;
  for (const Leg &l : legs_)
    if (l.ext == ext && l.state == 2) connected << l.id;
  for (const QString &lid : connected) hold(lid);
  Leg &l = legs_[legId];
  l.state = 2;
  l.event = 1;
  l.stopHeldClock();
  emitLeg(legId);
  refreshDevice(ext);
  return {};
}

QString Calls::sendDigits(const QString &legId, const QString &digits) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  if (it->state != 2) return QStringLiteral("The connection is not connected");
  // Commas pass as well, and the length is 1 to 64. The digits are written to the log and neither
  // leg changes.
  static const QRegularExpression re(QStringLiteral("^[0-9*#A-Da-d,]{1,64}$"));
  if (!re.match(digits).hasMatch()) return QStringLiteral("Digits must be 0-9, *, #, A-D");
  if (sinks_.log) sinks_.log(QStringLiteral("evt Digits %1 id=%2 digits=%3").arg(it->ext, legId, digits));
  return {};
}

// ------------------------------------------------------------ device state

bool Calls::extBusy(const QString &ext) const {
  const Devices::Record &d = devices_.record(ext);
  // Rest states 1 to 4 make a device busy without a call. Otherwise one leg is enough, a held one
  // included.
  if (d.restState >= 1 && d.restState <= 4) return true;
  for (const Leg &l : legs_)
    if (l.ext == ext) return true;
  return false;
}

// Several legs give one device state by rank. A held leg (rank 2) beside a ringing one (rank 1)
// shows 4; a connected leg as well (rank 4) makes it 3. Equal ranks keep the first leg found.
// Without a leg the device shows its restState and no direction, and offline overrides the rest
// with 7.
int Calls::derivedState(const QString &ext, QString *direction) const {
  const Devices::Record &d = devices_.record(ext);
  direction->clear();
  if (d.offline) return 7;
  const Leg *best = nullptr;
  int bestRank = 0, bestState = 0;
  for (const Leg &l : legs_) {
    if (l.ext != ext) continue;
    int rank = 0, st = 0;
    switch (l.state) {
    case 2: case 3: case 14: rank = 4; st = 3; break;
    case 11: rank = 3; st = 2; break;
    case 7: case 8: rank = 2; st = 4; break;
    case 12: rank = 1; st = 1; break;
    default: break;
    }
    if (rank > bestRank) {
      best = &l;
      bestRank = rank;
      bestState = st;
    }
  }
  if (!best) return d.restState;
  *direction = best->direction;
  return bestState;
}

// Must follow a change to an extension's legs, because emitLeg tells clients about the leg but
// does not update the device's state.
void Calls::refreshDevice(const QString &ext) {
  if (!devices_.contains(ext)) return;
  QString dir;
  const int st = derivedState(ext, &dir);
  devices_.showCallState(ext, st, dir);
}

void Calls::endCallsAt(const QString &ext, const QString &reason) {
  QStringList mine;
  for (const Leg &l : legs_)
    if (l.ext == ext) mine << l.id;
  // The ids are gathered first because endCall removes legs. It ends both sides of a call, so a
  // later id may be gone by its turn.
  for (const QString &lid : mine)
    if (legs_.contains(lid)) endCall(legs_[lid].callId, lid, reason);
}

}  // namespace TelSim
