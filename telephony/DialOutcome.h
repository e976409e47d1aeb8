#pragma once
// A number the user dials from any place (a window's field, a list row, a
// telephone link, the clipboard offer, a menu): the call is asked for with
// its outcome, so that a call that was not made is told where the user
// acted, with the reason, and a window keeps what was typed.
//
// A late answer is heard twice: first Overdue (the call may have been
// made), then the final outcome.
#include <QObject>
#include <QString>
#include <functional>

#include "ZEZeda/RequestOutcome.h"

namespace DialOutcome {

// Dials number from the shared session's own extension; done hears the
// outcome on the session's thread (NotSent, with why, without an own
// extension).
void send(const QString &number, OutcomeHandler done);

// The line a window shows for an outcome: "" once the call was made;
// "Make Call not confirmed: it may have been done" while the answer is late
// or when the connection was lost after the dial went (the call may have
// been made); "Make Call not done: <reason>" otherwise. Translated.
QString line(const RequestOutcome &outcome);

// The line of a place that refuses to dial number again while its first
// dial of it has not been answered: it may still be made. Translated.
QString notSentAgain(const QString &number);

// What an alert about a request on its way says below: it goes with the
// answer. Translated.
QString untilAnswered();

// What asks the session for the call: send() unless a place has its own.
using Sender = std::function<void(const QString &number, OutcomeHandler done)>;

// For a place without a window of its own (a telephone link, the clipboard
// offer, the Recent menu, a list's menu): dials number unless this place's
// dial of the same number is on its way, which may still be made; then
// nothing is sent, and the number's alert says it is still on its way.
// False when nothing was sent. GUI thread.
//
// What became of the dial is told in alerts: while its answer is late one
// that waits for nobody says it is not confirmed, and the final answer
// takes it down; a call not made is told with why; a connection lost after
// the dial went leaves one that says it may have been made.
bool dialWithAlert(const QString &place, const QString &number, const Sender &sender = {});

// The same for another request started from a menu, about target (a
// call's key, a thread's id): while late an alert that waits for nobody
// says "<action> not confirmed: it may have been done", and the final
// answer takes it down; "<action> not done: <reason>" when it was not.
OutcomeHandler alertIfNotDone(const QString &action, const QString &target = {});

// An alert that the call to number was not made, with the outcome's reason:
// for a number that was kept to be dialled later and is given up.
void alertNotMade(const QString &number, const RequestOutcome &outcome);

}  // namespace DialOutcome
