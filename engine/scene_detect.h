#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

// Scene-score threshold of a sensitivity ("low", "medium", "high"); 0.35 for any other text.
double scene_threshold(const QString &sensitivity);

// Accepted cut points of raw scene times: sorted, none before 0.5 s or in the last
// 0.5 s of `total_duration` (when above 0), at least `min_seg_duration` (at least 1 s)
// apart, each rounded to two decimals.
QList<double> filter_scene_times(QList<double> raw_times, double min_seg_duration,
                                 double total_duration);

// Times where the picture changes markedly, found once per file (its path, size and
// modification time) and sensitivity, then answered from a process-wide cache; empty
// when none, when FFmpeg failed or when stopped. "low", "medium" and "high" keep the
// frames whose scene score passes their threshold; "adaptive" scores every frame and
// keeps the changes that stand out from the frames around them.
// `stop` becoming true ends the FFmpeg child and caches nothing; `progress` receives
// the seconds of video read so far, rising, from the thread that called.
// The cut points, or why FFmpeg could not score the file (it cannot read it, finds no
// picture, or crashed); a failure is not cached.
struct SceneDetection {
    QList<double> cuts;
    std::optional<QString> failure;
};
SceneDetection find_scene_cuts(const QString &filepath, const QString &ffmpeg_path, const QString &sensitivity,
                               const std::atomic<bool> *stop = nullptr,
                               const std::function<void(double seconds_done)> &progress = {});

QList<double> detect_scene_changes(const QString &filepath, const QString &ffmpeg_path,
                                   const QString &sensitivity = QStringLiteral("medium"),
                                   double min_seg_duration = 1.0, double total_duration = 0.0,
                                   const std::atomic<bool> *stop = nullptr,
                                   const std::function<void(double seconds_done)> &progress = {});
