#include "main_window.h"

#include "folders.h"
#include "job.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

namespace {

// What the window needs of a record once its file has ended, copied under the lock.
struct FileEnd {
    bool found = false;
    QString status;
    int success = 0;
    int fail = 0;
    QList<SegmentResult> results;
};

FileEnd file_end(ProgressStore &store, const QString &task_id)
{
    QMutexLocker lock(&store.mutex);
    const auto record = store.records.constFind(task_id);
    if (record == store.records.cend())
        return {};
    return {true, record->status, record->success, record->fail, record->results};
}

QString name_of_piece(const SplitTask &task, const FileEnd &end, int piece)
{
    if (piece <= end.results.size() && !end.results.at(piece - 1).name.isEmpty())
        return end.results.at(piece - 1).name;
    const QFileInfo source(task.filepath);
    const bool own = task.output_stem.isEmpty();
    return piece_name(own ? source.completeBaseName() : task.output_stem, own ? source.suffix() : task.output_ext,
                      task.segments.at(piece - 1), piece);
}

} // namespace

QHBoxLayout *MainWindow::_build_action_row()
{
    auto *row = new QHBoxLayout;
    start_btn = new QPushButton(QStringLiteral("开始分割"), this);
    connect(start_btn, &QPushButton::clicked, this, &MainWindow::_start);
    row->addWidget(start_btn);
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    cancel_btn->setEnabled(false);
    connect(cancel_btn, &QPushButton::clicked, this, &MainWindow::_cancel);
    row->addWidget(cancel_btn);
    bar = new QProgressBar(this);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setMinimumWidth(260);
    row->addWidget(bar, 1);
    count_lbl = new QLabel(this);
    row->addWidget(count_lbl);
    return row;
}

void MainWindow::_start_batch(const QList<SplitTask> &tasks)
{
    if (_closing)
        return;
    _log(QStringLiteral("开始处理 %1 个文件…").arg(tasks.size()));
    start_btn->setEnabled(false);
    cancel_btn->setEnabled(true);
    bar->setValue(0);
    count_lbl->setText(QStringLiteral("0/%1").arg(tasks.size()));
    _lines_task = 0;
    _lines_shown = QList<int>(tasks.size(), 0);
    _stopping_task.clear();
    _stopping_piece = 0;

    // The previous worker has finished; it holds nothing but its tasks and store.
    if (worker)
        worker->deleteLater();
    worker = new SplitWorker(tasks, *ffmpeg, this);
    connect(worker, &SplitWorker::one_done, this, &MainWindow::_one_done, Qt::QueuedConnection);
    connect(worker, &SplitWorker::all_done, this, &MainWindow::_all_done, Qt::QueuedConnection);
    _batch_clock.start();
    worker->start();

    delete _poll_timer;
    _poll_timer = new QTimer(this);
    connect(_poll_timer, &QTimer::timeout, this, &MainWindow::_poll);
    _poll_timer->start(500);

    _tasks = tasks;
}

void MainWindow::_poll()
{
    if (!worker || _closing)
        return;
    _show_new_lines(_lines_task);
    _show_progress();
}

void MainWindow::_show_new_lines(int index)
{
    // Only the file whose end the log has not yet shown: the lines of the next one wait
    // for that end, so that no file's lines run into another's.
    if (index < 0 || index >= _tasks.size())
        return;
    QStringList lines;
    {
        QMutexLocker lock(&worker->store.mutex);
        const auto record = worker->store.records.constFind(_tasks.at(index).task_id);
        if (record == worker->store.records.cend())
            return;
        lines = record->log.mid(_lines_shown.at(index));
        _lines_shown[index] += int(lines.size());
    }
    for (const QString &line : std::as_const(lines))
        _log(QStringLiteral("  ") + line);
}

void MainWindow::_show_progress()
{
    const BatchProgress progress = batch_progress(_tasks, worker->store);
    bar->setValue(progress.percent);
    count_lbl->setText(QStringLiteral("%1/%2").arg(progress.done).arg(progress.total));
    if (progress.running < 0)
        return;
    QString text = QStringLiteral("正在分割：%1 片段 %2/%3 ｜ 总进度 %4%")
                       .arg(file_name_of(_tasks.at(progress.running).filepath))
                       .arg(progress.piece)
                       .arg(progress.pieces)
                       .arg(progress.percent);
    if (progress.total_seconds > 0) {
        if (const auto left = time_left_text(progress.done_seconds / progress.total_seconds,
                                             _batch_clock.elapsed() / 1000.0))
            text += QStringLiteral(" ｜ 还需") + *left;
    }
    _set_activity(text);
}

