#include "scene_detect.h"

#include "child_watch.h"
#include "media.h"
#include "require_ffmpeg.h"
#include "scene_adaptive.h"
#include "stderr_capture.h"
#include "stop_later.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString read_all(const QString &path)
{
    // A file that cannot be opened reads as empty text, so a missing call log shows up as a failed
    // comparison rather than as an error of its own.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString found_line(const QString &name, const QString &sensitivity, const QString &threshold, int count)
{
    // The four-argument arg() fills all places in one pass, so a file name that itself contains
    // something like %2 is not substituted again.
    return QStringLiteral("[关键帧检测] 文件: %1 | 灵敏度: %2(阈值%3) | 检测到 %4 个场景切换点\n")
        .arg(name, sensitivity, threshold, QString::number(count));
}

QString adaptive_line(const QString &name, int count)
{
    return QStringLiteral("[关键帧检测] 文件: %1 | 灵敏度: adaptive(自适应) | 检测到 %2 个场景切换点\n")
        .arg(name, QString::number(count));
}

// What the fixed-threshold command line finds, run here directly and post-filtered.
QList<double> threshold_run(const QString &source, const QString &threshold)
{
    QProcess ffmpeg;
    // FFmpeg reads keyboard commands from standard input while it runs; the null device keeps it
    // from taking the test runner's input or waiting on it.
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    // The backslash before the comma stops FFmpeg's filter parser from ending the select filter
    // there. No shell is involved, so the parentheses need no quoting.
    ffmpeg.start(real_ffmpeg(), {"-hide_banner", "-i", source, "-an", "-sn", "-vf",
                                 "select=gt(scene\\," + threshold + "),scale=640:-1,showinfo",
                                 "-f", "null", "-"});
    ffmpeg.waitForFinished(120000);
    // Only a digit may follow the colon, so "pts_time:N/A" and negative times are passed over.
    static const QRegularExpression marker(QStringLiteral(R"(pts_time:(\d+(?:\.\d+)?))"));
    QList<double> times;
    for (const QString &line : QString::fromUtf8(ffmpeg.readAllStandardError()).split('\n')) {
        if (const QRegularExpressionMatch match = marker.match(line); match.hasMatch())
            times.append(match.captured(1).toDouble());
    }
    // The same spacing filter with a gap of 1.0 and no end guard, so that the list can be compared
    // directly with what the detector returns for its default arguments.
    return filter_scene_times(times, 1.0, 0.0);
}

// Used for failure messages only; QString::number keeps six significant digits, too few for
// comparing times.
QString times_text(const QList<double> &cuts)
{
    QStringList parts;
    for (const double cut : cuts)
        parts << QString::number(cut);
    return parts.join(", ");
}

} // namespace

// Qt Test runs the private slots in order of declaration, initTestCase() once at the start and
// init() before each test function and each data row. A slot ending in _data fills the table for
// the slot of the same name. The directory is shared by all tests and is deleted with the object.
class TestSceneDetect : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString scenes; // red, blue, green: 2 s each, so the joins lie at 2 s and 4 s

private slots:
    void initTestCase();
    void init();

    void threshold_data();
    void threshold();
    void post_filter_data();
    void post_filter();

    void stand_in_output_and_arguments();
    void nothing_found_is_cached();
    void failure_to_start_is_not_cached();
    void real_joins_and_cache();
    void stand_in_adaptive();
    void failures_say_why_data();
    void failures_say_why();
    void adaptive_on_generated_media_data();
    void adaptive_on_generated_media();
    void adaptive_finds_the_real_cuts();
    void times_count_from_the_file_start_data();
    void times_count_from_the_file_start();
    void changed_file_is_detected_again();
    void stop_ends_the_child();
};

void TestSceneDetect::initTestCase()
{
    QVERIFY(dir.isValid());
    // Without FFmpeg no fixture is made; the tests that need one fail one by one.
    if (real_ffmpeg().isEmpty())
        return;
    // Set only when FFmpeg is there; the arguments ask for 3 scenes of 2 s, which puts the joins
    // at 2 s and 4 s.
    scenes = dir.filePath(QStringLiteral("scenes.mp4"));
    QVERIFY(make_scene_video(scenes, 3, 2));
}

