#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), builds everything and runs every test on a desktop
# of the run's own (scripts/with-desktop.sh: display, sound server, session bus and folders, whatever
# runs on the machine). RECPLAY_HOST_DESKTOP=1 lends it the machine's display, sound server and bus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
bash scripts/with-desktop.sh ctest --test-dir build --output-on-failure -j2 --timeout 600
