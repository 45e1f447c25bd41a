#include "split_worker.h"

#include "text_util.h"

#include <QMutexLocker>
#include <exception>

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
    aborted_ = true;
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
            run_task(task, ffmpeg_path, store, &aborted_);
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
    const bool was_cancelled = cancelled;
    emit all_done(was_cancelled, was_cancelled ? QStringLiteral("已取消") : QStringLiteral("全部完成"));
}