void TestSceneDetect::init()
{
    qunsetenv("FAKE_FFMPEG_MODE");
    qunsetenv("FAKE_FFMPEG_TEXT");
    qunsetenv("FAKE_FFMPEG_CALLS");
}

void TestSceneDetect::threshold_data()
{
    QTest::addColumn<QString>("sensitivity");
    QTest::addColumn<double>("value");
    QTest::newRow("low") << "low" << 0.45;
    QTest::newRow("medium") << "medium" << 0.35;
    QTest::newRow("high") << "high" << 0.25;
    // Anything but the exact words low, medium and high falls back to the medium value of 0.35,
    // including text in another language and the empty string.
    QTest::newRow("other text") << "中" << 0.35;
    QTest::newRow("letter case counts") << "HIGH" << 0.35;
    QTest::newRow("empty") << "" << 0.35;
}

void TestSceneDetect::threshold()
{
    QFETCH(QString, sensitivity);
    QFETCH(double, value);
    QCOMPARE(scene_threshold(sensitivity), value);
}

void TestSceneDetect::post_filter_data()
{
    QTest::addColumn<QList<double>>("raw");
    QTest::addColumn<double>("min_gap");
    QTest::addColumn<double>("total");
    QTest::addColumn<QList<double>>("accepted");

    // With a gap of 1.0: 0.2 lies before the earliest accepted time, 0.5; 0.9 and 1.4 are less
    // than 1 s after 0.5; 1.6 is 1.1 s after it and passes; 3.999 is only 0.999 s after 3.0 and is
    // dropped.
    const QList<double> example = {0.2, 0.5, 0.9, 1.4, 1.6, 3.0, 3.999, 59.7};
    QTest::newRow("defaults") << example << 1.0 << 0.0 << QList<double>{0.5, 1.6, 3.0, 59.7};
    // With a total of 60 the last accepted time is 59.5, half a second before the end, so 59.7
    // goes. A total of 0, as in the row above, means the length is unknown and sets no end guard.
    QTest::newRow("end guard stops the walk") << example << 1.0 << 60.0 << QList<double>{0.5, 1.6, 3.0};
    QTest::newRow("0.5 and 59.5 are accepted") << QList<double>{0.5, 59.5} << 1.0 << 60.0
                                               << QList<double>{0.5, 59.5};
    // The gap is measured from the last accepted time, not from the previous raw one: 4 is 3 s
    // after 1 and passes, 6 and 6.1 are only 2 and 2.1 s after 4, and 9 passes again.
    QTest::newRow("gap of 2.5") << QList<double>{1, 2, 3, 4, 6, 6.1, 9} << 2.5 << 0.0
                                << QList<double>{1.0, 4.0, 9.0};
    QTest::newRow("gap below 1 counts as 1") << QList<double>{1, 1.5, 2} << 0.2 << 0.0 << QList<double>{1, 2};
    // The raw distance is 0.999 s, so the second time is dropped; measured after rounding to two
    // decimals it would be 2.00 - 1.00 = 1 and would pass.
    QTest::newRow("gap measured unrounded") << QList<double>{1.004, 2.003} << 1.0 << 0.0 << QList<double>{1.0};
    QTest::newRow("out of order") << QList<double>{3.0, 0.5, 1.6} << 1.0 << 0.0 << QList<double>{0.5, 1.6, 3.0};
    // Rounding follows the binary value: 2.675 is stored slightly below itself and becomes 2.67,
    // 12.345 slightly above and becomes 12.35. 20.125 is stored exactly, and the tie goes to the
    // even digit, 20.12.
    QTest::newRow("rounded from the stored value")
        << QList<double>{2.675, 12.345, 20.125} << 1.0 << 0.0 << QList<double>{2.67, 12.35, 20.12};
    QTest::newRow("nothing") << QList<double>{} << 1.0 << 0.0 << QList<double>{};
}

void TestSceneDetect::post_filter()
{
    QFETCH(QList<double>, raw);
    QFETCH(double, min_gap);
    QFETCH(double, total);
    QFETCH(QList<double>, accepted);
    QCOMPARE(filter_scene_times(raw, min_gap, total), accepted);
}

