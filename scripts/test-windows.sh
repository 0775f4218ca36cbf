#!/usr/bin/env bash
# Builds recconv for Windows (build-windows/bin/recconv.exe and build-windows/recconv-*-windows-x86_64.zip)
# with the libraries that scripts/build-windows-deps.sh cross-builds (or reuses), then runs its tests
# under Wine: the cross-built test programs, the check that the executable is one static file, and the
# comparison of its outputs with the Linux build's (build/bin/recconv, built here when missing).
# Wine gets a prefix, home, data folders and display of its own for the run, removed afterwards.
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

# Under a display of its own (Xvfb), so that a console started for a test keeps a screen to read.
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash tests/windows/run_under_wine.sh build-windows &&
  status=0 || status=$?
echo "test-windows: done ($((SECONDS - started)) s)"
exit "$status"
