#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
bash scripts/with-desktop.sh ctest --test-dir build --output-on-failure -j2 --timeout 600
