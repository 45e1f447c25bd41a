/*
 * Cuts a file on a second thread, queueing its events under a mutex. The constructor starts the
 * run, and drain passes the events to the sink on the caller's thread. Drain joins the thread, so
 * call it only once.
 */
#include "task_ahead.h"

#include "piece_command.h"
#include "split_task.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <utility>

namespace {

// As for reading files together: beyond this, a file's own reading outweighs FFmpeg's start.
constexpr qint64 largest_alongside = 256LL << 20;

// A missing file has size 0 and so passes the size test.
bool short_copy(const SplitTask &task)
{
    const CutFlags flags = derive_flags(task.segments, task.fast_mode, task.split_mode);
    return !task.smart && piece_form(flags, task.fast_mode, task.target_mb) == PieceForm::copy
           && QFileInfo(task.filepath).size() <= largest_alongside;
}

} // namespace

bool cut_alongside(const SplitTask &current, const SplitTask &next)
{
    return short_copy(current) && short_copy(next);
}

TaskAhead::TaskAhead(SplitTask task, QString ffmpeg_path, const StopRequest *stop) : task_(std::move(task))
{
    // Started in the body, when every member the thread uses exists; `stop` must outlive the run.
    thread_ = std::thread([this, ffmpeg_path = std::move(ffmpeg_path), stop] {
        run_task(task_, ffmpeg_path, [this](const TaskEvent &event) {
            QMutexLocker lock(&mutex_);
            events_.append(event);
            arrived_.wakeAll();
        }, stop);
        QMutexLocker lock(&mutex_);
        ended_ = true;
        arrived_.wakeAll();
    });
}

TaskAhead::~TaskAhead()
{
    if (thread_.joinable())
        thread_.join();
}

void TaskAhead::drain(const TaskSink &sink)
{
    QMutexLocker lock(&mutex_);
    for (;;) {
        while (events_.isEmpty() && !ended_)
            arrived_.wait(&mutex_);
        // Empty here means the run has ended too, so no event is lost.
        if (events_.isEmpty())
            break;
        const QList<TaskEvent> taken = std::exchange(events_, {});
        // With the mutex released, a slow sink does not hold up the runner's next event.
        lock.unlock();
        for (const TaskEvent &event : taken)
            sink(event);
        lock.relock();
    }
    lock.unlock();
    thread_.join();
}
