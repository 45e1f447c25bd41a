#include "frame_timing.h"

#include "packets.h"

#include <algorithm>

std::optional<FrameTiming> read_frame_timing(const QString &filepath, const QString &ffmpeg_path,
                                             const std::atomic<bool> *stop, bool decoded)
{
    const auto video = list_packets(filepath, ffmpeg_path, StreamKind::video, stop);
    if (!video || video->packets.isEmpty())
        return std::nullopt;
    FrameTiming timing{video->frame_times(), true, video->frame_interval(), video->key_times()};
    if (video->times_as_shown() && !decoded)
        return timing;
    // Decoding the whole stream costs a few percent of re-encoding it, and only these files pay.
    const auto shown = list_shown_frame_times(filepath, ffmpeg_path, stop);
    if (!shown || shown->isEmpty()) {
        timing.shown = false;
        return timing;
    }
    return FrameTiming{*shown, true, usual_interval(*shown), timing.key_times};
}

double usual_interval(const QList<double> &times)
{
    QList<double> gaps;
    for (qsizetype i = 1; i < times.size(); ++i) {
        if (times[i] > times[i - 1])
            gaps.append(times[i] - times[i - 1]);
    }
    if (gaps.isEmpty())
        return 0.0;
    // Only the middle gap is put in its place. An even count takes the upper middle: gaps 0.04 and
    // 0.08 give 0.08.
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
}

std::optional<double> held_picture_at(const QList<double> &times, double time, double usual_step)
{
    const auto next = std::lower_bound(times.begin(), times.end(), time - 1e-4);
    if (usual_step <= 0 || next == times.begin() || time < 0.001)
        return std::nullopt;
    const double previous = *std::prev(next);
    // Slow pictures are held wherever a cut falls off their times; others where a long gap
    // follows them, so that a piece would open without a picture for more than a second.
    const bool slow = usual_step > slow_pictures_step;
    const double after = slow ? off_picture : 1e-3;
    const double before_next = slow ? off_picture : held_longer_than;
    // The last picture lasts a usual step: past it the picture has ended, not been held.
    const bool next_far = next == times.end() ? slow && time - previous < usual_step : *next - time > before_next;
    if (time - previous <= after || !next_far)
        return std::nullopt;
    return previous;
}
