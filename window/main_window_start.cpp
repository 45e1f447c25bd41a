/*
 * Carries a start through its stages: the guards, an engine check in a job, scene detection when
 * the mode needs cuts and none are known, and at last one BatchRequest built from the widgets.
 * Each stage calls the next, some of them from a job's post or a detection callback, so state can
 * change in between and _closing is tested again. _busy spans the whole flow and also guards a
 * detection run on its own. A stage that gives up while the window stays open has to clear it, or
 * later starts would be refused.
 */
#include "main_window.h"

#include "file_plan.h"
#include "job.h"
#include "locate.h"
#include "platform/platform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <exception>
#include <utility>

void MainWindow::_start()
{
    if (_busy || _closing || (worker && worker->isRunning()))
        return;
    // Held until the flow has ended: it goes on after detection and planning, off this thread.
    _busy = true;

    if (files.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请先添加文件。"));
        _busy = false;
        return;
    }
    if (!ffmpeg) {
        QMessageBox::warning(this, QStringLiteral("缺少引擎"), platform::missing_ffmpeg_text().start_box);
        _busy = false;
        return;
    }
    _preparing(true);
    // _busy stays set on this return, because the start is only postponed: _self_check_ended picks
    // it up again.
    if (_self_check_job) {
        // The start's own check still runs: this one follows it, so that its line stays first.
        _start_waits = true;
        _set_activity(QStringLiteral("正在等待引擎自检结束…"));
        return;
    }
    _check_before_start();
}

void MainWindow::_self_check()
{
    // FFmpeg may take long to answer (up to 25 s when it hangs, as when an antivirus holds it
    // on its first run): the window shows at once and the check's line follows when it ends.
    const std::optional<QString> tool = ffmpeg;
    // The job gets its own copy of the optional, so a missing engine goes to ffmpeg_health as well
    // and ends up as a line in the log.
    _self_check_job = new Job([this, tool](Job &job) {
        QString line;
        // An exception becomes the log line, so that the post below still happens. Without it
        // _self_check_job would stay set and a waiting start would never go on.
        try {
            const HealthResult health = ffmpeg_health(tool, 25000, job.stop_flag());
            line = QStringLiteral("引擎自检：")
                   + (health.usable ? health.message : QStringLiteral("⚠️ 未通过 —— ") + health.message);
        } catch (const std::exception &error) {
            line = QStringLiteral("引擎自检异常：") + QString::fromUtf8(error.what());
        }
        job.post([this, line] { _self_check_ended(line); });
    }, this);
}

void MainWindow::_self_check_ended(const QString &line)
{
    // The job itself posted this call, so it is deleted later and not here. The pointer is cleared
    // at once because _start reads a non-null one as a check still running.
    _self_check_job->deleteLater();
    _self_check_job = nullptr;
    _log(line);
    emit self_checked();
    // The exchange reads and clears the flag in one step, so one waiting start resumes once; when
    // closing, the flag is cleared but nothing starts.
    if (std::exchange(_start_waits, false) && !_closing)
        _check_before_start();
}

void MainWindow::_check_before_start()
{
    // The check runs FFmpeg (up to 25 s when it hangs), so it runs as the first step of the
    // preparing job: the window answers, and "取消" ends it.
    const QString tool = *ffmpeg;
    _check_job = new Job([this, tool](Job &job) {
        const HealthResult health = ffmpeg_health(tool, 25000, job.stop_flag());
        const bool cancelled = job.stopping();
        job.post([this, health, cancelled] { _engine_checked(health, cancelled); });
    }, this);
}

