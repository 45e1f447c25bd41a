#include "scene_detect.h"

#include "ffmpeg_output.h"
#include "folders.h"
#include "packets.h"
#include "platform/platform.h"
#include "probe.h"
#include "scene_adaptive.h"
#include "text_util.h"
#include "tool_run.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <tuple>

namespace {

const QMap<QString, double> SCENE_THRESHOLDS = {
    {QStringLiteral("low"), 0.45},
    {QStringLiteral("medium"), 0.35},
    {QStringLiteral("high"), 0.25},
};

constexpr double edge_guard = 0.5;

const QString ADAPTIVE = QStringLiteral("adaptive");

// A file as it is on disk now, and how it is scored: a file changed on disk is
// another key. "medium" and unknown sensitivities share their threshold's entries.
struct SceneCacheKey {
    QString path; // lexically normalised
    qint64 size = -1; // -1: nothing is there
    qint64 modified_ms = 0;
    QString scoring; // the threshold in shortest form, or "adaptive"

    friend bool operator<(const SceneCacheKey &a, const SceneCacheKey &b)
    {
        return std::tie(a.path, a.size, a.modified_ms, a.scoring)
               < std::tie(b.path, b.size, b.modified_ms, b.scoring);
    }
};

SceneCacheKey cache_key(const QString &filepath, const QString &scoring)
{
    SceneCacheKey key{platform::normalise_path(filepath), -1, 0, scoring};
    const QFileInfo info(key.path);
    if (info.exists()) {
        key.size = info.size();
        key.modified_ms = info.lastModified().toMSecsSinceEpoch();
    }
    return key;
}

// Cut points by file and scoring, for the life of the process.
struct SceneCutCache {
    QMutex mutex;
    QMap<SceneCacheKey, QList<double>> entries;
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

// Passes rising times on to the caller's progress callback: FFmpeg's status line
// ("time=") twice a second, and the times of the frames scored or kept.
class ProgressFeed {
public:
    explicit ProgressFeed(const std::function<void(double)> &progress) : progress_(progress) {}

    void frame_time(double seconds, double step = 0.0)
    {
        if (progress_ && seconds >= reported_ + step && seconds > reported_) {
            reported_ = seconds;
            progress_(seconds);
        }
    }

