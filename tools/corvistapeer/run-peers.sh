#!/usr/bin/env bash
# Starts the Dynamics 365 stand-in (authorisation and token endpoints and the
# organisation's Web API, https on 127.0.0.1) for a manual run, and prints
# the organisation address to type into the Dynamics 365 settings view.
#
#   tools/corvistapeer/run-peers.sh [--port N]            peers only
#   tools/corvistapeer/run-peers.sh --with-app [--port N] peers, then scripts/run
#
# With --with-app the application is started with the endpoint and
# certificate settings below; Ctrl-C stops both.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ORVALLE_BUILD_DIR:-$root/build}
port=21090
with_app=0
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=$2; shift 2;;
    --with-app) with_app=1; shift;;
    *) echo "unknown option: $1" >&2; exit 2;;
  esac
done
[ -x "$build/bin/corvista-peer" ] || bash "$root/scripts/build"
certs=$(mktemp -d "${TMPDIR:-/tmp}/corvista-peer.XXXXXX")
out=$certs/peer.out
"$build/bin/corvista-peer" --port "$port" --tls "$certs" >"$out" 2>&1 &
peer=$!
trap 'kill $peer 2>/dev/null || true; rm -rf "$certs"' EXIT
for _ in $(seq 1 100); do grep -q '^CORVISTA_TOKEN_URL=' "$out" 2>/dev/null && break; sleep 0.1; done
cat "$out"
kill -0 $peer 2>/dev/null || { echo "the peer did not start" >&2; exit 1; }
export CORVISTA_AUTH_URL=$(sed -n 's/^CORVISTA_AUTH_URL=//p' "$out")
export CORVISTA_TOKEN_URL=$(sed -n 's/^CORVISTA_TOKEN_URL=//p' "$out")
export ORVALLE_EXTRA_CA_FILE=$(sed -n 's/^ORVALLE_EXTRA_CA_FILE=//p' "$out")
echo
echo "In Preferences > Integration > (Add new), choose Dynamics 365, type the organisation"
echo "address above, click Request authorization, then Save."
if [ $with_app -eq 1 ]; then
  bash "$root/scripts/run"
else
  echo "Peers running; Ctrl-C stops them. Start the application from this shell with:"
  echo "  CORVISTA_AUTH_URL=$CORVISTA_AUTH_URL CORVISTA_TOKEN_URL=$CORVISTA_TOKEN_URL ORVALLE_EXTRA_CA_FILE=$ORVALLE_EXTRA_CA_FILE scripts/run"
  wait $peer
fi
