#!/usr/bin/env bash
# recconv.exe under Wine makes what the Linux build makes: the same verdict on every input, the same
# WAV and FLAC bytes, and Opus and MP3 files that decode (opusdec, mpg123) to the same samples. The
# inputs are the sample recordings, seeds cut from them as fuzz.sh cuts them, and the recordings of
# the fuzz corpus (build-fuzz/, as scripts/fuzz.sh leaves it). The lossy outputs of the fuzz corpus
# are not compared: the encoders' psychoacoustics lean on the C library's floating-point functions,
# which differ between glibc and Windows in the last bit, and on fuzzed noise one MP3 of the corpus
# came out differently while its WAV was the same.
#   compare_with_linux.sh RECCONV.EXE LINUX_RECCONV SOURCE_DIR
# Wine's prefix is the caller's (WINEPREFIX).
set -euo pipefail
exe=$(realpath "$1")
linux=$(realpath "$2")
source=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The inputs, named as their encoding asks: P- for the nibble ADPCM, V- for IMA, others GSM.
mkdir in
cp "$source"/samples/*.DAT in/
cut_seeds() {  # cut_seeds SAMPLE PREFIX PIECE
  local n
  for n in 1 $(($3 - 1)) $3 $(($3 + 1)) $((2 * $3)) $((64 * $3 - 1)) $((64 * $3 + 1)) $((130 * $3)); do
    head -c "$n" "$source/samples/$1" >"in/$2seed-head-$n.DAT"
  done
}
cut_seeds P-0003.DAT P- 80
cut_seeds V-0002.DAT V- 256
cut_seeds 0001.DAT "" 34
corpus=0
for target in oki:P- ima:V- gsm:; do
  folder=$source/build-fuzz/fuzz-corpus/fuzz_${target%%:*}_recording
  [ -d "$folder" ] || continue
  for f in "$folder"/*; do
    [ -f "$f" ] || continue
    cp "$f" "in/${target#*:}corpus-$(basename "$f").DAT"
    corpus=$((corpus + 1))
  done
done
echo "inputs: $(ls in | wc -l) ($corpus from the fuzz corpus)"

# One run per output kind and build; the report tells which inputs each build converted.
verdicts() {  # the input, status and samples of each report line, sorted
  sed -n 's/^{"input": "\([^"]*\)".*"samples": \([0-9]*\),.*"status": "\([a-z]*\)".*/\1 \3 \2/p' "$1" | sort
}
failed=0
for kind in wav flac opus mp3; do
  "$linux" -q --to "$kind" --report "linux-$kind.jsonl" -d "linux-$kind" in 2>/dev/null || true
  wine "$exe" -q --to "$kind" --report "windows-$kind.jsonl" -d "windows-$kind" in 2>/dev/null || true
  if ! diff <(verdicts "linux-$kind.jsonl") <(verdicts "windows-$kind.jsonl") >"verdicts-$kind.diff"; then
    echo "$kind: the builds disagree on what converts:"
    head -20 "verdicts-$kind.diff"
    failed=1
  fi
  same=0
  differ=0
  skipped=0
  for out in "linux-$kind"/*; do
    name=$(basename "$out")
    other="windows-$kind/$name"
    case $kind:$name in
      opus:*corpus-* | mp3:*corpus-*)
        [ -s "$other" ] || { differ=$((differ + 1)); echo "$kind: $name missing"; }
        skipped=$((skipped + 1))
        continue
        ;;
    esac
    case $kind in
      wav | flac) cmp -s "$out" "$other" ;;
      opus) cmp -s <(opusdec --quiet --no-dither "$out" - 2>/dev/null) <(opusdec --quiet --no-dither "$other" - 2>/dev/null) ;;
      mp3) cmp -s <(mpg123 -q -s "$out" 2>/dev/null) <(mpg123 -q -s "$other" 2>/dev/null) ;;
    esac && same=$((same + 1)) || { differ=$((differ + 1)); echo "$kind: $name differs"; }
  done
  converted=$(verdicts "linux-$kind.jsonl" | grep -c ' converted ' || true)
  echo "$kind: $converted converted by both, $same outputs equal, $differ differ, $skipped of the fuzz corpus not compared"
  if [ "$differ" -ne 0 ] || [ "$((same + skipped))" -ne "$converted" ] || [ "$same" -eq 0 ]; then
    failed=1
  fi
done
exit $failed
