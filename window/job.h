#pragma once

#include "stop_request.h"

#include <QObject>
#include <atomic>
#include <functional>

class QThread;

// Work that runs FFmpeg on a thread of its own, so that the window never waits for it.
// The work sees a stop flag and hands its results back through post(): they run on the
// job's own thread (the window's), in the order posted. Results still on their way when
// the job is deleted are dropped, so deleting a job also disowns what it found.
class Job : public QObject {
    Q_OBJECT

public:
    using Work = std::function<void(Job &job)>;

    // Starts `work` at once.
    Job(Work work, QObject *parent);
    // Raises the stop flag and waits for the work to return.
    ~Job() override;

    void stop() { stop_.cancel(); }
    bool stopping() const { return stop_.raised(); }
    const std::atomic<bool> *stop_flag() const { return stop_.flag(); }
    const StopRequest &stop_request() const { return stop_; }

    // Called by the work: runs `result` later on the job's thread.
    void post(std::function<void()> result);

private:
    StopRequest stop_;
    QThread *thread_ = nullptr;
};
