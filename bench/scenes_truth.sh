#!/usr/bin/env bash
# Makes the real-footage montage that bench_scenes scores scene detection on, and its truth:
# camera footage, a film trailer and animation shipped in Debian 12 packages, cut into shots
# and joined by ONE FFmpeg run that decodes every clip and encodes one 640x360 25 fps H.264
# file, so that every join lies on a known frame.
#   bash bench/scenes_truth.sh [OUTPUT_FOLDER]     (default: build/scenes-truth)
# Writes montage.mp4 and montage.truth: "cut SECONDS WHAT" for each hard cut, "nocut FROM TO
# WHAT" for each change that is no cut (flash frames, light steps, fades, dissolves, pans).
# The .deb files are kept in ${XIUJIAN_CORPUS_CACHE:-~/.cache/xiujian-corpus}, checked against
# the SHA-256 sums below. Nothing here is committed.
set -euo pipefail
self=$(realpath "$0")
out=$(realpath -m "${1:-$(dirname "$self")/../build/scenes-truth}")
cache=${XIUJIAN_CORPUS_CACHE:-$HOME/.cache/xiujian-corpus}

# package  version  sha256 of the .deb
PACKAGES="
opencv-doc 4.6.0+dfsg-12 4b12681df35878207ac7097dc66184b2ae552e4bf4ddd2af04a0f03ed0b8682a
gem-doc 1:0.94-8 6665f1e36e7788e2b7f19323240f8d085e4fd002b3cded324cef5d0a3f654ea0
renpy-demo 8.0.3+dfsg-1 b7599368598cd7a96e89772d48d7c89327fcc8d4490e0760eceda0bd792025d5
"

# key  package  path inside the package  (what it is)
CLIPS="
V opencv-doc usr/share/doc/opencv-doc/examples/data/vtest.avi
B opencv-doc usr/share/doc/opencv-doc/opencv4/html/box.mp4.gz
C opencv-doc usr/share/doc/opencv-doc/opencv4/html/cup.mp4.gz
T opencv-doc usr/share/doc/opencv-doc/examples/data/tree.avi
M opencv-doc usr/share/doc/opencv-doc/examples/data/Megamind.avi
O renpy-demo usr/share/games/renpy/demo/game/oa4_launch.webm
H gem-doc usr/share/gem/examples/data/homer.avi
A gem-doc usr/share/gem/examples/data/anim-1.mov
"
# V: a fixed camera over a square with people walking (10 fps); B, C: a hand-held camera
# around a box and a cup; T: a tree through a window, a hand comes in and the exposure
# follows; M: an animated film's trailer, four shots of one restaurant table (cuts at 4.13,
# 6.46 and 8.38 s); O: a rocket launch, two cameras (cut at 3.09 s); H, A: short animations.

# Flash frames, light steps and a fast pan, as filters on one shot (n counts its frames).
flash() { echo "lutyuv=y='min(255,val*1.6+110)':u='128+(val-128)/2':v='128+(val-128)/2':enable='between(n,$1,$(($1 + $2 - 1)))'"; }
light_on() { echo "eq=brightness=0.1:contrast=1.2:gamma=1.35:enable='gte(n,$1)'"; }
light_off() { echo "eq=brightness=-0.1:gamma=0.7:enable='gte(n,$1)'"; }
PAN="scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720,crop=640:360:x='320+310*sin(t*2.6)':y='180+120*sin(t*1.7)'"

# key  from (s)  frames at 25 fps  join to the next (cut, fade:FRAMES, dissolve:FRAMES, end)
#   | filter before framing (or -) | filter on the framed shot (or -)
#   | a change within the shot that is no cut: its first frame in the shot and what it is (or -)
SHOTS="
V 2.0 150 cut|-|$(flash 60 2)|60 flash, 2 frames
B 0.0 125 cut|-|$(light_on 62)|62 light switched on
M 0.2 95 cut|-|-|-
M 4.2 55 cut|-|-|-
M 6.52 45 cut|-|-|-
M 8.44 70 fade:12|-|-|-
O 0.0 75 cut|-|-|-
O 3.16 120 dissolve:25|-|-|-
V 30.0 150 cut|-|$(light_off 70)|70 light dimmed
V 60.0 125 cut|-|-|-
V 65.0 125 cut|crop=iw*0.55:ih*0.55:iw*0.4:ih*0.4|-|-
T 0.0 150 cut|-|$(flash 75 1)|75 flash, 1 frame
C 0.0 100 cut|-|-|-
B 8.0 150 cut|-|-|-
H 0.0 85 cut|-|-|-
A 0.0 75 cut|-|-|-
M 0.5 80 cut|$PAN|-|0 fast pan, the whole shot
T 18.0 275 fade:6|-|-|150 a hand enters, the exposure follows
C 4.0 100 cut|-|$(light_off 50)|50 light dimmed
V 40.0 125 dissolve:12|crop=iw/2:ih/2:0:ih/4|-|-
B 3.0 100 cut|-|$(flash 50 3)|50 flash, 3 frames
B 11.0 100 cut|-|-|-
O 0.3 70 cut|-|-|-
O 4.0 100 cut|crop=iw*0.6:ih*0.6:iw*0.3:ih*0.2|$(light_on 40)|40 light switched on
M 9.0 55 cut|-|-|-
V 10.0 150 end|$PAN|-|0 fast pan, the whole shot
"

