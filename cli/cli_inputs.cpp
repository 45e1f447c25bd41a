#include "cli_inputs.h"

#include "chapters.h"
#include "cli_output.h"
#include "folders.h"
#include "locate.h"
#include "media_files.h"
#include "platform/platform.h"
#include "probe.h"
#include "batch_run.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

SourceFile source_of(const QString &path)
{
    SourceFile source;
    source.path = path;
    source.size = QFileInfo(path).size();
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

BatchRequest batch_request(const CliRequest &request, const QList<SourceFile> &sources, const QString &ffmpeg)
{
    BatchRequest batch;
    for (int i = 0; i < sources.size(); ++i) {
        BatchFile file{i, sources.at(i), std::nullopt, QString()};
        if (request.chapters) {
            // Cut at the chapters: they stand where detected scene cuts would.
            const auto chapters = probe_chapters(file.source.path, ffmpeg);
            file.scene_cuts = chapter_cuts(chapters.value_or(QList<Chapter>()));
            file.source.chapters = chapters.value_or(QList<Chapter>());
            file.no_cuts_reason = chapters ? QStringLiteral("这个文件没有章节，或只有一章（可以改用 --every 或 --parts）")
                                           : QStringLiteral("读不出这个文件的章节");
        }
        batch.files.append(file);
    }
    batch.settings = request.settings;
    batch.ffmpeg_path = ffmpeg;
    batch.sensitivity = request.sensitivity;
    batch.no_cuts_advice = QStringLiteral("没有找到明显的画面切换点（可以试试 --scenes high，或改用 --every / --parts）");
    return batch;
}

QList<PlannedFile> plan_sources(const CliRequest &request, const QList<SourceFile> &sources, const QString &ffmpeg,
                                const StopRequest &stop)
{
    BatchRequest batch = batch_request(request, sources, ffmpeg);
    batch.create_folders = false;
    const bool terminal = platform::stderr_is_terminal();
    const QList<FilePlan> plans = plan_batch(batch, [&](const BatchEvent &event) {
        if (const auto *activity = std::get_if<Activity>(&event); activity && terminal)
            print_status(activity->text);
    }, stop);
    if (terminal)
        print_status(QString());
    QList<PlannedFile> planned;
    for (qsizetype i = 0; i < plans.size(); ++i)
        planned.append({sources.at(i), plans.at(i)});
    return planned;
}
