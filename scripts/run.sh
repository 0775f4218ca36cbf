#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), builds everything, converts the bundled sample
# recordings with recconv, and opens the player window on the samples folder.
#
# With a display (DISPLAY set) the window opens there and this script returns when it is closed.
# Without one, the window is started on a virtual display for a few seconds to show that it comes
# up, and the script says how to see it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
mkdir -p build/samples-wav
build/bin/recconv -d build/samples-wav samples
echo "WAV files: $(pwd)/build/samples-wav"

if [ -n "${DISPLAY:-}" ]; then
  echo "Starting the player on $DISPLAY: double-click a recording to hear it."
  exec build/bin/recplay samples
fi

echo "No DISPLAY is set: starting the player on a virtual display to check that it comes up."
bash scripts/with-desktop.sh bash -c '
  build/bin/recplay samples &
  pid=$!
  up=no
  for _ in $(seq 100); do
    if xwininfo -root -tree 2>/dev/null | grep -q "(\"recplay\" \"recplay\")"; then up=yes; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep 2
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ "$up" = yes ]; then echo "The player window came up (and was closed again)."; else echo "The player window did not come up." >&2; exit 1; fi
'
cat <<MSG
To see and hear it, run this script, or the player itself, from a graphical session:
  DISPLAY=:0 bash scripts/run.sh        # or: $(pwd)/build/bin/recplay $(pwd)/samples
(recplay FOLDER opens at FOLDER; without it, at the folder shown last time, or your desktop folder.)
MSG
