#include "scene_adaptive.h"

#include "packets.h"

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

// The layout rule.
constexpr double min_structure = 0.1;
constexpr double calm_factor = 2.0;
constexpr double calm_margin = 0.05;
constexpr double busy_factor = 1.8;
// The brightness rule.
constexpr double breadth_factor = 1.75;
constexpr double min_breadth_standout = 1.5;
constexpr double breadth_structure_margin = 0.25;
constexpr double far_factor = 8.0;
constexpr double far_margin = 1.5;
constexpr double far_busy_factor = 1.3;
// A change undone within this many frames is no cut; "undone" means the pictures
// either side are closer than this share of the change.
constexpr int revert_frames = 4;
constexpr double revert_share = 0.5;

// Levels of grey on standard output, written from the character 32 on: no byte of a
// thumbnail is a line end.
constexpr int grey_levels = 95;
constexpr double changed_block = 10.0; // of 255
// A picture flatter than this spread (of 255) counts as this spread: dark frames of a
// fade and plain pictures do not turn their noise into layout.
constexpr double min_spread = 16.0;

double mean_distance(const std::vector<double> &a, const std::vector<double> &b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(a[i] - b[i]);
    return a.empty() ? 0.0 : sum / double(a.size());
}

// The thumbnail's standard deviation.
double spread_of(const std::vector<double> &picture)
{
    double mean = 0.0;
    for (const double value : picture)
        mean += value;
    mean /= double(picture.size());
    double variance = 0.0;
    for (const double value : picture)
        variance += (value - mean) * (value - mean);
    return std::sqrt(variance / double(picture.size()));
}

// The thumbnail less its mean, divided by its spread.
std::vector<double> normalised(const std::vector<double> &picture)
{
    double mean = 0.0;
    for (const double value : picture)
        mean += value;
    mean /= double(picture.size());
    const double spread = std::max(spread_of(picture), min_spread);
    std::vector<double> result(picture.size());
    for (size_t i = 0; i < picture.size(); ++i)
        result[i] = (picture[i] - mean) / spread;
    return result;
}

// The share of 2 × 2 blocks whose mean moved by more than `changed_block`.
double changed_share(const std::vector<double> &a, const std::vector<double> &b, int width, int height)
{
    int changed = 0;
    int blocks = 0;
    for (int y = 0; y + 1 < height; y += 2) {
        for (int x = 0; x + 1 < width; x += 2) {
            double sum = 0.0;
            for (const int at : {y * width + x, y * width + x + 1, (y + 1) * width + x, (y + 1) * width + x + 1})
                sum += a[size_t(at)] - b[size_t(at)];
            changed += std::abs(sum / 4.0) > changed_block;
            ++blocks;
        }
    }
    return blocks ? double(changed) / blocks : 0.0;
}

// The second-largest value of `values[from, to)`, 0 when there is none.
double level_of(const QList<double> &values, qsizetype from, qsizetype to)
{
    QList<double> around;
    for (qsizetype j = std::max<qsizetype>(from, 0); j < std::min(to, values.size()); ++j)
        around.append(values[j]);
    if (around.isEmpty())
        return 0.0;
    const qsizetype rank = std::min(level_rank, around.size());
    std::nth_element(around.begin(), around.begin() + (rank - 1), around.end(), std::greater<>());
    return around[rank - 1];
}

// The first frame at or after `seconds`, and the first after it, in ascending times.
qsizetype first_from(const QList<double> &times, double seconds)
{
    return std::lower_bound(times.begin(), times.end(), seconds) - times.begin();
}
qsizetype first_after(const QList<double> &times, double seconds)
{
    return std::upper_bound(times.begin(), times.end(), seconds) - times.begin();
}

// Whether the change into frame `i` is undone within a few frames: a picture up to
// `revert_frames` after it is again like one before it.
bool reverts(const QList<FrameScore> &frames, qsizetype i)
{
    const double change = frames[i].structure;
    for (qsizetype after = i; after < std::min(frames.size(), i + revert_frames); ++after) {
        for (qsizetype lag = 2; lag <= revert_frames; ++lag) {
            const qsizetype before = after - lag;
            if (before < i && before >= i - revert_frames
                && frames[after].apart[size_t(lag - 2)] < revert_share * change)
                return true;
        }
    }
    return false;
}

} // namespace

QStringList frame_score_arguments(const QString &filepath)
{
    // Each frame becomes a 64 x 36 grey thumbnail whose levels the first lut brings to
    // 32..127 and whose added 65th column the second turns into a line end (10), so
    // that standard output carries it as 36 lines of text. blackframe gives every frame
    // a measure, which metadata needs to print the frame's time to standard error
    // through a buffer of its own. With the log at "warning" and no status line,
    // nothing else cuts into those lines.
    const QString filter =
        QStringLiteral("scale=%1:%2:flags=area,format=gray,lut=c0='32+val*%3/255',"
                       "pad=%4:%2:0:0,lut=c0='if(lt(val\\,32)\\,10\\,val)',blackframe=amount=0,"
                       "metadata=print:file='pipe\\:2'")
            .arg(FrameScoreReader::width)
            .arg(FrameScoreReader::height)
            .arg(grey_levels)
            .arg(FrameScoreReader::width + 1);
    // On pictures this small, handing each filter's slices to other threads costs more
    // than it saves; and thumbnails go out in FFmpeg's blocks of 32 KB, not one write per
    // frame that wakes the reader each time.
    return QStringList{"-hide_banner", "-nostats", "-v", "warning", "-i", filepath, "-an", "-sn",
            "-filter_threads", "1", "-vf", filter, "-fps_mode", "passthrough", "-flush_packets", "0", "-f", "rawvideo", "pipe:1"}
           + whole_file_timeline();
}

