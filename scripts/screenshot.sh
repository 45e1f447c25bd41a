#!/bin/sh
# Makes docs/screenshot.png: the real window on a virtual X display, with a
# generated clip added through the command line and probed, and the mode
# "手动时间点" chosen with a click (so its field and hint show).
# Usage: scripts/screenshot.sh path/to/built/xiujian
# Needs ffmpeg, xvfb-run, xdotool, ImageMagick's import and a CJK font (fonts-noto-cjk).
set -eu

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 path/to/built/xiujian" >&2
    exit 2
fi
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clip="$work/演示视频.mp4"
ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=95 \
    -f lavfi -i sine=frequency=440:duration=95 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$clip"

# The display is the window's size, so the capture of the root window is the window.
cat > "$work/capture.sh" <<'CAPTURE'
#!/bin/sh
"$1" "$2" &
pid=$!
sleep 5  # start-up, the self-check and the deferred probe of the clip
# Where the radio button "手动时间点" and the list field sit in the 1080x760 window.
xdotool mousemove 152 393 click 1
xdotool mousemove 520 409 click 1 type "10,30,60"  # the hint line has pushed it up
sleep 1
import -window root "$3"
kill "$pid"
wait "$pid" 2>/dev/null || true
CAPTURE
LANG=C.UTF-8 xvfb-run -a -s "-screen 0 1080x760x24" sh "$work/capture.sh" \
    "$binary" "$clip" "$work/screenshot.png"
mv "$work/screenshot.png" "$repo/docs/screenshot.png"
echo "wrote $repo/docs/screenshot.png"
