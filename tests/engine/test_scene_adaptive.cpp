#include "scene_adaptive.h"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>

namespace {

QList<double> repeated(double value, int count)
{
    return QList<double>(count, value);
}

// `count` frames cycling through `pattern`.
QList<double> cycling(const QList<double> &pattern, int count)
{
    QList<double> values;
    for (int i = 0; i < count; ++i)
        values.append(pattern[i % pattern.size()]);
    return values;
}

// 25 frames a second from 0 s.
QList<double> times_at_25(qsizetype count)
{
    QList<double> times;
    for (qsizetype i = 0; i < count; ++i)
        times.append(i / 25.0);
    return times;
}

// A thumbnail as FFmpeg writes it: 36 lines of 64 characters, the level of grey
// (0 to 95) at column x given by `level`.
QStringList thumbnail(const std::function<int(int x)> &level)
{
    QString row;
    for (int x = 0; x < FrameScoreReader::width; ++x)
        row.append(QChar(32 + level(x)));
    return QStringList(FrameScoreReader::height, row);
}

QStringList flat(int level)
{
    return thumbnail([=](int) { return level; });
}

// Dark left half, bright right half (or the other way round), each at the levels given.
QStringList halves(int left, int right)
{
    return thumbnail([=](int x) { return x < FrameScoreReader::width / 2 ? left : right; });
}

// Soft blobs of grey as a camera might see them, moved by (dx, dy) and magnified by
// `zoom` about the middle; `kind` picks one of two unrelated pictures.
QStringList blobs(double dx, double dy, double zoom = 1.0, int kind = 0)
{
    QStringList rows;
    for (int y = 0; y < FrameScoreReader::height; ++y) {
        QString row;
        for (int x = 0; x < FrameScoreReader::width; ++x) {
            const double u = (x - 31.5) / zoom + 31.5 - dx;
            const double v = (y - 17.5) / zoom + 17.5 - dy;
            const double level = kind == 0 ? std::sin(u * 0.21) * std::cos(v * 0.27) + 0.5 * std::sin(u * 0.07 + v * 0.11)
                                           : std::cos(u * 0.13 - v * 0.3) * std::sin(u * 0.05 + 1.0);
            row.append(QChar(32 + std::clamp(int(std::lround(47 + 30 * level)), 0, 95)));
        }
        rows.append(row);
    }
    return rows;
}

// The frames the reader scores from `pictures`, one a frame, 1/25 s apart.
QList<FrameScore> read_pictures(const QList<QStringList> &pictures)
{
    FrameScoreReader reader;
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        reader.feed_error_line(QStringLiteral("frame:%1 pts:%1 pts_time:%2").arg(i).arg(i / 25.0));
        for (const QString &line : pictures[i])
            reader.feed_output_line(line);
    }
    return reader.frames();
}

// Frames 1/25 s apart whose layout changes by `structures` and whose brightness change
// over the whole picture is `breadths` (0 when not given); no picture is like another.
QList<FrameScore> layout_frames(const QList<double> &structures, const QList<double> &breadths = {})
{
    QList<FrameScore> frames;
    const QList<double> times = times_at_25(structures.size());
    for (qsizetype i = 0; i < structures.size(); ++i) {
        FrameScore frame{times[i], breadths.isEmpty() ? 0.0 : breadths[i], 1.0, structures[i]};
        frame.apart = {1.1, 1.1, 1.1};
        frames.append(frame);
    }
    return frames;
}

// Frames 1/25 s apart, one for each of `pictures`: the name of a new picture, or
// `repeat` for the picture before shown again; new pictures of one name differ as
// frames of one shot do.
constexpr int repeat = -1;
QList<FrameScore> frames_showing(const QList<int> &pictures)
{
    QList<FrameScore> frames;
    QList<std::pair<qsizetype, int>> shown; // each new picture's name and the last frame it was seen
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        FrameScore frame{i / 25.0, 0.0, 1.0, 0.0};
        frame.repeat = pictures[i] == repeat;
        if (frame.repeat) {
            shown.back().first = i;
        } else {
            if (!shown.isEmpty())
                frame.structure = shown.back().second == pictures[i] ? 0.02 : 1.0;
            for (qsizetype lag = 2; lag <= 4 && lag <= shown.size(); ++lag) {
                const auto [at, name] = shown[shown.size() - lag];
                if (i - at <= 8)
                    frame.apart[size_t(lag - 2)] = name == pictures[i] ? 0.02 : 1.1;
            }
            shown.append({i, pictures[i]});
        }
        frames.append(frame);
    }
    return frames;
}

