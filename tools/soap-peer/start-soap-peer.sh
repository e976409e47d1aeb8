#!/usr/bin/env bash
# Starts the scripted SysAid SOAP peer from a build tree (default: build/).
# Extra arguments go to soap-peer (see soap-peer --help).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${ORVALLE_BUILD_DIR:-$here/build}"
exec "$build/bin/soap-peer" "$@"
