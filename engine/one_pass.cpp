#include "file_cut.h"
#include "file_plan.h"

#include "ffmpeg_output.h"

#include "folders.h"
#include "packets.h"
#include "piece_read_ahead.h"
#include "probe.h"
#include "stream_map.h"
#include "text_util.h"
#include "tool_run.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <utility>

// Cutting a plan of consecutive pieces by stream copy in a single FFmpeg run: its segment
// muxer reads the file once and starts every piece at a key packet, so no piece repeats
// or loses a frame whatever the container's seek index holds.

namespace {

// Sound is cut at the first packet at or after the time: up to one packet later.
constexpr double sound_tolerance = 0.15;

// One line of the segment list: "name,start,end" (the name quoted when it holds a comma).
struct ListedPiece {
    QString name;
    std::optional<double> start;
    std::optional<double> end;
};

std::optional<double> listed_time(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // A piece starting at a packet without a time is listed with a huge negative number.
    if (!ok || !std::isfinite(value) || value < -1.0)
        return std::nullopt;
    return value;
}

std::optional<ListedPiece> parse_list_line(const QString &line)
{
    const qsizetype second = line.lastIndexOf(QLatin1Char(','));
    const qsizetype first = second > 0 ? line.lastIndexOf(QLatin1Char(','), second - 1) : -1;
    if (first < 0)
        return std::nullopt;
    QString name = line.left(first);
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return ListedPiece{name, listed_time(line.mid(first + 1, second - first - 1)),
                       listed_time(line.mid(second + 1))};
}

class OnePass {
public:
    explicit OnePass(FileCut &cutter) : cutter_(cutter), read_ahead_(cutter.ffmpeg_path, cutter.stop_flag()) {}

    OnePassOutcome run()
    {
        const OnePassCuts cuts = choose_cuts();
        const QString pattern = escape_percent(ffmpeg_file_argument(join_path(cutter_.output_dir, cutter_.work_stem())))
                                + QStringLiteral("_part%03d.") + escape_percent(cutter_.ext);
        const QStringList arguments = with_progress(one_pass_arguments(cutter_.context, pattern, cuts));
        cutter_.command(arguments);
        cutter_.begin(1, false);

        ToolRun run{cutter_.ffmpeg_path, arguments};
        run.stop = cutter_.stop_flag();
        const LineRunEnd end = run_by_lines(
            run, [this](const QString &line) { on_status(line); }, &halt_,
            [this](const QString &line) { on_listed(line); });
        return finish(end);
    }

private:
    OnePassCuts choose_cuts()
    {
        OnePassCuts cuts;
        const auto video = cutter_.context.is_audio
                               ? std::nullopt
                               : list_packets(cutter_.context.source, cutter_.ffmpeg_path, StreamKind::video,
                                              cutter_.stop_flag());
        const bool has_video = video && !video->packets.isEmpty();
        cuts.reference_stream = has_video ? QStringLiteral("V:0") : QStringLiteral("a:0");
        if (has_video) {
            keys_have_times_ = video->keys_have_pts();
            tolerance_ = std::max(0.001, video->frame_interval() / 2);
            main_times_ = video->frame_times();
            open_keys_ = video->open_key_times();
        } else {
            tolerance_ = sound_tolerance;
            if (const auto sound = list_packets(cutter_.context.source, cutter_.ffmpeg_path, StreamKind::audio,
                                                cutter_.stop_flag()))
                main_times_ = sound->frame_times();
        }
        for (int n = 2; n <= cutter_.total(); ++n) {
            const double start = cutter_.segment(n).start;
            cuts.times.append(start);
            if (const auto number = has_video ? video->key_packet_number(start) : std::nullopt)
                cuts.packet_numbers.append(*number);
        }
        // Counting packets is exact whatever the timestamps; it needs every cut on a keyframe.
        if (cuts.packet_numbers.size() != cuts.times.size())
            cuts.packet_numbers.clear();
        else
            cuts.times.clear();
        if (!cuts.packet_numbers.isEmpty() || (has_video && cutter_.total() == 1))
            cutter_.first_packets = QList<int>{0} + cuts.packet_numbers;
        return cuts;
    }

    void on_status(const QString &line)
    {
        check_read();
        const int n = listed_ + 1;
        // The piece FFmpeg cuts is the one the log shows once every piece before it is checked.
        if (output_.read(line) && output_.time && n <= cutter_.total() && n == checked_ + 1)
            cutter_.progress(n, *output_.time - cutter_.segment(n).start);
    }

