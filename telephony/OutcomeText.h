#pragma once
// What a window says about a request that was not done: the outcome's
// reason in the user's language. A reason is a phrase of its own, or a
// phrase, ": " and what the session or the server added (an address, the
// server's own words), which stays as it is.
#include <QString>

#include "ZEZeda/RequestOutcome.h"

namespace OutcomeText {

// The reason, translated; "" for an outcome that was done.
QString reason(const RequestOutcome &outcome);
// A reason text as the session gives it (Session::WhyNotLoggedIn), translated.
QString translated(const QString &reason);
// "<action> not done: <reason>", the action a phrase-table key ("HangUp");
// for an overdue outcome "<action> not confirmed: it may have been done".
QString notDone(const QString &action, const RequestOutcome &outcome);

}  // namespace OutcomeText
