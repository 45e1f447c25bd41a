/*
 * Checks how FFmpeg's printed text becomes durations, bit rates, streams and recording times, how
 * times and sizes are shown, and how a duration is found when the header gives none or only a
 * guess. The parsing and formatting tests are tables: Qt Test calls each slot ending in _data for
 * its rows, then runs the matching slot once for each row. The other tests run FFmpeg on small
 * files in one shared temporary directory, two of which are made before the first test. An empty
 * note in a result means that the header or a cached value was enough.
 */
#include "media.h"
#include "require_ffmpeg.h"
#include "ffmpeg_output.h"
#include "probe.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Qt Test keeps table cells as QVariant, so both optional types must be known to the meta-type
// system before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<int64_t>)

class TestProbe : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void markers_data();
    void markers();
    void recording_time_data();
    void recording_time();
    void stream_lines_data();
    void stream_lines();
    void last_time_data();
    void last_time();
    void time_forms_data();
    void time_forms();
    void size_forms_data();
    void size_forms();
    void header_duration_of_a_generated_file();
    void packets_measure_a_stream_without_header_duration();
    void packets_measure_a_stream_whose_duration_is_guessed();
    void cached_duration_spares_the_packet_run();
    void unreadable_files_give_the_note_data();
    void unreadable_files_give_the_note();

private:
    // Shared by the whole run, so file names must not clash between tests; the directory goes when
    // the object is destroyed.
    QTemporaryDir dir_;
};

void TestProbe::initTestCase()
{
    // Without FFmpeg no fixture is made; the tests that need one fail one by one.
    if (real_ffmpeg().isEmpty())
        return;
    QVERIFY(make_video(dir_.filePath("两秒 clip.mp4"), 2.0));
    // A bare H.264 stream has no container to state its length, which is what the packet-measuring
    // tests need. Its 3 s at 25 frames a second are 75 frames.
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-c:v",
                            "libx264", "-preset", "ultrafast"},
                           dir_.filePath("raw.h264")));
}

void TestProbe::markers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<double>>("duration");
    QTest::addColumn<std::optional<int64_t>>("bitrate");
    // One minute and 5.5 s make 65.5; a kilobit counts as 1000 bits, so 1205 kb/s becomes 1205000.
    QTest::newRow("both") << "  Duration: 00:01:05.50, start: 0.0, bitrate: 1205 kb/s"
                          << std::optional<double>(65.5) << std::optional<int64_t>(1205000);
    QTest::newRow("whole seconds") << "Duration: 00:01:05, bitrate:64kb/s"
                                   << std::optional<double>(65.0) << std::optional<int64_t>(64000);
    QTest::newRow("hours") << "Duration:  10:00:00.25" << std::optional<double>(36000.25)
                           << std::optional<int64_t>();
    // N/A must give an empty optional, not zero, so that a caller can tell an unknown value from a
    // measured one.
    QTest::newRow("not available") << "Duration: N/A, start: 0, bitrate: N/A"
                                   << std::optional<double>() << std::optional<int64_t>();
    // The bit rate is found on its own: a duration that can't be read must not lose it.
    QTest::newRow("bit rate alone") << "Duration: unknown bitrate: 300 kb/s"
                                    << std::optional<double>() << std::optional<int64_t>(300000);
}

void TestProbe::markers()
{
    QFETCH(QString, text);
    QFETCH(std::optional<double>, duration);
    QFETCH(std::optional<int64_t>, bitrate);
    const ProbeInfo info = parse_probe_text(text);
    QCOMPARE(info.duration, duration);
    QCOMPARE(info.bitrate, bitrate);
}

