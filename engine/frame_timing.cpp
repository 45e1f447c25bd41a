/*
 * Takes picture times from the packet listing and decodes the stream only when the packets' times
 * are not the ones shown. The interval then comes from usual_interval over the decoded times.
 */
#include "frame_timing.h"

#include "packets.h"

#include <algorithm>

std::optional<FrameTiming> read_frame_timing(const QString &filepath, const QString &ffmpeg_path,
                                             const std::atomic<bool> *stop)
{
    const auto video = list_packets(filepath, ffmpeg_path, StreamKind::video, stop);
    if (!video || video->packets.isEmpty())
        return std::nullopt;
    FrameTiming timing{video->frame_times(), true, video->frame_interval()};
    if (video->times_as_shown())
        return timing;
    // Decoding the whole stream costs a few percent of re-encoding it, and only these files pay.
    const auto shown = list_shown_frame_times(filepath, ffmpeg_path, stop);
    // The packet times stay as a fallback, marked as not being the decoder's.
    if (!shown || shown->isEmpty()) {
        timing.shown = false;
        return timing;
    }
    return FrameTiming{*shown, true, usual_interval(*shown)};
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
