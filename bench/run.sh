#!/usr/bin/env bash
# Builds the split benchmark and runs it; arguments go to it (--seconds, --copy-pairs, --encode-pairs).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target bench_split -j"$(nproc)"
exec "$build/bench/bench_split" "$@"
