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

// An alert: the title (already translated), the reason below it. An
// overdue outcome is not told here (see TellLate). GUI thread.
void Tell(const QString &title, const RequestOutcome &outcome);

// While the answer to a request is late: an alert that names the action
// (a phrase-table key, "Set Do Not Disturb") and says it may have been
// done; it stays until Settled for the same action and target (a thread's
// id; "" for the local extension) takes it down. below (translated), when
// given, is said under it in place of "not offered again". GUI thread.
void TellLate(const QString &action, const QString &target = {}, const QString &below = {});
void Settled(const QString &action, const QString &target = {});

// Why a request of the local device cannot be sent: the session is not
// logged in, or it has not reported the extension.
QString WhyNoLocalDevice();

// A handler for a request started where no window can say what became of
// it (a menu item): nothing when done; a late answer told by TellLate, and
// the final answer takes that down, a failure then told by Tell. A request
// that went and whose connection was lost before the answer may have been
// done: it is told under unconfirmedTitle (translated; "Do not disturb is
// not confirmed: it may have been set"), with why below, never as failed.
OutcomeHandler TellIfNotDone(const QString &title, const QString &action, const QString &target = {},
                             const QString &unconfirmedTitle = {});

}  // namespace RequestFailure
