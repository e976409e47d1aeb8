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
# The window manager and the panel keep their files here, not in the
# user's folders, which desktops started at the same time would share.
export XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xv=$!
wm=""
panel=""
trap 'kill $panel $wm $xv 2>/dev/null; rm -rf "$dir"' EXIT
# Waits for a condition at most `$2` tenths of a second. On a loaded machine
# (the whole suite at once, under a sanitizer) a desktop can take many
# seconds.
up() {
  i=0
  while [ $i -lt "$2" ]; do
    eval "$1" && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}
up '[ -s "$dir/display" ]' 600 || {
  ORVALLE_DESKTOP="missing: Xvfb did not start: $(head -c 200 "$dir/xvfb.log")"; export ORVALLE_DESKTOP
  "$@"; exit $?; }
export DISPLAY=":$(cat "$dir/display")"
# A window manager or panel that has gone, or that has not done its part
# within 20 s, is started again, up to three times each, before the desktop
# is said to be missing; what it printed goes with that verdict.
start_wm() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  openbox --sm-disable >>"$dir/wm.log" 2>&1 &
  wm=$!
}
start_panel() {
  [ -n "$panel" ] && kill "$panel" 2>/dev/null
  trayer --edge top --align right --widthtype pixel --width 160 --height 24 --transparent false \
    --SetDockType true --SetPartialStrut true >>"$dir/panel.log" 2>&1 &
  panel=$!
}
managed() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
reserved() { xprop -root _NET_WORKAREA 2>/dev/null | grep -q "= 0, 24, 1600, 976"; }
# Starts a part with $1 until $2 holds, while the part ($3 names the
# variable with its process) is still there.
bring_up() {
  tries=0
  while [ $tries -lt 3 ]; do
    $1
    eval "pid=\$$3"
    if up "$2 || ! kill -0 $pid 2>/dev/null" 200 && $2; then return 0; fi
    tries=$((tries + 1))
  done
  return 1
}
bring_up start_wm managed wm || {
  ORVALLE_DESKTOP="missing: openbox did not start ($(kill -0 "$wm" 2>/dev/null && echo running || echo gone): $(head -c 200 "$dir/wm.log"))"
  export ORVALLE_DESKTOP; "$@"; exit $?; }
bring_up start_panel reserved panel || {
  ORVALLE_DESKTOP="missing: the panel's strip is not reserved ($(xprop -root _NET_WORKAREA 2>&1 | head -c 120); panel $(kill -0 "$panel" 2>/dev/null && echo running || echo gone): $(head -c 200 "$dir/panel.log"))"
  export ORVALLE_DESKTOP; "$@"; exit $?; }
ORVALLE_DESKTOP=up QT_QPA_PLATFORM=xcb "$@"
