#include "scene_adaptive.h"

#include <QTest>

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

} // namespace

class TestSceneAdaptive : public QObject {
    Q_OBJECT

private slots:
    void reader_data();
    void reader();
    void arguments();
    void standout();
    void accepting_rule_data();
    void accepting_rule();
    void order_does_not_matter();
};

void TestSceneAdaptive::reader_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<double>>("times");
    QTest::addColumn<QList<double>>("scores");
    QTest::addColumn<QList<double>>("changed");

    const QString header = "frame:%1    pts:%2     pts_time:%3";
    const QString score = "lavfi.scd.mafd=%1";
    const QString grid = "lavfi.blackframe.pblack=%1";
    QTest::newRow("as FFmpeg prints them")
        << QStringList{header.arg(0).arg(512).arg(0.04), score.arg("18.730"), grid.arg(75),
                       "[h264 @ 0x55d0] a warning", header.arg(1).arg(1024).arg(0.08),
                       grid.arg(100), score.arg("0.002")}
        << QList<double>{0.04, 0.08} << QList<double>{18.73, 0.002} << QList<double>{0.25, 0.0};
    QTest::newRow("a frame without its grid share")
        << QStringList{header.arg(0).arg(512).arg(0.04), score.arg("4"), header.arg(1).arg(1024).arg(0.08),
                       grid.arg(50)}
        << QList<double>{} << QList<double>{} << QList<double>{};
    QTest::newRow("frame without a time")
        << QStringList{"frame:7    pts:NOPTS   pts_time:N/A", score.arg("30"), grid.arg(0)}
        << QList<double>{} << QList<double>{} << QList<double>{};
    QTest::newRow("lines cut short")
        << QStringList{header.arg(0).arg(512).arg(0.04), "lavfi.scd.ma", "fd=3", grid.arg(0)}
        << QList<double>{} << QList<double>{} << QList<double>{};
}

void TestSceneAdaptive::reader()
{
    QFETCH(QStringList, lines);
    QFETCH(QList<double>, times);
    QFETCH(QList<double>, scores);
    QFETCH(QList<double>, changed);
    FrameScoreReader reader;
    QList<FrameScore> frames;
    for (const QString &line : lines) {
        if (const std::optional<FrameScore> frame = reader.feed(line))
            frames.append(*frame);
    }
    QList<FrameScore> expected;
    for (qsizetype i = 0; i < times.size(); ++i)
        expected.append({times[i], scores[i], changed[i]});
    QCOMPARE(frames, expected);
}

void TestSceneAdaptive::arguments()
{
    QCOMPARE(frame_score_arguments("/v/a b.mkv"),
             (QStringList{"-hide_banner", "-nostats", "-v", "warning", "-i", "/v/a b.mkv", "-an", "-sn",
                          "-vf",
                          "scale=160:-2:flags=area,scdet=threshold=100,metadata=delete:key=lavfi.scd.score,"
                          "scale=32:18:flags=area,tblend=all_mode=difference,blackframe=amount=0:threshold=11,"
                          "metadata=print:file='pipe\\:2'",
                          "-f", "null", "-"}));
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

void TestSceneAdaptive::accepting_rule_data()
{
    QTest::addColumn<QList<double>>("scores");
    QTest::addColumn<QList<double>>("changed"); // one share for every frame, or one per frame
    QTest::addColumn<QList<double>>("cuts");

    const QList<double> calm = repeated(0.05, 100);
    const QList<double> whole = {1.0};
    QTest::newRow("still shot, the encoder's key frames pulse")
        << cycling(QList<double>{0.4} + repeated(0.02, 49), 500) << whole << QList<double>{};
    QTest::newRow("isolated modest change")
        << calm + QList<double>{2.0} + calm << QList<double>{0.2} << QList<double>{4.0};
    QTest::newRow("sustained fast motion, uneven")
        << cycling({7, 9, 12, 8, 10, 15, 9}, 500) << QList<double>{0.6} << QList<double>{};
    QTest::newRow("a dropped frame doubles one step of a pan")
        << repeated(6, 60) + QList<double>{12} + repeated(6, 60) << QList<double>{0.7} << QList<double>{};
    QTest::newRow("repeated frames in motion") << cycling({0.02, 8}, 300) << whole << QList<double>{};
    QTest::newRow("a one-second dissolve") << calm + repeated(4, 25) + calm << whole << QList<double>{};
    QTest::newRow("a fade to black and back")
        << calm + repeated(2, 25) + repeated(2, 25) + calm << whole << QList<double>{};
    QTest::newRow("cut into fast motion")
        << calm + QList<double>{20} + cycling({8, 10}, 100) << QList<double>{0.9} << QList<double>{4.0};
    QTest::newRow("cut out of fast motion")
        << cycling({8, 10}, 100) + QList<double>{20} + calm << QList<double>{0.9} << QList<double>{4.0};
    QTest::newRow("two cuts 0.6 s apart")
        << calm + QList<double>{10} + repeated(0.05, 14) + QList<double>{10} + calm << whole
        << QList<double>{4.0, 4.6};
    QTest::newRow("change spread over two frames")
        << calm + QList<double>{6, 6} + calm << whole << QList<double>{4.0, 4.04};
    // A box covering a third of the picture sweeps past: its score alone hides the cut,
    // the share of the picture that changed does not.
    QTest::newRow("whole picture changes amid a large moving object")
        << repeated(9, 50) + QList<double>{12.5} + repeated(9, 50)
        << repeated(0.3, 50) + QList<double>{0.9} + repeated(0.3, 50) << QList<double>{2.0};
    QTest::newRow("the same jump, on the moving object only")
        << repeated(9, 50) + QList<double>{12.5} + repeated(9, 50)
        << repeated(0.3, 50) + QList<double>{0.35} + repeated(0.3, 50) << QList<double>{};
    QTest::newRow("nothing") << QList<double>{} << whole << QList<double>{};
}

void TestSceneAdaptive::accepting_rule()
{
    QFETCH(QList<double>, scores);
    QFETCH(QList<double>, changed);
    QFETCH(QList<double>, cuts);
    const QList<double> times = times_at_25(scores.size());
    QList<FrameScore> frames;
    for (qsizetype i = 0; i < scores.size(); ++i)
        frames.append({times[i], scores[i], changed.size() == 1 ? changed[0] : changed[i]});
    QCOMPARE(adaptive_scene_times(frames), cuts);
}

void TestSceneAdaptive::order_does_not_matter()
{
    QList<FrameScore> frames;
    const QList<double> scores = repeated(0.05, 100) + QList<double>{3} + repeated(0.05, 100);
    for (qsizetype i = scores.size() - 1; i >= 0; --i)
        frames.append({i / 25.0, scores[i], 1.0});
    QCOMPARE(adaptive_scene_times(frames), QList<double>{4.0});
}

QTEST_GUILESS_MAIN(TestSceneAdaptive)
#include "test_scene_adaptive.moc"
