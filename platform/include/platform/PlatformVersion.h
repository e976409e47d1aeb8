#pragma once
// The system-version gate of the start-up. The application compares a
// version number of the running system with a minimum; on Linux every
// supported system passes, so the number reported is above every minimum
// unless a test sets one.
#include <optional>

namespace PlatformVersion {
double current();
bool IsSameOrNewer(double minimum);
// Tests: the number to report (nullopt restores the system's).
void setCurrentForTesting(std::optional<double> version);
}  // namespace PlatformVersion
