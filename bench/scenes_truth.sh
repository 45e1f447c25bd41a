#!/usr/bin/env bash
# Makes the real-footage montages that bench_scenes scores scene detection on, and their
# truth: camera footage, a film trailer, a game's rendered movies and animation shipped in
# Debian 12 packages, cut into shots and joined by ONE FFmpeg run per montage that decodes
# every clip and encodes one 640x360 25 fps H.264 file, so that every join lies on a known
# frame.
#   bash bench/scenes_truth.sh [OUTPUT_FOLDER]     (default: build/scenes-truth)
# Writes montage.mp4 and montage.truth, and held-out.mp4 and held-out.truth: "cut SECONDS
# WHAT" for each hard cut, "nocut FROM TO WHAT" for each change that is no cut (flash
# frames, light steps, fades, dissolves, pans, zooms). The rules are tuned on the first;
# the second, of other shots, shows how they carry over.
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
python3-imageio 2.4.1-5 4467164fe9fc96f24ef2a50133ef71734294116845c3fc28ca5b102e1d6041e8
python-kivy-examples 2.1.0-1 ad619d8291a888b59e6f1942db52ad7f3c03373c195d6fc449fbf01721b4f4a1
planetblupi-common 1.14.2-3 4b0c6381e7f72e44585cb0ae766d33d40627c866dee0b4447c77bbc42df87304
lebiniou-data 3.66.0-1 22625deade3a04b0595efb883c8278cf3e208298bd583700e2e41c457ef61e5f
forensics-samples-files 1.1.4-5 8710c751be1a71a88e343540ea1a5cab1fd349c2bcdf07626a27cfe68689e7c4
python3-mecavideo 8.0~rc5-1 ddbf099d3d5a412ee664a8628d331752b17abb4b857e3a100f694eed9670df78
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
K python3-imageio usr/lib/python3/dist-packages/imageio/resources/images/cockatoo.mp4
Y python-kivy-examples usr/share/kivy-examples/widgets/cityCC0.mpg
P5 planetblupi-common usr/share/planetblupi/movie/play105.mkv
P8 planetblupi-common usr/share/planetblupi/movie/play108.mkv
P16 planetblupi-common usr/share/planetblupi/movie/play116.mkv
P18 planetblupi-common usr/share/planetblupi/movie/play118.mkv
W9 planetblupi-common usr/share/planetblupi/movie/win129.mkv
HI planetblupi-common usr/share/planetblupi/movie/history2.mkv
L1 lebiniou-data usr/share/lebiniou/vue/media/lebiniou-2021-06-10_12-19-53.mp4
L2 lebiniou-data usr/share/lebiniou/vue/media/lebiniou-2021-06-10_12-23-40.mp4
L3 lebiniou-data usr/share/lebiniou/vue/media/lebiniou-2021-06-10_12-34-46.mp4
L4 lebiniou-data usr/share/lebiniou/vue/media/lebiniou-2021-06-10_12-23-00.mp4
L5 lebiniou-data usr/share/lebiniou/vue/media/lebiniou-2021-06-10_12-28-28.mp4
D forensics-samples-files usr/share/forensics-samples/original-files/movie1/VID_20191220_170832.mp4
S forensics-samples-files usr/share/forensics-samples/original-files/movie2/movie-hello.mp4
J python3-mecavideo usr/share/pymecavideo/data/video/balle-jbart.mp4
SA forensics-samples-files usr/share/forensics-samples/original-files/movie2/movie-hello.avi
R python3-mecavideo usr/share/pymecavideo/data/video/retroMars2018.avi
P1 planetblupi-common usr/share/planetblupi/movie/play101.mkv
P3 planetblupi-common usr/share/planetblupi/movie/play103.mkv
P7 planetblupi-common usr/share/planetblupi/movie/play107.mkv
P10 planetblupi-common usr/share/planetblupi/movie/play110.mkv
P13 planetblupi-common usr/share/planetblupi/movie/play113.mkv
P19 planetblupi-common usr/share/planetblupi/movie/play119.mkv
P24 planetblupi-common usr/share/planetblupi/movie/play124.mkv
W5 planetblupi-common usr/share/planetblupi/movie/win005.mkv
L6 lebiniou-data usr/share/lebiniou/vue/media/lebiniou-2021-06-10_12-17-47.mp4
L7 lebiniou-data usr/share/lebiniou/vue/media/lebiniou-2021-06-10_12-24-29.mp4
L8 lebiniou-data usr/share/lebiniou/vue/media/lebiniou-2021-06-10_12-27-41.mp4
L9 lebiniou-data usr/share/lebiniou/vue/media/lebiniou-2021-06-10_12-32-58.mp4
L10 lebiniou-data usr/share/lebiniou/vue/media/lebiniou-2021-06-10_12-35-23.mp4
L11 lebiniou-data usr/share/lebiniou/vue/media/lebiniou-2021-06-10_12-19-19.mp4
"
# V: a fixed camera over a square with people walking (10 fps); B, C: a hand-held camera
# around a box and a cup; T: a tree through a window, a hand comes in and the exposure
# follows; M: an animated film's trailer, four shots of one restaurant table (cuts at 4.13,
# 6.46 and 8.38 s); O: a rocket launch, two cameras (cut at 3.09 s); H, A: short animations.
# K: a hand-held camera on a cockatoo that comes close and moves off (20 fps); Y: a city
# at night, one cut at 4.64 s; P5, P8, P16, P18, W9, HI: a game's rendered movies at 12 fps
# (a camera rocking, flickering light, two fast zooms, a teleporter's frames of
# noise); L1..L5: abstract animations, the first four busy all over; D: a phone's video of a
# dog; S: a screen recording; J: a fixed camera on a room where a ball is thrown. For the
# held-out montage only: more of the game's movies (P1..W5, the camera flying in on two),
# more animations (L6..L11), the screen recording as AVI (SA) and dots on black (R).

