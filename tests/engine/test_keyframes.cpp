/*
 * Checks how a split plan is moved onto a video's keyframes, from plain arithmetic up to a real
 * FFmpeg run. The first table calls snap_segments_to_keyframes directly; the later tests go
 * through apply_keyframe_snap, which also decides whether fast mode survives, and probe_keyframes,
 * which lists keyframe times and remembers them per file. Where exact packets are needed, a fake
 * FFmpeg driven by environment variables prints them. Remembered listings last for the whole
 * process, so a test that needs a fresh one uses a file name of its own.
 */
#include "keyframes.h"

#include "media.h"
#include "packets.h"
#include "require_ffmpeg.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Makes SplitMode known to Qt's meta-type system, through which QTest stores and fetches the
// "mode" column.
Q_DECLARE_METATYPE(SplitMode)

namespace {

Segment body(double start, double end)
{
    return {start, end, PieceLabel::body};
}

// 0-30, 30-60, 60-90, 90-100: a 100-s source in bodies of 30 s.
const SegmentPlan plan_of_30 = {body(0, 30), body(30, 60), body(60, 90), body(90, 100)};

// Counts from 0 and includes last when a step lands on it: every(4, 100) gives 26 times, 0 to 100.
// The step must be above zero, or the loop would not end.
QList<double> every(double step, double last)
{
    QList<double> times;
    for (double t = 0; t <= last; t += step)
        times << t;
    return times;
}

// FFmpeg's framecrc lines (printf escapes) for packets at the given milliseconds; those
// marked with a "-" are not key packets.
QByteArray framecrc_text(const QStringList &milliseconds)
{
    // The doubled backslashes keep each line end as the two characters \n until the fake program
    // prints the text. With a time base of 1/1000, a time of 2000 reads as 2 s.
    QByteArray text = "#tb 0: 1/1000\\n#media_type 0: video\\n";
    for (QString time : milliseconds) {
        // The minus is only a mark and is removed before the number is written: "-25000" becomes a
        // packet at 25000 ms with F=0x0. A negative time can't be expressed this way.
        const bool key = !time.startsWith('-');
        time.remove('-');
        // The same time is written as both dts and pts, so these packets have no reordering
        // between them.
        text += "0, " + time.toLatin1() + ", " + time.toLatin1() + ", 40, 900, 0x12345678"
                + (key ? "" : ", F=0x0") + "\\n";
    }
    return text;
}

QString read_all(const QString &path)
{
    QFile file(path);
    // A file that can't be opened gives a null string, which compares unequal to any expected text
    // that isn't empty.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Expected both from the snap itself and from the decision's log, so a successful snap must reach
// the log with its wording unchanged.
const QString snapped_line = QStringLiteral("切点已吸附到关键帧：4 段，首尾相接不重复（关键帧间隔 4.0~4.0 秒）");

} // namespace

// QTest runs the private slots in the order declared here. A slot ending in _data fills the table
// for the slot it is named after and is not a test itself.
class TestKeyframes : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString clip; // 6 s, a keyframe every second

private slots:
    void initTestCase();
    void init();

    void snap_data();
    void snap();
    void decision_without_listing_data();
    void decision_without_listing();
    void decision_from_listing_data();
    void decision_from_listing();
    void listing_that_cannot_run_is_not_cached();
    void flac_is_reencoded_losslessly();

    void real_keyframes_and_cache();
    void undecodable_file_is_a_failed_listing();
};

void TestKeyframes::initTestCase()
{
    // A failure in initTestCase stops the whole class, which is right here because the other tests
    // build their paths under dir.
    QVERIFY(dir.isValid());
    // Without FFmpeg no fixture is made; the tests that need one fail one by one.
    if (real_ffmpeg().isEmpty())
        return;
    clip = dir.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(make_video(clip, 6, 25));
}

void TestKeyframes::init()
{
    // Environment changes outlive the test that made them. Without this reset, the "stdout" mode
    // of one row would still steer the fake program in the next test.
    qunsetenv("FAKE_FFMPEG_MODE");
    qunsetenv("FAKE_FFMPEG_TEXT");
    qunsetenv("FAKE_FFMPEG_CALLS");
}

