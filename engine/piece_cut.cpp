#include "file_cut.h"

#include "ffmpeg_output.h"
#include "folders.h"
#include "packets.h"
#include "probe.h"
#include "stream_map.h"
#include "text_util.h"
#include "tool_run.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

// Cutting pieces one FFmpeg run each: the re-encoded forms, and stream copy where one
// pass cannot cut the plan.

namespace {

// Pieces in a row that come out empty, past the end of what was written, before the
// rest of an impossible plan is given up.
constexpr int empty_pieces_to_stop = 3;
constexpr int size_attempts = 4;
// Once this many pieces of a file have missed their cut after a seek, the rest are cut from
// two keyframes before their cuts straight away: a TV recording's seeks miss all over it.
constexpr int seeks_missed_to_go_further_back = 2;
constexpr double mebibyte = 1024.0 * 1024.0;

struct PieceRun {
    LineRunEnd end;
    FfmpegOutput output;
};

PieceRun run_piece(FileCut &cut, int n, const QStringList &arguments)
{
    PieceRun piece;
    ToolRun run{cut.ffmpeg_path, arguments};
    run.stop = cut.stop_flag();
    piece.end = run_by_lines(run, [&](const QString &line) {
        if (piece.output.read(line) && piece.output.time)
            cut.progress(n, *piece.output.time);
    });
    return piece;
}

bool failed_run(const LineRunEnd &end)
{
    return end.failed || end.crashed || end.exit_code != 0;
}

// Whether the written file holds any picture or sound: from what the run said, else
// from a look at the file itself.
bool holds_media(const FileCut &cut, const QString &path, const FfmpegOutput &output)
{
    if (output.heard())
        return output.wrote_media();
    return parse_duration(probe_media(ffmpeg_file_argument(path), cut.ffmpeg_path)) > 0;
}

struct PieceOutcome {
    PieceEnd end = PieceEnd::failed;
    double content_seconds = 0.0; // how much of the source the written piece holds
};

// The video rate of a size-form command, for capping its peaks on a retry.
std::optional<QString> video_rate_of(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("-b:v"));
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(at + 1);
}

class PieceCut {
public:
    PieceCut(FileCut &cut, int n, PieceForm form, double target_mb)
        : cut_(cut), n_(n), form_(form), target_mb_(target_mb), target_(target_mb), path_(cut.work_path(n))
    {
    }

    PieceOutcome run()
    {
        if (form_ == PieceForm::size)
            cut_.line(QStringLiteral("  目标大小: %1MB | %2: 由总码率推算")
                          .arg(fixed_decimals(target_mb_, 0),
                               cut_.context.is_audio ? QStringLiteral("音频码率") : QStringLiteral("视频码率")));
        if (*cut_.seeks_missed >= seeks_missed_to_go_further_back && next_approach() == Approach::keyframes_before)
            approach_ = Approach::keyframes_before;
        for (int attempt = 1;; ++attempt) {
            const QStringList arguments = command(path_);
            cut_.command(arguments);
            const PieceRun run = run_piece(cut_, n_, arguments);
            if (const std::optional<PieceOutcome> done = judge(run))
                return *done;
            // The container's seeking landed elsewhere: from further back, or from the start.
            if (const auto further = wrong_frames_ || unseekable_ || late_ || misplaced_ ? next_approach() : std::nullopt) {
                if (approach_ == Approach::seek && cut_.seeks_missed->fetch_add(1) + 1 == seeks_missed_to_go_further_back)
                    cut_.line(QStringLiteral("  这个文件跳转不准：后面的片段都直接从切点前两个关键帧起解码"));
                approach_ = *further;
                cut_.line(approach_ == Approach::keyframes_before
                              ? QStringLiteral("  这个文件跳转不准，改为从切点前两个关键帧起解码重切这一段")
                              : QStringLiteral("  这个文件跳转不准，改为从头解码重切这一段"));
                continue;
            }
            if (wrong_frames_ || !lower_rate(attempt, arguments))
                return failed_keeping_file();
        }
    }

private:
    QStringList command(const QString &output) const
    {
        return with_progress(piece_arguments(form_, cut_.context, cut_.segment(n_), ffmpeg_file_argument(output),
                                             target_, extra_, approach_));
    }

