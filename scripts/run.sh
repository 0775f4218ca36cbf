#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), builds, and converts the bundled sample recordings.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target recconv
mkdir -p build/samples-wav
build/bin/recconv -d build/samples-wav samples
echo "WAV files: $(pwd)/build/samples-wav"
