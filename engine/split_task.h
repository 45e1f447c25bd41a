#pragma once

#include "probe.h"
#include "segment_plan.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <optional>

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

// The progress record of one file's split.
struct TaskProgress {
    QString status; // "running", "completed", "failed" or "cancelled"
    int total = 0;
    int current = 0;
    int current_pct = 0;
    int success = 0;
    int fail = 0;
    QStringList log;
    QString output_dir;
    QList<SegmentResult> results;
};

// All progress records of a batch by task id; every access holds `mutex`.
struct ProgressStore {
    QMutex mutex;
    QMap<QString, TaskProgress> records;
};

struct RunOptions {
    // When it becomes true the running child is ended, its unfinished piece removed,
    // and no further piece is cut.
    const std::atomic<bool> *abort = nullptr;
    QString output_stem; // the pieces' names; empty: the source's own stem and extension
    QString output_ext;
    QList<MediaStream> streams = {}; // the source's, as probed; empty: FFmpeg's own choice
};

// Cuts one file into its planned pieces, recording everything in the store under `task_id`.
void run_split_task(const QString &task_id, const QString &filepath, const QString &output_dir,
                    const SegmentPlan &segments, bool fast_mode, const QString &quality,
                    bool is_audio, const QString &ffmpeg_path, ProgressStore &progress_store,
                    const SplitMode &split_mode = QString(),
                    const QStringList &extra_log = QStringList(), double target_segment_mb = 0.0,
                    const RunOptions &options = {});

// The time in seconds of the first "time=HH:MM:SS.ss" in a status line, if any.
std::optional<double> status_line_time(const QString &line);
