#pragma once

#include "encode_args.h"
#include "probe.h"
#include "segment_plan.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

// Where a file's record stands: the runner is at work, it went through every piece, its
// output folder could not be made, or a stop ended it.
// Where the cuts of the scene mode come from: detected picture changes, chapter starts or pauses.
enum class CutSource { scenes, chapters, pauses };

enum class TaskStatus { running, completed, failed, cancelled };

// How a piece ended.
enum class PieceEnd {
    written, // written and checked against its source
    failed,  // FFmpeg failed, or the piece did not hold what was planned
    empty,   // FFmpeg wrote neither picture nor sound (past the content's real end)
    stopped  // a stop ended it; its unfinished file is gone
};

// One attempted output piece.
struct SegmentResult {
    QString name;
    QString path;
    int64_t size = 0;
    bool success = false;
    double start = 0.0; // the piece's span in the source, seconds
    double end = 0.0;
    bool copied = false; // cut by stream copy rather than re-encoded
};

// Everything the runner needs to cut one source file.
struct SplitTask {
    QString task_id; // "w000": the file's index in the list
    QString filepath;
    QString outdir;
    SegmentPlan segments;
    bool fast_mode = false; // stream copy chosen for this file (after the keyframe decision)
    Quality quality = Quality::medium;
    bool is_audio = false;      // from the probed streams: no moving picture
    QList<MediaStream> streams; // as probed and chosen; what the re-encoded pieces keep
    QString creation_time;      // the source's recording time, given to every piece; empty: none
    QList<Chapter> chapters;    // the source's; each piece gets those it holds
    StreamChoice stream_choice = StreamChoice::all;
    SplitMode split_mode = SplitMode::duration;
    CutSource cut_source = CutSource::scenes; // in the scene mode
    double target_mb = 0.0; // MB per piece in the size mode; 0 in every other
    QStringList extra_log;
    QString output_stem; // the pieces' names: {output_stem}_part001.{output_ext}; their record's name
    QString output_ext;
    QStringList piece_names; // one a segment, as planned; empty: {output_stem}_part001… as above
    bool replace_own_pieces = true; // pieces an earlier run cut from this source may be replaced
    // Fast mode cutting on the frames asked for: only the frames around each cut are
    // re-encoded, the source's packets between them copied.
    bool smart = false;
    // The header claims more than the packets hold: a file cut short ends in a packet cut
    // short, which no decoder makes a picture of.
    bool shorter_than_header = false;
};
