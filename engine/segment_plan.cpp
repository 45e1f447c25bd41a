/*
 * Turns a duration, a split mode and optional parameters into a list of time ranges labelled head,
 * body or tail. calculate_segments rejects an unusable duration, then hands manual and scene modes
 * to planners of their own and the other three to one that places the trims first and fills the
 * room between them. The functions keep no state; the plan is a plain list that each planner
 * appends to in time order. merge_slivers edits a finished plan in place, while
 * trims_cover_the_file and explain_no_segments only word the reason when the parameters leave
 * nothing useful.
 */
#include "segment_plan.h"

#include "text_util.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace {

// An absent trim and a negative one both count as 0, so the planners can test for a trim with a
// plain "> 0".
double non_negative(std::optional<double> value)
{
    return std::max(value.value_or(0.0), 0.0);
}

// A decimal number with optional sign, fraction and exponent, nothing else.
std::optional<double> parse_length(const QString &token)
{
    // A character outside Latin-1 cannot be part of a number. std::from_chars ignores the locale,
    // so "12.5" reads the same everywhere.
    const QByteArray text = token.toLatin1();
    if (token.size() != text.size() || text.isEmpty())
        return std::nullopt;
    const char *first = text.constData();
    const char *last = first + text.size();
    // One sign only: "+5" is 5, "+-5" no number.
    if (*first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+')
        ++first;
    double value = 0.0;
    const auto [ptr, error] = std::from_chars(first, last, value);
    // The whole token must be consumed, so "10s" is refused. The finite test is needed because
    // from_chars also accepts "inf" and "nan".
    if (error != std::errc() || ptr != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Empty items are skipped, so "10,,30," gives 10 and 30, but one unreadable item voids the whole
// list instead of shifting the later cuts. Zero and negative numbers pass here; plan_manual skips
// them.
std::optional<QList<double>> parse_lengths(const QString &timestamps)
{
    QList<double> lengths;
    for (const QString &raw : timestamps.split(QLatin1Char(','))) {
        const QString token = raw.trimmed();
        if (token.isEmpty())
            continue;
        const auto length = parse_length(token);
        if (!length)
            return std::nullopt;
        lengths.append(*length);
    }
    return lengths;
}

// The listed numbers are lengths laid end to end from the end of the head, not positions in the
// file. With 100 s, head 10, tail 20 and "30,30" the bodies are 10-40, 40-70 and the remainder
// 70-80, between head 0-10 and tail 80-100.
SegmentPlan plan_manual(double duration, const SplitParams &params)
{
    const QString timestamps = params.timestamps.value_or(QString()).trimmed();
    if (timestamps.isEmpty())
        return {};
    const auto lengths = parse_lengths(timestamps);
    if (!lengths || lengths->isEmpty())
        return {};
    const double head = non_negative(params.trim_head);
    const double tail = non_negative(params.trim_tail);

    SegmentPlan plan;
    if (head > 0 && head < duration)
        plan.append({0.0, head, PieceLabel::head});
    // When the trims overlap, the head wins: for 100 s with head 60 and tail 60 this gives 60, so
    // no body fits and the tail becomes 60-100.
    const double tail_start = std::max(tail > 0 ? duration - tail : duration, head);
    double position = head;
    for (const double length : *lengths) {
        if (length <= 0)
            continue;
        const double end = std::min(position + length, tail_start);
        // A length too small to move the position adds no empty piece.
        if (end > position) {
            plan.append({position, end, PieceLabel::body});
            position = end;
        }
        if (position >= tail_start)
            break;
    }
    // Whatever the list leaves uncovered becomes one last body, so no part of the source before
    // the tail is lost.
    if (position < tail_start)
        plan.append({position, tail_start, PieceLabel::body});
    if (tail > 0 && tail_start < duration)
        plan.append({tail_start, duration, PieceLabel::tail});
    return plan;
}

// Fills start to end with pieces of the given length, the last one taking the remainder: 70 s at
// 30 gives 0-30, 30-60 and 60-70.
void walk_lengths(SegmentPlan &plan, double start, double end, double length)
{
    if (length <= 0)
        return;
    for (double position = start; position < end;) {
        const double piece_end = std::min(position + length, end);
        if (piece_end <= position)
            break; // a length below the resolution of the position would never advance
        plan.append({position, piece_end, PieceLabel::body});
        position = piece_end;
    }
}

// Each bound is computed from the index instead of by adding up pieces, so rounding errors do not
// accumulate, and the end of one piece is the same expression as the start of the next. The count
// is at least 2, so the division is sound.
void equal_bodies(SegmentPlan &plan, double start, double length, std::optional<double> parts,
                  std::optional<double> frame_interval)
{
    const qint64 count = equal_part_count(length, parts, frame_interval);
    const double piece = length / count;
    for (qint64 i = 0; i < count; ++i)
        plan.append({start + i * piece, start + (i + 1) * piece, PieceLabel::body});
}

// Converts a target size to seconds through the average bit rate. At 8,000,000 bit/s, 100 MB is
// 104857600 bytes at 1,000,000 bytes a second, about 104.9 s. The caller must have ensured a
// positive duration, since it is a divisor here.
std::optional<double> size_mode_length(double duration, int64_t bitrate, const SplitParams &params)
{
    double target = params.segment_size.value_or(100.0);
    if (target <= 0)
        target = 100.0;
    double bits_per_second = 0.0;
    // The real file size takes precedence over the reported bit rate, as it covers everything
    // stored in the file; without either, no length can be derived.
    if (params.file_size.value_or(0) > 0)
        bits_per_second = double(*params.file_size) * 8 / duration;
    else if (bitrate > 0)
        bits_per_second = double(bitrate);
    else
        return std::nullopt;
    // The pieces' headers count against the target as much as their content.
    const double content = target * 1024 * 1024 - double(std::max<int64_t>(params.piece_overhead.value_or(0), 0));
    // Overhead may take at most half the target, which keeps the length positive: with a target of
    // 100 MB and 60 MB of overhead, 50 MB is used, not 40.
    return std::max(content, target * 1024 * 1024 / 2) / (bits_per_second / 8);
}

SegmentPlan plan_with_trims(SplitMode mode, double duration, int64_t bitrate,
                            const SplitParams &params)
{
    const double head = non_negative(params.trim_head);
    const double tail = non_negative(params.trim_tail);
    // With no room left between the trims, the whole file comes back as a single head piece.
    if (head + tail >= duration)
        return {{0.0, duration, PieceLabel::head}};
    const double start = head;
    const double end = duration - tail;

    SegmentPlan plan;
    if (head > 0)
        plan.append({0.0, head, PieceLabel::head});
    if (mode == SplitMode::equal) {
        equal_bodies(plan, start, end - start, params.parts, params.frame_interval);
    } else if (mode == SplitMode::duration) {
        walk_lengths(plan, start, end, params.segment_duration.value_or(30.0));
    } else if (mode == SplitMode::size) {
        if (const auto length = size_mode_length(duration, bitrate, params))
            walk_lengths(plan, start, end, *length);
    }
    if (tail > 0)
        plan.append({duration - tail, duration, PieceLabel::tail});
    return plan;
}

// One table serves both directions of the key conversion, so a new mode needs an entry here to be
// printable and readable.
constexpr std::pair<SplitMode, const char *> mode_keys[] = {
    {SplitMode::duration, "duration"}, {SplitMode::equal, "equal"}, {SplitMode::manual, "manual"},
    {SplitMode::size, "size"},         {SplitMode::scene, "scene"},
};

} // namespace

QString split_mode_key(SplitMode mode)
{
    for (const auto &[each, key] : mode_keys) {
        if (each == mode)
            return QLatin1String(key);
    }
    return QString();
}

std::optional<SplitMode> split_mode_from_key(const QString &key)
{
    for (const auto &[mode, each] : mode_keys) {
        if (key == QLatin1String(each))
            return mode;
    }
    return std::nullopt;
}

SegmentPlan calculate_segments(SplitMode mode, double duration, int64_t bitrate,
                               const SplitParams &params)
{
    // Written as a negation so that NaN is refused along with zero and negative durations.
    if (!(duration > 0))
        return {};
    if (mode == SplitMode::manual)
        return plan_manual(duration, params);
    if (mode == SplitMode::scene) {
        const QList<double> cuts = params.cut_points.value_or(QList<double>());
        if (cuts.isEmpty())
            return {};
        return build_scene_segments(cuts, duration, params.trim_head.value_or(0.0),
                                    params.trim_tail.value_or(0.0));
    }
    return plan_with_trims(mode, duration, bitrate, params);
}

SegmentPlan build_scene_segments(const QList<double> &cut_points, double duration,
                                 double trim_head, double trim_tail)
{
    if (!(duration > 0))
        return {};
    const double head = std::max(trim_head, 0.0);
    const double tail = std::max(trim_tail, 0.0);
    if (head + tail >= duration)
        return {{0.0, duration, PieceLabel::head}};

    const double inner_end = duration - tail;
    // The file's edges and the trim bounds join the cuts as ordinary bounds; without trims they
    // coincide with the edges and the set below removes the repeats.
    QList<double> raw = {0.0, head, inner_end, duration};
    for (const double t : cut_points) {
        if (head < t && t < inner_end)
            raw.append(t);
    }
    // Rounding before the set makes near-equal cuts one bound: 4.001 and 4.004 both become 4. The
    // set also sorts, so the cuts may arrive in any order.
    std::set<double> rounded;
    for (const double t : raw)
        rounded.insert(round_decimals(t, 2));
    const QList<double> cuts(rounded.begin(), rounded.end());

    SegmentPlan plan;
    const qsizetype last_pair = cuts.size() - 2;
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        const double s = cuts[i];
        const double e = cuts[i + 1];
        if (e - s < 0.05)
            continue;
        PieceLabel label = PieceLabel::body;
        if (i == 0 && head > 0)
            label = PieceLabel::head;
        else if (i == last_pair && tail > 0)
            label = PieceLabel::tail;
        plan.append({s, e, label});
    }
    return plan;
}

// The joined piece keeps the label of the longer part, the surviving neighbour winning a tie. With
// a minimum of 0.04, pieces 0-10 and 10-10.02 become 0-10.02. A single remaining piece is kept
// however short it is.
int merge_slivers(SegmentPlan &plan, double min_length)
{
    int merged = 0;
    for (qsizetype i = 0; i < plan.size() && plan.size() > 1;) {
        if (plan[i].end - plan[i].start >= min_length) {
            ++i;
            continue;
        }
        // Into the piece before it; the first piece has none, so it goes into the next.
        const qsizetype into = i > 0 ? i - 1 : i + 1;
        Segment &kept = plan[into];
        const bool longer = kept.end - kept.start >= plan[i].end - plan[i].start;
        kept.start = std::min(kept.start, plan[i].start);
        kept.end = std::max(kept.end, plan[i].end);
        if (!longer)
            kept.label = plan[i].label;
        // This shifts the list and may leave the reference to the neighbour stale, so bounds and
        // label are written before it.
        plan.removeAt(i);
        ++merged;
        // Step back to the joined piece so that it is measured again; when the first piece was
        // removed, the joined one already sits at index 0.
        if (i > 0)
            --i;
    }
    return merged;
}

qint64 equal_part_count(double length, std::optional<double> parts, std::optional<double> frame_interval)
{
    // Fractions are dropped, so 4.9 parts are 4. Clamping before the cast keeps huge values within
    // the integer's range.
    const double whole = std::trunc(parts.value_or(4.0));
    qint64 count = qint64(std::clamp(whole, 2.0, 1e9));
    if (frame_interval.value_or(0.0) > 0 && length > 0) {
        // A share of a millionth of a frame is rounding: 10 s of 25 fps hold 250 frames.
        const double frames = std::floor(length / *frame_interval + 1e-6);
        // Even a length with fewer than two frames yields 2 parts.
        count = std::min(count, qint64(std::clamp(frames, 2.0, 1e9)));
    }
    return count;
}

std::optional<QString> trims_cover_the_file(std::optional<double> trim_head, std::optional<double> trim_tail,
                                            double duration)
{
    if (!(duration > 0))
        return std::nullopt;
    // Each trim is compared with the duration by itself and the head comes first, so two trims
    // that are only too long together give no reason here.
    for (const auto &[trim, what] : {std::pair{trim_head, QStringLiteral("去片头")}, std::pair{trim_tail, QStringLiteral("去片尾")}}) {
        if (trim && *trim >= duration)
            return QStringLiteral("%1 %2 秒不短于文件时长 %3 秒，切下来就是整个文件；请把它改短")
                .arg(what, QString::number(round_decimals(*trim, 3)), QString::number(round_decimals(duration, 3)));
    }
    return std::nullopt;
}

// Causes tied to a mode are tested before the unknown duration. The last sentence prints the
// inputs for whatever remains, such as a manual list that does not parse.
QString explain_no_segments(SplitMode mode, const SplitParams &params, double duration,
                            int64_t bitrate)
{
    if (mode == SplitMode::manual && params.timestamps.value_or(QString()).trimmed().isEmpty())
        return QStringLiteral("「手动时间点」是空的，请填写切点（例如 10,30,60）");
    if (mode == SplitMode::size && bitrate <= 0 && params.file_size.value_or(0) == 0)
        return QStringLiteral("读不到这个文件的码率，无法按大小切；请改用「按时长」或「等分」");
    if (mode == SplitMode::scene)
        return QStringLiteral("没有检测到切点，请先点「检测场景切点」");
    if (!(duration > 0))
        return QStringLiteral("读不出视频时长（文件可能损坏或格式特殊）");
    return QStringLiteral("参数不合理（时长 %1 秒，模式 %2，码率 %3）")
        .arg(fixed_decimals(duration, 1), split_mode_key(mode), QString::number(bitrate));
}
