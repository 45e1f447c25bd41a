#include "file_cut.h"

#include "ffmpeg_output.h"
#include "folders.h"
#include "smart_piece.h"
#include "text_util.h"
#include "tool_run.h"
#include "ts_splice.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

// Cutting a piece whose ends are re-encoded and whose middle is the source's own packets:
// each part written to MPEG-TS on the source's timeline (its times survive a byte-wise
// join, and it carries the parameter sets in-band before each keyframe), joined, then muxed.

namespace {

QString seconds(double time)
{
    return fixed_decimals(time, 6);
}

// Each part keeps the source's times, moved on by a constant: MPEG-TS holds no time below zero,
// and its muxer would move a part that starts at a file's first keyframe (whose decoding time
// lies before zero behind B-frames) by itself, apart from the others. No delay for it to add.
// The sound part, in Matroska, is moved on alike: it holds no time below zero either, and AAC's
// priming from a file's start would be moved by itself.
constexpr double parts_offset = 10.0;

// How far before a keyframe a seek is asked for where seeks land anywhere.
constexpr double early_seek = 3.0;
// A part in MPEG-TS, its times moved on by `shift` seconds: the parts' offset, plus what an
// output seek took off.
QStringList as_ts(double shift = parts_offset)
{
    return {QStringLiteral("-output_ts_offset"), fixed_decimals(shift, 6), QStringLiteral("-f"), QStringLiteral("mpegts"),
            QStringLiteral("-muxdelay"), QStringLiteral("0"), QStringLiteral("-muxpreload"), QStringLiteral("0")};
}

double nearest(const QList<double> &times, double time)
{
    const auto after = std::lower_bound(times.begin(), times.end(), time);
    if (after == times.end())
        return times.last();
    if (after == times.begin() || *after - time <= time - *std::prev(after))
        return *after;
    return *std::prev(after);
}

class SmartPieceCut {
public:
    SmartPieceCut(FileCut &cut, int n, const SmartSource &source, const SmartPiecePlan &plan)
        : cut_(cut), n_(n), source_(source), plan_(plan), times_(presentation_times(source.video))
    {
    }

    ~SmartPieceCut()
    {
        for (const QString &part : std::as_const(parts_))
            QFile::remove(part);
    }

