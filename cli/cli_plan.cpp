/*
 * Works out and shows what a split would produce, as tables or as one JSON document, without
 * running the cuts. run_plan gathers the sources, has them planned, then reads what a file's
 * report needs besides its plan: the chapters when asked for, and the packet listing when streams
 * are copied wholly or in part. print_file and file_json are the two renderings, and both take
 * their rows from pieces_of, so the table and the JSON agree on names, times and sizes. pieces_of
 * needs a file that has a task, which both renderers check first. The exit status tells whether
 * all the input could be planned.
 */
#include "cli_commands.h"

#include "chapters.h"
#include "cli_inputs.h"
#include "cli_output.h"
#include "folders.h"
#include "packets.h"
#include "piece_command.h"
#include "platform/platform.h"
#include "probe.h"
#include "smart_piece.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// One piece of the plan as the table shows it.
struct PlannedPiece {
    // Counted from 1, as the user sees it; the segment it belongs to sits at number - 1 in the
    // task.
    int number = 0;
    QString name;
    Segment segment;
    double requested_end = 0.0; // where the user's plan put the end before keyframe snapping
    // Bytes. It starts as rate times length, is replaced by the packets' own bytes when they are
    // listed, and is capped by a size target.
    int64_t estimated_size = 0;
    std::optional<SmartShare> share; // cut on the frames asked for: seconds re-encoded and copied
};

// The bound closest to `time`, the earlier one of two as close; `time` when there are none.
double nearest(const QList<double> &bounds, double time)
{
    // The strict comparison is what keeps the first of two equally close bounds: for bounds 10 and
    // 20 and a time of 15, 20 is not closer than 10, so 10 stays.
    std::optional<double> best;
    for (const double bound : bounds) {
        if (!best || std::abs(bound - time) < std::abs(*best - time))
            best = bound;
    }
    return best.value_or(time);
}

// Whether the split copies the streams: the runner re-encodes manual lengths, size targets
// and trimmed plans even in fast mode, and the dry run must say what the split will do.
bool copies(const SplitTask &task)
{
    return piece_form(derive_flags(task.segments, task.fast_mode, task.split_mode), task.fast_mode, task.target_mb)
           == PieceForm::copy;
}

// What a copied piece of the plan holds, from the packets: the first and last pieces reach
// past the plan's ends to the file's.
int64_t copied_size(const QList<StreamPackets> &packets, const SplitTask &task, int n)
{
    // n counts from 1 and must not exceed the number of segments. A plan with one piece is both
    // first and last, so its range is open at both ends and takes in packets that lie before the
    // segment's start or after its end.
    const Segment &segment = task.segments.at(n - 1);
    const double start = n == 1 ? -std::numeric_limits<double>::infinity() : segment.start;
    const double end = n == task.segments.size() ? std::numeric_limits<double>::infinity() : segment.end;
    // Streams the user drops must not add to the size, so a video-only or audio-only split names
    // the one kind to count. Keeping all streams names none.
    const std::optional<StreamKind> only = task.stream_choice == StreamChoice::video   ? std::optional(StreamKind::video)
                                           : task.stream_choice == StreamChoice::audio ? std::optional(StreamKind::audio)
                                                                                       : std::nullopt;
    return copied_bytes(packets, start, end, only);
}

// The source's video packets as the planning of a cut on the frames asked for reads them,
// and whether they are HEVC (whose open GOPs a copy may start at).
QList<SmartFrame> smart_frames(const QList<StreamPackets> &packets, bool *hevc)
{
    // Frames keep the order of the listing, and packets without a presentation time are left out,
    // as they have no place on the timeline. `hevc` is written only when a usable video stream is
    // found, so the caller has to set it to false beforehand.
    QList<SmartFrame> frames;
    for (const StreamPackets &stream : packets) {
        if (stream.kind != StreamKind::video || stream.single_picture)
            continue;
        for (const Packet &packet : stream.listing.packets) {
            if (packet.pts)
                frames.append({*packet.pts, packet.key});
        }
        *hevc = stream.listing.codec == QLatin1String("hevc");
        // The first real video stream decides; frames of a second one would mix two timelines in
        // one list.
        break;
    }
    return frames;
}