void TestKeyframes::snap_data()
{
    QTest::addColumn<SegmentPlan>("plan");
    QTest::addColumn<QList<double>>("keyframes");
    QTest::addColumn<double>("planned");
    // An empty optional means the plan was not snapped. The text then gives the reason, or is
    // empty where snapping does not apply at all.
    QTest::addColumn<std::optional<SegmentPlan>>("snapped");
    QTest::addColumn<QString>("text");

    using Plan = std::optional<SegmentPlan>;
    // The start at 30 is 2 s from both 28 and 32 and takes 28; 60 is a keyframe already; 90 lies
    // between 88 and 92 and takes 88. The end at 100 stays although it is no start.
    QTest::newRow("every 4 s: ties go to the earlier keyframe")
        << plan_of_30 << every(4, 100) << 30.0
        << Plan(SegmentPlan{body(0, 28), body(28, 60), body(60, 88), body(88, 100)}) << snapped_line;
    // 30 moves to 25, while 60 and 90 both move to 65. The double start becomes one, hence three
    // pieces and one merge. The longest piece, 40 s against a planned 30 s, is still accepted.
    QTest::newRow("0, 25, 65: two starts merge")
        << plan_of_30 << QList<double>{0, 25, 65} << 30.0
        << Plan(SegmentPlan{body(0, 25), body(25, 65), body(65, 100)})
        << "切点已吸附到关键帧：3 段，首尾相接不重复（关键帧间隔 25.0~40.0 秒，合并 1 处）";
    // Callers need not sort the keyframes: the result and even the reported gaps must match the
    // row above.
    QTest::newRow("the same keyframes in any order")
        << plan_of_30 << QList<double>{65, 0, 25} << 30.0
        << Plan(SegmentPlan{body(0, 25), body(25, 65), body(65, 100)})
        << "切点已吸附到关键帧：3 段，首尾相接不重复（关键帧间隔 25.0~40.0 秒，合并 1 处）";
    // 30 ties between 15 and 45, and 60 between 45 and 75; both take the earlier one. The first
    // piece is then 15 s, exactly half of the planned 30 s, so the lower bound is inclusive.
    QTest::newRow("0, 15, 45, 75: half the plan still passes")
        << plan_of_30 << QList<double>{0, 15, 45, 75} << 30.0
        << Plan(SegmentPlan{body(0, 15), body(15, 45), body(45, 75), body(75, 100)})
        << "切点已吸附到关键帧：4 段，首尾相接不重复（关键帧间隔 15.0~30.0 秒）";
    // All three inner starts move to 50, leaving two pieces of 50 s. That is refused, where 40 s
    // passed above.
    QTest::newRow("0 and 50: a piece too long") << plan_of_30 << QList<double>{0, 50} << 30.0 << Plan()
                                                << "关键帧间隔过大（吸附后某段 50.0s，计划 30.0s）";
    // The starts land on 45, 46 and 46, which gives pieces of 45, 1 and 54 s. The message names
    // the 1-s piece.
    QTest::newRow("0, 45, 46: a piece too short") << plan_of_30 << QList<double>{0, 45, 46} << 30.0 << Plan()
                                                  << "关键帧间隔过大（吸附后某段 1.0s，计划 30.0s）";
    QTest::newRow("a single keyframe") << plan_of_30 << QList<double>{0} << 30.0 << Plan()
                                       << "关键帧太少，无法吸附";
    // 30 is 29.98 s from 59.98 but 30 s from 0, so it moves to 59.98. The 0.02 s left before the
    // end is not kept as a piece, and one piece is no longer a split.
    QTest::newRow("one piece left after snapping")
        << SegmentPlan{body(0, 30), body(30, 60)} << QList<double>{0, 59.98} << 30.0 << Plan()
        << "吸附后段数过少";
    // The final 1 s is far below half of 30 s but is just the remainder of the source, so the
    // lower bound does not apply to it.
    QTest::newRow("the last piece may be short")
        << SegmentPlan{body(0, 30), body(30, 60), body(60, 61)} << QList<double>{0, 30, 60} << 30.0
        << Plan(SegmentPlan{body(0, 30), body(30, 60), body(60, 61)})
        << "切点已吸附到关键帧：3 段，首尾相接不重复（关键帧间隔 30.0~30.0 秒）";
    // 60 moves to 30 and merges with the start there, so the last piece runs from 30 to 100. The
    // upper bound does hold for the last piece.
    QTest::newRow("but not too long")
        << SegmentPlan{body(0, 30), body(30, 60), body(60, 100)} << QList<double>{0, 30} << 30.0 << Plan()
        << "关键帧间隔过大（吸附后某段 70.0s，计划 30.0s）";
    // From here on the text is empty: these inputs give nothing to snap, which is not a failure to
    // report.
    QTest::newRow("no keyframes") << plan_of_30 << QList<double>{} << 30.0 << Plan() << "";
    QTest::newRow("one piece") << SegmentPlan{body(0, 100)} << every(4, 100) << 100.0 << Plan() << "";
    QTest::newRow("no planned length") << plan_of_30 << every(4, 100) << 0.0 << Plan() << "";
    // One piece with another label is enough to leave the whole plan alone, even with three pieces
    // and close keyframes.
    QTest::newRow("a head piece")
        << SegmentPlan{{0, 10, PieceLabel::head}, body(10, 40), body(40, 70)} << every(4, 100) << 30.0 << Plan() << "";
}