    // Writes the piece at the work path; the reason when it could not be cut or is not right.
    std::optional<QString> run()
    {
        const QString video = part(QStringLiteral("video.ts"));
        QStringList pieces;
        if (plan_.head_frames() > 0)
            pieces << part(QStringLiteral("head.ts"));
        pieces << part(QStringLiteral("copy.ts"));
        if (plan_.tail_frames() > 0)
            pieces << part(QStringLiteral("tail.ts"));
        if (plan_.head_frames() > 0 && !ffmpeg(head_arguments(pieces.first())))
            return failure_;
        cut_.progress(n_, 0.3 * length());
        if (!ffmpeg(copy_arguments(part(QStringLiteral("copy.ts")))))
            return failure_;
        if (source_.copies_open_gops() && plan_.head_frames() > 0 && !mark_splice(part(QStringLiteral("copy.ts"))))
            return QStringLiteral("复制段开头的关键帧无法标成接续点");
        if (plan_.tail_frames() > 0 && !ffmpeg(tail_arguments(pieces.last())))
            return failure_;
        cut_.progress(n_, 0.6 * length());
        const bool sound = !source_.sound_times.isEmpty() && cut_.context.choice != StreamChoice::video;
        if (sound && !ffmpeg(sound_arguments(part(QStringLiteral("sound.mka")))))
            return failure_;
        const QString subtitles = part(QStringLiteral("subtitles.mks"));
        const bool with_subtitles = has_subtitles();
        if (with_subtitles && !ffmpeg(subtitle_arguments(subtitles)))
            return failure_;
        if (!join(pieces, video))
            return QStringLiteral("拼接临时文件失败");
        QStringList args = {QStringLiteral("-y"), QStringLiteral("-copyts"), QStringLiteral("-i"), ffmpeg_file_argument(video)};
        if (sound)
            args << QStringLiteral("-i") << ffmpeg_file_argument(part(QStringLiteral("sound.mka")));
        if (with_subtitles)
            args << QStringLiteral("-i") << ffmpeg_file_argument(subtitles);
        // The source itself, for its title, artist and place: none of its streams is read.
        const int parts = 1 + (sound ? 1 : 0) + (with_subtitles ? 1 : 0);
        args << QStringLiteral("-i") << cut_.context.source;
        const ChapterOptions chapters = piece_chapter_options(cut_.context, cut_.segment(n_), parts + 1);
        args << chapters.input;
        args << QStringLiteral("-map") << QStringLiteral("0:v:0");
        if (sound)
            args << QStringLiteral("-map") << QStringLiteral("1:a");
        if (with_subtitles)
            args << QStringLiteral("-map") << QStringLiteral("%1:s").arg(sound ? 2 : 1);
        if (cut_.context.choice == StreamChoice::all) {
            // A piece without a cue still has the subtitle tracks, as a copied piece has;
            // the source's fonts go with them.
            if (!with_subtitles && !source_.subtitle_times.isEmpty())
                args << QStringLiteral("-map") << QStringLiteral("%1:s").arg(parts) << QStringLiteral("-frames:s")
                     << QStringLiteral("0");
            args << QStringLiteral("-map") << QStringLiteral("%1:t?").arg(parts);
        }
        args << QStringLiteral("-map_metadata") << QString::number(parts)
             << (chapters.output.isEmpty() ? QStringList{QStringLiteral("-map_chapters"), QStringLiteral("-1")} : chapters.output)
             << kept_creation_time(cut_.context);
        args << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-bsf:v") << without_delimiters(source_.hevc);
        // The parts hold the pictures as they were coded; the piece is shown turned as the source is.
        if (source_.rotation != 0)
            args << QStringLiteral("-metadata:s:v:0") << QStringLiteral("rotate=%1").arg(source_.rotation);
        // A timecode track to renumber for the piece, as fast mode's pieces have.
        for (const MediaStream &stream : cut_.context.streams) {
            if (stream.type == StreamType::video && !stream.attached_pic && !stream.timecode.isEmpty())
                args << QStringLiteral("-metadata:s:v:0") << QStringLiteral("timecode=") + stream.timecode;
        }
        args << QStringLiteral("-avoid_negative_ts") << QStringLiteral("make_zero") << ffmpeg_file_argument(cut_.work_path(n_));
        if (!ffmpeg(args))
            return failure_;
        cut_.progress(n_, 0.9 * length());
        return check();
    }

private:
    QString part(const QString &name)
    {
        const QString path = join_path(cut_.output_dir, cut_.work_stem() + QStringLiteral("-%1-").arg(n_) + name);
        if (!parts_.contains(path))
            parts_ << path;
        return path;
    }

    double length() const { return cut_.segment(n_).end - cut_.segment(n_).start; }

    // Where to seek so that decoding starts at the keyframe at `time`: seeking lands on the
    // keyframe at or before the time asked, and FFmpeg asks 3/23 s earlier than told where
    // a container does not seek by presentation time and the stream has B-frames (Matroska).
    QString seek_to_key(double time) const
    {
        double next_key = std::numeric_limits<double>::infinity();
        for (const SmartFrame &frame : source_.video) {
            if (frame.key && frame.pts > time + 1e-6)
                next_key = std::min(next_key, frame.pts);
        }
        return seconds(std::min(time + 3.0 / 23 + 0.3 * source_.frame_interval, (time + next_key) / 2));
    }

