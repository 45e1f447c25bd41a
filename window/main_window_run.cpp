#include "main_window.h"

#include "folders.h"

#include "platform/platform.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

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
    _log(QStringLiteral("开始处理 %1 个文件…").arg(tasks.size()));
    start_btn->setEnabled(false);
    cancel_btn->setEnabled(true);
    bar->setValue(0);

    // The previous worker has finished; it holds nothing but its tasks and store.
    if (worker)
        worker->deleteLater();
    worker = new SplitWorker(tasks, *ffmpeg, this);
    connect(worker, &SplitWorker::one_done, this, &MainWindow::_one_done, Qt::QueuedConnection);
    connect(worker, &SplitWorker::all_done, this, &MainWindow::_all_done, Qt::QueuedConnection);
    _closing = false;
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
    const BatchProgress progress = batch_progress(_tasks, worker->store);
    bar->setValue(progress.percent);
    count_lbl->setText(QStringLiteral("%1/%2").arg(progress.done).arg(progress.total));
}

void MainWindow::_one_done(int index, const QString &summary)
{
    if (_closing || !worker || index < 0 || index >= _tasks.size())
        return;
    const SplitTask &task = _tasks.at(index);
    QStringList lines;
    {
        QMutexLocker lock(&worker->store.mutex);
        lines = worker->store.records.value(task.task_id).log;
    }
    for (const QString &line : lines.mid(std::max<qsizetype>(0, lines.size() - 8)))
        _log(QStringLiteral("  ") + line);
    _log(QStringLiteral("✔ ") + file_name_of(task.filepath) + QStringLiteral(" → ") + summary);
}

void MainWindow::_all_done(bool cancelled, const QString &summary)
{
    if (_closing)
        return;
    if (_poll_timer)
        _poll_timer->stop();
    start_btn->setEnabled(true);
    cancel_btn->setEnabled(false);
    bar->setValue(cancelled ? 0 : 100);
    _log(QStringLiteral("任务结束：") + summary);
    if (cancelled)
        return;

    QStringList folders;
    for (const SplitTask &task : std::as_const(_tasks))
        folders.append(task.outdir);
    folders.removeDuplicates();
    std::sort(folders.begin(), folders.end());

    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("完成"));
    box.setText(QStringLiteral("分割完成。输出目录：\n") + folders.join(QLatin1Char('\n')));
    QPushButton *open = box.addButton(QStringLiteral("打开输出目录"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("关闭"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == open && !folders.isEmpty())
        platform::open_folder(folders.first());
}

void MainWindow::_cancel()
{
    if (!worker || !worker->isRunning())
        return;
    worker->cancel();
    _log(QStringLiteral("已请求取消…"));
}