// `packets`: the source's, when the split copies them.
QList<PlannedPiece> pieces_of(const PlannedFile &file, const std::optional<QList<StreamPackets>> &packets)
{
    // Dereferenced without a check: callers must have returned already for a file without a task.
    const SplitTask &task = *file.plan.task;
    QList<double> requested_ends;
    for (const Segment &segment : file.plan.requested)
        requested_ends.append(segment.end);
    // Bytes a second: the header's bit rate, else the file's size over its length.
    const double rate = file.plan.bitrate > 0 ? file.plan.bitrate / 8.0
                                              : file.plan.duration > 0 ? file.source.size / file.plan.duration : 0.0;
    bool hevc = false;
    // Stays empty when the cut is not smart or the packets could not be listed, and `hevc` then
    // stays false.
    const QList<SmartFrame> frames = task.smart && packets ? smart_frames(*packets, &hevc) : QList<SmartFrame>();
    // An interval needs two frames to measure between; with fewer it is 0.
    const double interval = frames.size() > 1 ? presentation_interval(frames) : 0.0;
    QList<PlannedPiece> pieces;
    for (int n = 1; n <= task.segments.size(); ++n) {
        const Segment &segment = task.segments.at(n - 1);
        // A piece without a planned name gets one made from the output stem, extension and number.
        // Copied ends have been moved to keyframes, so the end the user asked for is looked up as
        // the closest requested one; otherwise both ends are the same and the move shows as 0. The
        // size is length times rate: at 8,000,000 bits a second the rate is 1,000,000 bytes, so a
        // 10 second piece is put at 10,000,000 bytes. A negative length counts as 0.
        PlannedPiece piece{n, task.piece_names.value(n - 1, piece_name(task.output_stem, task.output_ext, segment, n)), segment,
                           copies(task) ? nearest(requested_ends, segment.end) : segment.end,
                           int64_t(std::llround(std::max(0.0, segment.end - segment.start) * rate)), std::nullopt};
        // The bytes of the packets themselves replace the estimate from the average rate, which is
        // off wherever the bit rate varies.
        if (packets)
            piece.estimated_size = copied_size(*packets, task, n);
        if (task.smart) {
            // The last piece runs to the end of the stream.
            const double end = n == task.segments.size() ? std::numeric_limits<double>::infinity() : segment.end;
            piece.share = smart_share(frames, segment.start, end, interval, hevc);
        }
        // A size target is an upper bound on the estimate: 100 MB caps it at 104,857,600 bytes.
        // The cast comes before the multiplication because 2048 * 1024 * 1024 no longer fits a
        // 32-bit int.
        if (task.split_mode == SplitMode::size && task.target_mb > 0)
            piece.estimated_size = std::min<int64_t>(piece.estimated_size, int64_t(task.target_mb) * 1024 * 1024);
        pieces.append(piece);
    }
    return pieces;
}

// The words of the "streams" field in the JSON; a choice that is neither video nor audio reads as
// "all".
QString stream_choice_name(StreamChoice choice)
{
    return choice == StreamChoice::video ? QStringLiteral("video")
           : choice == StreamChoice::audio ? QStringLiteral("audio")
                                           : QStringLiteral("all");
}

// Smart is tested first because such a task both copies and re-encodes, which the two-way answer
// of copies() cannot express.
QString decision_of(const SplitTask &task)
{
    if (task.smart)
        return QStringLiteral("smart");
    return copies(task) ? QStringLiteral("copy") : QStringLiteral("reencode");
}

// Without chapters not even the header row is printed, so callers can pass an empty list when
// chapters were not asked for.
void print_chapters(const QList<Chapter> &chapters)
{
    if (chapters.isEmpty())
        return;
    QList<QStringList> rows = {{QStringLiteral("章"), QStringLiteral("起点"), QStringLiteral("终点"), QStringLiteral("标题")}};
    for (qsizetype i = 0; i < chapters.size(); ++i)
        rows.append({QString::number(i + 1), seconds_text(chapters.at(i).start), seconds_text(chapters.at(i).end),
                     chapters.at(i).title});
    // The number and the two times are aligned right, the title stays left.
    for (const QString &line : table_lines(rows, {0, 1, 2}))
        print_out(QStringLiteral("  ") + line);
}

