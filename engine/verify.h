#pragma once

#include "manifest.h"

#include <QList>
#include <QString>
#include <atomic>
#include <optional>

// What the check found in one piece.
struct PieceCheck {
    QString name;
    bool readable = false;   // the file exists and FFmpeg lists at least one packet
    int frames = 0;          // video frames, else audio frames (packets)
    double duration = 0.0;   // seconds the piece's packets cover
    bool copied = false;
    bool starts_with_key = true; // a stream-copied piece's first video packet is a keyframe
    QString problem;         // empty when the piece is sound
};

// One join between piece n and piece n + 1 (1-based `left`).
struct JoinCheck {
    int left = 0;
    double gap = 0.0;     // seconds missing between the two pieces; negative: overlap
    int frames_gap = 0;   // source frames missing (positive) or repeated (negative)
    bool ok = true;       // no gap or overlap above one frame
};

struct VerifyReport {
    QList<PieceCheck> pieces;
    QList<JoinCheck> joins;
    int source_frames = 0; // frames of the source within the pieces' span
    int piece_frames = 0;  // frames of all pieces added up; re-encoded sound counts the
                           // source's frames its length holds
    double frame_length = 0.0; // one video frame (or one audio frame) of the source, seconds
    bool video = true;     // checked by video frames; false: by audio frames
    QStringList problems;  // every failure in a sentence; empty: the pieces join back into the source
    bool ok() const { return problems.isEmpty(); }
};

// Checks that the pieces of `manifest` join back into its source: every piece readable,
// the frame counts adding up to the source's span, no gap or overlap at a join above one
// frame (audio: one audio frame), each stream-copied piece starting with a keyframe.
VerifyReport verify_pieces(const Manifest &manifest, const QString &ffmpeg_path,
                           const std::atomic<bool> *stop = nullptr);

// A manifest for a source and the folder of its pieces when none was written: the pieces
// named after the source ("{stem}_head", "{stem}_part001"…, "{stem}_tail") in order,
// their spans read back from the pieces themselves. Absent with `error` set when the
// folder holds none.
std::optional<Manifest> manifest_from_folder(const QString &source_path, const QString &folder,
                                             const QString &ffmpeg_path, QString *error = nullptr);