void TestKeyframes::snap()
{
    QFETCH(SegmentPlan, plan);
    QFETCH(QList<double>, keyframes);
    QFETCH(double, planned);
    QFETCH(std::optional<SegmentPlan>, snapped);
    QFETCH(QString, text);

    const SnapResult result = snap_segments_to_keyframes(plan, keyframes, planned);
    QCOMPARE(result.plan, snapped);
    QCOMPARE(result.text, text);
}

void TestKeyframes::decision_without_listing_data()
{
    QTest::addColumn<SplitMode>("mode");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<bool>("trim");
    QTest::addColumn<bool>("fast_after");
    QTest::addColumn<QStringList>("lines");

    // No row here may cause a listing, whether fast mode stays on or not. Only the scene row with
    // fast mode on changes the mode, and only that row logs a line.
    QTest::newRow("audio in fast mode") << SplitMode::duration << true << true << false << true << QStringList{};
    QTest::newRow("fast mode off") << SplitMode::equal << false << false << false << false << QStringList{};
    QTest::newRow("scene, fast mode off") << SplitMode::scene << false << false << false << false << QStringList{};
    QTest::newRow("trimming on") << SplitMode::equal << false << true << true << true << QStringList{};
    // A scene cut falls where the picture changes, and a stream copy would repeat pictures of the
    // previous scene at the start of a piece. So fast mode is given up without looking at the
    // keyframes.
    QTest::newRow("scene") << SplitMode::scene << false << true << false << false
                           << QStringList{"关键帧分段改用「精确切割（重编码）」——切点落在画面变化处，流拷贝会在段首重复上一段画面。"};
    QTest::newRow("manual") << SplitMode::manual << false << true << false << true << QStringList{};
    QTest::newRow("size") << SplitMode::size << false << true << true << true << QStringList{};
}

void TestKeyframes::decision_without_listing()
{
    QFETCH(SplitMode, mode);
    QFETCH(bool, audio);
    QFETCH(bool, fast);
    QFETCH(bool, trim);
    QFETCH(bool, fast_after);
    QFETCH(QStringList, lines);

    // The fake program is told to note its calls in this file. Each row has its own file, so the
    // check that it doesn't exist can't be upset by another row.
    const QString calls = dir.filePath("calls-" + QString(QTest::currentDataTag()).replace(' ', '-'));
    qputenv("FAKE_FFMPEG_CALLS", calls.toLocal8Bit());
    const SnapDecision decision = apply_keyframe_snap(dir.filePath("never-listed.mp4"), plan_of_30, mode, 30.0,
                                                      fake_ffmpeg(), audio, fast, trim);
    QCOMPARE(decision.segments, plan_of_30);
    QCOMPARE(decision.fast_mode, fast_after);
    QCOMPARE(decision.log_lines, lines);
    QVERIFY(!QFileInfo::exists(calls));
}

