/*
 * Plans a list of files, cuts them one after another and tells a sink of each step. run_batch has
 * plan_batch make the plans, then walks the request's files by index beside them; after a stop
 * there may be fewer plans than files. A file whose plan holds a task goes to run_task, the others
 * only get a summary line. Where cut_alongside allows it, the next task is begun early through a
 * RunAhead, and its events reach the sink at its own turn. One StopRequest is passed down through
 * planning, detection and cutting, and the file summaries decide the batch's status.
 */
#include "batch_run.h"

#include "folders.h"
#include "packets.h"
#include "platform/platform.h"
#include "probe.h"
#include "scene_detect.h"
#include "split_task.h"
#include "piece_command.h"
#include "run_ahead.h"

#include <QFileInfo>
#include <algorithm>
#include <memory>

namespace {

QString preparing_text(int n, int total, const QString &path)
{
    // The file name is filled in last: a "%2" inside a name would otherwise be taken for a place
    // that a later arg has to fill.
    return QStringLiteral("正在准备：第 %1/%2 个 %3（读取时长、规划片段）").arg(n).arg(total).arg(file_name_of(path));
}

// Cut points the batch finds itself (the command line's batch), with the line that says so.
std::optional<QList<double>> detected_cuts(const BatchRequest &request, const BatchFile &file, FilePlan &plan,
                                           const BatchSink &sink, const StopRequest &stop)
{
    // No value comes back for a stop, a failed detection or a file without cuts. The last two
    // leave a skip reason in `plan`; after a stop there is none, so the caller has to look at
    // `stop` itself.
    const QString name = file_name_of(file.source.path);
    const SceneRun run = detect_file_cuts(file.source, request.sensitivity, request.ffmpeg_path, stop,
                                          [&](const QString &share) {
                                              sink(Activity{QStringLiteral("正在检测场景切点：") + name
                                                            + QStringLiteral(" ｜ ") + share});
                                          });
    // Looked at before the failure, so that a detection ended by the stop is not logged as one
    // that failed.
    if (stop.raised())
        return std::nullopt;
    if (run.failure) {
        // arg binds to the last literal alone, so a '%' in the file's name is left as it is.
        plan.log_lines << QStringLiteral("跳过 ") + name + QStringLiteral("：检测场景切点失败（%1）").arg(*run.failure);
        plan.skip_reason = QStringLiteral("检测失败");
        return std::nullopt;
    }
    if (run.cuts.isEmpty()) {
        plan.log_lines << QStringLiteral("跳过 ") + name + QStringLiteral("：") + request.no_cuts_advice;
        plan.skip_reason = QStringLiteral("没有切点");
        return std::nullopt;
    }
    plan.log_lines << QStringLiteral("  ") + name + QStringLiteral("：检出 %1 个切点").arg(run.cuts.size());
    return run.cuts;
}

// Reads the files from `first` on in groups, each group in one FFmpeg run, for their plans
// to find: a batch of short clips pays FFmpeg's start-up once a group, not once a file.
// Returns the index after the last file read.
qsizetype read_ahead(const BatchRequest &request, qsizetype first, const StopRequest &stop)
{
    // With 130 short files the groups start at indexes 0, 64 and 128; plan_batch calls again once
    // its index reaches the one returned here.
    constexpr qsizetype files_ahead = 64;
    QStringList paths;
    qsizetype next = first;
    for (; next < request.files.size() && paths.size() < files_ahead; ++next)
        paths << request.files.at(next).source.path;
    probe_and_list_together(paths, request.ffmpeg_path, stop.flag());
    return next;
}

// As for reading files together: beyond this, a file's own reading outweighs FFmpeg's start.
constexpr qint64 largest_alongside = 256LL << 20;

bool short_copy(const SplitTask &task)
{
    // Smart tasks are ruled out first, and the size on disk is asked for only when the pieces are
    // plain copies. A file of exactly 256 MiB still counts as short.
    const CutFlags flags = derive_flags(task.segments, task.fast_mode, task.split_mode);
    return !task.smart && piece_form(flags, task.fast_mode, task.target_mb) == PieceForm::copy
           && QFileInfo(task.filepath).size() <= largest_alongside;
}

// The first file after `i` that has a task, or -1.
qsizetype next_task(const QList<FilePlan> &plans, qsizetype i)
{
    for (qsizetype j = i + 1; j < plans.size(); ++j) {
        if (plans.at(j).task)
            return j;
    }
    return -1;
}

FileOutcome outcome_of(const TaskEnded &end, int planned)
{
    // A cancelled task stays cancelled however many pieces it wrote. Otherwise, of 5 planned
    // pieces, 5 written and none failed is whole, 3 written is partly and 0 written is failed. A
    // task with no planned pieces can't be whole.
    if (end.status == TaskStatus::cancelled)
        return FileOutcome::cancelled;
    if (end.success == planned && end.fail == 0 && planned > 0)
        return FileOutcome::whole;
    return end.success > 0 ? FileOutcome::partly : FileOutcome::failed;
}

FileSummary skipped_file(const BatchFile &file, const FilePlan &plan, bool stopped)
{
    // The piece counts stay 0, so such a file adds nothing to pieces_written or pieces_failed.
    FileSummary summary;
    summary.path = file.source.path;
    summary.outcome = stopped ? FileOutcome::cancelled : FileOutcome::skipped;
    summary.reason = plan.skip_reason;
    summary.duration = plan.duration;
    return summary;
}

BatchStatus status_of(const BatchSummary &summary, bool stopped)
{
    // A raised stop outranks the counts. One skipped file is enough to keep a batch from being
    // completed: 2 whole out of 3 listed is partial. An empty list would match 0 with 0, hence the
    // extra test; it ends as failed.
    if (stopped)
        return BatchStatus::cancelled;
    if (summary.count(FileOutcome::whole) == summary.files.size() && !summary.files.isEmpty())
        return BatchStatus::completed;
    return summary.pieces_written() > 0 ? BatchStatus::partial : BatchStatus::failed;
}

} // namespace