void MainWindow::_engine_checked(const HealthResult &health, bool cancelled)
{
    _check_job->deleteLater();
    _check_job = nullptr;
    _preparing(false);
    // Tested before the health, so that a check cut short by the user is not reported as an engine
    // that cannot run.
    if (cancelled || _closing) {
        if (cancelled)
            _log(QStringLiteral("已取消，没有开始分割。"));
        _busy = false;
        return;
    }
    if (!health.usable) {
        _log(QStringLiteral("[引擎自检未通过] ") + health.message);
        QMessageBox::warning(this, QStringLiteral("引擎无法运行"), health.message);
        _busy = false;
        return;
    }

    // Only a wholly empty scene_cuts asks for detection; cuts already found for any file skip the
    // question.
    if (_mode() == SplitMode::scene && scene_cuts.isEmpty()) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("需要先检测切点"),
            QStringLiteral("「关键帧分段」要先分析画面变化、找出切点，然后才能切。\n\n现在开始检测吗？\n"
                           "（检测期间日志里会显示进度；长视频可能要几分钟）"));
        // The window may have been closed while the question was open.
        if (answer != QMessageBox::Yes || _closing) {
            _busy = false;
            return;
        }
        _detect_run([this](int total, bool cancelled) {
            if (cancelled || _closing) {
                _busy = false;
                return;
            }
            if (total <= 0) {
                QMessageBox::information(
                    this, QStringLiteral("没检测到切点"),
                    QStringLiteral("这段视频里没有找到明显的画面切换点，所以没法按关键帧切。\n\n可以试试：\n"
                                   "· 把「灵敏度」调到「高」，再点「检测场景切点」重试\n"
                                   "· 或者改用「按时长 / 等分」来切"));
                _busy = false;
                return;
            }
            _start_after_detection();
        });
        // _busy stays set: the callback above either clears it or goes on to the batch.
        return;
    }
    _start_after_detection();
}

void MainWindow::_start_after_detection()
{
    const SplitSettings settings = _settings();
    if (!settings.output_dir.isEmpty()) {
        if (const auto problem = prepare_output_folder(settings.output_dir)) {
            QMessageBox::warning(this, problem->title, problem->text);
            _busy = false;
            return;
        }
    }
    BatchRequest request;
    for (int i = 0; i < files.size(); ++i) {
        const FileEntry &entry = files.at(i);
        BatchFile file{i, {entry.path, entry.dur, entry.size}, std::nullopt};
        // In scene mode a file without an entry gets a default value from the lookup; in the other
        // modes the field stays nullopt.
        if (settings.mode == SplitMode::scene)
            file.scene_cuts = scene_cuts.value(entry.path);
        request.files.append(file);
    }
    request.settings = settings;
    request.ffmpeg_path = *ffmpeg;
    _start_batch(request);
}

SplitSettings MainWindow::_settings() const
{
    SplitSettings settings;
    settings.mode = _mode();
    settings.segment_duration = seg_spin->value();
    settings.parts = parts_spin->value();
    settings.timestamps = manual_edit->text();
    settings.segment_size = size_spin->value();
    // An unticked box leaves the trim at the default of SplitSettings, whatever its spin box
    // shows.
    if (trim_head->isChecked())
        settings.trim_head = trim_head_s->value();
    if (trim_tail->isChecked())
        settings.trim_tail = trim_tail_s->value();
    settings.quality = quality_from_name(quality->currentText());
    settings.fast_mode = fast->isChecked();
    // Counts only together with fast: with smart ticked and fast unticked the result is false.
    settings.smart = fast->isChecked() && smart->isChecked();
    // A field holding only spaces becomes empty, and _start_after_detection then skips preparing a
    // folder.
    settings.output_dir = out_edit->text().trimmed();
    return settings;
}

void MainWindow::_detect()
{
    if (_busy || _closing)
        return;
    if (files.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请先添加视频文件。"));
        return;
    }
    if (!ffmpeg) {
        QMessageBox::warning(this, QStringLiteral("缺少引擎"), platform::missing_ffmpeg_text().detect_box);
        return;
    }
    _busy = true;
    // Ignores the number of cuts and the cancel flag, since no batch follows; it only frees the
    // window for the next run.
    _detect_run([this](int, bool) { _busy = false; });
}
