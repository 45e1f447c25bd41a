#include "split_task.h"

#include "file_cut.h"
#include "folders.h"
#include "frame_timing.h"
#include "packets.h"
#include "run_text.h"
#include "smart_piece.h"
#include "stream_map.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <algorithm>

namespace {

// A plan of consecutive bodies, as fixed lengths and equal parts give: one run can cut it.
bool consecutive_bodies(const SegmentPlan &segments)
{
    // Times are compared exactly: 0 to 10 followed by 10 to 20 passes, while 0 to 10 followed by
    // 10.5 to 20 has a gap and does not.
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (segments[i].label != PieceLabel::body)
            return false;
        if (i > 0 && segments[i].start != segments[i - 1].end)
            return false;
    }
    return !segments.isEmpty();
}

// Piece numbers count from 1: a total of 3 gives 1, 2, 3, and a total of 0 an empty list.
QList<int> all_pieces(int total)
{
    QList<int> numbers;
    for (int n = 1; n <= total; ++n)
        numbers << n;
    return numbers;
}

// Names the streams that re-encoded pieces of this container cannot hold.
void log_left_out(const FileCut &cut, PieceForm form = PieceForm::reencode)
{
    const CutContext &context = cut.context;
    const bool copied = form == PieceForm::copy && context.choice == StreamChoice::all;
    const QList<MediaStream> left_out =
        copied ? uncopyable_streams(context.streams) : map_streams(context.streams, context.ext).left_out;
    for (const QString &line : left_out_lines(left_out, context.ext, copied))
        cut.line(line);
}

// One run copies the whole plan; what it could not cut as planned is re-encoded.
bool cut_copied(FileCut &cut)
{
    const OnePassOutcome pass = cut_in_one_pass(cut);
    if (pass.halted)
        return false;
    if (pass.redo.isEmpty())
        return true;
    if (cut.out_of_space) {
        fail_for_lack_of_space(cut, pass.redo);
        return true;
    }
    cut.line(pass.reason + QStringLiteral(" ⇒ 这 %1 段改用「精确切割（重编码）」").arg(pass.redo.size()));
    log_left_out(cut);
    return cut_pieces(cut, pass.redo, PieceForm::reencode, 0.0, true);
}

// Whether a keyframe after the first leads pictures shown before it: an open GOP (x265's
// default), whose leading pictures are stored after the keyframe. From the packet listing the
// plan read, so that no other file pays for asking.
bool has_open_gops(const QString &filepath, const FileCut &cut)
{
    const auto video = list_packets(filepath, cut.ffmpeg_path, StreamKind::video, cut.stop_flag());
    return video && !video->open_key_times().isEmpty();
}

// A stream copy cut at an open GOP's keyframe ends its piece that many frames early, and each
// such piece was re-encoded whole. HEVC's open GOPs are cut the smart way instead: on the same
// keyframes, only their leading pictures re-encoded, every other packet copied.
std::optional<SmartSource> open_gop_source(const FileCut &cut, const SplitTask &task)
{
    const bool hevc = std::any_of(task.streams.begin(), task.streams.end(), [](const MediaStream &stream) {
        return stream.type == StreamType::video && !stream.attached_pic && stream.codec == QLatin1String("hevc");
    });
    if (!hevc || task.is_audio || smart_unsupported(task.streams, cut.ext, task.stream_choice) || !has_open_gops(task.filepath, cut))
        return std::nullopt;
    QString problem;
    return prepare_smart_source(task.filepath, cut.ffmpeg_path, cut.context.preset, &problem, cut.stop_flag());
}

// Whether the source's first sound packet starts before zero: a header (LAME's) trims the
// encoder's delay there, and copied pieces keep such a header.
bool sound_start_trimmed(const FileCut &cut)
{
    const auto sound = list_packets(cut.context.source, cut.ffmpeg_path, StreamKind::audio, cut.stop_flag());
    // A failed listing and an empty one both count as trimmed. A first packet at -0.025 s does
    // too; one without a time is taken as 0 and does not.
    return !sound || sound->packets.isEmpty() || sound->packets.first().pts.value_or(0.0) < 0.0;
}

// Re-encoded cuts fall between the source's frames, so FFmpeg's rounded times cannot
// move a frame into the wrong piece.
void read_frame_times(FileCut &cut, const QString &filepath, bool decoded = false)
{
    if (const auto timing = read_frame_timing(filepath, cut.ffmpeg_path, cut.stop_flag(), decoded)) {
        cut.context.frame_times = timing->times;
        cut.context.frame_times_shown = timing->shown;
        cut.context.frame_interval = timing->interval;
        cut.context.key_times = timing->key_times;
    }
}

