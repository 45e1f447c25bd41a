#pragma once

#include "run_events.h"

#include <QList>
#include <QMutex>
#include <QWaitCondition>
#include <functional>
#include <thread>

// Work begun on a thread of its own while the caller is busy with the work before it
// (the next file of a batch, the next piece of a file). Its events wait, in order, until
// the caller takes them: whoever follows sees it begin after the work before has ended, as
// if the two had run one after another.
class RunAhead {
public:
    explicit RunAhead(std::function<void(const TaskSink &)> work);
    ~RunAhead();
    RunAhead(const RunAhead &) = delete;
    RunAhead &operator=(const RunAhead &) = delete;

    // Hands every event to `sink` as it comes, the kept ones first, and returns once the
    // work has ended.
    void drain(const TaskSink &sink);
    // Once a stop has come: waits for the work's end and hands its events to `sink` only
    // where it wrote a piece. Work that the stop ended before it wrote anything is
    // forgotten, as if it had not begun. Whether its events were handed on.
    bool settle(const TaskSink &sink);

private:
    QMutex mutex_;
    QWaitCondition arrived_;
    QList<TaskEvent> events_;
    bool ended_ = false;
    std::thread thread_;
};
