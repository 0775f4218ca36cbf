#!/usr/bin/env bash
# Times recconv.exe under Wine against the Linux build on one hour of GSM 06.10 records (180,000
# records of 34 bytes, the sample recording repeated), to WAV and to FLAC, checks that both give the
# same bytes, and prints the best of several runs of each side by side with their ratio.
#
#   scripts/bench-windows.sh
#   RUNS=9 scripts/bench-windows.sh
#
# recconv is taken from build/bin and recconv.exe from build-windows/bin (scripts/test-windows.sh
# builds both). CPU time is the process's user + system time plus what the Wine server spent
# meanwhile (Wine's system calls partly run there); "startup" is the same for `--version`, Wine's
# cost of starting any program, which the conversion figure leaves out. The machine may be shared:
# the minimum over RUNS runs is the figure to quote. Wine gets a prefix of its own for the run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
linux=$root/build/bin/recconv
windows=$root/build-windows/bin/recconv.exe
for f in "$linux" "$windows"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "bench-windows: $f is missing (run scripts/test-windows.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
export WINEPREFIX=$work/prefix HOME=$work WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$WINEPREFIX"  # the server runs in it
wineserver -p >/dev/null 2>&1 </dev/null
wineboot --init >/dev/null 2>&1 </dev/null

python3 - "$root/samples/0001.DAT" "$work" "$runs" "$linux" "$windows" <<'PY'
import os, subprocess, sys, time

sample, work, runs, linux, windows = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
RECORDS = 180_000  # one hour: 20 ms per record

data = open(sample, "rb").read()
speech = [data[i:i + 34] for i in range(0, len(data) - 33, 34)]
dat = os.path.join(work, "hour.DAT")  # a name without P- or V-: GSM
with open(dat, "wb") as f:
    f.write(b"".join(speech[i % len(speech)] for i in range(RECORDS)))

def wineserver_cpu():
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0.0
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)
            if fields[0].endswith("(wineserver"):
                parts = fields[1].split()
                total += (int(parts[11]) + int(parts[12])) / ticks
        except (OSError, ValueError, IndexError):
            pass
    return total

def run(argv):
    server = wineserver_cpu()
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, cwd=work)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench-windows: {' '.join(argv)} failed")
    return wall, usage.ru_utime + usage.ru_stime + wineserver_cpu() - server

sides = {"linux": [linux], "wine": ["wine", windows]}
rows = []
for kind in ("wav", "flac"):
    results = {name: [] for name in sides}
    for _ in range(runs):  # interleaved, so a burst of load hits both alike
        for name, program in sides.items():
            results[name].append(run(program + ["-q", "-j", "1", "--to", kind, "-o", f"{name}.{kind}", "hour.DAT"]))
    with open(os.path.join(work, f"linux.{kind}"), "rb") as a, open(os.path.join(work, f"wine.{kind}"), "rb") as b:
        if a.read() != b.read():
            sys.exit(f"bench-windows: the two {kind} outputs differ")
    rows.append((kind, {name: (min(t[0] for t in r), min(t[1] for t in r)) for name, r in results.items()}))
startup = {name: min(run(program + ["--version"]) for _ in range(runs)) for name, program in sides.items()}

print(f"{RECORDS} records of GSM (one hour), {runs} runs each, best of each; outputs identical")
print(f"  {'':14s} {'Linux':>22s} {'Wine':>22s}   Wine/Linux")
print(f"  {'startup':14s} wall {startup['linux'][0]:5.2f} cpu {startup['linux'][1]:5.2f} s"
      f"   wall {startup['wine'][0]:5.2f} cpu {startup['wine'][1]:5.2f} s")
for kind, best in rows:
    lw, lc = best["linux"]
    ww, wc = best["wine"]
    print(f"  {'to ' + kind:14s} wall {lw:5.2f} cpu {lc:5.2f} s   wall {ww:5.2f} cpu {wc:5.2f} s"
          f"   cpu {wc / lc:.2f}")
    net_l = lc - startup["linux"][1]
    net_w = wc - startup["wine"][1]
    print(f"  {'  less startup':14s}           cpu {net_l:5.2f} s              cpu {net_w:5.2f} s"
          f"   cpu {net_w / net_l:.2f}")
PY
