/*
 * Cuts sources made by FFmpeg into pieces, describes the pieces in a Manifest and checks what
 * verify_pieces reports: a row for each piece, a gap for each join, frame totals and the problems
 * in words. The first step builds a shared eight-second source and a folder of keyframe cuts;
 * tests copy from these into folders of their own and damage the copies, never the originals.
 * Other tests make sources with special sound, timing or codecs. The last ones cover stopping,
 * building a manifest from file names alone, and the comparison of picture prints.
 */
#include "child_watch.h"
#include "media.h"
#include "picture_print.h"
#include "require_ffmpeg.h"
#include "stop_later.h"
#include "verify.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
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
    void sound_pieces_are_told_apart_data();
    void sound_pieces_are_told_apart();
    void wrong_pieces_data();
    void wrong_pieces();
    void right_pieces_data();
    void right_pieces();
    void a_frame_is_told_from_its_neighbours_data();
    void a_frame_is_told_from_its_neighbours();
    void held_pictures_data();
    void held_pictures();
    void stop();
    void folder_without_manifest();

private:
    QString folder(const QString &name) const;
    bool cut_at_keyframes(const QString &into, const QStringList &extra = {}) const;
    bool cut_reencoded(const QString &into, const QList<double> &lengths, double second_late = 0.0) const;
    // Turns a row of bounds into pieces that meet end to end, named as piece_name does. Each
    // piece's size is given as 0.
    Manifest manifest_of(const QString &pieces, const QList<double> &bounds, bool copied) const;

    QTemporaryDir dir_;
    // Written once by initTestCase and then only read. A test that needs another source file makes
    // or copies one.
    QString source_;
};

namespace {

// Keyframes every 50 frames at 30 fps fall between milliseconds (3.333333…); two B-frames
// put decode order apart from presentation order.
const QList<double> key_bounds = {0.0, 10.0 / 3, 5.0, 20.0 / 3, 8.0};

// Pads the number to three digits, so 2 gives clip_part002.mp4, the same name the segment muxer
// makes from %03d.
QString piece_name(int n, const QString &ext = QStringLiteral("mp4"))
{
    return QStringLiteral("clip_part%1.%2").arg(n, 3, 10, QLatin1Char('0')).arg(ext);
}

// One number per join the report holds: positive for frames missing between two pieces, negative
// for frames shown twice, 0 for a clean seam.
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
    // mkpath also succeeds on a folder that exists, so calling this again with the same name is
    // how tests find the shared pieces.
    const QString path = dir_.filePath(name);
    QDir().mkpath(path);
    return path;
}

// The segment muxer: each piece starts at the first key packet at or after its time.
bool TestVerify::cut_at_keyframes(const QString &into, const QStringList &extra) const
{
    // Keyframes lie at 0, 1.667, 3.333, 5 and 6.667 s, so asking for 2, 4 and 6 s cuts at 3.333, 5
    // and 6.667 s. The pieces hold 100, 50, 50 and 40 frames.
    return run_ffmpeg(QStringList{"-i", source_, "-map", "0", "-c", "copy", "-f", "segment",
                                  "-segment_times", "2,4,6", "-segment_start_number", "1",
                                  "-reset_timestamps", "1"}
                      + extra + QStringList{into + "/clip_part%03d.mp4"});
}

// Pieces of 2 s from 0 each re-encoded, of `lengths`; the second from `second_late` s later.
bool TestVerify::cut_reencoded(const QString &into, const QList<double> &lengths, double second_late) const
{
    double start = 0.0;
    for (int i = 0; i < lengths.size(); ++i) {
        if (!generate_media({"-ss", QString::number(start + (i == 1 ? second_late : 0.0)), "-t", QString::number(lengths[i]), "-i", source_,
                             "-map", "0", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"},
                            into + "/" + piece_name(i + 1)))
            return false;
        // The next piece starts 2 s on whatever the length of this one, so a short piece leaves a
        // hole instead of pulling the later ones forward.
        start += 2.0;
    }
    return true;
}

Manifest TestVerify::manifest_of(const QString &pieces, const QList<double> &bounds, bool copied) const
{
    Manifest manifest;
    manifest.source_path = source_;
    // The last bound doubles as the length of the source, so the bounds must not be empty and must
    // reach its end.
    manifest.source_duration = bounds.last();
    manifest.folder = pieces;
    // Five bounds give four pieces: each bound but the first and last is both an end and a start.
    for (int i = 0; i + 1 < bounds.size(); ++i)
        manifest.pieces.append({piece_name(i + 1), bounds[i], bounds[i + 1], 0, copied});
    return manifest;
}

void TestVerify::initTestCase()
{
    REQUIRE_FFMPEG();
    source_ = dir_.filePath("clip.mp4");
    // Equal -g and -keyint_min with scene cuts turned off pin the keyframes to each 50th frame.
    // The expected bounds and frame counts in the tests rest on that.
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=8", "-f", "lavfi",
                            "-i", "sine=frequency=440:duration=8", "-c:v", "libx264", "-preset", "ultrafast",
                            "-bf", "2", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", "-shortest"},
                           source_));
    // 8 s at 30 fps. Should an encoder give another count, this fails here instead of as puzzling
    // gaps later.
    QCOMPARE(video_frames(source_), 240);
    QVERIFY(cut_at_keyframes(folder("copy")));
}