void TestProbe::recording_time_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("creation_time");
    const QString phone = QStringLiteral("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'VID.mp4':\n  Metadata:\n"
                                         "    major_brand     : isom\n    creation_time   : 2026-05-01T10:00:00.000000Z\n"
                                         "  Duration: 00:00:09.00, start: 0.000000, bitrate: 852 kb/s\n");
    QTest::newRow("the file's") << phone << "2026-05-01T10:00:00.000000Z";
    // A stream's own time, listed after the duration, is not the file's.
    QTest::newRow("a stream's only")
        << QStringLiteral("  Duration: 00:00:09.00, start: 0.000000\n  Stream #0:0: Video: h264\n    Metadata:\n"
                          "      creation_time   : 2026-05-01T10:00:00.000000Z\n")
        << "";
    // Only the characters of a date and time: nothing else reaches FFmpeg's command line.
    QTest::newRow("not a time") << QStringLiteral("  Metadata:\n    creation_time   : now; rm -rf\n  Duration: 00:00:09.00\n")
                                << "";
}

void TestProbe::recording_time()
{
    QFETCH(QString, text);
    QFETCH(QString, creation_time);
    // A time that is missing, belongs to a stream or is refused comes back as an empty string.
    QCOMPARE(parse_probe_text(text).creation_time, creation_time);
}

namespace {

// Puts a stream list into one line, so that a table row can state it and a failure shows it whole.
// A missing language shows as "-", a size wins over a sample rate, and "cover" wins over "fields".
// Parts that are absent add nothing, not even a space.
QString described(const QList<MediaStream> &streams)
{
    // Indexed by the number of the stream's type, so the names must stay in the order of that
    // enumeration.
    static const char *const types[] = {"video", "audio", "subtitle", "attachment", "data", "other"};
    QStringList parts;
    for (const MediaStream &stream : streams)
        parts << QStringLiteral("%1 %2 %3 %4%5%6%7%8")
                     .arg(stream.index)
                     .arg(types[int(stream.type)], stream.tag.isEmpty() ? stream.codec : stream.codec + "/" + stream.tag,
                          stream.language.isEmpty() ? "-" : stream.language,
                          stream.width ? QStringLiteral(" %1x%2").arg(stream.width).arg(stream.height)
                          : stream.sample_rate ? QStringLiteral(" %1Hz").arg(stream.sample_rate)
                                               : QString(),
                          stream.attached_pic ? " cover" : stream.interlaced ? " fields" : "",
                          stream.timecode.isEmpty() ? QString() : " " + stream.timecode,
                          stream.frame_rate > 0 ? " tbr " + QString::number(stream.frame_rate) : QString());
    return parts.join(" | ");
}

} // namespace

