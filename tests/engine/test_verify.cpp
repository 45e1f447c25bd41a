#include "child_watch.h"
#include "media.h"
#include "require_ffmpeg.h"
#include "stop_later.h"
#include "verify.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>

// Pieces cut by hand with FFmpeg, checked against their source.
class TestVerify : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void copied_pieces_data();
    void copied_pieces();
    void reencoded_pieces_data();
    void reencoded_pieces();
    void audio_pieces_data();
    void audio_pieces();
    void stop();
    void folder_without_manifest();

private:
    QString folder(const QString &name) const;
    bool cut_at_keyframes(const QString &into, const QStringList &extra = {}) const;
    bool cut_reencoded(const QString &into, const QList<double> &lengths) const;
    Manifest manifest_of(const QString &pieces, const QList<double> &bounds, bool copied) const;

    QTemporaryDir dir_;
    QString source_;
};

namespace {

// Keyframes every 50 frames at 30 fps fall between milliseconds (3.333333…); two B-frames
// put decode order apart from presentation order.
const QList<double> key_bounds = {0.0, 10.0 / 3, 5.0, 20.0 / 3, 8.0};

QString piece_name(int n, const QString &ext = QStringLiteral("mp4"))
{
    return QStringLiteral("clip_part%1.%2").arg(n, 3, 10, QLatin1Char('0')).arg(ext);
}

QList<int> frame_gaps(const VerifyReport &report)
{
    QList<int> gaps;
    for (const JoinCheck &join : report.joins)
        gaps.append(join.frames_gap);
    return gaps;
}

} // namespace

QString TestVerify::folder(const QString &name) const
{
    const QString path = dir_.filePath(name);
    QDir().mkpath(path);
    return path;
}

// The segment muxer: each piece starts at the first key packet at or after its time.
bool TestVerify::cut_at_keyframes(const QString &into, const QStringList &extra) const
{
    return run_ffmpeg(QStringList{"-i", source_, "-map", "0", "-c", "copy", "-f", "segment",
                                  "-segment_times", "2,4,6", "-segment_start_number", "1",
                                  "-reset_timestamps", "1"}
                      + extra + QStringList{into + "/clip_part%03d.mp4"});
}

bool TestVerify::cut_reencoded(const QString &into, const QList<double> &lengths) const
{
    double start = 0.0;
    for (int i = 0; i < lengths.size(); ++i) {
        if (!generate_media({"-ss", QString::number(start), "-t", QString::number(lengths[i]), "-i", source_,
                             "-map", "0", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"},
                            into + "/" + piece_name(i + 1)))
            return false;
        start += 2.0;
    }
    return true;
}

Manifest TestVerify::manifest_of(const QString &pieces, const QList<double> &bounds, bool copied) const
{
    Manifest manifest;
    manifest.source_path = source_;
    manifest.source_duration = bounds.last();
    manifest.folder = pieces;
    for (int i = 0; i + 1 < bounds.size(); ++i)
        manifest.pieces.append({piece_name(i + 1), bounds[i], bounds[i + 1], 0, copied});
    return manifest;
}

void TestVerify::initTestCase()
{
    REQUIRE_FFMPEG();
    source_ = dir_.filePath("clip.mp4");
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=8", "-f", "lavfi",
                            "-i", "sine=frequency=440:duration=8", "-c:v", "libx264", "-preset", "ultrafast",
                            "-bf", "2", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", "-shortest"},
                           source_));
    QCOMPARE(video_frames(source_), 240);
    QVERIFY(cut_at_keyframes(folder("copy")));
}

void TestVerify::copied_pieces_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<QList<int>>("gaps");
    QTest::addColumn<int>("piece_frames");
    QTest::newRow("segment muxer at keyframes") << "" << QStringList() << QList<int>{0, 0, 0} << 240;
    // A start a millisecond before the keyframe makes FFmpeg seek to the one before.
    QTest::newRow("third piece a GOP early")
        << "early" << QStringList{"片段 2 和 3 之间重复了 50 帧（1.667 秒）", "片段合计 290 帧，源文件这一段是 240 帧"}
        << QList<int>{0, -50, 0} << 290;
    QTest::newRow("middle piece missing")
        << "missing" << QStringList{"片段 2（clip_part002.mp4）找不到", "片段合计 190 帧，源文件这一段是 240 帧"}
        << QList<int>{0} << 190;
    QTest::newRow("cut between keyframes")
        << "between" << QStringList{"片段 2 不是从关键帧开始的", "片段 3 不是从关键帧开始的", "片段 4 不是从关键帧开始的"}
        << QList<int>{0, 0, 0} << 240;
}

