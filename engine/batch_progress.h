#pragma once

#include "batch_run.h"
#include "split_task.h"

#include <QList>
#include <QString>
#include <optional>
#include <set>

// What the progress bar, the counter and the line about the piece at work show for a batch.
struct BatchProgress {
    int done = 0;    // tasks whose record reads completed, failed or cancelled
    int total = 0;   // tasks of the batch
    int percent = 0; // the bar: seconds of source cut so far; 100 only once every task has ended
    double done_seconds = 0.0;
    double total_seconds = 0.0;
    int running = -1; // the task at work (its index in the list), -1 when none
    int piece = 0;    // its piece at work, 1-based, and its number of pieces
    int pieces = 0;
};

// The progress of a batch whose tasks' records stand as `records` (by task id; a task
// without a record has not begun).
BatchProgress batch_progress(const QList<SplitTask> &tasks, const QMap<QString, TaskProgress> &records);

// Follows a batch's events and keeps what its progress is computed from. The progress is
// batch_progress of its tasks and records, kept up to date event by event: a batch of
// thousands of files asks for it after every piece.
class BatchTracker {
public:
    void take(const BatchEvent &event);
    BatchProgress progress() const;
    const QList<SplitTask> &tasks() const { return tasks_; }
    // The record of the task at `index`, as its events so far make it.
    TaskProgress record(int index) const { return records_.value(tasks_.value(index).task_id); }

private:
    QList<SplitTask> tasks_;
    QMap<QString, TaskProgress> records_;
    QList<double> seconds_; // each task's planned seconds
    double total_seconds_ = 0.0;
    int done_ = 0; // tasks ended, and their seconds
    double done_seconds_ = 0.0;
    std::set<int> open_; // tasks begun and not ended
};

// "约 1 分 20 秒": what is left at the pace so far; absent until the pace means something
// (5 % done or 3 s gone) and once nothing is left.
std::optional<QString> time_left_text(double fraction_done, double elapsed_seconds);
