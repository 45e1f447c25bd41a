#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <functional>

// Scene-score threshold of a sensitivity ("low", "medium", "high"); 0.35 for any other text.
double scene_threshold(const QString &sensitivity);

// Accepted cut points of raw scene times: sorted, none before 0.5 s or in the last
// 0.5 s of `total_duration` (when above 0), at least `min_seg_duration` (at least 1 s)
// apart, each rounded to two decimals.
QList<double> filter_scene_times(QList<double> raw_times, double min_seg_duration,
                                 double total_duration);

// Times where the picture changes markedly, found once per file and threshold and
// then answered from a process-wide cache; empty when none or when FFmpeg failed.
// `stop` ends the run (nothing is cached, the list is empty); `progress` hears how many
// seconds of the video have been scored so far.
QList<double> detect_scene_changes(const QString &filepath, const QString &ffmpeg_path,
                                   const QString &sensitivity = QStringLiteral("medium"),
                                   double min_seg_duration = 1.0, double total_duration = 0.0,
                                   const std::atomic<bool> *stop = nullptr,
                                   const std::function<void(double)> &progress = {});
