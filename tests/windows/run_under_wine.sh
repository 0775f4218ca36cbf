#!/usr/bin/env bash
# Runs the Windows build's tests (ctest in BUILD_DIR) with Wine in a prefix, home and data folders of
# its own, removed afterwards; prints every case run and what the native checks found. Called by
# scripts/test-windows.sh under a display of its own.
#   run_under_wine.sh BUILD_DIR
set -euo pipefail
build=$1
started=$SECONDS
# Wine's own world for this run: nothing reaches the user's prefix, home or data.
wine_home=$(mktemp -d)
export WINEPREFIX=$wine_home/prefix HOME=$wine_home XDG_DATA_HOME=$wine_home/data XDG_CACHE_HOME=$wine_home/cache \
  XDG_CONFIG_HOME=$wine_home/config WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$wine_home"
}
trap cleanup EXIT
# One server for every test process, started first (each then starts in about a second); it and the
# prefix's services get no descriptor of ours, which would keep a test's output pipe open after it.
mkdir -p "$WINEPREFIX"  # the server runs in it
wineserver -p >/dev/null 2>&1 </dev/null
wineboot --init >/dev/null 2>&1 </dev/null
echo "test-windows: Wine prefix made in $((SECONDS - started)) s"
ctest --test-dir "$build" --output-on-failure -V -j2 --timeout 1800 >"$build/ctest.log" 2>&1 &&
  status=0 || status=$?
# Every case run under Wine, and what the native checks found.
sed -n 's/^[0-9]*: //p' "$build/ctest.log" |
  grep -E '^\[ +(OK|FAILED|SKIPPED) +\]|^(imports|size|inputs|wav|flac|opus|mp3)' || true
sed -n '/tests passed/,$p' "$build/ctest.log"
if [ "$status" -ne 0 ]; then
  grep -E -B5 -A30 'FAILED|Failure|differ|disagree' "$build/ctest.log" | head -150
fi
exit "$status"
