#include "split_task.h"

#include "cutter.h"
#include "encode_args.h"
#include "file_plan.h"
#include "folders.h"
#include "frame_timing.h"
#include "packets.h"
#include "probe.h"
#include "run_report.h"
#include "text_util.h"
#include "tool_run.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace {

const QString status_running = QStringLiteral("running");
const QString status_cancelled = QStringLiteral("cancelled");

constexpr int kept_line_count = 12;
constexpr int reported_line_count = 6;
constexpr int reported_line_chars = 160;
// Pieces in a row that come out empty, past the end of what was written, before the
// rest of an impossible plan is given up.
constexpr int empty_pieces_to_stop = 3;
constexpr int size_attempts = 4;
constexpr double mebibyte = 1024.0 * 1024.0;

QString mode_line(const CutFlags &flags, bool fast_mode, const QString &ext_upper,
                  const QString &quality, int total)
{
    if (flags.manual)
        return QStringLiteral("模式: 手动分割（输出寻址-帧级精确） | 格式: %1 | 质量: %2")
            .arg(ext_upper, quality);
    if (flags.scene)
        return QStringLiteral("模式: 关键帧分段（智能场景检测） | 共 %1 个片段 | 格式: %2 | 质量: %3")
            .arg(total)
            .arg(ext_upper, quality);
    const QString way = fast_mode ? QStringLiteral("快速（流复制）") : QStringLiteral("高级（重编码）");
    return QStringLiteral("模式: %1 | 格式: %2 | 质量: %3").arg(way, ext_upper, quality);
}

QString warning_line(const CutFlags &flags)
{
    if (flags.manual)
        return QStringLiteral("⚠ 手动分割使用输出寻址，每段从0开始解码以保证帧级精确");
    if (flags.size)
        return QStringLiteral("⚠ 按大小分割需精确控制文件大小，使用重编码 + 目标码率");
    return QStringLiteral("⚠ 掐头去尾已启用，全部片段使用重编码（精确切割）");
}

QString without_trailing_space(const QString &line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return line.left(end);
}

struct PieceRun {
    LineRunEnd end;
    QStringList last_lines;
    RunReport report;
};

PieceRun run_piece(const Cutter &cutter, int n, const QStringList &arguments)
{
    PieceRun piece;
    const auto on_line = [&](const QString &line) {
        piece.last_lines.append(without_trailing_space(line));
        if (piece.last_lines.size() > kept_line_count)
            piece.last_lines.removeFirst();
        piece.report.read(line);
        if (const std::optional<double> time = status_line_time(line))
            cutter.progress(n, *time);
    };
    ToolRun run{cutter.ffmpeg_path, arguments};
    run.stop = cutter.abort;
    piece.end = run_by_lines(run, on_line);
    return piece;
}

void log_run_failure(const Cutter &cutter, const PieceRun &run)
{
    if (run.end.failed) {
        cutter.record.log(QStringLiteral("  错误: ") + run.end.error);
        return;
    }
    cutter.record.log(QStringLiteral("  ffmpeg 返回码 %1；最后输出：")
                          .arg(exit_status_text(run.end.exit_code, run.end.crashed)));
    for (const QString &line : run.last_lines.mid(run.last_lines.size() - reported_line_count)) {
        if (!line.trimmed().isEmpty())
            cutter.record.log(QStringLiteral("    ") + left_chars(line, reported_line_chars));
    }
}

// Whether the written file holds any picture or sound: from what the run said, else
// from a look at the file itself.
bool holds_media(const Cutter &cutter, const QString &path, const RunReport &report)
{
    if (report.heard())
        return report.wrote_media();
    return parse_duration(probe_media(ffmpeg_file_argument(path), cutter.ffmpeg_path)) > 0;
}

