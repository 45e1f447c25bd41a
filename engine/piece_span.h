#pragma once

#include "packets.h"

#include <QString>
#include <atomic>
#include <optional>

// The packets of a source that pieces are checked against: its video frames, or its
// sound's packets when it has no video.
struct SourceListing {
    PacketListing listing;
    StreamKind kind = StreamKind::video;
    double frame_length = 0.0; // one frame (sound: one packet), seconds
    double end = 0.0;          // where its last frame ends

    // Its frames shown within [from, to), each counted by the nearer bound; a span from
    // the first frame or to the last one takes in what lies before or after.
    int frames_within(double from, double to) const;
    // Seconds the packets from `first` up to `last` (decode order, `last` left out) last.
    double seconds_of(int first, int last) const;
};

// Where a piece lies in its source.
struct Span {
    double start = 0.0;
    double end = 0.0;
    std::optional<int> first; // its first packet in the source's decode order, when its
                              // packets are a run of the source's, byte for byte
    int count = 0;
};

// Absent when FFmpeg cannot list the file, is stopped, or finds neither video nor sound.
std::optional<SourceListing> list_source(const QString &path, const QString &ffmpeg_path,
                                         const std::atomic<bool> *stop = nullptr);

// A copied piece is found among the source's packets (of several places, the one nearest
// `start`); any other is placed at `start` and covers its video frames at the source's
// rate, whatever times its encoder gave them, or its sound's own length.
Span span_of(const SourceListing &source, const PacketListing &piece, double start);

// Seconds a piece's packets cover on its own timeline.
double own_duration(const PacketListing &listing, double frame_length);