    void on_listed(const QString &line)
    {
        const std::optional<ListedPiece> piece = parse_list_line(line);
        if (!piece)
            return;
        const int n = ++listed_;
        if (n > cutter_.total()) {
            // FFmpeg went on where the plan ends: what it wrote here is missing from the last piece.
            QFile::remove(join_path(cutter_.output_dir, piece->name));
            return;
        }
        pending_.append({n, *piece});
        read_ahead_.add(cutter_.work_path(n));
        check_read();
    }

    // Whether the last piece holds all FFmpeg wrote after its start: no piece came after it.
    bool last_piece_whole() const { return listed_ <= cutter_.total(); }

    // Checks, in order, the pieces FFmpeg has finished and that have been read back: the
    // reading goes on beside the cut, and pieces that come out together (short ones) are
    // read in one FFmpeg run, not one each.
    void check_read()
    {
        // The last piece waits for FFmpeg's end, which says whether anything followed it.
        const qsizetype last_waits = !pending_.isEmpty() && pending_.last().first == cutter_.total();
        check_first(std::min(read_ahead_.read() - taken_, pending_.size() - last_waits));
    }

    void check_first(qsizetype count)
    {
        if (halt_)
            return;
        for (qsizetype i = 0; i < count && !pending_.isEmpty(); ++i) {
            const auto [n, piece] = pending_.takeFirst();
            ++taken_;
            if (!check(n, piece)) {
                halt_ = true;
                return;
            }
            checked_ = n;
            if (n == cutter_.total())
                return;
            if (cutter_.stopping()) {
                halt_ = true;
                return;
            }
            cutter_.begin(n + 1, false);
        }
    }

    // False when a stop came while the piece was checked: it is the piece the stop left unfinished.
    bool check(int n, const ListedPiece &piece)
    {
        const Segment &planned = cutter_.segment(n);
        const bool last = n == cutter_.total();
        const auto off = [&](std::optional<double> listed, double wanted) {
            return keys_have_times_ && listed && std::abs(*listed - wanted) > tolerance_;
        };
        // The first piece begins and the last ends where the file does, whatever the plan's rounding.
        const bool end_off = !last && off(piece.end, planned.end) && !gap_before(piece.end, planned.end);
        const bool start_off = n > 1 && off(piece.start, planned.start) && !gap_after(planned.start, piece.start);
        if (start_off || end_off) {
            // A piece ended early by a full disk is no cut in the wrong place.
            if (!output_.out_of_space)
                cutter_.line(QStringLiteral("  实际切在 %1–%2 秒，与计划 %3–%4 秒不符，稍后重切这一段")
                                 .arg(fixed_decimals(piece.start.value_or(0), 3),
                                      fixed_decimals(piece.end.value_or(0), 3),
                                      fixed_decimals(planned.start, 3), fixed_decimals(planned.end, 3)));
            QFile::remove(cutter_.work_path(n));
            redo_.append(n);
            return true;
        }
        if (n > 1 && opens_gop(planned.start)) {
            cutter_.line(QStringLiteral("  这一段从开放式 GOP 的关键帧开始：它之前显示的几帧存放在它之后，复制下来与上一段重复且解不出，稍后重切这一段"));
            QFile::remove(cutter_.work_path(n));
            redo_.append(n);
            return true;
        }
        if (QFileInfo(cutter_.work_path(n)).size() <= 0) {
            QFile::remove(cutter_.work_path(n));
            redo_.append(n);
            return true;
        }
        if (covers_ && !give_covers(cutter_, n)) {
            QFile::remove(cutter_.work_path(n));
            if (cutter_.stopping())
                return false;
            redo_.append(n);
            return true;
        }
        if (cutter_.finish(n, true))
            return true;
        if (cutter_.stopping())
            return false;
        // A piece that fails its check is cut again by re-encoding.
        redo_.append(n);
        return true;
    }

