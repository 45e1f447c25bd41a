#!/bin/sh
# Stand-in for FFmpeg in tests, for what a real one will not do on demand.
# FAKE_FFMPEG_MODE picks the behaviour:
#   silent       exit 0, print nothing
#   exit:N       print a few status lines (blank and very long ones among them) on
#                standard error, then exit with status N
#   hang         never end on its own
#   invalid      print invalid UTF-8 on standard error, exit 0
#   crash        end by a signal
#   (unset)      print a version line and exit 0
case "$FAKE_FFMPEG_MODE" in
  silent) exit 0 ;;
  exit:*)
    code=${FAKE_FFMPEG_MODE#exit:}
    printf 'err one\n\n  \nerr four\n' >&2
    printf 'y%.0s' $(seq 1 200) >&2; printf '\n' >&2
    printf 'frame=1 time=00:00:01.00 bitrate=1\r' >&2
    exit "$code" ;;
  hang) exec sleep 3600 ;;
  invalid) printf 'bad \377\376 bytes\ntime=00:00:01.50 ok\n' >&2; exit 0 ;;
  crash) kill -SEGV $$ ;;
  *) echo "ffmpeg version fake-1.0 Copyright (c) the fakers"; exit 0 ;;
esac
