#!/usr/bin/env bash
# Builds the contacts cache and integration tests with ThreadSanitizer in
# build-tsan/ and runs them; fails when a race report lies in the plug-in's
# own code (see tsan-reports.py).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$root/build-tsan
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALLE_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" -j6 --target tst_contactscache tst_corvistaintegration
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export QT_QPA_PLATFORM=offscreen ORVALLE_PLUGIN_DIR=$build/plugins TSAN_OPTIONS="halt_on_error=0 exitcode=0"
"$build/bin/tst_contactscache" >"$logs/cache.log" 2>&1 || { cat "$logs/cache.log"; exit 1; }
"$build/bin/tst_corvistaintegration" >"$logs/integration.log" 2>&1 || { cat "$logs/integration.log"; exit 1; }
python3 "$(dirname "$0")/tsan-reports.py" "$logs/cache.log" "$logs/integration.log"
