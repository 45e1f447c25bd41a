#include "packets.h"

#include "folders.h"
#include "frame_timing.h"
#include "tool_run.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int listing_limit_ms = 900 * 1000;

// The largest packet the MPEG-4 decoder takes for a placeholder (an N-VOP, "not coded"):
// packed B-frames and dropped frames leave these in AVI files, and no picture comes out.
constexpr int64_t placeholder_bytes = 19;

// What FFmpeg prints for a timestamp the container does not give.
constexpr qint64 no_timestamp = std::numeric_limits<qint64>::min();

// Ogg's last sound packet, trimmed to the page's end, can come with a duration below zero
// that framecrc prints as a 32-bit number wrapped round (4294966972 for -324).
qint64 signed_duration(qint64 printed)
{
    constexpr qint64 wrap = qint64(1) << 32;
    return printed >= wrap / 2 && printed < wrap ? printed - wrap : printed;
}

// Keeps the packets of the video and audio streams in a framecrc text, line by line.
class FramecrcReader {
public:
    // Only the streams of `kind`, when one is given.
    explicit FramecrcReader(std::optional<StreamKind> kind) : kind_(kind) {}

    void feed(const QString &line)
    {
        if (line.startsWith(QLatin1Char('#'))) {
            read_header(line);
            return;
        }
        const QStringList fields = line.split(QLatin1Char(','));
        bool index_ok = false;
        const int index = fields.value(0).trimmed().toInt(&index_ok);
        if (fields.size() < 6 || !index_ok || !streams_.contains(index))
            return;
        bool dts_ok = false;
        bool pts_ok = false;
        const qint64 dts = fields[1].trimmed().toLongLong(&dts_ok);
        const qint64 pts = fields[2].trimmed().toLongLong(&pts_ok);
        if (!dts_ok || !pts_ok)
            return;
        Stream &stream = streams_[index];
        // An empty sound packet holds no sound: Ogg's demuxer hands out thousands in some
        // files, and a muxer keeps or drops them as it likes.
        if (stream.kind == StreamKind::audio && fields[4].trimmed() == QLatin1String("0"))
            return;
        Packet packet;
        if (pts != no_timestamp)
            packet.pts = pts * stream.time_base;
        if (dts != no_timestamp)
            packet.dts = dts * stream.time_base;
        packet.duration = signed_duration(fields[3].trimmed().toLongLong()) * stream.time_base;
        packet.size = fields[4].trimmed().toLongLong();
        packet.crc = fields[5].trimmed().mid(2).toUInt(nullptr, 16);
        packet.key = true;
        for (qsizetype i = 6; i < fields.size(); ++i) {
            const QString field = fields[i].trimmed();
            if (field.startsWith(QLatin1String("F=0x"))) {
                const uint flags = field.mid(4).toUInt(nullptr, 16);
                packet.key = flags & 1;
                // Sound before a piece's start is marked so too, yet decoders keep part of
                // it (its samples to skip say how much): only whole pictures are left out.
                packet.discard = stream.kind == StreamKind::video && (flags & 4);
            }
        }
        stream.listing.packets.append(packet);
    }

    // The first stream of the kind; for video the first that is more than a picture
    // attached as cover art (one packet).
    PacketListing take()
    {
        for (auto it = streams_.begin(); it != streams_.end(); ++it) {
            if (kind_ == StreamKind::audio || it->listing.packets.size() > 1)
                return std::move(it->listing);
        }
        return streams_.isEmpty() ? PacketListing{} : std::move(streams_.first().listing);
    }

    // Every stream kept, in the file's order.
    QList<StreamPackets> take_all()
    {
        QList<StreamPackets> all;
        for (auto it = streams_.begin(); it != streams_.end(); ++it) {
            const bool single = it->kind == StreamKind::video && it->listing.packets.size() <= 1;
            if (!it->listing.packets.isEmpty() || it->kind == StreamKind::audio)
                all.append({it->kind, std::move(it->listing), single});
        }
        return all;
    }

private:
    struct Stream {
        StreamKind kind = StreamKind::video;
        double time_base = 1.0;
        PacketListing listing;
    };

