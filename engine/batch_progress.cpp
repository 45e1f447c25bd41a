/*
 * Works out how far a batch has come, weighed by planned seconds of source rather than by number
 * of files. batch_progress computes it afresh from the tasks and their records, while BatchTracker
 * keeps running sums for ended tasks and adds the open ones when asked. Both go through
 * add_running and set_percent, which keeps their results alike. The tracker needs BatchStarted
 * before any report: that event resets it and fills the task list, and a report whose index is
 * outside the list is dropped.
 */
#include "batch_progress.h"

#include <QMutexLocker>
#include <algorithm>
#include <cmath>

namespace {

// Sums the first `pieces` segments. For segments 0–10 and 10–25, one piece gives 10 and two or
// more give 25; a segment that ends before it starts adds 0 instead of lowering the sum.
double plan_seconds(const SegmentPlan &plan, qsizetype pieces)
{
    double seconds = 0.0;
    for (qsizetype i = 0; i < std::min(pieces, plan.size()); ++i)
        seconds += std::max(0.0, plan.at(i).end - plan.at(i).start);
    return seconds;
}

bool has_ended(TaskStatus status)
{
    return status != TaskStatus::running;
}

// Adds the task at `index`, begun and not ended, as the one at work.
void add_running(BatchProgress &progress, int index, const SegmentPlan &plan, const TaskProgress &record)
{
    // `current` numbers the piece at work from 1; a piece counts whole only once
    // its result is in, and the one at work by its own percentage.
    const qsizetype finished =
        std::clamp<qsizetype>(std::max(record.current - 1, record.success + record.fail), 0, plan.size());
    progress.done_seconds += plan_seconds(plan, finished);
    // With current 3 and two results in, finished is 2 and piece 3 at 50 % adds half its length.
    // Once its result is in, finished is 3 and this test fails, so the piece is not counted twice.
    if (record.current == finished + 1 && finished < plan.size()) {
        const Segment &at_work = plan.at(finished);
        progress.done_seconds +=
            std::max(0.0, at_work.end - at_work.start) * std::clamp(record.current_pct, 0, 100) / 100.0;
    }
    // Seconds add up over the open tasks, but these fields are overwritten. Both callers go by
    // rising index, so the highest open task is the one shown.
    progress.running = index;
    progress.piece = std::max(1, record.current);
    progress.pieces = int(plan.size());
}

// The cap at 99 matters when the seconds are all done but a task has yet to end. Without planned
// seconds the share of tasks counts, so 1 of 3 gives 33; an empty batch keeps 0.
void set_percent(BatchProgress &progress)
{
    if (progress.total > 0 && progress.done == progress.total) {
        progress.percent = 100;
    } else if (progress.total_seconds > 0) {
        progress.percent = std::min(99, int(progress.done_seconds / progress.total_seconds * 100));
    } else if (progress.total > 0) {
        progress.percent = std::min(99, progress.done * 100 / progress.total);
    }
}

} // namespace

BatchProgress batch_progress(const QList<SplitTask> &tasks, const QMap<QString, TaskProgress> &records)
{
    BatchProgress progress;
    progress.total = int(tasks.size());
    for (int index = 0; index < tasks.size(); ++index) {
        const SegmentPlan &plan = tasks.at(index).segments;
        const double whole = plan_seconds(plan, plan.size());
        progress.total_seconds += whole;
        const auto record = records.constFind(tasks.at(index).task_id);
        if (record == records.cend())
            continue;
        if (has_ended(record->status)) {
            ++progress.done;
            progress.done_seconds += whole;
        } else {
            add_running(progress, index, plan, *record);
        }
    }
    set_percent(progress);
    return progress;
}

// A quarter done after 30 s leaves 30 × 0.75 / 0.25 = 90 s, shown as 1 minute 30 seconds. Rounding
// up comes before the split into units, so the seconds part stays below 60.
std::optional<QString> time_left_text(double fraction_done, double elapsed_seconds)
{
    if (fraction_done <= 0.0 || fraction_done >= 1.0 || (fraction_done < 0.05 && elapsed_seconds < 3.0))
        return std::nullopt;
    const auto left = qint64(std::ceil(elapsed_seconds * (1.0 - fraction_done) / fraction_done));
    if (left < 60)
        return QStringLiteral("约 %1 秒").arg(std::max<qint64>(1, left));
    if (left < 3600)
        return QStringLiteral("约 %1 分 %2 秒").arg(left / 60).arg(left % 60);
    return QStringLiteral("约 %1 小时 %2 分").arg(left / 3600).arg(left % 3600 / 60);
}

void BatchTracker::take(const BatchEvent &event)
{
    if (const auto *started = std::get_if<BatchStarted>(&event)) {
        *this = BatchTracker{};
        tasks_ = started->tasks;
        for (const SplitTask &task : std::as_const(tasks_)) {
            seconds_.append(plan_seconds(task.segments, task.segments.size()));
            total_seconds_ += seconds_.last();
        }
    } else if (const auto *report = std::get_if<TaskReport>(&event);
               report && report->task >= 0 && report->task < tasks_.size()) {
        const int index = report->task;
        const QString &id = tasks_.at(index).task_id;
        // Must be read before records_[id] below, which creates a missing record, and before
        // apply_event changes it.
        const bool was_ended = records_.contains(id) && has_ended(records_.value(id).status);
        TaskProgress &record = records_[id];
        apply_event(record, report->event);
        const bool ended = has_ended(record.status);
        // The sums move on a change of state alone, so a second closing event does not count the
        // task twice, and a task that runs again is taken back out.
        if (ended != was_ended) {
            done_ += ended ? 1 : -1;
            done_seconds_ += ended ? seconds_.at(index) : -seconds_.at(index);
        }
        if (ended)
            open_.erase(index);
        else
            open_.insert(index);
    }
}

BatchProgress BatchTracker::progress() const
{
    BatchProgress progress;
    progress.total = int(tasks_.size());
    progress.total_seconds = total_seconds_;
    progress.done = done_;
    progress.done_seconds = done_seconds_;
    for (const int index : open_)
        add_running(progress, index, tasks_.at(index).segments, records_.value(tasks_.at(index).task_id));
    set_percent(progress);
    return progress;
}
