#include "scene_adaptive.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Seconds either side of a frame that make up its surroundings.
constexpr double window_seconds = 1.0;
// The surroundings' level is their second-largest value, so that one other cut
// within the window does not hide this one.
constexpr qsizetype level_rank = 2;

constexpr double score_factor = 2.0;
constexpr double min_score_standout = 1.2;
constexpr double breadth_factor = 1.75;
constexpr double min_breadth_standout = 1.5;

std::optional<double> number_after(const QRegularExpression &marker, const QString &line)
{
    const QRegularExpressionMatch match = marker.match(line);
    return match.hasMatch() ? std::optional(match.captured(1).toDouble()) : std::nullopt;
}

} // namespace

QStringList frame_score_arguments(const QString &filepath)
{
    // scdet scores every frame (its threshold of 100 is never passed) and leaves the
    // score with the frame; tblend then makes the difference of neighbouring frames
    // on a 32 x 18 grid and blackframe adds the share of it that stayed within 10 of
    // 255. metadata prints both for every frame through a buffer of its own, not line
    // by line through the log: one write per 32 KB instead of three per frame. With
    // the log at "warning" and no status line, nothing else cuts into those lines.
    const QString filter = QStringLiteral(
        "scale=160:-2:flags=area,scdet=threshold=100,metadata=delete:key=lavfi.scd.score,"
        "scale=32:18:flags=area,tblend=all_mode=difference,blackframe=amount=0:threshold=11,"
        "metadata=print:file='pipe\\:2'");
    return {"-hide_banner", "-nostats", "-v", "warning", "-i", filepath, "-an", "-sn", "-vf",
            filter, "-f", "null", "-"};
}

std::optional<FrameScore> FrameScoreReader::feed(const QString &line)
{
    static const QRegularExpression time_marker(QStringLiteral(R"(pts_time:(\d+(?:\.\d+)?))"));
    static const QRegularExpression score_marker(
        QStringLiteral(R"(^lavfi\.scd\.mafd=(\d+(?:\.\d+)?))"));
    static const QRegularExpression unchanged_marker(
        QStringLiteral(R"(^lavfi\.blackframe\.pblack=(\d+))"));

    if (line.startsWith(QLatin1String("frame:"))) {
        // A frame without a usable time ("pts_time:N/A") gives no score.
        time_ = number_after(time_marker, line);
        score_.reset();
        unchanged_.reset();
        return std::nullopt;
    }
    if (!time_)
        return std::nullopt;
    if (const std::optional<double> score = number_after(score_marker, line))
        score_ = score;
    else if (const std::optional<double> unchanged = number_after(unchanged_marker, line))
        unchanged_ = unchanged;
    else
        return std::nullopt;
    if (!score_ || !unchanged_)
        return std::nullopt;
    const FrameScore frame{*time_, *score_, std::clamp(1.0 - *unchanged_ / 100.0, 0.0, 1.0)};
    time_.reset();
    return frame;
}

QList<double> scene_standout(const QList<double> &times, const QList<double> &values,
                             double factor)
{
    QList<double> standout;
    standout.reserve(values.size());
    QList<double> around;
    qsizetype first = 0;
    qsizetype last = 0;
    for (qsizetype i = 0; i < values.size(); ++i) {
        while (times[first] < times[i] - window_seconds)
            ++first;
        while (last + 1 < values.size() && times[last + 1] <= times[i] + window_seconds)
            ++last;
        // The direct neighbours are left out: a change spread over two or three
        // frames (a short blend) still stands out as one.
        around.clear();
        for (qsizetype j = first; j <= last; ++j) {
            if (j < i - 1 || j > i + 1)
                around.append(values[j]);
        }
        double level = 0.0;
        if (!around.isEmpty()) {
            const qsizetype rank = std::min(level_rank, around.size());
            std::nth_element(around.begin(), around.begin() + (rank - 1), around.end(),
                             std::greater<>());
            level = around[rank - 1];
        }
        standout.append(values[i] - factor * level);
    }
    return standout;
}

QList<double> adaptive_scene_times(QList<FrameScore> frames)
{
    std::stable_sort(frames.begin(), frames.end(),
                     [](const FrameScore &a, const FrameScore &b) { return a.time < b.time; });
    QList<double> times;
    QList<double> scores;
    QList<double> breadths;
    for (const FrameScore &frame : frames) {
        times.append(frame.time);
        scores.append(frame.score);
        breadths.append(frame.score * frame.changed);
    }
    const QList<double> score_standout = scene_standout(times, scores, score_factor);
    const QList<double> breadth_standout = scene_standout(times, breadths, breadth_factor);
    QList<double> cuts;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (score_standout[i] >= min_score_standout
            || breadth_standout[i] >= min_breadth_standout)
            cuts.append(times[i]);
    }
    return cuts;
}
