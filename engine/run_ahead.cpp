/*
 * Passes events from a worker thread to the caller through a list guarded by one mutex. The worker
 * appends and wakes; the caller swaps the list out and feeds its sink. `ended_` distinguishes a
 * list that is empty for now from one that stays empty.
 */
#include "run_ahead.h"

#include <QMutexLocker>
#include <algorithm>
#include <utility>

RunAhead::RunAhead(std::function<void(const TaskSink &)> work)
{
    thread_ = std::thread([this, work = std::move(work)] {
        work([this](const TaskEvent &event) {
            QMutexLocker lock(&mutex_);
            events_.append(event);
            arrived_.wakeAll();
        });
        QMutexLocker lock(&mutex_);
        ended_ = true;
        arrived_.wakeAll();
    });
}

RunAhead::~RunAhead()
{
    if (thread_.joinable())
        thread_.join();
}

void RunAhead::drain(const TaskSink &sink)
{
    QMutexLocker lock(&mutex_);
    for (;;) {
        while (events_.isEmpty() && !ended_)
            arrived_.wait(&mutex_);
        // Empty here means ended too, so events appended just before the end are still delivered.
        if (events_.isEmpty())
            break;
        const QList<TaskEvent> taken = std::exchange(events_, {});
        // Unlocked, so a slow sink does not block the worker's next append.
        lock.unlock();
        for (const TaskEvent &event : taken)
            sink(event);
        lock.relock();
    }
    lock.unlock();
    if (thread_.joinable())
        thread_.join();
}

bool RunAhead::settle(const TaskSink &sink)
{
    if (thread_.joinable())
        thread_.join();
    // Read without the lock: after the join no worker can append.
    const bool wrote = std::any_of(events_.begin(), events_.end(), [](const TaskEvent &event) {
        const auto *ended = std::get_if<PieceEnded>(&event);
        return ended && ended->end == PieceEnd::written;
    });
    if (wrote)
        drain(sink);
    events_.clear();
    return wrote;
}
