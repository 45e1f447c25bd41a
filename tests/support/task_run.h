#pragma once

#include "split_task.h"

// Runs one planned file through the runner's one entry and returns its record as the
// events of the run build it.
inline TaskProgress record_of_run(const SplitTask &task, const QString &ffmpeg, const StopRequest *stop = nullptr)
{
    TaskProgress record;
    run_task(task, ffmpeg, [&](const TaskEvent &event) { apply_event(record, event); }, stop);
    return record;
}
