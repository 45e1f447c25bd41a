#include "split_worker.h"

#include "text_util.h"

#include <QMutexLocker>
#include <algorithm>
#include <exception>

BatchProgress batch_progress(const QList<SplitTask> &tasks, ProgressStore &store)
{
    BatchProgress progress;
    progress.total = int(tasks.size());
    int share = 0;
    {
        QMutexLocker lock(&store.mutex);
        for (const SplitTask &task : tasks) {
            const auto record = store.records.constFind(task.task_id);
            if (record == store.records.cend())
                continue;
            if (record->status == QLatin1String("completed") || record->status == QLatin1String("failed")
                || record->status == QLatin1String("cancelled")) {
                ++progress.done;
            } else if (record->status == QLatin1String("running")) {
                // `current` counts the piece in work as begun, so this share runs ahead by
                // up to one piece; the clamp below keeps the bar at 100.
                share = int((record->current + record->current_pct / 100.0)
                            / std::max(1, record->total) * 100);
            }
        }
    }
    const int overall = int((progress.done + share / 100.0) / std::max(1, progress.total) * 100);
    progress.percent = std::min(100, overall);
    return progress;
}

SplitWorker::SplitWorker(const QList<SplitTask> &tasks, const QString &ffmpeg_path, QObject *parent)
    : QThread(parent), tasks(tasks), ffmpeg_path(ffmpeg_path)
{
}

SplitWorker::~SplitWorker()
{
    // A QThread destroyed while it runs ends the process.
    abort();
    wait();
}

void SplitWorker::cancel()
{
    QMutexLocker lock(&store.mutex);
    cancelled = true;
    for (TaskProgress &record : store.records)
        record.status = QStringLiteral("cancelled");
    // The file at work may not have stored its record yet; the runner keeps a
    // "cancelled" that it finds there, so the file stops before its first piece.
    if (!task_at_work_.isEmpty() && !store.records.contains(task_at_work_))
        store.records[task_at_work_].status = QStringLiteral("cancelled");
}

void SplitWorker::abort()
{
    aborted_ = true;
    cancelled = true;
}

void SplitWorker::run()
{
    for (int index = 0; index < tasks.size(); ++index) {
        const SplitTask &task = tasks.at(index);
        bool stop = false;
        {
            // One step for cancel(): either it sees this task at work or the test here sees it.
            QMutexLocker lock(&store.mutex);
            stop = cancelled;
            if (!stop)
                task_at_work_ = task.task_id;
        }
        if (stop) {
            emit all_done(true, QStringLiteral("已取消"));
            return;
        }
        QString summary;
        try {
            run_split_task(task.task_id, task.filepath, task.outdir, task.segments, task.fast_mode,
                           task.quality, task.is_audio, ffmpeg_path, store, task.split_mode,
                           task.extra_log, task.target_mb, {&aborted_, task.output_stem, task.output_ext});
            int success = 0;
            int fail = 0;
            {
                QMutexLocker lock(&store.mutex);
                const auto record = store.records.constFind(task.task_id);
                if (record != store.records.cend()) {
                    success = record->success;
                    fail = record->fail;
                }
            }
            summary = QStringLiteral("成功 %1 / 失败 %2").arg(success).arg(fail);
        } catch (const std::exception &error) {
            summary = QStringLiteral("失败：") + left_chars(QString::fromUtf8(error.what()), 120);
        } catch (...) {
            summary = QStringLiteral("失败：未知错误");
        }
        emit one_done(index, summary);
    }
    emit all_done(cancelled, QStringLiteral("全部完成"));
}
