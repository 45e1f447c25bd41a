#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <optional>

// Where the source's pictures lie in time, for cutting between them and counting them.
struct FrameTiming {
    QList<double> times;  // ascending, on the timeline FFmpeg cuts by
    bool shown = true;    // whether these are the times the decoder gives the pictures
    double interval = 0.0; // the usual distance between two pictures, 0 when unknown
    QList<double> key_times; // of its keyframes, ascending
};

// The first video stream's picture times: the packets' own where they are the decoder's,
// else the decoded pictures' (packed B-frames show a frame late, placeholders show
// nothing, raw streams start where their decoder does); with `decoded`, the decoded pictures'
// in any case. Absent when no video can be read.
std::optional<FrameTiming> read_frame_timing(const QString &filepath, const QString &ffmpeg_path,
                                             const std::atomic<bool> *stop = nullptr, bool decoded = false);

// A picture every two seconds or slower is shown for seconds: cuts are made where asked and
// only kept this far off the pictures' own times, which FFmpeg rounds. Faster, cuts go
// between pictures, where FFmpeg's "-t", counted in pictures, keeps every one before the cut
// (a picture a second cut at 3.333 s would lose its fourth).
constexpr double slow_pictures_step = 2.0;
constexpr double off_picture = 0.01;
// At a usual rate a picture counts as held where no other follows it for more than a second.
constexpr double held_longer_than = 1.0;

// The start of the picture in `times` still shown at `time` where it is held on: more than a
// second passes before the next (a screen recording's still screen), or pictures come every
// two seconds or slower (a slideshow) and `time` is not at one; absent otherwise.
// `usual_step` is the usual distance between two pictures.
std::optional<double> held_picture_at(const QList<double> &times, double time, double usual_step);

// The usual distance between two of `times` (the median gap), 0 when fewer than two.
double usual_interval(const QList<double> &times);