// Each picture shown for two frames, as a film of 12.5 frames a second raised to 25.
QList<int> shown_twice(const QList<int> &pictures)
{
    QList<int> frames;
    for (const int picture : pictures)
        frames += {picture, repeat};
    return frames;
}

} // namespace

class TestSceneAdaptive : public QObject {
    Q_OBJECT

private slots:
    void reader();
    void reader_scores_data();
    void reader_scores();
    void camera_motion_data();
    void camera_motion();
    void arguments();
    void standout();
    void layout_rule_data();
    void layout_rule();
    void brightness_rule_data();
    void brightness_rule();
    void change_that_reverts_data();
    void change_that_reverts();
    void repeated_frames_data();
    void repeated_frames();
    void still_picture_read_data();
    void still_picture_read();
    void order_does_not_matter();
};

void TestSceneAdaptive::reader()
{
    // Times from standard error and thumbnails from standard output, matched in order
    // whichever comes first; a frame without a time is left out, and the last frame
    // waits for its time.
    FrameScoreReader reader;
    const QString header = "frame:%1    pts:%2     pts_time:%3";
    QVERIFY(reader.feed_error_line(header.arg(0).arg(512).arg(0.04)));
    QVERIFY(reader.feed_error_line("lavfi.blackframe.pblack=0"));
    QCOMPARE(reader.latest_time(), std::optional<double>(0.04));
    QVERIFY(!reader.feed_error_line("[h264 @ 0x55d0] a warning"));
    for (const QString &line : flat(0) + flat(95) + flat(95))
        reader.feed_output_line(line);
    QVERIFY(reader.feed_error_line("frame:1    pts:NOPTS   pts_time:N/A"));
    QVERIFY(reader.feed_error_line(header.arg(2).arg(1536).arg(0.12)));
    reader.feed_output_line(flat(0).first()); // a thumbnail not yet complete

    const QList<FrameScore> frames = reader.frames();
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames[0].time, 0.04);
    QCOMPARE(frames[0].score, 0.0);
    QCOMPARE(frames[1].time, 0.12);
    QCOMPARE(frames[1].score, 0.0); // the same as the frame before, which has no time
    QVERIFY(frames[1].repeat);
    QCOMPARE(frames[1].structure, 0.0);
    QCOMPARE(frames[1].apart[0], FrameScore::none); // a repeat is no new picture to compare
}

void TestSceneAdaptive::reader_scores_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<double>("score");
    QTest::addColumn<double>("changed");
    QTest::addColumn<double>("least_structure");
    QTest::addColumn<double>("most_structure");

    // Halves at 0 and 95 have a spread of 127.5 of 255: every value is one spread from the
    // mean. Turned round, only the strip that a shift of a few pixels lines up matches.
    QTest::newRow("flat grey to white: brightness only") << flat(10) << flat(95) << 100.0 * 85 / 95 << 1.0 << 0.0 << 0.0;
    QTest::newRow("light switched on: brighter, more contrast, same layout")
        << halves(0, 47) << halves(40, 95) << (40.0 + 48.0) / 2 / 95 * 100 << 1.0 << 0.0 << 0.0;
    QTest::newRow("the layout turned round") << halves(0, 95) << halves(95, 0) << 100.0 << 1.0 << 1.5 << 2.0;
    QTest::newRow("one column darker") << flat(50) << thumbnail([](int x) { return x == 30 ? 44 : 50; })
                                       << 6.0 / 95 / 64 * 100 << 0.0 << 0.03 << 0.03;
}

void TestSceneAdaptive::camera_motion_data()
{
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<double>("least_structure");
    QTest::addColumn<double>("most_structure");

    // Set against the same blobs where they were; how far they moved shows in the plain
    // difference, not in the layout.
    QTest::newRow("the camera panned by 5 pixels") << blobs(5, 0) << 0.0 << 0.05;
    QTest::newRow("the camera tilted by 3 pixels, panned by 2") << blobs(-2, 3) << 0.0 << 0.05;
    QTest::newRow("the camera zoomed in") << blobs(0, 0, 1.1) << 0.0 << 0.1;
    QTest::newRow("the camera zoomed out and panned") << blobs(2, 0, 1 / 1.16) << 0.0 << 0.12;
    QTest::newRow("the camera moved too far to follow") << blobs(20, 0) << 0.5 << 2.0;
    QTest::newRow("another picture") << blobs(0, 0, 1.0, 1) << 0.6 << 2.0;
}