void TestSceneDetect::stand_in_output_and_arguments()
{
    const QString calls = dir.filePath("calls-stand-in");
    qputenv("FAKE_FFMPEG_CALLS", calls.toLocal8Bit());
    qputenv("FAKE_FFMPEG_MODE", "print");
    // The first time of a line counts; lines arrive in any order, some with CR endings.
    qputenv("FAKE_FFMPEG_TEXT", "n:1 pts_time:7.25 pos:1 pts_time:99\\n"
                                "frame=1 time=00:00:01.00\\r"
                                "n:0 pts_time:3\\r\\n"
                                "n:2 pts_time:N/A pts_time:12.5\\n"
                                "bad \\0377 bytes pts_time:0.2\\n");
    const QString source = dir.filePath("stand-in.mp4");

    StderrCapture capture;
    const QList<double> cuts = detect_scene_changes(source, fake_ffmpeg(), "high");
    QCOMPARE(capture.take(), found_line("stand-in.mp4", "high", "0.25", 3));
    // The times come back sorted, and 0.2 is gone because it lies before 0.5. The extra
    // parentheses keep the preprocessor from taking the commas in the braces as separators of
    // macro arguments.
    QCOMPARE(cuts, (QList<double>{3, 7.25, 12.5}));
    // Comparing the whole log also proves that the program was called exactly once. The command
    // has two null outputs: the filtered picture, and a plain copy of all streams.
    QCOMPARE(read_all(calls), "-hide_banner -i " + source
                                  + " -an -sn -vf select=gt(scene\\,0.25),scale=640:-1,showinfo -f null -"
                                    " -ignore_unknown -map 0 -c copy -f null -\n");
}

void TestSceneDetect::nothing_found_is_cached()
{
    qputenv("FAKE_FFMPEG_MODE", "print");
    qputenv("FAKE_FFMPEG_TEXT", "Stream mapping:\\n");
    const QString source = dir.filePath("still.mp4");
    StderrCapture capture;
    QCOMPARE(detect_scene_changes(source, fake_ffmpeg(), "low"), QList<double>{});
    // The program path does not exist, so a run would add a failure line; the single line expected
    // below shows that the empty result was remembered as a valid answer.
    QCOMPARE(detect_scene_changes(source, dir.filePath("nowhere/ffmpeg"), "low"), QList<double>{});
    QCOMPARE(capture.take(), found_line("still.mp4", "low", "0.45", 0));
}

void TestSceneDetect::failure_to_start_is_not_cached()
{
    const QString source = dir.filePath("later.mp4");
    StderrCapture capture;
    QCOMPARE(detect_scene_changes(source, dir.filePath("nowhere/ffmpeg")), QList<double>{});
    const QString failure = capture.take();
    // The prefix is 12 characters and the line break 1, so a size above 20 demands at least 8
    // characters of actual reason.
    QVERIFY2(failure.startsWith("[关键帧检测] 异常: ") && failure.endsWith('\n')
                 && failure.count('\n') == 1 && failure.size() > 20,
             qPrintable(failure));

    qputenv("FAKE_FFMPEG_MODE", "print");
    qputenv("FAKE_FFMPEG_TEXT", "pts_time:5\\n");
    StderrCapture retry;
    // The same file and the same default sensitivity as in the failed call: a remembered failure
    // would give an empty list here instead of 5.
    QCOMPARE(detect_scene_changes(source, fake_ffmpeg()), QList<double>{5});
    QCOMPARE(retry.take(), found_line("later.mp4", "medium", "0.35", 1));
}

