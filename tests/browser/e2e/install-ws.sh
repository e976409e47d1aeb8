#!/usr/bin/env bash
# Installs Node's ws package into the build tree (never globally) for the
# bridge's end-to-end test. Usage: install-ws.sh <prefix>
set -euo pipefail
prefix=$1
if [ -f "$prefix/node_modules/ws/package.json" ]; then exit 0; fi
if ! command -v npm >/dev/null; then
  echo "npm is not installed" >&2
  [ "${CI:-}" = true ] && exit 1 || exit 0
fi
mkdir -p "$prefix"
if ! npm install --prefix "$prefix" --no-audit --no-fund --no-save ws@8 >&2; then
  echo "npm could not install ws" >&2
  [ "${CI:-}" = true ] && exit 1 || exit 0
fi
