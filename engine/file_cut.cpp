/*
 * Takes the pieces of one file from a work file to a checked result in the output folder. begin()
 * and progress() report a piece while it is cut, finish() checks its work file against the source
 * and has it placed under its final name, and fail() records a piece that was not made. Whatever
 * alters a piece, such as give_covers(), works on the work file and so has to come before
 * finish(). The source's listing and timecode are read on first need and kept for later pieces.
 */
#include "file_cut.h"

#include "ffmpeg_output.h"
#include "file_plan.h"
#include "folders.h"
#include "stream_map.h"
#include "tool_run.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <atomic>

QString FileCut::name(int n) const
{
    return n <= names.size() ? names.at(n - 1) : piece_name(stem, ext, segment(n), n);
}

QString FileCut::path(int n) const
{
    return join_path(output_dir, name(n));
}

int new_cut_number()
{
    // Atomic, so cuts started on different threads get different numbers; with the process id, the
    // number keeps their work files apart.
    static std::atomic<int> cuts{0};
    return ++cuts;
}

QString FileCut::work_stem() const
{
    return work_stem_of(QCoreApplication::applicationPid(), cut_number);
}

QString FileCut::work_path(int n) const
{
    return join_path(output_dir, piece_name(work_stem(), ext, segment(n), n));
}

void FileCut::command(const QStringList &arguments) const
{
    sink(TaskLine{QStringLiteral("  CMD: ") + (QStringList{ffmpeg_path} + arguments).join(QLatin1Char(' ')),
                  TaskLine::command});
}

void FileCut::begin(int n, bool reencoded)
{
    shown_pct = 0;
    sink(PieceStarted{n, total(), segment(n), name(n), reencoded});
}

void FileCut::progress(int n, double seconds_done)
{
    // 5 s done of a 20 s piece give 25. The ceiling of 99 leaves completion to be told by
    // PieceEnded, and a piece without length stays at 0.
    const double length = segment(n).end - segment(n).start;
    const int pct = length > 0 ? int(std::clamp(seconds_done / length * 100, 0.0, 99.0)) : 0;
    if (pct == shown_pct)
        return;
    shown_pct = pct;
    sink(PieceProgress{n, pct});
}

const CheckSource *FileCut::check_source()
{
    // The flag is set before the attempt, so a source that could not be read is not tried again
    // for each piece; source_error_ keeps the reason for finish().
    if (!source_tried_) {
        source_tried_ = true;
        source_ = build_check_source(source_path, ffmpeg_path, stop_flag(), &source_error_);
        // Pieces that keep only the picture or only the sound are checked against those streams.
        if (source_ && !keep_chosen_streams(*source_, context.choice)) {
            source_.reset();
            source_error_ = QStringLiteral("源文件里没有要保留的流");
        }
        if (source_)
            source_->covers = covers_carried(context.streams, context.ext, context.choice);
    }
    return source_ ? &*source_ : nullptr;
}

void FileCut::give_timecode(int n)
{
    // A source without a timecode is remembered too, so it is looked for once per file.
    if (!timecode_tried_) {
        timecode_tried_ = true;
        source_timecode_ = read_timecode_track(source_path);
    }
    if (!source_timecode_)
        return;
    // FFmpeg writes the source's own number into every piece.
    const QString work = work_path(n);
    const std::optional<TimecodeTrack> own = read_timecode_track(work);
    const quint32 frame = timecode_frame_after(*source_timecode_, segment(n).start);
    // Nothing is written when the piece already has the right number, and a failed write is only
    // reported: the piece is kept.
    if (own && own->frame != frame && !write_timecode_frame(work, *own, frame))
        line(QStringLiteral("  片段 %1 的时间码写不进去，仍是源文件开头的").arg(n));
}