    // Where a seek lands anywhere (MPEG-TS), it is asked for well before the keyframe; decoding
    // starts at the first keyframe after it, and the frames are then picked by their times.
    QStringList opened(double key_time, bool exact) const
    {
        // Re-encoded frames stay as coded, as the copied ones are: FFmpeg would turn them upright.
        QStringList args = {QStringLiteral("-y"), QStringLiteral("-noautorotate")};
        if (!exact)
            args << QStringLiteral("-noaccurate_seek");
        args << QStringLiteral("-copyts");
        if (source_.seeks_to_keyframes)
            args << QStringLiteral("-ss") << seek_to_key(key_time);
        else if (key_time > early_seek)
            args << QStringLiteral("-ss") << seconds(key_time - early_seek);
        return args << QStringLiteral("-i") << cut_.context.source << QStringLiteral("-map") << QStringLiteral("0:V:0");
    }

    // A time of the cut timeline as "-copyts" runs see it.
    double as_read(double time) const { return time + source_.start_time; }

    // Re-encodes `count` pictures from picture `first` (presentation order): decoding starts at
    // the keyframe at or before it (in HEVC an open GOP's too: what a decoder starting there
    // drops is shown before it), and the pictures before it are dropped.
    QStringList encoded_arguments(int first, int count, const QString &output) const
    {
        const QList<double> keys = key_times(source_.video, source_.copies_open_gops());
        const double time = times_.at(first);
        const auto key = std::upper_bound(keys.begin(), keys.end(), time + 1e-4);
        const double key_time = key == keys.begin() ? times_.first() : *std::prev(key);
        QStringList args = opened(key_time, false);
        if (time > key_time + 1e-4 || !source_.seeks_to_keyframes)
            args << QStringLiteral("-vf")
                 << QStringLiteral("select=gte(t\\,%1)").arg(seconds(as_read(time) - 0.3 * source_.frame_interval));
        // The encoder keeps the source's time base: its own (one frame) would round pictures
        // off a grid that does not start at zero onto it, apart from the copied ones.
        return args << QStringLiteral("-frames:v") << QString::number(count) << source_.encoder
                    << QStringLiteral("-enc_time_base:v") << QStringLiteral("-1") << as_ts()
                    << ffmpeg_file_argument(output);
    }

    QStringList head_arguments(const QString &output) const
    {
        return encoded_arguments(plan_.first_frame, plan_.head_frames(), output);
    }

    // Packets before the time asked are kept: the seek lands on the keyframe just before it.
    // Where it may land before an earlier keyframe, packets whose decoding comes before the
    // keyframe's are dropped (its own decoding time is at most `reorder` frames, and as many
    // more as it has leading pictures, before its time), and the copy starts at the first
    // keyframe after.
    QStringList copy_arguments(const QString &output) const
    {
        QStringList args = opened(plan_.copy_start_time, true) << QStringLiteral("-c:v") << QStringLiteral("copy");
        double dropped = 0.0;
        if (source_.seeks_to_keyframes) {
            args << QStringLiteral("-copypriorss") << QStringLiteral("1");
        } else if (plan_.copy_start_time > 0) {
            dropped = as_read(plan_.copy_start_time) - (source_.reorder + plan_.leading + 1.5) * source_.frame_interval;
            args << QStringLiteral("-ss") << seconds(dropped);
        }
        // An open GOP's leading pictures come right after its keyframe, shown before it: the
        // copy's first packet is the keyframe, and every packet shown before it is left out.
        if (plan_.leading > 0)
            args << QStringLiteral("-bsf:v") << QStringLiteral("noise=drop=lt(pts\\,startpts)");
        return args << QStringLiteral("-frames:v") << QString::number(plan_.copied_frames()) << as_ts(parts_offset + dropped)
                    << ffmpeg_file_argument(output);
    }

    QStringList tail_arguments(const QString &output) const
    {
        return encoded_arguments(plan_.copy_end, plan_.tail_frames(), output);
    }