void TestSceneAdaptive::camera_motion()
{
    QFETCH(QStringList, after);
    QFETCH(double, least_structure);
    QFETCH(double, most_structure);
    const QList<FrameScore> frames = read_pictures({blobs(0, 0), after});
    QCOMPARE(frames.size(), 2);
    QVERIFY2(frames[1].score > 1.0, qPrintable(QString::number(frames[1].score)));
    QVERIFY2(frames[1].structure >= least_structure - 1e-9 && frames[1].structure <= most_structure,
             qPrintable(QString::number(frames[1].structure)));
}

void TestSceneAdaptive::reader_scores()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(double, score);
    QFETCH(double, changed);
    QFETCH(double, least_structure);
    QFETCH(double, most_structure);
    const QList<FrameScore> frames = read_pictures({before, after});
    QCOMPARE(frames.size(), 2);
    QVERIFY2(qAbs(frames[1].score - score) < 1e-9, qPrintable(QString::number(frames[1].score)));
    QCOMPARE(frames[1].changed, changed);
    // One spread is at least 16 of 255: a flat picture's noise is no layout.
    QVERIFY2(frames[1].structure >= least_structure - 0.02 && frames[1].structure <= most_structure + 0.02,
             qPrintable(QString::number(frames[1].structure)));
}

void TestSceneAdaptive::arguments()
{
    QCOMPARE(frame_score_arguments("/v/a b.mkv"),
             (QStringList{"-hide_banner", "-nostats", "-v", "warning", "-i", "/v/a b.mkv", "-an", "-sn",
                          "-filter_threads", "1", "-vf",
                          "scale=64:36:flags=area,format=gray,lut=c0='32+val*95/255',pad=65:36:0:0,"
                          "lut=c0='if(lt(val\\,32)\\,10\\,val)',blackframe=amount=0,"
                          "metadata=print:file='pipe\\:2'",
                          "-fps_mode", "passthrough", "-flush_packets", "0", "-f", "rawvideo", "pipe:1",
                          "-ignore_unknown", "-map", "0", "-c", "copy", "-f", "null", "-"}));
}

void TestSceneAdaptive::standout()
{
    // Within 1 s of every frame, leaving out itself and its direct neighbours; the
    // level is the second-largest value there (the largest when only one is left).
    const QList<double> times = {0.0, 0.04, 0.08, 0.12, 0.16, 2.0};
    const QList<double> values = {1, 2, 3, 4, 5, 9};
    QCOMPARE(scene_standout(times, values, 1.5),
             (QList<double>{1 - 1.5 * 4, 2 - 1.5 * 4, 3 - 1.5 * 1, 4 - 1.5 * 1, 5 - 1.5 * 2, 9}));
    QCOMPARE(scene_standout({}, {}, 2.0), QList<double>{});
}

void TestSceneAdaptive::layout_rule_data()
{
    QTest::addColumn<QList<double>>("structures");
    QTest::addColumn<QList<double>>("cuts");

    const QList<double> calm = repeated(0.02, 100);
    QTest::newRow("still shot, the encoder's key frames pulse")
        << cycling(QList<double>{0.08} + repeated(0.01, 49), 500) << QList<double>{};
    QTest::newRow("another view of the same set-up") << calm + QList<double>{0.3} + calm << QList<double>{4.0};
    QTest::newRow("a jump cut in a still camera: a modest change") << calm + QList<double>{0.12} + calm
                                                                   << QList<double>{4.0};
    QTest::newRow("sustained fast motion, uneven")
        << cycling({0.5, 0.6, 0.8, 0.55, 0.7, 0.9, 0.6}, 500) << QList<double>{};
    QTest::newRow("a dropped frame doubles one step of a pan")
        << repeated(0.3, 60) + QList<double>{0.55} + repeated(0.3, 60) << QList<double>{};
    QTest::newRow("repeated frames in motion") << cycling({0.0, 0.4}, 300) << QList<double>{};
    QTest::newRow("a whip pan swells and fades over several frames")
        << calm + QList<double>{0.1, 0.13, 0.15, 0.23, 0.34, 0.38, 0.28, 0.18, 0.11, 0.09} + calm << QList<double>{};
    QTest::newRow("a one-second dissolve") << calm + repeated(0.2, 25) + calm << QList<double>{};
    QTest::newRow("cut into busy motion, twice the calm and 1.8 times the busy side")
        << calm + QList<double>{1.0} + cycling({0.45, 0.55}, 100) << QList<double>{4.0};
    QTest::newRow("cut out of busy motion")
        << cycling({0.45, 0.55}, 100) + QList<double>{1.0} + calm << QList<double>{4.0};
    QTest::newRow("the start of busy motion is no cut")
        << calm + QList<double>{0.6} + cycling({0.45, 0.55}, 100) << QList<double>{};
    QTest::newRow("two cuts 0.6 s apart") << calm + QList<double>{0.8} + repeated(0.02, 14) + QList<double>{0.8} + calm
                                          << QList<double>{4.0, 4.6};
    QTest::newRow("change spread over two frames") << calm + QList<double>{0.5, 0.5} + calm << QList<double>{4.0, 4.04};
    QTest::newRow("nothing") << QList<double>{} << QList<double>{};
}