    // The piece's end, or nothing when it is to be cut again.
    std::optional<PieceOutcome> judge(const PieceRun &run)
    {
        const QFileInfo written(path_);
        wrong_frames_.reset();
        unseekable_ = false;
        misplaced_ = false;
        late_.reset();
        if (run.end.failed && cut_.stopping()) {
            QFile::remove(path_);
            cut_.line(QStringLiteral("  已停止：片段 %1 没切完，未完成的文件已删除").arg(n_));
            return failed(PieceEnd::stopped);
        }
        if (failed_run(run.end) || !written.exists()) {
            if (failed_run(run.end)) {
                for (const QString &line : failure_lines(run.end, run.output))
                    cut_.line(line);
            }
            QFile::remove(path_);
            if (run.output.out_of_space) {
                cut_.out_of_space = true;
                return failed(PieceEnd::failed);
            }
            if (retry_from_further_back())
                return std::nullopt;
            return failed(PieceEnd::failed);
        }
        if (written.size() == 0 || !holds_media(cut_, path_, run.output)) {
            cut_.line(QStringLiteral("  片段里没有画面也没有声音（源文件可能在这之前就结束了）"));
            QFile::remove(path_);
            if (retry_from_further_back())
                return std::nullopt;
            return failed(PieceEnd::empty);
        }
        if ((wrong_frames_ = wrong_frame_count(run.output))) {
            cut_.line(*wrong_frames_);
            return std::nullopt;
        }
        if ((late_ = started_late())) {
            cut_.line(QStringLiteral("  这一段从切点后 %1 秒的画面才开始，开头这段声音丢了").arg(fixed_decimals(*late_, 3)));
            return std::nullopt;
        }
        if (form_ == PieceForm::size && written.size() > target_mb_ * mebibyte) {
            size_ = written.size();
            media_bytes_ = run.output.media_kb ? std::optional(qint64(*run.output.media_kb) * 1024) : std::nullopt;
            return std::nullopt;
        }
        // A re-encoded piece cut after a seek that shows other pictures than planned: the
        // seek landed elsewhere (an open GOP in MPEG-TS), and decoding from further back may cut it.
        const bool may_retry = form_ != PieceForm::copy && next_approach();
        if (covers_carried(cut_.context.streams, cut_.context.ext, cut_.context.choice) > 0
            && cut_after_decoding(form_, cut_.context, cut_.segment(n_), approach_))
            give_covers(cut_, n_); // without them the check fails the piece
        QString problem;
        if (!cut_.finish(n_, form_ == PieceForm::copy, may_retry ? &problem : nullptr)) {
            if (!problem.isEmpty()) {
                cut_.line(QStringLiteral("  检查没通过：") + problem);
                misplaced_ = true;
                return std::nullopt;
            }
            return failed(cut_.stopping() ? PieceEnd::stopped : PieceEnd::failed);
        }
        // FFmpeg's last time is where the last picture starts; it shows for one frame more.
        const double length = cut_.segment(n_).end - cut_.segment(n_).start;
        const double heard = run.output.time ? *run.output.time + cut_.context.frame_interval : length;
        return PieceOutcome{PieceEnd::written, std::min(heard, length)};
    }

    // A piece of the size form that came out over its target: a lower rate, from the
    // overshoot measured, with its peaks capped; false when the rate cannot go lower.
    // What does not shrink with the rate (a Matroska's fonts, subtitles, the container)
    // is taken off the target first.
    bool lower_rate(int attempt, const QStringList &arguments)
    {
        if (attempt == size_attempts)
            return false;
        const double encoded = media_bytes_ && *media_bytes_ > 0 ? double(std::min(*media_bytes_, size_)) : double(size_);
        const double fixed = double(size_) - encoded;
        const double room = target_mb_ * mebibyte * 0.95 - fixed;
        if (room <= 0) {
            cut_.line(QStringLiteral("  片段里不随码率变小的部分（字体等附件、字幕、容器）就有 %1，目标 %2MB 放不下")
                          .arg(format_size(qint64(fixed)), fixed_decimals(target_mb_, 0)));
            return false;
        }
        target_ *= room / encoded;
        if (const auto rate = video_rate_of(piece_arguments(form_, cut_.context, cut_.segment(n_), path_, target_)))
            extra_ = {QStringLiteral("-maxrate"), *rate, QStringLiteral("-bufsize"), *rate};
        if (command(path_) == arguments)
            return false;
        cut_.line(QStringLiteral("  片段 %1 超过目标 %2MB，降低码率重新压缩（第 %3 次）")
                      .arg(format_size(size_), fixed_decimals(target_mb_, 0))
                      .arg(attempt + 1));
        return true;
    }

