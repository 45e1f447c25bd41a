#include "cli_inputs.h"

#include "cli_output.h"
#include "folders.h"
#include "locate.h"
#include "media_files.h"
#include "platform/platform.h"
#include "probe.h"
#include "scene_detect.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

SourceFile source_of(const QString &path)
{
    SourceFile source;
    source.path = path;
    source.size = QFileInfo(path).size();
    source.is_audio = AUDIO_EXT.contains(path_extension(path));
    return source;
}

} // namespace

CliSources gather_sources(const CliRequest &request)
{
    CliSources sources;
    for (const QString &address : request.refused)
        sources.problems.append(QStringLiteral("不支持网络地址，已忽略：") + address);
    QSet<QString> seen;
    const auto add = [&](const QString &path) {
        if (!seen.contains(platform::file_identity_key(path))) {
            seen.insert(platform::file_identity_key(path));
            sources.files.append(source_of(path));
        }
    };
    for (const QString &path : request.inputs) {
        const QFileInfo info(path);
        if (info.isDir()) {
            QList<LeftOut> left_out;
            const QStringList found = collect_media_files(path, &left_out);
            for (const QString &file : found)
                add(file);
            for (const LeftOut &item : std::as_const(left_out)) {
                sources.problems.append(item.unreadable
                                            ? QStringLiteral("无法读取这个文件夹（没有权限），里面的文件已略过：")
                                                  + QDir::toNativeSeparators(item.path)
                                            : QStringLiteral("名字不是有效的 UTF-8 编码，无法打开，已略过：") + item.path);
            }
            if (found.isEmpty())
                sources.problems.append(QStringLiteral("文件夹里没有视频或音频文件：") + QDir::toNativeSeparators(path));
        } else if (info.isFile()) {
            add(path);
        } else {
            sources.problems.append(QStringLiteral("找不到这个文件：") + QDir::toNativeSeparators(path));
        }
    }
    return sources;
}

std::optional<QString> usable_ffmpeg(const CliRequest &request, const std::atomic<bool> *stop)
{
    const std::optional<QString> path = request.ffmpeg.isEmpty() ? get_ffmpeg_path() : std::optional(request.ffmpeg);
    if (!path) {
        print_err(QStringLiteral("未找到 ffmpeg：请把 ffmpeg 放到程序旁的 ffmpeg/bin 里，或装到系统的搜索路径上，"
                                 "或用 --ffmpeg 指定。"));
        return std::nullopt;
    }
    const HealthResult health = ffmpeg_health(path, 25000, stop);
    if (!health.usable) {
        print_err(QStringLiteral("[引擎自检未通过] ") + health.message);
        return std::nullopt;
    }
    return path;
}

CommandStart start_command(const CliRequest &request, const std::atomic<bool> *stop)
{
    CommandStart start{gather_sources(request), std::nullopt};
    for (const QString &problem : std::as_const(start.sources.problems))
        print_err(problem);
    start.ffmpeg = usable_ffmpeg(request, stop);
    return start;
}

QList<double> detect_cuts(const SourceFile &source, const QString &sensitivity, const QString &ffmpeg,
                          const std::atomic<bool> *stop, bool show_progress)
{
    const QString name = file_name_of(source.path);
    // The share done needs the length, which the header gives at once.
    const double duration = source.known_duration > 0 || !show_progress
                                ? source.known_duration
                                : probe_duration_robust(source.path, ffmpeg, 0.0, stop).duration;
    int shown = -1;
    const auto progress = [&](double seconds) {
        const int step = duration > 0 ? int(std::min(seconds / duration, 1.0) * 100) : int(seconds);
        if (!show_progress || step == shown)
            return;
        shown = step;
        print_status(QStringLiteral("正在检测场景切点：") + name + QStringLiteral(" ｜ ")
                     + (duration > 0 ? QStringLiteral("%1%").arg(step) : QStringLiteral("已分析 ") + format_time(seconds)));
    };
    const QList<double> cuts = detect_scene_changes(source.path, ffmpeg, sensitivity, 1.0, 0.0, stop, progress);
    if (shown >= 0)
        print_status(QString());
    return cuts;
}

QList<PlannedFile> plan_sources(const CliRequest &request, const QList<SourceFile> &sources, const QString &ffmpeg,
                                bool create_folders, const std::atomic<bool> *stop,
                                const std::function<void(const QString &line)> &log)
{
    const bool scene = request.settings.mode == QLatin1String("scene");
    BatchNames names;
    for (const SourceFile &source : sources)
        names.sources.insert(platform::file_identity_key(source.path));
    QList<PlannedFile> planned;
    for (int index = 0; index < sources.size() && !stop->load(); ++index) {
        PlannedFile file{sources.at(index), {}};
        QList<double> cuts;
        QStringList detected;
        if (scene) {
            cuts = detect_cuts(file.source, request.sensitivity, ffmpeg, stop, platform::stderr_is_terminal());
            if (stop->load())
                break;
            const QString name = file_name_of(file.source.path);
            detected.append(cuts.isEmpty() ? QStringLiteral("跳过 ") + name
                                                 + QStringLiteral("：没有找到明显的画面切换点（可以试试 --scenes high，"
                                                                  "或改用 --every / --parts）")
                                           : QStringLiteral("  ") + name + QStringLiteral("：检出 %1 个切点").arg(cuts.size()));
        }
        if (!scene || !cuts.isEmpty())
            file.plan = plan_file(index, file.source, request.settings, cuts, ffmpeg, names, create_folders, stop);
        if (file.plan.stopped)
            break;
        file.plan.log_lines = detected + file.plan.log_lines;
        for (const QString &line : std::as_const(file.plan.log_lines))
            log(line);
        planned.append(file);
    }
    return planned;
}
