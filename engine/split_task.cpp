#include "split_task.h"

#include "encode_args.h"
#include "file_plan.h"
#include "folders.h"
#include "probe.h"
#include "text_util.h"
#include "tool_run.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <algorithm>

namespace {

const QString status_running = QStringLiteral("running");
const QString status_cancelled = QStringLiteral("cancelled");

constexpr int kept_line_count = 12;
constexpr int reported_line_count = 6;
constexpr int reported_line_chars = 160;

// The one record this runner writes; every access takes the store's mutex for itself alone.
class Record {
public:
    Record(ProgressStore &store, const QString &task_id) : store_(store), task_id_(task_id) {}

    template <typename Change>
    void change(Change &&change_record)
    {
        QMutexLocker lock(&store_.mutex);
        change_record(store_.records[task_id_]);
    }

    void log(const QString &line)
    {
        change([&](TaskProgress &record) { record.log.append(line); });
    }

    bool cancelled()
    {
        QMutexLocker lock(&store_.mutex);
        const auto found = store_.records.constFind(task_id_);
        return found != store_.records.constEnd() && found->status == status_cancelled;
    }

private:
    ProgressStore &store_;
    const QString &task_id_;
};

struct Flags {
    bool has_trim = false;
    bool manual = false;
    bool size = false;
    bool scene = false;
    bool force_reencode = false;
};

Flags derive_flags(const SegmentPlan &segments, bool fast_mode, const SplitMode &split_mode)
{
    Flags flags;
    flags.has_trim = std::any_of(segments.begin(), segments.end(), [](const Segment &segment) {
        return segment.label == QLatin1String("head") || segment.label == QLatin1String("tail");
    });
    flags.manual = split_mode == QLatin1String("manual");
    flags.size = split_mode == QLatin1String("size");
    flags.scene = split_mode == QLatin1String("scene");
    flags.force_reencode = fast_mode && (flags.has_trim || flags.manual || flags.size);
    return flags;
}

QString mode_line(const Flags &flags, bool fast_mode, const QString &ext_upper,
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

QString warning_line(const Flags &flags)
{
    if (flags.manual)
        return QStringLiteral("⚠ 手动分割使用输出寻址，每段从0开始解码以保证帧级精确");
    if (flags.size)
        return QStringLiteral("⚠ 按大小分割需精确控制文件大小，使用重编码 + 目标码率");
    return QStringLiteral("⚠ 掐头去尾已启用，全部片段使用重编码（精确切割）");
}

struct PieceCommand {
    QStringList arguments;
    bool size_form = false;
};

PieceCommand piece_command(const QString &filepath, const QString &output_path,
                           const Segment &segment, const Flags &flags, bool fast_mode,
                           bool is_audio, const QualityPreset &preset, double target_segment_mb)
{
    const double length = segment.end - segment.start;
    const QString start = format_time_ffmpeg(segment.start);
    const QString end = format_time_ffmpeg(segment.end);
    const QString span = format_time_ffmpeg(length);
    const QStringList keep_times = {QStringLiteral("-avoid_negative_ts"), QStringLiteral("make_zero")};
    PieceCommand command;
    QStringList &args = command.arguments;
    args << QStringLiteral("-y");
    if (flags.manual) {
        // Output seeking: decoding runs from the start, so the cut lands on the exact frame.
        args << QStringLiteral("-i") << filepath;
        if (segment.start > 0.001)
            args << QStringLiteral("-ss") << start;
        args << QStringLiteral("-to") << end << keep_times << build_encode_args(is_audio, preset);
    } else if (flags.size && target_segment_mb > 0) {
        command.size_form = true;
        args << QStringLiteral("-ss") << start << QStringLiteral("-i") << filepath
             << QStringLiteral("-t") << span << keep_times
             << build_encode_args(is_audio, preset, length, target_segment_mb);
    } else if (fast_mode && !flags.force_reencode) {
        if (segment.start < 0.001)
            args << QStringLiteral("-i") << filepath << QStringLiteral("-to") << end;
        else
            args << QStringLiteral("-ss") << start << QStringLiteral("-i") << filepath
                 << QStringLiteral("-t") << span;
        args << QStringLiteral("-map") << QStringLiteral("0");
        if (is_audio)
            args << QStringLiteral("-vn") << QStringLiteral("-c:a") << QStringLiteral("copy");
        else
            args << QStringLiteral("-c") << QStringLiteral("copy");
        args << keep_times;
    } else {
        args << QStringLiteral("-ss") << start << QStringLiteral("-i") << filepath
             << QStringLiteral("-t") << span << keep_times << build_encode_args(is_audio, preset);
    }
    args << output_path;
    return command;
}

QString without_trailing_space(const QString &line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return line.left(end);
}

// What is on disk under a piece's name before its run, so that a failed run removes
// only a file that FFmpeg opened, never an older one it did not reach.
struct FileMark {
    bool exists = false;
    QDateTime modified;
    qint64 size = 0;

    static FileMark of(const QString &path)
    {
        const QFileInfo info(path);
        return {info.exists(), info.exists() ? info.lastModified() : QDateTime(),
                info.exists() ? info.size() : 0};
    }

    bool operator==(const FileMark &) const = default;
};

struct PieceRun {
    LineRunEnd end;
    QStringList last_lines;
};

PieceRun run_piece(const QString &ffmpeg_path, const QStringList &arguments, double length,
                   Record &record, const std::atomic<bool> *abort)
{
    PieceRun piece;
    std::optional<int> written_pct;
    const auto on_line = [&](const QString &line) {
        piece.last_lines.append(without_trailing_space(line));
        if (piece.last_lines.size() > kept_line_count)
            piece.last_lines.removeFirst();
        const std::optional<double> time = status_line_time(line);
        if (!time)
            return;
        const int pct = length > 0 ? int(std::min(99.0, *time / length * 100)) : 0;
        if (pct == written_pct)
            return;
        written_pct = pct;
        record.change([pct](TaskProgress &progress) { progress.current_pct = pct; });
    };
    piece.end = run_by_lines({ffmpeg_path, arguments}, on_line, abort);
    return piece;
}

} // namespace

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
    const std::atomic<bool> *abort = options.abort;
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

