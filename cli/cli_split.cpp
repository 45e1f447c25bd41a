/*
 * Runs the real split and reports it. run_split opens the log, gathers the inputs, prepares the
 * output folder, finds FFmpeg and then starts the batch, whose events go one by one to
 * SplitOutput. That updates its tracker, sends lines and progress through RunLog, and at each
 * file's end writes the manifest if wanted and keeps a JSON record. Running lines and progress go
 * to standard error and the final totals or JSON to standard output, so a script can read the
 * result by itself.
 */
#include "cli_commands.h"

#include "batch_progress.h"
#include "batch_run.h"
#include "cli_inputs.h"
#include "cli_output.h"
#include "folders.h"
#include "manifest.h"
#include "platform/platform.h"
#include "probe.h"
#include "run_text.h"
#include "text_util.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Where the lines of a run go: standard error (above the progress line on a terminal)
// and the --log file.
class RunLog {
public:
    // Opening the log may fail, and the constructor does not report it: run_split has to ask
    // file.ok(). Whether standard error is a terminal is settled once for the whole run.
    explicit RunLog(const QString &path) : file(path), terminal(platform::stderr_is_terminal()) {}

    void line(const QString &text)
    {
        // The progress line is cleared, the text printed in its place and the progress drawn again
        // below. Without the clearing, the text would run into the progress line. status_ itself
        // is left alone, which is what allows the redraw.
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
        // line() writes to the log file too, so the command reaches the file on either path.
        if (terminal)
            file.write(text);
        else
            line(text);
    }

    void status(const QString &text)
    {
        // Redirected output gets no progress lines at all, and an unchanged text is not drawn
        // again. An empty text clears the line and also stops line() from redrawing it.
        if (!terminal || text == status_)
            return;
        status_ = text;
        print_status(text);
    }

    // Public because run_split checks whether it opened before the run goes on.
    LogFile file;
    const bool terminal;

private:
    // The text now standing on the terminal, empty when there is none.
    QString status_;
};

