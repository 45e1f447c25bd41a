#include "main_window.h"

#include "file_plan.h"
#include "folders.h"
#include "job.h"
#include "platform/platform.h"
#include "probe.h"
#include "scene_detect.h"
#include "text_util.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <exception>
#include <utility>

// Scene detection and the planning of a batch run FFmpeg for every listed file; both run
// on a job's thread and report here, file by file, in list order.

namespace {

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

void MainWindow::_preparing(bool on)
{
    const bool batch = worker && worker->isRunning();
    start_btn->setEnabled(!on && !batch);
    cancel_btn->setEnabled(on || batch);
    detect_btn->setEnabled(!on && _mode() == QLatin1String("scene"));
    if (!on && !batch)
        _set_activity(QString());
}

void MainWindow::_detect_run(std::function<void(int total, bool cancelled)> then)
{
    const QString sens_text = sens->currentText();
    const QString key = sensitivity_key(sens_text);
    _preparing(true);
    _log(QStringLiteral("开始检测场景切点（") + sens_text + QStringLiteral(" 灵敏度）…"));

    QList<std::pair<QString, double>> items;
    for (const FileEntry &entry : std::as_const(files))
        items.append({entry.path, entry.dur});
    _after_detect = std::move(then);
    _detect_total = 0;
    const QString tool = ffmpeg.value_or(QString());
    _detect_job = new Job([this, items, key, tool](Job &job) {
        for (qsizetype i = 0; i < items.size() && !job.stopping(); ++i) {
            const auto &[path, duration] = items.at(i);
            const QString label = QStringLiteral("正在检测场景切点：第 %1/%2 个 %3")
                                      .arg(i + 1)
                                      .arg(items.size())
                                      .arg(file_name_of(path));
            job.post([this, label] { _set_activity(label); });
            // The share of the file that FFmpeg has scored, from its "time=" and the listed duration.
            int shown = -1;
            const auto progress = [&, duration = duration](double seconds) {
                const int step = duration > 0 ? int(std::min(seconds / duration, 1.0) * 100) : int(seconds);
                if (step == shown)
                    return;
                shown = step;
                const QString text = label + (duration > 0 ? QStringLiteral(" ｜ %1%").arg(step)
                                                           : QStringLiteral(" ｜ 已分析 ") + format_time(seconds));
                job.post([this, text] { _set_activity(text); });
            };
            QList<double> cuts;
            QString failure;
            try {
                cuts = detect_scene_changes(path, tool, key, 1.0, 0.0, job.stop_flag(), progress);
            } catch (const std::exception &error) {
                failure = left_chars(QString::fromUtf8(error.what()), 80);
            }
            if (job.stopping())
                break;
            job.post([this, path = path, cuts, failure] {
                const QString name = file_name_of(path);
                if (!failure.isEmpty()) {
                    _log(QStringLiteral("  ") + name + QStringLiteral("：检测失败（") + failure + QStringLiteral("）"));
                    return;
                }
                scene_cuts.insert(path, cuts);
                _detect_total += int(cuts.size());
                if (const int row = _row_of(path); row >= 0)
                    table->setItem(row, state_column, new QTableWidgetItem(QStringLiteral("切点 %1").arg(cuts.size())));
                _log(QStringLiteral("  ") + name + QStringLiteral("：检出 %1 个切点").arg(cuts.size()));
            });
        }
        const bool cancelled = job.stopping();
        job.post([this, cancelled] {
            _detect_job->deleteLater();
            _detect_job = nullptr;
            _set_activity(QString());
            if (cancelled)
                _log(QStringLiteral("检测已取消。"));
            else
                _log(QStringLiteral("检测完成，共 %1 个切点。").arg(_detect_total));
            _preparing(false);
            if (const auto then = std::exchange(_after_detect, {}))
                then(_detect_total, cancelled);
        });
    }, this);
}

void MainWindow::_plan(const SplitSettings &settings)
{
    struct Item {
        int index;
        SourceFile source;
        QList<double> cuts;
    };
    QList<Item> items;
    for (int i = 0; i < files.size(); ++i) {
        const FileEntry &entry = files.at(i);
        items.append({i, {entry.path, entry.dur, entry.size}, scene_cuts.value(entry.path)});
    }
    _planned.clear();
    _preparing(true);
    const QString tool = *ffmpeg;
    _plan_job = new Job([this, items, settings, tool](Job &job) {
        BatchNames names;
        for (const Item &item : items)
            names.sources.insert(platform::file_identity_key(item.source.path));
        for (qsizetype n = 0; n < items.size() && !job.stopping(); ++n) {
            const Item &item = items.at(n);
            const QString label = QStringLiteral("正在准备：第 %1/%2 个 %3（读取时长、规划片段）")
                                      .arg(n + 1)
                                      .arg(items.size())
                                      .arg(file_name_of(item.source.path));
            job.post([this, label] { _set_activity(label); });
            const FilePlan plan = plan_file(item.index, item.source, settings, item.cuts, tool, names, true,
                                            job.stop_flag());
            if (plan.stopped || job.stopping())
                break;
            job.post([this, index = item.index, path = item.source.path, plan] {
                for (const QString &line : plan.log_lines)
                    _log(line);
                const int row = index < files.size() && files.at(index).path == path ? index : _row_of(path);
                if (row >= 0 && plan.duration > 0)
                    files[row].dur = plan.duration;
                if (plan.task)
                    _planned.append(*plan.task);
            });
        }
        const bool cancelled = job.stopping();
        job.post([this, cancelled] { _planning_ended(cancelled); });
    }, this);
}

void MainWindow::_planning_ended(bool cancelled)
{
    _plan_job->deleteLater();
    _plan_job = nullptr;
    _preparing(false);
    const QList<SplitTask> tasks = std::exchange(_planned, {});
    if (cancelled) {
        _log(QStringLiteral("已取消，没有开始分割。"));
        _busy = false;
        return;
    }
    if (tasks.isEmpty()) {
        _log(QStringLiteral("—— 没有任何可执行的任务，已停止。原因见上面「跳过…」那几行。"));
        QMessageBox::information(
            this, QStringLiteral("没法开始分割"),
            QStringLiteral("这次没能生成要切的片段，下面日志框里已经写明每个文件的原因。\n\n常见三种情况：\n"
                           "· 读不出视频时长 ⇒ 文件可能损坏、格式特殊或没下载完\n"
                           "· 选了「手动时间点」但没填切点 ⇒ 请填写，例如 10,30,60\n"
                           "· 选了「按大小」但读不到码率 ⇒ 请改用「按时长」或「等分」\n\n"
                           "把日志框里的内容截图发给客服，我们可以直接定位。"));
        _busy = false;
        return;
    }
    _busy = false;
    _start_batch(tasks);
}
