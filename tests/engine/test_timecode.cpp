/*
 * Makes a two-second H.264 clip with a drop-frame start timecode and checks that the timecode
 * track can be read from it, moved to another frame number, and recognised as absent elsewhere.
 * The first step writes one camera file that the later tests share, so they read it or work on a
 * copy. Reading is checked field by field, writing by asking ffprobe what the renumbered copy now
 * says.
 */
#include "media.h"
#include "require_ffmpeg.h"
#include "timecode.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The timecode track FFmpeg writes into QuickTime and MP4 files, read and renumbered in place.
class TestTimecode : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void read_data();
    void read();
    void renumbered_in_place();

private:
    QTemporaryDir dir_;
    QString camera_;
};

void TestTimecode::initTestCase()
{
    REQUIRE_FFMPEG();
    camera_ = dir_.filePath("camera.mov");
    // The semicolon before the frames asks for drop-frame counting, which the frame numbers
    // expected below depend on.
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30000/1001:duration=2", "-c:v", "libx264",
                            "-preset", "ultrafast", "-timecode", "01:00:00;00"},
                           camera_));
}

void TestTimecode::read_data()
{
    QTest::addColumn<QStringList>("make"); // empty: the camera's file
    QTest::addColumn<qint64>("keep");      // bytes of it kept; 0: all
    QTest::addColumn<bool>("found");
    const QStringList plain = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-c:v", "libx264",
                               "-preset", "ultrafast"};
    QTest::newRow("QuickTime with a timecode") << QStringList() << qint64(0) << true;
    QTest::newRow("MP4 without") << (plain + QStringList{"-f", "mp4"}) << qint64(0) << false;
    QTest::newRow("Matroska with a timecode tag") << (plain + QStringList{"-timecode", "01:00:00:00", "-f", "matroska"})
                                                   << qint64(0) << false;
    // FFmpeg writes the header last: a recording cut short has none.
    QTest::newRow("QuickTime cut short") << QStringList() << qint64(4000) << false;
}

void TestTimecode::read()
{
    QFETCH(QStringList, make);
    QFETCH(qint64, keep);
    QFETCH(bool, found);
    QString path = camera_;
    if (!make.isEmpty()) {
        // The file name carries no extension, so the -f in each row is what picks the container.
        path = dir_.filePath(QString(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(generate_media(make, path));
    }
    if (keep > 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        path = dir_.filePath("short.mov");
        QFile short_file(path);
        // The comparison also proves that the camera file is longer than the part kept. Both files
        // close at the end of this block, so the bytes are flushed before the path is read again.
        QVERIFY(short_file.open(QIODevice::WriteOnly) && short_file.write(file.read(keep)) == keep);
    }
    const std::optional<TimecodeTrack> track = read_timecode_track(path);
    QCOMPARE(track.has_value(), found);
    if (found) {
        // An hour at 30 numbers a second is 108000; two are skipped in 54 of its 60 minutes, so
        // 108000 - 108 = 107892.
        QCOMPARE(track->frame, 107892u); // 01:00:00;00 at 29.97, drop frame
        QCOMPARE(track->timescale, 30000u);
        QCOMPARE(track->frame_duration, 1001u);
        // 60.06 s * 30000 / 1001 is exactly 1800 frames.
        QCOMPARE(timecode_frame_after(*track, 60.06), 107892u + 1800u);
    }
}

void TestTimecode::renumbered_in_place()
{
    const QString copy = dir_.filePath("renumbered.mov");
    QVERIFY(QFile::copy(camera_, copy));
    const std::optional<TimecodeTrack> track = read_timecode_track(copy);
    QVERIFY(track);
    QVERIFY(write_timecode_frame(copy, *track, track->frame + 1800));
    QCOMPARE(QFileInfo(copy).size(), QFileInfo(camera_).size());
    // The first minute of an hour skips no numbers and takes 1800 frames; the next one starts at
    // ;02.
    QCOMPARE(ffprobe({"-select_streams", "v", "-show_entries", "stream_tags=timecode", "-of", "csv=p=0", copy}).trimmed(),
             QStringLiteral("01:01:00;02"));
}

QTEST_GUILESS_MAIN(TestTimecode)
#include "test_timecode.moc"
