#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// What a planned piece is: the trimmed-off head, a body, or the trimmed-off tail.
enum class PieceLabel { head, body, tail };

// One planned piece: seconds from the start of the source.
struct Segment {
    double start = 0.0;
    double end = 0.0;
    PieceLabel label = PieceLabel::body;

    friend bool operator==(const Segment &, const Segment &) = default;
};

using SegmentPlan = QList<Segment>;

// How a file's bodies are planned: fixed lengths, equal parts, lengths listed by hand, a
// target size, or cuts at scene changes (or chapter starts).
enum class SplitMode { duration, equal, manual, size, scene };

// The mode's text key, "duration", "equal", "manual", "size" or "scene", as logs show it.
QString split_mode_key(SplitMode mode);
// The mode a text key names; absent for any other text.
std::optional<SplitMode> split_mode_from_key(const QString &key);

// Optional planning parameters; an absent field takes its default.
struct SplitParams {
    std::optional<QString> timestamps;       // "manual": comma-separated body lengths
    std::optional<double> trim_head;         // seconds
    std::optional<double> trim_tail;         // seconds
    std::optional<double> parts;             // "equal", default 4
    std::optional<double> segment_duration;  // "duration", seconds, default 30
    std::optional<double> segment_size;      // "size", MB, default 100
    std::optional<int64_t> file_size;        // "size", bytes
    std::optional<QList<double>> cut_points; // "scene", seconds
    std::optional<double> frame_interval;    // "equal": no part is planned shorter than one frame
    std::optional<int64_t> piece_overhead;   // "size": bytes each piece's container adds to its content
};

SegmentPlan calculate_segments(SplitMode mode, double duration, int64_t bitrate,
                               const SplitParams &params);

// Pieces between scene cut points (any order), every bound rounded to two decimals.
SegmentPlan build_scene_segments(const QList<double> &cut_points, double duration,
                                 double trim_head = 0.0, double trim_tail = 0.0);

// Joins every piece shorter than `min_length` (less than one frame of the source) to the
// piece before it, or to the next when it is the first; returns how many were joined.
int merge_slivers(SegmentPlan &plan, double min_length);

// How many equal parts `length` seconds are cut into: `parts` (whole, 2 at least, default
// 4), but no more than there are frames of `frame_interval` seconds in it.
qint64 equal_part_count(double length, std::optional<double> parts, std::optional<double> frame_interval);

// Why the trims leave nothing to cut, in one sentence for the log: a head or a tail trim as
// long as the file would make one piece of the whole file; absent when they leave room.
std::optional<QString> trims_cover_the_file(std::optional<double> trim_head, std::optional<double> trim_tail,
                                            double duration);

// Why a plan came out empty, in one sentence for the log.
QString explain_no_segments(SplitMode mode, const SplitParams &params, double duration,
                            int64_t bitrate);