    // The sound from the frame nearest the cut to the one nearest the end, copied; "-copyts"
    // times are the file's own, the timeline's start added.
    QStringList sound_arguments(const QString &output) const
    {
        const QList<double> &sound = source_.sound_times;
        const double half = sound.size() > 1 ? (sound.last() - sound.first()) / (sound.size() - 1) / 2 : 0.0;
        const Segment &segment = cut_.segment(n_);
        QStringList args = {QStringLiteral("-y"), QStringLiteral("-copyts"), QStringLiteral("-itsoffset"), seconds(parts_offset),
                            QStringLiteral("-i"), cut_.context.source, QStringLiteral("-map"), QStringLiteral("0:a"),
                            QStringLiteral("-c"), QStringLiteral("copy")};
        // With "-copyts" the times asked for are the file's own, moved on with the other parts.
        // FFmpeg moves the times back by an output seek even so; the offset undoes it.
        const double shift = source_.start_time - half + parts_offset;
        const QString from = seconds(nearest(sound, segment.start) + shift);
        if (segment.start > 0.001)
            args << QStringLiteral("-ss") << from << QStringLiteral("-output_ts_offset") << from;
        if (!runs_to_end(cut_.context, segment))
            args << QStringLiteral("-to") << seconds(nearest(sound, segment.end) + shift);
        return args << QStringLiteral("-f") << QStringLiteral("matroska") << ffmpeg_file_argument(output);
    }

    // Whether a subtitle starts in the piece: a part without one is a file FFmpeg cannot read
    // back. A millisecond either side leans to a part too many, which fails the piece's cut
    // (cut again whole), never to a cue lost.
    bool has_subtitles() const
    {
        const Segment &segment = cut_.segment(n_);
        const double end = runs_to_end(cut_.context, segment) ? std::numeric_limits<double>::infinity() : segment.end + 1e-3;
        return cut_.context.choice == StreamChoice::all
               && std::any_of(source_.subtitle_times.begin(), source_.subtitle_times.end(),
                              [&](double time) { return time >= segment.start - 1e-3 && time < end; });
    }

    // The subtitles whose packets start within the piece, copied as fast mode places them, on
    // the parts' timeline (only Matroska sources have them here).
    QStringList subtitle_arguments(const QString &output) const
    {
        const Segment &segment = cut_.segment(n_);
        const double shift = source_.start_time + parts_offset;
        QStringList args = {QStringLiteral("-y"), QStringLiteral("-copyts"), QStringLiteral("-itsoffset"), seconds(parts_offset),
                            QStringLiteral("-i"), cut_.context.source, QStringLiteral("-map"), QStringLiteral("0:s"),
                            QStringLiteral("-c"), QStringLiteral("copy")};
        if (segment.start > 0.001) {
            const QString from = seconds(segment.start + shift);
            args << QStringLiteral("-ss") << from << QStringLiteral("-output_ts_offset") << from;
        }
        if (!runs_to_end(cut_.context, segment))
            args << QStringLiteral("-to") << seconds(segment.end + shift);
        return args << QStringLiteral("-f") << QStringLiteral("matroska") << ffmpeg_file_argument(output);
    }

    bool ffmpeg(const QStringList &arguments)
    {
        cut_.command(arguments);
        FfmpegOutput output;
        ToolRun run{cut_.ffmpeg_path, with_progress(arguments)};
        run.stop = cut_.stop_flag();
        const LineRunEnd end = run_by_lines(run, [&](const QString &line) { output.read(line); });
        if (!end.failed && !end.crashed && end.exit_code == 0)
            return true;
        cut_.out_of_space |= output.out_of_space;
        failure_ = end.failed ? end.error : output.reason(2).join(QStringLiteral(" | "));
        if (failure_->isEmpty())
            failure_ = exit_status_text(end.exit_code, end.crashed);
        return false;
    }

