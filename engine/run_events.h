#pragma once

// What a run reports as it goes, typed. The runner of one file and the batch runner send
// these; the window and the command line render them (run_text.h holds the words).

#include "piece_command.h"
#include "task_types.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <variant>

// The runner began a file: what its opening lines say.
struct TaskStarted {
    QString task_id;
    int total = 0;
    QString output_dir;
    QStringList extra_log;
    CutFlags flags;
    bool fast_mode = false;
    QString ext;     // the pieces' container, as named
    Quality quality = Quality::medium;
    CutSource cut_source = CutSource::scenes;
};

// The file's output folder could not be made: nothing of it is cut.
struct TaskFolderFailed {
    QString task_id;
    int total = 0;
    QString output_dir;
    QString error; // the system's description
};

struct PieceStarted {
    int n = 0; // 1-based
    int total = 0;
    Segment segment;
    QString name;
    bool reencoded = false; // re-encoded although stream copy was asked
};

struct PieceProgress {
    int n = 0;
    int percent = 0; // of the piece, 0–99
};

struct PieceEnded {
    int n = 0;
    PieceEnd end = PieceEnd::failed;
    SegmentResult result;
};

// A line of detail about the file at work: why something failed, a decision, a command.
struct TaskLine {
    enum Kind { info, command };
    QString text;
    Kind kind = info;
};

struct TaskEnded {
    QString task_id;
    TaskStatus status = TaskStatus::completed;
    bool stopped = false; // a stop ended it before its last piece
    bool aborted = false; // …and the stop was an abort, not a cancel
    int success = 0;
    int fail = 0;
    QString output_dir;
    QList<SegmentResult> results; // in plan order
};

using TaskEvent = std::variant<TaskStarted, TaskFolderFailed, PieceStarted, PieceProgress, PieceEnded, TaskLine,
                               TaskEnded>;
using TaskSink = std::function<void(const TaskEvent &)>;

Q_DECLARE_METATYPE(TaskEvent)
