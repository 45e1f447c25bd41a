#pragma once

// The words of a run: every log line the events of a file's run stand for, in one place.

#include "run_events.h"

#include <QStringList>

// The log lines of one event of a file's run, as the file's log holds them.
QStringList task_lines(const TaskEvent &event);

#include "batch_run.h"

// The log lines of one event of a batch, as the window's log and the command line show them.
QStringList batch_lines(const BatchEvent &event);

// What the batch came to, in one sentence: "全部完成" only when every listed file was cut whole.
QString summary_text(const BatchSummary &summary);
