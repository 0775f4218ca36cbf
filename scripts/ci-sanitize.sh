#!/usr/bin/env bash
# Builds the tests once more with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/) and
# runs them: the decoders, recconv (itself built with the sanitizers) and the hostile-input tables.
# The window is left out (RECPLAY_BUILD_UI=OFF): Qt, its platform plugins and the sound stack are
# not built with the sanitizers, report leaks of their own at exit, and the window's code reaches the
# decoders only through ConvertRecording, which the tests here cover.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRECPLAY_SANITIZE=ON \
  -DRECPLAY_BUILD_UI=OFF -DRECPLAY_BUILD_BENCH=OFF -DRECPLAY_BUILD_FUZZ=OFF >/dev/null
cmake --build build-asan -j2
# Any finding fails its test: leaks too, and use after return on the stack.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j2 --timeout 900
