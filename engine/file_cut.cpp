#include "file_cut.h"

#include "ffmpeg_output.h"
#include "file_plan.h"
#include "folders.h"
#include "tool_run.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

QString FileCut::name(int n) const
{
    return piece_name(stem, ext, segment(n), n);
}

QString FileCut::path(int n) const
{
    return join_path(output_dir, name(n));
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
    const double length = segment(n).end - segment(n).start;
    const int pct = length > 0 ? int(std::clamp(seconds_done / length * 100, 0.0, 99.0)) : 0;
    if (pct == shown_pct)
        return;
    shown_pct = pct;
    sink(PieceProgress{n, pct});
}

void FileCut::succeed(int n, qint64 size, bool copied)
{
    const Segment &piece = segment(n);
    const SegmentResult result{name(n), path(n), size, true, piece.start, piece.end, copied};
    results.append(result);
    sink(PieceEnded{n, PieceEnd::written, result});
}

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

QStringList failure_lines(const LineRunEnd &end, const FfmpegOutput &output)
{
    if (end.failed)
        return {QStringLiteral("  错误: ") + end.error};
    QStringList lines = {
        QStringLiteral("  ffmpeg 返回码 %1；最后输出：").arg(exit_status_text(end.exit_code, end.crashed))};
    for (const QString &line : output.reason())
        lines << QStringLiteral("    ") + line;
    return lines;
}
