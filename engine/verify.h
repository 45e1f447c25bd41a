#pragma once

#include "manifest.h"
#include "piece_check.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

// One join between piece n and piece n + 1 (1-based `left`).
struct JoinCheck {
    int left = 0;
    double gap = 0.0;     // seconds missing between the two pieces; negative: overlap
    int frames_gap = 0;   // source frames missing (positive) or repeated (negative)
    bool ok = true;       // no packet of the source missing or repeated, and no gap
                          // or overlap above one frame
};

struct VerifyReport {
    QList<PieceCheck> pieces;
    QList<JoinCheck> joins;
    int source_frames = 0; // frames of the source's first stream, the whole file
    int piece_frames = 0;  // frames of all pieces added up; re-encoded sound counts the
                           // source's frames its length holds
    double frame_length = 0.0; // one video frame (or one audio frame) of the source, seconds
    bool video = true;     // checked by video frames; false: by audio frames
    QStringList problems;  // every failure in a sentence; empty: the pieces join back into the source
    bool ok() const { return problems.isEmpty(); }
};

// Called before each piece is checked: how many are done, how many in all, its name.
using VerifyProgress = std::function<void(int done, int total, const QString &name)>;

// Checks that the pieces of `manifest` join back into its source: the source is the file
// the manifest was written for (its size and length), every piece passes check_piece, no
// gap or overlap at a join above one frame (audio: one audio frame) in any stream, the
// pieces together run from the start of each stream of the source to its end, and their
// frames add up to the source's. The source is listed once; each piece costs its own
// packets.
VerifyReport verify_pieces(const Manifest &manifest, const QString &ffmpeg_path,
                           const std::atomic<bool> *stop = nullptr, const VerifyProgress &progress = {});

// A manifest for a source and the folder of its pieces when none was written: the newest
// run's record there for this source (its pieces and planned spans), else the pieces named
// after the source ("{stem}_head", "{stem}_part001"…, "{stem}_tail"), in order, their spans
// read back from the pieces themselves. Absent with `error` set when the folder holds none.
std::optional<Manifest> manifest_from_folder(const QString &source_path, const QString &folder,
                                             const QString &ffmpeg_path, QString *error = nullptr);
