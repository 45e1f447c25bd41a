#pragma once

#include "file_plan.h"
#include "split_task.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>

// What the progress bar and the counter show for a batch.
struct BatchProgress {
    int done = 0;    // tasks whose record reads completed, failed or cancelled
    int total = 0;   // tasks of the batch
    int percent = 0; // the bar's value, at most 100
};

BatchProgress batch_progress(const QList<SplitTask> &tasks, ProgressStore &store);

// Runs the tasks of one batch in turn on its own thread, one FFmpeg child at a time.
class SplitWorker : public QThread {
    Q_OBJECT

public:
    SplitWorker(const QList<SplitTask> &tasks, const QString &ffmpeg_path, QObject *parent);
    ~SplitWorker() override;

    // Stops before the next piece and the next file; the piece at work is finished.
    void cancel();
    // Ends the FFmpeg child at work at once, removes its unfinished piece, and stops.
    void abort();

    const QList<SplitTask> tasks;
    const QString ffmpeg_path;
    ProgressStore store;
    std::atomic<bool> cancelled{false};

signals:
    void one_done(int index, const QString &summary);
    void all_done(bool cancelled, const QString &summary);

protected:
    void run() override;

private:
    std::atomic<bool> aborted_{false};
    QString task_at_work_; // guarded by store.mutex
};
