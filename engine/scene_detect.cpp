#include "scene_detect.h"

#include "folders.h"
#include "platform/platform.h"
#include "text_util.h"
#include "tool_run.h"

#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

const QMap<QString, double> SCENE_THRESHOLDS = {
    {QStringLiteral("low"), 0.45},
    {QStringLiteral("medium"), 0.35},
    {QStringLiteral("high"), 0.25},
};

constexpr double edge_guard = 0.5;

// Cut points by (lexically normalised path, threshold), for the life of the process.
struct SceneCutCache {
    QMutex mutex;
    QMap<std::pair<QString, double>, QList<double>> entries;
};

SceneCutCache &scene_cut_cache()
{
    static SceneCutCache cache;
    return cache;
}

// The process's standard error, flushed at once so the line is not held back behind a crash.
void diagnose(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

double scene_threshold(const QString &sensitivity)
{
    return SCENE_THRESHOLDS.value(sensitivity, SCENE_THRESHOLDS.value(QStringLiteral("medium")));
}

QList<double> filter_scene_times(QList<double> raw_times, double min_seg_duration,
                                 double total_duration)
{
    std::sort(raw_times.begin(), raw_times.end());
    const double min_gap = std::max(min_seg_duration, 1.0);
    double last_accepted = -100.0;
    QList<double> accepted;
    for (const double time : raw_times) {
        if (time < edge_guard)
            continue;
        if (total_duration > 0 && time > total_duration - edge_guard)
            break;
        if (time - last_accepted < min_gap)
            continue;
        accepted.append(round_decimals(time, 2));
        last_accepted = time; // the gap is measured on unrounded times
    }
    return accepted;
}

QList<double> detect_scene_changes(const QString &filepath, const QString &ffmpeg_path,
                                   const QString &sensitivity, double min_seg_duration,
                                   double total_duration, const std::atomic<bool> *stop,
                                   const std::function<void(double)> &progress)
{
    const double threshold = scene_threshold(sensitivity);
    const std::pair<QString, double> key{platform::normalise_path(filepath), threshold};
    SceneCutCache &cache = scene_cut_cache();
    {
        QMutexLocker lock(&cache.mutex);
        if (const auto found = cache.entries.constFind(key); found != cache.entries.constEnd())
            return *found;
    }

    // Shortest decimal form (0.35): no rounding is involved.
    const QString threshold_text = QString::number(threshold);
    // The backslash keeps the comma inside gt() from splitting the filter chain.
    const QString filter =
        QStringLiteral("select=gt(scene\\,%1),scale=640:-1,showinfo").arg(threshold_text);
    const QStringList arguments = {"-hide_banner", "-i", ffmpeg_file_argument(filepath), "-an", "-sn", "-vf", filter,
                                   "-f", "null", "-"};
    static const QRegularExpression marker(QStringLiteral(R"(pts_time:(\d+(?:\.\d+)?))"));
    QList<double> raw_times;
    static const QRegularExpression status_time(QStringLiteral(R"(time=(\d+):(\d+):(\d+\.\d+))"));
    const LineRunEnd end = run_by_lines({ffmpeg_path, arguments}, [&](const QString &line) {
        if (const QRegularExpressionMatch match = marker.match(line); match.hasMatch())
            raw_times.append(match.captured(1).toDouble());
        if (!progress)
            return;
        if (const QRegularExpressionMatch match = status_time.match(line); match.hasMatch())
            progress(match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60
                     + match.captured(3).toDouble());
    }, stop);
    if (stop && stop->load())
        return {};
    if (end.failed || end.crashed) {
        diagnose(QStringLiteral("[关键帧检测] 异常: ") + end.error);
        return {};
    }

    const QList<double> cuts = filter_scene_times(raw_times, min_seg_duration, total_duration);
    {
        QMutexLocker lock(&cache.mutex);
        cache.entries.insert(key, cuts);
    }
    diagnose(QStringLiteral("[关键帧检测] 文件: %1 | 灵敏度: %2(阈值%3) | 检测到 %4 个场景切换点")
                 .arg(QFileInfo(filepath).fileName(), sensitivity, threshold_text,
                      QString::number(cuts.size())));
    return cuts;
}
