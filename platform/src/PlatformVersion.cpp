/*
 * Holds an overridable platform version; with none set it is infinite, so ordinary minimums are
 * met.
 */
#include "platform/PlatformVersion.h"

#include <atomic>
#include <limits>

namespace {
std::atomic<bool> g_set{false};
std::atomic<double> g_version{0.0};
}  // namespace

namespace PlatformVersion {

double current() {
  if (g_set.load()) return g_version.load();
  return std::numeric_limits<double>::infinity();
}

bool IsSameOrNewer(double minimum) { return current() >= minimum; }

void setCurrentForTesting(std::optional<double> version) {
  // Stored before the flag, so a reader that sees the flag finds the value.
  if (version) g_version.store(*version);
  g_set.store(version.has_value());
}

}  // namespace PlatformVersion
