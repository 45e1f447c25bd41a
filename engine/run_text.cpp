/*
 * Turns the events of a run into the Chinese lines of its log. Both entry points visit the event
 * variant with a function object that has one overload per event type, and an event with nothing
 * to say gives an empty list. A batch event that wraps a file's event goes back through
 * `task_lines`, so the wording of a piece is the same in both logs. Nothing is kept between calls:
 * each text is built from its event alone.
 */
#include "run_text.h"

#include "probe.h"
#include "folders.h"
#include "text_util.h"

#include <algorithm>

namespace {

// The flags are tested in order, manual before scene, and `fast_mode` is named only when neither
// is set.
QString mode_line(const TaskStarted &start)
{
    const QString ext_upper = start.ext.toUpper();
    if (start.flags.manual)
        return QStringLiteral("模式: 手动分割（输出寻址-帧级精确） | 格式: %1 | 质量: %2").arg(ext_upper, quality_name(start.quality));
    // Chained `arg` calls each fill the lowest-numbered marker left, so their order must follow
    // the numbering: way, total, then format and quality together.
    if (start.flags.scene)
        return QStringLiteral("模式: %1 | 共 %2 个片段 | 格式: %3 | 质量: %4")
            .arg(start.cut_source == CutSource::chapters ? QStringLiteral("按章节分段")
                 : start.cut_source == CutSource::pauses ? QStringLiteral("按停顿分段")
                                                         : QStringLiteral("关键帧分段（智能场景检测）"))
            .arg(start.total)
            .arg(ext_upper, quality_name(start.quality));
    const QString way = start.fast_mode ? QStringLiteral("快速（流复制）") : QStringLiteral("高级（重编码）");
    return QStringLiteral("模式: %1 | 格式: %2 | 质量: %3").arg(way, ext_upper, quality_name(start.quality));
}

// Only called when `force_reencode` is set. Manual wins over size, and whatever is neither gets
// the head-and-tail trimming text.
QString warning_line(const CutFlags &flags)
{
    if (flags.manual)
        return QStringLiteral("⚠ 手动分割使用输出寻址，每段从0开始解码以保证帧级精确");
    if (flags.size)
        return QStringLiteral("⚠ 按大小分割需精确控制文件大小，使用重编码 + 目标码率");
    return QStringLiteral("⚠ 掐头去尾已启用，全部片段使用重编码（精确切割）");
}

QStringList opening_lines(const TaskStarted &start)
{
    QStringList lines = {QStringLiteral("开始分割：共 %1 个片段").arg(start.total)};
    lines << start.extra_log << mode_line(start);
    // This branch names `scenes` and lets every source but chapters fall to the pauses text, while
    // `mode_line` falls back to the scene text. A new `CutSource` needs a case in both places, or
    // the two lines will disagree.
    if (start.flags.scene && start.cut_source == CutSource::scenes)
        lines << QStringLiteral("检测逻辑: 画面差异超过灵敏度阈值即切断，切点多为视频关键帧(I帧)");
    else if (start.flags.scene)
        lines << (start.cut_source == CutSource::chapters ? QStringLiteral("切点: 每个章节的开头")
                                                          : QStringLiteral("切点: 每段停顿的正中间"));
    if (start.flags.force_reencode)
        lines << warning_line(start.flags);
    return lines;
}

QString piece_line(const PieceStarted &piece)
{
    QString prefix;
    if (piece.segment.label == PieceLabel::head)
        prefix = QStringLiteral("[片头] ");
    else if (piece.segment.label == PieceLabel::tail)
        prefix = QStringLiteral("[片尾] ");
    // The file name goes in with the last call, whose six arguments replace %3 to %8 in a single
    // pass. A name that itself contains "%1" therefore stays as it is instead of being taken for a
    // marker.
    return QStringLiteral("片段 %1/%2: %3%4 - %5 (时长%6s) -> %7%8")
        .arg(piece.n)
        .arg(piece.total)
        .arg(prefix, format_time(piece.segment.start), format_time(piece.segment.end),
             fixed_decimals(piece.segment.end - piece.segment.start, 1), piece.name,
             piece.reencoded ? QStringLiteral(" (重编码-精确切割)") : QString());
}

QStringList closing_lines(const TaskEnded &end)
{
    QStringList lines;
    // `aborted` only chooses the wording of a stop; without `stopped` it is ignored. The counts
    // and the folder follow either way.
    if (end.stopped)
        lines << (end.aborted ? QStringLiteral("已中止。") : QStringLiteral("已取消。"));
    return lines << QString(40, QLatin1Char('='))
                 << QStringLiteral("分割完成：成功 %1 个，失败 %2 个").arg(end.success).arg(end.fail)
                 << QStringLiteral("输出目录: %1").arg(end.output_dir);
}

// `std::visit` needs a match for every alternative of `TaskEvent`, so silent events such as
// `PieceProgress` have an overload too.
struct LinesOf {
    QStringList operator()(const TaskStarted &start) const { return opening_lines(start); }
    QStringList operator()(const TaskFolderFailed &failed) const
    {
        return {QStringLiteral("无法创建输出目录：%1").arg(failed.error),
                QStringLiteral("请换一个位置（例如桌面或源文件所在文件夹），或先用「选择…」挑一个已存在的文件夹。")};
    }
    QStringList operator()(const PieceStarted &piece) const { return {piece_line(piece)}; }
    QStringList operator()(const PieceProgress &) const { return {}; }
    QStringList operator()(const PieceEnded &piece) const
    {
        if (piece.end == PieceEnd::written)
            return {QStringLiteral("  -> 成功 (%1)").arg(format_size(piece.result.size))};
        if (piece.end == PieceEnd::stopped)
            return {QStringLiteral("  -> 已停止")};
        // Any end other than written or stopped is reported as a failure.
        return {QStringLiteral("  -> 失败!")};
    }
    QStringList operator()(const TaskLine &line) const { return {line.text}; }
    QStringList operator()(const TaskEnded &end) const
    {
        // A task that ended as failed adds no closing block, so neither its counts nor its output
        // folder are logged here.
        return end.status == TaskStatus::failed ? QStringList() : closing_lines(end);
    }
};

} // namespace