// Pieces re-encoded only around their cuts; a source whose stream cannot be matched is
// re-encoded whole.
bool cut_smart(FileCut &cut, const SplitTask &task)
{
    QString problem;
    const std::optional<SmartSource> source =
        prepare_smart_source(task.filepath, cut.ffmpeg_path, cut.context.preset, &problem, cut.stop_flag());
    if (cut.stopping())
        return false;
    read_frame_times(cut, task.filepath, task.shorter_than_header);
    if (!source) {
        cut.line(QStringLiteral("精确到帧用不了（%1），改用「精确切割（重编码）」").arg(problem));
        log_left_out(cut);
        return cut_pieces(cut, all_pieces(cut.total()), PieceForm::reencode, 0.0, true);
    }
    return cut_smart_pieces(cut, *source, all_pieces(cut.total()));
}

// Leaves the record by which the next run over this source knows its pieces as its own.
void record_pieces(const SplitTask &task, const FileCut &cut)
{
    Manifest record;
    record.source_path = QFileInfo(task.filepath).absoluteFilePath();
    record.source_size = QFileInfo(task.filepath).size();
    record.source_duration = cut.context.plan_end;
    record.streams = task.stream_choice;
    for (const SegmentResult &result : cut.results) {
        // Only pieces that succeeded are listed. The record is also written after a stop, so the
        // pieces finished until then are still known to the next run.
        if (result.success)
            record.pieces.append({result.name, result.start, result.end, result.size, result.copied});
    }
    QString error;
    // With no successful piece nothing is written. A failed write costs a log line and leaves the
    // task's outcome unchanged.
    if (!record.pieces.isEmpty() && !write_piece_record(task.outdir, cut.stem, record, &error))
        cut.line(QStringLiteral("  ") + error);
}

TaskEnded ending(const SplitTask &task, const FileCut &cut, bool finished)
{
    TaskEnded end;
    end.task_id = task.task_id;
    // A task that went through its plan is completed even if some pieces failed; those show in the
    // fail count.
    end.status = finished ? TaskStatus::completed : TaskStatus::cancelled;
    end.stopped = !finished;
    // StopRequest::cancelled() turns false once abort() was called, which is how the two kinds of
    // stop are told apart here.
    end.aborted = !finished && cut.stop && !cut.stop->cancelled();
    end.success = cut.succeeded();
    // Stopped pieces are neither successes nor failures: 5 results with 3 successes and 1 stopped
    // piece leave 1 failure.
    end.fail = int(cut.results.size()) - end.success - cut.stopped;
    end.output_dir = task.outdir;
    end.results = cut.results;
    // Gives the pieces in source order, whatever order they were cut in; equal starts keep their
    // relative order.
    std::stable_sort(end.results.begin(), end.results.end(),
                     [](const SegmentResult &a, const SegmentResult &b) { return a.start < b.start; });
    return end;
}

} // namespace

void run_task(const SplitTask &task, const QString &ffmpeg_path, const TaskSink &sink, const StopRequest *stop)
{
    const int total = int(task.segments.size());
    if (const auto error = create_folder(task.outdir)) {
        sink(TaskFolderFailed{task.task_id, total, task.outdir, *error});
        TaskEnded end;
        end.task_id = task.task_id;
        end.status = TaskStatus::failed;
        end.fail = total;
        end.output_dir = task.outdir;
        sink(end);
        return;
    }
    const QFileInfo source(task.filepath);
    const QString stem = task.output_stem.isEmpty() ? source.completeBaseName() : task.output_stem;
    const QString ext = task.output_stem.isEmpty() ? source.suffix() : task.output_ext;
    const CutFlags flags = derive_flags(task.segments, task.fast_mode, task.split_mode);
    sink(TaskStarted{task.task_id, total, task.outdir, task.extra_log, flags, task.fast_mode, ext, task.quality,
                     task.cut_source});
    if (const int removed = remove_abandoned_work_files(task.outdir))
        sink(TaskLine{QStringLiteral("  删掉了上次中断的分割留下的 %1 个临时文件").arg(removed)});

    FileCut cut;
    cut.sink = sink;
    cut.ffmpeg_path = ffmpeg_path;
    cut.output_dir = task.outdir;
    cut.stem = stem;
    cut.ext = ext;
    if (task.piece_names.size() == task.segments.size())
        cut.names = task.piece_names;
    cut.segments = task.segments;
    cut.flags = flags;
    cut.stop = stop;
    cut.source_path = task.filepath;
    if (task.replace_own_pieces)
        cut.replaceable = earlier_own_pieces(task.outdir, stem, task.filepath, source.size());
    cut.context = {ffmpeg_file_argument(task.filepath), task.is_audio, ext, quality_preset(task.quality), {}};
    cut.context.streams = task.streams;
    cut.context.choice = task.stream_choice;
    cut.context.creation_time = task.creation_time;
    cut.context.chapters = task.chapters;
    cut.context.seeks_off = seeks_off_the_cut(task.filepath);
    cut.context.plan_end = task.segments.isEmpty() ? 0.0 : task.segments.last().end;
    // Moved or deleted since it was planned: each piece would fail alike, one after another.
    if (!QFileInfo(task.filepath).isFile()) {
        cut.line(QStringLiteral("  源文件不见了（计划之后被移走或删除了）：%1 ⇒ 这 %2 个片段都没有切").arg(task.filepath).arg(total));
        for (int n = 1; n <= total; ++n)
            cut.fail(n);
        sink(ending(task, cut, true));
        return;
    }
    const PieceForm form = piece_form(flags, task.fast_mode, task.target_mb);
    if (total > 0 && !task.smart)
        log_left_out(cut, form);
    const bool one_pass = form == PieceForm::copy && consecutive_bodies(task.segments);
    if (form == PieceForm::copy && ext.compare(QLatin1String("mp3"), Qt::CaseInsensitive) == 0)
        cut.context.mp3_header = sound_start_trimmed(cut);
    bool finished = !cut.stopping();
    if (finished && !task.is_audio && total > 0 && (one_pass || form != PieceForm::copy))
        read_frame_times(cut, task.filepath, task.shorter_than_header && form != PieceForm::copy);
    const bool copied = finished && total > 0 && form == PieceForm::copy && !task.smart;
    const auto open_gops = copied ? open_gop_source(cut, task) : std::nullopt;
    if (finished && total > 0 && task.smart && !task.is_audio) {
        finished = cut_smart(cut, task);
    } else if (open_gops) {
        cut.line(QStringLiteral("视频是开放式 GOP：关键帧之前显示的几帧存放在关键帧之后，直接复制会在每个切口少掉它们 ⇒ "
                                "只重编这几帧，其余直接复制"));
        finished = cut_smart_pieces(cut, *open_gops, all_pieces(total));
    } else if (finished && total > 0) {
        finished = one_pass ? cut_copied(cut)
                            : cut_pieces(cut, all_pieces(total), form, task.target_mb, flags.force_reencode);
    }
    record_pieces(task, cut);
    sink(ending(task, cut, finished && !cut.stopping()));
}

