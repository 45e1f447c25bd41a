#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

// How one frame differs from the frames before it, all shrunk to a 64 × 36 grey
// thumbnail first so that grain and fine detail do not count.
struct FrameScore {
    static constexpr double none = std::numeric_limits<double>::infinity();

    double time = 0.0; // seconds
    // The mean absolute difference from the frame before, in percent of the full range.
    double score = 0.0;
    // The share of the picture (blocks of a 32 × 18 grid) whose brightness moved by more
    // than 10 of 255, 0 to 1.
    double changed = 0.0;
    // How far the picture's layout moved from the frame before's: the mean absolute
    // difference of the two thumbnails, each less its mean and divided by its spread,
    // so that a change of brightness or contrast alone scores near 0, where the two
    // match best when one is moved by up to 6 × 4 pixels, so that a camera's motion
    // does not count as a change of picture. Unrelated pictures score about 1.1.
    double structure = 0.0;
    // The same difference from the pictures 2, 3 and 4 before, repeated frames left out
    // (`none` where there is none within the last 8 frames, and for a repeated frame).
    std::array<double, 3> apart{none, none, none};
    // The picture hardly moved from the frame before: a frame repeated to raise the
    // frame rate, or a still picture.
    bool repeat = false;
    // The picture's own spread of brightness (standard deviation, of 255): a plain
    // picture has no layout to compare.
    double spread = 255.0;
    bool operator==(const FrameScore &) const = default;
};

// FFmpeg's arguments (after the program path) that read `filepath` in one decoding pass,
// print each frame's time to standard error ("frame:… pts_time:…") and write each frame's
// thumbnail to standard output as 36 lines of 64 characters, each level 0 to 95 of grey
// written as the character 32 + level.
QStringList frame_score_arguments(const QString &filepath);

// Turns FFmpeg's two streams into frame scores: the frames' times from standard error
// and their thumbnails from standard output, matched in order.
class FrameScoreReader {
public:
    static constexpr int width = 64;
    static constexpr int height = 36;

    // A line of standard error: true when it belongs to a frame's report (its time or
    // the measure FFmpeg adds to it), not to anything else FFmpeg says.
    bool feed_error_line(const QString &line);
    // The time of the latest frame reported with one.
    std::optional<double> latest_time() const { return latest_time_; }
    // A line of standard output: one row of the next thumbnail.
    void feed_output_line(const QString &line);
    // The frames whose time and thumbnail have both come, in order; a frame without
    // a usable time ("pts_time:N/A") is left out.
    QList<FrameScore> frames() const;

private:
    void score_picture();

    QList<double> times_; // NaN where FFmpeg printed no time
    std::optional<double> latest_time_;
    QList<FrameScore> scored_; // without their times
    std::vector<double> rows_; // the thumbnail being read, 0 to 255
    std::vector<double> previous_; // the thumbnail before, 0 to 255
    // The last new pictures, grey and normalised, each with the number of the last frame
    // that showed it.
    std::deque<std::pair<qsizetype, std::vector<double>>> recent_;
};

// How far each value stands above the values around it (frames within 1 s either
// side, the frame's direct neighbours left out): the value less `factor` times the
// second-largest value there. `times` ascending, one per value.
QList<double> scene_standout(const QList<double> &times, const QList<double> &values,
                             double factor);

// The times of the frames whose change stands out as a cut. A frame is a cut when its
// layout moved twice as far as on the calmer side around it (the second largest within
// 1 s before, or after) and 1.8 times as far as on the busier side, and the change is
// over within two frames (a whip pan swells and fades over several); or when its
// brightness change weighted by the share of the picture it covers stands out (by 1.5
// at a factor of 1.75 from both sides, or far above the calmer side: 8 times and 1.5
// more, and 1.3 times the busier) and its layout moved more than in the second before
// it (motion that stops dead changes the whole picture most in its last frame), or the
// pictures either side are plain. No frame is a cut when the picture within 4 new
// pictures after it is again like one within 4 before it (flash frames); such frames
// do not count among the surroundings either. Frames in any order.
QList<double> adaptive_scene_times(QList<FrameScore> frames);
