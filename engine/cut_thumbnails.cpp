#include "cut_thumbnails.h"

#include "ffmpeg_output.h"
#include "folders.h"
#include "packets.h"
#include "text_util.h"
#include "tool_run.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>

namespace {

// Cut times are kept to two decimals: a frame within half of that below the time
// is the frame the cut was found on.
constexpr double cut_tolerance = 0.005;
// Frames this far either side of a cut are shrunk and compared; all others are
// dropped right after decoding, so that a long file costs little more than its decoding.
constexpr double window_seconds = 2.0;

// The sum of `terms`, nested in groups of eight: FFmpeg's expression parser refuses a
// flat sum of some 80 terms, as its tree grows one level per term.
QString balanced_sum(const QStringList &terms)
{
    constexpr qsizetype group = 8;
    if (terms.size() <= group)
        return terms.join(QLatin1Char('+'));
    const qsizetype step = (terms.size() + group - 1) / group;
    QStringList groups;
    for (qsizetype i = 0; i < terms.size(); i += step)
        groups.append(QLatin1Char('(') + balanced_sum(terms.mid(i, step)) + QLatin1Char(')'));
    return groups.join(QLatin1Char('+'));
}

// "gte(t\,29.995)*lt(prev_t\,29.995)+…": true on the first frame from each cut on.
// The backslashes keep the commas from splitting the filter chain.
QString first_frame_expression(const QList<double> &cuts)
{
    QStringList terms;
    for (const double cut : cuts) {
        const QString from = fixed_decimals(cut - cut_tolerance, 3);
        terms.append(QStringLiteral("gte(t\\,%1)*lt(prev_t\\,%1)").arg(from));
    }
    return balanced_sum(terms);
}

QString window_expression(const QList<double> &cuts)
{
    QStringList terms;
    for (const double cut : cuts)
        terms.append(QStringLiteral("between(t\\,%1\\,%2)")
                         .arg(fixed_decimals(cut - window_seconds, 3), fixed_decimals(cut + window_seconds, 3)));
    return balanced_sum(terms);
}

// An image sequence's pattern: a '%' of the folder's own name is written twice.
QString image_pattern(const QString &folder, const QString &prefix)
{
    QString escaped = QDir::toNativeSeparators(folder);
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return join_path(escaped, prefix + QStringLiteral("%05d.png"));
}

struct ThumbnailCache {
    QMutex mutex;
    QMap<QString, QList<CutPictures>> entries;
};

ThumbnailCache &thumbnail_cache()
{
    static ThumbnailCache cache;
    return cache;
}

QString cache_key(const QString &filepath, const QList<double> &cuts)
{
    QStringList times;
    for (const double cut : cuts)
        times.append(fixed_decimals(cut, 3));
    return file_version_key(filepath) + QLatin1Char('|') + times.join(QLatin1Char(','));
}

// A time and score per after-frame, from metadata's "frame:0 pts:… pts_time:30.04" and
// "lavfi.scd.mafd=0.979" lines.
struct FrameMark {
    double time = 0.0;
    double score = 0.0;
};

class MarkReader {
public:
    // False for a line that is not one of the marks, which FFmpeg's log keeps.
    bool feed(const QString &line)
    {
        static const QRegularExpression time_marker(QStringLiteral(R"(pts_time:(-?\d+(?:\.\d+)?))"));
        static const QRegularExpression score_marker(QStringLiteral(R"(^lavfi\.scd\.mafd=(\d+(?:\.\d+)?))"));
        if (line.startsWith(QLatin1String("frame:"))) {
            const QRegularExpressionMatch match = time_marker.match(line);
            marks.append({match.hasMatch() ? match.captured(1).toDouble() : 0.0, 0.0});
            return true;
        }
        if (const QRegularExpressionMatch match = score_marker.match(line); match.hasMatch()) {
            if (!marks.isEmpty())
                marks.back().score = match.captured(1).toDouble();
            return true;
        }
        return line.startsWith(QLatin1String("lavfi."));
    }

