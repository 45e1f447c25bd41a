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
};

// The first video stream's picture times: the packets' own where they are the decoder's,
// else the decoded pictures' (packed B-frames show a frame late, placeholders show
// nothing, raw streams start where their decoder does). Absent when no video can be read.
std::optional<FrameTiming> read_frame_timing(const QString &filepath, const QString &ffmpeg_path,
                                             const std::atomic<bool> *stop = nullptr);

// The usual distance between two of `times` (the median gap), 0 when fewer than two.
double usual_interval(const QList<double> &times);