namespace {

// A piece of the one-pass copy holds the picture packets between its cut and the next: MXF's
// muxer keeps the last packet before a cut to itself, and it is then in neither piece.
std::optional<QString> packets_off_plan(const FileCut &cut, const CheckSource &source, const PieceCheck &check,
                                        const ManifestPiece &entry, int n)
{
    if (cut.first_packets.size() != cut.total() || source.main().kind != StreamKind::video || check.spans.isEmpty())
        return std::nullopt;
    const std::optional<Span> &span = check.spans.first();
    if (!span || !span->first)
        return std::nullopt;
    // Packets count from 0 and `end` is one past the last. With first packets 0 and 250 in a
    // source of 600, piece 1 has to hold 0 to 249 and piece 2 250 to 599; the message counts from
    // 1 and says 1–250 and 251–600.
    const int first = cut.first_packets.at(n - 1);
    const int end = n < cut.total() ? cut.first_packets.at(n) : int(source.main().listing.packets.size());
    if (*span->first == first && *span->first + span->count == end)
        return std::nullopt;
    return QStringLiteral("片段 %1（%2）应是源文件的第 %3–%4 个画面包，实际是第 %5–%6 个")
        .arg(n)
        .arg(entry.name)
        .arg(first + 1)
        .arg(end)
        .arg(*span->first + 1)
        .arg(*span->first + span->count);
}

// A copied last piece holds each stream's packets to the source's last: FFmpeg's one-pass cut
// into MXF leaves the last sound packet out.
std::optional<QString> end_left_out(const CheckSource &source, const PieceCheck &check, const ManifestPiece &entry,
                                    int n)
{
    for (qsizetype i = 0; i < source.streams.size() && i < check.spans.size(); ++i) {
        const std::optional<Span> &span = check.spans[i];
        const qsizetype listed = source.streams[i].listing.packets.size();
        // With 1000 packets listed, a span of 399 packets from 600 ends at 999, so one packet is
        // missing. A stream with no span to compare is passed over.
        if (!span || !span->first || *span->first + span->count >= listed)
            continue;
        return QStringLiteral("片段 %1（%2）没到源文件结尾：最后 %3 个%4包不在里面")
            .arg(n)
            .arg(entry.name)
            .arg(listed - *span->first - span->count)
            .arg(source.streams[i].kind == StreamKind::video ? QStringLiteral("画面") : QStringLiteral("声音"));
    }
    return std::nullopt;
}

} // namespace

// True once piece n is placed and recorded. On false the work file is removed and no result is
// recorded, which leaves it to the caller to cut again or call fail(). With `unchecked` given, a
// doubt raised by the check is handed back there instead of being written as a failure; without
// it, late sound alone does not hold the piece back.
bool FileCut::finish(int n, bool copied, QString *unchecked)
{
    const Segment &piece = segment(n);
    const QString work = work_path(n);
    const CheckSource *source = check_source();
    // A piece that runs to the end of the file is checked to where the file really ends.
    const double end = source && runs_to_end(context, piece) ? std::max(piece.end, source->end()) : piece.end;
    const ManifestPiece entry{name(n), piece.start, end, QFileInfo(work).size(), copied};
    const PieceCheck check = source ? check_piece(*source, work, entry, n, ffmpeg_path, stop_flag()) : PieceCheck{};
    QString problem = source ? check.problem : source_error_;
    // Packet numbers can be compared with the source's for a copied piece only; re-encoding makes
    // packets of its own.
    if (problem.isEmpty() && source && copied)
        problem = packets_off_plan(*this, *source, check, entry, n).value_or(QString());
    if (problem.isEmpty() && source && copied && runs_to_end(context, piece))
        problem = end_left_out(*source, check, entry, n).value_or(QString());
    // Cut after a seek, a piece is cut again from the start on any doubt, late sound too.
    const QString doubt = problem.isEmpty() ? check.late_sound : problem;
    if (unchecked && source && !doubt.isEmpty() && !stopping()) {
        QFile::remove(work);
        *unchecked = doubt;
        return false;
    }
    QString placed;
    if (problem.isEmpty() && !stopping()) {
        // The timecode is written into the work file, so this has to come before the piece leaves
        // that path.
        give_timecode(n);
        placed = place_piece(work, path(n), replaceable, &problem);
        if (!placed.isEmpty() && QFileInfo(placed).fileName() != name(n))
            line(QStringLiteral("  输出目录里已有不是这次切出的 %1，这一段改存为 %2").arg(name(n), file_name_of(placed)));
    }
    if (placed.isEmpty()) {
        QFile::remove(work);
        if (!stopping())
            line(QStringLiteral("  ✘ 检查没通过：") + problem);
        return false;
    }
    // The result carries the planned end, not the one moved out to the source's real end for the
    // check.
    const SegmentResult result{file_name_of(placed), placed, entry.size, true, piece.start, piece.end, copied};
    results.append(result);
    sink(PieceEnded{n, PieceEnd::written, result});
    return true;
}

