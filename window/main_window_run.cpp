/*
 * Starts a batch on a SplitWorker and turns its events into log lines, row states, progress and
 * the closing dialog. Events wait in _pending_events and are taken in order, in short slices;
 * _tracker sums them up into the progress that both the events and a 500 ms timer show. BatchEnded
 * sets _summary, which must happen before _all_done runs, since the dialogs and the freeing of the
 * controls depend on it. _cancel serves the batch, the detection and the check together.
 */
#include "main_window.h"

#include "folders.h"
#include "job.h"
#include "platform/platform.h"
#include "run_text.h"

#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <utility>

namespace {

// A file with 5 pieces planned and 3 written reads "✘ 2 段失败".
QString row_state(const FileSummary &file)
{
    switch (file.outcome) {
    case FileOutcome::whole:
        return QStringLiteral("✔ 完成");
    case FileOutcome::partly:
    case FileOutcome::failed:
        // A file that failed with nothing planned gives 0 - 0; the lower bound of 1 keeps it from
        // reading as no failure at all.
        return QStringLiteral("✘ %1 段失败").arg(std::max(1, file.planned - file.written));
    case FileOutcome::skipped:
        return QStringLiteral("已跳过");
    case FileOutcome::cancelled:
        return QStringLiteral("已取消");
    }
    return QString();
}

// The deepest existing folder that holds every one of `folders`; absent when none but a
// root does, as a whole disk is no place to look for a batch's pieces.
std::optional<QString> shared_folder(const QStringList &folders)
{
    // Starts with the first folder's parts and cuts them down to what each other folder shares.
    // Whole parts are compared, so /v/ab and /v/abc share /v, not /v/ab. An empty list leaves one
    // empty part, which counts as a root and gives no result.
    QStringList shared = QDir::fromNativeSeparators(folders.value(0)).split(QLatin1Char('/'));
    for (const QString &folder : folders) {
        const QStringList parts = QDir::fromNativeSeparators(folder).split(QLatin1Char('/'));
        qsizetype same = 0;
        while (same < shared.size() && same < parts.size() && shared.at(same) == parts.at(same))
            ++same;
        shared = shared.mid(0, same);
    }
    // The first part is the root: "" or a drive.
    const bool named = std::any_of(shared.begin() + std::min<qsizetype>(1, shared.size()), shared.end(),
                                   [](const QString &part) { return !part.isEmpty(); });
    // If the shared path is no existing folder the answer is absent; no parent is tried in its
    // place.
    const QString path = shared.join(QLatin1Char('/'));
    if (!named || !QFileInfo(path).isDir())
        return std::nullopt;
    return QDir::toNativeSeparators(path);
}

} // namespace

QHBoxLayout *MainWindow::_build_action_row()
{
    auto *row = new QHBoxLayout;
    start_btn = new QPushButton(QStringLiteral("开始分割"), this);
    connect(start_btn, &QPushButton::clicked, this, &MainWindow::_start);
    row->addWidget(start_btn);
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    // Nothing runs yet; _start_batch and _preparing switch it on.
    cancel_btn->setEnabled(false);
    connect(cancel_btn, &QPushButton::clicked, this, &MainWindow::_cancel);
    row->addWidget(cancel_btn);
    bar = new QProgressBar(this);
    // The bar counts in percent, the unit of share_percent and of the tracker.
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setMinimumWidth(260);
    row->addWidget(bar, 1);
    count_lbl = new QLabel(this);
    row->addWidget(count_lbl);
    return row;
}