    // Other pictures come before the copy: an HEVC copy that starts at an open GOP's keyframe
    // (CRA) is marked as a broken link (BLA), so that a decoder starts a new coded sequence
    // there, with the source's own parameter sets. A copy from an IDR needs nothing; one that
    // should start at a CRA and does not is cut again whole.
    bool mark_splice(const QString &path)
    {
        QFile copy(path);
        if (!copy.open(QIODevice::ReadWrite))
            return false;
        const QByteArray start = copy.read(1 << 20);
        const std::optional<qsizetype> header = first_cra_header(start);
        if (!header)
            return plan_.leading == 0;
        const char marked = as_broken_link(start.at(*header));
        marked_splice_ = copy.seek(*header) && copy.write(&marked, 1) == 1 && copy.flush();
        return marked_splice_;
    }

    bool join(const QStringList &inputs, const QString &output) const
    {
        QFile joined(output);
        if (!joined.open(QIODevice::WriteOnly))
            return false;
        for (const QString &input : inputs) {
            QFile part(input);
            if (!part.open(QIODevice::ReadOnly))
                return false;
            while (!part.atEnd()) {
                const QByteArray chunk = part.read(1 << 20);
                if (joined.write(chunk) != chunk.size())
                    return false;
            }
        }
        return joined.flush();
    }

    // The copied keyframes' times in the piece, from its first picture, in decode order.
    QList<double> copied_key_times() const
    {
        QList<double> keys;
        for (int i = 0; i < plan_.copied_frames(); ++i) {
            const SmartFrame &frame = source_.video.at(plan_.copied_packet(i));
            if (frame.key)
                keys.append(frame.pts - times_.at(plan_.first_frame));
        }
        return keys;
    }

    // The inputs the piece's picture is decoded from besides the one it is listed from (none:
    // that one, whole). The copied packets between the first
    // copied GOP and the last are the source's own, byte for byte, and decode as the source's
    // do: only the joins are decoded, the head with the first copied GOP and the last copied GOP
    // with the tail, where a container's seeks land on keyframes. A long piece decoded whole
    // took as long as its copy took to write several times over.
    QStringList decoded_inputs(const QString &piece) const
    {
        const QList<double> keys = copied_key_times();
        if (!source_.seeks_to_keyframes || keys.size() < 3)
            return {};
        const double head_end = keys.at(1) + source_.frame_interval;
        const double tail_start = std::max(keys.last() - source_.frame_interval / 2, head_end);
        return {QStringLiteral("-t"), seconds(head_end), QStringLiteral("-i"), piece,
                QStringLiteral("-ss"), seconds(tail_start), QStringLiteral("-i"), piece};
    }

    // The piece holds the planned frames, its copied packets are the source's byte for byte
    // (parameter sets aside), and it decodes without one error.
    std::optional<QString> check()
    {
        // One run: the packets listed as they are copied, and the picture decoded beside them.
        const QString piece = ffmpeg_file_argument(cut_.work_path(n_));
        const QStringList listed = {QStringLiteral("-map"), QStringLiteral("0:V:0"), QStringLiteral("-c"), QStringLiteral("copy"),
                                    QStringLiteral("-bsf:v"), without_parameter_sets(source_.hevc), QStringLiteral("-copyinkf")};
        const QStringList inputs = decoded_inputs(piece);
        const int decoded_from = inputs.isEmpty() ? 0 : 1;
        QStringList decoded;
        for (int input = decoded_from; input <= int(inputs.count(QStringLiteral("-i"))); ++input)
            decoded << QStringLiteral("-map") << QStringLiteral("%1:V:0").arg(input) << QStringLiteral("-f")
                    << QStringLiteral("null") << QStringLiteral("-");
        QStringList lines;
        QStringList errors;
        const LineRunEnd read = run_by_lines(
            {cut_.ffmpeg_path,
             QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-xerror"), QStringLiteral("-i"), piece}
                 + inputs + listed + framecrc_output(QStringLiteral("-")) + decoded,
             false, cut_.stop_flag()},
            [&](const QString &line) {
                if (!line.trimmed().isEmpty())
                    errors << line;
            },
            nullptr, [&](const QString &line) { lines << line; });
        if (read.failed || (read.exit_code != 0 && errors.isEmpty()))
            return QStringLiteral("读不出切好的片段");
        if (read.exit_code != 0 || !errors.isEmpty())
            return QStringLiteral("解码出错：") + left_chars(errors.value(0), 120);
        const PacketListing video = parse_framecrc(lines, StreamKind::video);
        if (video.packets.size() != plan_.frames())
            return QStringLiteral("画面帧数应为 %1 帧，实际 %2 帧").arg(plan_.frames()).arg(video.packets.size());
        for (int i = 0; i < plan_.copied_frames(); ++i) {
            const Packet &packet = video.packets.at(plan_.head_frames() + i);
            const int at = plan_.copied_packet(i);
            // A keyframe marked as a broken link differs from the source in that one field.
            const bool same = (marked_splice_ && i == 0) || packet.crc == source_.video_crc.at(at);
            if (!same || packet.size != source_.video_size.at(at))
                return QStringLiteral("复制的第 %1 个画面包和源文件的不一样").arg(i + 1);
        }
        return std::nullopt;
    }