    // True for FFmpeg's status line, which says only how far it has read.
    bool status_line(const QString &line)
    {
        if (!line.startsWith(QLatin1String("frame=")))
            return false;
        if (const std::optional<double> seconds = status_line_time(line))
            frame_time(*seconds);
        return true;
    }

private:
    const std::function<void(double)> &progress_;
    double reported_ = -1.0;
};

// The times of one FFmpeg pass over the file that a sensitivity keeps, before the post-filter;
// `pictures` is how many frames were scored ("adaptive"), -1 where that is not known.
LineRunEnd scan_scene_times(const QString &filepath, const QString &ffmpeg_path, bool adaptive,
                            const QString &threshold_text, const std::atomic<bool> *stop,
                            ProgressFeed &feed, QList<double> &raw_times, FfmpegOutput &output,
                            qsizetype &pictures)
{
    pictures = -1;
    if (adaptive) {
        FrameScoreReader reader;
        const LineRunEnd end = run_by_lines(
            {ffmpeg_path, frame_score_arguments(ffmpeg_file_argument(filepath))},
            [&](const QString &line) {
                if (reader.feed_error_line(line)) {
                    if (const std::optional<double> time = reader.latest_time())
                        feed.frame_time(*time, 0.5);
                } else if (!feed.status_line(line)) {
                    output.read(line);
                }
            },
            stop, [&](const QString &line) { reader.feed_output_line(line); });
        const QList<FrameScore> frames = reader.frames();
        pictures = frames.size();
        raw_times = adaptive_scene_times(frames);
        return end;
    }
    // The backslash keeps the comma inside gt() from splitting the filter chain.
    const QString filter =
        QStringLiteral("select=gt(scene\\,%1),scale=640:-1,showinfo").arg(threshold_text);
    const QStringList arguments = QStringList{"-hide_banner", "-i", ffmpeg_file_argument(filepath), "-an",
                                              "-sn", "-vf", filter, "-f", "null", "-"}
                                  + whole_file_timeline();
    static const QRegularExpression marker(QStringLiteral(R"(pts_time:(\d+(?:\.\d+)?))"));
    return run_by_lines(
        {ffmpeg_path, arguments},
        [&](const QString &line) {
            if (const QRegularExpressionMatch match = marker.match(line); match.hasMatch()) {
                raw_times.append(match.captured(1).toDouble());
                feed.frame_time(raw_times.back());
            } else {
                if (!feed.status_line(line))
                    output.read(line);
            }
        },
        stop);
}

// "ffmpeg 返回码 1：moov atom not found": the exit status and FFmpeg's last word.
QString failure_reason(const FfmpegOutput &output, int exit_code)
{
    const QStringList reason = output.reason(1, 120);
    return QStringLiteral("ffmpeg 返回码 %1").arg(exit_status_text(exit_code, false))
           + (reason.isEmpty() ? QString() : QStringLiteral("：") + reason.first().trimmed());
}

// Asked only once FFmpeg found no picture: a file of sound alone has no scenes, which
// FFmpeg's own words ("Output file #0 does not contain any stream") do not say.
bool sound_only(const QString &filepath, const QString &ffmpeg_path, const std::atomic<bool> *stop)
{
    const std::optional<ProbeInfo> probed = probe_media(filepath, ffmpeg_path, stop);
    return probed && is_audio_only(probed->streams);
}

QString sound_only_text()
{
    return QStringLiteral("这个文件里只有声音，没有画面可以比较");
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

static SceneDetection scene_cuts_of(const QString &filepath, const QString &ffmpeg_path, const QString &sensitivity,
                             double min_seg_duration, double total_duration, const std::atomic<bool> *stop,
                             const std::function<void(double)> &progress)
{
    const bool adaptive = sensitivity == ADAPTIVE;
    // Shortest decimal form (0.35): no rounding is involved.
    const QString threshold_text = QString::number(scene_threshold(sensitivity));
    const SceneCacheKey key = cache_key(filepath, adaptive ? ADAPTIVE : threshold_text);
    SceneCutCache &cache = scene_cut_cache();
    {
        QMutexLocker lock(&cache.mutex);
        if (const auto found = cache.entries.constFind(key); found != cache.entries.constEnd())
            return {*found, std::nullopt};
    }
    const auto stopped = [stop] { return stop && stop->load(); };
    if (stopped())
        return {{}, stopped_text()};

    ProgressFeed feed(progress);
    QList<double> raw_times;
    FfmpegOutput output;
    qsizetype pictures = -1;
    const LineRunEnd end = scan_scene_times(filepath, ffmpeg_path, adaptive, threshold_text, stop, feed,
                                            raw_times, output, pictures);
    // A stop that comes as FFmpeg ends still drops the result: the caller no longer wants it.
    if (stopped())
        return {{}, stopped_text()};
    if (end.failed || end.crashed || end.exit_code != 0) {
        const QString reason = end.failed || end.crashed ? end.error
                               : sound_only(filepath, ffmpeg_path, stop) ? sound_only_text()
                                                                         : failure_reason(output, end.exit_code);
        diagnose(QStringLiteral("[关键帧检测] 异常: ") + reason);
        return {{}, reason};
    }
    // FFmpeg ended well yet gave no picture to compare: nothing was looked at, which is
    // not the same as finding no cut.
    if (pictures == 0) {
        const QString reason = sound_only(filepath, ffmpeg_path, stop) ? sound_only_text()
                                                                       : QStringLiteral("未能从文件读出任何画面");
        diagnose(QStringLiteral("[关键帧检测] 异常: ") + reason);
        return {{}, reason};
    }

    const QList<double> cuts = filter_scene_times(raw_times, min_seg_duration, total_duration);
    {
        QMutexLocker lock(&cache.mutex);
        cache.entries.insert(key, cuts);
    }
    const QString scoring = adaptive ? QStringLiteral("adaptive(自适应)")
                                     : QStringLiteral("%1(阈值%2)").arg(sensitivity, threshold_text);
    diagnose(QStringLiteral("[关键帧检测] 文件: %1 | 灵敏度: %2 | 检测到 %3 个场景切换点")
                 .arg(QFileInfo(filepath).fileName(), scoring, QString::number(cuts.size())));
    return {cuts, std::nullopt};
}

SceneDetection find_scene_cuts(const QString &filepath, const QString &ffmpeg_path, const QString &sensitivity,
                               const std::atomic<bool> *stop, const std::function<void(double)> &progress)
{
    return scene_cuts_of(filepath, ffmpeg_path, sensitivity, 1.0, 0.0, stop, progress);
}

QList<double> detect_scene_changes(const QString &filepath, const QString &ffmpeg_path,
                                   const QString &sensitivity, double min_seg_duration,
                                   double total_duration, const std::atomic<bool> *stop,
                                   const std::function<void(double)> &progress)
{
    return scene_cuts_of(filepath, ffmpeg_path, sensitivity, min_seg_duration, total_duration, stop, progress).cuts;
}
