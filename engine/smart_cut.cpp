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
// clean keyframe) can hold without reaching `end_frame`: it may stop wherever every picture
// decoded before the stop is shown before every picture decoded after it. Such a copy needs
// nothing it does not hold and shows a run of pictures without a gap; with B-frames the stops
// come after each group of pictures that refer to one another, without them after each picture.
int copy_end_before(const QList<SmartFrame> &decode_order, int copy_packet, int copy_first, int end_frame)
{
    const qsizetype count = decode_order.size();
    QList<double> earliest_from(count + 1, 1e300);
    for (qsizetype i = count - 1; i >= copy_packet; --i)
        earliest_from[i] = std::min(earliest_from.at(i + 1), decode_order.at(i).pts);
    int copy_end = copy_first;
    double latest = -1e300;
    for (qsizetype i = copy_packet; i < count; ++i) {
        latest = std::max(latest, decode_order.at(i).pts);
        const int shown = copy_first + int(i - copy_packet) + 1;
        if (shown > end_frame)
            break;
        if (latest < earliest_from.at(i + 1))
            copy_end = shown;
    }
    return copy_end;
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

QList<double> clean_key_times(const QList<SmartFrame> &decode_order)
{
    const qsizetype count = decode_order.size();
    // The latest time shown before each packet, and the earliest shown after it.
    QList<double> latest_before(count), earliest_after(count);
    double latest = -1e300, earliest = 1e300;
    for (qsizetype i = 0; i < count; ++i) {
        latest_before[i] = latest;
        latest = std::max(latest, decode_order.at(i).pts);
    }
    for (qsizetype i = count - 1; i >= 0; --i) {
        earliest_after[i] = earliest;
        earliest = std::min(earliest, decode_order.at(i).pts);
    }
    QList<double> keys;
    for (qsizetype i = 0; i < count; ++i) {
        const double pts = decode_order.at(i).pts;
        if (decode_order.at(i).key && latest_before.at(i) < pts && earliest_after.at(i) > pts)
            keys.append(pts);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::optional<SmartPiecePlan> plan_smart_piece(const QList<SmartFrame> &decode_order, double start, double end)
{
    const QList<double> times = presentation_times(decode_order);
    SmartPiecePlan plan;
    plan.first_frame = first_at_or_after(times, start);
    plan.end_frame = first_at_or_after(times, end);
    if (plan.end_frame <= plan.first_frame)
        return std::nullopt;
    plan.copy_first = plan.copy_end = plan.first_frame;
    const QList<double> keys = clean_key_times(decode_order);
    const auto first_key = std::lower_bound(keys.begin(), keys.end(), times.at(plan.first_frame));
    if (first_key == keys.end())
        return plan;
    const int copy_first = first_at_or_after(times, *first_key);
    if (copy_first >= plan.end_frame)
        return plan;
    int copy_packet = 0;
    while (!(decode_order.at(copy_packet).key && std::abs(decode_order.at(copy_packet).pts - *first_key) < same_time))
        ++copy_packet;
    const int copy_end = copy_end_before(decode_order, copy_packet, copy_first, plan.end_frame);
    if (copy_end <= copy_first)
        return plan;
    plan.copy_first = copy_first;
    plan.copy_end = copy_end;
    plan.copy_packet = copy_packet;
    plan.copy_start_time = times.at(copy_first);
    plan.copy_end_time = copy_end < times.size() ? times.at(copy_end) : end;
    return plan;
}