enum class PieceEnd { written, failed, empty, stopped };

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
    PieceCut(const Cutter &cutter, int n, PieceForm form, double target_mb)
        : cutter_(cutter), n_(n), form_(form), target_mb_(target_mb), target_(target_mb),
          path_(cutter.path(n)), before_(FileMark::of(path_))
    {
    }

    PieceOutcome cut()
    {
        if (form_ == PieceForm::size)
            cutter_.record.log(QStringLiteral("  目标大小: %1MB | %2: 由总码率推算")
                                   .arg(fixed_decimals(target_mb_, 0),
                                        cutter_.context.is_audio ? QStringLiteral("音频码率")
                                                                 : QStringLiteral("视频码率")));
        for (int attempt = 1;; ++attempt) {
            const QStringList arguments = command(path_);
            cutter_.record.log(QStringLiteral("  CMD: ")
                               + (QStringList{cutter_.ffmpeg_path} + arguments).join(QLatin1Char(' ')));
            const PieceRun run = run_piece(cutter_, n_, arguments);
            if (const std::optional<PieceOutcome> done = judge(run))
                return *done;
            if ((wrong_frames_ || unseekable_) && !from_start_) {
                // The container's seeking landed elsewhere; decoding from the start cannot.
                from_start_ = true;
                cutter_.record.log(QStringLiteral("  这个文件跳转不准，改为从头解码重切这一段"));
                continue;
            }
            if (wrong_frames_ || !lower_rate(attempt, arguments))
                return failed_keeping_file();
        }
    }

private:
    QStringList command(const QString &output) const
    {
        return piece_arguments(form_, cutter_.context, cutter_.segment(n_), ffmpeg_file_argument(output),
                               target_, extra_, from_start_);
    }

    // The piece's end, or nothing when it is to be cut again.
    std::optional<PieceOutcome> judge(const PieceRun &run)
    {
        const QFileInfo written(path_);
        wrong_frames_.reset();
        unseekable_ = false;
        if (run.end.failed && cutter_.aborted()) {
            remove_if_written(path_, before_);
            cutter_.record.log(QStringLiteral("  已停止：片段 %1 没切完，未完成的文件已删除").arg(n_));
            cutter_.fail(n_);
            return PieceOutcome{PieceEnd::stopped, 0.0};
        }
        if (run.end.failed || run.end.crashed || run.end.exit_code != 0 || !written.exists()) {
            if (run.end.failed || run.end.crashed || run.end.exit_code != 0)
                log_run_failure(cutter_, run);
            remove_if_written(path_, before_);
            if (retry_from_start())
                return std::nullopt;
            return failed(PieceEnd::failed);
        }
        if (written.size() == 0 || !holds_media(cutter_, path_, run.report)) {
            cutter_.record.log(QStringLiteral("  片段里没有画面也没有声音（源文件可能在这之前就结束了）"));
            remove_if_written(path_, before_);
            if (retry_from_start())
                return std::nullopt;
            return failed(PieceEnd::empty);
        }
        if ((wrong_frames_ = wrong_frame_count(run.report))) {
            cutter_.record.log(*wrong_frames_);
            return std::nullopt;
        }
        if (form_ == PieceForm::size && written.size() > target_mb_ * mebibyte) {
            size_ = written.size();
            return std::nullopt;
        }
        cutter_.succeed(n_, written.size(), form_ == PieceForm::copy);
        // FFmpeg's last time is where the last picture starts; it shows for one frame more.
        const double length = cutter_.segment(n_).end - cutter_.segment(n_).start;
        const double heard = run.report.time ? *run.report.time + cutter_.context.frame_interval : length;
        return PieceOutcome{PieceEnd::written, std::min(heard, length)};
    }

    // A piece of the size form that came out over its target: a lower rate, from the
    // overshoot measured, with its peaks capped; false when the rate cannot go lower.
    bool lower_rate(int attempt, const QStringList &arguments)
    {
        if (attempt == size_attempts)
            return false;
        target_ *= target_mb_ * mebibyte / double(size_) * 0.95;
        if (const auto rate = video_rate_of(piece_arguments(form_, cutter_.context, cutter_.segment(n_), path_, target_)))
            extra_ = {QStringLiteral("-maxrate"), *rate, QStringLiteral("-bufsize"), *rate};
        if (command(path_) == arguments)
            return false;
        cutter_.record.log(QStringLiteral("  片段 %1 超过目标 %2MB，降低码率重新压缩（第 %3 次）")
                               .arg(format_size(size_), fixed_decimals(target_mb_, 0))
                               .arg(attempt + 1));
        return true;
    }

    // A run that failed or wrote nothing after seeking: decoding from the start may still cut it.
    bool retry_from_start()
    {
        unseekable_ = !from_start_ && seeking_can_be_avoided(form_, cutter_.context, cutter_.segment(n_));
        return unseekable_;
    }

    PieceOutcome failed_keeping_file()
    {
        if (wrong_frames_)
            remove_if_written(path_, before_);
        else
            cutter_.record.log(QStringLiteral("  ✘ 降到最低码率仍有 %1，超过目标 %2MB；文件已保留，记为失败")
                                   .arg(format_size(size_), fixed_decimals(target_mb_, 0)));
        cutter_.fail(n_);
        return {PieceEnd::failed, 0.0};
    }

    PieceOutcome failed(PieceEnd end)
    {
        cutter_.fail(n_);
        return {end, 0.0};
    }

    // A re-encoded picture track holds exactly the source's frames of its span.
    std::optional<QString> wrong_frame_count(const RunReport &report) const
    {
        const std::optional<int> expected = expected_frames(form_, cutter_.context, cutter_.segment(n_));
        if (!expected || !report.frames || *report.frames == *expected)
            return std::nullopt;
        return QStringLiteral("  画面帧数与源文件这一段不符：应为 %1 帧，实际 %2 帧").arg(*expected).arg(*report.frames);
    }

    const Cutter &cutter_;
    const int n_;
    const PieceForm form_;
    const double target_mb_;
    double target_;
    QStringList extra_;
    bool from_start_ = false;
    bool unseekable_ = false; // the last run failed or wrote nothing after seeking
    std::optional<QString> wrong_frames_;
    qint64 size_ = 0;
    const QString path_;
    const FileMark before_;
};