    const Flags flags = derive_flags(segments, fast_mode, split_mode);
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
    const QualityPreset preset = quality_preset(quality);

    for (int n = 1; n <= total; ++n) {
        if (record.cancelled()) {
            record.log(QStringLiteral("已取消。"));
            break;
        }
        if (abort && abort->load()) {
            record.log(QStringLiteral("已中止。"));
            break;
        }
        const Segment &segment = segments.at(n - 1);
        const double length = segment.end - segment.start;
        const QString name = piece_name(stem, ext, segment, n);
        const QString path = join_path(output_dir, name);
        record.change([n](TaskProgress &progress) {
            progress.current = n;
            progress.current_pct = 0;
        });
        QString prefix;
        if (segment.label == QLatin1String("head"))
            prefix = QStringLiteral("[片头] ");
        else if (segment.label == QLatin1String("tail"))
            prefix = QStringLiteral("[片尾] ");
        record.log(QStringLiteral("片段 %1/%2: %3%4 - %5 (时长%6s) -> %7%8")
                       .arg(n)
                       .arg(total)
                       .arg(prefix, format_time(segment.start), format_time(segment.end),
                            fixed_decimals(length, 1), name,
                            flags.force_reencode ? QStringLiteral(" (重编码-精确切割)") : QString()));

        const PieceCommand command = piece_command(filepath, path, segment, flags, fast_mode,
                                                   is_audio, preset, target_segment_mb);
        if (command.size_form)
            record.log(QStringLiteral("  目标大小: %1MB | %2: 由总码率推算")
                           .arg(fixed_decimals(target_segment_mb, 0),
                                is_audio ? QStringLiteral("音频码率") : QStringLiteral("视频码率")));
        record.log(QStringLiteral("  CMD: ") + (QStringList{ffmpeg_path} + command.arguments).join(QLatin1Char(' ')));

        const FileMark before = FileMark::of(path);
        const PieceRun run = run_piece(ffmpeg_path, command.arguments, length, record, abort);
        if (run.end.failed) {
            record.log(QStringLiteral("  错误: ") + run.end.error);
        } else if (run.end.crashed || run.end.exit_code != 0) {
            record.log(QStringLiteral("  ffmpeg 返回码 %1；最后输出：")
                           .arg(exit_status_text(run.end.exit_code, run.end.crashed)));
            for (const QString &line : run.last_lines.mid(run.last_lines.size() - reported_line_count)) {
                if (!line.trimmed().isEmpty())
                    record.log(QStringLiteral("    ") + left_chars(line, reported_line_chars));
            }
        }

        const QFileInfo written(path);
        if (!run.end.failed && !run.end.crashed && run.end.exit_code == 0 && written.exists()) {
            const SegmentResult result{name, path, written.size(), true, segment.start, segment.end,
                                       fast_mode && !flags.force_reencode && !flags.manual && !command.size_form};
            record.log(QStringLiteral("  -> 成功 (%1)").arg(format_size(result.size)));
            record.change([&](TaskProgress &progress) {
                progress.success += 1;
                progress.results.append(result);
            });
        } else {
            if (written.exists() && !(FileMark::of(path) == before))
                QFile::remove(path);
            record.log(QStringLiteral("  -> 失败!"));
            record.change([&](TaskProgress &progress) {
                progress.fail += 1;
                progress.results.append({name, path, 0, false, segment.start, segment.end, false});
            });
        }
    }

    record.change([&](TaskProgress &progress) {
        if (progress.status != status_cancelled)
            progress.status = QStringLiteral("completed");
        progress.current_pct = 100;
        progress.log << QString(40, QLatin1Char('='))
                     << QStringLiteral("分割完成：成功 %1 个，失败 %2 个").arg(progress.success).arg(progress.fail)
                     << QStringLiteral("输出目录: %1").arg(output_dir);
    });
}
