#!/usr/bin/env bash
# Builds recconv for Windows (build-windows/bin/recconv.exe and build-windows/recconv-*-windows-x86_64.zip)
# with the libraries that scripts/build-windows-deps.sh cross-builds (or reuses), then runs its tests
# under Wine: the cross-built test programs, the check that the executable is one static file, and the
# comparison of its outputs with the Linux build's (build/bin/recconv, built here when missing).
# Wine gets a prefix, home and data folders of its own for the run, removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS
bash scripts/install-deps.sh
export DEBIAN_FRONTEND=noninteractive
missing=()
for p in wine wine64 zip; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
bash scripts/build-windows-deps.sh
echo "test-windows: libraries ready ($((SECONDS - started)) s)"

# The Linux recconv, whose outputs the Windows build's must equal.
if [ ! -x build/bin/recconv ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build --target recconv
fi
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DRECPLAY_BUILD_UI=OFF -DRECPLAY_BUILD_BENCH=OFF \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DRECPLAY_LINUX_RECCONV="$root/build/bin/recconv" >/dev/null
cmake --build build-windows -j2
echo "test-windows: built $(ls build-windows/recconv-*-windows-x86_64.zip) ($((SECONDS - started)) s)"

# Wine's own world for this run: nothing reaches the user's prefix, home, display or data.
wine_home=$(mktemp -d)
export WINEPREFIX=$wine_home/prefix HOME=$wine_home XDG_DATA_HOME=$wine_home/data XDG_CACHE_HOME=$wine_home/cache \
  XDG_CONFIG_HOME=$wine_home/config WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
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
echo "test-windows: Wine prefix made ($((SECONDS - started)) s)"
ctest --test-dir build-windows --output-on-failure -V -j2 --timeout 1800 >build-windows/ctest.log 2>&1 &&
  status=0 || status=$?
# Every case run under Wine, and what the native checks found.
sed -n 's/^[0-9]*: //p' build-windows/ctest.log |
  grep -E '^\[ +(OK|FAILED|SKIPPED) +\]|^(imports|size|inputs|wav|flac|opus|mp3)' || true
sed -n '/tests passed/,$p' build-windows/ctest.log
if [ "$status" -ne 0 ]; then
  grep -E -B5 -A30 'FAILED|Failure|differ|disagree' build-windows/ctest.log | head -150
fi
echo "test-windows: done ($((SECONDS - started)) s)"
exit "$status"