void TestVerify::copied_pieces_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("problems");
    // One entry per join between neighbours that can be compared. With piece 2 missing only the
    // join of 3 and 4 is left, hence a single 0 in that row.
    QTest::addColumn<QList<int>>("gaps");
    QTest::addColumn<int>("piece_frames");
    QTest::newRow("segment muxer at keyframes") << "" << QStringList() << QList<int>{0, 0, 0} << 240;
    // A start before the keyframe makes FFmpeg seek to the one before.
    QTest::newRow("third piece a GOP early")
        << "early"
        << QStringList{"片段 3（clip_part003.mp4）没有声音", "片段 2 和 3 之间重复了 50 帧（1.667 秒）",
                       "片段合计 290 帧，源文件这一段是 240 帧"}
        << QList<int>{0, -50, 0} << 290;
    // One packet short, at the end of the first piece: a seam's packet is in no piece.
    QTest::newRow("a picture left out")
        << "picture out" << QStringList{"片段 1 和 2 之间缺了 1 帧（0.033 秒）", "片段合计 239 帧，源文件这一段是 240 帧"}
        << QList<int>{1, 0, 0} << 239;
    // An AAC packet holds 1024 samples, which at 44100 Hz is 0.023 s. The picture is untouched, so
    // the frame gaps and the total stay as they were.
    QTest::newRow("a sound packet left out")
        << "sound out" << QStringList{"片段 1 和 2 之间声音缺了 1 帧（0.023 秒）"} << QList<int>{0, 0, 0} << 240;
    QTest::newRow("middle piece missing")
        << "missing" << QStringList{"片段 2（clip_part002.mp4）找不到", "片段合计 190 帧，源文件这一段是 240 帧"}
        << QList<int>{0} << 190;
    // Each piece hides the two pictures before its first keyframe that it cannot decode.
    QTest::newRow("cut between keyframes")
        << "between"
        << QStringList{"片段 2 不是从关键帧开始的", "片段 3 不是从关键帧开始的", "片段 4 不是从关键帧开始的",
                       "片段 1 和 2 之间缺了 2 帧（0.067 秒）", "片段 2 和 3 之间缺了 2 帧（0.067 秒）",
                       "片段 3 和 4 之间缺了 2 帧（0.067 秒）", "片段合计 234 帧，源文件这一段是 240 帧"}
        << QList<int>{2, 2, 2} << 234;
}

// Builds a folder for the row, applies the one change it names and compares the whole list of
// problems. An extra message fails the test as much as a missing one.
void TestVerify::copied_pieces()
{
    QFETCH(QString, change);
    QFETCH(QStringList, problems);
    QFETCH(QList<int>, gaps);
    QFETCH(int, piece_frames);
    const QString pieces = folder(QStringLiteral("copied %1").arg(QTest::currentDataTag()));
    QList<double> bounds = key_bounds;
    if (change == "between") {
        // This option lets the muxer cut at the times asked for instead of waiting for a keyframe,
        // so the bounds become the plain 2, 4 and 6 s.
        QVERIFY(cut_at_keyframes(pieces, {"-break_non_keyframes", "1"}));
        bounds = {0, 2, 4, 6, 8};
    } else {
        // The shared pieces are copied because the changes below delete and replace files.
        for (int n = 1; n <= 4; ++n)
            QVERIFY(QFile::copy(folder("copy") + "/" + piece_name(n), pieces + "/" + piece_name(n)));
    }
    if (change == "missing")
        QVERIFY(QFile::remove(pieces + "/" + piece_name(2)));
    // Matches both "picture out" and "sound out"; the first word then picks the stream that loses
    // a packet.
    if (change.endsWith(" out")) {
        const QString first = pieces + "/" + piece_name(1);
        const QString stream = change == "picture out" ? "v" : "a";
        // The drop expression numbers packets from 0, so the last one is the count less one: of
        // the 100 pictures in the first piece, number 99 goes. The comma inside eq() is escaped
        // because a bare one would end the filter.
        const int packets = ffprobe({"-select_streams", stream, "-count_packets", "-show_entries",
                                     "stream=nb_read_packets", "-of", "csv=p=0", first})
                                .toInt();
        QVERIFY(run_ffmpeg({"-i", first, "-map", "0", "-c", "copy", "-bsf:" + stream,
                            QStringLiteral("noise=drop=eq(n\\,%1)").arg(packets - 1), pieces + "/short.mp4"}));
        // QFile::rename refuses to overwrite, so the old piece has to go first.
        QVERIFY(QFile::remove(first) && QFile::rename(pieces + "/short.mp4", first));
    }
    if (change == "early") {
        QVERIFY(QFile::remove(pieces + "/" + piece_name(3)));
        // The GOP from 3.333 s to 6.667 s, as a segment of its own: nothing hidden by an edit list.
        QVERIFY(run_ffmpeg({"-i", source_, "-map", "0:v", "-c", "copy", "-f", "segment", "-segment_times", "3.3,6.6",
                            "-reset_timestamps", "1", pieces + "/early%d.mp4"}));
        // Segments are numbered from 0 here, so early1 is the second: 3.333 to 6.667 s, 100 frames
        // where the plan has the 50 from 5 s on. That is 50 frames twice and 290 in all. Only the
        // picture was mapped, hence the message about missing sound.
        QVERIFY(QFile::rename(pieces + "/early1.mp4", pieces + "/" + piece_name(3)));
    }

    const VerifyReport report = verify_pieces(manifest_of(pieces, bounds, true), real_ffmpeg());
    QCOMPARE(report.problems, problems);
    QCOMPARE(frame_gaps(report), gaps);
    QCOMPARE(report.source_frames, 240);
    QCOMPARE(report.piece_frames, piece_frames);
    QVERIFY(report.video);
    QVERIFY(qAbs(report.frame_length - 1.0 / 30) < 1e-9);
    // A piece whose file is gone keeps its row, marked unreadable, so rows still match the
    // manifest by index.
    QCOMPARE(report.pieces.size(), 4);
    QCOMPARE(report.pieces[1].readable, change != "missing");
    // Cut in decode order: three B-frames shown before 2 s follow the cut into the next piece.
    QCOMPARE(report.pieces[0].frames, change == "between" ? 57 : change == "picture out" ? 99 : 100);
    QVERIFY(report.pieces[0].starts_with_key);
}