void TestVerify::copied_pieces()
{
    QFETCH(QString, change);
    QFETCH(QStringList, problems);
    QFETCH(QList<int>, gaps);
    QFETCH(int, piece_frames);
    const QString pieces = folder(QStringLiteral("copied %1").arg(QTest::currentDataTag()));
    QList<double> bounds = key_bounds;
    if (change == "between") {
        QVERIFY(cut_at_keyframes(pieces, {"-break_non_keyframes", "1"}));
        bounds = {0, 2, 4, 6, 8};
    } else {
        for (int n = 1; n <= 4; ++n)
            QVERIFY(QFile::copy(folder("copy") + "/" + piece_name(n), pieces + "/" + piece_name(n)));
    }
    if (change == "missing")
        QVERIFY(QFile::remove(pieces + "/" + piece_name(2)));
    if (change == "early") {
        QVERIFY(QFile::remove(pieces + "/" + piece_name(3)));
        QVERIFY(generate_media({"-ss", "4.999", "-i", source_, "-map", "0:v", "-c", "copy", "-frames:v", "100"},
                               pieces + "/" + piece_name(3)));
    }

    const VerifyReport report = verify_pieces(manifest_of(pieces, bounds, true), real_ffmpeg());
    QCOMPARE(report.problems, problems);
    QCOMPARE(frame_gaps(report), gaps);
    QCOMPARE(report.source_frames, 240);
    QCOMPARE(report.piece_frames, piece_frames);
    QVERIFY(report.video);
    QVERIFY(qAbs(report.frame_length - 1.0 / 30) < 1e-9);
    QCOMPARE(report.pieces.size(), 4);
    QCOMPARE(report.pieces[1].readable, change != "missing");
    // Cut in decode order: three B-frames shown before 2 s follow the cut into the next piece.
    QCOMPARE(report.pieces[0].frames, change == "between" ? 57 : 100);
    QVERIFY(report.pieces[0].starts_with_key);
}

void TestVerify::reencoded_pieces_data()
{
    QTest::addColumn<QList<double>>("lengths");
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<QList<int>>("gaps");
    QTest::newRow("cut on frame bounds") << QList<double>{2, 2, 2, 2} << QStringList() << QList<int>{0, 0, 0};
    QTest::newRow("second piece six frames short")
        << QList<double>{2, 1.8, 2, 2}
        << QStringList{"片段 2 和 3 之间缺了 6 帧（0.200 秒）", "片段合计 234 帧，源文件这一段是 240 帧"}
        << QList<int>{0, 6, 0};
}

void TestVerify::reencoded_pieces()
{
    QFETCH(QList<double>, lengths);
    QFETCH(QStringList, problems);
    QFETCH(QList<int>, gaps);
    const QString pieces = folder(QStringLiteral("reencoded %1").arg(QTest::currentDataTag()));
    QVERIFY(cut_reencoded(pieces, lengths));
    const VerifyReport report = verify_pieces(manifest_of(pieces, {0, 2, 4, 6, 8}, false), real_ffmpeg());
    QCOMPARE(report.problems, problems);
    QCOMPARE(frame_gaps(report), gaps);
    QCOMPARE(report.pieces[1].frames, int(lengths[1] * 30 + 0.5));
    QVERIFY(qAbs(report.pieces[1].duration - lengths[1]) < 1e-6);
}

void TestVerify::audio_pieces_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("copied");
    QTest::addColumn<double>("second"); // seconds of the second piece
    QTest::addColumn<double>("frame_length");
    QTest::addColumn<QStringList>("problems");
    QTest::newRow("MP3 copied") << "mp3" << true << 2.0 << 1152.0 / 44100 << QStringList();
    QTest::newRow("AAC copied") << "m4a" << true << 2.0 << 1024.0 / 44100 << QStringList();
    QTest::newRow("MP3 re-encoded") << "mp3" << false << 2.0 << 1152.0 / 44100 << QStringList();
    QTest::newRow("AAC re-encoded") << "m4a" << false << 2.0 << 1024.0 / 44100 << QStringList();
    // The encoder pads its last frame: 1.5 s come back as 1.516 s.
    QTest::newRow("MP3 re-encoded, second piece short")
        << "mp3" << false << 1.5 << 1152.0 / 44100
        << QStringList{"片段 2 和 3 之间缺了 19 帧（0.484 秒）", "片段合计 212 帧，源文件这一段是 231 帧"};
}

