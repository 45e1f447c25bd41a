#!/bin/sh
# Screenshots of the real window on a virtual 1366x768 display, at 100 % and at 125 %
# scaling, with a generated clip added through the command line and probed, and the
# mode "手动时间点" chosen with a click (so its field and hint show); then, at 100 %, the
# end of a batch of three generated files of different kinds and two broken ones, started
# with a click on "开始分割", with the box that closes it (end-state-100.png); and, at 100 %,
# the strip of cuts under the settings after "检测场景切点" on a clip of three scenes
# (cut-strip-100.png).
# Usage: scripts/screenshot.sh path/to/built/xiujian [output folder] [--docs]
# The pictures go to the output folder (default: screenshots/ beside the build's window/
# folder); with --docs the 100 % one also replaces docs/screenshot.png.
# Needs ffmpeg, xvfb-run, xdotool, ImageMagick's import and a CJK font; installs what is missing.
set -eu
. "$(dirname "$0")/deps.sh"
install_missing $SCREENSHOT_PACKAGES

docs=no
if [ "${3:-}" = "--docs" ] || [ "${2:-}" = "--docs" ]; then docs=yes; fi
if [ $# -lt 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 path/to/built/xiujian [output folder] [--docs]" >&2
    exit 2
fi
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
repo=$(cd "$(dirname "$0")/.." && pwd)
out=$(dirname "$binary")/../screenshots
if [ $# -ge 2 ] && [ "$2" != "--docs" ]; then out=$2; fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clip="$work/演示视频.mp4"
ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=95 \
    -f lavfi -i sine=frequency=440:duration=95 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$clip"

# The end state's batch besides the clip: an MP3, a WebM, a recording whose index is whole but
# whose pictures and sound were overwritten (its pieces fail), and random bytes named ".mp4"
# (unreadable: skipped).
ffmpeg -v error -y -f lavfi -i sine=frequency=330:duration=75 -c:a libmp3lame -b:a 64k "$work/播客录音.mp3"
ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=70 \
    -f lavfi -i sine=frequency=550:duration=70 \
    -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 200k -c:a libopus -shortest "$work/访谈.webm"
ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=70 \
    -f lavfi -i sine=frequency=660:duration=70 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    -c:a aac -shortest -movflags +faststart "$work/损坏的录像.mp4"
# The index (moov) comes first and is far smaller than 200,000 bytes: only the data is lost,
# and the file keeps its size.
damaged_size=$(stat -c %s "$work/损坏的录像.mp4")
dd if=/dev/urandom of="$work/损坏的录像.mp4" bs=1000 seek=200 count=$(( damaged_size / 1000 - 200 )) \
    conv=notrunc status=none
head -c 200000 /dev/urandom > "$work/损坏的文件.mp4"

# Three scenes of 4 s each: cuts at 4 s and 8 s.
scenes="$work/三个场景.mp4"
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=4 \
    -f lavfi -i smptebars=size=320x180:rate=25:duration=4 \
    -f lavfi -i mandelbrot=size=320x180:rate=25 \
    -filter_complex '[2]trim=duration=4[m];[0][1][m]concat=n=3' \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$scenes"

# Arguments: the program, the clip, the picture, the scale, and where (in the window's own
# pixels at that scale) the radio button "手动时间点" and then the list field sit.
cat > "$work/capture.sh" <<'CAPTURE'
#!/bin/sh
QT_SCALE_FACTOR=$4 "$1" "$2" &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" | head -1)
sleep 5  # start-up, the self-check and the deferred probe of the clip
xdotool mousemove --window "$window" $5 click 1
sleep 0.5
xdotool mousemove --window "$window" $6 click 1 type "10,30,60"
sleep 1
import -window "$window" "$3"
kill "$pid"
wait "$pid" 2>/dev/null || true
CAPTURE

# Arguments: the program, the picture, where "开始分割" sits, then the files of the batch.
# The shot is taken once the box titled "完成" shows, cut to the window's own frame.
cat > "$work/capture_end.sh" <<'CAPTURE'
#!/bin/sh
program=$1 picture=$2 start=$3
shift 3
"$program" "$@" &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" | head -1)
sleep 5  # start-up, the self-check and the probes of the files
xdotool mousemove --window "$window" $start click 1
timeout 180 xdotool search --sync --all --onlyvisible --pid "$pid" --name '^完成$' >/dev/null
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$picture"
kill "$pid"
wait "$pid" 2>/dev/null || true
CAPTURE

# Arguments: the program, the clip, the picture, then where the mode "关键帧分段" and the
# button "检测场景切点" sit once that mode shows its hint line. The shot waits for the
# detection and the pictures of the cuts.
cat > "$work/capture_strip.sh" <<'CAPTURE'
#!/bin/sh
"$1" "$2" &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" | head -1)
sleep 5
xdotool mousemove --window "$window" $4 click 1
sleep 0.5
xdotool mousemove --window "$window" $5 click 1
sleep 5
import -window "$window" "$3"
kill "$pid"
wait "$pid" 2>/dev/null || true
CAPTURE

shoot() {
    LANG=C.UTF-8 xvfb-run -a -s "-screen 0 1366x768x24" sh "$work/capture.sh" \
        "$binary" "$clip" "$out/$1" "$2" "$3" "$4"
    echo "wrote $out/$1"
}
shoot window-100.png 1 "150 369" "560 382"
shoot window-125.png 1.25 "187 346" "700 362"
LANG=C.UTF-8 xvfb-run -a -s "-screen 0 1366x768x24" sh "$work/capture_end.sh" \
    "$binary" "$out/end-state-100.png" "48 483" \
    "$clip" "$work/播客录音.mp3" "$work/访谈.webm" "$work/损坏的录像.mp4" "$work/损坏的文件.mp4"
echo "wrote $out/end-state-100.png"
LANG=C.UTF-8 xvfb-run -a -s "-screen 0 1366x768x24" sh "$work/capture_strip.sh" \
    "$binary" "$scenes" "$out/cut-strip-100.png" "308 369" "1018 384"
echo "wrote $out/cut-strip-100.png"
if [ "$docs" = yes ]; then
    cp "$out/window-100.png" "$repo/docs/screenshot.png"
    echo "wrote $repo/docs/screenshot.png"
fi