fps=25
stamp=$(sha256sum "$self" | cut -c1-64)
if [ -f "$out/.stamp" ] && [ "$(cat "$out/.stamp")" = "$stamp" ]; then
    echo "scenes truth: up to date in $out"
    exit 0
fi
rm -rf "$out"
mkdir -p "$out" "$cache"

who="scenes truth"
source "$(dirname "$self")/../scripts/debian_packages.sh"
unpack_packages "$PACKAGES"
declare -A clip_input
inputs=()
count=0
while read -r key package path; do
    [ -n "$key" ] || continue
    file="$unpacked/$package/$path"
    if [[ $file == *.gz ]]; then
        gunzip "$file"
        file=${file%.gz}
    fi
    inputs+=(-i "$file")
    clip_input[$key]=$count
    count=$((count + 1))
done <<< "$CLIPS"

# Every shot framed alike and numbered anew; each join on the running frame count.
graph=""
truth=""
total=0 # frames so far
n=0
join_before=end
add_truth() { truth+="$1"$'\n'; }
seconds() { awk -v f="$1" -v r=$fps 'BEGIN { printf "%.2f", f / r }'; }
while IFS='|' read -r head pre post note; do
    [ -n "$head" ] || continue
    read -r key from frames join <<< "$head"
    chain="[${clip_input[$key]}:v]trim=start=$from,setpts=PTS-STARTPTS"
    [ "$pre" = "-" ] || chain+=",$pre"
    chain+=",scale=640:360:force_original_aspect_ratio=increase,crop=640:360,setsar=1,fps=$fps,format=yuv420p"
    chain+=",tpad=stop_mode=clone:stop=$frames,trim=end_frame=$frames,setpts=N/$fps/TB"
    [ "$post" = "-" ] || chain+=",$post"
    if [[ $join_before == fade:* ]]; then
        chain+=",fade=t=in:nb_frames=${join_before#fade:}"
    fi
    if [[ $join == fade:* ]]; then
        chain+=",fade=t=out:start_frame=$((frames - ${join#fade:})):nb_frames=${join#fade:}"
    fi
    graph+="$chain[s$n];"
    start=$total
    if [ "$n" -eq 0 ]; then
        graph+="[s0]null[r0];"
        total=$frames
    elif [[ $join_before == dissolve:* ]]; then
        overlap=${join_before#dissolve:}
        start=$((total - overlap))
        graph+="[r$((n - 1))][s$n]xfade=transition=fade:duration=$(seconds "$overlap"):offset=$(seconds "$start"),setpts=N/$fps/TB[r$n];"
        add_truth "nocut $(seconds "$start") $(seconds "$total") dissolve of $overlap frames"
        total=$((start + frames))
    else
        graph+="[r$((n - 1))][s$n]concat=n=2:v=1:a=0,settb=1/$fps,setpts=N/$fps/TB[r$n];"
        if [ "$join_before" = cut ]; then
            add_truth "cut $(seconds "$start") $previous_key to $key"
        else
            fade=${join_before#fade:}
            add_truth "nocut $(seconds $((start - fade))) $(seconds $((start + fade))) fade through black, $fade frames each way"
        fi
        total=$((start + frames))
    fi
    if [ "$note" != "-" ]; then
        read -r at what <<< "$note"
        # A pan goes on to the end of its shot; any other change is over within a few frames.
        to=$((start + at + 4))
        [[ $what != *pan* ]] || to=$((start + frames))
        add_truth "nocut $(seconds $((start + at))) $(seconds "$to") $what"
    fi
    previous_key=$key
    join_before=$join
    n=$((n + 1))
done <<< "$SHOTS"
graph=${graph%;}

ffmpeg -nostdin -hide_banner -loglevel error -y "${inputs[@]}" -filter_complex "$graph" \
    -map "[r$((n - 1))]" -c:v libx264 -preset veryfast -crf 20 -g 250 -pix_fmt yuv420p \
    "$out/montage.part.mp4"
mv "$out/montage.part.mp4" "$out/montage.mp4"
# The frames written are the frames counted: a join off by one frame would move the truth.
written=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$out/montage.mp4")
if [ "$written" != "$total" ]; then
    echo "scenes truth: montage has $written frames, $total expected" >&2
    exit 1
fi
printf '%s' "$truth" > "$out/montage.truth"
rm -rf "$unpacked"
echo "$stamp" > "$out/.stamp"
echo "scenes truth: $(grep -c '^cut' "$out/montage.truth") cuts, $(grep -c '^nocut' "$out/montage.truth") changes that are no cut, $(seconds "$total") s in $out"