# Flash frames, light steps and a fast pan, as filters on one shot (n counts its frames).
flash() { echo "lutyuv=y='min(255,val*1.6+110)':u='128+(val-128)/2':v='128+(val-128)/2':enable='between(n,$1,$(($1 + $2 - 1)))'"; }
light_on() { echo "eq=brightness=0.1:contrast=1.2:gamma=1.35:enable='gte(n,$1)'"; }
light_off() { echo "eq=brightness=-0.1:gamma=0.7:enable='gte(n,$1)'"; }
PAN="scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720,crop=640:360:x='320+310*sin(t*2.6)':y='180+120*sin(t*1.7)'"
# A whip pan: still, then across the picture in 0.3 s, speeding up and slowing down,
# blurred as a camera's exposure blurs it, then still again.
WHIP="fps=25,scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720,crop=640:360:x='320*(1-cos(PI*min(1,max(0,(t-1.5)/0.3))))':y=200,tmix=frames=5"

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
V 10.0 150 cut|$PAN|-|0 fast pan, the whole shot
Y 0.0 116 cut|-|-|-
Y 4.64 74 cut|-|-|-
L1 2.0 75 cut|-|-|-
L2 1.0 75 cut|-|-|-
L3 2.0 75 cut|-|-|-
L4 3.0 75 cut|-|-|-
K 5.5 90 cut|-|-|0 fast motion close to the camera, the whole shot
P5 2.0 90 cut|-|-|0 the camera rocks, the whole shot
P8 0.0 105 cut|-|-|-
D 0.0 40 cut|-|-|-
J 0.0 100 cut|-|-|-
V 20.0 100 cut|$WHIP|-|0 a whip pan across the square, the whole shot
P18 0.4 75 cut|-|-|0 a fast zoom, the whole shot
HI 8.0 75 cut|-|-|0 frames of noise come and go, the whole shot
S 0.0 100 cut|-|-|-
T 8.0 100 cut|$WHIP|-|0 a whip pan across the window, the whole shot
W9 10.5 62 cut|-|-|0 a fast zoom, the whole shot
K 0.0 100 cut|-|-|-
P16 1.0 100 cut|-|-|0 the light flickers, the whole shot
L5 1.0 75 end|-|-|-
"

