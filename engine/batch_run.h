#pragma once

// The one road of a batch, for the window and the command line alike: every file planned in
// list order, then every planned file cut, each step reported as a typed event, and a
// summary of what happened at the end.

#include "file_plan.h"
#include "run_events.h"
#include "stop_request.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

// One listed file of a batch.
struct BatchFile {
    int index = 0; // its place in the list: its task id
    SourceFile source;
    std::optional<QList<double>> scene_cuts; // in the scene mode; absent: detect them first
    QString no_cuts_reason = {}; // with cuts given and none in them: why, for the skip line
    QStringList notes = {}; // how the cuts given were found, for the log before the file's plan
};

struct BatchRequest {
    QList<BatchFile> files;
    SplitSettings settings;
    QString ffmpeg_path;
    QString sensitivity = QStringLiteral("medium"); // for cut points the batch detects itself
    QString no_cuts_advice; // what a file without scene cuts is skipped with, when detected here
    bool create_folders = true; // false: a dry run that only plans
};

// How one listed file came out.
enum class FileOutcome {
    whole,     // every planned piece written and checked
    partly,    // some pieces written, some not
    failed,    // nothing written
    skipped,   // not cut: it could not be read or planned
    cancelled  // a stop came before or while it was cut
};

struct FileSummary {
    QString path;
    FileOutcome outcome = FileOutcome::skipped;
    QString reason; // why it was skipped, in a few words
    int planned = 0; // pieces
    int written = 0;
    int failed = 0;
    QString output_dir;
    QList<SegmentResult> results;
    double duration = 0.0;
    int stopped_piece = 0; // the piece a stop ended (1-based), 0 when none
    QString stopped_name;
};

enum class BatchStatus {
    completed, // every listed file cut whole
    partial,   // something was written, not everything
    failed,    // nothing was written
    cancelled
};

struct BatchSummary {
    QList<FileSummary> files; // in list order
    BatchStatus status = BatchStatus::failed;
    bool nothing_to_cut = false; // planning left no file to cut
    bool started = false;        // cutting began

    int count(FileOutcome outcome) const;
    int pieces_written() const;
    int pieces_failed() const;
};

// The batch's events. `task` counts the files that are cut (the tasks), in order.
struct FilePlanned {
    int file = 0; // index into the request's files
    FilePlan plan;
};
struct BatchStarted {
    QList<SplitTask> tasks;
};
struct TaskReport {
    int task = 0;
    TaskEvent event;
};
struct FileEnded {
    int task = 0;
    FileSummary summary;
};
struct BatchEnded {
    BatchSummary summary;
};
// What is being done right now, for a line that is replaced rather than logged.
struct Activity {
    QString text;
};

using BatchEvent = std::variant<Activity, FilePlanned, BatchStarted, TaskReport, FileEnded, BatchEnded>;
using BatchSink = std::function<void(const BatchEvent &)>;

Q_DECLARE_METATYPE(BatchEvent)

// Plans every file in order; each file's plan is reported as soon as it is made. Ends early
// when `stop` is raised.
QList<FilePlan> plan_batch(const BatchRequest &request, const BatchSink &sink, const StopRequest &stop);

// Reads what planning the batch reads first (the first file's header and packets, whatever
// its size, and the first short files', 64 to an FFmpeg run), for a caller that waits for
// something else meanwhile, as for FFmpeg's self-check: planning then finds them read.
void read_ahead_of_planning(const BatchRequest &request, const StopRequest &stop);

// Plans and cuts the whole batch, reporting every step to `sink` on the calling thread.
// Short files copied in one pass are cut two at a time (cut_alongside); their steps are
// reported file after file all the same.
BatchSummary run_batch(const BatchRequest &request, const BatchSink &sink, const StopRequest &stop);

// Whether `next` may be cut beside `current`: short files copied in one pass spend most of
// their time starting FFmpeg and reading pieces back, which two files can share; long
// files and re-encoding would only contend for the disk and the cores.
bool cut_alongside(const SplitTask &current, const SplitTask &next);

// The scene cuts of one file; `progress` hears the share scored so far ("37%", or
// "已分析 00:01:02" when the length is unknown) as it changes.
struct SceneRun {
    QList<double> cuts;
    std::optional<QString> failure; // FFmpeg could not read the file: why
};
SceneRun detect_file_cuts(const SourceFile &source, const QString &sensitivity, const QString &ffmpeg_path,
                          const StopRequest &stop, const std::function<void(const QString &share)> &progress);
