#!/usr/bin/env bash
# Times recconv against SoX converting one hour of P- and of V- audio to WAV, and measures
# recconv's peak memory for one hour, ten hours and a parallel batch.
#
# Goals: recconv takes at most 1/3 of SoX's time for one hour; peak memory stays under 20 MiB
# whatever the length. SoX's "vox" decoder is the standard OKI/Dialogic algorithm, not the
# recorder's variant, so only the times are compared, not the audio.
#
# Environment: BUILD_DIR (default build), RUNS (timed runs per command, default 5; the minimum
# counts). Needs sox and GNU time (scripts/install-deps.sh installs both).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-5}
RECCONV=$BUILD_DIR/bin/recconv

for tool in sox /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "bench-adpcm: $tool is missing (run scripts/install-deps.sh)" >&2; exit 2; }
done
if [ ! -x "$RECCONV" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD_DIR" --target recconv
fi
RECCONV=$(realpath "$RECCONV")

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-adpcm.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# One hour at 8000 samples per second: P- has two samples per byte, V- 505 per 256-byte block.
# The V- blocks get a valid step index (0..88) so that SoX reads them as they are.
python3 - <<'EOF'
import random, struct
rng = random.Random(1)
with open("P-hour.DAT", "wb") as f:
    f.write(rng.randbytes(8000 * 3600 // 2))
blocks = 57030
with open("V-hour.DAT", "wb") as f:
    for _ in range(blocks):
        f.write(struct.pack("<hh", rng.randint(-2000, 2000), rng.randint(0, 88)) + rng.randbytes(252))
# The same blocks as an IMA ADPCM WAV file for SoX: format tag 0x11, 1 channel, 8000 Hz,
# block align 256, 4 bits, cbSize 2, 505 samples per block.
data = open("V-hour.DAT", "rb").read()
fmt = struct.pack("<HHIIHHHH", 0x11, 1, 8000, 8000 * 256 // 505, 256, 4, 2, 505)
fact = struct.pack("<I", blocks * 505)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" + struct.pack("<I", 4) + fact \
     + b"data" + struct.pack("<I", len(data)) + data
with open("V-hour-ima.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
EOF

# Prints the minimum wall time and the minimum CPU time (user + system) in seconds of RUNS runs
# of the command. The CPU time is the steadier figure on a machine shared with other work.
min_time() {
  local best_wall="" best_cpu="" line
  for _ in $(seq "$RUNS"); do
    line=$( { TIMEFORMAT='%3R %3U %3S'; time "$@" >/dev/null 2>&1; } 2>&1 )
    read -r wall user sys <<<"$line"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
    best_wall=$(awk -v a="$wall" -v b="${best_wall:-$wall}" 'BEGIN { printf "%.3f", (a < b ? a : b) }')
    best_cpu=$(awk -v a="$cpu" -v b="${best_cpu:-$cpu}" 'BEGIN { printf "%.3f", (a < b ? a : b) }')
  done
  echo "$best_wall $best_cpu"
}

# Prints the peak resident memory of one run of the command, in MiB.
peak_mib() {
  /usr/bin/time -f "%M" -o rss.txt "$@" >/dev/null
  awk '{ printf "%.1f", $1 / 1024 }' rss.txt
}

missed=0
report() {  # name "recconv-wall recconv-cpu" "sox-wall sox-cpu" rss-mib
  local rw rc sw sc ratio cpu_ratio verdict
  read -r rw rc <<<"$2"
  read -r sw sc <<<"$3"
  ratio=$(awk -v a="$rw" -v b="$sw" 'BEGIN { printf "%.3f", a / b }')
  cpu_ratio=$(awk -v a="$rc" -v b="$sc" 'BEGIN { printf "%.3f", a / b }')
  verdict=$(awk -v r="$ratio" -v m="$4" 'BEGIN { print (r <= 1/3 && m < 20) ? "ok" : "MISSED" }')
  [ "$verdict" = ok ] || missed=1
  printf '%-12s recconv %6.3f s (cpu %6.3f)  sox %6.3f s (cpu %6.3f)  ratio %.3f (cpu %.3f; goal <= 0.333)  peak %4.1f MiB  %s\n' \
    "$1" "$rw" "$rc" "$sw" "$sc" "$ratio" "$cpu_ratio" "$4" "$verdict"
}

echo "One hour of audio, minimum of $RUNS runs each (recconv $("$RECCONV" --version | cut -d' ' -f2), $(sox --version | sed 's/.*SoX v/SoX /'))"
rp=$(min_time "$RECCONV" -q -o rec-P.wav P-hour.DAT)
sp=$(min_time sox -t vox -r 8000 -c 1 P-hour.DAT -b 16 -e signed-integer sox-P.wav)
report "P- (nibble)" "$rp" "$sp" "$(peak_mib "$RECCONV" -q -o rec-P.wav P-hour.DAT)"
rv=$(min_time "$RECCONV" -q -o rec-V.wav V-hour.DAT)
sv=$(min_time sox V-hour-ima.wav -b 16 -e signed-integer sox-V.wav)
report "V- (IMA)" "$rv" "$sv" "$(peak_mib "$RECCONV" -q -o rec-V.wav V-hour.DAT)"
rm -f rec-*.wav sox-*.wav

echo
echo "Peak memory of recconv whatever the length (goal < 20 MiB)"
for kind in P V; do
  for _ in $(seq 10); do cat "$kind-hour.DAT"; done >"$kind-10hours.DAT"
  m=$(peak_mib "$RECCONV" -q -o ten.wav "$kind-10hours.DAT")
  printf '%-16s %5.1f MiB\n' "$kind- ten hours" "$m"
  awk -v m="$m" 'BEGIN { exit !(m < 20) }' || missed=1
  rm -f ten.wav "$kind-10hours.DAT"
done
mkdir batch
for i in 1 2 3 4 5 6 7 8; do ln P-hour.DAT "batch/P-$i.DAT"; ln V-hour.DAT "batch/V-$i.DAT"; done
m=$(peak_mib "$RECCONV" -q -j 16 -d out batch)
printf '%-16s %5.1f MiB   (16 one-hour recordings, -j 16)\n' "batch -j 16" "$m"
awk -v m="$m" 'BEGIN { exit !(m < 20) }' || missed=1

exit "$missed"
