#!/usr/bin/env bash
# Installs what recplay needs to build, run and test on Debian 12. Run as root; safe to repeat.
# dbus-x11 is not needed, but every X desktop has it, and with it libdbus starts a session bus for
# any display a program opens: CI has it so that a test that leans on the bus it finds fails there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
pkgs=(
  build-essential g++ clang cmake ninja-build pkg-config git
  libgtest-dev libbenchmark-dev libclang-rt-14-dev
  qt6-base-dev libgl-dev libpulse-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  pulseaudio pulseaudio-utils xvfb xauth x11-utils fonts-noto-cjk stress-ng openbox
  libgsm1-dev libgsm-tools sox libsox-fmt-all
  libsonic-dev libebur128-dev libsqlite3-dev libwebrtc-audio-processing-dev
  dbus-daemon dbus-bin dbus-x11 playerctl
  libsndfile1-dev libopus-dev libogg-dev nettle-dev nlohmann-json3-dev flac opus-tools mpg123 parallel python3-yaml
  espeak-ng python3-numpy
  strace fusefat dosfstools mtools
  time python3 ca-certificates
  scdoc dpkg-dev file lintian desktop-file-utils appstream
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