void TestVerify::reencoded_pieces_data()
{
    QTest::addColumn<QList<double>>("lengths");
    // One frame late is 1.0 / 30. It moves where the second piece is read from but not how long it
    // is, so counts and gaps look right.
    QTest::addColumn<double>("late"); // seconds the second piece starts after its place
    QTest::addColumn<PieceVerdict>("verdict"); // of the second piece
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<QList<int>>("gaps");
    QTest::newRow("cut on frame bounds")
        << QList<double>{2, 2, 2, 2} << 0.0 << PieceVerdict::ok << QStringList() << QList<int>{0, 0, 0};
    // The right count of frames, one frame later: only the pictures tell.
    QTest::newRow("second piece one frame late")
        << QList<double>{2, 2, 2, 2} << 1.0 / 30 << PieceVerdict::picture_differs
        << QStringList{"片段 2 的第一帧不是源文件 2.000 秒处的画面"} << QList<int>{0, 0, 0};
    // The planned cuts lie at 2 - 0.3 / 30 = 1.990 s and 4 - 0.45 / 30 = 3.985 s, which makes the
    // expected sound 1.995 s long. The picture has 54 frames instead of 60, so the gap before
    // piece 3 is 6.
    QTest::newRow("second piece six frames short")
        << QList<double>{2, 1.8, 2, 2} << 0.0 << PieceVerdict::sound_differs
        // The program cuts between two pictures: 0.3 and 0.45 of a frame before the planned ones.
        << QStringList{"片段 2（clip_part002.mp4）的声音长 1.800 秒，源文件这一段是 1.995 秒",
                       "片段 2 和 3 之间缺了 6 帧（0.200 秒）", "片段合计 234 帧，源文件这一段是 240 帧"}
        << QList<int>{0, 6, 0};
}

void TestVerify::reencoded_pieces()
{
    QFETCH(QList<double>, lengths);
    QFETCH(double, late);
    QFETCH(PieceVerdict, verdict);
    QFETCH(QStringList, problems);
    QFETCH(QList<int>, gaps);
    const QString pieces = folder(QStringLiteral("reencoded %1").arg(QTest::currentDataTag()));
    QVERIFY(cut_reencoded(pieces, lengths, late));
    // Re-encoded pieces can start at any frame, so the bounds are the even seconds and not
    // key_bounds.
    const VerifyReport report = verify_pieces(manifest_of(pieces, {0, 2, 4, 6, 8}, false), real_ffmpeg());
    QCOMPARE(report.problems, problems);
    QCOMPARE(frame_gaps(report), gaps);
    // The half rounds to the nearest frame: 1.8 * 30 may come out a hair under 54, and plain
    // truncation would then give 53.
    QCOMPARE(report.pieces[1].frames, int(lengths[1] * 30 + 0.5));
    QCOMPARE(report.pieces[1].verdict, verdict);
    QVERIFY(qAbs(report.pieces[1].duration - lengths[1]) < 1e-6);
}

void TestVerify::audio_pieces_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("copied");
    QTest::addColumn<double>("second"); // seconds of the second piece
    // Samples in one codec frame over the sample rate: 1152 for MP3, 1024 for AAC. Without a
    // picture, gaps and totals are counted in this unit.
    QTest::addColumn<double>("frame_length");
    QTest::addColumn<QStringList>("problems");
    QTest::newRow("MP3 copied") << "mp3" << true << 2.0 << 1152.0 / 44100 << QStringList();
    QTest::newRow("AAC copied") << "m4a" << true << 2.0 << 1024.0 / 44100 << QStringList();
    QTest::newRow("MP3 re-encoded") << "mp3" << false << 2.0 << 1152.0 / 44100 << QStringList();
    QTest::newRow("AAC re-encoded") << "m4a" << false << 2.0 << 1024.0 / 44100 << QStringList();
    // Vorbis packets come in two block sizes: counted by length, not by packets.
    QTest::newRow("Vorbis re-encoded") << "ogg" << false << 2.0 << 1024.0 / 44100 << QStringList();
    // The encoder pads its last frame: 1.5 s come back as 1.516 s.
    QTest::newRow("MP3 re-encoded, second piece short")
        << "mp3" << false << 1.5 << 1152.0 / 44100
        << QStringList{"片段 2（clip_part002.mp3）的声音长 1.516 秒，源文件这一段是 2.000 秒",
                       "片段 2 和 3 之间缺了 19 帧（0.484 秒）", "片段合计 212 帧，源文件这一段是 230 帧"};
}