QStringList task_lines(const TaskEvent &event)
{
    return std::visit(LinesOf{}, event);
}

namespace {

// "a.mp4、b.mp4、c.mp4 等 5 个": the first few names, then how many in all.
QString some_names(const QStringList &names)
{
    constexpr int shown = 3;
    QString text = names.mid(0, shown).join(QStringLiteral("、"));
    // The suffix starts with the fourth name; exactly three are listed without a count.
    if (names.size() > shown)
        text += QStringLiteral(" 等 %1 个").arg(names.size());
    return text;
}

QString file_line(const FileEnded &ended)
{
    const FileSummary &file = ended.summary;
    const QString name = file_name_of(file.path);
    if (file.outcome == FileOutcome::cancelled)
        return QStringLiteral("✘ %1 → 已取消（成功 %2 个）").arg(name).arg(file.written);
    // Only a file cut whole gets the tick; partly cut, failed and skipped ones share the cross.
    const QString mark = file.outcome == FileOutcome::whole ? QStringLiteral("✔ ") : QStringLiteral("✘ ");
    // `arg` binds to the literal alone, so a "%1" in the file name is never replaced.
    return mark + name + QStringLiteral(" → 成功 %1 / 失败 %2").arg(file.written).arg(file.failed);
}

QStringList ended_lines(const FileEnded &ended)
{
    QStringList lines;
    const FileSummary &file = ended.summary;
    // Zero means that no piece was interrupted. Otherwise the interrupted piece is named before
    // the file's own result line.
    if (file.stopped_piece > 0)
        lines << QStringLiteral("  已停止片段 %1/%2：%3（没写完的部分已删除）")
                     .arg(file.stopped_piece)
                     .arg(file.planned)
                     .arg(file.stopped_name);
    return lines << file_line(ended);
}

QStringList batch_end_lines(const BatchSummary &summary)
{
    // Tested before `started`, so that a batch with nothing to cut is not reported as cancelled
    // when it never started either.
    if (summary.nothing_to_cut)
        return {QStringLiteral("—— 没有任何可执行的任务，已停止。原因见上面「跳过…」那几行。")};
    if (!summary.started)
        return {QStringLiteral("已取消，没有开始分割。")};
    return {QStringLiteral("任务结束：") + summary_text(summary)};
}

struct BatchLinesOf {
    QStringList operator()(const Activity &) const { return {}; }
    QStringList operator()(const FilePlanned &planned) const { return planned.plan.log_lines; }
    QStringList operator()(const BatchStarted &started) const
    {
        return {QStringLiteral("开始处理 %1 个文件…").arg(started.tasks.size())};
    }
    QStringList operator()(const TaskReport &report) const
    {
        QStringList lines = task_lines(report.event);
        // The indent adds to what a line already has: "  -> 已停止" ends up with four spaces. A
        // silent event gives an empty list and stays silent.
        for (QString &line : lines)
            line.prepend(QStringLiteral("  "));
        return lines;
    }
    QStringList operator()(const FileEnded &ended) const { return ended_lines(ended); }
    QStringList operator()(const BatchEnded &ended) const { return batch_end_lines(ended.summary); }
};

} // namespace

QStringList batch_lines(const BatchEvent &event)
{
    return std::visit(BatchLinesOf{}, event);
}

QString summary_text(const BatchSummary &summary)
{
    // Cancelled and completed batches get a fixed phrase without figures; the other statuses are
    // spelled out from the counts below.
    if (summary.status == BatchStatus::cancelled)
        return QStringLiteral("已取消");
    if (summary.status == BatchStatus::completed)
        return QStringLiteral("全部完成");
    QStringList parts;
    // Each count doubles as its own condition, so a zero leaves its part out. Two whole files, one
    // failed and a skipped a.mp4 give "切完 2 个文件，失败 1 个，跳过 1 个（a.mp4）".
    if (const int whole = summary.count(FileOutcome::whole))
        parts << QStringLiteral("切完 %1 个文件").arg(whole);
    if (const int partly = summary.count(FileOutcome::partly))
        parts << QStringLiteral("部分切完 %1 个").arg(partly);
    if (const int failed = summary.count(FileOutcome::failed))
        parts << QStringLiteral("失败 %1 个").arg(failed);
    QStringList skipped;
    for (const FileSummary &file : summary.files) {
        if (file.outcome == FileOutcome::skipped)
            skipped << file_name_of(file.path);
    }
    if (!skipped.isEmpty())
        parts << QStringLiteral("跳过 %1 个（%2）").arg(skipped.size()).arg(some_names(skipped));
    QString text = parts.join(QStringLiteral("，"));
    // Added after the join, with "；" instead of "，", because this figure counts pieces while the
    // parts before it count files.
    if (const int failed_pieces = summary.pieces_failed())
        text += QStringLiteral("；%1 个片段失败").arg(failed_pieces);
    return text;
}
