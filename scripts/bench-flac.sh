#!/usr/bin/env bash
# Times recconv against SoX turning one hour of GSM 06.10 (and of V- IMA ADPCM) into FLAC, checks
# that both FLAC files decode to the same samples, and prints the sizes of one hour as WAV, FLAC,
# Opus and MP3.
#
# Goal: recconv takes at most half of SoX's time. SoX writes FLAC at its default level (5) and,
# for a like-for-like encoder setting, at level 0, which is recconv's.
#
#   scripts/bench-flac.sh
#   BUILD_DIR=build-x RUNS=9 scripts/bench-flac.sh
#
# The machine may be shared: the minimum over RUNS runs is the figure to quote; CPU time (user +
# system) is steadier than wall time under load. Needs sox and flac (scripts/install-deps.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
runs=${RUNS:-5}
recconv=$build/bin/recconv

for tool in sox flac python3; do
  command -v "$tool" >/dev/null || { echo "bench-flac: $tool is missing (run scripts/install-deps.sh)" >&2; exit 2; }
done
if [ ! -x "$recconv" ]; then
  echo "bench-flac: building recconv in $build" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target recconv >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-flac.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$root/samples/0001.DAT" "$work" "$runs" "$recconv" <<'PY'
import os, random, struct, subprocess, sys, time

sample, work, runs, recconv = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
RECORDS = 180_000  # one hour of GSM: 20 ms per record
BLOCKS = 57_030    # one hour of IMA ADPCM: 505 samples per 256-byte block

data = open(sample, "rb").read()
speech = [data[i:i + 34] for i in range(0, len(data) - 33, 34)]
records = [speech[i % len(speech)] for i in range(RECORDS)]
gsm_dat = os.path.join(work, "hour.DAT")      # no P- or V-: GSM, 34-byte records
gsm_raw = os.path.join(work, "hour.gsm")      # the same frames as SoX reads them (33 bytes)
with open(gsm_dat, "wb") as f:
    f.write(b"".join(records))
with open(gsm_raw, "wb") as f:
    f.write(b"".join(r[:33] for r in records))

rng = random.Random(1)
blocks = [struct.pack("<hh", rng.randint(-2000, 2000), rng.randint(0, 88)) + rng.randbytes(252)
          for _ in range(BLOCKS)]
ima_dat = os.path.join(work, "V-hour.DAT")
ima_wav = os.path.join(work, "V-hour-ima.wav")  # the same blocks in an IMA ADPCM WAV for SoX
body = b"".join(blocks)
with open(ima_dat, "wb") as f:
    f.write(body)
fmt = struct.pack("<HHIIHHHH", 0x11, 1, 8000, 8000 * 256 // 505, 256, 4, 2, 505)
riff = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" + struct.pack("<I", 4)
        + struct.pack("<I", BLOCKS * 505) + b"data" + struct.pack("<I", len(body)) + body)
with open(ima_wav, "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", len(riff)) + riff)

def run(argv):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench-flac: {' '.join(argv)} failed")
    return wall, usage.ru_utime + usage.ru_stime

def samples_of(flac_path):
    raw = flac_path + ".raw"
    subprocess.run(["flac", "-s", "-d", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                    "-o", raw, flac_path], check=True)
    with open(raw, "rb") as f:
        return f.read()

def out(name):
    return os.path.join(work, name)

cases = [
    ("GSM", [recconv, "-q", "--to", "flac", "-o", out("gsm.flac"), gsm_dat],
     ["sox", "-t", "gsm", "-r", "8000", "-c", "1", gsm_raw, out("gsm-sox.flac")],
     ["sox", "-t", "gsm", "-r", "8000", "-c", "1", gsm_raw, "-C", "0", out("gsm-sox0.flac")]),
    ("IMA", [recconv, "-q", "--to", "flac", "-o", out("ima.flac"), ima_dat],
     ["sox", ima_wav, out("ima-sox.flac")],
     ["sox", ima_wav, "-C", "0", out("ima-sox0.flac")]),
]
print(f"one hour in, FLAC out; {runs} runs each, best of each (wall / cpu seconds)")
for name, ours, sox5, sox0 in cases:
    times = {"recconv": [], "sox -C 5": [], "sox -C 0": []}
    for _ in range(runs):  # interleaved, so a burst of load hits all alike
        times["recconv"].append(run(ours))
        times["sox -C 5"].append(run(sox5))
        times["sox -C 0"].append(run(sox0))
    best = {k: (min(t[0] for t in v), min(t[1] for t in v)) for k, v in times.items()}
    same = samples_of(ours[-2]) == samples_of(sox5[-1])
    print(f"  {name}: samples {'identical' if same else 'DIFFER'}")
    for k, (wall, cpu) in best.items():
        size = os.path.getsize(ours[-2] if k == "recconv" else (sox5 if k == "sox -C 5" else sox0)[-1])
        print(f"    {k:9s} wall {wall:6.3f}  cpu {cpu:6.3f}  {size / 1e6:6.2f} MB")
    for k in ("sox -C 5", "sox -C 0"):
        print(f"    recconv / {k}: wall {best['recconv'][0] / best[k][0]:.2f}, cpu {best['recconv'][1] / best[k][1]:.2f}")
    if name == "GSM" and not same:
        sys.exit("bench-flac: recconv and SoX disagree on the GSM samples")

print("one hour of GSM speech as:")
print(f"  {'input (GSM)':12s} {os.path.getsize(gsm_dat) / 1e6:6.2f} MB")
for fmt in ("wav", "flac", "opus", "mp3"):
    target = out("size." + fmt)
    subprocess.run([recconv, "-q", "--to", fmt, "-o", target, gsm_dat], check=True)
    size = os.path.getsize(target)
    print(f"  {fmt:12s} {size / 1e6:6.2f} MB  {size * 8 / 3600 / 1000:6.1f} kbit/s")
PY