void TestSceneDetect::real_joins_and_cache()
{
    REQUIRE_FFMPEG();
    StderrCapture capture;
    const QList<double> cuts = detect_scene_changes(scenes, real_ffmpeg(), "medium");
    QCOMPARE(capture.take(), found_line("scenes.mp4", "medium", "0.35", 2));
    // The size has to be checked first, because a failed QCOMPARE leaves the function and so keeps
    // the indexing below in range.
    QCOMPARE(cuts.size(), 2);
    QVERIFY2(qAbs(cuts[0] - 2.0) <= 0.04 && qAbs(cuts[1] - 4.0) <= 0.04,
             qPrintable(QStringLiteral("%1, %2").arg(cuts[0]).arg(cuts[1])));

    // From the cache: no child (one that cannot start would say so) and no line.
    const QString no_program = dir.filePath("nowhere/ffmpeg");
    StderrCapture cached;
    QCOMPARE(detect_scene_changes(scenes, no_program, "medium"), cuts);
    // An unknown word maps to 0.35 just as medium does, so it finds the same entry: the threshold
    // counts for the key, not the word.
    QCOMPARE(detect_scene_changes(scenes, no_program, "unknown"), cuts);
    // The path cleans up to the same scenes.mp4 as text alone; no directory named sub is ever made
    // here.
    QCOMPARE(detect_scene_changes(dir.path() + "/sub/..//./scenes.mp4", no_program, "medium"), cuts);
    QCOMPARE(cached.take(), QString());

    // Another threshold, and a relative spelling of the path, are other keys.
    StderrCapture other;
    QCOMPARE(detect_scene_changes(scenes, no_program, "high"), QList<double>{});
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const QList<double> relative = detect_scene_changes("scenes.mp4", no_program, "medium");
    // Restored before the result is compared, because a failing QCOMPARE returns at once and would
    // leave later tests in the wrong directory.
    QDir::setCurrent(before);
    QCOMPARE(relative, QList<double>{});
    // One failure line for the "high" call and one for the relative path, so neither was answered
    // from the cache.
    QCOMPARE(other.take().count("[关键帧检测] 异常: "), 2);
}

// In MPEG-TS whose picture starts half a second after its sound, a cut is where the cuts
// count it: from the file's start, not from the picture's.
void TestSceneDetect::times_count_from_the_file_start_data()
{
    QTest::addColumn<QString>("sensitivity");
    QTest::newRow("medium") << "medium";
    QTest::newRow("adaptive") << "adaptive";
}

void TestSceneDetect::times_count_from_the_file_start()
{
    QFETCH(QString, sensitivity);
    REQUIRE_FFMPEG();
    const QString late = dir.filePath("late-picture.ts");
    // The first row makes the clip and the second reuses it. -itsoffset applies to the input after
    // it, so the picture moves to 0.5 s while the sine tone starts at 0, and the joins move from 2
    // and 4 s to 2.5 and 4.5 s.
    if (!QFileInfo::exists(late))
        QVERIFY(generate_media({"-itsoffset", "0.5", "-i", scenes, "-f", "lavfi", "-i", "sine=duration=7", "-map", "0:v",
                                "-map", "1:a", "-c:v", "copy", "-c:a", "aac"},
                               late));
    StderrCapture capture;
    const QList<double> cuts = detect_scene_changes(late, real_ffmpeg(), sensitivity);
    QCOMPARE(cuts.size(), 2);
    QVERIFY2(qAbs(cuts[0] - 2.5) <= 0.04 && qAbs(cuts[1] - 4.5) <= 0.04,
             qPrintable(QStringLiteral("%1, %2").arg(cuts[0]).arg(cuts[1])));
}