void TestSceneAdaptive::layout_rule()
{
    QFETCH(QList<double>, structures);
    QFETCH(QList<double>, cuts);
    QCOMPARE(adaptive_scene_times(layout_frames(structures)), cuts);
}

void TestSceneAdaptive::brightness_rule_data()
{
    QTest::addColumn<QList<double>>("breadths"); // brightness change times the share it covers
    QTest::addColumn<QList<double>>("structures");
    QTest::addColumn<bool>("plain"); // pictures without layout (one colour)
    QTest::addColumn<QList<double>>("cuts");

    // A box covering a third of the picture sweeps past over busy content: the layout
    // change hides among the others, the whole picture's brightness jump does not.
    const QList<double> busy = cycling({0.6, 0.7}, 50);
    QTest::newRow("whole picture changes amid busy motion")
        << repeated(3, 50) + QList<double>{12} + repeated(3, 50) << busy + QList<double>{1.0} + busy << false
        << QList<double>{2.0};
    QTest::newRow("a light switched on in a busy shot")
        << repeated(3, 50) + QList<double>{12} + repeated(3, 50) << busy + QList<double>{0.65} + busy << false
        << QList<double>{};
    QTest::newRow("a light switched on in a still shot")
        << repeated(0.01, 50) + QList<double>{12} + repeated(0.01, 50)
        << repeated(0.02, 50) + QList<double>{0.08} + repeated(0.02, 50) << false << QList<double>{};
    // Far above the calm side, and above the busy side by 1.3.
    QTest::newRow("from busy animation into a calmer busy scene")
        << repeated(0.5, 50) + QList<double>{14} + repeated(10, 50) << busy + QList<double>{1.0} + busy << false
        << QList<double>{2.0};
    QTest::newRow("the same jump, hardly above the busy side")
        << repeated(0.5, 50) + QList<double>{12} + repeated(10, 50) << busy + QList<double>{1.0} + busy << false
        << QList<double>{};
    // A fast zoom that speeds up and stops dead: the whole picture changed most just
    // before the stillness, but its layout no more than in the zoom.
    QTest::newRow("fast motion that stops dead")
        << cycling({5, 6}, 50) + QList<double>{9, 0} + repeated(0.1, 49) << busy + QList<double>{0.8, 0.02} + repeated(0.02, 49)
        << false << QList<double>{};
    // Into small cells moving on black: each frame's layout moves as far as the cut's,
    // the whole picture hardly at all.
    QTest::newRow("a cut into a dark busy shot")
        << repeated(0.5, 50) + QList<double>{12} + repeated(1, 50)
        << repeated(0.1, 50) + QList<double>{0.8} + cycling({0.7, 1.0}, 50) << false << QList<double>{2.0};
    QTest::newRow("one plain colour to another") << repeated(0, 50) + QList<double>{20} + repeated(0, 50)
                                                 << repeated(0, 101) << true << QList<double>{2.0};
}

void TestSceneAdaptive::brightness_rule()
{
    QFETCH(QList<double>, breadths);
    QFETCH(QList<double>, structures);
    QFETCH(bool, plain);
    QFETCH(QList<double>, cuts);
    QList<FrameScore> frames = layout_frames(structures, breadths);
    for (FrameScore &frame : frames)
        frame.spread = plain ? 0.0 : 40.0;
    QCOMPARE(adaptive_scene_times(frames), cuts);
}

