#pragma once

#include "probe.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <optional>

// One packet of a stream as the demuxer hands it out, in decode order. Times are
// seconds on the timeline FFmpeg cuts by: the file's own start time is 0.
struct Packet {
    std::optional<double> pts; // absent when the container gives none (AVI with B-frames)
    std::optional<double> dts;
    double duration = 0.0;
    bool key = false;
    bool discard = false; // a picture the container says not to show (an edit list starts later)
    int64_t size = 0; // bytes
    quint32 crc = 0;  // Adler-32 of the packet's bytes: equal packets, equal sums

    // Its presentation time, else its decoding time.
    double time() const { return pts.value_or(dts.value_or(0.0)); }
};

// The packets of one stream.
struct PacketListing {
    QList<Packet> packets;
    QString codec; // FFmpeg's name of the stream's codec ("h264", "theora"), when listed

    // Whether the encoder codes a picture equal to the one before by leaving its packet out:
    // libtheora writes an empty packet, which FFmpeg drops, so the packets' times skip the
    // pictures held and a count of packets is not a count of pictures shown.
    bool leaves_out_repeats() const;
    // Whether some packets are placeholders that stand for a picture not coded (AVI's dropped
    // frames, a packed B-frame's N-VOP): a copy keeps them, a re-encoded piece leaves them out
    // and holds the picture before.
    bool has_placeholders() const;

    // Presentation times of the frames shown, ascending: the pts, else the dts; packets
    // marked to be discarded left out.
    QList<double> frame_times() const;
    // Times of the key packets, ascending, no two equal.
    QList<double> key_times() const;
    // Times of the key packets after the first that lead pictures shown before them: an open
    // GOP's keyframes, whose leading pictures are stored after them and decode only with the
    // pictures before.
    QList<double> open_key_times() const;
    // Position in decode order of the key packet whose time is `time`, if any.
    std::optional<int> key_packet_number(double time) const;
    // Whether every key packet carries a presentation time.
    bool keys_have_pts() const;
    // Whether the packets' times are those the decoder gives its pictures: not so where a
    // packet carries no presentation time (AVI with packed B-frames, raw streams), nor where
    // placeholder packets stand for pictures that are not there (dropped frames, N-VOPs).
    bool times_as_shown() const;
    // Whether a stream copy cut at key packets keeps every picture: not where packets carry no
    // presentation time. In an AVI with B-frames those shown just before a keyframe travel
    // after it (and packed ones inside another packet), so each join loses them; a raw stream
    // copied into a container gets times in decoding order.
    bool copies_whole() const;
    // The usual distance between two frames (the median), 0 when fewer than two.
    double frame_interval() const;
    // Packets shown: all but those marked to be discarded.
    int shown() const;
};

enum class StreamKind { video, audio };

// One video or audio stream of a file and its packets.
struct StreamPackets {
    StreamKind kind = StreamKind::video;
    PacketListing listing;
    bool single_picture = false; // a picture stream of one packet: cover art, or a piece one frame long
};

// The bytes of the packets whose time lies in [start, end), in every stream or only in those
// of `only`'s kind (cover art left out): what a stream copy of that span takes, its
// container's own bytes aside.
int64_t copied_bytes(const QList<StreamPackets> &streams, double start, double end,
                     std::optional<StreamKind> only = std::nullopt);

// Where the last packet of any stream ends (cover art left out), on the listing's timeline; 0
// when nothing is listed.
double listed_end(const QList<StreamPackets> &streams);

// Whether packets that end at `listed_end` fall well short of a header's `duration`: a
// recording or a download cut short, or an MPEG-TS whose times jump where two were joined.
bool ends_short_of(double duration, double listed_end);

// Reads FFmpeg's framecrc text ("#tb 0: num/den", "#media_type 0: video", then a line a
// packet, "stream, dts, pts, duration, size, crc[, F=0x..]", a key packet having no F= or
// bit 0 set) for the first stream of the kind; for video the first that is not a single
// picture attached as cover art.
PacketListing parse_framecrc(const QStringList &lines, StreamKind kind);

