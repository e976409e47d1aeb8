#pragma once
// What a window says about a request that was not done, or why the session
// is down: one whole sentence in the user's language, made from the
// reason's kind, with the server's address where it helps and the server's
// own words (never translated) only where the server wrote them. A reason
// without a kind is a phrase of its own, or a phrase, ": " and what the
// session or the server added, which stays as it is.
#include <QString>

#include "ZEZeda/RequestOutcome.h"
#include "ZEZeda/SessionReason.h"

namespace OutcomeText {

// The reason, translated; "" for an outcome that was done.
QString reason(const RequestOutcome &outcome);
// The sentence for a reason of the session (Session::WhyNotLoggedInReason,
// SessionStatus::why()), in the current language; "" for none.
QString sentence(const SessionReason &why);
// A reason text as the session gives it (Session::WhyNotLoggedIn), translated:
// when it is the session's current one, said by its kind.
QString translated(const QString &reason);
// "<action> not done: <reason>", the action a phrase-table key ("HangUp");
// for an overdue outcome "<action> not confirmed: it may have been done".
QString notDone(const QString &action, const RequestOutcome &outcome);

}  // namespace OutcomeText
