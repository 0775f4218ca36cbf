#!/usr/bin/env bash
# The window on an 800x600 X screen under a real window manager (openbox), whose title bar and
# borders are known only after the window is mapped: it must still fit whole, frame included.
#   window_fit_wm.sh WINDOW_FIT_TEST
# Exit 77 (skipped) when Xvfb or openbox is not installed.
set -euo pipefail
test_program=$1
command -v Xvfb >/dev/null && command -v openbox >/dev/null || { echo "needs Xvfb and openbox; skipped"; exit 77; }

state=$(mktemp -d "${TMPDIR:-/tmp}/recplay-wm.XXXXXX")
xvfb_pid="" wm_pid=""
cleanup() {
  # Only the processes this script started.
  for pid in "$wm_pid" "$xvfb_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

: >"$state/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$state/display" >"$state/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$state/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$state/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$state/display" ] || { echo "Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(tr -dc '0-9' <"$state/display")"

openbox --sm-disable >"$state/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is up once it has announced itself on the root window.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm_pid" 2>/dev/null || { cat "$state/openbox.log" >&2; exit 1; }
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "openbox did not start" >&2; exit 1; }

QT_QPA_PLATFORM=xcb "$test_program"
