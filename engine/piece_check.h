#pragma once

#include "manifest.h"
#include "piece_span.h"

#include <QList>
#include <QString>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>

// A source made ready, once, for checking its pieces one by one: each of its video and
// audio streams listed and indexed by packet checksum.
struct CheckSource {
    QString path;
    int64_t size = 0;
    QList<SourceListing> streams; // pieces are counted by the first: the video, else the sound
    int covers = 0;               // pictures of cover art every piece carries beside them
    const SourceListing &main() const { return streams.first(); }
    // Where its latest stream ends, seconds.
    double end() const;
};

// Keeps the streams a choice of only the picture or only the sound keeps; false when the
// source has none of them.
bool keep_chosen_streams(CheckSource &source, StreamChoice choice);

// How many of the source's sound frames `seconds` of sound hold.
inline int frames_in_length(double seconds, double frame_length)
{
    return frame_length > 0 ? int(std::lround(seconds / frame_length)) : 0;
}

// Lists the source in one FFmpeg run. Absent with `error` set when it cannot be read or
// holds neither video nor sound.
std::optional<CheckSource> build_check_source(const QString &path, const QString &ffmpeg_path,
                                              const std::atomic<bool> *stop = nullptr,
                                              QString *error = nullptr);

enum class PieceVerdict {
    ok,
    missing,             // no such file
    empty,               // a file of no bytes
    unreadable,          // FFmpeg lists no packet of it
    stream_missing,      // the source has video or sound in its span that the piece has not
    not_found_in_source, // stream copy declared, but its packets are nowhere in the source
    wrong_start,         // a stream-copied piece that does not begin with a keyframe
    picture_differs,     // a re-encoded piece's first or last picture is not the source's there
    sound_differs,       // a re-encoded piece's sound is longer or shorter than its span, or not its sound
    stopped,
};

// What the check found in one piece.
struct PieceCheck {
    QString name;
    PieceVerdict verdict = PieceVerdict::ok;
    bool readable = false;   // the file exists and FFmpeg lists at least one packet
    int frames = 0;          // frames of the source's first stream in it; re-encoded sound:
                             // the source's audio frames its length holds
    double duration = 0.0;   // seconds the piece's packets of that stream cover
    bool copied = false;
    bool starts_with_key = true; // a stream-copied piece's first video packet is a keyframe
    // Where the piece lies in each of the source's streams, in the order of
    // CheckSource::streams; absent where the piece has none of that stream.
    QList<std::optional<Span>> spans;
    QString problem;         // the first fault in a sentence; empty when the piece is sound
    // Re-encoded sound that starts later than the picture, in a sentence: after a seek, the
    // sign that the seek landed past the cut's sound (an encoder's own delay, WMA's, shows
    // alike, so this alone fails no piece).
    QString late_sound;
    bool ok() const { return verdict == PieceVerdict::ok; }
};

// Checks piece `number` (1-based, for the sentences), the file `piece_path` planned as
// `entry`, against its source: every stream the source has in the piece's span is there;
// stream-copied packets are found in the source by their checksums, byte for byte, the
// video beginning with a keyframe; a re-encoded picture's first and last frame look like
// the source's frames at its place. Lists the piece in one FFmpeg run, decodes two
// frames of it and two of the source in one more when it was re-encoded.
PieceCheck check_piece(const CheckSource &source, const QString &piece_path, const ManifestPiece &entry,
                       int number, const QString &ffmpeg_path, const std::atomic<bool> *stop = nullptr);

// As check_piece, for a piece whose streams are already listed (list_streams with every
// packet, or the same lines from a run that wrote it): no FFmpeg run for a copied piece.
PieceCheck check_listed_piece(const CheckSource &source, const QList<StreamPackets> &piece,
                              const QString &piece_path, const ManifestPiece &entry, int number,
                              const QString &ffmpeg_path, const std::atomic<bool> *stop = nullptr);
