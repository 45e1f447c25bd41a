#include "scene_adaptive.h"

#include "packets.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>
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
// A neighbour that changed by this share of a frame's change shares it (a short blend).
constexpr double partner_share = 0.5;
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
constexpr double revert_share = 0.6;
// Repeated frames aside, a flash is still over within this many frames.
constexpr int revert_span = 2 * revert_frames;
// A frame that moved less than this from the one before (percent of the full range)
// repeats it: frame rates raised by repeating frames, a still picture.
constexpr double repeat_score = 0.2;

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

// How far a camera may move between two frames, in thumbnail pixels: the layout is
// compared at the best shift within this, found on pictures of half the size first.
constexpr int shift_x = 6;
constexpr int shift_y = 4;
// And by how much it may zoom in or out, tried where no shift alone matches.
constexpr std::array<double, 6> zooms{1.05, 1.1, 1.16, 1 / 1.05, 1 / 1.1, 1 / 1.16};
constexpr double min_zoomed = 0.15;

// The picture at half the width and height, each pixel the mean of four.
std::vector<double> halved(const std::vector<double> &picture, int width, int height)
{
    std::vector<double> half(size_t(width / 2 * (height / 2)));
    for (int y = 0; y + 1 < height; y += 2) {
        for (int x = 0; x + 1 < width; x += 2) {
            const size_t at = size_t(y * width + x);
            half[size_t(y / 2 * (width / 2) + x / 2)] =
                (picture[at] + picture[at + 1] + picture[at + size_t(width)] + picture[at + size_t(width) + 1]) / 4.0;
        }
    }
    return half;
}

// The mean absolute difference of `a` and `b` moved by (dx, dy), over the part of the
// picture that every shift up to (mx, my) keeps inside.
double shifted_distance(const std::vector<double> &a, const std::vector<double> &b, int width, int height,
                        int dx, int dy, int mx, int my)
{
    double sum = 0.0;
    for (int y = my; y < height - my; ++y) {
        const double *row_a = a.data() + y * width;
        const double *row_b = b.data() + (y + dy) * width + dx;
        for (int x = mx; x < width - mx; ++x)
            sum += std::abs(row_a[x] - row_b[x]);
    }
    return sum / double((width - 2 * mx) * (height - 2 * my));
}

// The mean absolute difference of `a` and `b` magnified about its centre by each of
// `zooms` and moved by (dx, dy), the smallest, over the part inside every shift.
double zoomed_distance(const std::vector<double> &a, const std::vector<double> &b, int width, int height,
                       int dx, int dy)
{
    const int mx = shift_x + 1;
    const int my = shift_y + 1;
    const double cx = (width - 1) / 2.0;
    const double cy = (height - 1) / 2.0;
    double best = std::numeric_limits<double>::infinity();
    for (const double zoom : zooms) {
        double sum = 0.0;
        for (int y = my; y < height - my; ++y) {
            const int from_y = std::clamp(int(std::lround(cy + (y - cy) / zoom)) + dy, 0, height - 1);
            for (int x = mx; x < width - mx; ++x) {
                const int from_x = std::clamp(int(std::lround(cx + (x - cx) / zoom)) + dx, 0, width - 1);
                sum += std::abs(a[size_t(y * width + x)] - b[size_t(from_y * width + from_x)]);
            }
        }
        best = std::min(best, sum / double((width - 2 * mx) * (height - 2 * my)));
    }
    return best;
}

