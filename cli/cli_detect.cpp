#include "cli_commands.h"

#include "cli_inputs.h"
#include "batch_run.h"
#include "cli_output.h"
#include "folders.h"
#include "platform/platform.h"
#include "text_util.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

int run_detect(const CliRequest &request, const StopRequest &stop)
{
    const std::atomic<bool> &interrupted = *stop.flag();
    const auto [sources, ffmpeg] = start_command(request, &interrupted);
    if (!ffmpeg)
        return interrupted ? exit_interrupted : exit_failed;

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
        if (request.json) {
            QJsonArray times;
            for (const double cut : cuts)
                times.append(json_number(cut, 2));
            files.append(QJsonObject{{QStringLiteral("path"), source.path}, {QStringLiteral("cuts"), times}});
            continue;
        }
        // One file: its times alone, one a line; several: each under its own path.
        if (sources.files.size() > 1)
            print_out(QStringLiteral("# ") + QDir::toNativeSeparators(source.path));
        for (const double cut : cuts)
            print_out(fixed_decimals(cut, 2));
        print_err(QStringLiteral("%1：检出 %2 个切点（%3）").arg(file_name_of(source.path)).arg(cuts.size()).arg(request.sensitivity));
    }
    if (request.json)
        print_json(QJsonObject{{QStringLiteral("sensitivity"), request.sensitivity},
                               {QStringLiteral("files"), files},
                               {QStringLiteral("problems"), QJsonArray::fromStringList(sources.problems)}});
    return all_read && sources.problems.isEmpty() && !sources.files.isEmpty() ? exit_ok : exit_failed;
}