// Cuts the pieces `numbers` one run each; false when a cancel or an abort stopped it.
bool cut_pieces(const Cutter &cutter, const QList<int> &numbers, PieceForm form, double target_mb,
                bool reencoded)
{
    double content_end = 0.0;
    int empty_in_a_row = 0;
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        const int n = numbers.at(i);
        if (cutter.record.cancelled() || cutter.aborted())
            return false;
        cutter.begin(n, reencoded);
        const PieceOutcome outcome = PieceCut(cutter, n, form, target_mb).cut();
        const Segment &segment = cutter.segment(n);
        if (outcome.end == PieceEnd::stopped)
            return false;
        if (outcome.end == PieceEnd::written) {
            content_end = std::max(content_end, segment.start + outcome.content_seconds);
            empty_in_a_row = 0;
        } else if (outcome.end == PieceEnd::empty && segment.start >= content_end) {
            ++empty_in_a_row;
        }
        if (empty_in_a_row == empty_pieces_to_stop && i + 1 < numbers.size()) {
            // A header that claims far more than the file holds: the rest of the plan is air.
            cutter.record.log(QStringLiteral("源文件的内容在 %1 秒左右就结束了，后面 %2 个片段不再切。")
                                  .arg(fixed_decimals(content_end, 1))
                                  .arg(numbers.size() - i - 1));
            return true;
        }
    }
    return true;
}

// A plan of consecutive bodies, as fixed lengths and equal parts give: one run can cut it.
bool consecutive_bodies(const SegmentPlan &segments)
{
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (segments[i].label != QLatin1String("body"))
            return false;
        if (i > 0 && segments[i].start != segments[i - 1].end)
            return false;
    }
    return !segments.isEmpty();
}

