#pragma once

#include "packets.h"

#include <QHash>
#include <QString>
#include <atomic>
#include <limits>
#include <optional>

// The packets of one stream of a source that pieces are checked against, indexed once.
struct SourceListing {
    PacketListing listing;
    StreamKind kind = StreamKind::video;
    double frame_length = 0.0; // one frame (sound: one packet), seconds
    double start = 0.0;        // its earliest frame
    double end = 0.0;          // where its last frame ends
    QList<double> times;       // its frame times, ascending
    QHash<quint64, QList<int>> positions; // decode positions of the packets of each checksum and size

    // Its frames shown within [from, to), each counted by the nearer bound; a span from
    // the first frame or to the last one takes in what lies before or after.
    int frames_within(double from, double to) const;
    // The time of its first frame at or after `time` (give or take the rounding of times),
    // else where it ends.
    double next_picture(double time) const;
    // Where it is first playing at or after `time`: there, or where it resumes after a hole.
    double playing_from(double time) const;
    // Seconds from where it is first playing within [from, to) to where its last frame there
    // ends, holes between them included, as a piece's own stream is measured.
    double heard_between(double from, double to) const;
    // Seconds within [from, to) that fall in its holes, where nothing plays.
    double silent_between(double from, double to) const;
    // Seconds the packets from `first` up to `last` (decode order, `last` left out) last.
    double seconds_of(int first, int last) const;
};

// Where a piece lies in its source.
struct Span {
    double start = 0.0;
    double end = 0.0;
    std::optional<int> first; // its first packet in the source's decode order, when its
                              // packets are a run of the source's, byte for byte
    int count = 0;  // packets
    int hidden = 0; // of them, packets the piece holds but does not show: the leading frames
                    // of an open GOP, which refer to the GOP before, behind an edit list
    std::optional<double> held; // the source's picture it opens with began there, before it
};

// A stream's packets made ready for finding pieces in them; absent when it has none.
std::optional<SourceListing> source_listing(PacketListing listing, StreamKind kind);

// The source's video frames, or its sound's packets when it has no video.
// Absent when FFmpeg cannot list the file, is stopped, or finds neither video nor sound.
std::optional<SourceListing> list_source(const QString &path, const QString &ffmpeg_path,
                                         const std::atomic<bool> *stop = nullptr);

// Whether a piece of `source` is placed and counted by the times of its pictures, not by
// their number: where an encoder leaves the packets of repeated pictures out, or the source
// holds placeholders for them that a re-encoded piece leaves out, each picture is held until
// the next one's time.
bool counted_by_time(const SourceListing &source, const PacketListing &piece);

// Where to look for a piece's packets among the source's: of several places that hold them
// (silence, a still picture), the one nearest `near`, and none further from it than `within`.
struct RunSearch {
    double near = 0.0;
    double within = std::numeric_limits<double>::infinity();
};

// A copied piece is found among the source's packets (of several places, the one nearest
// `start`, or as `search` says); any other is placed at `start` and covers its video frames
// at the source's rate, whatever times its encoder gave them, or its sound's own length.
Span span_of(const SourceListing &source, const PacketListing &piece, double start);
Span span_of(const SourceListing &source, const PacketListing &piece, double start, const RunSearch &search);

// A piece that is not a copy, placed at the source's first frame from `start` and lasting
// as long as its pictures' times do.
Span span_by_time(const SourceListing &source, const PacketListing &piece, double start);

// Where the piece's packets appear unchanged, one after another, in the source, as `search`
// says. Found through the index of checksums: a piece costs its own packets, not the source's.
std::optional<int> find_run(const SourceListing &source, const QList<Packet> &run, const RunSearch &search);

// How much later the source's packet `first` lies than the piece's first packet: what maps
// a copied piece's times onto its source's.
double timeline_offset(const SourceListing &source, int first, const PacketListing &piece);

// Whether the source's `count` packets from `at` are the same, byte for byte, as those from
// `first`: a run of silence or of a still picture found at one place fits the other as well.
bool same_run_at(const SourceListing &source, int first, int count, int at);

// The frames a piece shows. Copied from the source, it shows no frame the source hides: the
// source's last picture behind its edit list's end, which no segment of a stream copy can hide
// again, is the source's own leftover, not a frame more.
int frames_shown(const SourceListing &source, const PacketListing &piece, const Span &span);

// Seconds a piece's packets cover on its own timeline.
double own_duration(const PacketListing &listing, double frame_length);
