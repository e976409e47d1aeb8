#pragma once
// A request's outcome in the user's words, for the window that waited on
// it: the session's reasons translated (with the detail the session added
// after them), the server's own reasons as it gave them.
#include <QString>

#include "ZEZeda/RequestOutcome.h"

namespace OutcomeText {
// "" when the request was done.
QString Why(const RequestOutcome &outcome);
// The same for a reason text as the session gives it (WhyNotLoggedIn).
QString Translated(const QString &reason);
}  // namespace OutcomeText