QJsonArray chapters_json(const QList<Chapter> &chapters)
{
    QJsonArray array;
    for (const Chapter &chapter : chapters)
        array.append(QJsonObject{{QStringLiteral("start"), json_number(chapter.start)},
                                 {QStringLiteral("end"), json_number(chapter.end)},
                                 {QStringLiteral("title"), chapter.title}});
    return array;
}

void print_file(const PlannedFile &file, const QList<Chapter> &chapters,
                const std::optional<QList<StreamPackets>> &packets)
{
    print_out(QStringLiteral("文件：") + QDir::toNativeSeparators(file.source.path));
    print_chapters(chapters);
    for (const QString &line : file.plan.log_lines)
        print_out(line);
    // A file that will not be cut has no table; its log lines above are all the report it gets,
    // closed by the blank line that separates files.
    if (!file.plan.task) {
        print_out(QString());
        return;
    }
    const SplitTask &task = *file.plan.task;
    // All four values go into one arg() call, which fills the places in a single pass. Chained
    // calls would take a "%1" inside a folder's name for a place to fill.
    print_out(QStringLiteral("  时长 %1 秒 ｜ %2%3 ｜ 输出到 %4")
                  .arg(seconds_text(file.plan.duration),
                       task.smart    ? QStringLiteral("快速模式（精确到帧，只重编切点附近）")
                       : copies(task) ? QStringLiteral("快速模式（流复制，切在关键帧上）")
                                      : QStringLiteral("重新编码（精确切点）"),
                       task.stream_choice == StreamChoice::all ? QString()
                       : task.stream_choice == StreamChoice::video ? QStringLiteral(" ｜ 只保留视频")
                                                                   : QStringLiteral(" ｜ 只保留音频"),
                       QDir::toNativeSeparators(task.outdir)));
    QList<QStringList> rows = {{QStringLiteral("#"), QStringLiteral("名称"), QStringLiteral("起点"), QStringLiteral("终点"),
                                QStringLiteral("长度"), QStringLiteral("原定终点"), QStringLiteral("移动"),
                                QStringLiteral("估计大小")}};
    // These two headers must be added under the same condition as the two extra cells of each row
    // below, or the columns no longer line up.
    if (task.smart)
        rows.first() << QStringLiteral("重新编码") << QStringLiteral("直接复制");
    for (const PlannedPiece &piece : pieces_of(file, packets)) {
        // Positive when the piece ends later than asked: a requested end of 10 s moved to a
        // keyframe at 10.5 s shows as +0.500. The plus is added by hand, and a move of 0 gets no
        // sign.
        const double moved = piece.segment.end - piece.requested_end;
        rows.append({QString::number(piece.number), piece.name, seconds_text(piece.segment.start),
                     seconds_text(piece.segment.end), seconds_text(piece.segment.end - piece.segment.start),
                     seconds_text(piece.requested_end), (moved > 0 ? QStringLiteral("+") : QString()) + seconds_text(moved),
                     format_size(piece.estimated_size)});
        // pieces_of sets the share just for smart tasks, so the row has ten cells exactly when the
        // header has.
        if (piece.share)
            rows.last() << seconds_text(piece.share->reencoded) << seconds_text(piece.share->copied);
    }
    // Column 1, the name, is the one left-aligned column; 8 and 9 exist only in the smart table.
    for (const QString &line : table_lines(rows, task.smart ? QList<int>{0, 2, 3, 4, 5, 6, 7, 8, 9} : QList<int>{0, 2, 3, 4, 5, 6, 7}))
        print_out(QStringLiteral("  ") + line);
    print_out(QString());
}