// The same checks on files with sound alone: six seconds of tone in three pieces of 2 s, either
// copied packet by packet or encoded again.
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
        // Only the second piece takes its length from the row; the manifest below still plans 2 s
        // for it, so a shorter one must be reported.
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
    // In the short row 2.000 - 1.516 leaves 0.484 s, which is 18.5 MP3 frames of 0.0261 s and is
    // reported as 19.
    QCOMPARE(report.problems, problems);
    QVERIFY(!report.video);
    QVERIFY(qAbs(report.frame_length - frame_length) < 1e-9);
    // Copied packets must meet without a gap. For re-encoded pieces the gaps are left to the list
    // of problems, which names those that matter.
    if (copied)
        QCOMPARE(frame_gaps(report), (QList<int>{0, 0}));
    // A lower bound, since an encoder may add padding: at least 229 frames for MP3, where 6 /
    // 0.02612 is 229.7, and 258 for AAC.
    QVERIFY(report.source_frames >= int(6 / frame_length));
    // The totals line adds up the rows.
    int rows = 0;
    for (const PieceCheck &piece : report.pieces)
        rows += piece.frames;
    // Lengths are rounded to frames piece by piece, so a total worked out from the summed length
    // could differ from what the rows show.
    QCOMPARE(rows, report.piece_frames);
}

void TestVerify::sound_pieces_are_told_apart_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("swapped");
    // Each format gets a row in order and a row swapped. The first guards against false alarms,
    // the second against mistakes that go unseen.
    for (const char *ext : {"mp3", "m4a", "ogg", "opus"}) {
        QTest::addRow("%s, in order", ext) << QString(ext) << false;
        QTest::addRow("%s, first two swapped", ext) << QString(ext) << true;
    }
}

// Re-encoded sound alone, pieces of one length: only what they sound like tells them apart.
void TestVerify::sound_pieces_are_told_apart()
{
    QFETCH(QString, ext);
    QFETCH(bool, swapped);
    const QString pieces = folder(QStringLiteral("told apart %1").arg(QTest::currentDataTag()));
    const QString source = pieces + "/clip." + ext;
    // A rising pitch that swells and fades: no stretch sounds like another.
    QVERIFY(generate_media({"-f", "lavfi", "-i",
                            "aevalsrc=0.4*sin(2*PI*(150+60*t)*t)*(1.2+sin(2.3*t)):s=48000:d=6"},
                           source));
    Manifest manifest;
    manifest.source_path = source;
    manifest.folder = pieces;
    for (int n = 1; n <= 3; ++n) {
        // For a swapped pair 3 - n turns 1 into 2 and 2 into 1; the third piece stays where it
        // belongs.
        const int place = swapped && n <= 2 ? 3 - n : n;
        QVERIFY(generate_media({"-ss", QString::number(2 * place - 2), "-t", "2", "-i", source},
                               pieces + "/" + piece_name(n, ext)));
        // The manifest gives the place a piece ought to have, not the one it was cut from. Lengths
        // and counts agree either way.
        manifest.pieces.append({piece_name(n, ext), 2.0 * n - 2, 2.0 * n, 0, false});
    }
    const VerifyReport report = verify_pieces(manifest, real_ffmpeg());
    if (!swapped) {
        QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join(u'\n')));
        // The rest deals with the swapped rows alone.
        return;
    }
    QCOMPARE(report.pieces.size(), 3);
    for (int n = 1; n <= 2; ++n) {
        QCOMPARE(report.pieces[n - 1].verdict, PieceVerdict::sound_differs);
        // Just the fixed part of the sentence is compared, as the text around it is not the point
        // here.
        QVERIFY2(report.pieces[n - 1].problem.contains(QStringLiteral("的声音不是源文件")),
                 qPrintable(report.pieces[n - 1].problem));
    }
    // A piece in its right place must not be blamed for the two swapped before it.
    QVERIFY(report.pieces[2].ok());
}

void TestVerify::wrong_pieces_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("piece"); // 1-based; 0: no piece is wrong by itself
    QTest::addColumn<PieceVerdict>("verdict");
    // Compared in full with the piece's own message, and looked for inside the report's list. That
    // is why the last row can give a mere fragment, without the sizes around it.
    QTest::addColumn<QString>("problem");
    QTest::newRow("copied piece from another video")
        << "other video" << 2 << PieceVerdict::not_found_in_source
        << QStringLiteral("片段 2（clip_part002.mp4）标为流复制，但它的画面在源文件里找不到");
    QTest::newRow("re-encoded piece said to be copied")
        << "re-encoded" << 2 << PieceVerdict::not_found_in_source
        << QStringLiteral("片段 2（clip_part002.mp4）标为流复制，但它的画面在源文件里找不到");
    QTest::newRow("piece without its sound")
        << "no sound" << 2 << PieceVerdict::stream_missing << QStringLiteral("片段 2（clip_part002.mp4）没有声音");
    // With the first or last piece gone from the manifest, the remaining ones are each right. The
    // fault shows only when their bounds are held against the whole source: 0 to 3.333 s and 6.667
    // to 8 s are uncovered.
    QTest::newRow("first piece left out") << "no first" << 0 << PieceVerdict::ok
                                          << QStringLiteral("源文件开头 0.000 到 3.333 秒的画面不在任何片段里");
    QTest::newRow("last piece left out") << "no last" << 0 << PieceVerdict::ok
                                         << QStringLiteral("源文件结尾 6.667 到 8.000 秒的画面不在任何片段里");
    QTest::newRow("source replaced by another of the same name")
        << "other source" << 0 << PieceVerdict::ok << QStringLiteral("字节，清单里记的是 ");
}

