#include "piece_span.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace {

// A packet without a duration lasts a frame; one whose duration is below zero (a trimmed
// last packet) is decoded whole all the same, and ends the stream where it starts.
double length_of(const Packet &packet, double frame_length)
{
    if (packet.duration < 0)
        return 0.0;
    return packet.duration > 0 ? packet.duration : frame_length;
}

// From the earliest frame to where the latest one ends, of `count` packets from `first`;
// the packets that `shown_by` marks discarded (its own, by default) are left out.
std::pair<double, double> extent(const QList<Packet> &packets, qsizetype first, qsizetype count,
                                 double frame_length, const QList<Packet> *shown_by = nullptr)
{
    double start = std::numeric_limits<double>::max();
    double end = std::numeric_limits<double>::lowest();
    for (qsizetype i = first; i < first + count; ++i) {
        if ((shown_by ? (*shown_by)[i - first] : packets[i]).discard)
            continue;
        start = std::min(start, packets[i].time());
        end = std::max(end, packets[i].time() + length_of(packets[i], frame_length));
    }
    return {start, end};
}

bool same(const Packet &a, const Packet &b)
{
    return a.crc == b.crc && a.size == b.size;
}

quint64 key_of(const Packet &packet)
{
    return (quint64(packet.crc) << 32) ^ quint64(packet.size);
}

// A re-encoded piece shows `count` of the source's frames from the first one at or after
// its start (a frame a hair before it only by the rounding of times); it ends where the
// next of them begins. Counting frames, not multiplying an interval, keeps containers
// that round times to the millisecond (Matroska at 23.976 fps: 41 and 42 ms) exact.
std::pair<double, double> frames_from(const SourceListing &source, double start, int count)
{
    const QList<double> &times = source.times;
    const auto first = std::lower_bound(times.begin(), times.end(), start - 1e-4);
    if (first == times.end())
        return {start, start + count * source.frame_length};
    const qsizetype index = first - times.begin();
    const double end = index + count < times.size() ? times[index + count]
                                                    : times.last() + source.frame_length * (index + count - times.size() + 1);
    return {*first, end};
}

// The first of the source's frames at or after `start`, a hair before it only by rounding.
double first_frame_from(const SourceListing &source, double start)
{
    const auto first = std::lower_bound(source.times.begin(), source.times.end(), start - 1e-4);
    return first == source.times.end() ? start : *first;
}

// Packets run on one after another, of the lengths their codec takes (Vorbis: short and long
// blocks); a hole is far longer than any of them.
bool hole_between(double before, double next, double frame_length)
{
    return next - before > 0.1 + 2 * frame_length;
}

} // namespace

double SourceListing::next_picture(double time) const
{
    const auto next = std::lower_bound(times.begin(), times.end(), time - 1e-4);
    return next == times.end() ? end : *next;
}

double SourceListing::playing_from(double time) const
{
    const auto next = std::lower_bound(times.begin(), times.end(), time);
    if (next == times.begin())
        return next == times.end() ? end : *next;
    const double before = *(next - 1);
    if (next == times.end())
        return std::min(time, end);
    return hole_between(before, *next, frame_length) && time >= before + frame_length ? *next : time;
}

double SourceListing::silent_between(double from, double to) const
{
    double silent = 0.0;
    auto at = std::lower_bound(times.begin(), times.end(), from);
    if (at != times.begin())
        --at;
    for (; at != times.end() && at + 1 != times.end() && *at < to; ++at) {
        if (hole_between(*at, *(at + 1), frame_length))
            silent += std::max(0.0, std::min(*(at + 1), to) - std::max(*at + frame_length, from));
    }
    return silent;
}

double SourceListing::heard_between(double from, double to) const
{
    const auto past = std::lower_bound(times.begin(), times.end(), to);
    const double begins = playing_from(from);
    if (past == times.begin() || begins >= to)
        return 0.0;
    const double ends = std::min({to, *(past - 1) + frame_length, end});
    return std::max(0.0, ends - begins);
}

bool counted_by_time(const SourceListing &source, const PacketListing &piece)
{
    return source.kind == StreamKind::video
           && (source.listing.leaves_out_repeats() || piece.leaves_out_repeats() || source.listing.has_placeholders());
}

int SourceListing::frames_within(double from, double to) const
{
    const double half = frame_length / 2;
    const bool from_first = from <= half;
    const bool to_last = to >= end - half;
    return int(std::count_if(listing.packets.begin(), listing.packets.end(), [&](const Packet &packet) {
        const double time = packet.time();
        return (from_first || time >= from - half) && (to_last || time < to - half);
    }));
}

double SourceListing::seconds_of(int first, int last) const
{
    double seconds = 0.0;
    for (int i = first; i < last; ++i)
        seconds += length_of(listing.packets[i], frame_length);
    return seconds;
}

