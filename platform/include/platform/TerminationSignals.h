#pragma once
// SIGTERM and SIGINT (a desktop logging out, Ctrl-C in a terminal) end the
// application the way Quit does: the handler only wakes the GUI thread,
// which runs onSignal there, so shut-down work never runs inside a signal
// handler.
#include <functional>

namespace TerminationSignals {
// Installs the handlers once; a later call replaces onSignal. False when the
// handlers could not be installed.
bool Install(std::function<void(int signal)> onSignal);
}  // namespace TerminationSignals
