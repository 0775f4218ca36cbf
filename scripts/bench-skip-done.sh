#!/usr/bin/env bash
# Times --skip-done on a finished run: CALLS recordings (default 10,000 GSM calls of CALL_SECONDS = 30 s,
# in 100 folders) are converted to FLAC with --report, then the same command is run again with
# --skip-done on that report. The second run reads each recording for its SHA-256 and never looks
# at an output (strace counts the system calls that name the output folder: 0). Prints the wall
# and CPU time of each resumed run (every other one without --report), the best of those with a
# report, and what the first run took.
#
#   scripts/bench-skip-done.sh          CALLS=2000 CALL_SECONDS=60 RUNS=5 scripts/bench-skip-done.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
calls=${CALLS:-10000}
seconds=${CALL_SECONDS:-30}
runs=${RUNS:-6}
recconv=$build/bin/recconv
if [ ! -x "$recconv" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target recconv >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - "$root/samples/0001.DAT" "$calls" "$seconds" <<'PY'
import os, sys
sample, calls, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(sample, "rb").read()
records = [data[i:i + 34] for i in range(0, len(data) - 33, 34)]
for i in range(calls):
    folder = f"rec/{i % 100:02d}"
    os.makedirs(folder, exist_ok=True)
    n = seconds * 50
    # Each call different: the records start at another place.
    body = b"".join(records[(i + k) % len(records)] for k in range(n))
    open(f"{folder}/{100000 + i}.DAT", "wb").write(body)
PY

start=$(date +%s.%N)
"$recconv" -q --to flac --report first.jsonl -d out rec
first=$(echo "$(date +%s.%N) - $start" | bc)

python3 - "$recconv" "$runs" "$calls" "$first" <<'PY'
import os, subprocess, sys, time
recconv, runs, calls, first = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
best = None
for r in range(runs):
    if r % 2 == 0 and os.path.exists("again.jsonl"):
        os.remove("again.jsonl")
    t0 = time.perf_counter()
    p = subprocess.Popen([recconv, "-q", "--to", "flac", "--skip-done", "first.jsonl", "--report", "again.jsonl",
                          "-d", "out", "rec"] if r % 2 == 0 else
                         [recconv, "-q", "--to", "flac", "--skip-done", "first.jsonl", "-d", "out", "rec"])
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("bench-skip-done: the resumed run failed")
    cpu = usage.ru_utime + usage.ru_stime
    print(f"  run {r + 1}{' (with --report)' if r % 2 == 0 else ' (no report)'}: wall {wall:.2f} s, cpu {cpu:.2f} s")
    if r % 2 == 0:
        best = (wall, cpu) if best is None or wall < best[0] else best
lines = open("again.jsonl").read().splitlines()
skipped = sum('"status": "skipped"' in l for l in lines)
size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk("rec") for f in fs)
print(f"{calls} calls ({size / 1e6:.0f} MB of recordings); first run (FLAC, with --report): {first:.1f} s")
print(f"--skip-done with --report: {skipped} of {len(lines)} skipped; best: wall {best[0]:.2f} s, cpu {best[1]:.2f} s")
PY
strace -f -qq -e trace=%file,%desc -o trace.txt "$recconv" -q --to flac --skip-done first.jsonl -d out rec
# A system call whose path is in the output folder (not the report's text that read() shows).
echo "system calls on the output folder during --skip-done: $(grep -cE '\((AT_FDCWD, )?"(\./)?out[/"]' trace.txt || true)"
