#pragma once

#include "batch_progress.h"
#include "file_plan.h"
#include "split_task.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>

// Runs the tasks of one batch in turn on its own thread, one FFmpeg child at a time.
class SplitWorker : public QThread {
    Q_OBJECT

public:
    SplitWorker(const QList<SplitTask> &tasks, const QString &ffmpeg_path, QObject *parent);
    ~SplitWorker() override;

    // Marks every record cancelled and ends the FFmpeg child at work: its unfinished
    // piece is removed, the pieces written so far stay, and nothing after it starts.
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
