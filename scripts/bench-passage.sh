#!/usr/bin/env bash
# Times recconv exporting a 5-minute passage of a 10-hour recording against converting the whole
# recording, for each encoding: V- decodes only the passage's blocks, P- and GSM decode from the
# start up to the passage's end without writing. With --manifest every byte of the recording is
# also read for its SHA-256, so that row shows what the digest costs on top.
#
# Goal: the passage without a manifest takes a small fraction of the whole conversion for V-, and
# about the share of the recording up to the passage's end for P- and GSM.
#
# Environment: BUILD_DIR (default build), RUNS (timed runs per command, default 3; the minimum
# counts), START (the passage's start, default 5:00:00; it ends 5 minutes later).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-3}
START=${START:-5:00:00}
RECCONV=$BUILD_DIR/bin/recconv
command -v python3 >/dev/null || { echo "bench-passage: python3 is missing" >&2; exit 2; }
if [ ! -x "$RECCONV" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD_DIR" --target recconv
fi
RECCONV=$(realpath "$RECCONV")

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-passage.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Ten hours of each encoding. Random bytes are valid codes for both ADPCMs; the V- blocks get a
# valid step index, the GSM records a frame signature.
python3 - <<'PY'
import random, struct
rng = random.Random(7)
seconds = 10 * 3600
with open("P-ten.DAT", "wb") as f:
    f.write(rng.randbytes(8000 * seconds // 2))
with open("V-ten.DAT", "wb") as f:
    for _ in range(8000 * seconds // 505):
        f.write(struct.pack("<hh", rng.randint(-2000, 2000), rng.randint(0, 88)) + rng.randbytes(252))
record = bytearray(rng.randbytes(34))
with open("ten.DAT", "wb") as f:
    chunk = bytearray()
    for i in range(50 * seconds):
        r = bytearray(rng.randbytes(34))
        r[0] = 0xD0 | (r[0] & 0x0F)
        chunk += r
        if len(chunk) > 1 << 20:
            f.write(chunk)
            chunk = bytearray()
    f.write(chunk)
PY

# The minimum wall and CPU time (user + system) in seconds of RUNS runs of the command.
min_time() {
  local best_wall="" best_cpu="" line wall user sys cpu
  for _ in $(seq "$RUNS"); do
    rm -f out.wav out.wav.manifest.json
    line=$( { TIMEFORMAT='%3R %3U %3S'; time "$@" >/dev/null 2>&1; } 2>&1 )
    read -r wall user sys <<<"$line"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
    best_wall=$(awk -v a="$best_wall" -v b="$wall" 'BEGIN { print (a == "" || b < a) ? b : a }')
    best_cpu=$(awk -v a="$best_cpu" -v b="$cpu" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best_wall $best_cpu"
}

end=$(python3 -c "
h, m, s = '$START'.split(':'); t = int(h) * 3600 + int(m) * 60 + float(s) + 300
print(f'{int(t // 3600)}:{int(t // 60 % 60):02d}:{t % 60:06.3f}')")
printf '%-10s %-28s %8s %8s\n' recording command wall_s cpu_s
for rec in V-ten.DAT P-ten.DAT ten.DAT; do
  read -r w c <<<"$(min_time "$RECCONV" -q -o out.wav "$rec")"
  printf '%-10s %-28s %8s %8s\n' "$rec" "whole" "$w" "$c"
  read -r w c <<<"$(min_time "$RECCONV" -q --clip "$START-$end" -o out.wav "$rec")"
  printf '%-10s %-28s %8s %8s\n' "$rec" "--clip 5 min" "$w" "$c"
  read -r w c <<<"$(min_time "$RECCONV" -q --clip "$START-$end" --manifest -o out.wav "$rec")"
  printf '%-10s %-28s %8s %8s\n' "$rec" "--clip 5 min --manifest" "$w" "$c"
done