// Fractions of a second are dropped, not rounded: 75.9 gives "1:15". From one hour on, format_time
// takes over.
QString clock_text(double seconds)
{
    const auto whole = qint64(seconds);
    return whole >= 3600 ? format_time(double(whole)) : QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString status_text(const BatchProgress &progress, const QList<SplitTask> &tasks, double elapsed)
{
    constexpr int bar_width = 20;
    // Integer division rounds down, so the bar fills completely only at 100: 37 % gives 37 * 20 /
    // 100 = 7 marks and 13 dashes. The percentage must stay within 0 to 100, or one of the two
    // lengths turns negative.
    const int filled = progress.percent * bar_width / 100;
    QString text = QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(bar_width - filled, QLatin1Char('-'))
                   + QStringLiteral("] %1%").arg(progress.percent, 3);
    // No file is named while no task is at work (-1). The index counts from 0, hence the + 1, and
    // the name is cut to 30 characters to keep the status short.
    if (progress.running >= 0) {
        text += QStringLiteral(" ｜ 第 %1/%2 个 %3 片段 %4/%5")
                    .arg(progress.running + 1)
                    .arg(progress.total)
                    .arg(left_chars(file_name_of(tasks.at(progress.running).filepath), 30))
                    .arg(progress.piece)
                    .arg(progress.pieces);
    }
    text += QStringLiteral(" ｜ 已用 ") + clock_text(elapsed);
    // A batch whose total is 0 seconds counts as nothing done, which avoids dividing by zero.
    const double fraction = progress.total_seconds > 0 ? progress.done_seconds / progress.total_seconds : 0.0;
    if (const auto left = time_left_text(fraction, elapsed))
        text += QStringLiteral(" ｜ 还需") + *left;
    return text;
}

// Filled by position, so the order here has to follow the fields of ManifestPiece.
ManifestPiece manifest_piece(const SegmentResult &result)
{
    return {result.name, result.start, result.end, result.size, result.copied};
}

// Writes the manifest of one file's pieces beside them; the path, or absent when nothing was written.
std::optional<QString> write_file_manifest(const SplitTask &task, const FileSummary &file, RunLog &log)
{
    Manifest manifest;
    manifest.source_path = task.filepath;
    manifest.source_size = QFileInfo(task.filepath).size();
    manifest.source_duration = file.duration;
    manifest.streams = task.stream_choice;
    // Failed pieces are left out: the manifest describes what was written, not what was planned.
    for (const SegmentResult &result : file.results) {
        if (result.success)
            manifest.pieces.append(manifest_piece(result));
    }
    if (manifest.pieces.isEmpty())
        return std::nullopt;
    const QString path = join_path(task.outdir, manifest_file_name(task.output_stem));
    QString error;
    // A manifest that cannot be written is logged but does not fail the file; the pieces are
    // there, and the caller sees the absent path.
    if (!write_manifest(path, manifest, &error)) {
        log.line(QStringLiteral("  清单写不进去：") + QDir::toNativeSeparators(path) + QStringLiteral("（") + error + QStringLiteral("）"));
        return std::nullopt;
    }
    log.line(QStringLiteral("  清单：") + QDir::toNativeSeparators(path));
    return path;
}

// These words are part of the JSON output, so changing one breaks scripts that read it. The switch
// has no default, which lets a compiler warn when an outcome is added without a word.
QString status_key(FileOutcome outcome)
{
    switch (outcome) {
    case FileOutcome::whole:
        return QStringLiteral("completed");
    case FileOutcome::partly:
        return QStringLiteral("partial");
    case FileOutcome::failed:
        return QStringLiteral("failed");
    case FileOutcome::skipped:
        return QStringLiteral("skipped");
    case FileOutcome::cancelled:
        return QStringLiteral("cancelled");
    }
    return QString();
}

// The batch uses the same words as the files for the same results; it has no "skipped" of its own.
QString status_key(BatchStatus status)
{
    switch (status) {
    case BatchStatus::completed:
        return QStringLiteral("completed");
    case BatchStatus::partial:
        return QStringLiteral("partial");
    case BatchStatus::failed:
        return QStringLiteral("failed");
    case BatchStatus::cancelled:
        return QStringLiteral("cancelled");
    }
    return QString();
}

// Failed pieces are listed as well, with "success" false, unlike in the manifest. The "manifest"
// key is there only when one was written.
QJsonObject result_json(const SplitTask &task, const FileSummary &file, const std::optional<QString> &manifest)
{
    QJsonArray pieces;
    for (const SegmentResult &result : file.results) {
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
                       {QStringLiteral("status"), status_key(file.outcome)},
                       {QStringLiteral("success"), file.written},
                       {QStringLiteral("fail"), file.failed},
                       {QStringLiteral("pieces"), pieces}};
    if (manifest)
        object.insert(QStringLiteral("manifest"), *manifest);
    return object;
}

// Renders the batch's events as they come: its lines, the progress line, each file's end.
class SplitOutput {
public:
    // Both references are kept, so the request and the log must outlive this object. The clock
    // starts here, so the elapsed time leaves out the preparation done before.
    SplitOutput(const CliRequest &request, RunLog &log) : request_(request), log_(log) { clock_.start(); }

    void take(const BatchEvent &event)
    {
        // The tracker comes first: the task list and the progress read below must already include
        // this event.
        tracker_.take(event);
        // An activity replaces the status text and leaves no line in the log.
        if (const auto *activity = std::get_if<Activity>(&event)) {
            log_.status(activity->text);
            return;
        }
        const bool command = is_command(event);
        for (const QString &line : batch_lines(event))
            command ? log_.detail(line) : log_.line(line);
        // Handled after the event's own lines, so the manifest's line appears below them. The
        // index points into the tracker's task list, the batch's own order.
        if (const auto *ended = std::get_if<FileEnded>(&event)) {
            const SplitTask &task = tracker_.tasks().at(ended->task);
            const auto manifest = request_.manifest ? write_file_manifest(task, ended->summary, log_) : std::nullopt;
            files.append(result_json(task, ended->summary, manifest));
        }
        // No progress is drawn before the tasks are known, nor after the batch has ended, when it
        // would only have to be cleared again.
        if (!std::holds_alternative<BatchEnded>(event) && !tracker_.tasks().isEmpty())
            log_.status(status_text(tracker_.progress(), tracker_.tasks(), clock_.elapsed() / 1000.0));
    }

    // One record for each file that ended, in the order they ended; run_split reads it after the
    // batch.
    QJsonArray files;

private:
    static bool is_command(const BatchEvent &event)
    {
        // A command is nested two levels deep: a task's report, and within it a line of the
        // command kind. Other events give false.
        const auto *report = std::get_if<TaskReport>(&event);
        const auto *line = report ? std::get_if<TaskLine>(&report->event) : nullptr;
        return line && line->kind == TaskLine::command;
    }

    const CliRequest &request_;
    RunLog &log_;
    BatchTracker tracker_;
    QElapsedTimer clock_;
};

} // namespace

