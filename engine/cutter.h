#pragma once

// The runner's own workings, shared by the per-piece cut and the one-pass cut.

#include "piece_command.h"
#include "split_task.h"

#include <QMutexLocker>
#include <atomic>

// The one record a runner writes; every access takes the store's mutex for itself alone.
class Record {
public:
    Record(ProgressStore &store, const QString &task_id) : store_(store), task_id_(task_id) {}

    template <typename Change>
    void change(Change &&change_record)
    {
        QMutexLocker lock(&store_.mutex);
        change_record(store_.records[task_id_]);
    }

    void log(const QString &line)
    {
        change([&](TaskProgress &record) { record.log.append(line); });
    }

    bool cancelled();

private:
    ProgressStore &store_;
    const QString &task_id_;
};

// One file's cut in progress: where its pieces go and how each is reported.
struct Cutter {
    Record &record;
    QString ffmpeg_path;
    QString output_dir;
    QString stem;
    QString ext;
    SegmentPlan segments;
    CutFlags flags;
    CutContext context;
    const std::atomic<bool> *abort = nullptr;

    int total() const { return int(segments.size()); }
    const Segment &segment(int n) const { return segments.at(n - 1); }
    QString name(int n) const;
    QString path(int n) const;
    bool aborted() const { return abort && abort->load(); }

    // Makes piece n the one at work and writes its line; `reencoded` marks a piece that is
    // re-encoded although stream copy was asked.
    void begin(int n, bool reencoded) const;
    void progress(int n, double seconds_done) const;
    void succeed(int n, qint64 size, bool copied) const;
    void fail(int n) const;
};

// A file on disk before a run, so that a failed run removes only what FFmpeg wrote.
struct FileMark {
    bool exists = false;
    qint64 modified_ms = 0;
    qint64 size = 0;

    static FileMark of(const QString &path);
    bool operator==(const FileMark &) const = default;
};

// Removes `path` when the run changed it since `before`.
void remove_if_written(const QString &path, const FileMark &before);

// A stream-copy plan cut by one FFmpeg run: pieces that came out as planned are reported;
// the others are left for re-encoding.
struct OnePassOutcome {
    QList<int> redo;   // 1-based numbers of the pieces to cut again by re-encoding
    QString reason;    // why they could not be copied as planned
    bool halted = false; // a cancel or an abort ended the run
};

OnePassOutcome cut_in_one_pass(const Cutter &cutter);