void TestSceneDetect::stand_in_adaptive()
{
    const QString calls = dir.filePath("calls-adaptive");
    qputenv("FAKE_FFMPEG_CALLS", calls.toLocal8Bit());
    qputenv("FAKE_FFMPEG_MODE", "print");
    // Times without thumbnails: progress, but no picture to compare, which is a failure
    // and is not cached.
    qputenv("FAKE_FFMPEG_TEXT", "frame:0 pts:0 pts_time:1\\nlavfi.blackframe.pblack=100\\n"
                                "frame:1 pts:1 pts_time:1.04\\nlavfi.blackframe.pblack=0\\n"
                                "frame:3 pts:3 pts_time:1.6\\nlavfi.blackframe.pblack=100\\n");
    const QString source = dir.filePath("adaptive-stand-in.mp4");
    StderrCapture capture;
    QList<double> progress;
    // Unlike detect_scene_changes(), which hands back only the list, this call returns the cuts
    // together with an optional failure text, so "no cuts" and "could not look" can be told apart.
    const SceneDetection found = find_scene_cuts(source, fake_ffmpeg(), "adaptive", nullptr,
                                                 [&](double done) { progress << done; });
    QCOMPARE(capture.take(), QStringLiteral("[关键帧检测] 异常: 未能从文件读出任何画面\n"));
    QCOMPARE(found.cuts, QList<double>{});
    QCOMPARE(found.failure, std::optional<QString>(QStringLiteral("未能从文件读出任何画面")));
    // Three times go in but only two are reported as progress; 1.04 is left out.
    QCOMPARE(progress, (QList<double>{1, 1.6}));
    // Then the file's streams are asked for: a file of sound alone would say so.
    QCOMPARE(read_all(calls).section('\n', 0, 0), frame_score_arguments(source).join(' '));
    StderrCapture again;
    // A remembered result would come back without a failure, so a set failure shows that a run was
    // tried again.
    QVERIFY(find_scene_cuts(source, dir.filePath("nowhere/ffmpeg"), "adaptive").failure);
    QVERIFY(again.take().startsWith("[关键帧检测] 异常: "));
}

void TestSceneDetect::failures_say_why_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sensitivity");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("reason"); // a part of it

    // Both kinds of detection run their own command line, so each broken input is tried with both
    // and has to give the same reason.
    for (const QString sensitivity : {"adaptive", "medium"}) {
        // Not FFmpeg's "Output file #0 does not contain any stream".
        QTest::addRow("sound only, %s", qPrintable(sensitivity)) << "sound.m4a" << sensitivity
                                                                  << QStringLiteral("这个文件里只有声音，没有画面可以比较")
                                                                  << QString();
        QTest::addRow("not a media file, %s", qPrintable(sensitivity)) << "junk.mp4" << sensitivity
                                                                        << QStringLiteral("ffmpeg 返回码 1：") << "Invalid data";
    }
}

void TestSceneDetect::failures_say_why()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, name);
    QFETCH(QString, sensitivity);
    QFETCH(QString, start);
    QFETCH(QString, reason);
    const QString path = dir.filePath(name);
    if (!QFileInfo::exists(path)) {
        if (name.endsWith(".m4a")) {
            QVERIFY(make_audio(path, 2));
        } else {
            // The file object goes out of scope at the end of this block, which closes it and
            // writes out the buffered bytes before FFmpeg opens the path.
            QFile junk(path);
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write(QByteArray(4000, 'x'));
        }
    }
    StderrCapture capture;
    const SceneDetection found = find_scene_cuts(path, real_ffmpeg(), sensitivity);
    QVERIFY(found.failure);
    QVERIFY2(found.failure->startsWith(start) && found.failure->contains(reason), qPrintable(*found.failure));
    QVERIFY(capture.take().startsWith("[关键帧检测] 异常: "));
    // Not cached: asked again, it runs again (and a missing program says so).
    StderrCapture again;
    QVERIFY(find_scene_cuts(path, dir.filePath("nowhere/ffmpeg"), sensitivity).failure);
    QVERIFY(again.take().startsWith("[关键帧检测] 异常: "));
}