void apply_event(TaskProgress &record, const TaskEvent &event)
{
    if (const auto *start = std::get_if<TaskStarted>(&event)) {
        // Starting from a fresh record drops the counts, results and log of an earlier run under
        // the same id.
        record = TaskProgress{};
        record.total = start->total;
        record.output_dir = start->output_dir;
    } else if (const auto *failed = std::get_if<TaskFolderFailed>(&event)) {
        record = TaskProgress{};
        record.total = failed->total;
        record.output_dir = failed->output_dir;
    } else if (const auto *piece = std::get_if<PieceStarted>(&event)) {
        record.current = piece->n;
        record.current_pct = 0;
    } else if (const auto *progress = std::get_if<PieceProgress>(&event)) {
        record.current_pct = progress->percent;
    } else if (const auto *ended = std::get_if<PieceEnded>(&event)) {
        // A piece that came out empty counts as a failure, a stopped one as neither, in line with
        // the totals in ending().
        if (ended->end == PieceEnd::written)
            ++record.success;
        else if (ended->end != PieceEnd::stopped)
            ++record.fail;
        record.results.append(ended->result);
    } else if (const auto *end = std::get_if<TaskEnded>(&event)) {
        record.status = end->status;
        if (end->status == TaskStatus::failed) {
            record.fail = end->fail;
        } else {
            record.current_pct = 100;
            // Replaces the list gathered piece by piece with the closing one, which is sorted by
            // start.
            record.results = end->results;
        }
    }
    // Comes after the branches, since a start event resets the record and would wipe lines added
    // before it.
    record.log << task_lines(event);
}

void run_split_task(const QString &task_id, const QString &filepath, const QString &output_dir,
                    const SegmentPlan &segments, bool fast_mode, const QString &quality, bool is_audio,
                    const QString &ffmpeg_path, ProgressStore &progress_store, SplitMode split_mode,
                    const QStringList &extra_log, double target_segment_mb, const StopRequest *stop)
{
    // Fields not set here keep their defaults: smart cutting stays off, and with no streams given
    // no left-out line is logged.
    SplitTask task;
    task.task_id = task_id;
    task.filepath = filepath;
    task.outdir = output_dir;
    task.segments = segments;
    task.fast_mode = fast_mode;
    task.quality = quality_from_name(quality);
    task.is_audio = is_audio;
    task.split_mode = split_mode;
    task.target_mb = int(target_segment_mb);
    task.extra_log = extra_log;
    run_task(task, ffmpeg_path, [&](const TaskEvent &event) {
        // The lock is held for one event at a time, not for the run, so readers get their turn
        // between events. The first event creates the record.
        QMutexLocker lock(&progress_store.mutex);
        apply_event(progress_store.records[task_id], event);
    }, stop);
}