// Must be called only when no earlier worker is still running, as the old one is given up for
// deletion below. All state of the last batch is cleared before the new thread starts.
void MainWindow::_start_batch(const BatchRequest &request)
{
    if (_closing)
        return;
    start_btn->setEnabled(false);
    cancel_btn->setEnabled(true);
    settings_box->setEnabled(false);
    bar->setValue(0);
    count_lbl->setText(QString());
    _tracker = BatchTracker{};
    _added_during_batch = 0;
    _tasks.clear();
    // _preparing takes a set summary as the end of the batch, so a leftover one would free the
    // controls during this run.
    _summary.reset();

    // The previous worker has finished; it holds nothing but its request.
    if (worker)
        worker->deleteLater();
    worker = new SplitWorker(request, this);
    _pending_events.clear();
    // The signal comes from the worker's thread; the queued connection makes the slot run from the
    // window's event loop, where widgets may be touched.
    connect(worker, &SplitWorker::batch_event, this, &MainWindow::_queue_batch_event, Qt::QueuedConnection);
    // The clock starts before planning, so the time left shown later is reckoned from planning and
    // cutting together.
    _batch_clock.start();
    worker->start();

    // Deleting a null pointer does nothing, so the first batch needs no check.
    delete _poll_timer;
    _poll_timer = new QTimer(this);
    connect(_poll_timer, &QTimer::timeout, this, &MainWindow::_poll);
    _poll_timer->start(500);
}

void MainWindow::_queue_batch_event(const BatchEvent &event)
{
    _pending_events.append(event);
    // A size of 1 means the queue was empty, so no take is due for it. Later events need no timer
    // of their own: _take_batch_events asks for another turn while some remain.
    if (_pending_events.size() == 1)
        QTimer::singleShot(0, this, &MainWindow::_take_batch_events);
}

void MainWindow::_take_batch_events()
{
    // A batch of short files sends events faster than a loaded machine may show them: they
    // are taken for at most 40 ms at a time, so that the window still answers between.
    QElapsedTimer clock;
    clock.start();
    while (!_pending_events.isEmpty() && clock.elapsed() < 40) {
        // Taken off the queue before it is handled, because _all_done may open a dialog whose
        // event loop can add events or enter this method again.
        const BatchEvent event = _pending_events.takeFirst();
        _on_batch_event(event);
        // This step follows _on_batch_event on purpose: the tracker has counted the file, and
        // _summary is set, by the time these two are called.
        if (const auto *ended = std::get_if<FileEnded>(&event))
            _one_done(ended->task, QString());
        else if (const auto *batch = std::get_if<BatchEnded>(&event))
            _all_done(batch->summary.status == BatchStatus::cancelled, QString());
    }
    if (!_pending_events.isEmpty())
        QTimer::singleShot(0, this, &MainWindow::_take_batch_events);
}

void MainWindow::_on_batch_event(const BatchEvent &event)
{
    if (_closing)
        return;
    // The tracker comes first, so that a _show_progress below already includes this event.
    _tracker.take(event);
    if (const auto *activity = std::get_if<Activity>(&event)) {
        _set_activity(activity->text);
        return;
    }
    const auto *report = std::get_if<TaskReport>(&event);
    const auto *task_line = report ? std::get_if<TaskLine>(&report->event) : nullptr;
    const bool command = task_line && task_line->kind == TaskLine::command;
    for (const QString &line : batch_lines(event))
        _log(line, command);
    if (const auto *planned = std::get_if<FilePlanned>(&event)) {
        // Until the cutting begins, the bar shows the share of the files planned.
        bar->setValue(share_percent(planned->file + 1, worker->request.files.size()));
        const FilePlan &plan = planned->plan;
        // The index belongs to the request, not to the table, whose rows may have shifted; the
        // path leads from one to the other.
        const QString path = worker->request.files.value(planned->file).source.path;
        // A plan without a length leaves the one already known.
        if (const int row = _row_of(path); row >= 0 && plan.duration > 0)
            files[row].dur = plan.duration;
    } else if (const auto *started = std::get_if<BatchStarted>(&event)) {
        // Planning has filled the bar; cutting counts from 0 again. The tasks are kept because the
        // tracker's `running` is an index into them and the end box reads their folders.
        bar->setValue(0);
        _tasks = started->tasks;
        count_lbl->setText(QStringLiteral("0/%1").arg(_tasks.size()));
    } else if (const auto *report = std::get_if<TaskReport>(&event)) {
        // Other reports don't redraw at once; the poll timer shows their effect within half a
        // second or so.
        if (std::holds_alternative<PieceStarted>(report->event) || std::holds_alternative<PieceEnded>(report->event))
            _show_progress();
    } else if (const auto *ended = std::get_if<FileEnded>(&event)) {
        _show_row_state(ended->summary);
    } else if (const auto *batch = std::get_if<BatchEnded>(&event)) {
        _summary = batch->summary;
        for (const FileSummary &file : batch->summary.files) {
            // Skipped files, and those cancelled before any piece was planned, get their row state
            // from the summary. Other files keep the state their FileEnded event gave them.
            if (file.outcome == FileOutcome::skipped || (file.outcome == FileOutcome::cancelled && file.planned == 0))
                _show_row_state(file);
        }
    }
}

