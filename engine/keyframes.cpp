#include "keyframes.h"

#include "platform/platform.h"
#include "text_util.h"
#include "tool_run.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <algorithm>
#include <set>

namespace {

constexpr int listing_limit_ms = 900 * 1000;
constexpr double merge_gap = 0.05;

// Keyframe lists by file identity, for the life of the process.
struct KeyframeCache {
    QMutex mutex;
    QHash<QString, QList<double>> entries;
};

KeyframeCache &keyframe_cache()
{
    static KeyframeCache cache;
    return cache;
}

struct KeyframeListing {
    QList<double> times;
    QString error; // a value FFmpeg printed that is not a number
};

KeyframeListing parse_keyframe_times(const QString &text)
{
    static const QRegularExpression marker(QStringLiteral(R"(pts_time:([0-9.]+))"));
    static const QRegularExpression number(QStringLiteral(R"(^(?:[0-9]+\.?[0-9]*|\.[0-9]+)$)"));
    std::set<double> seen;
    for (auto it = marker.globalMatch(text); it.hasNext();) {
        const QString value = it.next().captured(1);
        if (!number.match(value).hasMatch())
            return {{}, QStringLiteral("关键帧时间不是数字：%1").arg(value)};
        seen.insert(round_decimals(value.toDouble(), 3));
    }
    return {QList<double>(seen.begin(), seen.end()), {}};
}

KeyframeListing list_keyframes(const QString &filepath, const QString &ffmpeg_path,
                               const std::atomic<bool> *stop)
{
    if (ffmpeg_path.isEmpty())
        return {};
    KeyframeCache &cache = keyframe_cache();
    const QString key = platform::file_identity_key(filepath);
    {
        QMutexLocker lock(&cache.mutex);
        if (const auto found = cache.entries.constFind(key); found != cache.entries.constEnd())
            return {*found, {}};
    }
    // Only keyframes are decoded, one showinfo line each, into the null muxer.
    const QStringList arguments = {"-v", "info", "-skip_frame", "nokey", "-i", filepath, "-an",
                                   "-vsync", "0", "-vf", "showinfo", "-f", "null", "-"};
    const ToolOutput output = run_awaited({ffmpeg_path, arguments, false, stop}, listing_limit_ms);
    if (!output.started)
        return {};
    KeyframeListing listing = parse_keyframe_times(decode_utf8(output.standard_error));
    if (!listing.error.isEmpty())
        return listing;
    QMutexLocker lock(&cache.mutex);
    cache.entries.insert(key, listing.times);
    return listing;
}

// The keyframe nearest to `time` in an ascending list; on a tie the earlier one.
double nearest_keyframe(const QList<double> &keyframes, double time)
{
    const auto next = std::lower_bound(keyframes.begin(), keyframes.end(), time);
    if (next == keyframes.begin())
        return *next;
    const auto previous = std::prev(next);
    if (next == keyframes.end() || time - *previous <= *next - time)
        return *previous;
    return *next;
}

const QString reencode_note = QStringLiteral(" ⇒ 改用「精确切割（重编码）」，稍慢但切点百分百准。");

} // namespace

QList<double> probe_keyframes(const QString &filepath, const QString &ffmpeg_path,
                              const std::atomic<bool> *stop)
{
    return list_keyframes(filepath, ffmpeg_path, stop).times;
}

SnapResult snap_segments_to_keyframes(const SegmentPlan &segments, QList<double> keyframes,
                                      double plan_duration, double tolerance)
{
    if (plan_duration <= 0 || keyframes.isEmpty() || segments.size() < 2)
        return {};
    if (std::any_of(segments.begin(), segments.end(),
                    [](const Segment &segment) { return segment.label != QLatin1String("body"); }))
        return {};
    std::sort(keyframes.begin(), keyframes.end());

    // Only the starts move; the plan's own first start is replaced by 0.
    QList<double> bounds = {0.0};
    int merged = 0;
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const double bound = nearest_keyframe(keyframes, segments[i].start);
        if (bound > bounds.back() + merge_gap)
            bounds.append(bound);
        else
            ++merged;
    }
    if (bounds.size() < 2)
        return {std::nullopt, QStringLiteral("关键帧太少，无法吸附")};
    bounds.append(segments.back().end);

    SegmentPlan snapped;
    for (qsizetype i = 1; i < bounds.size(); ++i) {
        if (bounds[i] - bounds[i - 1] >= merge_gap)
            snapped.append({bounds[i - 1], bounds[i], QStringLiteral("body")});
    }
    if (snapped.size() < 2)
        return {std::nullopt, QStringLiteral("吸附后段数过少")};
    for (qsizetype i = 0; i + 1 < snapped.size(); ++i) {
        const double length = snapped[i].end - snapped[i].start;
        if (length < plan_duration * (1 - tolerance) || length > plan_duration * (1 + tolerance))
            return {std::nullopt, QStringLiteral("关键帧间隔过大（吸附后某段 %1s，计划 %2s）")
                                      .arg(fixed_decimals(length, 1), fixed_decimals(plan_duration, 1))};
    }

    double smallest_gap = 0.0;
    double largest_gap = 0.0;
    for (qsizetype i = 1; i < keyframes.size(); ++i) {
        const double gap = keyframes[i] - keyframes[i - 1];
        smallest_gap = i == 1 ? gap : std::min(smallest_gap, gap);
        largest_gap = i == 1 ? gap : std::max(largest_gap, gap);
    }
    const QString merge_note = merged > 0 ? QStringLiteral("，合并 %1 处").arg(merged) : QString();
    return {snapped, QStringLiteral("切点已吸附到关键帧：%1 段，首尾相接不重复（关键帧间隔 %2~%3 秒%4）")
                         .arg(snapped.size())
                         .arg(fixed_decimals(smallest_gap, 1), fixed_decimals(largest_gap, 1), merge_note)};
}

SnapDecision apply_keyframe_snap(const QString &filepath, const SegmentPlan &segments,
                                 const SplitMode &mode, double plan_duration,
                                 const QString &ffmpeg_path, bool is_audio, bool fast_mode,
                                 bool has_trim, const std::atomic<bool> *stop)
{
    if (is_audio || !fast_mode)
        return {segments, fast_mode, {}};
    if (mode == QLatin1String("duration") || mode == QLatin1String("equal")) {
        if (has_trim)
            return {segments, true, {}};
        const KeyframeListing listing = list_keyframes(filepath, ffmpeg_path, stop);
        if (!listing.error.isEmpty())
            return {segments, false,
                    {QStringLiteral("关键帧探测异常（%1）⇒ 改用「精确切割（重编码）」保证切点准确。")
                         .arg(left_chars(listing.error, 60))}};
        const SnapResult snap = snap_segments_to_keyframes(segments, listing.times, plan_duration);
        if (snap.plan)
            return {*snap.plan, true, {snap.text}};
        if (snap.text.isEmpty())
            return {segments, true, {}};
        return {segments, false, {snap.text + reencode_note}};
    }
    if (mode == QLatin1String("scene"))
        return {segments, false,
                {QStringLiteral("关键帧分段改用「精确切割（重编码）」——切点落在画面变化处，流拷贝会在段首重复上一段画面。")}};
    return {segments, true, {}};
}
