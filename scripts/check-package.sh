#!/usr/bin/env bash
# Builds the Debian package (Debian 12, as root: installs what is missing) and checks it as a
# distribution would: lintian must find no error, and the desktop entry and AppStream data that the
# package installs must validate. Reuses build/ when the tests have built it already.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
rm -f build/recplay_*.deb
cmake --build build --target package >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
deb=build/recplay_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "check-package: $deb was not written ($(ls build/*.deb 2>/dev/null))" >&2; exit 1; }
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends

failed=0
check() {  # check TITLE COMMAND...: runs the command, says what failed, and carries on
  local title=$1; shift
  if "$@"; then echo "ok: $title"; else echo "FAILED: $title" >&2; failed=1; fi
}
# Warnings and notes are shown; only errors fail.
check "lintian" lintian --fail-on error --info "$deb"

root=$(mktemp -d "${TMPDIR:-/tmp}/recplay-deb.XXXXXX")
trap 'rm -rf "$root" "$root.changelog"' EXIT
dpkg-deb -x "$deb" "$root"
shopt -s nullglob
desktop=("$root"/usr/share/applications/*.desktop)
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
[ ${#desktop[@]} = 1 ] && [ ${#metainfo[@]} = 1 ] || { echo "FAILED: expected one desktop entry and one AppStream file" >&2; exit 1; }
check "desktop-file-validate" desktop-file-validate "${desktop[0]}"
check "appstreamcli validate" appstreamcli validate --no-net "${metainfo[0]}"
icon=$(sed -n 's/^Icon=//p' "${desktop[0]}")
check "icon '$icon' in hicolor" test -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" -a \
  -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg"
# The player plays through libpulse in its own process: no helper, and no Qt Multimedia.
check "no sound output helper" test ! -e "$root/usr/libexec/recplay"
check "depends on libpulse0, not on Qt Multimedia" sh -c \
  "dpkg-deb --field '$deb' Depends | grep -q 'libpulse0' && ! dpkg-deb --field '$deb' Depends | grep -q multimedia"
zcat "$root/usr/share/doc/recplay/changelog.gz" > "$root.changelog"
changelog=$(dpkg-parsechangelog -l "$root.changelog" -S Version)
check "changelog's newest entry is $version" test "$changelog" = "$version"

[ $failed = 0 ] && echo "check-package: $deb passed" || { echo "check-package: $deb failed" >&2; exit 1; }