    // Whether the source has no picture (no sound, where it has no picture) from `listed` up to
    // `planned`: frames dropped before the cut, or a hole in the sound, so that a piece ends
    // early and still holds every packet before it. The piece's own last picture began a frame
    // before `listed`, which may be less than the tolerance.
    bool gap_before(std::optional<double> listed, double planned) const
    {
        if (!listed || *listed > planned || main_times_.isEmpty())
            return false;
        const auto next = std::lower_bound(main_times_.begin(), main_times_.end(), *listed - 0.001);
        return next == main_times_.end() || *next >= planned - tolerance_;
    }

    // Whether the source has nothing from `planned` up to `listed`: a piece that starts after a
    // hole starts where the source goes on.
    bool gap_after(double planned, std::optional<double> listed) const
    {
        if (!listed || *listed < planned || main_times_.isEmpty())
            return false;
        const auto next = std::lower_bound(main_times_.begin(), main_times_.end(), planned - tolerance_);
        return next != main_times_.end() && *next >= *listed - 0.001;
    }

    // Whether the piece starts at an open GOP's keyframe, which leads pictures shown before it.
    bool opens_gop(double start) const
    {
        return std::any_of(open_keys_.begin(), open_keys_.end(),
                           [&](double key) { return std::abs(key - start) <= tolerance_; });
    }

    OnePassOutcome finish(const LineRunEnd &end)
    {
        if (!cutter_.stopping() && read_ahead_.wait_for_all()) {
            check_first(pending_.size() - (last_piece_whole() ? 0 : 1));
            if (!last_piece_whole() && !pending_.isEmpty() && !halt_) {
                const int n = pending_.takeFirst().first;
                cutter_.line(QStringLiteral("  FFmpeg 在计划的结尾之后又切出了 %1 段，片段 %2 不完整，稍后重切这一段")
                                 .arg(listed_ - cutter_.total())
                                 .arg(n));
                QFile::remove(cutter_.work_path(n));
                redo_.append(n);
                checked_ = n;
            }
        }
        // No piece is removed while FFmpeg may still be reading it.
        read_ahead_.finish();
        const int unfinished = checked_ + 1;
        OnePassOutcome outcome;
        if (halt_ || (end.failed && cutter_.stopping())) {
            // Pieces FFmpeg wrote after it are not checked, so not kept: those it listed, and
            // those it finished or was writing, but had not listed yet, when it was stopped.
            for (int n = unfinished + 1; n <= cutter_.total(); ++n)
                QFile::remove(cutter_.work_path(n));
            if (unfinished <= cutter_.total()) {
                QFile::remove(cutter_.work_path(unfinished));
                cutter_.line(QStringLiteral("  已停止：片段 %1 没切完，未完成的文件已删除").arg(unfinished));
                cutter_.fail(unfinished, PieceEnd::stopped);
            }
            outcome.halted = true;
            return outcome;
        }
        if (end.failed || end.crashed || end.exit_code != 0) {
            for (const QString &line : failure_lines(end, output_))
                cutter_.line(line);
            outcome.reason = QStringLiteral("  一次切完没有成功");
            cutter_.out_of_space = output_.out_of_space;
        } else if (output_.heard() && !output_.wrote_media()) {
            outcome.reason = QStringLiteral("  源文件里读不出可以流复制的画面或声音");
        } else {
            outcome.reason = QStringLiteral("  流复制没能在计划的关键帧处切开");
        }
        for (int n = unfinished; n <= cutter_.total(); ++n) {
            QFile::remove(cutter_.work_path(n));
            redo_.append(n);
        }
        outcome.redo = redo_;
        return outcome;
    }

    FileCut &cutter_;
    std::atomic<bool> halt_{false};
    int listed_ = 0;  // pieces FFmpeg has listed as finished
    int checked_ = 0; // of those, the pieces checked (kept or to be cut again)
    QList<std::pair<int, ListedPiece>> pending_; // listed, not yet checked
    qsizetype taken_ = 0;                          // pieces taken from pending_ to be checked
    QList<int> redo_;
    FfmpegOutput output_;
    PieceReadAhead read_ahead_;
    const bool covers_ = covers_carried(cutter_.context.streams, cutter_.ext, cutter_.context.choice) > 0;
    bool keys_have_times_ = true;
    double tolerance_ = 0.001;
    QList<double> main_times_; // the source's pictures, or its sound's packets where it has no
                               // picture, ascending
    QList<double> open_keys_;   // the source's keyframes that lead pictures shown before them
};

} // namespace

OnePassOutcome cut_in_one_pass(FileCut &cut)
{
    return OnePass(cut).run();
}
