#include "main_window.h"

#include "folders.h"
#include "keyframes.h"
#include "locate.h"
#include "platform/platform.h"
#include "probe.h"
#include "scene_detect.h"
#include "text_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <algorithm>
#include <exception>

namespace {

// Holds a flag up for the life of a scope.
class BusyScope {
public:
    explicit BusyScope(bool &flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    bool &flag_;
};

QString sensitivity_key(const QString &text)
{
    if (text == QLatin1String("低"))
        return QStringLiteral("low");
    if (text == QLatin1String("高"))
        return QStringLiteral("high");
    return QStringLiteral("medium");
}

} // namespace

void MainWindow::_start()
{
    if (_busy || (worker && worker->isRunning()))
        return;
    const BusyScope busy(_busy);

    if (files.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请先添加文件。"));
        return;
    }
    if (!ffmpeg) {
        QMessageBox::warning(this, QStringLiteral("缺少引擎"),
                             QStringLiteral("未找到 ffmpeg.exe，请确认 ffmpeg 文件夹与程序放在一起（ffmpeg\\bin\\ffmpeg.exe）。"));
        return;
    }
    const HealthResult health = ffmpeg_health(ffmpeg);
    if (!health.usable) {
        _log(QStringLiteral("[引擎自检未通过] ") + health.message);
        QMessageBox::warning(this, QStringLiteral("引擎无法运行"), health.message);
        return;
    }

    const SplitMode mode = _mode();
    const bool scene = mode == QLatin1String("scene");
    if (scene && scene_cuts.isEmpty()) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("需要先检测切点"),
            QStringLiteral("「关键帧分段」要先分析画面变化、找出切点，然后才能切。\n\n现在开始检测吗？\n"
                           "（检测期间日志里会显示进度；长视频可能要几分钟）"));
        if (answer != QMessageBox::Yes)
            return;
        if (_detect_run() <= 0) {
            QMessageBox::information(
                this, QStringLiteral("没检测到切点"),
                QStringLiteral("这段视频里没有找到明显的画面切换点，所以没法按关键帧切。\n\n可以试试：\n"
                               "· 把「灵敏度」调到「高」，再点「检测场景切点」重试\n"
                               "· 或者改用「按时长 / 等分」来切"));
            return;
        }
    }

    const QString quality_text = quality->currentText();
    const bool fast_on = fast->isChecked();
    const QString out_dir = out_edit->text().trimmed();
    if (!out_dir.isEmpty()) {
        if (!platform::is_full_path(out_dir)) {
            QMessageBox::warning(
                this, QStringLiteral("输出目录无效"),
                QStringLiteral("输出目录要填完整路径。\n\n也可以点右边的「选择…」挑一个文件夹，"
                               "或者留空（默认放到源文件同目录下的「_分割结果」）。"));
            return;
        }
        if (platform::is_system_folder(out_dir)) {
            QMessageBox::warning(this, QStringLiteral("输出目录不可用"),
                                 QStringLiteral("不允许写入系统目录，请换一个位置。"));
            return;
        }
        if (const auto error = create_folder(out_dir)) {
            QMessageBox::warning(
                this, QStringLiteral("无法创建输出目录"),
                QStringLiteral("创建这个目录失败了：\n") + out_dir + QStringLiteral("\n\n") + *error
                    + QStringLiteral("\n\n建议：留空（默认放到源文件同目录），或点「选择…」挑一个已有的文件夹。"));
            return;
        }
    }

    // The window takes no input during the loop, so these hold for every file.
    const bool head_on = trim_head->isChecked();
    const bool tail_on = trim_tail->isChecked();
    const double head_s = head_on ? trim_head_s->value() : 0.0;
    const double tail_s = tail_on ? trim_tail_s->value() : 0.0;

    QList<SplitTask> tasks;
    for (int i = 0; i < files.size(); ++i) {
        FileEntry &entry = files[i];
        const QString name = path_file_name(entry.path);
        SplitParams params;

        const RobustDuration probed = probe_duration_robust(entry.path, *ffmpeg, entry.dur);
        if (!probed.note.isEmpty())
            _log(QStringLiteral("  ") + name + QStringLiteral("：") + probed.note);
        if (probed.duration <= 0) {
            _log(QStringLiteral("跳过：") + entry.path);
            _log(QStringLiteral("    原因：读不出这个文件的时长。建议先用播放器确认能正常播放；"
                                "若播放正常仍不行，请把这一行日志截图发客服。"));
            _log(QStringLiteral("    诊断：引擎=") + *ffmpeg + QStringLiteral(" ｜ 文件大小=")
                 + format_size(entry.size));
            continue;
        }
        entry.dur = probed.duration;
        const double duration = probed.duration;

        SegmentPlan plan;
        if (scene) {
            const QList<double> cuts = scene_cuts.value(entry.path);
            if (cuts.isEmpty()) {
                _log(QStringLiteral("跳过 ") + name + QStringLiteral("：没有切点（请先点「检测场景切点」）"));
                continue;
            }
            plan = build_scene_segments(cuts, duration, head_s, tail_s);
        } else {
            if (mode == QLatin1String("duration"))
                params.segment_duration = seg_spin->value();
            else if (mode == QLatin1String("equal"))
                params.parts = parts_spin->value();
            else if (mode == QLatin1String("manual"))
                params.timestamps = manual_edit->text();
            else if (mode == QLatin1String("size"))
                params.segment_size = size_spin->value();
            params.file_size = entry.size;
            if (head_on)
                params.trim_head = head_s;
            if (tail_on)
                params.trim_tail = tail_s;
            plan = calculate_segments(mode, duration, probed.bitrate, params);
        }
        if (plan.isEmpty()) {
            _log(QStringLiteral("跳过 ") + name + QStringLiteral("：未生成片段 —— ")
                 + explain_no_segments(mode, params, duration, probed.bitrate));
            continue;
        }

        double plan_duration = 0.0;
        if (mode == QLatin1String("duration"))
            plan_duration = seg_spin->value();
        else if (mode == QLatin1String("equal"))
            plan_duration = duration / std::max(1, parts_spin->value());
        const SnapDecision snap = apply_keyframe_snap(entry.path, plan, mode, plan_duration, *ffmpeg,
                                                      entry.is_audio, fast_on, head_on || tail_on);
        for (const QString &note : snap.log_lines)
            _log(QStringLiteral("  ") + name + QStringLiteral("：") + note);

        const QString file_out = out_dir.isEmpty() ? default_output_dir(entry.path) : out_dir;
        if (const auto error = create_folder(file_out)) {
            _log(QStringLiteral("跳过 ") + entry.path + QStringLiteral("：无法创建输出目录（")
                 + left_chars(*error, 80) + QStringLiteral("）"));
            _log(QStringLiteral("    建议：在「输出目录」里点「选择…」挑一个可写的文件夹。"));
            continue;
        }

        SplitTask task;
        task.task_id = QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0'));
        task.filepath = entry.path;
        task.outdir = file_out;
        task.segments = snap.segments;
        task.fast_mode = snap.fast_mode;
        task.quality = quality_text;
        task.is_audio = entry.is_audio;
        task.split_mode = mode;
        task.target_mb = mode == QLatin1String("size") ? size_spin->value() : 0;
        task.extra_log = {QStringLiteral("输出目录：") + file_out};
        tasks.append(task);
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
        return;
    }
    _start_batch(tasks);
}

