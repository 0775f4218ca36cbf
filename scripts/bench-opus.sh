#!/usr/bin/env bash
# Measures what each Opus complexity (0..10) costs and gives at recconv's bit rate, to choose the
# default by measurement: the bundled calls and a table of spoken sentences (espeak-ng, several
# voices and languages, passed through the recorders' own GSM 06.10 codec with libgsm's toast)
# are converted with --to opus --opus-complexity C, decoded at 8000 samples per second by opusdec
# and compared with recconv's WAV of the same recording after alignment:
#   SNR     the whole signal against the difference, dB
#   segSNR  the mean of 20 ms frames' SNR where the call is not silent (clamped to -10..35 dB)
#   LSD     log-spectral distance over 300..3400 Hz in 32 ms frames that are not silent, dB (lower
#           is better)
#   cpu     CPU time (user + system) of one recconv -j 1 over the whole set, best of RUNS runs,
#           and the speed as times real time
#
#   scripts/bench-opus.sh                 RUNS=5 scripts/bench-opus.sh
#
# Needs espeak-ng, sox, libgsm-tools (toast), opus-tools and python3-numpy (Debian packages).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
runs=${RUNS:-3}
recconv=$build/bin/recconv
python=/usr/bin/python3  # Debian's, with python3-numpy

for tool in espeak-ng sox toast opusdec; do
  command -v "$tool" >/dev/null || { echo "bench-opus: $tool not found" >&2; exit 1; }