// The layout difference of two normalised thumbnails where the camera moved least:
// the smaller of the plain difference and the one at the best shift, so that a pan or
// a shaking camera scores as its picture, not as its motion.
double aligned_distance(const std::vector<double> &a, const std::vector<double> &b, int width, int height)
{
    const std::vector<double> half_a = halved(a, width, height);
    const std::vector<double> half_b = halved(b, width, height);
    const int half_mx = (shift_x + 1) / 2;
    const int half_my = (shift_y + 1) / 2;
    int best_x = 0;
    int best_y = 0;
    double best = std::numeric_limits<double>::infinity();
    for (int dy = -half_my; dy <= half_my; ++dy) {
        for (int dx = -half_mx; dx <= half_mx; ++dx) {
            const double distance = shifted_distance(half_a, half_b, width / 2, height / 2, dx, dy, half_mx, half_my);
            if (distance < best) {
                best = distance;
                best_x = dx;
                best_y = dy;
            }
        }
    }
    double aligned = std::numeric_limits<double>::infinity();
    int best_dx = 0;
    int best_dy = 0;
    for (int dy = 2 * best_y - 1; dy <= 2 * best_y + 1; ++dy) {
        for (int dx = 2 * best_x - 1; dx <= 2 * best_x + 1; ++dx) {
            if (std::abs(dx) > shift_x + 1 || std::abs(dy) > shift_y + 1)
                continue;
            const double distance = shifted_distance(a, b, width, height, dx, dy, shift_x + 1, shift_y + 1);
            if (distance < aligned) {
                aligned = distance;
                best_dx = dx;
                best_dy = dy;
            }
        }
    }
    if (aligned > min_zoomed)
        aligned = std::min(aligned, zoomed_distance(a, b, width, height, best_dx, best_dy));
    return std::min(mean_distance(a, b), aligned);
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
// `revert_frames` new pictures after it is again like one before it. Repeated frames
// do not count, so that a flash in a film whose frame rate was raised by repeating
// frames is still a flash.
bool reverts(const QList<FrameScore> &frames, qsizetype i)
{
    const double change = frames[i].structure;
    qsizetype seen = 0; // new pictures from frame i on
    for (qsizetype after = i; after < std::min(frames.size(), i + revert_span) && seen < revert_frames; ++after) {
        if (frames[after].repeat)
            continue;
        for (qsizetype lag = std::max<qsizetype>(2, seen + 1); lag <= revert_frames; ++lag) {
            if (frames[after].apart[size_t(lag - 2)] < revert_share * change)
                return true;
        }
        ++seen;
    }
    return false;
}

// The nearest frame from `from` on, going by `step`, that shows a new picture, within
// `revert_span` frames of `i`; -1 where there is none.
qsizetype nearest_new(const QList<FrameScore> &frames, qsizetype i, qsizetype from, int step)
{
    for (qsizetype j = from; j >= 0 && j < frames.size() && std::abs(j - i) <= revert_span; j += step) {
        if (!frames[j].repeat)
            return j;
    }
    return -1;
}

// Whether the layout's change into frame `i` is over within two frames: apart from it and
// a neighbour that changed nearly as much, the new pictures either side changed by less
// than 1/`busy_factor` of it. A fast pan or zoom swells and fades over several frames.
bool sudden(const QList<FrameScore> &frames, const QList<double> &structures, qsizetype i)
{
    const auto change = [&](qsizetype j) { return j < 0 ? 0.0 : structures[j]; };
    const qsizetype before = nearest_new(frames, i, i - 1, -1);
    const qsizetype after = nearest_new(frames, i, i + 1, 1);
    const double layout = frames[i].structure;
    double beyond = std::max(change(before), change(after));
    if (beyond >= partner_share * layout) {
        beyond = change(before) >= change(after)
                     ? std::max(change(before < 0 ? -1 : nearest_new(frames, i, before - 1, -1)), change(after))
                     : std::max(change(before), change(after < 0 ? -1 : nearest_new(frames, i, after + 1, 1)));
    }
    return beyond < layout / busy_factor;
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
    const qsizetype number = scored_.size();
    FrameScore frame;
    frame.spread = spread_of(rows_);
    std::vector<double> shape = normalised(rows_);
    if (!recent_.empty()) {
        frame.score = mean_distance(rows_, previous_) * 100.0 / 255.0;
        frame.changed = changed_share(rows_, previous_, width, height);
        frame.structure = aligned_distance(shape, recent_.back().second, width, height);
        frame.repeat = frame.score < repeat_score;
    }
    if (!frame.repeat) {
        // The new pictures before this one, and only those still seen in the last few frames.
        for (size_t lag = 2; lag <= recent_.size() && lag <= frame.apart.size() + 1; ++lag) {
            const auto &[at, picture] = recent_[recent_.size() - lag];
            if (number - at <= revert_span)
                frame.apart[lag - 2] = mean_distance(shape, picture);
        }
        recent_.emplace_back(number, std::move(shape));
        if (recent_.size() > frame.apart.size() + 1)
            recent_.pop_front();
    } else {
        recent_.back().first = number; // the picture is still there
    }
    scored_.append(frame);
    previous_ = rows_;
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
    QList<bool> flashes;
    // The surroundings' changes, each frame's own value apart: a flash, or frames of
    // noise that come and go, does not make a shot busy.
    QList<double> structures;
    QList<double> breadths;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        times.append(frames[i].time);
        flashes.append(reverts(frames, i));
        structures.append(flashes[i] ? 0.0 : frames[i].structure);
        breadths.append(flashes[i] ? 0.0 : frames[i].score * frames[i].changed);
    }
    const QList<double> breadth_standout = scene_standout(times, breadths, breadth_factor);
    QList<double> cuts;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (flashes[i])
            continue;
        // Each side on its own: a cut into busy motion stands out from the calm before it.
        const qsizetype first = first_from(times, times[i] - window_seconds);
        const qsizetype end = first_after(times, times[i] + window_seconds);
        const double layout_before = level_of(structures, first, i - 1);
        const double layout_after = level_of(structures, i + 2, end);
        const double calm = std::min(layout_before, layout_after);
        const double busy = std::max(layout_before, layout_after);
        const double layout = structures[i];
        const bool layout_jumps = layout >= min_structure && layout >= calm_factor * calm + calm_margin
                                  && layout >= busy_factor * busy && sudden(frames, structures, i);

        const double breadth_before = level_of(breadths, first, i - 1);
        const double breadth_after = level_of(breadths, i + 2, end);
        const double calm_breadth = std::min(breadth_before, breadth_after);
        const double busy_breadth = std::max(breadth_before, breadth_after);
        const bool far_above_calm = breadths[i] >= far_factor * calm_breadth + far_margin
                                    && breadths[i] >= far_busy_factor * busy_breadth;
        const bool plain = i > 0 && frames[i].spread < min_spread && frames[i - 1].spread < min_spread;
        const bool whole_picture_jumps = (breadth_standout[i] >= min_breadth_standout || far_above_calm)
                                         && (layout >= layout_before + breadth_structure_margin || plain);
        if (layout_jumps || whole_picture_jumps)
            cuts.append(times[i]);
    }
    return cuts;
}
