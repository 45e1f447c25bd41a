/*
 * Runs scene detection over the listed files and makes the pictures of their cuts, each in a
 * background Job that posts its results back to the window. Detection works on a copy of the file
 * list, keeps the cuts in scene_cuts by path, and hands their total to the continuation held in
 * _after_detect. Picture requests wait in a queue, and a non-null _picture_job means one is being
 * made. _preparing locks or frees the controls for detection, planning and a running batch alike.
 */
#include "main_window.h"

#include "cut_strip.h"
#include "cut_thumbnails.h"
#include "file_plan.h"
#include "folders.h"
#include "job.h"
#include "platform/platform.h"
#include "probe.h"
#include "batch_run.h"
#include "text_util.h"

#include <QComboBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <utility>

// Scene detection and the planning of a batch run FFmpeg for every listed file; both run
// on a job's thread and report here, file by file, in list order.

namespace {

// Both 中 and an unknown text end as medium. The texts must match the items put into `sens` by
// _build_settings; a renamed item would turn into medium without a word.
QString sensitivity_key(const QString &text)
{
    if (text == QStringLiteral("低"))
        return QStringLiteral("low");
    if (text == QStringLiteral("高"))
        return QStringLiteral("high");
    if (text == QStringLiteral("自适应"))
        return QStringLiteral("adaptive");
    return QStringLiteral("medium");
}

} // namespace

// `on` speaks for a detection or planning only; a running batch is looked up here, so a call with
// false in the middle of a batch frees nothing.
void MainWindow::_preparing(bool on)
{
    // A batch whose end has arrived is over, though its thread may not have returned yet.
    const bool batch = worker && worker->isRunning() && !_summary;
    // What is detected or cut follows the settings of the click: they wait until it ends.
    settings_box->setEnabled(!on && !batch);
    start_btn->setEnabled(!on && !batch);
    cancel_btn->setEnabled(on || batch);
    detect_btn->setEnabled(!on && !batch && _mode() == SplitMode::scene);
    if (!on && !batch)
        _set_activity(QString());
}

// `then` is called once at the end, with the sum of cuts found and whether the run was cancelled.
// The members set below hold the state of a single run, so a second must not begin while
// _detect_job is set.
void MainWindow::_detect_run(std::function<void(int total, bool cancelled)> then)
{
    const QString sens_text = sens->currentText();
    const QString key = sensitivity_key(sens_text);
    _preparing(true);
    _log(QStringLiteral("开始检测场景切点（") + sens_text + QStringLiteral(" 灵敏度）…"));

    // The thread gets its own copy, so rows may come and go while it works.
    QList<SourceFile> items;
    for (const FileEntry &entry : std::as_const(files))
        items.append({entry.path, entry.dur, entry.size});
    _after_detect = std::move(then);
    _detect_total = 0;
    _detect_done = 0;
    _detect_files = items.size();
    bar->setValue(0);
    const QString tool = ffmpeg.value_or(QString());
    _detect_job = new Job([this, items, key, tool](Job &job) {
        for (qsizetype i = 0; i < items.size() && !job.stopping(); ++i) {
            const SourceFile &source = items.at(i);
            const QString label = QStringLiteral("正在检测场景切点：第 %1/%2 个 %3")
                                      .arg(i + 1)
                                      .arg(items.size())
                                      .arg(file_name_of(source.path));
            job.post([this, label] { _set_activity(label); });
            const SceneRun run = detect_file_cuts(source, key, tool, job.stop_request(), [&](const QString &share) {
                job.post([this, text = label + QStringLiteral(" ｜ ") + share] { _set_activity(text); });
            });
            // A file interrupted by the stop posts no result, so half-found cuts are never stored.
            if (job.stopping())
                break;
            job.post([this, path = source.path, run] {
                // Counted before the failure check, so a failed file moves the bar too: three
                // files give 33, 66 and 100.
                bar->setValue(share_percent(++_detect_done, _detect_files));
                const QString name = file_name_of(path);
                if (run.failure) {
                    _log(QStringLiteral("  ") + name + QStringLiteral("：检测失败（") + left_chars(*run.failure, 80)
                         + QStringLiteral("）"));
                    if (const int row = _row_of(path); row >= 0)
                        table->setItem(row, state_column, new QTableWidgetItem(QStringLiteral("检测失败")));
                    return;
                }
                scene_cuts.insert(path, run.cuts);
                // The length is read from the list now, not from the copy, as a probe may have
                // filled it in meanwhile. A file no longer listed gives 0.0.
                const auto entry = std::find_if(files.cbegin(), files.cend(),
                                                [&path](const FileEntry &file) { return file.path == path; });
                cut_strip->show_cuts(path, run.cuts, entry != files.cend() ? entry->dur : 0.0);
                _detect_total += int(run.cuts.size());
                if (const int row = _row_of(path); row >= 0)
                    table->setItem(row, state_column, new QTableWidgetItem(QStringLiteral("切点 %1").arg(run.cuts.size())));
                _log(QStringLiteral("  ") + name + QStringLiteral("：检出 %1 个切点").arg(run.cuts.size()));
            });
        }
        const bool cancelled = job.stopping();
        job.post([this, cancelled] {
            _detect_job->deleteLater();
            _detect_job = nullptr;
            _set_activity(QString());
            if (cancelled) {
                bar->setValue(0);
                _log(QStringLiteral("检测已取消。"));
            } else {
                _log(QStringLiteral("检测完成，共 %1 个切点。").arg(_detect_total));
            }
            _preparing(false);
            // The member is emptied before the call, so `then` may start another detection and
            // store its own continuation. It comes after _preparing(false), so the control states
            // it sets are not overwritten.
            if (const auto then = std::exchange(_after_detect, {}))
                then(_detect_total, cancelled);
        });
    }, this);
}

void MainWindow::_want_pictures(const QString &path, const QList<double> &cuts)
{
    // Only an idle queue needs a start here; otherwise the end of the current job takes the next
    // entry.
    _picture_queue.append({path, cuts});
    if (!_picture_job)
        _next_pictures();
}

void MainWindow::_next_pictures()
{
    if (_picture_queue.isEmpty() || _closing || !ffmpeg)
        return;
    const auto [path, cuts] = _picture_queue.takeFirst();
    _picture_job = new Job([this, path, cuts, tool = *ffmpeg](Job &job) {
        const CutThumbnails made = make_cut_thumbnails(path, tool, cuts, job.stop_flag());
        job.post([this, path, made] {
            _picture_job->deleteLater();
            // Let go before _next_pictures puts the next job into the same member. A failed file
            // moves the queue on as well.
            _picture_job = nullptr;
            // A file taken off the list meanwhile is no longer in the strip: it ignores them.
            if (made.failure)
                _log(QStringLiteral("  ") + file_name_of(path) + QStringLiteral("：切点画面没有做出（")
                     + left_chars(*made.failure, 80) + QStringLiteral("）"));
            else
                cut_strip->set_pictures(path, made.pictures);
            _next_pictures();
        });
    }, this);
}