void TestKeyframes::decision_from_listing_data()
{
    QTest::addColumn<QByteArray>("text"); // what the stand-in FFmpeg prints
    QTest::addColumn<bool>("startable");
    QTest::addColumn<SegmentPlan>("plan");
    QTest::addColumn<SegmentPlan>("segments");
    QTest::addColumn<bool>("fast_after");
    QTest::addColumn<QStringList>("lines");

    QStringList every_4;
    // Each key packet is followed by a non-key one 40 ms later. If those were counted too, the
    // reported gaps would no longer be 4.0~4.0.
    for (int t = 0; t <= 100; t += 4)
        every_4 << QString::number(t * 1000) << QString::number(t * 1000 + 40).prepend('-');
    QTest::newRow("snapped") << framecrc_text(every_4) << true << plan_of_30
                             << SegmentPlan{body(0, 28), body(28, 60), body(60, 88), body(88, 100)} << true
                             << QStringList{snapped_line};
    // The packet at 25 s is not a key packet; were it counted, 30 would move there. With 0 and 50
    // alone the snap is refused, so the planned cuts come back unchanged and fast mode goes off to
    // keep them exact.
    QTest::newRow("snapping would distort the plan")
        << framecrc_text({"0", "-25000", "50000"}) << true << plan_of_30 << plan_of_30 << false
        << QStringList{"关键帧间隔过大（吸附后某段 50.0s，计划 30.0s） ⇒ 改用「精确切割（重编码）」，稍慢但切点百分百准。"};
    QTest::newRow("a single keyframe")
        << framecrc_text({"0", "-40", "-80"}) << true << plan_of_30 << plan_of_30 << false
        << QStringList{"关键帧太少，无法吸附 ⇒ 改用「精确切割（重编码）」，稍慢但切点百分百准。"};
    // FFmpeg ran but printed no packets: the plan and fast mode stay as they were and nothing is
    // logged. Contrast the row where FFmpeg cannot start, which turns fast mode off.
    QTest::newRow("no keyframe printed") << QByteArray("Stream mapping:\\n") << true << plan_of_30 << plan_of_30
                                         << true << QStringList{};
    // The keyframes are 0, 1 and 2, so the starts at 3 and 4 both fall back to 2. The last piece
    // becomes 2 to 20, which is 18 s against a planned 1 s.
    QTest::newRow("a snapped last piece too long")
        << framecrc_text({"0", "1000", "2000", "-3000", "-19000"}) << true
        << SegmentPlan{body(0, 1), body(1, 2), body(2, 3), body(3, 4), body(4, 20)}
        << SegmentPlan{body(0, 1), body(1, 2), body(2, 3), body(3, 4), body(4, 20)} << false
        << QStringList{"关键帧间隔过大（吸附后某段 18.0s，计划 1.0s） ⇒ 改用「精确切割（重编码）」，稍慢但切点百分百准。"};
    QTest::newRow("FFmpeg cannot start")
        << QByteArray() << false << plan_of_30 << plan_of_30 << false
        << QStringList{"列不出视频的关键帧（FFmpeg 没能运行或没能读完这个文件），无法吸附 ⇒ 改用「精确切割（重编码）」，稍慢但切点百分百准。"};
    QTest::newRow("one piece") << framecrc_text(every_4) << true << SegmentPlan{body(0, 100)}
                               << SegmentPlan{body(0, 100)} << true << QStringList{};
}

void TestKeyframes::decision_from_listing()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, startable);
    QFETCH(SegmentPlan, plan);
    QFETCH(SegmentPlan, segments);
    QFETCH(bool, fast_after);
    QFETCH(QStringList, lines);

    qputenv("FAKE_FFMPEG_MODE", "stdout");
    qputenv("FAKE_FFMPEG_TEXT", text);
    // A path per row is needed because listings are remembered by path: with a shared name, later
    // rows would get the first row's keyframes. No file is created there; the fake program's
    // output is enough.
    const QString source = dir.filePath("listed-" + QString(QTest::currentDataTag()).replace(' ', '-') + ".mp4");
    const QString ffmpeg = startable ? fake_ffmpeg() : dir.filePath("nowhere/ffmpeg");
    // The one plan of five pieces is made of 1-s pieces; the other rows plan 30 s.
    const double planned = plan.size() == 5 ? 1.0 : 30.0;
    const SnapDecision decision =
        apply_keyframe_snap(source, plan, SplitMode::duration, planned, ffmpeg, false, true, false);
    QCOMPARE(decision.segments, segments);
    QCOMPARE(decision.fast_mode, fast_after);
    QCOMPARE(decision.log_lines, lines);
}

