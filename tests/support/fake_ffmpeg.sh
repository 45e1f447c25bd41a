#!/bin/sh
# Stand-in for FFmpeg in tests, for what a real one will not do on demand.
# FAKE_FFMPEG_MODE picks the behaviour:
#   silent       exit 0, print nothing
#   exit:N       print a few status lines (blank and very long ones among them) on
#                standard error, then exit with status N
#   lines:N      print "line 1" to "line 20" on standard error, then exit with status N
#   partial:N    write a few bytes to the output (the last argument), then exit with status N
#   piece        write a few bytes to the output, report one frame written, exit 0
#   seek:N       as "piece" when decoding from the start; asked to seek before opening its
#                input ("-ss" before "-i"), report a decoding error and exit with status N
#   gate         write the output and print FAKE_FFMPEG_TEXT (printf %b escapes) on standard
#                error, then wait until the file FAKE_FFMPEG_GATE exists
#   segments     as the segment muxer: write piece 001 of the output pattern, wait for the
#                file FAKE_FFMPEG_GATE (when set), list piece 001 on standard output, then
#                write piece 002 and never end on its own
#   write-hang   write a few bytes to the output, then never end on its own
#   print        print FAKE_FFMPEG_TEXT (printf %b escapes) on standard error, exit 0
#   stdout       print FAKE_FFMPEG_TEXT (printf %b escapes) on standard output, exit 0
#   hang         never end on its own
#   slow:S       answer "-version" at once; for anything else describe a 10-minute input
#                ("Duration:") and stream status lines whose "time=" runs through it over
#                about S seconds, then exit 0
#   invalid      print invalid UTF-8 on standard error, exit 0
#   invalid:N    the same, then exit with status N
#   both         print "out 1" and "out 2" on standard output and "to error" on standard error
#   crash        end by a signal
#   (unset)      print a version line and exit 0
# With FAKE_FFMPEG_CALLS set, every run appends its arguments as one line to that file.
# A packet listing ("-f framecrc") lists nothing and ends at once, except in the modes
# stdout, hang and crash.
for output; do :; done
if [ -n "$FAKE_FFMPEG_CALLS" ]; then
  printf '%s\n' "$*" >> "$FAKE_FFMPEG_CALLS"
fi
case "$*" in
  *"-f framecrc"*)
    case "$FAKE_FFMPEG_MODE" in stdout|hang|crash) ;; *) exit 0 ;; esac ;;
esac
stats='frame=    1 fps=0.0 q=-1.0 Lsize=       1kB time=00:00:01.00 bitrate=N/A speed=1x\nvideo:1kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n'
case "$FAKE_FFMPEG_MODE" in
  silent) exit 0 ;;
  exit:*)
    code=${FAKE_FFMPEG_MODE#exit:}
    printf 'err one\n\n  \nerr four\n' >&2
    printf 'y%.0s' $(seq 1 200) >&2; printf '\n' >&2
    printf 'frame=1 time=00:00:01.00 bitrate=1\r' >&2
    exit "$code" ;;
  lines:*)
    for i in $(seq 1 20); do printf 'line %s\n' "$i" >&2; done
    exit "${FAKE_FFMPEG_MODE#lines:}" ;;
  partial:*)
    printf 'partial' > "$output"
    exit "${FAKE_FFMPEG_MODE#partial:}" ;;
  seek:*)
    case "$*" in
      *"-ss "*"-i "*)
        printf 'Error while decoding stream #0:0: Invalid data found when processing input\n' >&2
        exit "${FAKE_FFMPEG_MODE#seek:}" ;;
    esac
    printf 'partial' > "$output"
    printf "$stats" >&2
    exit 0 ;;
  piece)
    printf 'partial' > "$output"
    printf "$stats" >&2
    exit 0 ;;
  segments)
    first=$(printf '%s' "$output" | sed 's/%03d/001/; s/%%/%/g')
    second=$(printf '%s' "$output" | sed 's/%03d/002/; s/%%/%/g')
    printf 'one' > "$first"
    while [ -n "$FAKE_FFMPEG_GATE" ] && [ ! -e "$FAKE_FFMPEG_GATE" ]; do sleep 0.05; done
    printf '%s,0.000000,2.000000\n' "$(basename "$first")"
    printf 'tw' > "$second"
    exec sleep 3600 ;;
  gate)
    printf 'whole' > "$output"
    printf '%b' "$FAKE_FFMPEG_TEXT" >&2
    while [ ! -e "$FAKE_FFMPEG_GATE" ]; do sleep 0.05; done
    exit 0 ;;
  write-hang)
    printf 'partial' > "$output"
    exec sleep 3600 ;;
  print) printf '%b' "$FAKE_FFMPEG_TEXT" >&2; exit 0 ;;
  stdout) printf '%b' "$FAKE_FFMPEG_TEXT"; exit 0 ;;
  hang) exec sleep 3600 ;;
  slow:*)
    if [ "$1" != "-version" ]; then
      printf 'Input #0, mov, from x:\n  Duration: 00:10:00.00, start: 0.000000, bitrate: 1000 kb/s\n' >&2
      steps=$(( ${FAKE_FFMPEG_MODE#slow:} * 20 ))
      i=1
      while [ "$i" -le "$steps" ]; do
        t=$(( i * 600 / steps ))
        printf 'frame=%d fps=25 time=00:%02d:%02d.00 bitrate=1000kbits/s speed=1x\r' "$i" $((t / 60)) $((t % 60)) >&2
        sleep 0.05
        i=$((i + 1))
      done
      printf '\n' >&2
      exit 0
    fi
    echo "ffmpeg version fake-1.0 Copyright (c) the fakers"; exit 0 ;;
  invalid) printf 'bad \377\376 bytes\ntime=00:00:01.50 ok\n' >&2; exit 0 ;;
  invalid:*)
    printf 'bad \377\376 bytes\ntime=00:00:01.50 ok\n' >&2
    exit "${FAKE_FFMPEG_MODE#invalid:}" ;;
  both) printf 'out 1\n' ; printf 'to error\n' >&2; printf 'out 2'; exit 0 ;;
  crash) kill -SEGV $$ ;;
  *) echo "ffmpeg version fake-1.0 Copyright (c) the fakers"; exit 0 ;;
esac
