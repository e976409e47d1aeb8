#pragma once
// Carries out a custom event of a preview button. What the event does and
// every value it takes from the call come from the call-event engine
// (telephony/CallEventEngine), so values from the other party are handled
// as there: split into program arguments before they are filled in,
// percent-encoded in URLs. A URL is opened only when it is http or https;
// message-box and notification texts are plain text.
#include "telephony/CallEventEngine.h"

namespace CallEventRunner {

// The action the entry takes for the connection, with URLs other than http
// and https refused (Kind::None).
CallEventAction ActionFor(const QVariantMap &entry, const ConnectionPtr &connection);
// Runs the action; message boxes are shown on the GUI thread.
void Perform(const CallEventAction &action);

}  // namespace CallEventRunner
