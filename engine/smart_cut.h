#pragma once

#include <QList>
#include <optional>

// One video packet of the source in decode order: when its picture is shown, and whether a
// decoder can start there.
struct SmartFrame {
    double pts = 0.0;
    bool key = false;
};

// How one piece is cut when only the frames around its cuts are re-encoded: the head
// (cut → first clean keyframe), the source's own packets from there, the tail (the pictures
// before the end that the last copied packets cannot show without packets after the end: with
// B-frames a few, without none). Frame numbers are positions in presentation order.
struct SmartPiecePlan {
    int first_frame = 0;  // the piece's first picture
    int end_frame = 0;    // one past its last
    // The copied run [copy_first, copy_end) of pictures; empty (equal) when the piece holds
    // no keyframe a copy can start at, and is then re-encoded whole.
    int copy_first = 0;
    int copy_end = 0;
    // Decode-order position of the first copied packet, for the copy to start at.
    int copy_packet = 0;
    // The packets right after it that are shown before it (an open GOP's leading pictures,
    // which refer to pictures before the copy): left out of the copy, re-encoded in the head.
    int leading = 0;
    double copy_start_time = 0.0; // the first copied picture's time
    double copy_end_time = 0.0;   // the time of the picture after the last copied one, or the end

    int frames() const { return end_frame - first_frame; }
    int copied_frames() const { return copy_end - copy_first; }
    int head_frames() const { return copied_frames() > 0 ? copy_first - first_frame : frames(); }
    int tail_frames() const { return copied_frames() > 0 ? end_frame - copy_end : 0; }
    bool copies() const { return copied_frames() > 0; }
    // The decode-order position of the copy's packet `i`.
    int copied_packet(int i) const;
};

// The frames' presentation times ascending, from packets in decode order.
QList<double> presentation_times(const QList<SmartFrame> &decode_order);

// The usual distance between two pictures shown (the median), 0 for fewer than two.
double presentation_interval(const QList<SmartFrame> &decode_order);

// Where a copy may start, presentation times ascending: a key packet that every earlier
// packet shows before it and every later one after it, so the copy needs no picture from
// before it; with `open` also an open GOP's keyframe, whose leading pictures (right after
// it, shown before it, referring back) a decoder starting there drops.
QList<double> key_times(const QList<SmartFrame> &decode_order, bool open);

// Plans the piece [start, end) (seconds, a cut lands on the first frame at or after it;
// `end` past the last frame runs to it). With `open` the copy may start at an open GOP's
// keyframe, its leading pictures left out. Absent when the piece holds no frame.
std::optional<SmartPiecePlan> plan_smart_piece(const QList<SmartFrame> &decode_order, double start, double end,
                                               bool open = false);