    void read_header(const QString &line)
    {
        // "#tb 0: 1/15360" and "#media_type 0: video"
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const QStringList head = line.left(colon).split(QLatin1Char(' '));
        if (colon < 0 || head.size() != 2)
            return;
        bool index_ok = false;
        const int index = head[1].toInt(&index_ok);
        const QString value = line.mid(colon + 1).trimmed();
        if (!index_ok)
            return;
        if (head[0] == QLatin1String("#tb")) {
            time_bases_[index] = value;
        } else if (head[0] == QLatin1String("#media_type")
                   && (value == QLatin1String("video") || value == QLatin1String("audio"))) {
            Stream stream;
            stream.kind = value == QLatin1String("video") ? StreamKind::video : StreamKind::audio;
            if (kind_ && stream.kind != *kind_)
                return;
            const QStringList ratio = time_bases_.value(index).split(QLatin1Char('/'));
            if (ratio.size() == 2 && ratio[1].toDouble() > 0)
                stream.time_base = ratio[0].toDouble() / ratio[1].toDouble();
            streams_.insert(index, stream);
        } else if (head[0] == QLatin1String("#codec_id") && streams_.contains(index)) {
            streams_[index].listing.codec = value;
        }
    }

    std::optional<StreamKind> kind_;
    QMap<int, QString> time_bases_;
    QMap<int, Stream> streams_;
};

// Listings read once per file version and kept for the next reader: planning, cutting and
// checking a file all read its packets. Bounded: a long batch keeps its latest files.
class PacketCache {
public:
    std::optional<QList<StreamPackets>> find(const QString &key)
    {
        QMutexLocker lock(&mutex_);
        const auto found = entries_.constFind(key);
        return found == entries_.constEnd() ? std::nullopt : std::optional(*found);
    }

    // A listing read ahead for one reader: handed over and forgotten.
    std::optional<QList<StreamPackets>> take(const QString &key)
    {
        QMutexLocker lock(&mutex_);
        if (!entries_.contains(key))
            return std::nullopt;
        order_.removeOne(key);
        QList<StreamPackets> streams = entries_.take(key);
        packets_ -= packet_count(streams);
        return streams;
    }

    void store(const QString &key, const QList<StreamPackets> &streams)
    {
        QMutexLocker lock(&mutex_);
        if (entries_.contains(key))
            return;
        entries_.insert(key, streams);
        order_.append(key);
        packets_ += packet_count(streams);
        while (packets_ > most_packets && order_.size() > 1)
            packets_ -= packet_count(entries_.take(order_.takeFirst()));
    }

private:
    // About 64 bytes a packet: some 130 MB at most.
    static constexpr qsizetype most_packets = 2'000'000;

    static qsizetype packet_count(const QList<StreamPackets> &streams)
    {
        qsizetype count = 0;
        for (const StreamPackets &stream : streams)
            count += stream.listing.packets.size();
        return count;
    }

    QMutex mutex_;
    QHash<QString, QList<StreamPackets>> entries_;
    QStringList order_; // oldest first
    qsizetype packets_ = 0;
};

PacketCache &packet_cache()
{
    static PacketCache cache;
    return cache;
}

} // namespace

QList<double> PacketListing::frame_times() const
{
    QList<double> times;
    times.reserve(packets.size());
    for (const Packet &packet : packets) {
        if (packet.pts && !packet.discard)
            times.append(*packet.pts);
    }
    std::sort(times.begin(), times.end());
    // A picture the container gives no presentation time (MPEG-PS need give one only every
    // 0.7 s) is shown at the first time from its decoding time on that no other picture
    // takes: a keyframe after the B-pictures that follow it. Its decoding time would be that
    // of the picture before, and a cut there would count one frame too many, the next too few.
    const double step = usual_interval(times);
    const auto taken = [&](double time) {
        const auto near = std::lower_bound(times.begin(), times.end(), time - step / 4);
        return near != times.end() && *near <= time + step / 4;
    };
    for (const Packet &packet : packets) {
        if (packet.pts || !packet.dts || packet.discard)
            continue;
        double time = *packet.dts;
        for (int frames = 1; step > 0 && frames <= 16 && taken(time); ++frames)
            time = *packet.dts + frames * step;
        if (step > 0 && taken(time))
            time = *packet.dts;
        times.insert(std::lower_bound(times.begin(), times.end(), time), time);
    }
    return times;
}

