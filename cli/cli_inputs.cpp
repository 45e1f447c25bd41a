/*
 * Turns a parsed command line into work for the splitting engine. Paths become a list of distinct
 * media files, FFmpeg is found and tried, and both then feed a batch request, which can be planned
 * as a dry run. Cuts that come from chapters or pauses are worked out here and put into each
 * file's `scene_cuts`, together with the reason to show if that list is empty. Input problems are
 * collected as text and do not end the run, while the lack of a working FFmpeg gives an empty
 * result that callers have to check.
 */
#include "cli_inputs.h"

#include "chapters.h"
#include "cli_output.h"
#include "folders.h"
#include "locate.h"
#include "media_files.h"
#include "platform/platform.h"
#include "probe.h"
#include "silence.h"
#include "text_util.h"
#include "batch_run.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <chrono>
#include <future>

namespace {

// Fills in the path and size alone; the other fields keep their defaults, and batch_request adds
// the chapters where they are asked for.
SourceFile source_of(const QString &path)
{
    SourceFile source;
    source.path = path;
    source.size = QFileInfo(path).size();
    return source;
}

QString times_text(const QList<double> &times)
{
    QStringList texts;
    for (const double time : times)
        texts << fixed_decimals(time, 2);
    return texts.join(QStringLiteral("、"));
}

// The cuts of a length plan: every `length` seconds from the head trim to the tail trim.
QList<double> length_cuts(const SplitSettings &settings, double duration)
{
    // The first cut is one step after the head trim, and a cut exactly at the tail trim is left
    // out. With a step of 10, head 5, tail 3 and a duration of 38, `end` is 35 and the cuts are 15
    // and 25. A duration of 0 gives none. The step must be above zero for the loop to end.
    const double end = duration - settings.trim_tail.value_or(0.0);
    QList<double> cuts;
    for (double cut = settings.trim_head.value_or(0.0) + settings.segment_duration; cut < end;
         cut += settings.segment_duration)
        cuts.append(cut);
    return cuts;
}

// Cuts in the pauses of the file's sound (--silence), or the length plan's cuts moved to
// pauses nearby (--at-pauses); they then stand where detected scene cuts would.
void cut_at_pauses(const CliRequest &request, BatchFile &file, const QString &ffmpeg, const std::atomic<bool> *stop)
{
    const PauseDetection found = find_pauses(file.source.path, ffmpeg, request.pauses, stop);
    // Set before the early returns, so each path leaves a list, empty where nothing was found, and
    // not the nullopt that batch_request starts with.
    file.scene_cuts = QList<double>();
    if (found.failure) {
        file.no_cuts_reason = QStringLiteral("找停顿失败（%1）").arg(*found.failure);
        return;
    }
    if (!found.has_sound) {
        file.no_cuts_reason = QStringLiteral("这个文件里没有声音，找不到停顿（可以改用 --every 或 --parts）");
        return;
    }
    // The length learned while listening is used when there is one, which saves a separate probe.
    const double duration = found.duration > 0 ? found.duration
                                               : probe_duration_robust(file.source.path, ffmpeg, 0.0, stop).duration;
    const QList<double> middles = pause_cuts(found.pauses, duration);
    const QString name = file_name_of(file.source.path);
    if (request.silence) {
        // The reason is stored even when there are cuts; it is there for the case of an empty
        // list.
        file.scene_cuts = middles;
        file.no_cuts_reason = QStringLiteral("这个文件里没有停顿（可以把 --threshold 调高一些，如 -30，或把 --min-pause 调短，"
                                             "或改用 --every / --parts）");
        if (!middles.isEmpty())
            file.notes << QStringLiteral("  %1：找到 %2 个停顿，切在停顿中间：%3")
                              .arg(name, QString::number(middles.size()), times_text(middles));
        return;
    }
    const QList<double> planned = length_cuts(request.settings, duration);
    // The same reach goes into the real move and into the per-cut moves below, so the log agrees
    // with the cuts made.
    const double reach = pause_reach(request.settings.segment_duration);
    const QList<double> moved = cuts_moved_to_pauses(planned, middles, reach);
    file.scene_cuts = moved;
    // An unknown duration also leads to an empty plan, so the two causes are told apart here.
    file.no_cuts_reason = duration > 0 ? QStringLiteral("文件比 --every 的长度还短，不用切")
                                       : QStringLiteral("读不出这个文件的时长");
    QStringList moves;
    for (const double cut : planned) {
        // Each planned cut is moved on its own to pair it with its new time, which does not depend
        // on `moved` having as many entries as `planned`. A cut that comes back with the same
        // value is not listed.
        if (const double to = cuts_moved_to_pauses({cut}, middles, reach).constFirst(); to != cut)
            moves << fixed_decimals(cut, 2) + QStringLiteral(" → ") + fixed_decimals(to, 2);
    }
    // Written even when no cut moved: the count is then 0 and the list of moves is left off.
    if (!planned.isEmpty())
        file.notes << QStringLiteral("  %1：%2 个切点移到 %3 秒内的停顿中间%4")
                          .arg(name, QString::number(moves.size()), fixed_decimals(reach, 2),
                               moves.isEmpty() ? QString() : QStringLiteral("：") + moves.join(QStringLiteral("，")));
}

} // namespace

