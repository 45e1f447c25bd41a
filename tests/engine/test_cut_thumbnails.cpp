#include "cut_thumbnails.h"

#include "media.h"
#include "require_ffmpeg.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

namespace {

// The RGB samples FFmpeg decodes from `input_arguments`, shrunk as the thumbnails are.
QByteArray rgb_of(const QStringList &input_arguments, const QString &filter)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(real_ffmpeg(), QStringList{"-v", "error"} + input_arguments
                                    + QStringList{"-vf", filter, "-frames:v", "1", "-f", "rawvideo",
                                                  "-pix_fmt", "rgb24", "-"});
    ffmpeg.waitForFinished(60000);
    return ffmpeg.readAllStandardOutput();
}

// Frame `number` of `source`, by FFmpeg's own count and scaler, shrunk in the source's
// own format (4:2:0 here) as the thumbnails are.
QByteArray frame_rgb(const QString &source, int number)
{
    return rgb_of({"-i", source}, QStringLiteral("select=eq(n\\,%1),scale=%2:-2:flags=area,format=yuv420p")
                                      .arg(number)
                                      .arg(cut_thumbnail_width));
}

QByteArray png_rgb(const QByteArray &png, const QString &folder)
{
    const QString path = folder + QStringLiteral("/picture.png");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
        return {};
    file.close();
    return rgb_of({"-i", path}, QStringLiteral("null"));
}

} // namespace

class TestCutThumbnails : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString moving; // testsrc2 at 29.97 fps: every frame differs, and no frame time is round

private slots:
    void initTestCase();
    void frames_either_side_data();
    void frames_either_side();
    void score_follows_the_change();
    void many_close_cuts_in_one_pass();
    void cached_and_failing();
    void stop_ends_it();
};

void TestCutThumbnails::initTestCase()
{
    REQUIRE_FFMPEG();
    QVERIFY(dir.isValid());
    moving = dir.filePath("moving.mp4");
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001:duration=10",
                            "-c:v", "libx264", "-preset", "ultrafast", "-g", "300", "-pix_fmt", "yuv420p"},
                           moving));
}

void TestCutThumbnails::frames_either_side_data()
{
    QTest::addColumn<double>("cut");
    QTest::addColumn<int>("after_frame");
    // Frame n lies at n × 1.001 / 30 s.
    QTest::newRow("cut between two frames") << 2.0 << 60;          // frames at 1.9853 and 2.0020
    QTest::newRow("cut rounded up past its frame") << 5.01 << 150; // frame 150 at 5.0050
    QTest::newRow("cut on a frame's time") << 3.003 << 90;         // frame 90 at 3.0030
    QTest::newRow("cut near the end") << 9.9 << 297;               // frame 297 at 9.9099
}

// Each picture is FFmpeg's own frame before and after the cut, not a neighbour of it.
void TestCutThumbnails::frames_either_side()
{
    QFETCH(double, cut);
    QFETCH(int, after_frame);
    // The other cuts share the pass: each must still find its own frames.
    const CutThumbnails made = make_cut_thumbnails(moving, real_ffmpeg(), {cut, 1.0, 7.5});
    QVERIFY2(!made.failure, qPrintable(made.failure.value_or(QString())));
    QCOMPARE(made.pictures.size(), 3);
    const auto found = std::find_if(made.pictures.begin(), made.pictures.end(),
                                    [cut](const CutPictures &p) { return p.cut == cut; });
    QVERIFY(found != made.pictures.end());
    QVERIFY(std::abs(found->frame_time - after_frame * 1.001 / 30) < 0.001);

    const QByteArray after = png_rgb(found->after, dir.path());
    const QByteArray before = png_rgb(found->before, dir.path());
    const QByteArray expected_after = frame_rgb(moving, after_frame);
    const QByteArray expected_before = frame_rgb(moving, after_frame - 1);
    QCOMPARE(after.size(), 160 * 120 * 3);
    QVERIFY2(mean_sample_difference(after, expected_after) < 0.5, qPrintable(QString::number(mean_sample_difference(after, expected_after))));
    QVERIFY2(mean_sample_difference(before, expected_before) < 0.5, qPrintable(QString::number(mean_sample_difference(before, expected_before))));
    // The neighbours differ clearly, so a picture one frame off would fail above.
    QVERIFY(mean_sample_difference(after, frame_rgb(moving, after_frame + 1)) > 1.0);
    QVERIFY(mean_sample_difference(before, frame_rgb(moving, after_frame - 2)) > 1.0);
}

