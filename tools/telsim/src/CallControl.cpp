// Calls as the control commands name them (by extension or outside number),
// and the list of live calls.
#include "Calls.h"

#include "AddressBook.h"
#include "CallHistory.h"
#include "Devices.h"
#include "PhoneIds.h"
#include "PhoneSystemSupport.h"

namespace TelSim {

using namespace PhoneSupport;

// Turns a party named in a command into a call leg or an outside side of a call, then passes the
// work to the methods that act on legs and calls. A party is tried as a device first and, for
// answering and hanging up, then by its digits among the outside parties. This lookup goes through
// the wanted states in order, so an earlier state wins over the order of the legs. An empty result
// means no such leg, which the callers turn into a reason.
QString Calls::liveLegOf(const QString &ext, const QList<int> &preferred) const {
  for (int st : preferred)
    for (const Leg &l : legs_)
      if (l.ext == ext && l.state == st) return l.id;
  return {};
}

QString Calls::answerParty(const QString &party) {
  const QString ext = devices_.resolveDevice(party);
  if (!ext.isEmpty()) {
    const QString lid = liveLegOf(ext, {12});
    if (lid.isEmpty()) return QStringLiteral("%1 has no ringing call").arg(ext);
    return answer(lid);
  }
  const QString digits = digitsOf(party);
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    if (it->answered || it->busy) continue;
    const Party &p = it->party[it->alertSide];
    if (!p.isExt() && digitsOf(p.number) == digits) {
      // outsideAnswered() is given just a token, not the call, so the token is put on the call
      // first.
      it->pendingToken = QStringLiteral("control");
      outsideAnswered(it->pendingToken);
      return {};
    }
  }
  return QStringLiteral("No call rings at %1").arg(party);
}

QString Calls::hangupParty(const QString &party) {
  const QString ext = devices_.resolveDevice(party);
  if (!ext.isEmpty()) {
    // The order decides which call goes: with one leg in state 2 (connected) and another in 12
    // (ringing), the connected one is hung up.
    const QString lid = liveLegOf(ext, {2, 11, 3, 14, 12, 8, 7});
    if (lid.isEmpty()) return QStringLiteral("%1 has no call").arg(ext);
    return hangUp(lid);
  }
  const QString digits = digitsOf(party);
  if (digits.isEmpty()) return QStringLiteral("Unknown party %1").arg(party);
  for (auto it = calls_.begin(); it != calls_.end(); ++it)
    for (const Party &p : it->party)
      if (!p.isExt() && digitsOf(p.number) == digits) {
        // Returns at once, so the iterator isn't used after the call has ended.
        endCall(it.key(), QString(), QStringLiteral("HANGUP"));
        return {};
      }
  return QStringLiteral("%1 is in no call").arg(party);
}

QString Calls::holdExt(const QString &ext0, bool doHold) {
  const QString ext = devices_.resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  const QString lid = liveLegOf(ext, {doHold ? 2 : 7});
  if (lid.isEmpty()) return QStringLiteral("%1 has no %2 call").arg(ext, doHold ? QStringLiteral("connected") : QStringLiteral("held"));
  return doHold ? hold(lid) : unhold(lid);
}

QStringList Calls::describeCalls() const {
  QStringList out;
  for (const Call &c : calls_) {
    QStringList parts;
    for (int s = 0; s < 2; ++s) {
      auto li = legs_.constFind(c.leg[s]);
      // A side with no leg, or whose leg is no longer listed, is shown as outside.
      const Leg *l = c.leg[s].isEmpty() || li == legs_.constEnd() ? nullptr : &*li;
      parts << (l ? QStringLiteral("%1(%2 state=%3)").arg(c.party[s].number, l->id).arg(l->state)
                  : QStringLiteral("%1(outside)").arg(c.party[s].number));
    }
    out << QStringLiteral("%1 %2 -> %3%4").arg(c.id, parts[0], parts[1], c.answered ? QStringLiteral(" answered") : QString());
  }
  return out;
}

}  // namespace TelSim