    QList<FrameMark> marks;
};

bool write_text(const QString &path, const QString &text)
{
    QFile file(path);
    const QByteArray bytes = text.toUtf8();
    return file.open(QIODevice::NewOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray read_picture(const QString &folder, const QString &prefix, qsizetype index)
{
    QFile file(join_path(folder, prefix + QStringLiteral("%1.png").arg(index + 1, 5, 10, QLatin1Char('0'))));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pairs the pictures FFmpeg wrote with the cuts: each after-frame belongs to the
// latest cut at or before its time.
QList<CutPictures> collect_pictures(const QString &folder, const QList<FrameMark> &marks,
                                    const QList<double> &cuts)
{
    QList<CutPictures> pictures;
    for (qsizetype i = 0; i < marks.size(); ++i) {
        const FrameMark &mark = marks[i];
        const auto past = std::upper_bound(cuts.begin(), cuts.end(), mark.time + cut_tolerance);
        if (past == cuts.begin())
            continue;
        CutPictures cut{*(past - 1), mark.time, read_picture(folder, QStringLiteral("b"), i),
                        read_picture(folder, QStringLiteral("a"), i), mark.score};
        if (!cut.before.isEmpty() && !cut.after.isEmpty())
            pictures.append(cut);
    }
    return pictures;
}

} // namespace

QString cut_thumbnail_graph(const QList<double> &cuts)
{
    // scdet scores each frame against the one before; tmix with weights "1 0" passes on
    // the frame before with the current frame's time, so that one selection by time
    // picks both sides of a cut. The last scale converts to the PNG's colours there, so
    // that scdet compares the shrunk frames in the source's own format.
    const QString first = first_frame_expression(cuts);
    return QStringLiteral("[0:v:0]select=%1,scale=%2:-2:flags=area,scdet=threshold=100,split[a][b];"
                          "[b]tmix=frames=2:weights='1 0',select=%3,scale[before];"
                          "[a]select=%3,metadata=print:file='pipe\\:2',scale[after]")
        .arg(window_expression(cuts), QString::number(cut_thumbnail_width), first);
}

QStringList cut_thumbnail_arguments(const QString &filepath, const QString &graph_file,
                                    const QString &folder)
{
    return QStringList{"-hide_banner", "-nostats", "-v", "warning", "-i", filepath,
                       "-filter_complex_script", QDir::toNativeSeparators(graph_file),
                       "-map", "[after]", "-fps_mode", "passthrough", image_pattern(folder, QStringLiteral("a")),
                       "-map", "[before]", "-fps_mode", "passthrough", image_pattern(folder, QStringLiteral("b"))}
           + whole_file_timeline();
}

CutThumbnails make_cut_thumbnails(const QString &filepath, const QString &ffmpeg_path,
                                  QList<double> cuts, const std::atomic<bool> *stop)
{
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (cuts.isEmpty())
        return {};
    const QString key = cache_key(filepath, cuts);
    ThumbnailCache &cache = thumbnail_cache();
    {
        QMutexLocker lock(&cache.mutex);
        if (const auto found = cache.entries.constFind(key); found != cache.entries.constEnd())
            return {*found, std::nullopt};
    }
    const QTemporaryDir folder;
    if (!folder.isValid())
        return {{}, QStringLiteral("无法创建临时文件夹：") + folder.errorString()};

    const QString graph_file = folder.filePath(QStringLiteral("graph.txt"));
    if (!write_text(graph_file, cut_thumbnail_graph(cuts)))
        return {{}, QStringLiteral("无法写入临时文件夹：") + folder.path()};

    MarkReader marks;
    FfmpegOutput output;
    const LineRunEnd end = run_by_lines(
        {ffmpeg_path, cut_thumbnail_arguments(ffmpeg_file_argument(filepath), graph_file, folder.path())},
        [&](const QString &line) {
            if (!marks.feed(line))
                output.read(line);
        },
        stop);
    if (stop && stop->load())
        return {{}, stopped_text()};
    if (end.failed || end.crashed || end.exit_code != 0) {
        const QStringList reason = output.reason(1, 120);
        return {{}, end.failed || end.crashed
                        ? end.error
                        : QStringLiteral("ffmpeg 返回码 %1").arg(end.exit_code)
                              + (reason.isEmpty() ? QString() : QStringLiteral("：") + reason.first().trimmed())};
    }
    const QList<CutPictures> pictures = collect_pictures(folder.path(), marks.marks, cuts);
    QMutexLocker lock(&cache.mutex);
    cache.entries.insert(key, pictures);
    return {pictures, std::nullopt};
}