    // A run that failed or wrote nothing after seeking: decoding from further back may still cut it.
    bool retry_from_further_back()
    {
        unseekable_ = next_approach().has_value();
        return unseekable_;
    }

    // The way to the cut to try after this one: from two keyframes before it, then from the
    // start; only one that makes another command.
    std::optional<Approach> next_approach() const
    {
        if (form_ == PieceForm::copy)
            return std::nullopt;
        const CutContext &context = cut_.context;
        const Segment &segment = cut_.segment(n_);
        const auto differs = [&](Approach a, Approach b) {
            return piece_arguments(form_, context, segment, {}, 0.0, {}, a)
                   != piece_arguments(form_, context, segment, {}, 0.0, {}, b);
        };
        if (approach_ == Approach::seek && differs(Approach::keyframes_before, Approach::seek)
            && differs(Approach::keyframes_before, Approach::from_start))
            return Approach::keyframes_before;
        if (approach_ != Approach::from_start && differs(Approach::from_start, approach_))
            return Approach::from_start;
        return std::nullopt;
    }

    PieceOutcome failed_keeping_file()
    {
        if (wrong_frames_) {
            QFile::remove(path_);
        } else {
            cut_.line(QStringLiteral("  ✘ 降到最低码率仍有 %1，超过目标 %2MB；文件已保留，记为失败")
                          .arg(format_size(size_), fixed_decimals(target_mb_, 0)));
            keep_over_target();
        }
        cut_.fail(n_);
        return {PieceEnd::failed, 0.0};
    }

    // An over-size piece is kept for the user to judge, under a name that says so rather
    // than a piece's name.
    void keep_over_target()
    {
        const auto [stem, ext] = split_name(cut_.name(n_));
        const QString kept = join_path(cut_.output_dir, stem + QStringLiteral("（超出目标）.") + ext);
        QString error;
        const QString placed = place_piece(path_, kept, {}, &error);
        if (placed.isEmpty())
            QFile::remove(path_);
        else
            cut_.line(QStringLiteral("  保留为 ") + file_name_of(placed));
    }

    PieceOutcome failed(PieceEnd end)
    {
        QFile::remove(path_);
        cut_.fail(n_, end);
        return {end, 0.0};
    }

    // A re-encoded picture track holds exactly the source's frames of its span.
    std::optional<QString> wrong_frame_count(const FfmpegOutput &output) const
    {
        const std::optional<int> expected = expected_frames(form_, cut_.context, cut_.segment(n_));
        if (!expected || !output.frames || *output.frames == *expected)
            return std::nullopt;
        return QStringLiteral("  画面帧数与源文件这一段不符：应为 %1 帧，实际 %2 帧").arg(*expected).arg(*output.frames);
    }

    // Where the source shows no new picture for a while after the cut (a still stretch that
    // Theora left out, frames dropped), FFmpeg's seeking can start the piece where the next
    // picture is, picture and sound alike, and the sound up to it is lost: the seconds lost,
    // from where the piece's first picture comes against where it should.
    std::optional<double> started_late() const
    {
        const CutContext &context = cut_.context;
        const QList<double> &times = context.frame_times;
        if (form_ == PieceForm::copy || context.is_audio || approach_ != Approach::seek || times.isEmpty() || !context.frame_times_shown
            || !seeking_can_be_avoided(form_, context, cut_.segment(n_)))
            return std::nullopt;
        const double cut = between_frames(times, cut_.segment(n_).start, start_share, context.frame_interval);
        const auto next = std::lower_bound(times.begin(), times.end(), cut);
        if (next == times.end() || *next - cut <= context.frame_interval / 2)
            return std::nullopt;
        const auto streams = list_streams(path_, cut_.ffmpeg_path, true, cut_.stop_flag());
        std::optional<double> picture;
        std::optional<double> sound;
        for (const StreamPackets &stream : streams.value_or(QList<StreamPackets>{})) {
            std::optional<double> &first = stream.kind == StreamKind::video ? picture : sound;
            for (const double time : stream.listing.frame_times())
                first = std::min(first.value_or(time), time);
        }
        if (!picture || !sound)
            return std::nullopt;
        // A piece that opens inside a held picture shows it from its start.
        const double lead = held_picture(context, cut_.segment(n_).start) ? 0.0 : *next - cut;
        const double late = lead - (*picture - std::max(*sound, 0.0));
        return late > context.frame_interval / 2 ? std::optional(late) : std::nullopt;
    }

