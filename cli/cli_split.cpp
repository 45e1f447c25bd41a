#include "cli_commands.h"

#include "batch_progress.h"
#include "cli_inputs.h"
#include "cli_output.h"
#include "folders.h"
#include "manifest.h"
#include "platform/platform.h"
#include "probe.h"
#include "split_task.h"
#include "text_util.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutexLocker>
#include <QThread>
#include <memory>

namespace {

// Where the lines of a run go: standard error (above the progress line on a terminal)
// and the --log file.
class RunLog {
public:
    explicit RunLog(const QString &path) : file(path), terminal(platform::stderr_is_terminal()) {}

    void line(const QString &text)
    {
        if (!status_.isEmpty())
            print_status(QString());
        print_err(text);
        file.write(text);
        if (!status_.isEmpty())
            print_status(status_);
    }

    // FFmpeg's command lines: in the log file and in plain output, not above a progress line.
    void detail(const QString &text)
    {
        if (terminal)
            file.write(text);
        else
            line(text);
    }

    void status(const QString &text)
    {
        if (!terminal || text == status_)
            return;
        status_ = text;
        print_status(text);
    }

    LogFile file;
    const bool terminal;

private:
    QString status_;
};

QString clock_text(double seconds)
{
    const auto whole = qint64(seconds);
    return whole >= 3600 ? format_time(double(whole)) : QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString status_text(const BatchProgress &progress, const QList<SplitTask> &tasks, double elapsed)
{
    constexpr int bar_width = 20;
    const int filled = progress.percent * bar_width / 100;
    QString text = QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(bar_width - filled, QLatin1Char('-'))
                   + QStringLiteral("] %1%").arg(progress.percent, 3);
    if (progress.running >= 0) {
        text += QStringLiteral(" ｜ 第 %1/%2 个 %3 片段 %4/%5")
                    .arg(progress.running + 1)
                    .arg(progress.total)
                    .arg(left_chars(file_name_of(tasks.at(progress.running).filepath), 30))
                    .arg(progress.piece)
                    .arg(progress.pieces);
    }
    text += QStringLiteral(" ｜ 已用 ") + clock_text(elapsed);
    const double fraction = progress.total_seconds > 0 ? progress.done_seconds / progress.total_seconds : 0.0;
    if (const auto left = time_left_text(fraction, elapsed))
        text += QStringLiteral(" ｜ 还需") + *left;
    return text;
}

// Cuts the tasks one after another on a thread of its own; Ctrl-C ends the child at work.
class BatchRun {
public:
    BatchRun(const QList<SplitTask> &tasks, const QString &ffmpeg, std::atomic<bool> &interrupted)
        : tasks(tasks), ffmpeg(ffmpeg), interrupted(interrupted)
    {
        thread.reset(QThread::create([this] { run(); }));
        thread->start();
    }

    void run()
    {
        for (const SplitTask &task : tasks) {
            if (interrupted)
                break;
            run_task(task, ffmpeg, store, &interrupted);
            ++finished;
        }
    }

    // Marks every record cancelled, so that the runner's lines say so.
    void cancel()
    {
        QMutexLocker lock(&store.mutex);
        for (TaskProgress &record : store.records)
            record.status = QStringLiteral("cancelled");
    }

    TaskProgress record(const SplitTask &task)
    {
        QMutexLocker lock(&store.mutex);
        return store.records.value(task.task_id);
    }

    const QList<SplitTask> tasks;
    const QString ffmpeg;
    std::atomic<bool> &interrupted;
    ProgressStore store;
    std::atomic<int> finished = 0;
    std::unique_ptr<QThread> thread;
};

ManifestPiece manifest_piece(const SegmentResult &result)
{
    return {result.name, result.start, result.end, result.size, result.copied};
}

// Writes the manifest of one file's pieces beside them; the path, or absent when nothing was written.
std::optional<QString> write_file_manifest(const SplitTask &task, const TaskProgress &record, double duration, RunLog &log)
{
    Manifest manifest;
    manifest.source_path = task.filepath;
    manifest.source_size = QFileInfo(task.filepath).size();
    manifest.source_duration = duration;
    for (const SegmentResult &result : record.results) {
        if (result.success)
            manifest.pieces.append(manifest_piece(result));
    }
    if (manifest.pieces.isEmpty())
        return std::nullopt;
    const QString path = join_path(task.outdir, manifest_file_name(task.output_stem));
    QString error;
    if (!write_manifest(path, manifest, &error)) {
        log.line(QStringLiteral("  清单写不进去：") + QDir::toNativeSeparators(path) + QStringLiteral("（") + error + QStringLiteral("）"));
        return std::nullopt;
    }
    log.line(QStringLiteral("  清单：") + QDir::toNativeSeparators(path));
    return path;
}

QJsonObject result_json(const SplitTask &task, const TaskProgress &record, const std::optional<QString> &manifest)
{
    QJsonArray pieces;
    for (const SegmentResult &result : record.results) {
        pieces.append(QJsonObject{{QStringLiteral("name"), result.name},
                                  {QStringLiteral("path"), result.path},
                                  {QStringLiteral("start"), json_number(result.start)},
                                  {QStringLiteral("end"), json_number(result.end)},
                                  {QStringLiteral("size"), double(result.size)},
                                  {QStringLiteral("success"), result.success},
                                  {QStringLiteral("method"), result.copied ? QStringLiteral("copy") : QStringLiteral("reencode")}});
    }
    QJsonObject object{{QStringLiteral("path"), task.filepath},
                       {QStringLiteral("output_dir"), task.outdir},
                       {QStringLiteral("status"), record.status},
                       {QStringLiteral("success"), record.success},
                       {QStringLiteral("fail"), record.fail},
                       {QStringLiteral("pieces"), pieces}};
    if (manifest)
        object.insert(QStringLiteral("manifest"), *manifest);
    return object;
}

struct SplitOutcome {
    QJsonArray files;
    bool all_whole = true;
    int success = 0; // pieces
    int fail = 0;
};

// Follows the batch until it ends: new log lines, the progress line, each file's end.
SplitOutcome follow(BatchRun &batch, const QList<PlannedFile> &planned, const CliRequest &request, RunLog &log)
{
    SplitOutcome outcome;
    QElapsedTimer clock;
    clock.start();
    QHash<QString, qsizetype> lines_shown;
    int reported = 0;
    bool cancel_marked = false;
    const auto report = [&](bool last) {
        const int finished = batch.finished;
        for (int index = 0; index < batch.tasks.size(); ++index) {
            const SplitTask &task = batch.tasks.at(index);
            const TaskProgress record = batch.record(task);
            for (qsizetype i = lines_shown.value(task.task_id); i < record.log.size(); ++i) {
                const QString line = QStringLiteral("  ") + record.log.at(i);
                if (line.trimmed().startsWith(QLatin1String("CMD: ")))
                    log.detail(line);
                else
                    log.line(line);
            }
            lines_shown[task.task_id] = record.log.size();
            if (index >= finished || index < reported)
                continue;
            reported = index + 1;
            const bool whole = record.status == QLatin1String("completed") && record.fail == 0 && record.success > 0;
            outcome.all_whole = outcome.all_whole && whole;
            outcome.success += record.success;
            outcome.fail += record.fail;
            log.line((whole ? QStringLiteral("✔ ") : QStringLiteral("✘ ")) + file_name_of(task.filepath)
                     + QStringLiteral(" → 成功 %1 / 失败 %2").arg(record.success).arg(record.fail));
            const double duration = [&] {
                for (const PlannedFile &file : planned)
                    if (file.plan.task && file.plan.task->task_id == task.task_id)
                        return file.plan.duration;
                return 0.0;
            }();
            const auto manifest = request.manifest ? write_file_manifest(task, record, duration, log) : std::nullopt;
            outcome.files.append(result_json(task, record, manifest));
        }
        if (!last)
            log.status(status_text(batch_progress(batch.tasks, batch.store), batch.tasks, clock.elapsed() / 1000.0));
    };
    while (!batch.thread->wait(QDeadlineTimer(150))) {
        if (batch.interrupted && !cancel_marked) {
            cancel_marked = true;
            batch.cancel();
        }
        report(false);
    }
    report(true);
    log.status(QString());
    outcome.all_whole = outcome.all_whole && batch.finished == batch.tasks.size();
    return outcome;
}

} // namespace

int run_split(const CliRequest &request, std::atomic<bool> &interrupted)
{
    RunLog log(request.log_path);
    if (!log.file.ok()) {
        print_err(QStringLiteral("日志文件打不开：") + request.log_path + QStringLiteral("（") + log.file.error() + QStringLiteral("）"));
        return exit_failed;
    }
    const CliSources sources = gather_sources(request);
    for (const QString &problem : sources.problems)
        log.line(problem);
    if (!request.settings.output_dir.isEmpty()) {
        if (const auto problem = prepare_output_folder(request.settings.output_dir)) {
            log.line(problem->title + QStringLiteral("：") + QString(problem->text).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified());
            return exit_failed;
        }
    }
    const std::optional<QString> ffmpeg = usable_ffmpeg(request, &interrupted);
    if (!ffmpeg)
        return interrupted ? exit_interrupted : exit_failed;

    const QList<PlannedFile> planned =
        plan_sources(request, sources.files, *ffmpeg, true, &interrupted, [&](const QString &line) { log.line(line); });
    if (interrupted) {
        log.line(QStringLiteral("已取消，没有开始分割。"));
        return exit_interrupted;
    }
    QList<SplitTask> tasks;
    QStringList skipped;
    for (const PlannedFile &file : planned) {
        if (file.plan.task)
            tasks.append(*file.plan.task);
        else
            skipped.append(file.source.path);
    }
    if (tasks.isEmpty()) {
        log.line(QStringLiteral("—— 没有任何可执行的任务，已停止。原因见上面「跳过…」那几行。"));
        return exit_failed;
    }

    log.line(QStringLiteral("开始处理 %1 个文件…").arg(tasks.size()));
    BatchRun batch(tasks, *ffmpeg, interrupted);
    const SplitOutcome outcome = follow(batch, planned, request, log);
    log.line(QStringLiteral("任务结束：") + (interrupted ? QStringLiteral("已取消") : QStringLiteral("全部完成")));
    if (request.json) {
        print_json(QJsonObject{{QStringLiteral("files"), outcome.files},
                               {QStringLiteral("skipped"), QJsonArray::fromStringList(skipped)},
                               {QStringLiteral("problems"), QJsonArray::fromStringList(sources.problems)},
                               {QStringLiteral("cancelled"), bool(interrupted)}});
    } else {
        print_out(QStringLiteral("合计：成功 %1 个片段，失败 %2 个 ｜ 切了 %3 个文件，跳过 %4 个%5")
                      .arg(outcome.success)
                      .arg(outcome.fail)
                      .arg(outcome.files.size())
                      .arg(skipped.size() + sources.problems.size())
                      .arg(interrupted ? QStringLiteral(" ｜ 已取消") : QString()));
    }
    if (interrupted)
        return exit_interrupted;
    return outcome.all_whole && skipped.isEmpty() && sources.problems.isEmpty() ? exit_ok : exit_failed;
}