// Every graph puts its change at frame 75, which at 25 frames per second is 3.0 s, and ends in the
// label [v] that the test maps to the output. An empty list means that the change must not count
// as a cut.
void TestSceneDetect::adaptive_on_generated_media_data()
{
    QTest::addColumn<QString>("graph"); // makes [v], 6 s at 25 fps
    QTest::addColumn<QList<double>>("cuts");

    const QString moving = QStringLiteral("testsrc2=s=320x180:r=25:d=6,noise=alls=8:allf=t");
    // Only frames 75 and 76 are brightened, 80 ms in all, and then the old picture returns: a luma
    // of 100 would become 270 and is held at 255.
    QTest::newRow("two flash frames") << moving + ",lutyuv=y='min(255,val*1.6+110)':enable='between(n,75,76)'[v]"
                                      << QList<double>{};
    // Here the change stays from frame 75 to the end, but only brightness, contrast and gamma
    // differ; the picture keeps its layout, so there is still no cut.
    QTest::newRow("a light switched on")
        << moving + ",eq=brightness=0.1:contrast=1.2:gamma=1.35:enable='gte(n,75)'[v]" << QList<double>{};
    // A dim, low-contrast scene seen from two places: colours and brightness stay, the layout
    // moves. (Sources and noise with a fixed seed: FFmpeg's gradients differ from run to run.)
    QTest::newRow("another view of the same set-up")
        << QStringLiteral("testsrc2=s=480x270:r=25:d=6,eq=contrast=0.3,"
                          "noise=alls=6:allf=t:all_seed=1,split[a][b];"
                          "[a]trim=end_frame=75,crop=320:180:0:0[x];"
                          "[b]trim=start_frame=75,setpts=PTS-STARTPTS,crop=320:180:96:54[y];"
                          "[x][y]concat=n=2:v=1:a=0[v]")
        << QList<double>{3.0};
    // Every frame of the automaton differs wholly from the one before; the cut into
    // the fast zoom still stands out from the calm it has on neither side.
    QTest::newRow("a cut amid busy motion on both sides")
        << QStringLiteral("cellauto=s=320x180:r=25:rule=30:seed=3,trim=end_frame=75,format=yuv420p[x];"
                          "mandelbrot=s=320x180:r=25:maxiter=100:start_scale=3:end_scale=0.0005:end_pts=75,"
                          "trim=end_frame=75,format=yuv420p[z];testsrc=s=120x90:r=25:d=3[box];"
                          "[z][box]overlay=x='(W-w)/2*(1+sin(t*7))':y='(H-h)/2*(1+cos(t*5))',format=yuv420p[y];"
                          "[x][y]concat=n=2:v=1:a=0[v]")
        << QList<double>{3.0};
}

void TestSceneDetect::adaptive_on_generated_media()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, graph);
    QFETCH(QList<double>, cuts);
    // The row name becomes part of the file name, as in generated-two-flash-frames.mp4, so each
    // row has its own clip and cannot meet the cached result of another.
    const QString clip = dir.filePath(QStringLiteral("generated-%1.mp4").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(generate_media({"-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast",
                            "-pix_fmt", "yuv420p"},
                           clip));
    StderrCapture capture;
    const QList<double> found = detect_scene_changes(clip, real_ffmpeg(), "adaptive");
    // Equal sizes are required first, so the loop can index both lists; its tolerance of 0.04 s is
    // one frame at 25 frames per second.
    QVERIFY2(found.size() == cuts.size(), qPrintable(times_text(found)));
    for (qsizetype i = 0; i < cuts.size(); ++i)
        QVERIFY2(qAbs(found[i] - cuts[i]) <= 0.04, qPrintable(times_text(found)));
}

void TestSceneDetect::adaptive_finds_the_real_cuts()
{
    REQUIRE_FFMPEG();
    const QString clip = dir.filePath("cuts.mp4");
    QVERIFY(make_cut_video(clip));
    const QList<double> truth = {3, 8, 11};

    StderrCapture capture;
    QList<double> progress;
    const QList<double> cuts = detect_scene_changes(clip, real_ffmpeg(), "adaptive", 1.0, 0.0, nullptr,
                                                    [&](double done) { progress << done; });
    QCOMPARE(capture.take(), adaptive_line("cuts.mp4", 3));
    QVERIFY2(cuts.size() == truth.size(), qPrintable(times_text(cuts)));
    for (qsizetype i = 0; i < truth.size(); ++i)
        QVERIFY2(qAbs(cuts[i] - truth[i]) <= 0.5, qPrintable(times_text(cuts)));
    // Progress is given in seconds of the clip, not as a fraction, and has to come close to the
    // end at 14 s.
    QVERIFY2(!progress.isEmpty() && progress.last() >= 13.5 && progress.last() <= 14.0,
             qPrintable(times_text(progress)));
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));

    // The fixed thresholds still run their own command line, with their own result.
    StderrCapture medium_capture;
    const QList<double> medium = detect_scene_changes(clip, real_ffmpeg(), "medium");
    // The expected list comes from an independent FFmpeg run, so the test holds whatever number of
    // cuts the installed FFmpeg finds at this threshold.
    QCOMPARE(medium, threshold_run(clip, "0.35"));
    QCOMPARE(medium_capture.take(), found_line("cuts.mp4", "medium", "0.35", int(medium.size())));

    // Both are cached, each under its own entry.
    const QString no_program = dir.filePath("nowhere/ffmpeg");
    StderrCapture cached;
    QCOMPARE(detect_scene_changes(clip, no_program, "adaptive"), cuts);
    QCOMPARE(detect_scene_changes(clip, no_program, "medium"), medium);
    QCOMPARE(cached.take(), QString());
}