void TestCutThumbnails::score_follows_the_change()
{
    const QString cuts = dir.filePath("cuts.mp4");
    QVERIFY(make_cut_video(cuts));
    // A hard cut at 3 s; 13 s lies inside the last still picture.
    const CutThumbnails made = make_cut_thumbnails(cuts, real_ffmpeg(), {13.0, 3.0});
    QVERIFY(!made.failure);
    QCOMPARE(made.pictures.size(), 2);
    QCOMPARE(made.pictures[0].cut, 3.0);
    QVERIFY2(made.pictures[0].score > 5.0, qPrintable(QString::number(made.pictures[0].score)));
    QVERIFY2(made.pictures[1].score < 0.5, qPrintable(QString::number(made.pictures[1].score)));
}

// Cuts whose surroundings overlap, more than a command line would hold: each still gets
// the first frame from its own time on, and the frame right before that one.
void TestCutThumbnails::many_close_cuts_in_one_pass()
{
    QList<double> cuts;
    for (int i = 1; i <= 190; ++i)
        cuts.append(i * 0.05);
    const CutThumbnails made = make_cut_thumbnails(moving, real_ffmpeg(), cuts);
    QVERIFY2(!made.failure, qPrintable(made.failure.value_or(QString())));
    QCOMPARE(made.pictures.size(), cuts.size());
    const double frame = 1.001 / 30;
    for (qsizetype i = 0; i < cuts.size(); ++i) {
        const CutPictures &cut = made.pictures[i];
        QCOMPARE(cut.cut, cuts[i]);
        QVERIFY2(cut.frame_time >= cut.cut - 0.0051 && cut.frame_time < cut.cut + frame,
                 qPrintable(QStringLiteral("%1: %2").arg(cut.cut).arg(cut.frame_time)));
        QVERIFY(cut.before != cut.after);
    }
}

void TestCutThumbnails::cached_and_failing()
{
    const CutThumbnails first = make_cut_thumbnails(moving, real_ffmpeg(), {4.0});
    QVERIFY(!first.failure);
    // Answered from the cache: no FFmpeg is run for the same file and cuts.
    const CutThumbnails again = make_cut_thumbnails(moving, dir.filePath("no-ffmpeg"), {4.0});
    QVERIFY(!again.failure);
    QCOMPARE(again.pictures.size(), 1);
    QCOMPARE(again.pictures[0].after, first.pictures[0].after);
    // Other cuts are another pass.
    QVERIFY(make_cut_thumbnails(moving, dir.filePath("no-ffmpeg"), {4.5}).failure);

    // A file without a picture is a failure with FFmpeg's reason, never an empty success.
    const QString sound = dir.filePath("sound.m4a");
    QVERIFY(make_audio(sound, 3));
    const CutThumbnails none = make_cut_thumbnails(sound, real_ffmpeg(), {1.0});
    QVERIFY(none.failure);
    QVERIFY2(none.failure->startsWith(QStringLiteral("ffmpeg 返回码 ")), qPrintable(*none.failure));
}

void TestCutThumbnails::stop_ends_it()
{
    const std::atomic<bool> stop{true};
    const CutThumbnails stopped = make_cut_thumbnails(moving, real_ffmpeg(), {6.0}, &stop);
    QVERIFY(stopped.failure);
    QVERIFY(stopped.pictures.isEmpty());
    // Nothing was cached by the stopped run.
    QVERIFY(!make_cut_thumbnails(moving, real_ffmpeg(), {6.0}).failure);
}

QTEST_GUILESS_MAIN(TestCutThumbnails)
#include "test_cut_thumbnails.moc"