void MainWindow::_show_row_state(const FileSummary &file)
{
    const int row = _row_of(file.path);
    if (row < 0)
        return;
    // A new item replaces the old one, so a reason left from an earlier run goes with it. The
    // table owns the item.
    auto *cell = new QTableWidgetItem(row_state(file));
    if (!file.reason.isEmpty()) {
        // A tooltip reaches no screen reader: the reason is the cell's accessible description too.
        cell->setToolTip(file.reason);
        cell->setData(Qt::AccessibleDescriptionRole, file.reason);
    }
    table->setItem(row, state_column, cell);
}

void MainWindow::_poll()
{
    if (!worker || _closing)
        return;
    // Time passes without events too: this keeps the estimate of the time left moving during a
    // long piece.
    _show_progress();
}

void MainWindow::_show_progress()
{
    const BatchProgress progress = _tracker.progress();
    // Without a task to count, the bar is left to the share of files planned.
    if (progress.total == 0)
        return;
    bar->setValue(progress.percent);
    count_lbl->setText(QStringLiteral("%1/%2").arg(progress.done).arg(progress.total));
    // A negative `running` means no task is at work, so it must not be used as an index into
    // _tasks.
    if (progress.running < 0)
        return;
    QString text = QStringLiteral("正在分割：%1 片段 %2/%3 ｜ 总进度 %4%")
                       .arg(file_name_of(_tasks.at(progress.running).filepath))
                       .arg(progress.piece)
                       .arg(progress.pieces)
                       .arg(progress.percent);
    // The check avoids dividing by zero. With 30 of 120 seconds done after 20 seconds on the
    // clock, time_left_text gets 0.25 and 20.
    if (progress.total_seconds > 0) {
        if (const auto left = time_left_text(progress.done_seconds / progress.total_seconds,
                                             _batch_clock.elapsed() / 1000.0))
            text += QStringLiteral(" ｜ 还需") + *left;
    }
    _set_activity(text);
}

int MainWindow::share_percent(qsizetype done, qsizetype total)
{
    // The division rounds down, so 100 appears only when all are done: 2 of 3 gives 66. A total of
    // zero gives 0.
    return total > 0 ? int(std::clamp<qsizetype>(done * 100 / total, 0, 100)) : 0;
}

void MainWindow::_one_done(int index, const QString &summary)
{
    // The file's lines and its ✔/✘ line came with its events; the counter follows at once.
    Q_UNUSED(index);
    Q_UNUSED(summary);
    if (_closing || !worker)
        return;
    _show_progress();
}

void MainWindow::_all_done(bool cancelled, const QString &summary)
{
    Q_UNUSED(summary);
    if (_closing)
        return;
    if (_poll_timer)
        _poll_timer->stop();
    // This and the freeing of the controls come before the summary check and the dialogs, so each
    // way out below leaves the window ready for another start.
    _busy = false;
    _set_activity(QString());
    _preparing(false);
    if (!_summary)
        return;
    // Logged here because a cancelled batch, or one with nothing to cut, never reaches the end box
    // that also says it.
    if (_added_during_batch > 0)
        _log(_left_for_next_batch());
    // A copy, since the dialogs below run an event loop and _start_batch resets the member.
    const BatchSummary result = *_summary;
    if (result.nothing_to_cut) {
        QMessageBox::information(
            this, QStringLiteral("没法开始分割"),
            QStringLiteral("这次没能生成要切的片段，下面日志框里已经写明每个文件的原因。\n\n常见三种情况：\n"
                           "· 读不出视频时长 ⇒ 文件可能损坏、格式特殊或没下载完\n"
                           "· 选了「手动时间点」但没填切点 ⇒ 请填写，例如 10,30,60\n"
                           "· 选了「按大小」但读不到码率 ⇒ 请改用「按时长」或「等分」\n\n"
                           "把日志框里的内容截图发给客服，我们可以直接定位。"));
        return;
    }
    const BatchProgress progress = _tracker.progress();
    if (progress.total > 0)
        count_lbl->setText(QStringLiteral("%1/%2").arg(progress.done).arg(progress.total));
    // A batch that ended with failures still fills the bar; the row states and the box tell the
    // difference.
    bar->setValue(cancelled ? 0 : 100);
    if (cancelled || !result.started)
        return;
    _show_end_box(result);
}