void TestSceneAdaptive::change_that_reverts_data()
{
    QTest::addColumn<int>("frames"); // how long the other picture lasts
    QTest::addColumn<bool>("returns"); // whether the picture before comes back after it
    QTest::addColumn<QList<double>>("cuts");

    QTest::newRow("one flash frame") << 1 << true << QList<double>{};
    QTest::newRow("three flash frames") << 3 << true << QList<double>{};
    QTest::newRow("a shot of three frames, then a third one") << 3 << false << QList<double>{4.0, 4.12};
    QTest::newRow("a shot of four frames between two of the same") << 4 << true << QList<double>{4.0, 4.16};
}

void TestSceneAdaptive::change_that_reverts()
{
    QFETCH(int, frames);
    QFETCH(bool, returns);
    QFETCH(QList<double>, cuts);
    // From frame 100 another picture lasts `frames` frames; then the first comes back
    // or a third one follows.
    const auto picture = [&](qsizetype f) { return f < 100 ? 0 : f < 100 + frames ? 1 : returns ? 0 : 2; };
    QList<double> structures = repeated(0.02, 220);
    structures[100] = 1.0;
    structures[100 + frames] = 1.0;
    QList<FrameScore> scored = layout_frames(structures);
    for (qsizetype i = 0; i < scored.size(); ++i) {
        for (qsizetype lag = 2; lag <= 4; ++lag) {
            if (i - lag >= 0 && picture(i - lag) == picture(i))
                scored[i].apart[size_t(lag - 2)] = 0.02;
        }
    }
    QCOMPARE(adaptive_scene_times(scored), cuts);
}

void TestSceneAdaptive::repeated_frames_data()
{
    QTest::addColumn<QList<int>>("pictures");
    QTest::addColumn<QList<double>>("cuts");

    const QList<int> shot = shown_twice(QList<int>(50, 0));
    QTest::newRow("a flash of two pictures, each shown twice")
        << shot + shown_twice({1, 2}) + shot << QList<double>{};
    QTest::newRow("a shot of three pictures between two others")
        << shot + shown_twice({1, 1, 1}) + shown_twice(QList<int>(50, 2)) << QList<double>{4.0, 4.24};
    // Frames of noise that come and go do not make the shot busy: the cut before them stands out.
    QTest::newRow("a cut, and frames of noise soon after")
        << shot + shown_twice(QList<int>(8, 1) + QList<int>{2, 1, 1, 3, 4, 1} + QList<int>(30, 1)) << QList<double>{4.0};
    const QList<int> still = QList<int>{0} + QList<int>(99, repeat);
    QTest::newRow("a flash in a still picture") << still + QList<int>{1} + still << QList<double>{};
    QTest::newRow("a cut between two still pictures") << still + QList<int>{1} + QList<int>(99, repeat)
                                                      << QList<double>{4.0};
}

void TestSceneAdaptive::still_picture_read_data()
{
    QTest::addColumn<QList<QStringList>>("pictures"); // each for one frame
    QTest::addColumn<QList<double>>("cuts");

    const QList<QStringList> still(100, blobs(0, 0));
    QTest::newRow("a white flash") << still + QList<QStringList>{flat(95)} + still << QList<double>{};
    QTest::newRow("another picture, and a flash in it")
        << still + QList<QStringList>(50, blobs(0, 0, 1.0, 1)) + QList<QStringList>{flat(95)}
               + QList<QStringList>(50, blobs(0, 0, 1.0, 1))
        << QList<double>{4.0};
}

void TestSceneAdaptive::still_picture_read()
{
    // A still picture's frames repeat one another; a flash in it is still a flash.
    QFETCH(QList<QStringList>, pictures);
    QFETCH(QList<double>, cuts);
    QCOMPARE(adaptive_scene_times(read_pictures(pictures)), cuts);
}

void TestSceneAdaptive::repeated_frames()
{
    QFETCH(QList<int>, pictures);
    QFETCH(QList<double>, cuts);
    QCOMPARE(adaptive_scene_times(frames_showing(pictures)), cuts);
}

void TestSceneAdaptive::order_does_not_matter()
{
    QList<FrameScore> frames = layout_frames(repeated(0.02, 100) + QList<double>{0.5} + repeated(0.02, 100));
    std::reverse(frames.begin(), frames.end());
    QCOMPARE(adaptive_scene_times(frames), QList<double>{4.0});
}

QTEST_GUILESS_MAIN(TestSceneAdaptive)
#include "test_scene_adaptive.moc"
