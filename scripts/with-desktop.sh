#!/usr/bin/env bash
# Runs a command with a display (Xvfb) and a sound server (PulseAudio with a null sink), starting
# either only when none is there already, and stopping what it started when the command ends.
#
#   scripts/with-desktop.sh COMMAND [ARGS...]
#
# Works as root in a container or chroot without systemd or D-Bus. The command's exit status is
# this script's exit status.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

state=$(mktemp -d "${TMPDIR:-/tmp}/recplay-desktop.XXXXXX")
xvfb_pid="" pulse_pid="" keeper_pid=""

stop_started() {
  # Only what this script started, by its own process ids.
  local pid
  for pid in "$keeper_pid" "$pulse_pid" "$xvfb_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$state"
}
trap stop_started EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() { echo "with-desktop: $*" >&2; exit 1; }

# Qt and PulseAudio clients want a private runtime folder; a chroot or a root shell has none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 700 "$state/runtime"
  export XDG_RUNTIME_DIR="$state/runtime"
fi

# --- Display -------------------------------------------------------------------------------------
if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null || fail "no DISPLAY and no Xvfb (Debian package xvfb)"
  # Xvfb picks a free display number itself and writes it to fd 3 once it accepts clients.
  : >"$state/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$state/display" \
    >"$state/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$state/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$state/xvfb.log" >&2; fail "Xvfb did not start"; }
    sleep 0.1
  done
  [ -s "$state/display" ] || { cat "$state/xvfb.log" >&2; fail "Xvfb gave no display number within 10 s"; }
  export DISPLAY=":$(tr -dc '0-9' <"$state/display")"
fi

# --- Sound ---------------------------------------------------------------------------------------
pulse_answers() { timeout 5 pactl info >/dev/null 2>&1; }

if ! command -v pactl >/dev/null || ! pulse_answers; then
  command -v pulseaudio >/dev/null || fail "no sound server and no pulseaudio (Debian package pulseaudio)"
  command -v pactl >/dev/null || fail "pactl missing (Debian package pulseaudio-utils)"
  run="$state/pulse"
  mkdir -m 700 "$run"
  # A private daemon: no default script, no D-Bus, no shared memory (absent or small in
  # containers), anonymous clients on its own socket. As root it only warns that it should
  # not run as root; --system would want a pulse user and a system-wide setup.
  HOME="$run" XDG_RUNTIME_DIR="$run" PULSE_RUNTIME_PATH="$run" PULSE_STATE_PATH="$run" \
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit --disallow-module-loading=no \
    -n --use-pid-file=no --disable-shm=yes --log-target=stderr \
    --load="module-null-sink sink_name=recplay_null sink_properties=device.description=recplay_null" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$run/native" \
    >"$state/pulse.log" 2>&1 &
  pulse_pid=$!
  export PULSE_SERVER="unix:$run/native"
  for _ in $(seq 100); do
    pulse_answers && break
    kill -0 "$pulse_pid" 2>/dev/null || { cat "$state/pulse.log" >&2; fail "PulseAudio did not start"; }
    sleep 0.1
  done
  pulse_answers || { cat "$state/pulse.log" >&2; fail "PulseAudio did not answer within 10 s"; }
  pactl set-default-sink recplay_null >/dev/null

  # The null sink renders up to two seconds ahead while nobody listens, and a new stream waits for
  # that to pass before its first sample counts as played. A silent low-latency stream keeps the
  # sink's lead short, so playback positions move from the first moment, as on a sound card.
  pacat --playback --raw --rate=8000 --channels=1 --format=s16le --latency-msec=20 \
    --client-name=recplay-keeper --stream-name=silence </dev/zero >/dev/null 2>&1 &
  keeper_pid=$!
  for _ in $(seq 60); do
    lead=$(pactl list sinks 2>/dev/null | awk '/Name: recplay_null/{f=1} f&&/Latency:/{print $2; exit}')
    [ -n "$lead" ] && [ "$lead" -lt 100000 ] && break
    sleep 0.1
  done
fi

set +e
"$@"
status=$?
set -e
exit $status
