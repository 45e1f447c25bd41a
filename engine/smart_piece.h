#pragma once

// Cutting pieces that are re-encoded only around their cuts: what a source must be for it,
// and the runs that cut one piece and check it.

#include "encode_args.h"
#include "packets.h"
#include "probe.h"
#include "smart_cut.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

// The bitstream filter that leaves parameter sets and delimiters out of H.264 (or HEVC)
// packets: what joining puts in front of a copied keyframe, and what the checksums of copied
// packets leave out on both sides.
QString without_parameter_sets(bool hevc);

// The bitstream filter that leaves out the access unit delimiters MPEG-TS put in.
QString without_delimiters(bool hevc);

// What the source's H.264 or HEVC stream says of itself in its parameter sets (FFmpeg's
// trace of the first packet's headers), and where the file's timeline starts.
struct VideoHeaders {
    bool hevc = false; // the fields are HEVC's ("general_profile_idc")
    int profile_idc = 0;
    int level_idc = 0;  // HEVC's is 30 times the level
    int chroma_format_idc = 1;
    int bit_depth_luma = 8;
    bool progressive = true; // frame_mbs_only_flag; HEVC: neither fields nor interlaced source
    std::optional<int> full_range;
    std::optional<int> primaries, transfer, matrix; // the colour description, when present
    double start_time = 0.0; // the file's "start:"
    int rotation = 0;        // degrees the picture is turned for showing, 0 to 359 (phones' upright video)
    bool seeks_to_keyframes = true; // false where a seek may land anywhere (MPEG-TS)
};

// Reads the trace_headers lines ("[trace_headers @ …] 8  profile_idc  01100100 = 100"), the
// first value of each field, the "Duration: …, start: 0.500000" line, the input's first
// "displaymatrix: rotation of -90.00 degrees" and its format ("Input #0, mpegts, from …").
VideoHeaders parse_video_headers(const QStringList &lines);

// The most pictures any picture follows in decode order that it precedes when shown: what
// the decoder must hold back (0 without B-frames).
int reorder_depth(const QList<SmartFrame> &decode_order);

// The libx264 or libx265 options that encode frames to sit among the source's packets in one stream;
// the reason they cannot, when the stream cannot be matched.
struct SmartEncoder {
    QStringList arguments;
    QString problem;
};
SmartEncoder smart_encoder(const VideoHeaders &headers, int reorder, const QualityPreset &preset);

// Whether a file can be cut this way at all, from its probed streams and its container;
// the reason in a sentence when it cannot.
std::optional<QString> smart_unsupported(const QList<MediaStream> &streams, const QString &ext,
                                         StreamChoice choice);

// Everything the cuts of one source need, made once.
struct SmartSource {
    QList<SmartFrame> video;        // decode order, times on the timeline FFmpeg cuts by
    QList<quint32> video_crc;       // checksum of each, parameter sets left out
    QList<int64_t> video_size;
    QList<double> sound_times;      // the first sound track's packet times, ascending
    QList<double> subtitle_times;   // every subtitle packet's time
    double frame_interval = 0.0;
    double start_time = 0.0;        // the file's timeline start: what "-copyts" times carry
    QStringList encoder;            // the matching libx264 or libx265 options
    bool hevc = false;
    int rotation = 0;               // as VideoHeaders
    bool seeks_to_keyframes = true; // as VideoHeaders
    int reorder = 0;                // reorder_depth of the video

    // Whether a copy may start at an open GOP's keyframe (HEVC's CRA), its leading pictures
    // left out and the keyframe marked as a broken link.
    bool copies_open_gops() const { return hevc; }
};

// Lists and probes the source for cutting; absent with `problem` set when it cannot be
// cut this way (its parameters cannot be matched, packets without times).
std::optional<SmartSource> prepare_smart_source(const QString &path, const QString &ffmpeg_path,
                                                const QualityPreset &preset, QString *problem,
                                                const std::atomic<bool> *stop = nullptr);

// The seconds of a piece re-encoded and copied, from its plan.
struct SmartShare {
    double reencoded = 0.0;
    double copied = 0.0;
};
SmartShare smart_share(const QList<SmartFrame> &decode_order, double start, double end, double frame_interval,
                       bool hevc = false);