void TestVerify::wrong_pieces()
{
    QFETCH(QString, change);
    QFETCH(int, piece);
    QFETCH(PieceVerdict, verdict);
    QFETCH(QString, problem);
    const QString pieces = folder(QStringLiteral("wrong %1").arg(QTest::currentDataTag()));
    for (int n = 1; n <= 4; ++n)
        QVERIFY(QFile::copy(folder("copy") + "/" + piece_name(n), pieces + "/" + piece_name(n)));
    Manifest manifest = manifest_of(pieces, key_bounds, true);
    // The true size is recorded, so that a size mismatch appears in the one row that changes it.
    manifest.source_size = QFileInfo(source_).size();
    const QString second = pieces + "/" + piece_name(2);
    // The second piece is about to be written anew, and QFile::copy fails when its target exists.
    if (change != "other source" && piece == 2)
        QVERIFY(QFile::remove(second));
    if (change == "other video") {
        // The same cut of another picture: as many frames, other bytes.
        const QString other = folder("wrong other") + "/clip.mp4";
        // Every encoder setting matches the shared source and only the test pattern differs.
        // Keyframes and frame counts therefore agree, and the content has to give the piece away.
        QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=8", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=8", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
                                "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a",
                                "aac", "-shortest"},
                               other));
        QVERIFY(run_ffmpeg({"-i", other, "-map", "0", "-c", "copy", "-f", "segment", "-segment_times", "2,4,6",
                            "-segment_start_number", "1", "-reset_timestamps", "1", folder("wrong other") + "/clip_part%03d.mp4"}));
        QVERIFY(QFile::copy(folder("wrong other") + "/" + piece_name(2), second));
    } else if (change == "re-encoded") {
        // The right stretch of the right source, but encoded again, so its packets are not those
        // of the source although the manifest calls it copied. QString::number writes 3.33333,
        // just before the keyframe at 3.333333, so that frame is still the first.
        QVERIFY(generate_media({"-ss", QString::number(key_bounds[1]), "-t", QString::number(key_bounds[2] - key_bounds[1]),
                                "-i", source_, "-map", "0", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"},
                               second));
    } else if (change == "no sound") {
        // Mapping the picture alone drops the sound and leaves the copied video packets as they
        // were.
        QVERIFY(generate_media({"-i", folder("copy") + "/" + piece_name(2), "-map", "0:v", "-c", "copy"}, second));
    } else if (change == "no first") {
        // Only the manifest entry goes; the file stays in the folder. The remaining rows move up
        // by one, which does no harm because this change blames no piece.
        manifest.pieces.removeFirst();
    } else if (change == "no last") {
        manifest.pieces.removeLast();
    } else if (change == "other source") {
        // One byte is enough: the sizes must be equal, not merely close.
        manifest.source_size += 1;
    }

    const VerifyReport report = verify_pieces(manifest, real_ffmpeg());
    QVERIFY(!report.ok());
    // One wrong piece may also upset joins and totals, so other messages are allowed beside the
    // expected one.
    QVERIFY2(std::any_of(report.problems.begin(), report.problems.end(),
                         [&](const QString &text) { return text.contains(problem); }),
             qPrintable(report.problems.join('\n')));
    if (piece > 0) {
        QCOMPARE(report.pieces[piece - 1].verdict, verdict);
        QCOMPARE(report.pieces[piece - 1].problem, problem);
    }
    // The blame must stay on the one wrong piece. When piece is 0 the index never equals -1, so
    // each row has to be ok.
    for (qsizetype i = 0; i < report.pieces.size(); ++i) {
        if (i != piece - 1)
            QVERIFY2(report.pieces[i].ok(), qPrintable(report.pieces[i].problem));
    }
}

void TestVerify::right_pieces_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("sound going on after the picture ends") << "audio tail";
    // Re-encoded up to a keyframe of an open GOP, copied from there: the copied piece holds the
    // leading pictures that refer to the GOP before, and its edit list hides them.
    QTest::newRow("open GOP MP4 re-encoded, then copied") << "open gop";
    QTest::newRow("WebM VP8 and Vorbis copied at keyframes") << "webm";
    // Silent MP3 frames are all alike: a piece's sound is found in more places than one.
    QTest::newRow("silent sound copied at keyframes") << "silence";
    // A file cut short keeps the length its header gives; its size says it is the same file.
    QTest::newRow("header's length unlike its packets'") << "header length";
    // Sound that stops for 1.5 s and goes on after the picture and the header's length end
    // (a recording that dropped its sound): each re-encoded piece holds what there is.
    QTest::newRow("re-encoded sound with a hole, past the end") << "sound hole";
    // The last picture held for 11 frames: re-encoded, it lasts one, and is still the last.
    QTest::newRow("last picture held long, re-encoded") << "held end";
    // Silence re-encoded comes out as packets that the source holds too, but elsewhere.
    QTest::newRow("silent AAC re-encoded") << "silent aac";
}

