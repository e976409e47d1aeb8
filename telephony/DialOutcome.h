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

// Dials number from the shared session's own extension. then runs on the
// GUI thread for as long as context lives, once per outcome; without an own
// extension it hears NotSent, with the reason.
void dial(const QString &number, QObject *context, std::function<void(const RequestOutcome &)> then);

// The line a window shows for an outcome: "" once the call was made;
// "Make Call not confirmed: it may have been done" while the answer is late;
// "Make Call not done: <reason>" otherwise. Translated.
QString line(const RequestOutcome &outcome);

// The line of a place that refuses to dial number again while its first
// dial of it has not been answered: it may still be made. Translated.
QString notSentAgain(const QString &number);

// For a place without a window of its own (a telephone link, a
// notification, a menu item): an alert that the call to number was not
// made, with why; nothing when it was made. While its answer is late an
// alert that waits for nobody says it is not confirmed; the final answer
// takes it down (and, when the call was not made, says so in its place).
OutcomeHandler alertIfNotMade(const QString &number);

// The same for another request started from a menu: "<action> not done"
// or "<action> not confirmed: it may have been done", the reason below.
OutcomeHandler alertIfNotDone(const QString &action);

// An alert that the call to number was not made, with the outcome's reason:
// for a number that was kept to be dialled later and is given up.
void alertNotMade(const QString &number, const RequestOutcome &outcome);

// Dials number from the own extension, telling a failure as an alert
// (alertIfNotMade).
void dialWithAlert(const QString &number);

}  // namespace DialOutcome