std::optional<SourceListing> source_listing(PacketListing listing, StreamKind kind)
{
    if (listing.packets.isEmpty())
        return std::nullopt;
    SourceListing source;
    source.listing = std::move(listing);
    source.kind = kind;
    const QList<Packet> &packets = source.listing.packets;
    source.times = source.listing.frame_times();
    source.frame_length = source.listing.frame_interval();
    if (source.frame_length <= 0)
        source.frame_length = packets.first().duration;
    std::tie(source.start, source.end) = extent(packets, 0, packets.size(), source.frame_length);
    for (qsizetype i = 0; i < packets.size(); ++i)
        source.positions[key_of(packets[i])].append(int(i));
    return source;
}

std::optional<SourceListing> list_source(const QString &path, const QString &ffmpeg_path,
                                         const std::atomic<bool> *stop)
{
    const auto video = list_packets(path, ffmpeg_path, StreamKind::video, stop);
    if (!video)
        return std::nullopt;
    // A single picture is cover art: such a file is checked by its sound.
    if (video->packets.size() > 1)
        return source_listing(*video, StreamKind::video);
    const auto audio = list_packets(path, ffmpeg_path, StreamKind::audio, stop);
    return audio ? source_listing(*audio, StreamKind::audio) : std::nullopt;
}

std::optional<int> find_run(const SourceListing &source, const QList<Packet> &run, const RunSearch &search)
{
    if (run.isEmpty())
        return std::nullopt;
    const QList<Packet> &packets = source.listing.packets;
    std::optional<int> best;
    double best_distance = std::numeric_limits<double>::max();
    for (const int i : source.positions.value(key_of(run.first()))) {
        const double distance = std::abs(packets[i].time() - search.near);
        if (distance >= best_distance || distance > search.within || i + run.size() > packets.size()
            || !std::equal(run.begin(), run.end(), packets.begin() + i, same))
            continue;
        best = i;
        best_distance = distance;
    }
    return best;
}

bool same_run_at(const SourceListing &source, int first, int count, int at)
{
    const QList<Packet> &packets = source.listing.packets;
    if (first < 0 || at < 0 || count < 1 || first + count > packets.size() || at + count > packets.size())
        return false;
    return std::equal(packets.begin() + first, packets.begin() + first + count, packets.begin() + at, same);
}

double timeline_offset(const SourceListing &source, int first, const PacketListing &piece)
{
    return piece.packets.isEmpty() ? 0.0 : source.listing.packets.at(first).time() - piece.packets.first().time();
}

Span span_of(const SourceListing &source, const PacketListing &piece, double start)
{
    return span_of(source, piece, start, RunSearch{start});
}

Span span_of(const SourceListing &source, const PacketListing &piece, double start, const RunSearch &search)
{
    Span span;
    span.count = int(piece.packets.size());
    span.hidden = span.count - piece.shown();
    span.first = find_run(source, piece.packets, search);
    if (span.first) {
        std::tie(span.start, span.end) = extent(source.listing.packets, *span.first, span.count,
                                                source.frame_length, &piece.packets);
        // Its last picture is held until the source's next one.
        if (counted_by_time(source, piece))
            span.end = std::max(span.end, source.next_picture(span.end));
        return span;
    }
    if (counted_by_time(source, piece)) {
        span = span_by_time(source, piece, start);
    } else if (source.kind == StreamKind::video) {
        std::tie(span.start, span.end) = frames_from(source, start, span.count - span.hidden);
    } else {
        // Re-encoded sound starts where the source's does, after a hole in it too.
        span.start = source.playing_from(start);
        span.end = span.start + own_duration(piece, source.frame_length);
    }
    return span;
}

Span span_by_time(const SourceListing &source, const PacketListing &piece, double start)
{
    Span span;
    span.count = int(piece.packets.size());
    span.hidden = span.count - piece.shown();
    span.start = first_frame_from(source, start);
    span.end = span.start + own_duration(piece, source.frame_length);
    return span;
}

int frames_shown(const SourceListing &source, const PacketListing &piece, const Span &span)
{
    int shown = piece.shown();
    if (!span.first || *span.first + piece.packets.size() > source.listing.packets.size())
        return shown;
    for (qsizetype i = 0; i < piece.packets.size(); ++i) {
        if (!piece.packets[i].discard && source.listing.packets[*span.first + i].discard)
            --shown;
    }
    return shown;
}

// What lies before 0 is an encoder's lead-in that players leave out.
double own_duration(const PacketListing &listing, double frame_length)
{
    if (listing.packets.isEmpty())
        return 0.0;
    const auto [start, end] = extent(listing.packets, 0, listing.packets.size(), frame_length);
    return end - std::max(start, 0.0);
}