QList<int> all_pieces(int total)
{
    QList<int> numbers;
    for (int n = 1; n <= total; ++n)
        numbers << n;
    return numbers;
}

// One run copies the whole plan; what it could not cut as planned is re-encoded.
bool cut_copied(const Cutter &cutter)
{
    const OnePassOutcome pass = cut_in_one_pass(cutter);
    if (pass.halted)
        return false;
    if (pass.redo.isEmpty())
        return true;
    cutter.record.log(pass.reason + QStringLiteral(" ⇒ 这 %1 段改用「精确切割（重编码）」").arg(pass.redo.size()));
    return cut_pieces(cutter, pass.redo, PieceForm::reencode, 0.0, true);
}

void log_stop(const Cutter &cutter)
{
    cutter.record.log(cutter.record.cancelled() ? QStringLiteral("已取消。") : QStringLiteral("已中止。"));
}

} // namespace

bool Record::cancelled()
{
    QMutexLocker lock(&store_.mutex);
    const auto found = store_.records.constFind(task_id_);
    return found != store_.records.constEnd() && found->status == status_cancelled;
}

QString Cutter::name(int n) const
{
    return piece_name(stem, ext, segment(n), n);
}

QString Cutter::path(int n) const
{
    return join_path(output_dir, name(n));
}

void Cutter::begin(int n, bool reencoded) const
{
    const Segment &piece = segment(n);
    record.change([n](TaskProgress &progress) {
        progress.current = n;
        progress.current_pct = 0;
    });
    QString prefix;
    if (piece.label == QLatin1String("head"))
        prefix = QStringLiteral("[片头] ");
    else if (piece.label == QLatin1String("tail"))
        prefix = QStringLiteral("[片尾] ");
    record.log(QStringLiteral("片段 %1/%2: %3%4 - %5 (时长%6s) -> %7%8")
                   .arg(n)
                   .arg(total())
                   .arg(prefix, format_time(piece.start), format_time(piece.end),
                        fixed_decimals(piece.end - piece.start, 1), name(n),
                        reencoded ? QStringLiteral(" (重编码-精确切割)") : QString()));
}

void Cutter::progress(int n, double seconds_done) const
{
    const double length = segment(n).end - segment(n).start;
    const int pct = length > 0 ? int(std::min(99.0, seconds_done / length * 100)) : 0;
    record.change([pct](TaskProgress &progress) { progress.current_pct = pct; });
}

void Cutter::succeed(int n, qint64 size, bool copied) const
{
    const Segment &piece = segment(n);
    const SegmentResult result{name(n), path(n), size, true, piece.start, piece.end, copied};
    record.log(QStringLiteral("  -> 成功 (%1)").arg(format_size(size)));
    record.change([&](TaskProgress &progress) {
        progress.success += 1;
        progress.results.append(result);
    });
}

void Cutter::fail(int n) const
{
    const Segment &piece = segment(n);
    record.log(QStringLiteral("  -> 失败!"));
    record.change([&](TaskProgress &progress) {
        progress.fail += 1;
        progress.results.append({name(n), path(n), 0, false, piece.start, piece.end, false});
    });
}

FileMark FileMark::of(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {true, info.lastModified().toMSecsSinceEpoch(), info.size()};
}

void remove_if_written(const QString &path, const FileMark &before)
{
    if (QFileInfo::exists(path) && !(FileMark::of(path) == before))
        QFile::remove(path);
}

std::optional<double> status_line_time(const QString &line)
{
    static const QRegularExpression time_marker(QStringLiteral(R"(time=(\d+):(\d+):(\d+\.\d+))"));
    const QRegularExpressionMatch match = time_marker.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60
           + match.captured(3).toDouble();
}