// Each kind is an unusual but correct cut that must bring no problem at all. The branches build a
// sound that outlasts its picture, three pieces encoded from an odd source, or three pieces copied
// at keyframes, where one kind then has its first two encoded again.
void TestVerify::right_pieces()
{
    QFETCH(QString, kind);
    const QString pieces = folder(QStringLiteral("right %1").arg(QTest::currentDataTag()));
    const bool webm = kind == "webm" || kind == "header length";
    const QString ext = webm ? "webm" : kind == "sound hole" ? "mkv" : "mp4";
    const QString source = pieces + "/clip." + ext;
    Manifest manifest;
    manifest.source_path = source;
    manifest.folder = pieces;
    if (kind == "audio tail") {
        // 4 s of picture, 5 s of sound: the last piece has sound only.
        QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=4", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=5", "-c:v", "libx264", "-preset", "ultrafast",
                                "-pix_fmt", "yuv420p", "-c:a", "aac"},
                               source));
        QVERIFY(generate_media({"-t", "4", "-i", source, "-map", "0", "-c:v", "libx264", "-preset", "ultrafast",
                                "-c:a", "aac"},
                               pieces + "/" + piece_name(1)));
        // Past 4 s there is no picture left to encode, so only the sound is mapped.
        QVERIFY(generate_media({"-ss", "4", "-i", source, "-map", "0:a", "-c:a", "aac"}, pieces + "/" + piece_name(2)));
        manifest.pieces = {{piece_name(1), 0, 4, 0, false}, {piece_name(2), 4, 5, 0, false}};
    } else if (kind == "sound hole" || kind == "held end" || kind == "silent aac") {
        if (kind == "silent aac") {
            // anullsrc never ends by itself; -shortest stops the file with the six seconds of
            // picture.
            QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=6", "-f", "lavfi", "-i",
                                    "anullsrc=r=48000:cl=stereo", "-shortest", "-c:v", "libx264", "-preset", "ultrafast",
                                    "-pix_fmt", "yuv420p", "-c:a", "aac"},
                                   source));
        } else if (kind == "sound hole") {
            // From 3 s on, each sound frame is moved 1.5 s later. That leaves a hole from 3 to 4.5
            // s, and the 8 s of tone end at 9.5 s, well after the picture's 6 s.
            QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=6", "-f", "lavfi", "-i",
                                    "sine=frequency=440:duration=8", "-af", "asetpts=PTS+gte(T\\,3)*1.5/TB", "-c:v",
                                    "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                                   source));
        } else {
            const QString moving = pieces + "/moving.mp4";
            QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=12:duration=5.1", "-f", "lavfi", "-i",
                                    "sine=frequency=440:duration=6", "-c:v", "libx264", "-preset", "ultrafast",
                                    "-pix_fmt", "yuv420p", "-c:a", "aac"},
                                   moving));
            // At 12 fps, 5.1 s hold 62 pictures, numbered 0 to 61. Number 61 starts at 5.083 s
            // and, made eleven times as long, lasts to 6 s. The preset uses no B-frames, so the
            // last packet is also the last picture shown.
            QVERIFY(generate_media({"-i", moving, "-c", "copy", "-bsf:v", "setts=duration=if(eq(N\\,61)\\,11*DURATION\\,DURATION)"},
                                   source));
            QVERIFY(QFile::remove(moving));
        }
        for (int n = 1; n <= 3; ++n) {
            // The last piece has no length limit and takes whatever is left, such as the sound
            // that runs on to 9.5 s.
            const QStringList length = n < 3 ? QStringList{"-t", "2"} : QStringList();
            // Passthrough keeps the frames as they are timed. A constant rate would fill a held
            // picture's time with copies and change the count.
            QVERIFY(generate_media(QStringList{"-ss", QString::number(2 * n - 2)} + length
                                       + QStringList{"-i", source, "-map", "0", "-fps_mode", "passthrough", "-c:v",
                                                     "libx264", "-preset", "ultrafast", "-c:a", "aac"},
                                   pieces + "/" + piece_name(n, ext)));
            manifest.pieces.append({piece_name(n, ext), 2.0 * n - 2, 2.0 * n, 0, false});
        }
        manifest.source_size = QFileInfo(source).size();
        // The picture's length, given even for the source whose sound runs on longer.
        manifest.source_duration = 6.0;
    } else {
        const bool silent = kind == "silence";
        // At 30 fps, -g 30 allows a keyframe each second, so the cuts at 2 and 4 s can fall right
        // on one and the plain 2 s bounds hold. Only the last set opens its GOPs, with B-frames
        // that reach across the keyframe.
        const QStringList codecs =
            webm ? QStringList{"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-g", "30", "-c:a", "libvorbis"}
            : silent ? QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "30", "-pix_fmt",
                                   "yuv420p", "-c:a", "libmp3lame"}
                     : QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-g", "30", "-x264-params",
                                   "open_gop=1:keyint_min=30:scenecut=0", "-pix_fmt", "yuv420p", "-c:a", "aac"};
        const QString sound = silent ? "anullsrc=r=32000:cl=mono" : "sine=frequency=440:duration=6";
        QVERIFY(generate_media(QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=6", "-f", "lavfi",
                                           "-i", sound}
                                   + codecs + QStringList{"-shortest"},
                               source));
        QVERIFY(run_ffmpeg({"-i", source, "-map", "0", "-c", "copy", "-f", "segment", "-segment_times", "2,4",
                            "-segment_start_number", "1", "-reset_timestamps", "1", pieces + "/clip_part%03d." + ext}));
        for (int n = 1; n <= 3; ++n)
            manifest.pieces.append({piece_name(n, ext), 2.0 * n - 2, 2.0 * n, 0, true});
        if (kind == "open gop") {
            // Pieces 1 and 2 are encoded again and lose their copied mark, while piece 3 stays a
            // copy. The seam under test is the one at 4 s.
            for (int n = 1; n <= 2; ++n) {
                QVERIFY(QFile::remove(pieces + "/" + piece_name(n)));
                QVERIFY(generate_media({"-ss", QString::number(2 * n - 2), "-t", "2", "-i", source, "-map", "0",
                                        "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"},
                                       pieces + "/" + piece_name(n)));
                manifest.pieces[n - 1].copied = false;
            }
        }
    }
    if (kind == "header length") {
        manifest.source_size = QFileInfo(source).size();
        // Half the six seconds that the packets cover. The pieces still reach to 6 s and must not
        // be reported as going past the end.
        manifest.source_duration = 3.0;
    }
    const VerifyReport report = verify_pieces(manifest, real_ffmpeg());
    QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join(u'\n')));
    // No problems is not enough: the counts must also agree to the frame, even where pictures are
    // hidden, held or absent from a piece.
    QCOMPARE(report.piece_frames, report.source_frames);
    for (const PieceCheck &piece : report.pieces)
        QVERIFY(piece.readable);
}