void TestProbe::stream_lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("streams");
    QTest::addColumn<bool>("audio_only");
    // The title that looks like a stream line must not be taken for stream 9. The size must come
    // from 160x120, not from the aspect ratios beside it, and "90k tbr" is 90000. Stream 0 gives
    // fps but no tbr, so no rate is expected for it.
    QTest::newRow("film in Matroska")
        << "Input #0, matroska,webm, from 'film.mkv':\n"
           "      title           : Stream #0:9: Video: h264\n"
           "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 160x120 [SAR 1:1 DAR 4:3], 25 fps\n"
           "  Stream #0:1(chi): Audio: aac (LC), 44100 Hz, mono, fltp (default)\n"
           "    Metadata:\n"
           "      title           : 国语\n"
           "  Stream #0:2(eng): Audio: aac (LC), 44100 Hz, mono, fltp\n"
           "  Stream #0:3(chi): Subtitle: subrip\n"
           "  Stream #0:4: Attachment: none\n"
           "  Stream #0:5: Video: png, rgb24(pc), 200x200 [SAR 1:1 DAR 1:1], 90k tbr, 90k tbn (attached pic)\n"
        << "0 video h264 - 160x120 | 1 audio aac chi 44100Hz | 2 audio aac eng 44100Hz | 3 subtitle subrip chi | 4 attachment none - | "
           "5 video png - 200x200 cover tbr 90000"
        << false;
    // Lines end in \r\n here, ids in brackets stand before the language, and "und" counts as no
    // language. A cover picture is a video stream, yet the file still counts as audio only; the
    // data track does not change that either.
    QTest::newRow("MP4 ids, und, chapter track")
        << "  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s (default)\r\n"
           "  Stream #0:1[0x0]: Video: mjpeg (Baseline), yuvj420p(pc), 500x500, 90k tbn (attached pic)\r\n"
           "  Stream #0:2[0x3](eng): Data: bin_data (text / 0x74786574), 0 kb/s\r\n"
        << "0 audio aac - 44100Hz | 1 video mjpeg - 500x500 cover | 2 data bin_data/text eng" << true;
    QTest::newRow("Theora and Vorbis in an .ogg")
        << "  Stream #0:0: Video: theora, yuv420p, 160x120 [SAR 1:1 DAR 4:3], 25 fps, 25 tbr, 25 tbn\n"
           "  Stream #0:1: Audio: vorbis, 44100 Hz, mono, fltp, 80 kb/s\n"
        << "0 video theora - 160x120 tbr 25 | 1 audio vorbis - 44100Hz" << false;
    // No rate in the container: FFmpeg's guess from the first pictures, which it counts times in.
    QTest::newRow("GStreamer's Matroska of a variable rate")
        << "  Stream #0:0(eng): Video: h264 (High), yuv420p(tv, bt470bg/unknown/unknown, progressive), 640x360 [SAR 1:1 "
           "DAR 16:9], 18.67 fps, 18.67 tbr, 1k tbn (default)\n"
        << "0 video h264 eng 640x360 tbr 18.67" << false;
    QTest::newRow("MPEG-2 of an odd height in MPEG-PS")
        << "  Stream #0:0[0x1e0]: Video: mpeg2video (Main), yuv420p(tv, progressive), 720x405 [SAR 1:1 DAR 16:9], 25 fps\n"
           "  Stream #0:1[0x1c0]: Audio: mp3, 22050 Hz, stereo, fltp, 138 kb/s\n"
        << "0 video mpeg2video - 720x405 | 1 audio mp3 - 22050Hz" << false;
    // Both ways of naming a field order, "top first" and "bottom coded first (swapped)", must mark
    // the picture as interlaced; "progressive" in the rows above must not.
    QTest::newRow("a camcorder's fields, a DVD's")
        << "  Stream #0:0[0x1011]: Video: h264 (High) (HDMV / 0x564D4448), yuv420p(top first), 1440x1080 [SAR 4:3 DAR 16:9], 25 fps\n"
           "  Stream #0:1[0x1e0]: Video: mpeg2video (Main), yuv420p(tv, bt470bg, bottom coded first (swapped)), 720x576, 25 fps\n"
        << "0 video h264 - 1440x1080 fields | 1 video mpeg2video - 720x576 fields" << false;
    // The picture's timecode, and its timecode track's.
    QTest::newRow("a camera's timecode")
        << "  Stream #0:0[0x1]: Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 320x240, 29.97 fps\n"
           "    Metadata:\n      handler_name    : VideoHandler\n      timecode        : 00:59:59;28\n"
           "  Stream #0:1[0x2](eng): Data: none (tmcd / 0x64636D74), 0 kb/s\n"
           "    Metadata:\n      timecode        : 00:59:59;28\n"
        << "0 video h264 - 320x240 00:59:59;28 | 1 data none/tmcd eng 00:59:59;28" << false;
    // The program line is no stream. A type FFmpeg calls Unknown becomes "other" and does not keep
    // the file from being audio only.
    QTest::newRow("MPEG-TS program, unknown stream")
        << "  Program 1 \n  Stream #0:0[0x100]: Audio: mp2 ([3][0][0][0] / 0x0003), 44100 Hz\n"
           "  Stream #0:1[0x101]: Unknown: none ([134][0][0][0] / 0x0086)\n"
        << "0 audio mp2 - 44100Hz | 1 other none -" << true;
    // An empty list must not pass as audio only, though it holds no video.
    QTest::newRow("no stream at all") << "moov atom not found" << "" << false;
}

void TestProbe::stream_lines()
{
    QFETCH(QString, text);
    QFETCH(QString, streams);
    QFETCH(bool, audio_only);
    const ProbeInfo info = parse_probe_text(text);
    QCOMPARE(described(info.streams), streams);
    QCOMPARE(is_audio_only(info.streams), audio_only);
}