# Other shots, in the same form, that the rules were not tuned on.
HELD_OUT="
P1 0.0 100 cut|-|-|-
L6 0.0 75 cut|-|-|-
P3 0.0 125 cut|-|$(flash 60 2)|60 flash, 2 frames
L7 1.0 75 cut|-|$(light_on 30)|30 light switched on
P7 0.0 125 fade:10|-|-|0 the camera flies in, the whole shot
L8 1.0 75 cut|-|-|-
P10 0.0 125 cut|-|-|0 the camera flies in, the whole shot
K 9.0 100 cut|-|-|-
P13 0.0 100 dissolve:15|-|-|-
L9 1.0 75 cut|-|-|-
P19 0.0 100 cut|-|$(light_off 40)|40 light dimmed
R 0.0 60 cut|-|-|-
P24 0.0 125 cut|-|-|-
D 0.0 40 cut|-|-|-
W5 0.0 150 cut|-|-|-
L10 1.0 75 cut|-|-|-
SA 0.0 100 cut|-|$(flash 50 1)|50 flash, 1 frame
L11 1.0 75 cut|-|-|-
V 50.0 125 cut|$PAN|-|0 fast pan, the whole shot
B 14.0 100 end|-|-|-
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
declare -A clip_file
while read -r key package path; do
    [ -n "$key" ] || continue
    file="$unpacked/$package/$path"
    if [[ $file == *.gz ]]; then
        [ -f "${file%.gz}" ] || gunzip "$file"
        file=${file%.gz}
    fi
    clip_file[$key]=$file
done <<< "$CLIPS"

seconds() { awk -v f="$1" -v r=$fps 'BEGIN { printf "%.2f", f / r }'; }

# make_montage NAME SHOTS: NAME.mp4 and NAME.truth in $out.
make_montage() {
    local name=$1 shots=$2
    local -A clip_input=()
    local inputs=() count=0 key from frames join head pre post note
    while IFS='|' read -r head pre post note; do
        [ -n "$head" ] || continue
        read -r key from frames join <<< "$head"
        if [ -z "${clip_input[$key]:-}" ]; then
            inputs+=(-i "${clip_file[$key]}")
            clip_input[$key]=$count
            count=$((count + 1))
        fi
    done <<< "$shots"

    # Every shot framed alike and numbered anew; each join on the running frame count.
    local graph="" truth="" total=0 n=0 join_before=end start chain overlap fade at what to previous_key=""
    add_truth() { truth+="$1"$'\n'; }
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
            # A pan or any other change of "the whole shot" goes on to its end; any other
            # change is over within a few frames.
            to=$((start + at + 4))
            [[ $what != *"the whole shot"* ]] || to=$((start + frames))
            add_truth "nocut $(seconds $((start + at))) $(seconds "$to") $what"
        fi
        previous_key=$key
        join_before=$join
        n=$((n + 1))
    done <<< "$shots"
    graph=${graph%;}

    ffmpeg -nostdin -hide_banner -loglevel error -y "${inputs[@]}" -filter_complex "$graph" \
        -map "[r$((n - 1))]" -c:v libx264 -preset veryfast -crf 20 -g 250 -pix_fmt yuv420p \
        "$out/$name.part.mp4"
    mv "$out/$name.part.mp4" "$out/$name.mp4"
    # The frames written are the frames counted: a join off by one frame would move the truth.
    local written
    written=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$out/$name.mp4")
    if [ "$written" != "$total" ]; then
        echo "scenes truth: $name has $written frames, $total expected" >&2
        exit 1
    fi
    printf '%s' "$truth" > "$out/$name.truth"
    echo "scenes truth: $name, $(grep -c '^cut' "$out/$name.truth") cuts, $(grep -c '^nocut' "$out/$name.truth") changes that are no cut, $(seconds "$total") s"
}

make_montage montage "$SHOTS"
make_montage held-out "$HELD_OUT"
rm -rf "$unpacked"
echo "$stamp" > "$out/.stamp"
echo "scenes truth: in $out"