void run_split_task(const QString &task_id, const QString &filepath, const QString &output_dir,
                    const SegmentPlan &segments, bool fast_mode, const QString &quality,
                    bool is_audio, const QString &ffmpeg_path, ProgressStore &progress_store,
                    const SplitMode &split_mode, const QStringList &extra_log,
                    double target_segment_mb, const RunOptions &options)
{
    const QFileInfo source(filepath);
    const QString stem = options.output_stem.isEmpty() ? source.completeBaseName() : options.output_stem;
    const QString ext = options.output_stem.isEmpty() ? source.suffix() : options.output_ext;
    const int total = int(segments.size());
    Record record(progress_store, task_id);

    if (const auto error = create_folder(output_dir)) {
        TaskProgress failed;
        failed.status = QStringLiteral("failed");
        failed.total = total;
        failed.fail = total;
        failed.output_dir = output_dir;
        failed.log = {QStringLiteral("无法创建输出目录：%1").arg(*error),
                      QStringLiteral("请换一个位置（例如桌面或源文件所在文件夹），或先用「选择…」挑一个已存在的文件夹。")};
        record.change([&](TaskProgress &progress) { progress = failed; });
        return;
    }

    const CutFlags flags = derive_flags(segments, fast_mode, split_mode);
    record.change([&](TaskProgress &progress) {
        // A cancel that marked this task before it began still holds.
        const bool cancelled = progress.status == status_cancelled;
        progress = TaskProgress{};
        progress.status = cancelled ? status_cancelled : status_running;
        progress.total = total;
        progress.output_dir = output_dir;
        progress.log = {QStringLiteral("开始分割：共 %1 个片段").arg(total)};
    });
    for (const QString &line : extra_log)
        record.log(line);
    record.log(mode_line(flags, fast_mode, ext.toUpper(), quality, total));
    if (flags.scene)
        record.log(QStringLiteral("检测逻辑: 画面差异超过灵敏度阈值即切断，切点多为视频关键帧(I帧)"));
    if (flags.force_reencode)
        record.log(warning_line(flags));

    Cutter cutter{record, ffmpeg_path, output_dir, stem, ext, segments, flags, {}, options.abort};
    cutter.context = {ffmpeg_file_argument(filepath), is_audio, ext, quality_preset(quality), {}};
    cutter.context.plan_end = segments.isEmpty() ? 0.0 : segments.last().end;
    const PieceForm form = piece_form(flags, fast_mode, target_segment_mb);
    const bool one_pass = form == PieceForm::copy && consecutive_bodies(segments);
    bool finished = !record.cancelled() && !cutter.aborted();
    // Re-encoded cuts fall between the source's frames, so FFmpeg's rounded times cannot
    // move a frame into the wrong piece.
    if (finished && !is_audio && total > 0 && (one_pass || form != PieceForm::copy)) {
        if (const auto timing = read_frame_timing(filepath, ffmpeg_path, options.abort)) {
            cutter.context.frame_times = timing->times;
            cutter.context.frame_times_shown = timing->shown;
            cutter.context.frame_interval = timing->interval;
        }
    }

    if (finished && total > 0) {
        finished = one_pass ? cut_copied(cutter)
                            : cut_pieces(cutter, all_pieces(total), form, target_segment_mb, flags.force_reencode);
    }
    if (!finished)
        log_stop(cutter);

    record.change([&](TaskProgress &progress) {
        std::stable_sort(progress.results.begin(), progress.results.end(),
                         [](const SegmentResult &a, const SegmentResult &b) { return a.start < b.start; });
        if (progress.status != status_cancelled)
            progress.status = QStringLiteral("completed");
        progress.current_pct = 100;
        progress.log << QString(40, QLatin1Char('='))
                     << QStringLiteral("分割完成：成功 %1 个，失败 %2 个").arg(progress.success).arg(progress.fail)
                     << QStringLiteral("输出目录: %1").arg(output_dir);
    });
}