void MainWindow::_detect()
{
    if (_busy)
        return;
    const BusyScope busy(_busy);
    if (files.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请先添加视频文件。"));
        return;
    }
    if (!ffmpeg) {
        QMessageBox::warning(this, QStringLiteral("缺少引擎"),
                             QStringLiteral("未找到 ffmpeg.exe，请确认 ffmpeg 文件夹与程序放在一起。"));
        return;
    }
    _detect_run();
}

int MainWindow::_detect_run()
{
    const QString sens_text = sens->currentText();
    const QString key = sensitivity_key(sens_text);
    detect_btn->setEnabled(false);
    _log(QStringLiteral("开始检测场景切点（") + sens_text + QStringLiteral(" 灵敏度）…"));
    QCoreApplication::processEvents();

    int total = 0;
    for (int i = 0; i < files.size(); ++i) {
        const QString path = files.at(i).path;
        const QString name = path_file_name(path);
        try {
            const QList<double> cuts = detect_scene_changes(path, ffmpeg.value_or(QString()), key);
            scene_cuts.insert(path, cuts);
            total += int(cuts.size());
            table->setItem(i, 3, new QTableWidgetItem(QStringLiteral("切点 %1").arg(cuts.size())));
            _log(QStringLiteral("  ") + name + QStringLiteral("：检出 %1 个切点").arg(cuts.size()));
        } catch (const std::exception &error) {
            _log(QStringLiteral("  ") + name + QStringLiteral("：检测失败（")
                 + left_chars(QString::fromUtf8(error.what()), 80) + QStringLiteral("）"));
        }
    }
    _log(QStringLiteral("检测完成，共 %1 个切点。").arg(total));
    detect_btn->setEnabled(true);
    return total;
}
