#!/usr/bin/env bash
# Builds everything once more with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/) and
# runs every test on it, on a desktop of the run's own (scripts/with-desktop.sh): the decoders,
# recconv, the hostile-input tables, the engine, the media player, the window and the player itself
# (quit_signals_test, the MPRIS window test), all built with the sanitizers. Qt, libpulse and the X
# libraries are not; the one finding of theirs, in libxkbcommon-x11's start-up, is suppressed by name
# in tests/support/asan.supp (see there).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRECPLAY_SANITIZE=ON \
  -DRECPLAY_BUILD_UI=ON -DRECPLAY_BUILD_BENCH=OFF -DRECPLAY_BUILD_FUZZ=OFF >/dev/null
cmake --build build-asan -j2
# Any finding fails its test: leaks too, and use after return on the stack. The suppressions are
# read by every program a test starts, also those it runs as another user (recconv as nobody, for
# files it may not read): a copy anyone can read, as the project's folder may be private (/root).
suppressions=$(mktemp /tmp/recplay-asan-supp.XXXXXX)
trap 'rm -f "$suppressions"' EXIT
cp tests/support/asan.supp "$suppressions"
chmod 0644 "$suppressions"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:suppressions=$suppressions"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash scripts/with-desktop.sh ctest --test-dir build-asan --output-on-failure -j2 --timeout 900
