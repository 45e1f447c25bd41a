/*
 * Moves the inner cuts of a split onto keyframes so that the pieces can be stream-copied, and
 * falls back to re-encoding where that would go wrong. apply_keyframe_snap first settles the cases
 * that need no packet listing, then lists the packets and hands their key times to
 * snap_segments_to_keyframes. That answers in three ways: a new plan, to be copied; no plan but a
 * reason, which turns copying off; or neither, which leaves the plan as it is and still copies it.
 */
#include "keyframes.h"

#include "media_files.h"
#include "packets.h"
#include "text_util.h"

#include <algorithm>

namespace {

// In seconds: a snapped start must lie further than this after the previous one, and a shorter
// piece is not kept.
constexpr double merge_gap = 0.05;

// The keyframe nearest to `time` in an ascending list; on a tie the earlier one.
double nearest_keyframe(const QList<double> &keyframes, double time)
{
    // Needs a non-empty list, which snap_segments_to_keyframes checks. With keyframes 0, 4 and 8,
    // time 6 is 2 away from both neighbours and goes to 4.
    const auto next = std::lower_bound(keyframes.begin(), keyframes.end(), time);
    if (next == keyframes.begin())
        return *next;
    const auto previous = std::prev(next);
    if (next == keyframes.end() || time - *previous <= *next - time)
        return *previous;
    return *next;
}

// FLAC frames carry their place in the whole file, so a copied piece claims the whole length.
const QString flac_note = QStringLiteral("FLAC 的每一帧都记着它在整个文件里的位置，流复制出的片段时长会标错"
                                         " ⇒ 改用无损重新编码（仍是 FLAC，音质不变）。");

const QString untimed_note = QStringLiteral("视频的数据包不带显示时间（AVI 里的 B 帧或裸码流），流复制会在切口丢帧");

const QString unlisted_note = QStringLiteral("列不出视频的关键帧（FFmpeg 没能运行或没能读完这个文件），无法吸附");

const QString reencode_note = QStringLiteral(" ⇒ 改用「精确切割（重编码）」，稍慢但切点百分百准。");

} // namespace

QList<double> probe_keyframes(const QString &filepath, const QString &ffmpeg_path,
                              const std::atomic<bool> *stop)
{
    const auto listing = list_packets(filepath, ffmpeg_path, StreamKind::video, stop);
    // A failed listing and a video without keyframes both give an empty list here;
    // apply_keyframe_snap calls list_packets itself to tell them apart.
    return listing ? listing->key_times() : QList<double>();
}

SnapResult snap_segments_to_keyframes(const SegmentPlan &segments, QList<double> keyframes,
                                      double plan_duration, double tolerance)
{
    if (plan_duration <= 0 || keyframes.isEmpty() || segments.size() < 2)
        return {};
    if (std::any_of(segments.begin(), segments.end(),
                    [](const Segment &segment) { return segment.label != PieceLabel::body; }))
        return {};
    std::sort(keyframes.begin(), keyframes.end());

    // Only the starts move; the plan's own first start is replaced by 0.
    QList<double> bounds = {0.0};
    int merged = 0;
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const double bound = nearest_keyframe(keyframes, segments[i].start);
        // Cuts that land on the same keyframe become one. With keyframes 0, 10, 20 and starts 0,
        // 4, 8, 19, the cut at 4 falls back to 0 and is merged, 8 moves to 10 and 19 to 20.
        if (bound > bounds.back() + merge_gap)
            bounds.append(bound);
        else
            ++merged;
    }
    if (bounds.size() < 2)
        return {std::nullopt, QStringLiteral("关键帧太少，无法吸附")};
    // The end is not snapped: only a place where a piece starts needs a keyframe.
    bounds.append(segments.back().end);

    SegmentPlan snapped;
    for (qsizetype i = 1; i < bounds.size(); ++i) {
        if (bounds[i] - bounds[i - 1] >= merge_gap)
            snapped.append({bounds[i - 1], bounds[i], PieceLabel::body});
    }
    if (snapped.size() < 2)
        return {std::nullopt, QStringLiteral("吸附后段数过少")};
    // The last piece may be shorter than planned, as the plan's own last piece is, but
    // never longer than the others may be.
    for (qsizetype i = 0; i < snapped.size(); ++i) {
        const double length = snapped[i].end - snapped[i].start;
        const bool last = i + 1 == snapped.size();
        // For a 10 s plan and a tolerance of 0.5, inner pieces must last 5 to 15 s and the last
        // one at most 15 s. One piece outside this rejects the whole plan.
        if ((!last && length < plan_duration * (1 - tolerance)) || length > plan_duration * (1 + tolerance))
            return {std::nullopt, QStringLiteral("关键帧间隔过大（吸附后某段 %1s，计划 %2s）")
                                      .arg(fixed_decimals(length, 1), fixed_decimals(plan_duration, 1))};
    }

    double smallest_gap = 0.0;
    double largest_gap = 0.0;
    for (qsizetype i = 1; i < keyframes.size(); ++i) {
        const double gap = keyframes[i] - keyframes[i - 1];
        // The first gap seeds both values, as the initial 0.0 would otherwise win every minimum.
        smallest_gap = i == 1 ? gap : std::min(smallest_gap, gap);
        largest_gap = i == 1 ? gap : std::max(largest_gap, gap);
    }
    const QString merge_note = merged > 0 ? QStringLiteral("，合并 %1 处").arg(merged) : QString();
    return {snapped, QStringLiteral("切点已吸附到关键帧：%1 段，首尾相接不重复（关键帧间隔 %2~%3 秒%4）")
                         .arg(snapped.size())
                         .arg(fixed_decimals(smallest_gap, 1), fixed_decimals(largest_gap, 1), merge_note)};
}

SnapDecision apply_keyframe_snap(const QString &filepath, const SegmentPlan &segments,
                                 SplitMode mode, double plan_duration,
                                 const QString &ffmpeg_path, bool is_audio, bool fast_mode,
                                 bool has_trim, const std::atomic<bool> *stop)
{
    // Must come before the audio case below, which would let the copy go ahead.
    if (fast_mode && path_extension(filepath) == QLatin1String(".flac"))
        return {segments, false, {flac_note}};
    if (is_audio || !fast_mode)
        return {segments, fast_mode, {}};
    if (mode == SplitMode::duration || mode == SplitMode::equal) {
        // Snapping starts the first piece at 0, which would bring back a beginning that was
        // trimmed off.
        if (has_trim)
            return {segments, true, {}};
        // Only these plans are stream-copied; the others are re-encoded already.
        const auto video = list_packets(filepath, ffmpeg_path, StreamKind::video, stop);
        // A listing that failed is no file without keyframes: copying unsnapped would cut
        // between them.
        if (!video)
            return {segments, false, {unlisted_note + reencode_note}};
        if (!video->copies_whole())
            return {segments, false, {untimed_note + reencode_note}};
        const SnapResult snap = snap_segments_to_keyframes(segments, video->key_times(), plan_duration);
        if (snap.plan)
            return {*snap.plan, true, {snap.text}};
        if (snap.text.isEmpty())
            return {segments, true, {}};
        return {segments, false, {snap.text + reencode_note}};
    }
    if (mode == SplitMode::scene)
        return {segments, false,
                {QStringLiteral("关键帧分段改用「精确切割（重编码）」——切点落在画面变化处，流拷贝会在段首重复上一段画面。")}};
    return {segments, true, {}};
}