    FileCut &cut_;
    const int n_;
    const PieceForm form_;
    const double target_mb_;
    double target_;
    QStringList extra_;
    Approach approach_ = Approach::seek;
    bool unseekable_ = false; // the last run failed or wrote nothing after seeking
    bool misplaced_ = false;  // the last run's piece, cut after seeking, failed its check
    std::optional<QString> wrong_frames_;
    std::optional<double> late_; // the last run's piece started late
    qint64 size_ = 0;
    std::optional<qint64> media_bytes_; // of size_, the pictures and sound FFmpeg wrote
    const QString path_;
};

// One encoding leaves cores idle: sound is encoded on one, and x264 fills and drains its
// frame threads at each piece's ends (720p cut every 5 s used 1.7 of 2 cores, 3.9 of 15;
// pieces of 40 s still 1.8 of 2). Where there are two cores, the next piece is encoded
// beside the one at work.
bool pieces_alongside(PieceForm form)
{
    return form != PieceForm::copy && two_pieces_at_a_time();
}

} // namespace

bool cut_pieces(FileCut &cut, const QList<int> &numbers, PieceForm form, double target_mb, bool reencoded)
{
    const bool alongside = pieces_alongside(form);
    std::unique_ptr<PieceAhead<PieceOutcome>> ahead;
    double content_end = 0.0;
    int empty_in_a_row = 0;
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        const int n = numbers.at(i);
        const std::unique_ptr<PieceAhead<PieceOutcome>> mine = ahead && ahead->n() == n ? std::move(ahead) : nullptr;
        if (cut.stopping()) {
            // A piece begun beside the one before is reported only where it was written.
            if (mine)
                mine->settle(cut);
            return false;
        }
        if (alongside && i + 1 < numbers.size() && !cut.stopping())
            ahead = std::make_unique<PieceAhead<PieceOutcome>>(cut, numbers.at(i + 1), [=](FileCut &own, int next) {
                own.begin(next, reencoded);
                return PieceCut(own, next, form, target_mb).run();
            });
        PieceOutcome outcome;
        if (mine) {
            outcome = mine->drain(cut);
        } else {
            cut.begin(n, reencoded);
            outcome = PieceCut(cut, n, form, target_mb).run();
        }
        const Segment &segment = cut.segment(n);
        if (outcome.end == PieceEnd::stopped) {
            if (ahead)
                ahead->settle(cut);
            return false;
        }
        if (cut.out_of_space) {
            end_for_lack_of_space(cut, ahead, numbers, i);
            return true;
        }
        if (outcome.end == PieceEnd::written) {
            content_end = std::max(content_end, segment.start + outcome.content_seconds);
            empty_in_a_row = 0;
        } else if (outcome.end == PieceEnd::empty && segment.start >= content_end) {
            ++empty_in_a_row;
        }
        if (empty_in_a_row == empty_pieces_to_stop && i + 1 < numbers.size()) {
            const qsizetype left = numbers.size() - i - 1 - (ahead ? 1 : 0);
            if (ahead)
                std::exchange(ahead, nullptr)->drain(cut);
            if (left == 0)
                return true;
            // A header that claims far more than the file holds: the rest of the plan is air.
            cut.line(QStringLiteral("源文件的内容在 %1 秒左右就结束了，后面 %2 个片段不再切。")
                         .arg(fixed_decimals(content_end, 1))
                         .arg(left));
            return true;
        }
    }
    return true;
}
