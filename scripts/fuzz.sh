#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz/ and runs each for SECONDS
# (default 60), starting from seed inputs cut from samples/ and from the corpus earlier runs left in
# build-fuzz/fuzz-corpus/. Prints executions and time per target; fails when any target crashes,
# leaks, hangs or breaks an invariant (the input that did it is kept in build-fuzz/fuzz-artifacts/).
#
#   scripts/fuzz.sh [SECONDS]
#   RECPLAY_FUZZ_PARALLEL=2  run two targets at a time (each is single-threaded)
#   RECPLAY_FUZZ_TARGETS="fuzz_wav fuzz_gsm_frames"  run only these
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
parallel=${RECPLAY_FUZZ_PARALLEL:-1}
build=$root/build-fuzz

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (apt-get install clang libclang-rt-14-dev)" >&2; exit 2; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DRECPLAY_BUILD_UI=OFF -DRECPLAY_BUILD_TESTS=OFF -DRECPLAY_BUILD_BENCH=OFF -DRECPLAY_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target fuzzers

all_targets=(fuzz_oki_recording fuzz_ima_recording fuzz_gsm_recording fuzz_gsm_frames fuzz_wav fuzz_archive_names)
read -r -a targets <<<"${RECPLAY_FUZZ_TARGETS:-${all_targets[*]}}"

# Longest input per target: enough to cross the converter frame's chunks (64 pieces; 400 GSM
# records) a few times.
max_len() {
  case $1 in
    fuzz_oki_recording) echo 12000 ;;   # 64 * 80 = 5120
    fuzz_ima_recording) echo 40000 ;;   # 64 * 256 = 16384
    fuzz_gsm_recording) echo 30000 ;;   # 400 * 34 = 13600
    fuzz_gsm_frames) echo 6800 ;;       # 200 records, decoded also as one run
    fuzz_wav) echo 16000 ;;
    fuzz_archive_names) echo 600 ;;
  esac
}

# Seeds: whole pieces, pieces short or over by a byte, chunk edges, and slices of real recordings.
cut() {  # cut SOURCE OFFSET LENGTH DEST
  dd if="$1" of="$4" bs=64K iflag=skip_bytes,count_bytes skip="$2" count="$3" status=none
}
seed() {  # seed TARGET SAMPLE PIECE [PIECES PER CHUNK]
  local dir=$build/fuzz-seeds/$1 sample=$root/samples/$2 piece=$3 chunk=${4:-64} n
  mkdir -p "$dir"
  for n in 0 1 $((piece - 1)) $piece $((piece + 1)) $((2 * piece)) $((chunk * piece - 1)) $((chunk * piece)) \
           $((chunk * piece + 1)) $((130 * piece)); do
    cut "$sample" 0 "$n" "$dir/head-$n"
  done
  for n in 1000 5000 9000; do cut "$sample" "$n" $((8 * piece)) "$dir/slice-$n"; done
}
rm -rf "$build/fuzz-seeds"
seed fuzz_oki_recording P-0003.DAT 80
seed fuzz_ima_recording V-0002.DAT 256
seed fuzz_gsm_recording 0001.DAT 34 400
mkdir -p "$build/fuzz-seeds/fuzz_gsm_frames" "$build/fuzz-seeds/fuzz_wav" "$build/fuzz-seeds/fuzz_archive_names"
for n in 0 10 100 300 500; do
  cut samples/0001.DAT $((34 * n)) 340 "$build/fuzz-seeds/fuzz_gsm_frames/records-$n"
done
for n in 0 400; do  # long enough to be decoded as side-by-side stretches
  cut samples/0001.DAT $((34 * n)) 6800 "$build/fuzz-seeds/fuzz_gsm_frames/run-$n"
done
for f in 0001 P-0003 V-0002; do
  cut "samples/$f.DAT.pcm" 4000 3000 "$build/fuzz-seeds/fuzz_wav/$f"
done
# First byte: 0 temporary name, 1 manifest, 2 NUL manifest, 3 path to mirror, 4 shard.
printf '\0.G-1.wav.recconv-4242@node-7.aB3dE9.tmp' >"$build/fuzz-seeds/fuzz_archive_names/temporary"
printf '\1rec/a.DAT\nrec/b.DAT\n' >"$build/fuzz-seeds/fuzz_archive_names/manifest"
printf '\2rec/a\n.DAT\0rec/b.DAT\0' >"$build/fuzz-seeds/fuzz_archive_names/manifest0"
printf '\3./rec//2019/../a.DAT' >"$build/fuzz-seeds/fuzz_archive_names/mirror"
printf '\4\0013\001\001\001\003auto/4' >"$build/fuzz-seeds/fuzz_archive_names/shard"

mkdir -p "$build/fuzz-artifacts"
run_target() {  # run_target TARGET: fuzzes for $seconds, leaves the log in fuzz-logs/TARGET.log
  local t=$1 corpus=$build/fuzz-corpus/$1 log=$build/fuzz-logs/$1.log
  mkdir -p "$corpus" "$build/fuzz-logs"
  # Inputs that once failed must keep passing.
  local known=()
  [ -d "$root/fuzz/regressions/$t" ] && known=("$root/fuzz/regressions/$t"/*)
  if [ ${#known[@]} -gt 0 ] && ! "$build/bin/$t" "${known[@]}" >"$log" 2>&1; then
    echo "regression input failed" >>"$log"
    return 1
  fi
  "$build/bin/$t" "$corpus" "$build/fuzz-seeds/$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" \
    >>"$log" 2>&1
}

declare -A status
pids=()
for t in "${targets[@]}"; do
  [ -x "$build/bin/$t" ] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
  run_target "$t" & pids+=($!)
  names[${#pids[@]}-1]=$t
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" && status[${names[0]}]=ok || status[${names[0]}]=FAILED
    pids=("${pids[@]:1}"); names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" && status[${names[$i]}]=ok || status[${names[$i]}]=FAILED
done

failed=0
passed=0
printf '%-20s %12s %8s %10s %8s  %s\n' target executions seconds "exec/s" corpus result
for t in "${targets[@]}"; do
  log=$build/fuzz-logs/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  printf '%-20s %12s %8s %10s %8s  %s\n' "$t" "${runs:--}" "${time:--}" "${rate:--}" \
    "$(find "$build/fuzz-corpus/$t" -type f | wc -l)" "${status[$t]}"
  if [ "${status[$t]}" = ok ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "---- $t (log: $log)"
    grep -E -A25 'ERROR:|invariant failed|runtime error|regression input failed' "$log" | head -60 || tail -40 "$log"
    ls "$build/fuzz-artifacts/$t-"* 2>/dev/null || true
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
