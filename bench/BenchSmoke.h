#pragma once
// Smoke mode (ORVALLE_BENCH_SMOKE=1, which scripts/bench --smoke sets): small
// sizes and one round, so that CI sees every benchmark still run to its end.
// Its figures mean nothing and no target is judged on them.
#include <QtGlobal>

namespace BenchSmoke {
inline bool on() { return qEnvironmentVariableIntValue("ORVALLE_BENCH_SMOKE") > 0; }
// The full size, or the smoke size in smoke mode.
template <typename T>
T size(T full, T smoke) {
  return on() ? smoke : full;
}
}  // namespace BenchSmoke