void TestVerify::held_pictures_data()
{
    QTest::addColumn<bool>("copied");
    // 2.0 fills the last piece. 1.5 ends its picture at 5.5 s while the source is still moving, so
    // the missing half second cannot pass for a held picture.
    QTest::addColumn<double>("pictures"); // seconds of picture in the last piece
    QTest::addColumn<PieceVerdict>("verdict"); // of the last piece
    QTest::newRow("re-encoded across a still stretch") << false << 2.0 << PieceVerdict::ok;
    QTest::newRow("copied at keyframes") << true << 2.0 << PieceVerdict::ok;
    // Held pictures reach to the cut, but this picture stops before its moving end.
    QTest::newRow("re-encoded, last picture half a second short") << false << 1.5 << PieceVerdict::picture_differs;
}

// libtheora codes a picture equal to the one before as an empty packet, which FFmpeg drops:
// a still stretch is a gap in the packets' times, in the source and in its pieces alike.
void TestVerify::held_pictures()
{
    QFETCH(bool, copied);
    QFETCH(double, pictures);
    QFETCH(PieceVerdict, verdict);
    const QString pieces = folder(QStringLiteral("held %1").arg(QTest::currentDataTag()));
    const QString source = pieces + "/clip.ogv";
    // 1.6 s of motion, 2.8 s of plain grey and 1.6 s of motion make 6 s. The still stretch runs
    // from 1.6 to 4.4 s.
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=15:duration=1.6", "-f", "lavfi", "-i",
                            "color=gray:size=160x120:rate=15:duration=2.8", "-f", "lavfi", "-i",
                            "testsrc2=size=160x120:rate=15:duration=1.6", "-f", "lavfi", "-i", "sine=frequency=440:duration=6",
                            "-filter_complex", "[0:v][1:v][2:v]concat=n=3:v=1:a=0[v]", "-map", "[v]", "-map", "3:a",
                            "-c:v", "libtheora", "-q:v", "6", "-g", "15", "-c:a", "libvorbis"},
                           source));
    Manifest manifest;
    manifest.source_path = source;
    manifest.folder = pieces;
    // Copied at keyframes: two of the still stretch's, which are one and the same packet.
    const QList<double> bounds = copied ? QList<double>{0, 2.6, 4.4, 6} : QList<double>{0, 2, 4, 6};
    if (copied)
        QVERIFY(run_ffmpeg({"-i", source, "-map", "0", "-c", "copy", "-f", "segment", "-segment_times", "2.6,4.4",
                            "-segment_start_number", "1", "-reset_timestamps", "1", pieces + "/clip_part%03d.ogv"}));
    for (int n = 1; n <= 3; ++n) {
        const double length = bounds[n] - bounds[n - 1];
        // The trim counts from the start of the piece, not of the source. Only the last piece can
        // be cut shorter than its place.
        const QString trim = QStringLiteral("trim=end=%1").arg(n == 3 ? pictures : length);
        if (!copied)
            QVERIFY(generate_media({"-ss", QString::number(bounds[n - 1]), "-t", QString::number(length), "-i", source,
                                    "-map", "0", "-vf", trim, "-fps_mode", "passthrough", "-c:v", "libtheora", "-q:v",
                                    "6", "-c:a", "libvorbis"},
                                   pieces + "/" + piece_name(n, "ogv")));
        manifest.pieces.append({piece_name(n, "ogv"), bounds[n - 1], bounds[n], 0, copied});
    }
    const VerifyReport report = verify_pieces(manifest, real_ffmpeg());
    QCOMPARE(report.pieces.size(), 3);
    QCOMPARE(report.pieces[2].verdict, verdict);
    if (verdict == PieceVerdict::ok) {
        QVERIFY2(report.ok(), qPrintable(report.problems.join('\n')));
        // Pictures left out as empty packets must be treated alike on both sides, or the totals
        // would drift apart.
        QCOMPARE(report.piece_frames, report.source_frames);
    } else {
        QVERIFY(!report.ok());
    }
}

