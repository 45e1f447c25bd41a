#include "main_window.h"

#include "file_plan.h"
#include "folders.h"
#include "locate.h"
#include "platform/platform.h"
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

    const SplitSettings settings = _settings();
    if (!settings.output_dir.isEmpty()) {
        if (const auto problem = prepare_output_folder(settings.output_dir)) {
            QMessageBox::warning(this, problem->title, problem->text);
            return;
        }
    }

    BatchNames names;
    for (const FileEntry &entry : std::as_const(files))
        names.sources.insert(platform::file_identity_key(entry.path));
    QList<SplitTask> tasks;
    for (int i = 0; i < files.size(); ++i) {
        FileEntry &entry = files[i];
        const FilePlan plan = plan_file(i, {entry.path, entry.dur, entry.size, entry.is_audio}, settings,
                                        scene_cuts.value(entry.path), *ffmpeg, names);
        for (const QString &line : plan.log_lines)
            _log(line);
        if (plan.duration > 0)
            entry.dur = plan.duration;
        if (plan.task)
            tasks.append(*plan.task);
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

SplitSettings MainWindow::_settings() const
{
    SplitSettings settings;
    settings.mode = _mode();
    settings.segment_duration = seg_spin->value();
    settings.parts = parts_spin->value();
    settings.timestamps = manual_edit->text();
    settings.segment_size = size_spin->value();
    if (trim_head->isChecked())
        settings.trim_head = trim_head_s->value();
    if (trim_tail->isChecked())
        settings.trim_tail = trim_tail_s->value();
    settings.quality = quality->currentText();
    settings.fast_mode = fast->isChecked();
    settings.output_dir = out_edit->text().trimmed();
    return settings;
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
        const QString name = file_name_of(path);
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