QList<double> PacketListing::key_times() const
{
    QList<double> times;
    for (const Packet &packet : packets) {
        if (packet.key && (packet.pts || packet.dts))
            times.append(packet.time());
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

QList<double> PacketListing::open_key_times() const
{
    QList<double> times;
    for (qsizetype i = 1; i + 1 < packets.size(); ++i) {
        const Packet &key = packets[i];
        if (key.key && key.pts && packets[i + 1].pts && *packets[i + 1].pts < *key.pts)
            times.append(*key.pts);
    }
    return times;
}

std::optional<int> PacketListing::key_packet_number(double time) const
{
    // Times come from this listing, so equal means the same double; the margin only
    // absorbs a value that went through text.
    for (qsizetype i = 0; i < packets.size(); ++i) {
        const Packet &packet = packets.at(i);
        if (packet.key && (packet.pts || packet.dts) && std::abs(packet.time() - time) < 1e-6)
            return int(i);
    }
    return std::nullopt;
}

bool PacketListing::keys_have_pts() const
{
    return std::all_of(packets.begin(), packets.end(),
                       [](const Packet &packet) { return !packet.key || packet.pts; });
}

bool PacketListing::times_as_shown() const
{
    // A Theora picture that changes little is a packet of a few bytes, and no placeholder.
    const bool small_pictures = leaves_out_repeats();
    return std::all_of(packets.begin(), packets.end(), [&](const Packet &packet) {
        return packet.pts && (small_pictures || packet.size > placeholder_bytes);
    });
}

bool PacketListing::copies_whole() const
{
    return std::all_of(packets.begin(), packets.end(), [](const Packet &packet) { return bool(packet.pts); });
}

double PacketListing::frame_interval() const
{
    return usual_interval(frame_times());
}

bool PacketListing::leaves_out_repeats() const
{
    return codec == QLatin1String("theora");
}

bool PacketListing::has_placeholders() const
{
    return !leaves_out_repeats()
           && std::any_of(packets.begin(), packets.end(), [](const Packet &packet) { return packet.size <= placeholder_bytes; });
}

int PacketListing::shown() const
{
    return int(std::count_if(packets.begin(), packets.end(), [](const Packet &packet) { return !packet.discard; }));
}

int64_t copied_bytes(const QList<StreamPackets> &streams, double start, double end, std::optional<StreamKind> only)
{
    int64_t bytes = 0;
    for (const StreamPackets &stream : streams) {
        if (only && (stream.kind != *only || stream.single_picture))
            continue;
        for (const Packet &packet : stream.listing.packets) {
            if ((packet.pts || packet.dts) && packet.time() >= start && packet.time() < end)
                bytes += packet.size;
        }
    }
    return bytes;
}

double listed_end(const QList<StreamPackets> &streams)
{
    double end = 0.0;
    for (const StreamPackets &stream : streams) {
        if (stream.single_picture)
            continue;
        for (const Packet &packet : stream.listing.packets)
            end = std::max(end, packet.time() + packet.duration);
    }
    return end;
}

bool ends_short_of(double duration, double listed_end)
{
    return listed_end > 0 && listed_end < duration - 2.0;
}

QStringList framecrc_output(const QString &target)
{
    return {QStringLiteral("-flush_packets"), QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("framecrc"), target};
}

QStringList whole_file_timeline(const QStringList &bound)
{
    return QStringList{QStringLiteral("-ignore_unknown"), QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-c"),
                       QStringLiteral("copy")}
           + bound
           + QStringList{QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")};
}

PacketListing parse_framecrc(const QStringList &lines, StreamKind kind)
{
    FramecrcReader reader(kind);
    for (const QString &line : lines)
        reader.feed(line);
    return reader.take();
}

QList<StreamPackets> parse_framecrc_streams(const QStringList &lines)
{
    FramecrcReader reader(std::nullopt);
    for (const QString &line : lines)
        reader.feed(line);
    return reader.take_all();
}

QString stream_specifier(StreamKind kind)
{
    // "V" leaves out pictures attached as cover art.
    return kind == StreamKind::video ? QStringLiteral("V:0") : QStringLiteral("a:0");
}

namespace {

enum class Listed { packets, every_packet, decoded };

// Probes read ahead with their files' listings, each for the next probe_and_list_streams
// of its file, which takes it. Bounded: a batch stopped early leaves some behind.
class ProbeStore {
public:
    std::optional<ProbeInfo> take(const QString &key)
    {
        QMutexLocker lock(&mutex_);
        if (!entries_.contains(key))
            return std::nullopt;
        order_.removeOne(key);
        return entries_.take(key);
    }

    bool holds(const QString &key)
    {
        QMutexLocker lock(&mutex_);
        return entries_.contains(key);
    }

    void store(const QString &key, const ProbeInfo &probe)
    {
        QMutexLocker lock(&mutex_);
        if (!entries_.contains(key))
            order_.append(key);
        entries_.insert(key, probe);
        while (order_.size() > most_entries)
            entries_.remove(order_.takeFirst());
    }

private:
    static constexpr qsizetype most_entries = 256;
    QMutex mutex_;
    QHash<QString, ProbeInfo> entries_;
    QStringList order_; // oldest first
};

ProbeStore &probe_store()
{
    static ProbeStore store;
    return store;
}

// Lines FFmpeg prints before it describes what it writes.
struct HeaderLines {
    QStringList lines;
    bool past_input = false;

    void feed(const QString &line)
    {
        past_input = past_input || line.startsWith(QLatin1String("Output #"))
                     || line.startsWith(QLatin1String("Stream mapping:"));
        if (!past_input)
            lines << line;
    }
};

QString streams_key(const QString &filepath, bool every_packet)
{
    return file_version_key(filepath) + (every_packet ? QLatin1String("|streams|all") : QLatin1String("|streams"));
}

// The first video stream that is more than one picture (cover art), else the first at all.
PacketListing main_video(const QList<StreamPackets> &streams)
{
    const StreamPackets *first = nullptr;
    for (const StreamPackets &stream : streams) {
        if (stream.kind != StreamKind::video)
            continue;
        if (!stream.single_picture)
            return stream.listing;
        if (!first)
            first = &stream;
    }
    return first ? first->listing : PacketListing{};
}

std::optional<PacketListing> listing_of(const QString &filepath, const QString &ffmpeg_path,
                                        StreamKind kind, const std::atomic<bool> *stop, Listed listed)
{
    if (ffmpeg_path.isEmpty())
        return std::nullopt;
    if (kind == StreamKind::video && listed == Listed::packets) {
        const auto streams = list_streams(filepath, ffmpeg_path, false, stop);
        return streams ? std::optional(main_video(*streams)) : std::nullopt;
    }
    QString key = file_version_key(filepath) + QLatin1Char('|') + stream_specifier(kind);
    if (listed != Listed::packets)
        key += listed == Listed::every_packet ? QLatin1String("|all") : QLatin1String("|decoded");
    if (const auto found = packet_cache().find(key))
        return found->value(0).listing;
    // Packets are copied, not decoded, into a text of one line each. The streams mapped are
    // those the cuts map: where a container's times may jump (MPEG-TS, FLV), FFmpeg starts
    // its timeline at the earliest of the streams it reads, so the times depend on them.
    QStringList arguments = {"-v", "error", "-i", ffmpeg_file_argument(filepath), "-ignore_unknown", "-map", "0"};
    if (listed == Listed::decoded) {
        // One line a decoded picture, in the stream's own time base, none dropped or repeated;
        // wrapped pictures cost no copy and no checksum of their pixels.
        arguments = QStringList{"-v", "error", "-i", ffmpeg_file_argument(filepath), "-map", "0:V:0",
                                "-fps_mode", "passthrough", "-c:v", "wrapped_avframe", "-enc_time_base", "-1"};
    } else {
        if (kind == StreamKind::audio)
            arguments << "-vn";
        arguments << "-c" << "copy";
    }
    if (listed == Listed::every_packet)
        arguments << "-copyinkf";
    arguments << framecrc_output("-");
    if (listed == Listed::decoded)
        arguments << whole_file_timeline();
    FramecrcReader reader(kind);
    const LineRunEnd end = run_by_lines(
        {ffmpeg_path, arguments, false, stop, listing_limit_ms}, [](const QString &) {}, nullptr,
        [&](const QString &line) { reader.feed(line); });
    if (end.failed || end.crashed)
        return std::nullopt;
    PacketListing listing = reader.take();
    packet_cache().store(key, {StreamPackets{kind, listing}});
    return listing;
}

} // namespace

std::optional<QList<StreamPackets>> list_streams(const QString &filepath, const QString &ffmpeg_path,
                                                bool every_packet, const std::atomic<bool> *stop)
{
    if (ffmpeg_path.isEmpty())
        return std::nullopt;
    const QString key = streams_key(filepath, every_packet);
    if (const auto found = every_packet ? packet_cache().take(key) : packet_cache().find(key))
        return found;
    // A picture track without a single frame (as an audio-only tail may carry) has no size,
    // and FFmpeg then lists no stream at all: the sound is listed alone.
    for (const QString &streams : {QStringLiteral("0"), QStringLiteral("0:a")}) {
        QStringList arguments = {"-v", "error", "-i", ffmpeg_file_argument(filepath), "-ignore_unknown", "-map", streams,
                                 "-c", "copy"};
        if (every_packet)
            arguments << "-copyinkf";
        arguments << framecrc_output("-");
        FramecrcReader reader(std::nullopt);
        const LineRunEnd end = run_by_lines(
            {ffmpeg_path, arguments, false, stop, listing_limit_ms}, [](const QString &) {}, nullptr,
            [&](const QString &line) { reader.feed(line); });
        if (end.failed || end.crashed)
            return std::nullopt;
        if (end.exit_code == 0) {
            QList<StreamPackets> listed = reader.take_all();
            if (!every_packet)
                packet_cache().store(key, listed);
            return listed;
        }
    }
    return std::nullopt;
}

std::optional<ProbeInfo> probe_and_list_streams(const QString &filepath, const QString &ffmpeg_path,
                                                const std::atomic<bool> *stop)
{
    if (ffmpeg_path.isEmpty())
        return std::nullopt;
    if (auto probe = probe_store().take(file_version_key(filepath));
        probe && packet_cache().find(streams_key(filepath, false)))
        return probe;
    const QStringList arguments = QStringList{"-nostats", "-i", ffmpeg_file_argument(filepath), "-ignore_unknown", "-map", "0",
                                              "-c", "copy"}
                                  + framecrc_output("-");
    HeaderLines header;
    FramecrcReader reader(std::nullopt);
    const LineRunEnd end = run_by_lines(
        {ffmpeg_path, arguments, false, stop, listing_limit_ms}, [&](const QString &line) { header.feed(line); },
        nullptr, [&](const QString &line) { reader.feed(line); });
    if (end.failed || end.crashed || header.lines.isEmpty())
        return std::nullopt;
    if (end.exit_code == 0)
        packet_cache().store(streams_key(filepath, false), reader.take_all());
    return parse_probe_text(header.lines.join(QLatin1Char('\n')));
}

std::optional<PacketListing> list_packets(const QString &filepath, const QString &ffmpeg_path,
                                          StreamKind kind, const std::atomic<bool> *stop)
{
    return listing_of(filepath, ffmpeg_path, kind, stop, Listed::packets);
}

std::optional<PacketListing> list_every_packet(const QString &filepath, const QString &ffmpeg_path,
                                               StreamKind kind, const std::atomic<bool> *stop)
{
    return listing_of(filepath, ffmpeg_path, kind, stop, Listed::every_packet);
}

std::optional<QList<double>> list_shown_frame_times(const QString &filepath, const QString &ffmpeg_path,
                                                    const std::atomic<bool> *stop)
{
    const auto pictures = listing_of(filepath, ffmpeg_path, StreamKind::video, stop, Listed::decoded);
    if (!pictures)
        return std::nullopt;
    return pictures->frame_times();
}

namespace {

// Files listed by one FFmpeg run: as many as its command line holds, within limits.
constexpr qsizetype most_files_a_run = 64;
constexpr qsizetype most_argument_chars = 24'000; // Windows takes 32,767 for the whole line

// Groups of files for one FFmpeg run each, in order.
QList<QStringList> run_groups(const QStringList &paths)
{
    QList<QStringList> groups(1);
    qsizetype chars = 0;
    for (const QString &path : paths) {
        // Each file is named twice: as an input and in its listing's name.
        const qsizetype cost = 2 * path.size() + 40;
        if (!groups.last().isEmpty()
            && (groups.last().size() == most_files_a_run || chars + cost > most_argument_chars)) {
            groups.append(QStringList());
            chars = 0;
        }
        groups.last().append(path);
        chars += cost;
    }
    return groups;
}

// Lists the streams of every file in one FFmpeg run, one framecrc file an input: each
// numbered from its own first stream, as a run of its own would print it. `on_line` hears
// FFmpeg's messages. Absent when the run failed.
std::optional<QList<QList<StreamPackets>>> list_each(const QStringList &paths, const QStringList &leading,
                                                     bool every_packet, const QString &ffmpeg_path,
                                                     const std::atomic<bool> *stop,
                                                     const std::function<void(const QString &)> &on_line)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return std::nullopt;
    QStringList arguments = leading + QStringList{"-ignore_unknown"};
    for (const QString &path : paths)
        arguments << "-i" << ffmpeg_file_argument(path);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        arguments << "-map" << QString::number(i) << "-c" << "copy";
        if (every_packet)
            arguments << "-copyinkf";
        arguments << framecrc_output(ffmpeg_file_argument(dir.filePath(QStringLiteral("%1.crc").arg(i))));
    }
    const LineRunEnd end = run_by_lines({ffmpeg_path, arguments, false, stop, listing_limit_ms}, on_line);
    if (end.failed || end.crashed || end.exit_code != 0)
        return std::nullopt;
    QList<QList<StreamPackets>> listed;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QFile file(dir.filePath(QStringLiteral("%1.crc").arg(i)));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        FramecrcReader reader(std::nullopt);
        for (const QByteArray &line : file.readAll().split('\n'))
            reader.feed(QString::fromUtf8(line));
        listed.append(reader.take_all());
    }
    return listed;
}

void list_group(const QStringList &paths, const QString &ffmpeg_path, const std::atomic<bool> *stop)
{
    if (paths.isEmpty())
        return;
    const auto listed = list_each(paths, {"-v", "error"}, true, ffmpeg_path, stop, [](const QString &) {});
    for (qsizetype i = 0; listed && i < paths.size(); ++i)
        packet_cache().store(streams_key(paths[i], true), listed->at(i));
}

// FFmpeg describes each input as it opens it: its warnings (unindented) come first, then
// "Input #N, …" and the indented description. Each input's text, numbered as a file alone
// would be ("Stream #0:…"); absent unless every input was described.
std::optional<QStringList> headers_of_inputs(const QStringList &lines, qsizetype inputs)
{
    QStringList headers(inputs);
    QList<bool> described(inputs, false);
    QStringList pending;
    qsizetype current = -1;
    for (const QString &line : lines) {
        const bool opens = line.startsWith(QLatin1String("Input #"));
        if (opens) {
            current = line.mid(7).section(QLatin1Char(','), 0, 0).toLongLong();
            if (current < 0 || current >= inputs || described[current])
                return std::nullopt;
            described[current] = true;
            headers[current] = pending.join(QLatin1Char('\n'));
            pending.clear();
        }
        if (current < 0 || (!opens && !line.startsWith(QLatin1Char(' ')))) {
            pending << line;
            continue;
        }
        QString own = line;
        own.replace(QStringLiteral("Stream #%1:").arg(current), QLatin1String("Stream #0:"));
        headers[current] += QLatin1Char('\n') + own;
    }
    if (described.contains(false))
        return std::nullopt;
    return headers;
}

void probe_group(const QStringList &paths, const QString &ffmpeg_path, const std::atomic<bool> *stop)
{
    if (paths.isEmpty())
        return;
    HeaderLines header;
    const auto listed = list_each(paths, {"-nostats"}, false, ffmpeg_path, stop,
                                  [&](const QString &line) { header.feed(line); });
    const auto headers = headers_of_inputs(header.lines, paths.size());
    if (!listed || !headers)
        return;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        packet_cache().store(streams_key(paths[i], false), listed->at(i));
        probe_store().store(file_version_key(paths[i]), parse_probe_text(headers->at(i)));
    }
}