done
"$python" -c 'import numpy' 2>/dev/null || { echo "bench-opus: python3-numpy not found" >&2; exit 1; }
if [ ! -x "$recconv" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target recconv >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
cp "$root"/samples/*.DAT "$work/corpus/"

# The table of speech: sentences of telephone calls, each in several voices, at 8 kHz through GSM.
sentences=(
  "en|Good morning, this is the customer service line. How can I help you today?"
  "en|I would like to check the balance of my account and the last three payments."
  "en|Could you spell your surname for me, please? Thank you, and your date of birth?"
  "en-us|The delivery was scheduled for Tuesday between nine and twelve, but nobody came."
  "en-us|Please hold the line while I transfer you to the billing department."
  "cmn|您好，这里是客户服务中心，请问有什么可以帮您？"
  "cmn|我想查询一下上个月的账单，还有最近三笔付款记录。"
  "cmn|请您稍等，我帮您转接到技术支持部门。"
  "de|Guten Tag, ich rufe wegen der Rechnung vom letzten Monat an."
  "es|Buenas tardes, quisiera cambiar la dirección de entrega de mi pedido."
  "fr|Bonjour, je voudrais annuler mon rendez-vous de jeudi prochain."
)
variants=("" "+f3" "+m5")
i=0
for entry in "${sentences[@]}"; do
  voice=${entry%%|*}
  text=${entry#*|}
  for variant in "${variants[@]}"; do
    i=$((i + 1))
    espeak-ng -v "$voice$variant" -s 150 -w "$work/s.wav" "$text" 2>/dev/null
    sox -q "$work/s.wav" -r 8000 -c 1 -b 16 -e signed-integer -t raw "$work/s.raw" gain -n -12
    toast -l -c "$work/s.raw" > "$work/s.gsm"
    # A recorder's record is the 33-byte frame and one byte more.
    "$python" -c 'import sys; d = open(sys.argv[1], "rb").read(); open(sys.argv[2], "wb").write(b"".join(d[i:i+33] + b"\0" for i in range(0, len(d) - 32, 33)))' \
      "$work/s.gsm" "$work/corpus/speech-$(printf %02d $i).DAT"
  done
done

"$recconv" -q -d "$work/wav" "$work/corpus"

"$python" - "$recconv" "$work" "$runs" <<'PY'
import glob, os, subprocess, sys, time
import numpy as np

recconv, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = sorted(os.path.basename(p)[:-4] for p in glob.glob(os.path.join(work, "corpus", "*.DAT")))

def samples(path):
    data = open(path, "rb").read()
    return np.frombuffer(data[44:], dtype="<i2").astype(np.float64)

reference = {n: samples(os.path.join(work, "wav", n + ".wav")) for n in names}
seconds = sum(len(r) for r in reference.values()) / 8000
calls = [n for n in names if not n.startswith("speech-")]

def measure(ref, dec):
    n = min(len(ref), len(dec))
    ref, dec = ref[:n], dec[:n]
    # Alignment: the lag (within 10 ms) that correlates best; opusdec trims the pre-skip, so 0.
    best, lag = None, 0
    for l in range(-80, 81):
        a = ref[max(0, l):n + min(0, l)]
        b = dec[max(0, -l):n - max(0, l)]
        c = float(np.dot(a, b))
        if best is None or c > best:
            best, lag = c, l
    a = ref[max(0, lag):n + min(0, lag)]
    b = dec[max(0, -lag):n - max(0, lag)]
    noise = a - b
    snr = 10 * np.log10(np.sum(a * a) / max(np.sum(noise * noise), 1e-9))
    frame = 160
    k = len(a) // frame
    fa = a[:k * frame].reshape(k, frame)
    fn = noise[:k * frame].reshape(k, frame)
    ea = np.sum(fa * fa, axis=1)
    en = np.sum(fn * fn, axis=1)
    loud = ea > frame * 100.0 ** 2  # frames above -50 dBFS RMS
    seg = np.clip(10 * np.log10(ea[loud] / np.maximum(en[loud], 1e-9)), -10, 35)
    # Spectra of 32 ms frames starting where the 20 ms frames start, over the telephone band
    # (300..3400 Hz), in the frames that are not silent.
    window = np.hanning(256)
    m = min((len(a) - 256) // frame + 1, k)
    band = slice(10, 109)
    spectra = []
    for x in (a, b):
        frames = np.stack([x[j * frame:j * frame + 256] * window for j in range(m)])
        spectra.append(10 * np.log10(np.abs(np.fft.rfft(frames, axis=1))[:, band] ** 2 + 1.0))
    d = (spectra[0] - spectra[1])[loud[:m]]
    lsd = float(np.mean(np.sqrt(np.mean(d * d, axis=1)))) if len(d) else 0.0
    return snr, float(np.mean(seg)) if len(seg) else 0.0, lsd, lag

print(f"{len(names)} recordings ({len(calls)} bundled calls, {len(names) - len(calls)} spoken sentences), "
      f"{seconds:.1f} s of audio; CPU best of {runs} runs")
print("complexity | SNR dB calls / speech | segSNR dB calls / speech | LSD dB calls / speech | kbit/s | cpu s | x real time")
rows = []
for c in range(11):
    out = os.path.join(work, f"opus{c}")
    cpu = None
    for _ in range(runs):
        subprocess.run(["rm", "-rf", out], check=True)
        proc = subprocess.Popen([recconv, "-q", "-j", "1", "--to", "opus", "--opus-complexity", str(c), "-d", out,
                                 os.path.join(work, "corpus")])
        _, status, usage = os.wait4(proc.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("bench-opus: recconv failed")
        t = usage.ru_utime + usage.ru_stime
        cpu = t if cpu is None else min(cpu, t)
    scores = {"calls": [], "speech": []}
    size = 0
    for n in names:
        opus = os.path.join(out, n + ".opus")
        size += os.path.getsize(opus)
        dec = os.path.join(out, n + ".dec.wav")
        subprocess.run(["opusdec", "--quiet", "--rate", "8000", opus, dec], check=True)
        decoded = samples(dec)
        if len(decoded) != len(reference[n]):
            sys.exit(f"bench-opus: {n}: {len(decoded)} samples decoded, {len(reference[n])} converted")
        scores["calls" if n in calls else "speech"].append(measure(reference[n], decoded))
    mean = {k: np.mean(np.array(v)[:, :3], axis=0) for k, v in scores.items()}
    lags = {int(v[3]) for vs in scores.values() for v in vs}
    rows.append((c, mean, size * 8 / seconds / 1000, cpu, seconds / cpu))
    print(f"{c:10d} | {mean['calls'][0]:5.2f} / {mean['speech'][0]:5.2f} | {mean['calls'][1]:5.2f} / {mean['speech'][1]:5.2f}"
          f" | {mean['calls'][2]:5.2f} / {mean['speech'][2]:5.2f} | {size * 8 / seconds / 1000:5.2f} | {cpu:5.3f} | {seconds / cpu:6.0f}"
          + ("" if lags == {0} else f"   (lags {sorted(lags)})"))
PY