void TestSceneDetect::changed_file_is_detected_again()
{
    REQUIRE_FFMPEG();
    const QString path = dir.filePath("changing.mp4");
    QVERIFY(make_scene_video(path, 3, 2));
    StderrCapture first;
    QCOMPARE(detect_scene_changes(path, real_ffmpeg(), "adaptive").size(), 2);
    QCOMPARE(first.take(), adaptive_line("changing.mp4", 2));

    // Written anew with other content (another size): detected again.
    QVERIFY(make_scene_video(path, 2, 3));
    StderrCapture second;
    const QList<double> cuts = detect_scene_changes(path, real_ffmpeg(), "adaptive");
    QCOMPARE(second.take(), adaptive_line("changing.mp4", 1));
    QVERIFY2(cuts.size() == 1 && qAbs(cuts[0] - 3) <= 0.04, qPrintable(times_text(cuts)));

    // Same size, touched: the cache no longer answers, so the missing program is tried.
    QFile file(path);
    // ReadWrite keeps the content, and setFileTime() needs an open file. Moving the time by 10 s
    // makes the change visible even on file systems that store coarse times.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(10),
                             QFileDevice::FileModificationTime));
    file.close();
    StderrCapture touched;
    QCOMPARE(detect_scene_changes(path, dir.filePath("nowhere/ffmpeg"), "adaptive"), QList<double>{});
    QVERIFY(touched.take().startsWith("[关键帧检测] 异常: "));
}

void TestSceneDetect::stop_ends_the_child()
{
    const QString source = dir.filePath("stopped.mp4");
    std::atomic<bool> stop = false;
    qputenv("FAKE_FFMPEG_MODE", "hang");
    QElapsedTimer clock;
    clock.start();
    // It refers to the flag, so the flag is declared first and outlives it. The clock already
    // runs, so the elapsed time checked below includes these 300 ms.
    StopLater stopper(stop, std::chrono::milliseconds(300));
    HangLimit limit(std::chrono::seconds(20));
    StderrCapture capture;
    const QList<double> cuts = detect_scene_changes(source, fake_ffmpeg(), "adaptive", 1.0, 0.0, &stop);
    // After the join the flag has been set and nothing else writes it, which the already-stopped
    // call further down relies on.
    stopper.join();
    QVERIFY(!limit.fired());
    QCOMPARE(cuts, QList<double>{});
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    // The call must not return while its child is still running.
    QCOMPARE(child_process_count() > 0, false);

    // Already stopped: nothing starts (a missing program would say so).
    QCOMPARE(detect_scene_changes(source, dir.filePath("nowhere/ffmpeg"), "adaptive", 1.0, 0.0, &stop),
             QList<double>{});
    // The capture spans both calls: being stopped is not reported as a failure, nor as a finished
    // detection.
    QCOMPARE(capture.take(), QString());

    // Nothing was cached: a later call runs (and reads no picture).
    qputenv("FAKE_FFMPEG_MODE", "print");
    qputenv("FAKE_FFMPEG_TEXT", "");
    StderrCapture later;
    // The flag is not passed this time, so the same file is detected in full; a remembered empty
    // result would print no line at all.
    QCOMPARE(detect_scene_changes(source, fake_ffmpeg(), "adaptive"), QList<double>{});
    QCOMPARE(later.take(), QStringLiteral("[关键帧检测] 异常: 未能从文件读出任何画面\n"));
}

// Provides a main() with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestSceneDetect)
#include "test_scene_detect.moc"
