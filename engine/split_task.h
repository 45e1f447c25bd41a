#pragma once

// The runner of one file: it cuts a planned file into its pieces and reports every step
// as an event. `run_task` is the one entry; `run_split_task` keeps the long form that
// records into a progress store.

#include "run_events.h"
#include "stop_request.h"
#include "task_types.h"

#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

// The progress record of one file's split, built up from the events of its run.
struct TaskProgress {
    TaskStatus status = TaskStatus::running;
    int total = 0;
    int current = 0;
    int current_pct = 0;
    int success = 0;
    int fail = 0;
    QStringList log;
    QString output_dir;
    QList<SegmentResult> results;
};

// Brings a record up to date with one event of its file's run; the log gets the event's lines.
void apply_event(TaskProgress &record, const TaskEvent &event);

// All progress records of a batch by task id; every access holds `mutex`.
struct ProgressStore {
    QMutex mutex;
    QMap<QString, TaskProgress> records;
};

// Cuts one planned file, reporting to `sink` on the calling thread. A raised `stop` ends the
// child at work, removes its unfinished piece and cuts nothing more.
void run_task(const SplitTask &task, const QString &ffmpeg_path, const TaskSink &sink,
              const StopRequest *stop = nullptr);

// The same, with the task given field by field and every event recorded into the store
// under `task_id`; the pieces are named after the source.
void run_split_task(const QString &task_id, const QString &filepath, const QString &output_dir,
                    const SegmentPlan &segments, bool fast_mode, const QString &quality,
                    bool is_audio, const QString &ffmpeg_path, ProgressStore &progress_store,
                    SplitMode split_mode = SplitMode::duration,
                    const QStringList &extra_log = QStringList(), double target_segment_mb = 0.0,
                    const StopRequest *stop = nullptr);