    FileCut &cut_;
    const int n_;
    const SmartSource &source_;
    const SmartPiecePlan plan_;
    const QList<double> times_;
    QStringList parts_;
    std::optional<QString> failure_;
    bool marked_splice_ = false;
};

// Cuts piece n around its cuts, or whole where it cannot be; false when a stop ended it.
bool cut_one_smart(FileCut &cut, const SmartSource &source, int n)
{
    const Segment &segment = cut.segment(n);
    const double end = runs_to_end(cut.context, segment) ? std::numeric_limits<double>::infinity() : segment.end;
    const std::optional<SmartPiecePlan> plan = plan_smart_piece(source.video, segment.start, end, source.copies_open_gops());
    if (!plan || !plan->copies()) {
        cut.line(QStringLiteral("  片段 %1 里没有能直接复制的关键帧段，整段重新编码").arg(n));
    } else {
        cut.begin(n, false);
        std::optional<QString> problem = SmartPieceCut(cut, n, source, *plan).run();
        if (cut.stopping()) {
            QFile::remove(cut.work_path(n));
            cut.fail(n, PieceEnd::stopped);
            return false;
        }
        if (!problem && cut.finish(n, false))
            return true;
        QFile::remove(cut.work_path(n));
        if (cut.stopping())
            return false;
        if (cut.out_of_space) {
            cut.line(QStringLiteral("  ") + out_of_space_text());
            cut.fail(n);
            return true;
        }
        cut.line(QStringLiteral("  片段 %1 只重编切点附近没成功（%2），改为整段重新编码")
                     .arg(n)
                     .arg(problem.value_or(QStringLiteral("检查没通过"))));
    }
    return cut_pieces(cut, {n}, PieceForm::reencode, 0.0, true);
}

} // namespace

bool cut_smart_pieces(FileCut &cut, const SmartSource &source, const QList<int> &numbers)
{
    // Its encodings are a few seconds each, too short to fill the cores: the next piece is
    // cut beside the one at work.
    std::unique_ptr<PieceAhead<bool>> ahead;
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        const int n = numbers.at(i);
        const std::unique_ptr<PieceAhead<bool>> mine = ahead && ahead->n() == n ? std::move(ahead) : nullptr;
        if (cut.stopping()) {
            // A piece begun beside the one before is reported only where it was written.
            if (mine)
                mine->settle(cut);
            return false;
        }
        if (two_pieces_at_a_time() && i + 1 < numbers.size() && !cut.stopping())
            ahead = std::make_unique<PieceAhead<bool>>(cut, numbers.at(i + 1), [&source](FileCut &own, int next) {
                return cut_one_smart(own, source, next);
            });
        if (!(mine ? mine->drain(cut) : cut_one_smart(cut, source, n))) {
            if (ahead)
                ahead->settle(cut);
            return false;
        }
        if (cut.out_of_space) {
            end_for_lack_of_space(cut, ahead, numbers, i);
            return true;
        }
    }
    return true;
}
