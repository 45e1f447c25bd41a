#pragma once

#include "segment_plan.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

// Keyframe times of a video, three decimals, ascending; cached for the process.
QList<double> probe_keyframes(const QString &filepath, const QString &ffmpeg_path,
                              const std::atomic<bool> *stop = nullptr);

struct SnapResult {
    std::optional<SegmentPlan> plan; // absent when the plan is not snapped
    QString text;                    // success sentence, or the reason (possibly empty)
};

// Moves every inner cut of an all-body plan onto its nearest keyframe.
SnapResult snap_segments_to_keyframes(const SegmentPlan &segments, QList<double> keyframes,
                                      double plan_duration, double tolerance = 0.5);

struct SnapDecision {
    SegmentPlan segments;
    bool fast_mode = false;
    QStringList log_lines;
};

// Decides for one file between stream copy and re-encoding, snapping where it applies.
SnapDecision apply_keyframe_snap(const QString &filepath, const SegmentPlan &segments,
                                 SplitMode mode, double plan_duration,
                                 const QString &ffmpeg_path, bool is_audio, bool fast_mode,
                                 bool has_trim, const std::atomic<bool> *stop = nullptr);