int BatchSummary::count(FileOutcome outcome) const
{
    return int(std::count_if(files.begin(), files.end(), [&](const FileSummary &file) { return file.outcome == outcome; }));
}

int BatchSummary::pieces_written() const
{
    int written = 0;
    for (const FileSummary &file : files)
        written += file.written;
    return written;
}

int BatchSummary::pieces_failed() const
{
    int failed = 0;
    for (const FileSummary &file : files)
        failed += file.failed;
    return failed;
}

QList<FilePlan> plan_batch(const BatchRequest &request, const BatchSink &sink, const StopRequest &stop)
{
    const bool scene = request.settings.mode == SplitMode::scene;
    // Shared by all the plan_file calls of the batch. It holds every source's key before the first
    // plan is made, so that an early file's plan can already take the later sources into account.
    BatchNames names;
    for (const BatchFile &file : request.files)
        names.sources.insert(platform::file_identity_key(file.source.path));
    QList<FilePlan> plans;
    qsizetype read_until = 0;
    for (int i = 0; i < request.files.size() && !stop.raised(); ++i) {
        const BatchFile &file = request.files.at(i);
        sink(Activity{preparing_text(i + 1, int(request.files.size()), file.source.path)});
        // Only at the start of a group, and only when planning will list packets at all; otherwise
        // the reading would be wasted.
        if (i >= read_until && plan_lists_packets(request.settings, request.create_folders))
            read_until = read_ahead(request, i, stop);
        FilePlan plan;
        plan.log_lines = file.notes;
        // From here on, absent cuts in the scene mode mean that the file is not planned: detection
        // gave none, or the given list was empty with a reason. An empty list without a reason
        // still goes to plan_file.
        std::optional<QList<double>> cuts = file.scene_cuts;
        if (scene && !cuts)
            cuts = detected_cuts(request, file, plan, sink, stop);
        if (scene && cuts && cuts->isEmpty() && !file.no_cuts_reason.isEmpty()) {
            plan.log_lines << QStringLiteral("跳过 ") + file_name_of(file.source.path) + QStringLiteral("：")
                                  + file.no_cuts_reason;
            plan.skip_reason = QStringLiteral("没有切点");
            cuts.reset();
        }
        // Leaves before the append: a file the stop interrupted gets no plan, and run_batch
        // reports it as cancelled for that very lack.
        if (stop.raised())
            break;
        if (!scene || cuts) {
            // plan_file returns a whole new plan, so the notes and detection lines gathered so far
            // are kept aside and put back in front of its own.
            const QStringList detected = plan.log_lines;
            plan = plan_file(file.index, file.source, request.settings, cuts.value_or(QList<double>()),
                             request.ffmpeg_path, names, request.create_folders, stop.flag());
            plan.log_lines = detected + plan.log_lines;
        }
        if (plan.stopped)
            break;
        plans.append(plan);
        sink(FilePlanned{i, plan});
    }
    return plans;
}