// The output options of a framecrc listing written to `target` ("-" for standard output).
// FFmpeg writes it in blocks, not a write per packet: tens of thousands of small writes to a
// pipe woke the reader as often and cost more than the listing itself.
QStringList framecrc_output(const QString &target);

// An output that reads every stream of input 0 and drops it. Where a container's times may jump
// (MPEG-TS, MPEG-PS), FFmpeg starts its timeline at the earliest of the streams it reads: a run
// that reads only the picture or only the sound would count its times from that stream's start
// (half a second later where the picture starts late) instead of the file's, as plans and cuts do.
// `bound` ("-to", an end) stops it where the run's own output stops.
QStringList whole_file_timeline(const QStringList &bound = {});

// Every video and audio stream of a framecrc text, in the file's order; a video stream of
// one packet (cover art, or a piece one frame long) marked as a single picture.
QList<StreamPackets> parse_framecrc_streams(const QStringList &lines);

// Lists every video and audio stream of a file as parse_framecrc_streams, in one FFmpeg run;
// with `every_packet` as list_every_packet. Cached as list_packets is. Absent when FFmpeg
// cannot list it.
std::optional<QList<StreamPackets>> list_streams(const QString &filepath, const QString &ffmpeg_path,
                                                bool every_packet, const std::atomic<bool> *stop = nullptr);

// Probes the file's header (as probe_media) in the run that lists its streams (as
// list_streams without every packet), and keeps the listing for list_streams: a split
// reads the file once before it cuts, not twice.
std::optional<ProbeInfo> probe_and_list_streams(const QString &filepath, const QString &ffmpeg_path,
                                                const std::atomic<bool> *stop = nullptr);

// Lists the files' streams as list_streams with every packet, many to an FFmpeg run (up to
// 64, fewer when their paths are long), and keeps each listing for the next list_streams of
// that file, which takes it. Files that cannot be listed so are left to be listed one by one.
void list_streams_together(const QStringList &paths, const QString &ffmpeg_path,
                           const std::atomic<bool> *stop = nullptr);

// Probes and lists files as probe_and_list_streams does, many to an FFmpeg run (files up to
// 256 MB, as list_streams_together groups them), and keeps each result for the next
// probe_and_list_streams of that file: a batch of short clips pays FFmpeg's start-up once a
// group, not once a file. Files read so already are not read again; files that cannot be
// read together are left to be read one by one.
void probe_and_list_together(const QStringList &paths, const QString &ffmpeg_path,
                             const std::atomic<bool> *stop = nullptr);

// Probes and lists one file of any size in one FFmpeg run, kept as probe_and_list_together
// keeps its files: a long file is read while something else waits, not after it.
void probe_and_list_ahead(const QString &path, const QString &ffmpeg_path, const std::atomic<bool> *stop = nullptr);

// Lists the packets of the first video stream (pictures attached as cover art left out)
// or the first audio stream, without decoding; the video from list_streams' listing. Cached
// per file version (path, size and modification time), the latest files' only. Absent when
// FFmpeg cannot list the file or is stopped; empty when the stream is missing.
std::optional<PacketListing> list_packets(const QString &filepath, const QString &ffmpeg_path,
                                          StreamKind kind,
                                          const std::atomic<bool> *stop = nullptr);

// As list_packets, but with the packets before the first keyframe too: FFmpeg's stream copy
// leaves a file's leading non-key packets out unless told to keep them ("-copyinkf"), so
// a piece cut between keyframes would otherwise seem to start on one.
std::optional<PacketListing> list_every_packet(const QString &filepath, const QString &ffmpeg_path,
                                               StreamKind kind,
                                               const std::atomic<bool> *stop = nullptr);

// The times of the first video stream's pictures as its decoder gives them, ascending,
// on the timeline FFmpeg cuts by; decodes the whole stream, so costs far more than
// list_packets. Cached as list_packets is; absent when FFmpeg fails or is stopped.
std::optional<QList<double>> list_shown_frame_times(const QString &filepath, const QString &ffmpeg_path,
                                                    const std::atomic<bool> *stop = nullptr);

// The FFmpeg stream specifier of the stream list_packets reads: "V:0" or "a:0".
QString stream_specifier(StreamKind kind);