bool read_ahead_already(const QString &path)
{
    return probe_store().holds(file_version_key(path)) && packet_cache().find(streams_key(path, false));
}

} // namespace

void list_streams_together(const QStringList &paths, const QString &ffmpeg_path, const std::atomic<bool> *stop)
{
    if (ffmpeg_path.isEmpty())
        return;
    for (const QStringList &group : run_groups(paths))
        list_group(group, ffmpeg_path, stop);
}

void probe_and_list_ahead(const QString &path, const QString &ffmpeg_path, const std::atomic<bool> *stop)
{
    if (!ffmpeg_path.isEmpty() && !read_ahead_already(path))
        probe_group({path}, ffmpeg_path, stop);
}

void probe_and_list_together(const QStringList &paths, const QString &ffmpeg_path, const std::atomic<bool> *stop)
{
    if (ffmpeg_path.isEmpty())
        return;
    // Start-up costs FFmpeg a fifth of a second: worth sharing for short files, not for long ones.
    constexpr qint64 largest_shared = 256LL << 20;
    QStringList small;
    for (const QString &path : paths) {
        // Read already (beside FFmpeg's self-check): each is read once.
        if (QFileInfo(path).size() <= largest_shared && !read_ahead_already(path))
            small << path;
    }
    for (const QStringList &group : run_groups(small)) {
        if (stop && stop->load())
            return;
        probe_group(group, ffmpeg_path, stop);
    }
}
