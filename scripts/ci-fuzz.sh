#!/usr/bin/env bash
# CI's fuzzing: every libFuzzer target for a short, bounded time (SECONDS each, default 60; two at a
# time on CI's two cores), from seeds cut from the samples. Fails on any crash, sanitizer finding,
# hang or broken invariant; the input that caused it is kept in build-fuzz/fuzz-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
RECPLAY_FUZZ_PARALLEL=${RECPLAY_FUZZ_PARALLEL:-2} exec bash scripts/fuzz.sh "${1:-60}"