void MainWindow::_one_done(int index, const QString &summary)
{
    if (_closing || !worker || index < 0 || index >= _tasks.size())
        return;
    const SplitTask &task = _tasks.at(index);
    _show_new_lines(index);
    _lines_task = index + 1;

    const FileEnd end = file_end(worker->store, task.task_id);
    if (task.task_id == _stopping_task && _stopping_piece >= 1 && _stopping_piece <= task.segments.size()
        && !(_stopping_piece <= end.results.size() && end.results.at(_stopping_piece - 1).success)) {
        _log(QStringLiteral("  已停止片段 %1/%2：%3（没写完的部分已删除）")
                 .arg(_stopping_piece)
                 .arg(task.segments.size())
                 .arg(name_of_piece(task, end, _stopping_piece)));
    }
    const bool whole = end.found && !summary.startsWith(QStringLiteral("失败："))
                       && end.status != QLatin1String("failed") && end.fail == 0
                       && end.success == task.segments.size();
    _log((whole ? QStringLiteral("✔ ") : QStringLiteral("✘ ")) + file_name_of(task.filepath)
         + QStringLiteral(" → ") + summary);
}

void MainWindow::_all_done(bool cancelled, const QString &summary)
{
    if (_closing)
        return;
    if (_poll_timer)
        _poll_timer->stop();
    const BatchProgress progress = batch_progress(_tasks, worker->store);
    count_lbl->setText(QStringLiteral("%1/%2").arg(progress.done).arg(progress.total));
    _set_activity(QString());
    start_btn->setEnabled(true);
    cancel_btn->setEnabled(_detect_job || _plan_job);
    bar->setValue(cancelled ? 0 : 100);
    _log(QStringLiteral("任务结束：") + (cancelled ? QStringLiteral("已取消") : summary));
    if (cancelled)
        return;

    QStringList folders;
    int written = 0;
    int failed = 0;
    for (const SplitTask &task : std::as_const(_tasks)) {
        folders.append(task.outdir);
        const FileEnd end = file_end(worker->store, task.task_id);
        written += end.success;
        failed += std::max(0, int(task.segments.size()) - end.success);
    }
    folders.removeDuplicates();
    std::sort(folders.begin(), folders.end());

    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("完成"));
    box.setText(QStringLiteral("分割完成。输出目录：\n") + folders.join(QLatin1Char('\n')));
    if (failed > 0) {
        box.setIcon(QMessageBox::Warning);
        box.setInformativeText(QStringLiteral("其中 %1 个片段失败，原因见日志。").arg(failed));
    }
    QPushButton *open = written > 0 ? box.addButton(QStringLiteral("打开输出目录"), QMessageBox::AcceptRole) : nullptr;
    box.addButton(QStringLiteral("关闭"), QMessageBox::RejectRole);
    box.exec();
    if (open && box.clickedButton() == open && !folders.isEmpty() && !platform::open_folder(folders.first()))
        _log(QStringLiteral("无法打开输出目录：%1（没能启动文件管理器）").arg(QDir::toNativeSeparators(folders.first())));
}

void MainWindow::_cancel()
{
    const bool batch = worker && worker->isRunning();
    if (!batch && !_detect_job && !_plan_job)
        return;
    if (batch) {
        // The piece at work, so that the log can name it once its file has ended.
        {
            QMutexLocker lock(&worker->store.mutex);
            for (const SplitTask &task : std::as_const(_tasks)) {
                const auto record = worker->store.records.constFind(task.task_id);
                if (record != worker->store.records.cend() && record->status == QLatin1String("running")
                    && record->current > record->success + record->fail) {
                    _stopping_task = task.task_id;
                    _stopping_piece = record->current;
                }
            }
        }
        worker->cancel();
    }
    if (_detect_job)
        _detect_job->stop();
    if (_plan_job)
        _plan_job->stop();
    _log(QStringLiteral("已请求取消…"));
}
