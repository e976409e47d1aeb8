#!/bin/sh
# Runs a test on an X desktop of its own: a virtual screen of 1600x1000, a
# window manager that frames windows (openbox) and a panel at the top right
# that reserves its strip (trayer), so that windows have title bars and the
# available area is smaller than the screen. ORVALLE_DESKTOP says whether it
# came up; the test decides what a missing desktop means.
set -u
missing=""
for p in Xvfb openbox trayer xprop; do command -v "$p" >/dev/null 2>&1 || missing="$missing $p"; done
if [ -n "$missing" ]; then
  ORVALLE_DESKTOP="missing:$missing" exec "$@"
fi
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
xv=$!
wm=""
panel=""
trap 'kill $panel $wm $xv 2>/dev/null; rm -rf "$dir"' EXIT
# Each step waits for what the next one needs, at most a minute: on a
# loaded machine (the whole suite at once) a desktop can take many seconds.
up() {
  i=0
  while [ $i -lt 600 ]; do
    eval "$1" && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}
up '[ -s "$dir/display" ]' || { ORVALLE_DESKTOP="missing: Xvfb did not start"; export ORVALLE_DESKTOP; "$@"; exit $?; }
export DISPLAY=":$(cat "$dir/display")"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
up 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
  { ORVALLE_DESKTOP="missing: openbox did not start"; export ORVALLE_DESKTOP; "$@"; exit $?; }
# The panel, and the strip it reserves once the window manager has taken it
# in. A panel that gave up is started once more before the desktop is said
# to be missing.
start_panel() {
  trayer --edge top --align right --widthtype pixel --width 160 --height 24 --transparent false \
    --SetDockType true --SetPartialStrut true >"$dir/panel.log" 2>&1 &
  panel=$!
}
reserved() {
  xprop -root _NET_WORKAREA 2>/dev/null | grep -q "= 0, 24, 1600, 976" && return 0
  kill -0 "$panel" 2>/dev/null || { [ -z "${restarted:-}" ] && restarted=1 && start_panel; }
  return 1
}
start_panel
up reserved || {
  ORVALLE_DESKTOP="missing: the panel's strip is not reserved ($(xprop -root _NET_WORKAREA 2>&1 | head -c 120); panel $(kill -0 "$panel" 2>/dev/null && echo running || echo gone): $(head -c 200 "$dir/panel.log"))"
  export ORVALLE_DESKTOP; "$@"; exit $?; }
ORVALLE_DESKTOP=up QT_QPA_PLATFORM=xcb "$@"
