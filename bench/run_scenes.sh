#!/usr/bin/env bash
# Builds the scene detection benchmark and runs it; arguments go to it (--seconds, --size, --rounds).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target bench_scenes -j"$(nproc)"
exec "$build/bench/bench_scenes" "$@"
