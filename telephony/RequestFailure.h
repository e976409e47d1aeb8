#pragma once
// What the user is told of a request of theirs that was not done: the
// reason in their language, shown on the GUI thread. Request handlers run on
// the session's thread; OnMain brings the outcome to a window that may have
// closed meanwhile.
#include <QObject>
#include <QString>
#include <functional>

#include "ZEZeda/RequestOutcome.h"

namespace RequestFailure {

// The outcome's reason, translated where the session gave one of its own
// phrases (also at the start of a longer reason).
QString Reason(const RequestOutcome &outcome);

// A handler that runs then(outcome) on the GUI thread, unless context has
// gone by then.
OutcomeHandler OnMain(QObject *context, std::function<void(const RequestOutcome &)> then);

// An alert: the title (already translated), the reason below it; for an
// overdue outcome, that it may have been done. GUI thread.
void Tell(const QString &title, const RequestOutcome &outcome);

// Why a request of the local device cannot be sent: the session is not
// logged in, or it has not reported the extension.
QString WhyNoLocalDevice();

// A handler that tells the user of a failure, and does nothing when done;
// an overdue answer is told as such, and its final failure after it.
OutcomeHandler TellIfNotDone(const QString &title);

}  // namespace RequestFailure