// Keys appear only where they apply. A reader of the JSON should look at "skipped" first: when it
// is true, the decision, the output folder and the pieces are absent.
QJsonObject file_json(const PlannedFile &file, const std::optional<QList<Chapter>> &chapters,
                      const std::optional<QList<StreamPackets>> &packets)
{
    QJsonObject object{{QStringLiteral("path"), file.source.path},
                       {QStringLiteral("duration"), json_number(file.plan.duration)},
                       {QStringLiteral("skipped"), !file.plan.task.has_value()},
                       {QStringLiteral("log"), QJsonArray::fromStringList(file.plan.log_lines)}};
    // A missing key means chapters were not asked for; an empty array means they were, but none
    // were obtained.
    if (chapters)
        object.insert(QStringLiteral("chapters"), chapters_json(*chapters));
    if (!file.plan.task)
        return object;
    const SplitTask &task = *file.plan.task;
    object.insert(QStringLiteral("decision"), decision_of(task));
    object.insert(QStringLiteral("streams"), stream_choice_name(task.stream_choice));
    object.insert(QStringLiteral("output_dir"), task.outdir);
    QJsonArray pieces;
    for (const PlannedPiece &piece : pieces_of(file, packets)) {
        // Lengths and moves are taken from the unrounded times and rounded afterwards, so they can
        // differ in the last decimal from the difference of the printed ones. The size goes in as
        // a double, exact for whole numbers up to 2^53.
        QJsonObject entry{{QStringLiteral("number"), piece.number},
                                  {QStringLiteral("name"), piece.name},
                                  {QStringLiteral("start"), json_number(piece.segment.start)},
                                  {QStringLiteral("end"), json_number(piece.segment.end)},
                                  {QStringLiteral("length"), json_number(piece.segment.end - piece.segment.start)},
                                  {QStringLiteral("requested_end"), json_number(piece.requested_end)},
                                  {QStringLiteral("moved"), json_number(piece.segment.end - piece.requested_end)},
                                  {QStringLiteral("estimated_size"), double(piece.estimated_size)}};
        // Present for smart cuts alone, like the two extra columns of the table.
        if (piece.share) {
            entry.insert(QStringLiteral("reencoded_seconds"), json_number(piece.share->reencoded));
            entry.insert(QStringLiteral("copied_seconds"), json_number(piece.share->copied));
        }
        pieces.append(entry);
    }
    object.insert(QStringLiteral("pieces"), pieces);
    return object;
}

} // namespace

int run_plan(const CliRequest &request, const StopRequest &stop)
{
    // A reference to the flag itself, not a copy of its value, so each test below sees an
    // interrupt that arrived in the meantime.
    const std::atomic<bool> &interrupted = *stop.flag();
    // A dry run creates no folder, but refuses one that a split would refuse.
    if (const QString &folder = request.settings.output_dir; !folder.isEmpty() && platform::is_system_folder(folder)) {
        print_err(QStringLiteral("输出目录不可用：不允许写入系统目录，请换一个位置。"));
        return exit_failed;
    }
    const auto [sources, ffmpeg] = start_command(request, &interrupted);
    // No usable FFmpeg and Ctrl-C both end here; the flag tells them apart, giving 1 or 130.
    if (!ffmpeg)
        return interrupted ? exit_interrupted : exit_failed;
    const QList<PlannedFile> planned = plan_sources(request, sources.files, *ffmpeg, stop);
    // Tested before anything is printed, so an interrupt during planning shows no plan.
    if (interrupted)
        return exit_interrupted;

    // Starts out false when an input had a problem or no file was found, so an empty run does not
    // count as success.
    bool all_planned = sources.problems.isEmpty() && !sources.files.isEmpty();
    QJsonArray files;
    for (const PlannedFile &file : planned) {
        // One file without a task turns the exit status to 1 for good, but the files after it are
        // still reported.
        all_planned = all_planned && file.plan.task.has_value();
        // Cut at the chapters: the plan lists them beside the pieces.
        const std::optional<QList<Chapter>> chapters =
            request.chapters ? std::optional(probe_chapters(file.source.path, *ffmpeg, &interrupted).value_or(QList<Chapter>()))
                             : std::nullopt;
        // A copy's pieces are sized by the packets they take; the listing is the one the split reads.
        const std::optional<QList<StreamPackets>> packets =
            file.plan.task && (copies(*file.plan.task) || file.plan.task->smart) ? list_streams(file.source.path, *ffmpeg, false, &interrupted)
                                                       : std::nullopt;
        // Text goes out file by file as it is ready; JSON is collected, because standard output
        // must hold a single document.
        if (request.json)
            files.append(file_json(file, chapters, packets));
        else
            print_file(file, chapters.value_or(QList<Chapter>()), packets);
    }
    if (request.json)
        print_json(QJsonObject{{QStringLiteral("files"), files},
                               {QStringLiteral("problems"), QJsonArray::fromStringList(sources.problems)}});
    return all_planned ? exit_ok : exit_failed;
}