int run_split(const CliRequest &request, StopRequest &stop)
{
    // Opened before all else, so that the problems found next are logged too; a log that cannot be
    // opened ends the run before any work.
    RunLog log(request.log_path);
    if (!log.file.ok()) {
        print_err(QStringLiteral("日志文件打不开：") + request.log_path + QStringLiteral("（") + log.file.error() + QStringLiteral("）"));
        return exit_failed;
    }
    const CliSources sources = gather_sources(request);
    // Inputs with problems do not stop the others from being cut, but they are remembered for the
    // totals and the exit status.
    for (const QString &problem : sources.problems)
        log.line(problem);
    if (!request.settings.output_dir.isEmpty()) {
        if (const auto problem = prepare_output_folder(request.settings.output_dir)) {
            // The message may span several lines; it is joined into one here, on a copy, since
            // replace() changes the string it is called on.
            log.line(problem->title + QStringLiteral("：") + QString(problem->text).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified());
            return exit_failed;
        }
    }
    // The first files are read beside FFmpeg's self-check: planning then finds them read.
    const std::optional<QString> ffmpeg =
        usable_ffmpeg(request, stop.flag(), [&](const QString &program, const StopRequest &beside) {
            BatchRequest early;
            for (int i = 0; i < sources.files.size(); ++i)
                early.files.append(BatchFile{i, sources.files.at(i), std::nullopt, QString()});
            early.settings = request.settings;
            early.ffmpeg_path = program;
            read_ahead_of_planning(early, beside);
        });
    if (!ffmpeg)
        return stop.raised() ? exit_interrupted : exit_failed;

    SplitOutput output(request, log);
    const BatchSummary summary = run_batch(batch_request(request, sources.files, *ffmpeg, stop.flag()),
                                           [&](const BatchEvent &event) { output.take(event); }, stop);
    // Clears the progress line first; the totals would otherwise land on the same row of the
    // terminal.
    log.status(QString());
    // Stopped before the batch began, there are no results to show. A later stop goes on, so that
    // the files already cut are still reported.
    if (stop.raised() && !summary.started)
        return exit_interrupted;
    if (summary.nothing_to_cut)
        return exit_failed;
    QStringList skipped;
    for (const FileSummary &file : summary.files) {
        if (file.outcome == FileOutcome::skipped)
            skipped.append(file.path);
    }
    if (request.json) {
        print_json(QJsonObject{{QStringLiteral("status"), status_key(summary.status)},
                               {QStringLiteral("files"), output.files},
                               {QStringLiteral("skipped"), QJsonArray::fromStringList(skipped)},
                               {QStringLiteral("problems"), QJsonArray::fromStringList(sources.problems)},
                               {QStringLiteral("cancelled"), stop.raised()}});
    } else {
        // Inputs refused at the start count as skipped here: two skipped files and one problem
        // show as 3. The JSON keeps them in separate lists.
        print_out(QStringLiteral("合计：成功 %1 个片段，失败 %2 个 ｜ 切了 %3 个文件，跳过 %4 个%5")
                      .arg(summary.pieces_written())
                      .arg(summary.pieces_failed())
                      .arg(output.files.size())
                      .arg(skipped.size() + sources.problems.size())
                      .arg(stop.raised() ? QStringLiteral(" ｜ 已取消") : QString()));
    }
    // An interrupt outranks the batch's own status, so a stopped run gives 130 even if the pieces
    // written so far all succeeded.
    if (stop.raised())
        return exit_interrupted;
    return summary.status == BatchStatus::completed && sources.problems.isEmpty() ? exit_ok : exit_failed;
}
