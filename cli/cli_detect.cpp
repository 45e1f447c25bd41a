/*
 * Finds the scene cuts of one file after another and reports their times, as plain lines or as one
 * JSON object, with a picture sheet of the cuts on request. run_detect takes the files and the
 * FFmpeg path from start_command, lets sheet_problem refuse before the slow work begins, then runs
 * detection in a loop. Cut times leave through print_out or print_json, remarks and failures
 * through print_err. A failed file is noted and the loop goes on, while a raised stop flag ends
 * the command with exit_interrupted.
 */
#include "cli_commands.h"

#include "cli_inputs.h"
#include "batch_run.h"
#include "cli_output.h"
#include "cut_sheet.h"
#include "folders.h"
#include "platform/platform.h"
#include "text_util.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Why --sheet cannot be written for these files, before any detection runs.
std::optional<QString> sheet_problem(const CliRequest &request, const CliSources &sources)
{
    if (request.sheet_path.isEmpty())
        return std::nullopt;
    // No files at all pass this test: the loop in run_detect then does nothing and its last line
    // returns exit_failed.
    if (sources.files.size() > 1)
        return QStringLiteral("--sheet 只能用于一个文件，这里有 %1 个").arg(sources.files.size());
    // exists() follows links, so a link to a missing target would look like a free name;
    // isSymLink() catches that case.
    if (QFileInfo::exists(request.sheet_path) || QFileInfo(request.sheet_path).isSymLink())
        return QStringLiteral("--sheet：文件已存在，不替换：") + QDir::toNativeSeparators(request.sheet_path);
    return std::nullopt;
}

// The sheet of one file's cuts; nothing, or why it was not written.
std::optional<QString> write_sheet(const CliRequest &request, const SourceFile &source, const QList<double> &cuts,
                                   const QString &ffmpeg, const std::atomic<bool> &interrupted)
{
    const CutThumbnails thumbnails = make_cut_thumbnails(source.path, ffmpeg, cuts, &interrupted);
    if (thumbnails.failure)
        return thumbnails.failure;
    return write_cut_sheet(thumbnails.pictures, ffmpeg, request.sheet_path, &interrupted);
}

} // namespace

int run_detect(const CliRequest &request, const StopRequest &stop)
{
    const std::atomic<bool> &interrupted = *stop.flag();
    const auto [sources, ffmpeg] = start_command(request, &interrupted);
    // An empty path can come from a stop during the FFmpeg check as well as from a real failure,
    // so the flag decides between the two statuses.
    if (!ffmpeg)
        return interrupted ? exit_interrupted : exit_failed;
    if (const auto problem = sheet_problem(request, sources)) {
        print_err(*problem);
        return exit_failed;
    }

    QJsonArray files;
    bool all_read = true;
    const bool terminal = platform::stderr_is_terminal();
    for (const SourceFile &source : sources.files) {
        const QString name = file_name_of(source.path);
        const SceneRun run = detect_file_cuts(source, request.sensitivity, *ffmpeg, stop, [&](const QString &share) {
            if (terminal)
                print_status(QStringLiteral("正在检测场景切点：") + name + QStringLiteral(" ｜ ") + share);
        });
        if (terminal)
            print_status(QString());
        // Tested before run.failure, so that a stopped detection is not reported as a failed file.
        // With --json nothing has been printed at this point, as the object is written after the
        // loop.
        if (interrupted)
            return exit_interrupted;
        if (run.failure) {
            // A file FFmpeg cannot score has no cuts to report: it is a failure, with its reason.
            all_read = false;
            print_err(QStringLiteral("%1：检测失败（%2）").arg(name, *run.failure));
            if (request.json)
                files.append(QJsonObject{{QStringLiteral("path"), source.path}, {QStringLiteral("error"), *run.failure}});
            continue;
        }
        const QList<double> &cuts = run.cuts;
        QJsonObject file{{QStringLiteral("path"), source.path}};
        if (!request.sheet_path.isEmpty()) {
            // No cut, no rows: the sheet is left unwritten and the line says so.
            const auto problem = cuts.isEmpty() ? std::optional(QStringLiteral("没有切点"))
                                                : write_sheet(request, source, cuts, *ffmpeg, interrupted);
            if (interrupted)
                return exit_interrupted;
            if (problem) {
                // Having no cuts does not count against the exit status; a sheet that failed
                // although there were cuts does. Either way the cut times are still reported
                // below.
                all_read = all_read && cuts.isEmpty();
                print_err(QStringLiteral("%1：切点图没有写出（%2）").arg(name, *problem));
            } else {
                print_err(QStringLiteral("%1：切点图已写到 %2").arg(name, QDir::toNativeSeparators(request.sheet_path)));
                file.insert(QStringLiteral("sheet"), request.sheet_path);
            }
        }
        if (request.json) {
            QJsonArray times;
            for (const double cut : cuts)
                times.append(json_number(cut, 2));
            file.insert(QStringLiteral("cuts"), times);
            files.append(file);
            continue;
        }
        // One file: its times alone, one a line; several: each under its own path.
        if (sources.files.size() > 1)
            print_out(QStringLiteral("# ") + QDir::toNativeSeparators(source.path));
        for (const double cut : cuts)
            print_out(fixed_decimals(cut, 2));
        print_err(QStringLiteral("%1：检出 %2 个切点（%3）").arg(file_name_of(source.path)).arg(cuts.size()).arg(request.sensitivity));
    }
    // Printed once, so the output is a single object. A file that failed carries "error" in place
    // of "cuts".
    if (request.json)
        print_json(QJsonObject{{QStringLiteral("sensitivity"), request.sensitivity},
                               {QStringLiteral("files"), files},
                               {QStringLiteral("problems"), QJsonArray::fromStringList(sources.problems)}});
    // Two files read well plus one path that was not found still give exit_failed, because the
    // gathering problems count too.
    return all_read && sources.problems.isEmpty() && !sources.files.isEmpty() ? exit_ok : exit_failed;
}
