#!/usr/bin/env bash
# Times recconv on one hour of GSM 06.10 records (180,000 records of 34 bytes) against the reference
# library's untoast on the same frames (33 bytes each, as untoast reads them), checks that both give
# the same samples, and prints the best of several runs of each and their ratio.
#
#   scripts/bench-gsm.sh                 speech: the sample recording repeated
#   FRAMES=random scripts/bench-gsm.sh   random valid frames (every parameter value, saturation)
#   BUILD_DIR=build-x RUNS=9 scripts/bench-gsm.sh
#
# recconv is taken from $BUILD_DIR/bin (default build/) and built there first when missing. The
# machine may be shared: the minimum over RUNS runs is the figure to quote, and CPU time (user +
# system of the process) is steadier than wall time under load.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
runs=${RUNS:-5}
frames=${FRAMES:-speech}
recconv=$build/bin/recconv

if ! command -v untoast >/dev/null; then
  echo "bench-gsm: untoast not found (Debian package libgsm-tools)" >&2
  exit 1
fi
if [ ! -x "$recconv" ]; then
  echo "bench-gsm: building recconv in $build" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target recconv >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$root/samples/0001.DAT" "$work" "$frames" "$runs" "$recconv" <<'PY'
import os, random, subprocess, sys, time

sample, work, frames, runs, recconv = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
RECORDS = 180_000  # one hour: 20 ms per record

if frames == "random":
    rng = random.Random(1)
    records = []
    for _ in range(RECORDS):
        r = bytearray(rng.randbytes(34))
        r[0] = 0xD0 | (r[0] & 0x0F)
        records.append(bytes(r))
else:
    data = open(sample, "rb").read()
    speech = [data[i:i + 34] for i in range(0, len(data) - 33, 34)]
    records = [speech[i % len(speech)] for i in range(RECORDS)]

dat = os.path.join(work, "hour.DAT")  # a name without P- or V-: GSM
gsm = os.path.join(work, "hour.gsm")
with open(dat, "wb") as f:
    f.write(b"".join(records))
with open(gsm, "wb") as f:
    f.write(b"".join(r[:33] for r in records))

wav = os.path.join(work, "hour.wav")
raw = os.path.join(work, "hour.raw")

def run(argv, stdout_path=None):
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=out)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if stdout_path:
        out.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench-gsm: {' '.join(argv)} failed")
    return wall, usage.ru_utime + usage.ru_stime

results = {"recconv": [], "untoast": []}
for _ in range(runs):  # interleaved, so a burst of load hits both alike
    results["recconv"].append(run([recconv, "-q", "-o", wav, dat]))
    results["untoast"].append(run(["untoast", "-l", "-c", gsm], raw))

with open(wav, "rb") as f:
    ours = f.read()[44:]
with open(raw, "rb") as f:
    reference = f.read()
if ours != reference or len(ours) != RECORDS * 320:
    sys.exit("bench-gsm: recconv and untoast disagree on the samples")

print(f"{RECORDS} records ({frames}), {runs} runs each, best of each; samples identical")
best = {}
for name, times in results.items():
    wall = min(t[0] for t in times)
    cpu = min(t[1] for t in times)
    best[name] = (wall, cpu)
    print(f"  {name:8s} wall {wall:6.3f} s   cpu {cpu:6.3f} s   {cpu / RECORDS * 1e6:5.2f} us cpu per record")
print(f"  ratio recconv/untoast: wall {best['recconv'][0] / best['untoast'][0]:.2f}, "
      f"cpu {best['recconv'][1] / best['untoast'][1]:.2f}")
PY
