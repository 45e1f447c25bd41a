#!/usr/bin/env bash
# Builds the scene detection benchmark and runs it on the two montages of real footage that
# bench/scenes_truth.sh makes (kept in build/scenes-truth): the one the rules were tuned on,
# then the held-out one. With --generated it runs on generated shots instead; further
# arguments go to it (--seconds, --size, --rounds, --keep).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target bench_scenes -j"$(nproc)"
if [ "${1:-}" = "--generated" ]; then
    shift
    exec "$build/bench/bench_scenes" "$@"
fi
bash bench/scenes_truth.sh "$build/scenes-truth"
for montage in montage held-out; do
    "$build/bench/bench_scenes" --truth "$build/scenes-truth" --montage "$montage" --rounds 3 "$@"
done