void TestVerify::stop()
{
    // A source not listed yet, by an FFmpeg that never ends: the stop ends it.
    const QString source = folder("stopped") + "/clip.mp4";
    QVERIFY(QFile::copy(source_, source));
    // The pieces are the good shared ones, so nothing but the stop can put a problem into the
    // report.
    Manifest manifest = manifest_of(folder("copy"), key_bounds, true);
    manifest.source_path = source;
    std::atomic<bool> stop{false};
    qputenv("FAKE_FFMPEG_MODE", "hang");
    QElapsedTimer clock;
    clock.start();
    StopLater stopper(stop, std::chrono::milliseconds(300));
    HangLimit limit(std::chrono::seconds(20));
    const VerifyReport report = verify_pieces(manifest, fake_ffmpeg(), &stop);
    // Joined before the checks, since a failing one returns from the test.
    stopper.join();
    QVERIFY(!limit.fired());
    qunsetenv("FAKE_FFMPEG_MODE");
    // A stopped check gives this one line and no rows, so that half-finished findings are not
    // taken for a result.
    QCOMPARE(report.problems, QStringList{"已停止"});
    QVERIFY(report.pieces.isEmpty());
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    // Returning early is not enough: the hanging child must be gone as well.
    QCOMPARE(child_process_count() > 0, false);
}

// Rebuilds the manifest from nothing but the source, the file names and the contents, once for
// copied pieces and once for re-encoded ones. Each result then goes through verify_pieces, so both
// halves have to agree on the bounds.
void TestVerify::folder_without_manifest()
{
    const QString pieces = folder("named");
    // In order of time: head, numbered parts, tail. The loop below expects the pieces back in this
    // order.
    const QStringList names = {"clip_head.mp4", "clip_part001.mp4", "clip_part002.mp4", "clip_tail.mp4"};
    for (int n = 1; n <= 4; ++n)
        QVERIFY(QFile::copy(folder("copy") + "/" + piece_name(n), pieces + "/" + names[n - 1]));
    // Has the look of a numbered piece but not the source's base name, so it must not become a
    // fifth one.
    QVERIFY(QFile::copy(source_, pieces + "/other_part003.mp4"));

    QString error;
    const auto copied = manifest_from_folder(source_, pieces, real_ffmpeg(), &error);
    QVERIFY2(copied, qPrintable(error));
    QCOMPARE(copied->pieces.size(), 4);
    for (int n = 0; n < 4; ++n) {
        const ManifestPiece &piece = copied->pieces[n];
        QCOMPARE(piece.name, names[n]);
        QVERIFY(piece.copied);
        // The exact keyframe times have to come back, such as 3.333333 s for the second piece; a
        // value rounded to milliseconds would be 0.0003 s off and fail.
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
        // Nothing in the names says how a piece was made, so the copied mark has to come from what
        // is in the files.
        QVERIFY(!spans->pieces[n].copied);
        // With four pieces of 2 s, piece n counted from 0 runs from 2n to 2n + 2.
        QVERIFY(qAbs(spans->pieces[n].start - 2 * n) < 1e-6 && qAbs(spans->pieces[n].end - 2 * n - 2) < 1e-6);
    }
    QCOMPARE(verify_pieces(*spans, real_ffmpeg()).problems, QStringList());

    // folder() creates the directory, so this is one that exists but holds no piece. The result is
    // empty and the message names the folder and the base name looked for.
    QVERIFY(!manifest_from_folder(source_, folder("empty"), real_ffmpeg(), &error));
    QCOMPARE(error, folder("empty") + QStringLiteral(" 里没有 clip 的片段"));
}

QTEST_GUILESS_MAIN(TestVerify)
void TestVerify::a_frame_is_told_from_its_neighbours_data()
{
    // Prints of one grey each: two differ by the difference of their greys.
    QTest::addColumn<QList<int>>("window");
    // Index in the window of the frame that the piece is supposed to show; the other entries are
    // its neighbours.
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("piece");
    QTest::addColumn<bool>("shown");
    QTest::newRow("the frame itself") << QList<int>{100, 103, 106} << 0 << 100 << true;
    QTest::newRow("its neighbour") << QList<int>{100, 103, 106} << 0 << 103 << false;
    // 101 is 1 away from its own frame and 3 from the next, so re-encoding loss is forgiven. In
    // the row below, 102 is 2 away from its own and 1 from the next, and is refused.
    QTest::newRow("blurred, nearer its own") << QList<int>{100, 104} << 0 << 101 << true;
    QTest::newRow("blurred, nearer the next") << QList<int>{100, 103} << 0 << 102 << false;
    // Both distances are 2, and a tie goes to the frame expected. A still picture depends on this,
    // as its neighbours are always just as near.
    QTest::newRow("blurred halfway to the next") << QList<int>{100, 104} << 0 << 102 << true;
    QTest::newRow("a still picture, blurred") << QList<int>{100, 100, 100} << 1 << 102 << true;
    // There is no neighbour to be nearer to, so the distance of 20 must be too much by itself.
    QTest::newRow("another video") << QList<int>{100} << 0 << 120 << false;
}

void TestVerify::a_frame_is_told_from_its_neighbours()
{
    QFETCH(QList<int>, window);
    QFETCH(int, at);
    QFETCH(int, piece);
    QFETCH(bool, shown);
    // 256 equal bytes. The largest grey used is 120, which still fits where char is signed.
    const auto print = [](int grey) { return PicturePrint(16 * 16, char(grey)); };
    QList<PicturePrint> prints;
    for (const int grey : window)
        prints.append(print(grey));
    QCOMPARE(shows_frame(print(piece), prints, at), shown);
}

#include "test_verify.moc"
