#!/usr/bin/env bash
# Runs a command on a desktop of its own: a display (Xvfb), a sound server (PulseAudio with a null
# sink), a session bus (dbus-daemon) and a HOME with empty XDG folders (config, data, cache, state,
# runtime), all started here whatever runs on the machine, and all stopped when the command ends,
# fails or is interrupted. Nothing the command does reaches the user's screen, speakers, files or bus
# names.
#
#   scripts/with-desktop.sh COMMAND [ARGS...]
#   RECPLAY_HOST_DESKTOP=1 scripts/with-desktop.sh COMMAND [ARGS...]
#
# RECPLAY_HOST_DESKTOP=1 uses the machine's own display, sound server and session bus where there are
# some (to watch or hear a run); the folders stay private. Works as root in a container or chroot
# without systemd or D-Bus. The command's exit status is this script's exit status.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)

state=$(mktemp -d "${TMPDIR:-/tmp}/recplay-desktop.XXXXXX")
xvfb_pid="" bus_pid="" pulse_pid="" keeper_pid=""

stop_started() {
  # Only what this script started, by its own process ids, newest first.
  local pid
  for pid in "$keeper_pid" "$pulse_pid" "$bus_pid" "$xvfb_pid"; do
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
trap 'exit 129' HUP

fail() { echo "with-desktop: $*" >&2; exit 1; }

host=no
case "${RECPLAY_HOST_DESKTOP:-}" in
  "" | 0 | no) ;;
  *) host=yes ;;
esac

# Waits until `check` succeeds while `pid` runs, for at most 10 s.
wait_for() {
  local what=$1 pid=$2 log=$3 check=$4
  for _ in $(seq 200); do
    eval "$check" && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; fail "$what did not start"; }
    sleep 0.05
  done
  cat "$log" >&2
  fail "$what did not answer within 10 s"
}

# --- What the machine's desktop would lend: kept only when it is asked for --------------------------
if [ "$host" = yes ]; then
  # The private runtime folder and HOME below hide the sockets and cookies that these are found by.
  if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
    export XAUTHORITY="$HOME/.Xauthority"
  fi
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  fi
  if [ -z "${PULSE_SERVER:-}" ] && command -v pactl >/dev/null; then
    server=$(LC_ALL=C timeout 5 pactl info 2>/dev/null | sed -n 's/^Server String: //p') || true
    case "$server" in
      "") ;;
      /*) export PULSE_SERVER="unix:$server" ;;
      *) export PULSE_SERVER="$server" ;;
    esac
  fi
else
  unset DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
fi
# The rest of a desktop session that a program would follow: its Wayland display, session manager,
# platform theme and scaling, input method, and the sound server's own settings.
unset WAYLAND_DISPLAY SESSION_MANAGER XDG_SESSION_TYPE XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION \
  KDE_FULL_SESSION KDE_SESSION_VERSION GNOME_DESKTOP_SESSION_ID QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME \
  QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING \
  QT_FONT_DPI QT_IM_MODULE XMODIFIERS GTK_IM_MODULE PULSE_CLIENTCONFIG PULSE_COOKIE PULSE_RUNTIME_PATH \
  PULSE_STATE_PATH PULSE_SINK PULSE_SOURCE

# --- Folders ---------------------------------------------------------------------------------------
mkdir -p "$state/home/.config" "$state/home/.local/share" "$state/home/.cache" "$state/home/.local/state"
mkdir -m 700 "$state/runtime"
export HOME="$state/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$state/runtime"

# --- Display ---------------------------------------------------------------------------------------
if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null || fail "no Xvfb (Debian package xvfb)"
  # Xvfb picks a free display number itself and writes it to fd 3 once it accepts clients.
  : >"$state/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$state/display" \
    >"$state/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_for Xvfb "$xvfb_pid" "$state/xvfb.log" '[ -s "$state/display" ]'
  export DISPLAY=":$(tr -dc '0-9' <"$state/display")"
fi

# --- Session bus -----------------------------------------------------------------------------------
# Without one, libdbus would start a bus for the display (dbus-x11) that outlives the run; this one
# starts nothing on demand (tests/support/session-bus.conf) and ends with the run.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  command -v dbus-daemon >/dev/null || fail "no dbus-daemon (Debian package dbus-daemon)"
  : >"$state/bus-address"
  dbus-daemon --config-file="$here/../tests/support/session-bus.conf" --address="unix:path=$state/bus" \
    --nofork --nopidfile --print-address=3 3>"$state/bus-address" >"$state/bus.log" 2>&1 &
  bus_pid=$!
  wait_for dbus-daemon "$bus_pid" "$state/bus.log" '[ -s "$state/bus-address" ]'
  export DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$state/bus-address")"
fi

# --- Sound -----------------------------------------------------------------------------------------
pulse_answers() { timeout 5 pactl info >/dev/null 2>&1; }

if [ -z "${PULSE_SERVER:-}" ]; then
  command -v pulseaudio >/dev/null || fail "no pulseaudio (Debian package pulseaudio)"
  command -v pactl >/dev/null || fail "pactl missing (Debian package pulseaudio-utils)"
  run="$state/pulse"
  mkdir -m 700 "$run"
  # A private daemon: no default script, no shared memory (absent or small in containers),
  # anonymous clients on its own socket, and no session bus: a PulseAudio that finds one takes
  # org.PulseAudio1 there and the next one started on it (a test's own) refuses to run;
  # "disabled:" is an address libdbus cannot use. As root it only warns that it should not run as
  # root; --system would want a pulse user and a system-wide setup.
  HOME="$run" XDG_RUNTIME_DIR="$run" PULSE_RUNTIME_PATH="$run" PULSE_STATE_PATH="$run" \
    DBUS_SESSION_BUS_ADDRESS=disabled: \
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit --disallow-module-loading=no \
    -n --use-pid-file=no --disable-shm=yes --log-target=stderr \
    --load="module-null-sink sink_name=recplay_null sink_properties=device.description=recplay_null" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$run/native" \
    >"$state/pulse.log" 2>&1 &
  pulse_pid=$!
  export PULSE_SERVER="unix:$run/native"
  wait_for PulseAudio "$pulse_pid" "$state/pulse.log" pulse_answers
  pactl set-default-sink recplay_null >/dev/null

  # A silent low-latency stream keeps the null sink from rendering far ahead, so that a new
  # stream's first sample counts as played at once, as on a sound card. The sink has already
  # rendered two seconds ahead while nobody asked for less; suspended and resumed once the keeper
  # is in, it starts again from now.
  pacat --playback --raw --rate=8000 --channels=1 --format=s16le --latency-msec=20 \
    --client-name=recplay-keeper --stream-name=silence </dev/zero >/dev/null 2>&1 &
  keeper_pid=$!
  wait_for "the keeper stream" "$keeper_pid" /dev/null '[ -n "$(pactl list short sink-inputs 2>/dev/null)" ]'
  pactl suspend-sink recplay_null 1
  pactl suspend-sink recplay_null 0
  lead_is_short() {
    local lead
    lead=$(LC_ALL=C pactl list sinks 2>/dev/null | awk '/Name: recplay_null/{f=1} f&&/Latency:/{print $2; exit}')
    [ -n "$lead" ] && [ "$lead" -lt 100000 ]
  }
  wait_for "the null sink" "$pulse_pid" "$state/pulse.log" lead_is_short
elif ! pulse_answers; then
  fail "the sound server at $PULSE_SERVER does not answer"
fi

set +e
"$@"
status=$?
set -e
exit $status