void TestVerify::audio_pieces()
{
    QFETCH(QString, ext);
    QFETCH(bool, copied);
    QFETCH(double, second);
    QFETCH(double, frame_length);
    QFETCH(QStringList, problems);
    const QString pieces = folder(QStringLiteral("audio %1").arg(QTest::currentDataTag()));
    const QString tone = pieces + "/clip." + ext;
    QVERIFY(generate_media({"-f", "lavfi", "-i", "sine=frequency=300:duration=6"}, tone));
    if (copied) {
        QVERIFY(run_ffmpeg({"-i", tone, "-map", "0", "-c", "copy", "-f", "segment", "-segment_times", "2,4",
                            "-segment_start_number", "1", "-reset_timestamps", "1",
                            pieces + "/clip_part%03d." + ext}));
    } else {
        for (int n = 1; n <= 3; ++n)
            QVERIFY(generate_media({"-ss", QString::number(2 * n - 2), "-t", QString::number(n == 2 ? second : 2),
                                    "-i", tone},
                                   pieces + "/" + piece_name(n, ext)));
    }
    Manifest manifest;
    manifest.source_path = tone;
    manifest.folder = pieces;
    for (int n = 1; n <= 3; ++n)
        manifest.pieces.append({piece_name(n, ext), 2.0 * n - 2, 2.0 * n, 0, copied});

    const VerifyReport report = verify_pieces(manifest, real_ffmpeg());
    QCOMPARE(report.problems, problems);
    QVERIFY(!report.video);
    QVERIFY(qAbs(report.frame_length - frame_length) < 1e-9);
    if (copied)
        QCOMPARE(frame_gaps(report), (QList<int>{0, 0}));
    QVERIFY(report.source_frames > 6 / frame_length);
}

void TestVerify::stop()
{
    // A source not listed yet, by an FFmpeg that never ends: the stop ends it.
    const QString source = folder("stopped") + "/clip.mp4";
    QVERIFY(QFile::copy(source_, source));
    Manifest manifest = manifest_of(folder("copy"), key_bounds, true);
    manifest.source_path = source;
    std::atomic<bool> stop{false};
    qputenv("FAKE_FFMPEG_MODE", "hang");
    QElapsedTimer clock;
    clock.start();
    StopLater stopper(stop, std::chrono::milliseconds(300));
    HangLimit limit(std::chrono::seconds(20));
    const VerifyReport report = verify_pieces(manifest, fake_ffmpeg(), &stop);
    stopper.join();
    QVERIFY(!limit.fired());
    qunsetenv("FAKE_FFMPEG_MODE");
    QCOMPARE(report.problems, QStringList{"已停止"});
    QVERIFY(report.pieces.isEmpty());
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(child_process_count() > 0, false);
}

void TestVerify::folder_without_manifest()
{
    const QString pieces = folder("named");
    const QStringList names = {"clip_head.mp4", "clip_part001.mp4", "clip_part002.mp4", "clip_tail.mp4"};
    for (int n = 1; n <= 4; ++n)
        QVERIFY(QFile::copy(folder("copy") + "/" + piece_name(n), pieces + "/" + names[n - 1]));
    QVERIFY(QFile::copy(source_, pieces + "/other_part003.mp4"));

    QString error;
    const auto copied = manifest_from_folder(source_, pieces, real_ffmpeg(), &error);
    QVERIFY2(copied, qPrintable(error));
    QCOMPARE(copied->pieces.size(), 4);
    for (int n = 0; n < 4; ++n) {
        const ManifestPiece &piece = copied->pieces[n];
        QCOMPARE(piece.name, names[n]);
        QVERIFY(piece.copied);
        QVERIFY2(qAbs(piece.start - key_bounds[n]) < 1e-6 && qAbs(piece.end - key_bounds[n + 1]) < 1e-6,
                 qPrintable(QStringLiteral("%1: %2 to %3").arg(piece.name).arg(piece.start).arg(piece.end)));
        QVERIFY(piece.size > 0);
    }
    QCOMPARE(verify_pieces(*copied, real_ffmpeg()).problems, QStringList());

    const QString reencoded = folder("reencoded for the folder");
    QVERIFY(cut_reencoded(reencoded, {2, 2, 2, 2}));
    const auto spans = manifest_from_folder(source_, reencoded, real_ffmpeg(), &error);
    QVERIFY2(spans, qPrintable(error));
    for (int n = 0; n < 4; ++n) {
        QVERIFY(!spans->pieces[n].copied);
        QVERIFY(qAbs(spans->pieces[n].start - 2 * n) < 1e-6 && qAbs(spans->pieces[n].end - 2 * n - 2) < 1e-6);
    }
    QCOMPARE(verify_pieces(*spans, real_ffmpeg()).problems, QStringList());

    QVERIFY(!manifest_from_folder(source_, folder("empty"), real_ffmpeg(), &error));
    QCOMPARE(error, folder("empty") + QStringLiteral(" 里没有 clip 的片段"));
}

QTEST_GUILESS_MAIN(TestVerify)
#include "test_verify.moc"