// The result keeps the planned name and times with a size of 0. A stopped piece is among these
// failures too and is also counted in `stopped`.
void FileCut::fail(int n, PieceEnd end)
{
    const Segment &piece = segment(n);
    const SegmentResult result{name(n), path(n), 0, false, piece.start, piece.end, false};
    results.append(result);
    if (end == PieceEnd::stopped)
        ++stopped;
    sink(PieceEnded{n, end, result});
}

int FileCut::succeeded() const
{
    return int(std::count_if(results.begin(), results.end(), [](const SegmentResult &r) { return r.success; }));
}

bool two_pieces_at_a_time()
{
    return QThread::idealThreadCount() >= 2;
}

void fail_for_lack_of_space(FileCut &cut, const QList<int> &numbers)
{
    if (numbers.isEmpty())
        return;
    cut.line(QStringLiteral("磁盘满了：后面 %1 个片段不再切，记为失败。腾出空间后再切一次即可。").arg(numbers.size()));
    for (const int n : numbers) {
        cut.line(QStringLiteral("片段 %1/%2: %3 没有切").arg(n).arg(cut.total()).arg(cut.name(n)));
        cut.fail(n);
    }
}

QString out_of_space_text()
{
    return QStringLiteral("输出文件夹所在的磁盘满了，片段写不下（No space left on device）");
}

QStringList failure_lines(const LineRunEnd &end, const FfmpegOutput &output)
{
    // A run that failed outright is described by its own error. A full disk comes next, as it says
    // more than FFmpeg's last lines, which are the fallback.
    if (end.failed)
        return {QStringLiteral("  错误: ") + end.error};
    if (output.out_of_space)
        return {QStringLiteral("  ffmpeg 返回码 %1：").arg(exit_status_text(end.exit_code, end.crashed)) + out_of_space_text()};
    QStringList lines = {
        QStringLiteral("  ffmpeg 返回码 %1；最后输出：").arg(exit_status_text(end.exit_code, end.crashed))};
    for (const QString &line : output.reason())
        lines << QStringLiteral("    ") + line;
    return lines;
}

// Writes a second file from the piece with the covers added, then swaps it in under the work path,
// where finish() looks for it. An empty output counts as a failure even when the exit code is 0.
bool give_covers(FileCut &cut, int n)
{
    const QString piece = cut.work_path(n);
    const QString target = join_path(cut.output_dir, piece_name(cut.work_stem() + QStringLiteral("-cover"), cut.ext,
                                                                cut.segment(n), n));
    const QStringList arguments = covered_piece_arguments(cut.context, piece, target);
    cut.command(arguments);
    QStringList errors;
    ToolRun run{cut.ffmpeg_path, arguments};
    run.stop = cut.stop_flag();
    const LineRunEnd end = run_by_lines(run, [&](const QString &line) { errors.append(line); });
    bool given = !end.failed && !end.crashed && end.exit_code == 0 && QFileInfo(target).size() > 0;
    // QFile::rename() does not overwrite, so the old piece has to go first.
    if (given)
        given = QFile::remove(piece) && QFile::rename(target, piece);
    QFile::remove(target);
    if (!given && !cut.stopping())
        cut.line(QStringLiteral("  片段 %1 加不上封面图：%2").arg(n).arg(errors.isEmpty() ? exit_status_text(end.exit_code, end.crashed) : errors.last()));
    return given;
}