void TestProbe::last_time_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<double>>("seconds");
    // FFmpeg parts its progress reports with \r, so several times can stand in one line of text;
    // the last, 60 + 2.96 = 62.96, is how far it got.
    QTest::newRow("last wins") << "time=00:00:01.00 x\rtime=00:01:02.96 y\n"
                               << std::optional<double>(62.96);
    QTest::newRow("no fraction does not count") << "time=00:00:05 time=00:00:01.5"
                                                << std::optional<double>(1.5);
    QTest::newRow("N/A") << "time=N/A" << std::optional<double>();
}

void TestProbe::last_time()
{
    QFETCH(QString, text);
    QFETCH(std::optional<double>, seconds);
    QCOMPARE(last_time_value(text), seconds);
}

void TestProbe::time_forms_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("for_ffmpeg");
    QTest::newRow("zero") << 0.0 << "00:00:00" << "00:00:00.000";
    // The shown form drops the fraction, so 59.9 stays at 59 s, while the form for FFmpeg keeps
    // milliseconds.
    QTest::newRow("59.9") << 59.9 << "00:00:59" << "00:00:59.900";
    QTest::newRow("61.5") << 61.5 << "00:01:01" << "00:01:01.500";
    QTest::newRow("hour minute 1.5") << 3661.5 << "01:01:01" << "01:01:01.500";
    // 0.0625 has an exact binary form, so 62.5 ms is a true tie and goes to the even 62, not to
    // 63.
    QTest::newRow("milliseconds half to even") << 0.0625 << "00:00:00" << "00:00:00.062";
    QTest::newRow("1:02:03.0456") << 3723.0456 << "01:02:03" << "01:02:03.046";
    // Hours are not wrapped into days or cut to two digits: 360000 / 3600 = 100.
    QTest::newRow("hundred hours") << 360000.5 << "100:00:00" << "100:00:00.500";
    // Rounding must come before the split into fields: 59999.6 ms rounds to 60000 and becomes
    // 00:01:00.000. Rounding the seconds alone would give 60.000 in the seconds field. The shown
    // form cuts instead and stays at 59.
    QTest::newRow("carry into the minute") << 59.9996 << "00:00:59" << "00:01:00.000";
    QTest::newRow("carry into the hour") << 3599.9999 << "00:59:59" << "01:00:00.000";
    QTest::newRow("0.4") << 0.4 << "00:00:00" << "00:00:00.400";
}

void TestProbe::time_forms()
{
    QFETCH(double, seconds);
    QFETCH(QString, shown);
    QFETCH(QString, for_ffmpeg);
    QCOMPARE(format_time(seconds), shown);
    QCOMPARE(format_time_ffmpeg(seconds), for_ffmpeg);
    // The extra 1 keeps the value below zero even in the row for 0.0; a negative time shows as
    // zero.
    QCOMPARE(format_time(-seconds - 1), QString("00:00:00"));
}

void TestProbe::size_forms_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("shown");
    // A size of zero or less shows as the word for "unknown", not as 0.0B.
    QTest::newRow("zero") << 0LL << "未知";
    QTest::newRow("negative") << -5LL << "未知";
    QTest::newRow("500") << 500LL << "500.0B";
    QTest::newRow("1 KB") << 1024LL << "1.0KB";
    // 1280 / 1024 is exactly 1.25, a tie that goes to the even digit, 1.2.
    QTest::newRow("1.25 KB half to even") << 1280LL << "1.2KB";
    QTest::newRow("1.5 KB") << 1536LL << "1.5KB";
    // The unit is picked before rounding: 1048535 bytes are under 1 MB, so they stay in KB, and
    // 1023.96 then rounds to 1024.0.
    QTest::newRow("test before rounding") << 1024LL * 1024 - 41 << "1024.0KB";
    QTest::newRow("1 MB") << 1024LL * 1024 << "1.0MB";
    // The LL on the first factor makes the whole product 64 bits wide; 3 GB would overflow a
    // 32-bit int.
    QTest::newRow("3 GB") << 3LL * 1024 * 1024 * 1024 << "3.0GB";
    QTest::newRow("2 TB") << 2LL * 1024 * 1024 * 1024 * 1024 << "2.0TB";
}

