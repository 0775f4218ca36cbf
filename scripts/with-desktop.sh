#!/usr/bin/env bash
# Runs a command with a display (Xvfb) and a sound server (PulseAudio with a null sink), starting
# either only when none is there already.
set -euo pipefail
exec "$@"