void TestKeyframes::listing_that_cannot_run_is_not_cached()
{
    const QString source = dir.filePath("retried.mp4");
    qputenv("FAKE_FFMPEG_MODE", "stdout");
    qputenv("FAKE_FFMPEG_TEXT", framecrc_text({"0", "2000"}));
    // An empty program path and a missing program both give an empty list. All three calls name
    // the same source, so if either failure were remembered, the last call would return it instead
    // of 0 and 2.
    QCOMPARE(probe_keyframes(source, QString()), QList<double>{});
    QCOMPARE(probe_keyframes(source, dir.filePath("nowhere/ffmpeg")), QList<double>{});
    QCOMPARE(probe_keyframes(source, fake_ffmpeg()), (QList<double>{0, 2}));
}

void TestKeyframes::flac_is_reencoded_losslessly()
{
    // The same call on an .mp4 name keeps fast mode in the "audio in fast mode" row, so the name's
    // ending decides here, whatever its case. The file need not exist.
    const SnapDecision decision = apply_keyframe_snap(dir.filePath("master.FLAC"), plan_of_30, SplitMode::duration, 30.0,
                                                      fake_ffmpeg(), true, true, false);
    QCOMPARE(decision.segments, plan_of_30);
    QVERIFY(!decision.fast_mode);
    QCOMPARE(decision.log_lines.size(), 1);
    QVERIFY(decision.log_lines[0].startsWith("FLAC "));
}

void TestKeyframes::real_keyframes_and_cache()
{
    REQUIRE_FFMPEG();
    // Six seconds with a keyframe each second give starts 0 to 5; the end at 6 is no keyframe.
    // This first call also fills the cache for the rest of the test.
    const QList<double> gop_times = {0, 1, 2, 3, 4, 5};
    QCOMPARE(probe_keyframes(clip, real_ffmpeg()), gop_times);

    // Answered from the cache: a program that cannot start would give an empty list.
    const QString no_program = dir.filePath("nowhere/ffmpeg");
    QCOMPARE(probe_keyframes(clip, no_program), gop_times);
    // The folder sub is never made, so the path must be tidied as text before the cache is
    // searched.
    QCOMPARE(probe_keyframes(dir.path() + "/./sub/..//clip.mp4", no_program), gop_times);
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const QList<double> relative = probe_keyframes("clip.mp4", no_program);
    // The working folder belongs to the whole process. It is put back before the comparison,
    // because a failing QCOMPARE returns at once.
    QDir::setCurrent(before);
    QCOMPARE(relative, gop_times);

    // The snapped plan of a real file: 2.5-s pieces move onto whole seconds.
    const SnapDecision decision = apply_keyframe_snap(clip, {body(0, 2.5), body(2.5, 5), body(5, 6)}, SplitMode::duration,
                                                      2.5, no_program, false, true, false);
    // 2.5 ties between 2 and 3 and takes 2; 5 is a keyframe already. The last piece of 1 s is
    // under half of 2.5 s, which is allowed for the last one.
    QCOMPARE(decision.segments, (SegmentPlan{body(0, 2), body(2, 5), body(5, 6)}));
    QVERIFY(decision.fast_mode);
    QCOMPARE(decision.log_lines,
             QStringList{"切点已吸附到关键帧：3 段，首尾相接不重复（关键帧间隔 1.0~1.0 秒）"});
}

void TestKeyframes::undecodable_file_is_a_failed_listing()
{
    REQUIRE_FFMPEG();
    const QString text_file = dir.filePath("notes.mp4");
    QFile file(text_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a video\n");
    file.close();
    // list_packets tells a failure apart by an empty optional, while probe_keyframes turns it into
    // an empty list.
    QVERIFY(!list_packets(text_file, real_ffmpeg(), StreamKind::video));
    QCOMPARE(probe_keyframes(text_file, real_ffmpeg()), QList<double>{});

    // A failure is not kept as "no keyframes": the next listing asks FFmpeg again.
    qputenv("FAKE_FFMPEG_MODE", "stdout");
    qputenv("FAKE_FFMPEG_TEXT", framecrc_text({"0", "2000"}));
    QCOMPARE(probe_keyframes(text_file, fake_ffmpeg()), (QList<double>{0, 2}));
    // Listing must leave the source file as it was.
    QCOMPARE(read_all(text_file), "not a video\n");
}

// Runs the class under a QCoreApplication, so no display is needed. The .moc include below is
// required because a Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestKeyframes)
#include "test_keyframes.moc"
