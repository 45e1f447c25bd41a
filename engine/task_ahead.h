#pragma once

#include "run_events.h"
#include "stop_request.h"
#include "task_types.h"

#include <QList>
#include <QMutex>
#include <QWaitCondition>
#include <thread>

// Whether `next` may be cut beside `current`: short files copied in one pass spend most
// of their time starting FFmpeg and reading pieces back, which two files can share; long
// files and re-encoding would only contend for the disk and the cores.
bool cut_alongside(const SplitTask &current, const SplitTask &next);

// A file cut on a thread of its own while the batch is busy with the one before it. Its
// events wait, in order, until the batch takes them: whoever follows the batch sees each
// file begin after the one before has ended, as if they had run one after another.
class TaskAhead {
public:
    TaskAhead(SplitTask task, QString ffmpeg_path, const StopRequest *stop);
    ~TaskAhead();
    TaskAhead(const TaskAhead &) = delete;
    TaskAhead &operator=(const TaskAhead &) = delete;

    const SplitTask &task() const { return task_; }
    // Hands every event to `sink` as it comes, the kept ones first, and returns once the
    // task has ended.
    void drain(const TaskSink &sink);

private:
    const SplitTask task_;
    QMutex mutex_;
    QWaitCondition arrived_;
    QList<TaskEvent> events_;
    bool ended_ = false;
    std::thread thread_;
};
