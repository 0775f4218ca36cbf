#!/usr/bin/env bash
# CPU per minute of audio while the same 60 s call plays through recplay, mpv and paplay side by side
# (under scripts/with-desktop.sh): recplay at 1x and 2x, mpv at 1x and 2x (--speed=2), paplay at 1x (it
# has no other speed). The figure is the user + system time of every process of each player, read from
# /proc over a stretch of steady play (start-up and conversion left out), divided by the minutes of the
# recording played meanwhile. Installs mpv when it is missing (Debian 12, as root).
#
#   bash scripts/bench-playback-cpu.sh [SECONDS]     (the stretch measured at each speed; default 24)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${RECPLAY_BENCH_INSIDE:-}" ]; then
  export RECPLAY_BENCH_INSIDE=1
  exec bash scripts/with-desktop.sh bash "$0" "$@"
fi
window=${1:-24}
[ "$window" -le 26 ] || { echo "at most 26 s: the call lasts 30 s at 2x" >&2; exit 2; }
[ -x build/bin/recplay ] && [ -x build/bin/recconv ] || { echo "build first: cmake --build build" >&2; exit 1; }
command -v mpv >/dev/null || apt-get install -y -qq --no-install-recommends mpv >/dev/null
command -v paplay >/dev/null || { echo "paplay missing (Debian package pulseaudio-utils)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/recplay-cpu.XXXXXX")
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The call: the bundled GSM sample's 34-byte records over and over, 60 s at 50 records a second.
sample=samples/0001.DAT
whole=$(( $(stat -c %s "$sample") / 34 * 34 ))
: >"$work/call.DAT"
while [ "$(stat -c %s "$work/call.DAT")" -lt $((3000 * 34)) ]; do head -c "$whole" "$sample" >>"$work/call.DAT"; done
truncate -s $((3000 * 34)) "$work/call.DAT"
build/bin/recconv -q -o "$work/call.wav" "$work/call.DAT"

# Clock ticks (user + system, with reaped children) of a process and all its descendants.
ticks() {
  local family
  family=$(ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      member[root] = 1
      for (changed = 1; changed;) {
        changed = 0
        for (p in parent) if (!(p in member) && (parent[p] in member)) { member[p] = 1; changed = 1 }
      }
      for (p in member) print p
    }')
  local pid total=0
  for pid in $family; do
    # The fields after "PID (COMM) ": utime, stime, cutime and cstime are the 12th to the 15th.
    total=$(( total + $(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{ print $12 + $13 + $14 + $15 }' || echo 0) ))
  done
  echo "$total"
}

hz=$(getconf CLK_TCK)
declare -A pid_of speed_of
start() {  # start NAME SPEED COMMAND...
  local name=$1 speed=$2; shift 2
  "$@" >"$work/$name.log" 2>&1 &
  pid_of[$name]=$!
  speed_of[$name]=$speed
  started+=($!)
}
settings() {  # a configuration folder in which recplay remembers SPEED
  mkdir -p "$work/conf$1/recplay"
  printf '[General]\nspeed=%s\nvolume=36\n' "$1" >"$work/conf$1/recplay/recplay.conf"
  echo "$work/conf$1"
}

round() {  # round SPEED: the players at that speed, side by side
  local speed=$1 name
  local -A before
  pid_of=() speed_of=()
  start "recplay ${speed}x" "$speed" env XDG_CONFIG_HOME="$(settings "$speed")" build/bin/recplay "$work/call.DAT"
  start "mpv ${speed}x" "$speed" mpv --no-config --no-video --really-quiet --ao=pulse --speed="$speed" "$work/call.wav"
  [ "$speed" = 1 ] && start "paplay 1x" 1 paplay "$work/call.wav"
  sleep 3  # start-up, the window, the conversion: not what is measured
  for name in "${!pid_of[@]}"; do before[$name]=$(ticks "${pid_of[$name]}"); done
  sleep "$window"
  for name in "${!pid_of[@]}"; do
    kill -0 "${pid_of[$name]}" 2>/dev/null || { echo "$name ended early: $(cat "$work/$name.log")" >&2; exit 1; }
    local used=$(( $(ticks "${pid_of[$name]}") - before[$name] ))
    # CPU seconds / minutes of the recording played in the window.
    awk -v n="$name" -v t="$used" -v hz="$hz" -v w="$window" -v s="${speed_of[$name]}" 'BEGIN {
      printf "%-12s %7.3f s CPU per minute of audio  (%5.2f %% of one core)\n", n, t / hz / (w * s / 60), 100 * t / hz / w }'
  done | sort
  for name in "${!pid_of[@]}"; do kill "${pid_of[$name]}" 2>/dev/null || true; wait "${pid_of[$name]}" 2>/dev/null || true; done
  started=()
}

echo "60 s call, ${window} s measured at each speed, side by side:"
round 1
round 2
