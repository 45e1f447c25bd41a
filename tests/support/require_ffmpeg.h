#pragma once

#include "media.h"

#include <QTest>

// A test that needs the real FFmpeg fails without it, it never skips: a machine without
// FFmpeg must not pass. Tests that need none (the stand-in FFmpeg, pure tables) run anyway.
#define REQUIRE_FFMPEG()                                                                   \
    do {                                                                                   \
        if (real_ffmpeg().isEmpty())                                                       \
            QFAIL("FFmpeg is not on the search path, and this test needs the real one");   \
    } while (false)
