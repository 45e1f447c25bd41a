#include "smart_cut.h"

#include <algorithm>

namespace {

// A bound that went through text may differ from the frame's own time in its last digits.
constexpr double same_time = 1e-7;

int first_at_or_after(const QList<double> &times, double time)
{
    return int(std::lower_bound(times.begin(), times.end(), time - same_time) - times.begin());
}

// The most pictures from `copy_first` on that a copy from decode position `copy_packet` (a
// keyframe, its `leading` pictures right after it left out) can hold without reaching
// `end_frame`: it may stop wherever every picture decoded before the stop is shown before
// every picture decoded after it. Such a copy needs nothing it does not hold and shows a run
// of pictures without a gap; with B-frames the stops come after each group of pictures that
// refer to one another, without them after each picture.
int copy_end_before(const QList<SmartFrame> &decode_order, int copy_packet, int leading, int copy_first, int end_frame)
{
    QList<double> copied{decode_order.at(copy_packet).pts};
    for (qsizetype i = copy_packet + 1 + leading; i < decode_order.size(); ++i)
        copied.append(decode_order.at(i).pts);
    const qsizetype count = copied.size();
    QList<double> earliest_from(count + 1, 1e300);
    for (qsizetype i = count - 1; i >= 0; --i)
        earliest_from[i] = std::min(earliest_from.at(i + 1), copied.at(i));
    int copy_end = copy_first;
    double latest = -1e300;
    for (qsizetype i = 0; i < count; ++i) {
        latest = std::max(latest, copied.at(i));
        const int shown = copy_first + int(i) + 1;
        if (shown > end_frame)
            break;
        if (latest < earliest_from.at(i + 1))
            copy_end = shown;
    }
    return copy_end;
}

// A place a copy may start: a key packet, its time and the pictures right after it in
// decode order that are shown before it (none at a clean keyframe).
struct CopyStart {
    qsizetype packet = 0;
    double pts = 0.0;
    int leading = 0;
};

// Key packets that every packet before shows before them, and every packet after shows
// after them, but for `leading` ones right after; with `open` false only clean ones.
QList<CopyStart> copy_starts(const QList<SmartFrame> &decode_order, bool open)
{
    const qsizetype count = decode_order.size();
    // The latest time shown before each packet, and the earliest shown from it on.
    QList<double> latest_before(count), earliest_from(count + 1, 1e300);
    double latest = -1e300;
    for (qsizetype i = 0; i < count; ++i) {
        latest_before[i] = latest;
        latest = std::max(latest, decode_order.at(i).pts);
    }
    for (qsizetype i = count - 1; i >= 0; --i)
        earliest_from[i] = std::min(earliest_from.at(i + 1), decode_order.at(i).pts);
    QList<CopyStart> starts;
    for (qsizetype i = 0; i < count; ++i) {
        const double pts = decode_order.at(i).pts;
        if (!decode_order.at(i).key || latest_before.at(i) >= pts)
            continue;
        qsizetype after = i + 1;
        while (open && after < count && decode_order.at(after).pts < pts)
            ++after;
        if (earliest_from.at(after) > pts)
            starts.append({i, pts, int(after - i - 1)});
    }
    std::sort(starts.begin(), starts.end(), [](const CopyStart &a, const CopyStart &b) { return a.pts < b.pts; });
    return starts;
}

} // namespace

QList<double> presentation_times(const QList<SmartFrame> &decode_order)
{
    QList<double> times;
    times.reserve(decode_order.size());
    for (const SmartFrame &frame : decode_order)
        times.append(frame.pts);
    std::sort(times.begin(), times.end());
    return times;
}

double presentation_interval(const QList<SmartFrame> &decode_order)
{
    const QList<double> times = presentation_times(decode_order);
    if (times.size() < 2)
        return 0.0;
    QList<double> steps;
    for (qsizetype i = 1; i < times.size(); ++i)
        steps.append(times.at(i) - times.at(i - 1));
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    return steps.at(steps.size() / 2);
}

QList<double> key_times(const QList<SmartFrame> &decode_order, bool open)
{
    QList<double> keys;
    for (const CopyStart &start : copy_starts(decode_order, open))
        keys.append(start.pts);
    return keys;
}

std::optional<SmartPiecePlan> plan_smart_piece(const QList<SmartFrame> &decode_order, double start, double end,
                                               bool open)
{
    const QList<double> times = presentation_times(decode_order);
    SmartPiecePlan plan;
    plan.first_frame = first_at_or_after(times, start);
    plan.end_frame = first_at_or_after(times, end);
    if (plan.end_frame <= plan.first_frame)
        return std::nullopt;
    plan.copy_first = plan.copy_end = plan.first_frame;
    const QList<CopyStart> starts = copy_starts(decode_order, open);
    const auto first_key = std::lower_bound(starts.begin(), starts.end(), times.at(plan.first_frame) - same_time,
                                            [](const CopyStart &key, double time) { return key.pts < time; });
    if (first_key == starts.end())
        return plan;
    const int copy_first = first_at_or_after(times, first_key->pts);
    if (copy_first >= plan.end_frame)
        return plan;
    const int copy_packet = int(first_key->packet);
    const int copy_end = copy_end_before(decode_order, copy_packet, first_key->leading, copy_first, plan.end_frame);
    if (copy_end <= copy_first)
        return plan;
    plan.copy_first = copy_first;
    plan.copy_end = copy_end;
    plan.copy_packet = copy_packet;
    plan.leading = first_key->leading;
    plan.copy_start_time = times.at(copy_first);
    plan.copy_end_time = copy_end < times.size() ? times.at(copy_end) : end;
    return plan;
}

int SmartPiecePlan::copied_packet(int i) const
{
    return copy_packet + (i == 0 ? 0 : i + leading);
}