void TestProbe::size_forms()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, shown);
    QCOMPARE(format_size(bytes), shown);
}

void TestProbe::header_duration_of_a_generated_file()
{
    REQUIRE_FFMPEG();
    const RobustDuration d = probe_duration_robust(dir_.filePath("两秒 clip.mp4"), real_ffmpeg());
    // The encoder and container may shift the length a little, so it is compared within 0.1 s. The
    // name of the file, with Chinese characters and a space, is part of the test.
    QVERIFY(qAbs(d.duration - 2.0) < 0.1);
    QVERIFY(d.bitrate > 0);
    QCOMPARE(d.note, QString());
}

void TestProbe::packets_measure_a_stream_without_header_duration()
{
    REQUIRE_FFMPEG();
    const QString raw = dir_.filePath("raw.h264");
    // Shows first that the header gives nothing, so that the duration below can come only from the
    // packets.
    QCOMPARE(parse_duration(probe_media(raw, real_ffmpeg())), 0.0);
    const RobustDuration d = probe_duration_robust(raw, real_ffmpeg());
    QVERIFY2(d.duration > 2.5 && d.duration < 3.5, qPrintable(QString::number(d.duration)));
    QCOMPARE(d.bitrate, 0);
    // The note tells the user that the header had no duration and that the packets were measured
    // instead.
    QCOMPARE(d.note, QString("容器头读不出时长，已改用「拆包实测」"));
}

void TestProbe::packets_measure_a_stream_whose_duration_is_guessed()
{
    REQUIRE_FFMPEG();
    const QString raw = dir_.filePath("raw.mpg");
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=5", "-c:v", "mpeg1video",
                            "-f", "mpeg1video"},
                           raw));
    // Here the header does give a duration, but one marked as estimated. Without this check the
    // test could pass on a file that never needed measuring.
    QVERIFY(probe_media(raw, real_ffmpeg())->duration_estimated);
    const RobustDuration d = probe_duration_robust(raw, real_ffmpeg());
    QVERIFY2(d.duration > 4.8 && d.duration < 5.1, qPrintable(QString::number(d.duration)));
    // The wording differs from that for a missing duration: this one says the header's value was
    // estimated from the bit rate.
    QCOMPARE(d.note, QString("容器头的时长是按码率估的，已改用「拆包实测」"));
}

void TestProbe::cached_duration_spares_the_packet_run()
{
    REQUIRE_FFMPEG();
    // The file lasts 3 s, so 42.5 can come only from the cached value passed in; the empty note
    // shows that no measuring was reported.
    const RobustDuration d = probe_duration_robust(dir_.filePath("raw.h264"), real_ffmpeg(), 42.5);
    QCOMPARE(d.duration, 42.5);
    QCOMPARE(d.note, QString());
}

void TestProbe::unreadable_files_give_the_note_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("use_ffmpeg");
    QTest::newRow("text named .mp4") << "notes.mp4" << QByteArray("just some text\n") << true;
    // Empty content means that the test writes no file, so this path leads nowhere.
    QTest::newRow("leading dash, missing") << "-missing.mp4" << QByteArray() << true;
    QTest::newRow("no ffmpeg") << "any.mp4" << QByteArray("x") << false;
}

void TestProbe::unreadable_files_give_the_note()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, use_ffmpeg);
    const QString path = dir_.filePath(name);
    if (!content.isEmpty()) {
        // The block ends the QFile's life, which flushes and closes it, before FFmpeg opens the
        // path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QByteArray before = content;
    // An empty program path stands for having no FFmpeg; it must end in the same note as an
    // unreadable file.
    const RobustDuration d = probe_duration_robust(path, use_ffmpeg ? real_ffmpeg() : QString());
    QCOMPARE(d.duration, 0.0);
    QCOMPARE(d.bitrate, 0);
    QCOMPARE(d.note, QString("读不出时长（文件可能损坏、格式特殊或没下载完）"));
    // Probing must leave the user's file as it was, even when it can't be read as media.
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
}

QTEST_GUILESS_MAIN(TestProbe)
#include "test_probe.moc"