BatchSummary run_batch(const BatchRequest &request, const BatchSink &sink, const StopRequest &stop)
{
    BatchSummary summary;
    const QList<FilePlan> plans = plan_batch(request, sink, stop);
    QList<SplitTask> tasks;
    for (const FilePlan &plan : plans) {
        if (plan.task)
            tasks.append(*plan.task);
    }
    // After a stop during planning both flags stay false: the batch neither began cutting nor
    // found that there was nothing to cut.
    summary.nothing_to_cut = tasks.isEmpty() && !stop.raised();
    summary.started = !tasks.isEmpty() && !stop.raised();
    if (summary.started)
        sink(BatchStarted{tasks});

    std::unique_ptr<RunAhead> ahead; // the next file's cut, begun beside this one's
    // An index into the request's files, not a task number: files without a task may lie between
    // the current one and the one begun, and `ahead` waits untouched while they are passed over.
    qsizetype ahead_file = -1;
    int task_number = 0;
    for (int i = 0; i < request.files.size(); ++i) {
        const BatchFile &file = request.files.at(i);
        const FilePlan plan = i < plans.size() ? plans.at(i) : FilePlan{};
        const bool begun = ahead && ahead_file == i;
        // A task already begun is let through after a stop, since it may have written pieces that
        // have to be reported.
        if (!plan.task || (stop.raised() && !begun)) {
            // After a stop, files with an uncut task or with no plan count as cancelled. A file
            // that planning had already skipped stays skipped and keeps its reason.
            summary.files.append(skipped_file(file, plan, stop.raised() && (plan.task || i >= plans.size())));
            if (plan.task)
                ++task_number;
            continue;
        }
        const SplitTask &task = *plan.task;
        // Counts tasks, not files, and matches the order of the list in BatchStarted: with tasks
        // in files 0 and 2 the numbers are 0 and 1. The skip branch above counts on too, so
        // numbers don't shift.
        const int number = task_number++;
        TaskEnded end;
        FileSummary done;
        // Listens in on the events on their way to the sink: `end` and `done` are filled here and
        // read once the task is over.
        const TaskSink report = [&](const TaskEvent &event) {
            if (const auto *ended = std::get_if<TaskEnded>(&event))
                end = *ended;
            if (const auto *piece = std::get_if<PieceEnded>(&event); piece && piece->end == PieceEnd::stopped) {
                done.stopped_piece = piece->n;
                done.stopped_name = piece->result.name;
            }
            sink(TaskReport{number, event});
        };
        // Moved out first, because `ahead` may be given the following task while this one is still
        // being drained.
        const std::unique_ptr<RunAhead> mine = begun ? std::move(ahead) : nullptr;
        if (mine && stop.raised()) {
            // Begun beside the file before: after a stop it is reported only where it wrote a piece.
            if (!mine->settle(report)) {
                summary.files.append(skipped_file(file, plan, true));
                continue;
            }
        } else {
            // The neighbour has to be begun before this file's own drain or run_task, which last
            // until this file is done. The lambda holds a reference into `plans`, so that list
            // must stay unchanged while a RunAhead lives.
            if (const qsizetype next = next_task(plans, i); next >= 0 && !stop.raised()
                                                             && cut_alongside(task, *plans.at(next).task)) {
                const SplitTask &next_task = *plans.at(next).task;
                ahead = std::make_unique<RunAhead>([&next_task, &request, &stop](const TaskSink &kept) {
                    run_task(next_task, request.ffmpeg_path, kept, &stop);
                });
                ahead_file = next;
            }
            if (mine)
                mine->drain(report);
            else
                run_task(task, request.ffmpeg_path, report, &stop);
        }
        done.path = task.filepath;
        done.planned = int(task.segments.size());
        done.written = end.success;
        done.failed = end.fail;
        done.outcome = outcome_of(end, done.planned);
        done.output_dir = task.outdir;
        done.results = end.results;
        done.duration = plan.duration;
        summary.files.append(done);
        sink(FileEnded{number, done});
    }
    summary.status = status_of(summary, stop.raised());
    sink(BatchEnded{summary});
    return summary;
}

void read_ahead_of_planning(const BatchRequest &request, const StopRequest &stop)
{
    // The same condition as in plan_batch, so nothing is read that planning would not use. The
    // test for an empty list also guards first() below.
    if (!plan_lists_packets(request.settings, request.create_folders) || request.files.isEmpty())
        return;
    // A long first file is read as well, on its own: the self-check's wait is then no longer
    // paid before it.
    probe_and_list_ahead(request.files.first().source.path, request.ffmpeg_path, stop.flag());
    read_ahead(request, 0, stop);
}

bool cut_alongside(const SplitTask &current, const SplitTask &next)
{
    return short_copy(current) && short_copy(next);
}

SceneRun detect_file_cuts(const SourceFile &source, const QString &sensitivity, const QString &ffmpeg_path,
                          const StopRequest &stop, const std::function<void(const QString &)> &progress)
{
    // The share done needs the length, which the header gives at once.
    const double duration = source.known_duration > 0
                                ? source.known_duration
                                : probe_duration_robust(source.path, ffmpeg_path, 0.0, stop.flag()).duration;
    // Starts at -1 so that step 0 is reported too. Progress is passed on only when the whole
    // number changes: 45.3 s of 120 s gives 37, and further frames stay quiet until 38. With no
    // known length the steps are whole seconds.
    int shown = -1;
    const auto seconds_done = [&](double seconds) {
        const int step = duration > 0 ? int(std::min(seconds / duration, 1.0) * 100) : int(seconds);
        if (step == shown)
            return;
        shown = step;
        progress(duration > 0 ? QStringLiteral("%1%").arg(step) : QStringLiteral("已分析 ") + format_time(seconds));
    };
    const SceneDetection found = find_scene_cuts(source.path, ffmpeg_path, sensitivity, stop.flag(), seconds_done);
    return {found.cuts, found.failure};
}