bool FrameScoreReader::feed_error_line(const QString &line)
{
    static const QRegularExpression time_marker(QStringLiteral(R"(pts_time:(\d+(?:\.\d+)?))"));
    if (line.startsWith(QLatin1String("lavfi.")))
        return true;
    if (!line.startsWith(QLatin1String("frame:")))
        return false;
    // A frame without a usable time ("pts_time:N/A") keeps its place, without a time.
    const QRegularExpressionMatch match = time_marker.match(line);
    times_.append(match.hasMatch() ? match.captured(1).toDouble() : std::nan(""));
    if (match.hasMatch())
        latest_time_ = times_.back();
    return true;
}

void FrameScoreReader::feed_output_line(const QString &line)
{
    for (int x = 0; x < width; ++x) {
        const int level = x < line.size() ? std::clamp(line[x].unicode() - 32, 0, grey_levels) : 0;
        rows_.push_back(level * 255.0 / grey_levels);
    }
    if (rows_.size() == size_t(width * height)) {
        score_picture();
        rows_.clear();
    }
}

void FrameScoreReader::score_picture()
{
    FrameScore frame;
    frame.spread = spread_of(rows_);
    std::vector<double> shape = normalised(rows_);
    if (!recent_.empty()) {
        frame.score = mean_distance(rows_, previous_) * 100.0 / 255.0;
        frame.changed = changed_share(rows_, previous_, width, height);
        frame.structure = mean_distance(shape, recent_.back());
        for (size_t lag = 2; lag <= recent_.size() && lag <= frame.apart.size() + 1; ++lag)
            frame.apart[lag - 2] = mean_distance(shape, recent_[recent_.size() - lag]);
    }
    scored_.append(frame);
    previous_ = rows_;
    recent_.push_back(std::move(shape));
    if (recent_.size() > frame.apart.size() + 1)
        recent_.pop_front();
}

QList<FrameScore> FrameScoreReader::frames() const
{
    QList<FrameScore> result;
    for (qsizetype i = 0; i < std::min(times_.size(), scored_.size()); ++i) {
        if (std::isnan(times_[i]))
            continue;
        result.append(scored_[i]);
        result.back().time = times_[i];
    }
    return result;
}

QList<double> scene_standout(const QList<double> &times, const QList<double> &values,
                             double factor)
{
    QList<double> standout;
    standout.reserve(values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        const qsizetype first = first_from(times, times[i] - window_seconds);
        const qsizetype end = first_after(times, times[i] + window_seconds);
        // The direct neighbours are left out: a change spread over two or three
        // frames (a short blend) still stands out as one.
        QList<double> around;
        for (qsizetype j = first; j < end; ++j) {
            if (j < i - 1 || j > i + 1)
                around.append(values[j]);
        }
        standout.append(values[i] - factor * level_of(around, 0, around.size()));
    }
    return standout;
}

QList<double> adaptive_scene_times(QList<FrameScore> frames)
{
    std::stable_sort(frames.begin(), frames.end(),
                     [](const FrameScore &a, const FrameScore &b) { return a.time < b.time; });
    QList<double> times;
    QList<double> structures;
    QList<double> breadths;
    for (const FrameScore &frame : frames) {
        times.append(frame.time);
        structures.append(frame.structure);
        breadths.append(frame.score * frame.changed);
    }
    const QList<double> breadth_standout = scene_standout(times, breadths, breadth_factor);
    QList<double> cuts;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        // Each side on its own: a cut into busy motion stands out from the calm before it.
        const qsizetype first = first_from(times, times[i] - window_seconds);
        const qsizetype end = first_after(times, times[i] + window_seconds);
        const double layout_before = level_of(structures, first, i - 1);
        const double layout_after = level_of(structures, i + 2, end);
        const double calm = std::min(layout_before, layout_after);
        const double busy = std::max(layout_before, layout_after);
        const double layout = structures[i];
        const bool layout_jumps = layout >= min_structure && layout >= calm_factor * calm + calm_margin
                                  && layout >= busy_factor * busy;

        const double breadth_before = level_of(breadths, first, i - 1);
        const double breadth_after = level_of(breadths, i + 2, end);
        const double calm_breadth = std::min(breadth_before, breadth_after);
        const double busy_breadth = std::max(breadth_before, breadth_after);
        const bool far_above_calm = breadths[i] >= far_factor * calm_breadth + far_margin
                                    && breadths[i] >= far_busy_factor * busy_breadth;
        const bool plain = i > 0 && frames[i].spread < min_spread && frames[i - 1].spread < min_spread;
        const bool whole_picture_jumps = (breadth_standout[i] >= min_breadth_standout || far_above_calm)
                                         && (layout >= calm + breadth_structure_margin || plain);
        if ((layout_jumps || whole_picture_jumps) && !reverts(frames, i))
            cuts.append(times[i]);
    }
    return cuts;
}
