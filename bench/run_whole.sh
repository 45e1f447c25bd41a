#!/usr/bin/env bash
# The whole run a user waits for, against FFmpeg's own segment muxer on the same file and
# piece length: `xiujian-cli split` (probe, keyframe listing, the cut, every piece read back
# and checked) beside `ffmpeg -f segment` (the cut alone). Runs alternate in pairs (C B, B C,
# ...) so that a shared machine's drifts fall on both sides; the ratio shown is the median of
# the pairs' ratios. "cold" drops the source from the page cache before each run
# (posix_fadvise through dd, no root needed), "warm" reads it again from memory.
# Arguments: pairs per workload (default 5). BUILD_DIR picks the build folder; ONLY, when
# set, runs just the workloads whose name contains it (ONLY=clips).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
pairs=${1:-5}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target xiujian-cli -j"$(nproc)" >/dev/null
cli=$(realpath "$build/cli/xiujian-cli")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
drop_cache() { for f in "$@"; do dd if="$f" iflag=nocache count=0 status=none; done; }

echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Generating 60 s of 1280x720 H.264 (keyframe every 2 s, B-frames) + AAC, then 10 and 60 minutes of it ..."
ffmpeg -v error -f lavfi -i "testsrc2=size=1280x720:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t 60 -c:v libx264 -preset ultrafast -g 60 -bf 2 -c:a aac -b:a 128k "$work/minute.mp4"
ffmpeg -v error -i "$work/minute.mp4" -t 10 -c copy "$work/clip.mp4"
for n in 10 60; do
    : >"$work/list.txt"
    for _ in $(seq "$n"); do echo "file 'minute.mp4'" >>"$work/list.txt"; done
    ffmpeg -v error -f concat -safe 0 -i "$work/list.txt" -c copy "$work/long$n.mp4"
done
mkdir "$work/batch"
for i in $(seq -w 1 20); do cp "$work/clip.mp4" "$work/batch/clip$i.mp4"; done

# One workload: NAME EVERY CACHE FILE...; prints the median wall times and ratio.
measure() {
    local name=$1 every=$2 cache=$3
    shift 3
    [ -z "${ONLY:-}" ] || [[ "$name" == *"$ONLY"* ]] || return 0
    local ratios=() cli_times=() bare_times=()
    run_cli() {
        rm -rf "$work/out" && mkdir "$work/out"
        [ "$cache" = cold ] && drop_cache "$@"
        local start; start=$(now)
        "$cli" split --every "$every" -o "$work/out" "$@" >/dev/null 2>&1
        echo "$(now) - $start" | bc
    }
    run_bare() {
        rm -rf "$work/out" && mkdir "$work/out"
        [ "$cache" = cold ] && drop_cache "$@"
        local start; start=$(now)
        local i=0
        for f in "$@"; do
            i=$((i + 1))
            ffmpeg -v error -i "$f" -map 0 -c copy -f segment -segment_time "$every" -reset_timestamps 1 \
                "$work/out/f${i}_%03d.mp4"
        done
        echo "$(now) - $start" | bc
    }
    for p in $(seq "$pairs"); do
        local c b
        if [ $((p % 2)) -eq 1 ]; then c=$(run_cli "$@"); b=$(run_bare "$@"); else b=$(run_bare "$@"); c=$(run_cli "$@"); fi
        cli_times+=("$c"); bare_times+=("$b"); ratios+=("$(echo "scale=4; $c / $b" | bc)")
    done
    median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
    printf '%-34s %-5s %6d %9.2f %9.2f %8.2f  %s-%s\n' "$name" "$cache" "$pairs" \
        "$(median "${cli_times[@]}")" "$(median "${bare_times[@]}")" "$(median "${ratios[@]}")" \
        "$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)" "$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)"
}

echo
printf '%-34s %-5s %6s %9s %9s %8s  %s\n' "workload" "cache" "pairs" "split s" "bare s" "ratio" "spread"
for cache in warm cold; do
    measure "10 s clip, every 2 s" 2 "$cache" "$work/clip.mp4"
    measure "10 min 720p, every 60 s" 60 "$cache" "$work/long10.mp4"
    measure "10 min 720p, every 5 s (120 pieces)" 5 "$cache" "$work/long10.mp4"
    measure "60 min 720p, every 60 s" 60 "$cache" "$work/long60.mp4"
    measure "20 clips of 10 s, every 5 s" 5 "$cache" "$work"/batch/*.mp4
done
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
