// Measures scene detection against video with known cuts: a real-footage montage of
// bench/scenes_truth.sh (--truth FOLDER, --montage NAME: "montage", the default, or
// "held-out") or about ten minutes of shots it generates from
// FFmpeg's lavfi sources (stills, static cameras, pans, fast motion, dissolves). It runs
// detect_scene_changes at every sensitivity on the same file, each in a process of its
// own, and prints for each what it found against the truth (precision, recall, F1) and
// its time and peak memory next to "medium"'s.

#include "probe.h"
#include "scene_detect.h"
#include "text_util.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QMap>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <tuple>

namespace {

// Shared by both roles of the program: the report of the main run, and in a --detect process the
// pipe that measure() parses.
QTextStream out(stdout);

// For failures that leave nothing to measure: the exit status of 1 also tells measure() that a
// --detect child failed.
[[noreturn]] void fail(const QString &why)
{
    QTextStream(stderr) << "bench_scenes: " << why << Qt::endl;
    std::exit(1);
}

QString load_average()
{
    // The file is one line such as "0.52 0.58 0.59 1/467 12345"; the first three fields are the
    // averages, the rest is dropped.
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (!loadavg.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const QList<QByteArray> fields = loadavg.readAll().split(' ');
    return QString::fromLatin1(fields.mid(0, 3).join(' ')) + QStringLiteral(" (1, 5, 15 min)");
}

// CPU seconds of this process and of its children that have been awaited.
double cpu_seconds()
{
    double total = 0.0;
    // RUSAGE_CHILDREN counts a child only once it has ended and been waited for, so a difference
    // of two calls includes FFmpeg's time only if FFmpeg was reaped in between.
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
                 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// Takes a copy, as it sorts. The list must not be empty: main() returns before the first call when
// there are no rounds. With the default two rounds this is the mean of both values, since {3, 1}
// gives (1 + 3) / 2 = 2.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs FFmpeg to its end, however long that takes, and returns false if it did not start, crashed
// or exited with an error. The arguments go to it without a shell, so the quotes in the filter
// expressions reach FFmpeg's own parser.
bool run_ffmpeg(const QString &ffmpeg, const QStringList &arguments)
{
    QProcess process;
    // FFmpeg reads keys from its standard input while it runs; the null device keeps it off the
    // terminal.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(ffmpeg, QStringList{"-y", "-v", "error"} + arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// How a shot passes into the one after it. `end` belongs to the last shot, and make_media() also
// uses it as the join before the first.
enum class Join { cut, dissolve, through_black, end };

// Builds one FFmpeg command whose filter graph makes every shot and joins them.
class Shots {
public:
    // `big_a` and `big_b` are paths of pictures twice `width` by twice `height`. The crop offsets
    // in the methods below count on that spare frame in each direction.
    Shots(int width, int height, QString big_a, QString big_b)
        : w_(width), h_(height), big_a_(std::move(big_a)), big_b_(std::move(big_b))
    {
    }

    // `inputs` and `graph` grow together as shots are made. A shot method adds what it needs to
    // them and returns a chain without an output label, so the caller can append more filters
    // before naming it.
    QStringList inputs;
    QStringList graph;

    // One frame of a lavfi source, held.
    QString still(const QString &source, double seconds, const QString &extra = {})
    {
        // One second of source is plenty, as only its first frame is kept and then repeated.
        // `extra` is appended as it is, so it has to begin with a comma.
        const int in = lavfi(QStringLiteral("%1=s=%2:r=%3:d=1").arg(source, size()).arg(fps));
        return QStringLiteral("[%1:v]trim=end_frame=1,%2%3").arg(in).arg(hold(seconds), extra);
    }

    // A window onto a large picture, held still; its corner at (`x`, `y`) frames.
    QString view(bool picture_a, double seconds, double x, double y, const QString &extra = {})
    {
        // Both offsets are rounded down to even pixels, the grid of yuv420p's colour samples: x =
        // 0.47 at width 1280 gives 601.6, then 601, then 600. `x` and `y` must lie between 0 and
        // 1, or the window leaves the picture.
        return QStringLiteral("%1,crop=%2:%3:%4:%5%6")
            .arg(held_picture(picture_a, seconds))
            .arg(w_)
            .arg(h_)
            .arg(int(x * w_) / 2 * 2)
            .arg(int(y * h_) / 2 * 2)
            .arg(extra);
    }

    // Grain and a small figure crossing slowly: nothing cuts here.
    QString static_camera(bool picture_a, double seconds, double x, double y)
    {
        const QString base = view(picture_a, seconds, x, y);
        const int walker = lavfi(QStringLiteral("color=c=orange:s=60x120:r=%1:d=%2").arg(fps).arg(seconds));
        const QString label = next_label();
        // overlay takes two inputs, so the background chain has to be closed with a label and put
        // into the graph before the returned chain can refer to it.
        graph << QStringLiteral("%1[%2]").arg(base, label);
        // The figure starts at x = 100 and moves 40 pixels a second, so at width 1280 it has left
        // the frame after (1280 - 100) / 40 = 29.5 s; a longer shot goes on with grain alone.
        return QStringLiteral("[%1][%2:v]overlay=x='100+t*40':y=%3,noise=alls=6:allf=t")
            .arg(label)
            .arg(walker)
            .arg(h_ / 2);
    }

    // A steady pan of at most 24 pixels a second (about one pixel a frame).
    QString slow_pan(bool picture_a, double seconds, bool diagonal)
    {
        const QString y = diagonal ? QStringLiteral("(ih-oh)*t/%1/2").arg(seconds) : QStringLiteral("(ih-oh)/3");
        // The smaller of two speeds is used for x, so that the window never runs off the picture.
        // At width 1280 a 40 s shot could move 32 pixels a second and is held to 24, while a 60 s
        // one moves 1280 / 60, about 21. The diagonal form adds half the spare height over the
        // whole shot, 9 pixels a second for 360 pixels in 40 s.
        return QStringLiteral("%1,crop=%2:%3:x='min(24*t,(iw-ow)*t/%4)':y='%5'")
            .arg(held_picture(picture_a, seconds))
            .arg(w_)
            .arg(h_)
            .arg(seconds)
            .arg(y);
    }

    // Back and forth across the picture, up to a frame width in `period` seconds.
    QString fast_pan(bool picture_a, double seconds, double period, bool diagonal, int drop_every = 0)
    {
        const QString y = diagonal ? QStringLiteral("(ih-oh)/2*(1-cos(2*PI*t/%1))").arg(period)
                                   : QStringLiteral("(ih-oh)/3");
        // The cosine carries x from 0 to the full spare width and back once in each period, slow
        // at the ends and fastest midway. At width 1280 and a period of 5 s the peak is 640 * 2 *
        // pi / 5, about 804 pixels a second or 32 a frame. The held picture lasts a tenth longer
        // than asked, to cover frames dropped below: one in 37 is under 3 %.
        QString chain = QStringLiteral("%1,crop=%2:%3:x='(iw-ow)/2*(1-cos(2*PI*t/%4))':y='%5'")
                            .arg(held_picture(picture_a, seconds * 1.1))
                            .arg(w_)
                            .arg(h_)
                            .arg(period)
                            .arg(y);
        // Dropped frames: every so often one step of the pan is twice as long.
        if (drop_every > 0)
            chain += QStringLiteral(",select='not(eq(mod(n,%1),0))',setpts=N/%2/TB").arg(drop_every).arg(fps);
        // With `drop_every` set, setpts has numbered the remaining frames anew, so the gap shows
        // as a jump in the motion and not as a pause in time.
        return chain;
    }

    // Two sines on each axis make the sway irregular. They add up to at most 54 pixels across and
    // 37 down around the middle of the spare area, which stays inside the picture even at the
    // smallest frame main() accepts, 320x180.
    QString shaky(double seconds)
    {
        return QStringLiteral("%1,crop=%2:%3:x='%4+40*sin(t*9)+14*sin(t*23)':y='%5+28*cos(t*11)+9*sin(t*31)'")
            .arg(held_picture(true, seconds))
            .arg(w_)
            .arg(h_)
            .arg(w_ / 2)
            .arg(h_ / 2);
    }

    // Zooms from scale 3 to 0.0003, ten thousandfold, over the length of the shot, because end_pts
    // is set to its number of frames. A shorter shot therefore zooms faster.
    QString fractal_zoom(double seconds, const QString &x, const QString &y)
    {
        const int in = lavfi(QStringLiteral("mandelbrot=s=%1x%2:r=%3:maxiter=128:start_x=%4:start_y=%5:"
                                            "start_scale=3:end_scale=0.0003:end_pts=%6")
                                 .arg(w_ / 5)
                                 .arg(h_ / 5)
                                 .arg(fps)
                                 .arg(x, y)
                                 .arg(int(seconds * fps)));
        // The mandelbrot source has no end of its own, so trim sets it. It is drawn at a fifth of
        // the frame in each direction, a twenty-fifth of the pixels, and scaled up.
        return QStringLiteral("[%1:v]trim=duration=%2,scale=%3:%4").arg(in).arg(seconds).arg(w_).arg(h_);
    }

    // Drawn at a quarter of the frame in each direction and scaled up, which suits a picture
    // without fine detail. The seed is fixed, so separate runs draw the same motion.
    QString gradients(double seconds)
    {
        const int in = lavfi(QStringLiteral("gradients=s=%1x%2:r=%3:n=5:speed=0.08:seed=9:d=%4")
                                 .arg(w_ / 4)
                                 .arg(h_ / 4)
                                 .arg(fps)
                                 .arg(seconds));
        return QStringLiteral("[%1:v]scale=%2:%3").arg(in).arg(w_).arg(h_);
    }

    // Three boxes darting over a background on separate paths.
    QString overlays(double seconds, const QString &background)
    {
        // `background` is already a complete chain with its own input numbers, so these three
        // inputs are numbered after it. The boxes are laid on one at a time through l1, l2 and l3.
        const int a = lavfi(QStringLiteral("testsrc=s=320x240:r=%1:d=%2").arg(fps).arg(seconds));
        const int b = lavfi(QStringLiteral("smptebars=s=240x180:r=%1:d=%2").arg(fps).arg(seconds));
        const int c = lavfi(QStringLiteral("color=c=red:s=160x160:r=%1:d=%2").arg(fps).arg(seconds));
        const QString l1 = next_label();
        const QString l2 = next_label();
        const QString l3 = next_label();
        graph << QStringLiteral("%1[%2]").arg(background, l1)
              << QStringLiteral("[%1][%2:v]overlay=x='(W-w)/2*(1+sin(t*5))':y='(H-h)/2*(1+sin(t*3.1))'[%3]")
                     .arg(l1)
                     .arg(a)
                     .arg(l2)
              << QStringLiteral("[%1][%2:v]overlay=x='(W-w)/2*(1+cos(t*4.3))':y='(H-h)/2*(1+sin(t*6.7))'[%3]")
                     .arg(l2)
                     .arg(b)
                     .arg(l3);
        // (W-w)/2*(1+sin) runs from 0 to W-w, which keeps a box smaller than the frame fully in
        // view. The first box is the widest: at width 1280 it peaks at 480 * 5 = 2400 pixels a
        // second, 96 a frame.
        return QStringLiteral("[%1][%2:v]overlay=x='(W-w)/2*(1+sin(t*7.9))':y='(H-h)/2*(1+cos(t*5.3))'")
            .arg(l3)
            .arg(c);
    }

    // A box a third of the picture in size sweeping to and fro at up to 50 pixels a frame.
    QString sweep(double seconds)
    {
        // Half the width times two thirds of the height is a third of the area. At width 1280 the
        // box has 640 pixels to spare, so its peak speed is 320 * 4 = 1280 pixels a second, about
        // 51 a frame.
        const int box = lavfi(QStringLiteral("testsrc=s=%1x%2:r=%3:d=%4").arg(w_ / 2).arg(2 * h_ / 3).arg(fps).arg(seconds));
        const QString label = next_label();
        graph << QStringLiteral("%1[%2]").arg(view(false, seconds, 0, 1), label);
        return QStringLiteral("[%1][%2:v]overlay=x='(W-w)/2*(1+sin(t*4))':y='(H-h)/2'").arg(label).arg(box);
    }

    QString grainy_zoom(double seconds)
    {
        // d=1 makes zoompan give one frame for each frame it gets; its default would stretch every
        // input frame into many. The zoom stays between 1.05 and 1.75, above the 1 that zoompan
        // needs, and swings once in 2 * pi * 9, about 57 frames.
        return QStringLiteral("%1,scale=%2:%3,zoompan=z='1.4+0.35*sin(on/9)':x='iw/2-(iw/zoom/2)+80*sin(on/7)':"
                              "y='ih/2-(ih/zoom/2)':d=1:s=%4:fps=%5,noise=alls=30:allf=t")
            .arg(held_picture(true, seconds))
            .arg(w_)
            .arg(h_)
            .arg(size())
            .arg(fps);
    }

    QString life(double seconds)
    {
        const int in = lavfi(QStringLiteral("life=s=%1x%2:r=%3:mold=10:ratio=0.3:seed=11:life_color=#ffcc00:"
                                            "death_color=#402010:mold_color=#306090")
                                 .arg(w_ / 4)
                                 .arg(h_ / 4)
                                 .arg(fps));
        // Nearest-neighbour scaling keeps each cell a hard-edged block of 4 by 4 pixels, where
        // smooth scaling would blur the flicker. The life source is endless, hence the trim.
        return QStringLiteral("[%1:v]trim=duration=%2,scale=%3:%4:flags=neighbor").arg(in).arg(seconds).arg(w_).arg(h_);
    }

    QString automaton(double seconds)
    {
        // scroll=1 moves the picture up by a row for each new one. Drawn at half size, that is a
        // steady two pixels a frame after scaling.
        const int in = lavfi(QStringLiteral("cellauto=s=%1x%2:r=%3:rule=30:seed=3:scroll=1").arg(w_ / 2).arg(h_ / 2).arg(fps));
        return QStringLiteral("[%1:v]trim=duration=%2,scale=%3:%4:flags=neighbor").arg(in).arg(seconds).arg(w_).arg(h_);
    }

    // The test pattern played eight times too fast.
    QString fast_pattern(double seconds)
    {
        // The source runs at 25 * 8 = 200 frames a second and every eighth frame is kept,
        // beginning with frame 0. Three seconds make 600 frames, of which 75 remain, and setpts
        // spaces those at 25 a second again.
        const int in = lavfi(QStringLiteral("testsrc2=s=%1x%2:r=%3:d=%4").arg(w_ / 2).arg(h_ / 2).arg(fps * 8).arg(seconds));
        return QStringLiteral("[%1:v]select='not(mod(n,8))',setpts=N/%2/TB,scale=%3:%4").arg(in).arg(fps).arg(w_).arg(h_);
    }

    QString size() const { return QStringLiteral("%1x%2").arg(w_).arg(h_); }

    // The one frame rate of the whole video. Sources, frame counts and the N/fps timestamps all
    // use it, and make_media() reads it to round lengths to whole frames.
    const int fps = 25;

private:
    // Returns the number FFmpeg will give this input. FFmpeg counts its -i options from 0, so
    // `input_count_` has to go up by one for each -i added to `inputs`, here and in
    // held_picture().
    int lavfi(const QString &source)
    {
        inputs << "-f" << "lavfi" << "-i" << source;
        return input_count_++;
    }

    // Each call opens the picture as a further input with its own number, even if an earlier shot
    // used the same file.
    QString held_picture(bool picture_a, double seconds)
    {
        inputs << "-i" << (picture_a ? big_a_ : big_b_);
        return QStringLiteral("[%1:v]%2").arg(input_count_++).arg(hold(seconds));
    }

    QString hold(double seconds) const
    {
        // loop counts the repeats after the first showing, so 3 s at 25 fps needs 74 repeats for
        // 75 frames. setpts then gives the repeated frame rising timestamps. The cast to int may
        // lose a frame to rounding; the padding in make_media() makes up for it.
        return QStringLiteral("loop=loop=%1:size=1:start=0,setpts=N/%2/TB").arg(int(seconds * fps) - 1).arg(fps);
    }

    // The prefix "x" keeps these labels apart from the "s" and "r" labels of make_media(), as a
    // label may name only one output in a graph.
    QString next_label() { return QStringLiteral("x%1").arg(label_count_++); }

    int w_;
    int h_;
    QString big_a_;
    QString big_b_;
    int input_count_ = 0;
    int label_count_ = 0;
};

// A recipe and not a finished shot: `make` is called with the builder and the scaled length, and
// adds its inputs and helper chains to the builder as it returns the chain. `join` describes the
// end of this shot, so the loop in make_media() looks at the previous shot's to learn how one
// begins.
struct Shot {
    QString name;
    double seconds; // at the full length
    std::function<QString(Shots &, double)> make;
    Join join;
};

// Times are in seconds from the start of the video. The two lists are scored differently: a
// detection near a cut can be right, while one inside a fade span is counted as false and also
// tallied on its own.
struct Truth {
    QList<double> cuts;
    QList<std::pair<double, double>> fades; // spans of dissolves, fades and other changes that are no cut
    double duration = 0.0;
};

// The truth bench/scenes_truth.sh wrote beside its montage: "cut SECONDS …" and
// "nocut FROM TO …" lines.
Truth read_truth(const QString &path)
{
    // A line that begins with another word or has too few fields is skipped. Fields after the
    // needed ones are ignored.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        fail(QStringLiteral("cannot read %1 (make it with bench/scenes_truth.sh)").arg(path));
    Truth truth;
    while (!file.atEnd()) {
        const QStringList fields = QString::fromUtf8(file.readLine()).split(QLatin1Char(' '));
        if (fields.value(0) == QLatin1String("cut") && fields.size() >= 2)
            truth.cuts << fields[1].toDouble();
        else if (fields.value(0) == QLatin1String("nocut") && fields.size() >= 3)
            truth.fades.append({fields[1].toDouble(), fields[2].toDouble()});
    }
    return truth;
}

// The two large pictures that views and pans look at, each twice the frame in both directions.
bool make_pictures(const QString &ffmpeg, int w, int h, const QString &big_a, const QString &big_b)
{
    // The first picture is four tiles of one frame each: a fractal and a test pattern above,
    // gradients and a Sierpinski pattern below. A view of it at (1, 0) therefore shows exactly the
    // test pattern. The second is one full-size fractal averaged with a tinted automaton, so it
    // has fine texture throughout.
    const QString half = QStringLiteral("%1x%2").arg(w).arg(h);
    const QString full = QStringLiteral("%1x%2").arg(2 * w).arg(2 * h);
    return run_ffmpeg(ffmpeg, {"-f", "lavfi", "-i",
                               "mandelbrot=s=" + half + ":maxiter=512:start_x=-0.743643887037151:"
                                                        "start_y=0.131825904205330:start_scale=0.02:end_scale=0.02",
                               "-f", "lavfi", "-i", "testsrc2=s=" + half, "-f", "lavfi", "-i",
                               "gradients=s=" + half + ":n=6:seed=3", "-f", "lavfi", "-i",
                               "sierpinski=s=" + half + ":seed=5", "-filter_complex",
                               "[0][1]hstack[a];[2][3]hstack[b];[a][b]vstack", "-frames:v", "1", big_a})
           && run_ffmpeg(ffmpeg, {"-f", "lavfi", "-i",
                                  "mandelbrot=s=" + full + ":maxiter=256:start_x=-0.1011:start_y=0.9563:"
                                                           "start_scale=0.05:end_scale=0.05",
                                  "-f", "lavfi", "-i", "cellauto=s=" + full + ":rule=110:random_fill_ratio=0.5:seed=7:full=1",
                                  "-filter_complex",
                                  "[1]format=rgb24,colorchannelmixer=rr=0.3:gg=0.3:bb=0.6[c];[0]format=rgb24[m];"
                                  "[m][c]blend=all_mode=average",
                                  "-frames:v", "1", big_b});
}

// The order is part of the test, since neighbours decide how hard a cut is to see. The two static
// cameras in a row differ by only 76 by 44 pixels at 1280x720. The 27 shots last 675 s at full
// length and give 23 hard cuts, two dissolves and one passage through black. The last entry has to
// keep Join::end.
QList<Shot> shot_list()
{
    const QString seahorse_x = QStringLiteral("-0.743643887037151");
    const QString seahorse_y = QStringLiteral("0.131825904205330");
    // The lambdas outlive this function inside the returned list, so the two fractal zooms that
    // use the strings above capture them by value.
    return {
        {"still colour bars", 15, [](Shots &s, double d) { return s.still("smptebars", d); }, Join::cut},
        {"still HD colour bars (similar)", 15, [](Shots &s, double d) { return s.still("smptehdbars", d); }, Join::cut},
        {"static camera", 60, [](Shots &s, double d) { return s.static_camera(true, d, 0.16, 0.14); }, Join::cut},
        {"static camera, view moved (similar)", 20, [](Shots &s, double d) { return s.static_camera(true, d, 0.22, 0.2); }, Join::cut},
        {"fast overlays on moving gradients", 30, [](Shots &s, double d) { return s.overlays(d, s.gradients(d)); }, Join::cut},
        {"fractal zoom, fast", 30, [=](Shots &s, double d) { return s.fractal_zoom(d, seahorse_x, seahorse_y); }, Join::cut},
        {"still test picture", 15, [](Shots &s, double d) { return s.still("testsrc2", d); }, Join::cut},
        {"the same picture, brighter (subtle)", 15, [](Shots &s, double d) { return s.still("testsrc2", d, ",eq=brightness=0.05"); }, Join::cut},
        {"slow pan", 60, [](Shots &s, double d) { return s.slow_pan(true, d, false); }, Join::dissolve},
        {"fast pan", 25, [](Shots &s, double d) { return s.fast_pan(false, d, 5, false); }, Join::cut},
        {"grainy zoom and sway", 25, [](Shots &s, double d) { return s.grainy_zoom(d); }, Join::cut},
        {"shaky handheld camera", 25, [](Shots &s, double d) { return s.shaky(d); }, Join::cut},
        {"cellular life", 20, [](Shots &s, double d) { return s.life(d); }, Join::cut},
        {"fast pan with dropped frames", 20, [](Shots &s, double d) { return s.fast_pan(true, d, 7, true, 37); }, Join::cut},
        {"fast test pattern", 25, [](Shots &s, double d) { return s.fast_pattern(d); }, Join::through_black},
        {"still fractal", 15, [](Shots &s, double d) { return s.view(false, d, 0, 0); }, Join::cut},
        {"still fractal, view moved (similar)", 15, [](Shots &s, double d) { return s.view(false, d, 0.125, 0.125); }, Join::cut},
        {"scrolling automaton", 20, [](Shots &s, double d) { return s.automaton(d); }, Join::cut},
        {"fast overlays on a grainy picture", 30, [](Shots &s, double d) { return s.overlays(d, s.view(false, d, 1, 1, ",noise=alls=20:allf=t")); }, Join::cut},
        {"large box sweeping", 20, [](Shots &s, double d) { return s.sweep(d); }, Join::cut},
        {"moving gradients", 20, [](Shots &s, double d) { return s.gradients(d); }, Join::cut},
        {"static camera 2", 40, [](Shots &s, double d) { return s.static_camera(false, d, 0.47, 0.56); }, Join::cut},
        {"fractal zoom 2", 20, [](Shots &s, double d) { return s.fractal_zoom(d, "-0.1011", "0.9563"); }, Join::cut},
        {"fast diagonal pan", 20, [](Shots &s, double d) { return s.fast_pan(true, d, 6, true); }, Join::cut},
        {"still colour spectrum", 15, [](Shots &s, double d) { return s.still("colorspectrum", d); }, Join::dissolve},
        {"slow diagonal pan", 40, [](Shots &s, double d) { return s.slow_pan(false, d, true); }, Join::cut},
        {"fast overlays on a still picture", 20, [](Shots &s, double d) { return s.overlays(d, s.view(true, d, 1, 0)); }, Join::end},
    };
}

// Must stay well below the three-second minimum length of a shot: one that fades at both ends
// still has a second or more of its own.
constexpr double fade_seconds = 1.0;

// Writes the shots, scaled to about `seconds` in all, into `media`; returns where the cuts are.
Truth make_media(const QString &ffmpeg, const QString &folder, const QString &media, int w, int h,
                 double seconds, QStringList &names)
{
    const QString big_a = QDir(folder).filePath(QStringLiteral("big_a.png"));
    const QString big_b = QDir(folder).filePath(QStringLiteral("big_b.png"));
    // size() is 0 for a file that does not exist. When the media is reused, the loop below still
    // runs to work out the cut times and names, and only the FFmpeg calls are left out. The result
    // is right only while the shots are the same as when the file was made.
    const bool made_before = QFileInfo(media).size() > 0;
    if (!made_before && !make_pictures(ffmpeg, w, h, big_a, big_b))
        fail(QStringLiteral("could not draw the pictures"));
    const QList<Shot> shots = shot_list();
    double nominal = 0.0;
    for (const Shot &shot : shots)
        nominal += shot.seconds;
    // For 600 s this is 600 / 675, about 0.889. Because of the minimum length, short requests come
    // out longer: at 30 s each of the 27 shots takes 3 s, which less two dissolves makes 79 s.
    const double scale = seconds / nominal;

    Shots builder(w, h, big_a, big_b);
    const int fps = builder.fps;
    Truth truth;
    double position = 0.0;
    for (qsizetype n = 0; n < shots.size(); ++n) {
        const Shot &shot = shots[n];
        // Whole frames, at least three seconds.
        const double length = std::max(3.0, std::round(shot.seconds * scale * fps) / fps);
        // Called in the order of the list, as each call takes the next input numbers and labels
        // from the builder.
        QString chain = shot.make(builder, length);
        // The join belongs to the earlier of two shots, so both sides of a boundary read the same
        // entry: one to fade out, the other to fade in.
        const Join before = n > 0 ? shots[n - 1].join : Join::end;
        if (before == Join::through_black)
            chain += QStringLiteral(",fade=t=in:d=%1").arg(fade_seconds);
        if (shot.join == Join::through_black)
            chain += QStringLiteral(",fade=t=out:st=%1:d=%2").arg(length - fade_seconds).arg(fade_seconds);
        // Exactly `length` of frames, whatever the sources gave.
        builder.graph << QStringLiteral("%1,format=yuv420p,setsar=1,fps=%2,settb=1/%2,tpad=stop_mode=clone:stop=%3,"
                                        "trim=end_frame=%4,setpts=N/%2/TB[s%5]")
                             .arg(chain)
                             .arg(fps)
                             .arg(int(length * fps))
                             .arg(int(std::lround(length * fps)))
                             .arg(n);
        // Where this shot begins in the joined video, which is the end of everything so far unless
        // a dissolve overlaps the two.
        double start = position;
        if (n == 0) {
            // Naming the first shot r0 lets every later step be the same: r(n-1) joined with s(n)
            // gives r(n).
            builder.graph << QStringLiteral("[s0]null[r0]");
        } else if (before == Join::dissolve) {
            // A dissolve plays the last second of the video so far together with the first of the
            // new shot, so the total grows by a second less. At 600 s the slow pan ends at 231.04
            // s; the fast pan then starts at 230.04 s, which is also xfade's offset, and the span
            // from 230.04 to 231.04 is noted as no cut.
            start = position - fade_seconds;
            builder.graph << QStringLiteral("[r%1][s%2]xfade=transition=fade:duration=%3:offset=%4,"
                                            "setpts=N/%5/TB[r%2]")
                                 .arg(n - 1)
                                 .arg(n)
                                 .arg(fade_seconds)
                                 .arg(start)
                                 .arg(fps);
            truth.fades.append({start, start + fade_seconds});
        } else {
            // Numbering the frames again keeps every join on its frame: concat's own
            // timestamps drift by a frame here and there, and the encoder then drops one.
            builder.graph << QStringLiteral("[r%1][s%2]concat=n=2:v=1:a=0,settb=1/%3,setpts=N/%3/TB[r%2]")
                                 .arg(n - 1)
                                 .arg(n)
                                 .arg(fps);
            // Only a plain join is a cut to be found. Through black, the picture darkens for a
            // second before the join and brightens for a second after it, so the whole two seconds
            // are noted as no cut.
            if (before == Join::cut)
                truth.cuts.append(start);
            else
                truth.fades.append({start - fade_seconds, start + fade_seconds});
        }
        names << QStringLiteral("%1 s  %2").arg(fixed_decimals(start, 2).rightJustified(7), shot.name);
        position = start + length;
    }
    truth.duration = position;
    const QString graph = builder.graph.join(QLatin1Char(';'));
    // The label of the last join, [r26] for 27 shots, holds the complete video.
    const QString last = QStringLiteral("[r%1]").arg(shots.size() - 1);
    // Written under another name first, so that --keep never reuses a half-written file.
    const QString partial = media + QStringLiteral(".part.mp4");
    // The ultrafast preset turns off x264's own scene-cut detection, so keyframes come at the
    // fixed distance of 250 frames and do not give the cuts away.
    if (!made_before
        && (!run_ffmpeg(ffmpeg, builder.inputs + QStringList{"-filter_complex", graph, "-map", last, "-c:v",
                                                             "libx264", "-preset", "ultrafast", "-crf", "26",
                                                             "-g", "250", "-pix_fmt", "yuv420p", partial})
            || !QFile::rename(partial, media)))
        fail(QStringLiteral("could not generate the media file"));
    return truth;
}

// Two sums hold: `found` is `true_positives` plus the number of `false_times`, and the number of
// true cuts is `true_positives` plus the number of `missed`. `in_fades` counts a part of
// `false_times`, not a further group.
struct Score {
    int found = 0;
    int true_positives = 0;
    int in_fades = 0;
    QList<double> false_times;
    QList<double> missed;
};

// Each found time matches the nearest unmatched true cut within 0.5 s; every other
// found time is a false one, a time within a dissolve or fade among them.
Score score(const QList<double> &found, const Truth &truth)
{
    Score result;
    result.found = int(found.size());
    // Marks cuts already matched, so two detections of one cut earn a single hit. With a cut at
    // 13.32, found times 13.32 and 13.60 give one true and one false.
    QList<bool> used(truth.cuts.size(), false);
    for (const double time : found) {
        qsizetype best = -1;
        for (qsizetype i = 0; i < truth.cuts.size(); ++i) {
            // The strict comparison leaves a tie with the earlier cut. Times are matched in the
            // order they were found, and a match is not revised when a later time lies closer to
            // the same cut.
            if (!used[i] && std::abs(time - truth.cuts[i]) <= 0.5
                && (best < 0 || std::abs(time - truth.cuts[i]) < std::abs(time - truth.cuts[best])))
                best = i;
        }
        if (best >= 0) {
            used[best] = true;
            ++result.true_positives;
            continue;
        }
        result.false_times << time;
        for (const auto &[begin, end] : truth.fades) {
            // The span is widened by the same half second that cuts are allowed. Stopping at the
            // first hit counts a time once even where two spans overlap.
            if (time >= begin - 0.5 && time <= end + 0.5) {
                ++result.in_fades;
                break;
            }
        }
    }
    for (qsizetype i = 0; i < truth.cuts.size(); ++i) {
        if (!used[i])
            result.missed << truth.cuts[i];
    }
    return result;
}

QString times_text(const QList<double> &times)
{
    QStringList parts;
    for (const double time : times)
        parts << fixed_decimals(time, 2);
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QStringLiteral(", "));
}
// One detection as the window runs it, measured in a process of its own so that its
// peak memory and FFmpeg's are its alone: prints the cuts, then "wall", "cpu",
// "ffmpeg_kib" and "self_kib" lines.
int detect_once(const QString &media, const QString &ffmpeg, const QString &sensitivity)
{
    // CPU time is taken as a difference so that the start of this process is left out, and read
    // again only after detection has returned.
    const double cpu_before = cpu_seconds();
    QElapsedTimer clock;
    clock.start();
    const QList<double> cuts = detect_scene_changes(media, ffmpeg, sensitivity);
    const double wall = clock.nsecsElapsed() / 1e9;
    const double cpu = cpu_seconds() - cpu_before;
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    // For children ru_maxrss is the peak of the largest one, not a sum over them. Linux gives it
    // in KiB, as the labels below say.
    getrusage(RUSAGE_CHILDREN, &children);
    QStringList times;
    for (const double time : cuts)
        times << fixed_decimals(time, 2);
    // measure() reads these lines by their first word, so the words have to match there. With no
    // cuts found, the first line is just "cuts" and a space.
    out << "cuts " << times.join(QLatin1Char(' ')) << Qt::endl
        << "wall " << fixed_decimals(wall, 3) << Qt::endl
        << "cpu " << fixed_decimals(cpu, 3) << Qt::endl
        << "ffmpeg_kib " << children.ru_maxrss << Qt::endl
        << "self_kib " << self.ru_maxrss << Qt::endl;
    return 0;
}

struct Measured {
    QList<double> cuts;
    double wall = 0.0;
    double cpu = 0.0;
    double peak_mib = 0.0; // FFmpeg's and this process's peaks added
};

Measured measure(const QString &media, const QString &ffmpeg, const QString &sensitivity)
{
    QProcess child;
    child.setStandardInputFile(QProcess::nullDevice());
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // Starts this same program again. The order of the arguments has to match the --detect branch
    // in main(), which expects exactly these four after the program name.
    child.start(QCoreApplication::applicationFilePath(), {"--detect", sensitivity, media, ffmpeg});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        fail(QStringLiteral("detection at %1 failed").arg(sensitivity));
    Measured result;
    for (const QString &line : QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // Skipping empty parts turns a "cuts " line without times into a single word, so the loop
        // below adds nothing to the list.
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        if (words[0] == QLatin1String("cuts")) {
            for (qsizetype i = 1; i < words.size(); ++i)
                result.cuts << words[i].toDouble();
        } else if (words[0] == QLatin1String("wall")) {
            result.wall = words.value(1).toDouble();
        } else if (words[0] == QLatin1String("cpu")) {
            result.cpu = words.value(1).toDouble();
        } else if (words[0].endsWith(QLatin1String("_kib"))) {
            // Both "ffmpeg_kib" and "self_kib" end up here and are added. The two peaks need not
            // fall at the same moment, so the sum is an upper bound for the memory used at once.
            result.peak_mib += words.value(1).toDouble() / 1024.0;
        }
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Tested before any option is read: this is the child started by measure(), and its positional
    // arguments would mean nothing to the code below.
    if (args.value(1) == QLatin1String("--detect") && args.size() == 5)
        return detect_once(args[3], args[4], args[2]);
    // Looks for the name anywhere on the command line and takes the next word as its value,
    // whatever that is. A name in last place counts as not given.
    const auto option = [&](const QString &name, const QString &fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const double seconds = option(QStringLiteral("--seconds"), QStringLiteral("600")).toDouble();
    // Negative numbers and text that is no number both become 0, which generates or reads the
    // media and then stops without measuring.
    const int rounds = std::max(0, option(QStringLiteral("--rounds"), QStringLiteral("2")).toInt());
    const QString keep = option(QStringLiteral("--keep"), QString());
    const QString truth_folder = option(QStringLiteral("--truth"), QString());
    const QString montage = option(QStringLiteral("--montage"), QStringLiteral("montage"));
    const QStringList size = option(QStringLiteral("--size"), QStringLiteral("1280x720")).split(QLatin1Char('x'));
    const int width = size.value(0).toInt();
    const int height = size.value(1).toInt();
    // Text that does not parse gives 0 and so lands here too. Even sides are needed because
    // yuv420p stores colour at half the width and height.
    if (seconds < 30 || width < 320 || height < 180 || width % 2 || height % 2)
        fail(QStringLiteral("usage: bench_scenes [--seconds N>=30] [--size WxH (even, at least 320x180)] "
                            "[--rounds N] [--keep FOLDER] [--truth FOLDER [--montage NAME]]"));

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        fail(QStringLiteral("no ffmpeg on the search path"));
    // Printed again at the very end, so that a reader can judge how far other work on the machine
    // may have disturbed the times.
    out << "Load average at the start: " << load_average() << Qt::endl;
    QElapsedTimer clock;
    clock.start();
    Truth truth;
    QString media;
    // Declared outside the branch that fills it, because the folder is deleted with this object
    // and the media must last until the final detection.
    std::optional<QTemporaryDir> temporary;
    // With --truth nothing is generated, so --seconds, --size and --keep have no effect on the
    // media, though their values still have to pass the check above.
    if (!truth_folder.isEmpty()) {
        // Real footage: a montage and its truth from bench/scenes_truth.sh.
        media = QDir(truth_folder).filePath(montage + QStringLiteral(".mp4"));
        truth = read_truth(QDir(truth_folder).filePath(montage + QStringLiteral(".truth")));
        if (!QFileInfo::exists(media))
            fail(QStringLiteral("no %1 (make it with bench/scenes_truth.sh)").arg(media));
        const RobustDuration probed = probe_duration_robust(media, ffmpeg);
        out << "Real footage: " << media << ", " << format_size(QFileInfo(media).size()) << ", "
            << fixed_decimals(probed.duration, 2) << " s, " << truth.cuts.size() << " hard cuts, "
            << truth.fades.size() << " changes that are no cut" << Qt::endl;
    } else {
        // With --keep the media stays in that folder and a later run with the same
        // length and size uses it again.
        if (keep.isEmpty())
            temporary.emplace(QDir::tempPath() + QStringLiteral("/bench_scenes-XXXXXX"));
        const QString folder = temporary ? temporary->path() : keep;
        if ((temporary && !temporary->isValid()) || !QDir().mkpath(folder))
            fail(QStringLiteral("no usable folder for the media"));
        // The name is what finds a kept file again, for example shots-600s-1280x720.mp4. Anything
        // else that changes the picture is not part of it.
        media = QDir(folder).filePath(QStringLiteral("shots-%1s-%2x%3.mp4").arg(seconds).arg(width).arg(height));
        out << "Generating about " << seconds << " s of " << width << "x" << height
            << " H.264 at 25 fps with known cuts ..." << Qt::endl;
        QStringList names;
        truth = make_media(ffmpeg, folder, media, width, height, seconds, names);
        const RobustDuration probed = probe_duration_robust(media, ffmpeg);
        out << "  " << format_size(QFileInfo(media).size()) << ", " << fixed_decimals(probed.duration, 2) << " s, "
            << truth.cuts.size() << " hard cuts, " << truth.fades.size() << " dissolves or fades (no cut), made in "
            << fixed_decimals(clock.elapsed() / 1000.0, 0) << " s" << Qt::endl;
        for (const QString &name : names)
            out << "  " << name << Qt::endl;
    }

    if (rounds == 0)
        return 0;

    const QStringList sensitivities = {"low", "medium", "high", "adaptive"};
    QMap<QString, QList<double>> found;
    QMap<QString, QList<double>> walls;
    QMap<QString, QList<double>> cpus;
    QMap<QString, QList<double>> peaks;
    QMap<QString, QList<double>> ratios; // to "medium" in the same round
    QMap<QString, QList<double>> cpu_ratios;
    for (int round = 0; round < rounds; ++round) {
        // Each detection runs in a new process, so no cache answers it; the order turns
        // each round so that drifts of a shared machine fall on every sensitivity.
        QMap<QString, Measured> this_round;
        for (qsizetype k = 0; k < sensitivities.size(); ++k) {
            // Round 0 runs low, medium, high, adaptive; round 1 starts at medium and ends with
            // low.
            const QString &sensitivity = sensitivities[(k + round) % sensitivities.size()];
            this_round[sensitivity] = measure(media, ffmpeg, sensitivity);
            walls[sensitivity] << this_round[sensitivity].wall;
            cpus[sensitivity] << this_round[sensitivity].cpu;
            peaks[sensitivity] << this_round[sensitivity].peak_mib;
            // Overwritten in each round, so the scores come from the last one, while times and
            // memory are gathered over all of them.
            found[sensitivity] = this_round[sensitivity].cuts;
        }
        // The ratios need a second loop, since "medium" may run after others in the round.
        // Dividing within a round cancels much of the machine's load at that time, which a ratio
        // of overall medians would not.
        const Measured &medium = this_round[QStringLiteral("medium")];
        for (const QString &sensitivity : sensitivities) {
            ratios[sensitivity] << this_round[sensitivity].wall / medium.wall;
            cpu_ratios[sensitivity] << this_round[sensitivity].cpu / medium.cpu;
        }
    }

    const auto rates = [&](const Score &result) {
        // Finding nothing counts as full precision, and a video without cuts as full recall, which
        // avoids dividing by zero. With 24 found, 22 of them right, and 23 true cuts: precision
        // 0.917, recall 0.957 and F1 44 / 47 = 0.94.
        const double precision = result.found ? double(result.true_positives) / result.found : 1.0;
        const double recall = truth.cuts.isEmpty() ? 1.0 : double(result.true_positives) / truth.cuts.size();
        const double f1 = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0.0;
        return std::tuple{precision, recall, f1};
    };
    out << Qt::endl
        << "                                                           wall time         CPU time (FFmpeg and this process)  peak memory" << Qt::endl
        << "sensitivity  found  true  precision  recall    F1  in no-cuts  seconds  /medium   seconds  /medium      MiB  /medium" << Qt::endl;
    // Memory is compared as a ratio of medians, unlike the times, for which the ratio is taken in
    // each round and then its median.
    const double medium_peak = median(peaks[QStringLiteral("medium")]);
    for (const QString &sensitivity : sensitivities) {
        const Score result = score(found[sensitivity], truth);
        const auto [precision, recall, f1] = rates(result);
        out << sensitivity.leftJustified(11) << QString::number(result.found).rightJustified(7)
            << QString::number(result.true_positives).rightJustified(6)
            << (fixed_decimals(precision * 100, 1) + QStringLiteral(" %")).rightJustified(11)
            << (fixed_decimals(recall * 100, 1) + QStringLiteral(" %")).rightJustified(8)
            << fixed_decimals(f1, 2).rightJustified(6)
            << QString::number(result.in_fades).rightJustified(12)
            << fixed_decimals(median(walls[sensitivity]), 2).rightJustified(9)
            << fixed_decimals(median(ratios[sensitivity]), 3).rightJustified(9)
            << fixed_decimals(median(cpus[sensitivity]), 2).rightJustified(10)
            << fixed_decimals(median(cpu_ratios[sensitivity]), 3).rightJustified(9)
            << fixed_decimals(median(peaks[sensitivity]), 1).rightJustified(9)
            << fixed_decimals(median(peaks[sensitivity]) / medium_peak, 2).rightJustified(9) << Qt::endl;
    }
    {
        // The goals for "adaptive" alone. With the 23 generated cuts one may be missed, as 22 / 23
        // is 95.7 %, but not two, as 21 / 23 is 91.3 %. Wall and CPU time are judged separately,
        // because work spread over more cores can hide in the wall time.
        const auto [precision, recall, f1] = rates(score(found[QStringLiteral("adaptive")], truth));
        const double ratio = median(ratios[QStringLiteral("adaptive")]);
        const double cpu_ratio = median(cpu_ratios[QStringLiteral("adaptive")]);
        const auto met = [](bool yes) { return yes ? QStringLiteral("met") : QStringLiteral("MISSED"); };
        out << Qt::endl
            << "adaptive: precision and recall at least 95 %: " << met(precision >= 0.95 && recall >= 0.95)
            << "; time at most 1.2 x medium's: wall " << fixed_decimals(ratio, 3) << " " << met(ratio <= 1.2)
            << ", CPU " << fixed_decimals(cpu_ratio, 3) << " " << met(cpu_ratio <= 1.2) << Qt::endl;
    }
    out << Qt::endl << "Missed and false cuts (seconds):" << Qt::endl;
    for (const QString &sensitivity : sensitivities) {
        // Scored afresh from the same stored times as the table, so the lists agree with its
        // counts.
        const Score result = score(found[sensitivity], truth);
        out << "  " << sensitivity.leftJustified(9) << "missed " << times_text(result.missed) << Qt::endl
            << "             false  " << times_text(result.false_times) << Qt::endl;
    }
    out << Qt::endl << "Load average at the end: " << load_average() << Qt::endl;
    // A goal reported as MISSED does not change the exit status; a script has to read the text to
    // notice it.
    return 0;
}