CliSources gather_sources(const CliRequest &request)
{
    CliSources sources;
    for (const QString &address : request.refused)
        sources.problems.append(QStringLiteral("不支持网络地址，已忽略：") + address);
    QSet<QString> seen;
    // Compares identity keys instead of the path text. A file given by name and met again in a
    // folder is kept once, at the place where it first appeared.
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
            // Comes in addition to the lines about left-out items, so a folder whose files were
            // all skipped gets both.
            if (found.isEmpty())
                sources.problems.append(QStringLiteral("文件夹里没有视频或音频文件：") + QDir::toNativeSeparators(path));
        } else if (info.isFile()) {
            add(path);
        } else {
            // Neither a folder nor a regular file: a missing path, but also a broken link or a
            // device.
            sources.problems.append(QStringLiteral("找不到这个文件：") + QDir::toNativeSeparators(path));
        }
    }
    return sources;
}

std::optional<QString> usable_ffmpeg(const CliRequest &request, const std::atomic<bool> *stop,
                                     const BesideCheck &meanwhile)
{
    // A program named with --ffmpeg is taken as given, without a search; the check below still has
    // to pass.
    const std::optional<QString> path = request.ffmpeg.isEmpty() ? get_ffmpeg_path() : std::optional(request.ffmpeg);
    if (!path) {
        print_err(QStringLiteral("未找到 ffmpeg：请把 ffmpeg 放到程序旁的 ffmpeg/bin 里，或装到系统的搜索路径上，"
                                 "或用 --ffmpeg 指定。"));
        return std::nullopt;
    }
    // A stop of its own for the side work: the caller's flag is read-only here, and a failed check
    // must end that work without marking the whole run as stopped.
    StopRequest beside;
    std::future<void> early;
    // The task holds references to `path` and `beside`, so this function must not return before it
    // has finished; the loop below sees to that.
    if (meanwhile)
        early = std::async(std::launch::async, [&] { meanwhile(*path, beside); });
    const HealthResult health = ffmpeg_health(path, 25000, stop);
    if (!health.usable)
        beside.cancel();
    // Wakes every 50 ms to pass the caller's stop on to the side work. Without side work the
    // future is not valid and the loop is skipped.
    while (early.valid() && early.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stop && stop->load())
            beside.cancel();
    }
    if (!health.usable) {
        print_err(QStringLiteral("[引擎自检未通过] ") + health.message);
        return std::nullopt;
    }
    return path;
}

CommandStart start_command(const CliRequest &request, const std::atomic<bool> *stop)
{
    CommandStart start{gather_sources(request), std::nullopt};
    // Problems are printed before FFmpeg is tried, so they are seen even when the command ends for
    // want of it.
    for (const QString &problem : std::as_const(start.sources.problems))
        print_err(problem);
    start.ffmpeg = usable_ffmpeg(request, stop);
    return start;
}

BatchRequest batch_request(const CliRequest &request, const QList<SourceFile> &sources, const QString &ffmpeg,
                           const std::atomic<bool> *stop)
{
    BatchRequest batch;
    for (int i = 0; i < sources.size(); ++i) {
        BatchFile file{i, sources.at(i), std::nullopt, QString()};
        if (request.chapters) {
            // Cut at the chapters: they stand where detected scene cuts would.
            const auto chapters = probe_chapters(file.source.path, ffmpeg);
            // A failed probe and a file without chapters both give an empty list; `no_cuts_reason`
            // keeps them apart.
            file.scene_cuts = chapter_cuts(chapters.value_or(QList<Chapter>()));
            file.source.chapters = chapters.value_or(QList<Chapter>());
            file.no_cuts_reason = chapters ? QStringLiteral("这个文件没有章节，或只有一章（可以改用 --every 或 --parts）")
                                           : QStringLiteral("读不出这个文件的章节");
        }
        if (request.silence || request.at_pauses) {
            if (platform::stderr_is_terminal())
                print_status(QStringLiteral("正在找停顿：") + file_name_of(file.source.path));
            cut_at_pauses(request, file, ffmpeg, stop);
        }
        batch.files.append(file);
    }
    batch.settings = request.settings;
    // --at-pauses comes with a length plan, whose cuts cut_at_pauses has already moved. Switching
    // to scene mode makes the batch use those instead of counting lengths again. It changes the
    // batch's copy of the settings, so it has to follow the assignment above.
    if (request.at_pauses) {
        batch.settings.mode = SplitMode::scene;
        batch.settings.cuts_are_pauses = true;
    }
    batch.ffmpeg_path = ffmpeg;
    batch.sensitivity = request.sensitivity;
    batch.no_cuts_advice = QStringLiteral("没有找到明显的画面切换点（可以试试 --scenes high，或改用 --every / --parts）");
    return batch;
}

QList<PlannedFile> plan_sources(const CliRequest &request, const QList<SourceFile> &sources, const QString &ffmpeg,
                                const StopRequest &stop)
{
    BatchRequest batch = batch_request(request, sources, ffmpeg, stop.flag());
    // Keeps planning a dry run: no output folder is made.
    batch.create_folders = false;
    const bool terminal = platform::stderr_is_terminal();
    const QList<FilePlan> plans = plan_batch(batch, [&](const BatchEvent &event) {
        if (const auto *activity = std::get_if<Activity>(&event); activity && terminal)
            print_status(activity->text);
    }, stop);
    // Replaces the last activity text with an empty one before the results are printed.
    if (terminal)
        print_status(QString());
    QList<PlannedFile> planned;
    // Runs over the plans and not the sources, since a stop can leave fewer plans. Pairing by
    // index relies on the plans being in source order.
    for (qsizetype i = 0; i < plans.size(); ++i)
        planned.append({sources.at(i), plans.at(i)});
    return planned;
}