void MainWindow::_show_end_box(const BatchSummary &result)
{
    QStringList folders;
    for (const SplitTask &task : std::as_const(_tasks))
        folders.append(task.outdir);
    // Many tasks may write to the same folder; each is named once, in sorted order.
    folders.removeDuplicates();
    std::sort(folders.begin(), folders.end());

    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("完成"));
    if (result.status == BatchStatus::completed) {
        box.setText(QStringLiteral("分割完成。输出目录：\n") + folders.join(QLatin1Char('\n')));
    } else {
        box.setIcon(QMessageBox::Warning);
        box.setText(QStringLiteral("分割结束，但没有全部成功：") + summary_text(result) + QStringLiteral("。\n输出目录：\n")
                    + folders.join(QLatin1Char('\n')));
        box.setInformativeText(QStringLiteral("原因见日志；状态一栏标出了每个文件的结果。"));
    }
    if (_added_during_batch > 0) {
        // The text on failures, if set above, is kept and the note goes on a new line after it.
        const QString before = box.informativeText();
        box.setInformativeText(before + (before.isEmpty() ? QString() : QStringLiteral("\n")) + _left_for_next_batch());
    }
    // With no piece written there is nothing to look at, so the button is left out and `open`
    // stays null.
    QPushButton *open = result.pieces_written() > 0 ? box.addButton(QStringLiteral("打开输出目录"), QMessageBox::AcceptRole)
                                                     : nullptr;
    box.addButton(QStringLiteral("关闭"), QMessageBox::RejectRole);
    box.exec();
    // `open` is tested first: without it, a null clicked button would equal a null `open`.
    if (open && box.clickedButton() == open && !folders.isEmpty())
        _open_output(folders);
}

void MainWindow::_open_output(const QStringList &folders)
{
    QString folder = folders.value(0);
    // Several folders are opened through the one they share; only when there is none is the user
    // asked.
    if (folders.size() > 1) {
        if (const auto shared = shared_folder(folders)) {
            folder = *shared;
        } else {
            QStringList shown;
            for (const QString &each : folders)
                shown.append(QDir::toNativeSeparators(each));
            bool chosen = false;
            // The list can't be edited, so `pick` is one of `shown`. That list has the order of
            // `folders`, and the index found in it leads back to the unconverted path.
            const QString pick = QInputDialog::getItem(
                this, QStringLiteral("打开输出目录"),
                QStringLiteral("这次的片段分在 %1 个文件夹里，打开哪一个？").arg(folders.size()), shown, 0, false, &chosen);
            if (!chosen)
                return;
            folder = folders.value(shown.indexOf(pick));
        }
    }
    if (!folder.isEmpty() && !platform::open_folder(folder))
        _log(QStringLiteral("无法打开输出目录：%1（没能启动文件管理器）").arg(QDir::toNativeSeparators(folder)));
}

QString MainWindow::_left_for_next_batch() const
{
    return QStringLiteral("分割期间加入的 %1 个文件不在本次任务中，还没有分割。").arg(_added_during_batch);
}

void MainWindow::_cancel()
{
    const bool batch = worker && worker->isRunning();
    // A start that is still waiting is called off by clearing its flag; the method then returns
    // without asking any worker or job to stop.
    if (std::exchange(_start_waits, false)) {
        _preparing(false);
        _busy = false;
        _log(QStringLiteral("已取消，没有开始分割。"));
        return;
    }
    // With nothing at work, no request is logged.
    if (!batch && !_detect_job && !_check_job)
        return;
    // These calls only ask. The controls are freed when the end of each run arrives, not here.
    if (batch)
        worker->cancel();
    if (_detect_job)
        _detect_job->stop();
    if (_check_job)
        _check_job->stop();
    _log(QStringLiteral("已请求取消…"));
}
