#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// How one frame differs from the frame before it, both pictures shrunk first so that
// grain and fine detail do not count: `score` is the mean absolute difference (160
// pixels wide) in percent of the full sample range; `changed` is the share of the
// picture (blocks of a 32 × 18 grid) whose brightness moved by more than 10 of 255.
struct FrameScore {
    double time = 0.0; // seconds
    double score = 0.0;
    double changed = 0.0; // 0 to 1
    bool operator==(const FrameScore &) const = default;
};

// FFmpeg's arguments (after the program path) that score every frame of `filepath`
// in one decoding pass and print each frame's time, score and changed share.
QStringList frame_score_arguments(const QString &filepath);

// Turns FFmpeg's lines into frame scores. Per frame it prints "frame:… pts_time:…",
// then "lavfi.scd.mafd=…" and "lavfi.blackframe.pblack=…" (the unchanged share in
// percent) in either order.
class FrameScoreReader {
public:
    // The frame this line completes, if it completes one.
    std::optional<FrameScore> feed(const QString &line);

private:
    std::optional<double> time_;
    std::optional<double> score_;
    std::optional<double> unchanged_;
};

// How far each value stands above the values around it (frames within 1 s either
// side, the frame's direct neighbours left out): the value less `factor` times the
// second-largest value there. `times` ascending, one per value.
QList<double> scene_standout(const QList<double> &times, const QList<double> &values,
                             double factor);

// The times of the frames whose change stands out as a cut: a jump in an otherwise
// calm or steadily moving picture. A frame is a cut when its score stands out by
// 1.2 at a factor of 2 (a single dropped frame in steady motion doubles the score and
// is no cut), or when its score weighted by its changed share stands out by 1.5 at a
// factor of 1.75 (the whole picture changing amid a large moving object). Frames in
// any order.
QList<double> adaptive_scene_times(QList<FrameScore> frames);
