// Legs, contacts and history records as the maps the server writes.
#include <algorithm>

#include "Calls.h"

#include "AddressBook.h"
#include "CallHistory.h"
#include "Devices.h"
#include "PhoneIds.h"
#include "PhoneSystemSupport.h"

namespace TelSim {

using namespace PhoneSupport;

namespace {

// State 0 is a completed leg and 6 a disconnected one; a leg in another state, busy (14) included,
// can still be hung up.
bool isLive(int state) { return state != 0 && state != 6; }

}  // namespace

QVariantMap Calls::contactOf(const Party &p) const {
  if (!p.isExt()) return addressBook_.contactForNumber(p.number);
  return devices_.contactOf(p.ext);
}

// Describes the call from the leg's own side: own is the party the leg belongs to, other the one
// across. Durations run up to now, so two maps of one unchanged leg can differ.
QVariantMap Calls::legMap(const Leg &l) const {
  const Call c = calls_.value(l.callId);
  const Party own = c.party[l.side];
  const Party other = c.party[1 - l.side];
  // firstOther is the number addLeg noted when the leg began; it fills in when the call gives no
  // number for the far side.
  const QString otherNumber = other.number.isEmpty() ? l.firstOther : other.number;
  const bool out = l.direction == QLatin1String("O");
  const QVariantMap ownContact = contactOf(own.isExt() ? own : Party{l.ext, l.ext});
  const QVariantMap otherContact = other.number.isEmpty() ? addressBook_.contactForNumber(otherNumber) : contactOf(other);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // Held time is the finished stretches in heldMs plus the one still running. Connected 20 s ago,
  // with heldMs 5000 and a hold begun 3 s ago, gives held 8000 and a CallDuration of 12.
  qint64 held = l.heldMs + (l.heldSince.isValid() ? l.heldSince.msecsTo(now) : 0);
  const qint64 connected = l.connectedAt.isValid() ? std::max<qint64>(0, l.connectedAt.msecsTo(now) - held) : 0;
  const int s = l.state;
  auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
  QVariantMap call{{QStringLiteral("ID"), l.callId},
                   {QStringLiteral("Direction"), l.direction},
                   {QStringLiteral("Missed"), b(l.missed)},
                   {QStringLiteral("External"), b(!other.isExt() && !otherNumber.isEmpty() && !devices_.contains(otherNumber))},
                   {QStringLiteral("Reason"), l.reason},
                   {QStringLiteral("Start"), l.start},
                   {QStringLiteral("CallDuration"), QString::number(connected / 1000)},
                   {QStringLiteral("DurationTotal"), QString::number(l.start.msecsTo(now) / 1000)},
                   {QStringLiteral("CallerContact"), out ? ownContact : otherContact},
                   {QStringLiteral("CalledContact"), out ? otherContact : ownContact}};
  // The Can flags must stay in step with the state checks in the methods that act on a leg. A
  // ringing leg (12) can be answered or deflected, a connected one (2) held, and a held one (7)
  // taken back; 2 and 7 can be transferred. A leg in 8, held for a consult, is left with hang-up.
  return {{QStringLiteral("ID"), l.id},
          {QStringLiteral("UniqueID"), l.uniqueId},
          {QStringLiteral("Device"), l.ext},
          {QStringLiteral("State"), QString::number(s)},
          {QStringLiteral("Event"), QString::number(l.event)},
          {QStringLiteral("ContactTel"), otherNumber},
          {QStringLiteral("Start"), l.start},
          {QStringLiteral("CanAnswer"), b(s == 12)},
          {QStringLiteral("CanDeflect"), b(s == 12)},
          {QStringLiteral("CanHold"), b(s == 2)},
          {QStringLiteral("CanUnhold"), b(s == 7)},
          {QStringLiteral("CanHangup"), b(isLive(s))},
          {QStringLiteral("CanTransfer"), b(s == 2 || s == 7)},
          {QStringLiteral("CanSendDTMF"), b(s == 2)},
          {QStringLiteral("CanMakeSecondCall"), b(s == 2 || s == 7)},
          {QStringLiteral("CanConsult"), b((s == 2 || s == 7) && l.consultLeg.isEmpty())},
          {QStringLiteral("Call"), call},
          {QStringLiteral("Contact"), otherContact}};
}

// Needs the leg and its call to exist still, so endLeg calls it before erasing the leg. It reads
// heldMs without a running stretch because endLeg has stopped the held clock by then. The record
// gets its ID from endLeg.
QVariantMap Calls::historyFromLeg(const Leg &l) const {
  const QVariantMap m = legMap(l);
  const QVariantMap call = m.value(QStringLiteral("Call")).toMap();
  const QVariantMap callerC = call.value(QStringLiteral("CallerContact")).toMap();
  const QVariantMap calledC = call.value(QStringLiteral("CalledContact")).toMap();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const qint64 total = l.start.msecsTo(now) / 1000;
  const qint64 ringing = (l.connectedAt.isValid() ? l.start.msecsTo(l.connectedAt) : l.start.msecsTo(now)) / 1000;
  const qint64 held = l.heldMs / 1000;
  // Started at 0, connected at 10 s, held for 15 s and ended at 70 s gives total 70, ringing 10,
  // held 15, connected 60 - 15 = 45 and other 0. A leg that did not connect counts its whole life
  // as ringing.
  const qint64 connected = l.connectedAt.isValid() ? std::max<qint64>(0, l.connectedAt.msecsTo(now) / 1000 - held) : 0;
  const bool external = call.value(QStringLiteral("External")).toString() == QLatin1String("1");
  return {{QStringLiteral("Direction"), l.direction},
          {QStringLiteral("CallerTelephoneNumber"), callerC.value(QStringLiteral("DisplayTel"))},
          {QStringLiteral("CalledTelephoneNumber"), calledC.value(QStringLiteral("DisplayTel"))},
          {QStringLiteral("Missed"), l.missed ? QStringLiteral("True") : QStringLiteral("False")},
          {QStringLiteral("Trunk"), external ? QStringLiteral("T1") : QString()},
          {QStringLiteral("DurationTotal"), QString::number(total)},
          {QStringLiteral("DurationRinging"), QString::number(ringing)},
          {QStringLiteral("DurationConnected"), QString::number(connected)},
          {QStringLiteral("DurationHeld"), QString::number(held)},
          {QStringLiteral("DurationOther"), QString::number(std::max<qint64>(0, total - ringing - connected - held))},
          {QStringLiteral("StartDate"), l.start},
          {QStringLiteral("CallerContact"), callerC},
          {QStringLiteral("CalledContact"), calledC},
          {QStringLiteral("CallConnections"),
           QVariantList{QVariantMap{{QStringLiteral("Direction"), l.direction},
                                    {QStringLiteral("ContactTel"), m.value(QStringLiteral("ContactTel"))},
                                    {QStringLiteral("DurationTotal"), QString::number(total)},
                                    {QStringLiteral("Contact"), m.value(QStringLiteral("Contact"))}}}}};
}

QList<QVariantMap> Calls::connectionsOf(const QString &ext) const {
  QList<QVariantMap> out;
  for (const Leg &l : legs_)
    if (l.ext == ext) {
      QVariantMap m = legMap(l);
      // A listing reports event 1 in place of the last event stored on the leg, which legsOf
      // passes on as it is.
      m[QStringLiteral("Event")] = QStringLiteral("1");
      out.append(m);
    }
  return out;
}

QList<QVariantMap> Calls::legsOf(const QString &ext) const {
  QList<QVariantMap> out;
  for (const Leg &l : legs_)
    if (l.ext == ext) out.append(legMap(l));
  return out;
}

}  // namespace TelSim
