#include "frame_timing.h"
#include "media.h"
#include "require_ffmpeg.h"
#include "packets.h"
#include "piece_span.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// What the listing reads from FFmpeg's framecrc text.
class TestPackets : public QObject {
    Q_OBJECT

private slots:
    void framecrc();
    void times_without_presentation();
    void real_file_is_listed_once();
    void leading_packets_before_a_keyframe();
    void files_listed_together();
    void files_probed_together();
    void pictures_as_the_decoder_shows_them_data();
    void pictures_as_the_decoder_shows_them();
};

void TestPackets::framecrc()
{
    const QStringList text = {
        "#tb 0: 1/90000", "#media_type 0: video",   // a cover picture: one packet
        "#tb 1: 1/15360", "#media_type 1: video",
        "#tb 2: 1/44100", "#media_type 2: audio",
        "0,          0,          0,        1,     5000, 0x1",
        "1,      -1024,          0,      512,     6761, 0xf361042a",
        "1,       -512,       1536,      512,      418, 0x39f8b72d, F=0x0",
        "2,          0,          0,     1024,      300, 0x2",
        "1,          0,        512,      512,       76, 0x28722309, F=0x0",
        "1,        512,       1024,      512,       14, 0x160404c0, F=0x0",
        "1,       1024,      25600,      512,     6959, 0xce055677, S=1, 8",
        "1,       1536,       2048,      512,       99, 0x1, F=0x5", // a key packet that may be discarded
        // Ogg's last sound packet, trimmed to its page's end: -324 printed wrapped round.
        "2,       1024,       1024, 4294966972,      129, 0x3, S=1,       10",
        "2,       1024,       1024,        0,        0, 0x00000000", // an empty one, as Ogg's demuxer gives
        "garbage, line",
    };
    const PacketListing video = parse_framecrc(text, StreamKind::video);
    QCOMPARE(video.packets.size(), 6);
    QCOMPARE(video.key_times(), (QList<double>{0.0, 2048.0 / 15360, 25600.0 / 15360}));
    QCOMPARE(video.frame_times().first(), 0.0);
    QCOMPARE(video.frame_times().last(), 25600.0 / 15360);
    QCOMPARE(video.key_packet_number(25600.0 / 15360), std::optional<int>(4));
    QCOMPARE(video.key_packet_number(1.0), std::optional<int>());
    QCOMPARE(video.frame_interval(), 512.0 / 15360);
    QVERIFY(video.keys_have_pts());
    QCOMPARE(video.packets[1].size, 418);
    QCOMPARE(video.packets[1].crc, 0x39f8b72du);
    QCOMPARE(video.packets[4].crc, 0xce055677u);

    const PacketListing audio = parse_framecrc(text, StreamKind::audio);
    QCOMPARE(audio.packets.size(), 2);
    QCOMPARE(audio.packets[0].duration, 1024.0 / 44100);
    QCOMPARE(audio.packets[1].duration, -324.0 / 44100);
    // Decoded whole all the same: the sound ends where that packet starts.
    QCOMPARE(source_listing(audio, StreamKind::audio)->end, 1024.0 / 44100);

    // Every stream; the one of a single packet is marked, as cover art or a one-frame piece.
    const QList<StreamPackets> streams = parse_framecrc_streams(text);
    QCOMPARE(streams.size(), 3);
    QCOMPARE(streams[0].single_picture, true);
    QCOMPARE(streams[1].single_picture, false);
    QCOMPARE(streams[2].kind, StreamKind::audio);
}

void TestPackets::times_without_presentation()
{
    // An AVI with B-frames: key and forward packets carry only a decoding time.
    const PacketListing avi = parse_framecrc({"#tb 0: 1/24", "#media_type 0: video",
                                              "0, 0, -9223372036854775808, 1, 7876, 0xe4e72791",
                                              "0, 1, -9223372036854775808, 1, 539, 0x795a163c, F=0x0",
                                              "0, 2, 2, 1, 102, 0x61d73197, F=0x0",
                                              "0, 3, 3, 1, 118, 0x70ca3987, F=0x0",
                                              "0, 4, -9223372036854775808, 1, 7349, 0x5c816b00"},
                                             StreamKind::video);
    QVERIFY(!avi.keys_have_pts());
    QVERIFY(!avi.packets[0].pts);
    QCOMPARE(avi.key_times(), (QList<double>{0.0, 4.0 / 24}));
    QCOMPARE(avi.key_packet_number(4.0 / 24), std::optional<int>(4));
    QCOMPARE(avi.frame_times(), (QList<double>{0.0, 1.0 / 24, 2.0 / 24, 3.0 / 24, 4.0 / 24}));
    QVERIFY(!avi.times_as_shown());
    QVERIFY(!avi.copies_whole());

    // Packed: the B-frame rides with the P-frame and a 7-byte placeholder keeps its place.
    const PacketListing packed = parse_framecrc({"#tb 0: 1/25", "#media_type 0: video",
                                                 "0, 0, -9223372036854775808, 1, 4797, 0x1",
                                                 "0, 1, -9223372036854775808, 1, 2836, 0x2, F=0x0",
                                                 "0, 2, -9223372036854775808, 1, 7, 0x3, F=0x0"},
                                                StreamKind::video);
    QVERIFY(!packed.times_as_shown());
    QVERIFY(!packed.copies_whole());

    // A DVD's MPEG-2, whose keyframe lacks a presentation time: shown after the two B-frames
    // that follow it, not at its decoding time, the time of the P-frame before.
    const PacketListing dvd = parse_framecrc({"#tb 0: 1/30", "#media_type 0: video",
                                              "0, 10, 13, 1, 3000, 0x1, F=0x0",
                                              "0, 11, 11, 1, 900, 0x2, F=0x0",
                                              "0, 12, 12, 1, 900, 0x3, F=0x0",
                                              "0, 13, -9223372036854775808, 1, 9000, 0x4",
                                              "0, 14, 14, 1, 900, 0x5, F=0x0",
                                              "0, 15, 15, 1, 900, 0x6, F=0x0",
                                              "0, 16, 19, 1, 3000, 0x7, F=0x0"},
                                             StreamKind::video);
    QList<double> shown;
    for (const int frame : {11, 12, 13, 14, 15, 16, 19})
        shown << frame / 30.0;
    QCOMPARE(dvd.frame_times(), shown);
}

void TestPackets::real_file_is_listed_once()
{
    REQUIRE_FFMPEG();
    QTemporaryDir dir;
    const QString clip = dir.filePath("clip.mp4");
    QVERIFY(make_video(clip, 4, 25));
    const auto video = list_packets(clip, real_ffmpeg(), StreamKind::video);
    QVERIFY(video);
    QCOMPARE(video->packets.size(), 100);
    QCOMPARE(video->key_times(), (QList<double>{0, 1, 2, 3}));
    const auto audio = list_packets(clip, real_ffmpeg(), StreamKind::audio);
    QVERIFY(audio && audio->packets.size() > 100);
    // Answered from the cache while the file is unchanged; listed again once it changes.
    QCOMPARE(list_packets(clip, dir.filePath("nowhere/ffmpeg"), StreamKind::video)->packets.size(), 100);
    QVERIFY(make_video(clip, 2, 25));
    QCOMPARE(list_packets(clip, real_ffmpeg(), StreamKind::video)->packets.size(), 50);
}

void TestPackets::leading_packets_before_a_keyframe()
{
    REQUIRE_FFMPEG();
    QTemporaryDir dir;
    const QString clip = dir.filePath("clip.mp4");
    QVERIFY(make_video(clip, 4, 25, false));
    // A second piece cut at 1.5 s, halfway through a GOP.
    QVERIFY(run_ffmpeg({"-i", clip, "-c", "copy", "-f", "segment", "-segment_times", "1.5",
                        "-break_non_keyframes", "1", dir.filePath("piece%d.mp4")}));
    const QString piece = dir.filePath("piece1.mp4");
    const auto every = list_every_packet(piece, real_ffmpeg(), StreamKind::video);
    QVERIFY(every);
    QCOMPARE(every->packets.size(), 100 - 38); // from the first frame at or after 1.5 s
    QVERIFY(!every->packets.first().key);
    // A plain stream copy starts at the first keyframe and leaves the packets before it out.
    const auto copied = list_packets(piece, real_ffmpeg(), StreamKind::video);
    QCOMPARE(copied->packets.size(), 50);
    QVERIFY(copied->packets.first().key);
}

// Each stream's kind and its packets' checksums: what the check compares.
QStringList checksums(const QList<StreamPackets> &streams)
{
    QStringList lines;
    for (const StreamPackets &stream : streams) {
        QString line = stream.kind == StreamKind::video ? QStringLiteral("video:") : QStringLiteral("audio:");
        for (const Packet &packet : stream.listing.packets)
            line += QString::number(packet.crc, 16) + (packet.key ? QStringLiteral("k ") : QStringLiteral(" "));
        lines.append(line);
    }
    return lines;
}

void TestPackets::files_listed_together()
{
    REQUIRE_FFMPEG();
    QTemporaryDir dir;
    const QString clip = dir.filePath("clip.mp4");
    const QString sound = dir.filePath("sound.ogg");
    QVERIFY(make_video(clip, 4, 25));
    QVERIFY(run_ffmpeg({"-i", clip, "-c", "copy", "-f", "segment", "-segment_times", "1.5",
                        "-break_non_keyframes", "1", dir.filePath("piece%d.mp4")}));
    QVERIFY(run_ffmpeg({"-i", clip, "-vn", "-c:a", "libvorbis", sound}));
    const QStringList files = {dir.filePath("piece1.mp4"), sound, clip};
    QList<QStringList> alone;
    for (const QString &file : files)
        alone.append(checksums(list_streams(file, real_ffmpeg(), true).value()));

    // Read together, each file's listing is handed over once, as a run of its own lists it
    // (the piece's leading packets before its keyframe included).
    list_streams_together(files, real_ffmpeg());
    const QString no_ffmpeg = dir.filePath("nowhere/ffmpeg");
    for (qsizetype i = 0; i < files.size(); ++i) {
        const auto together = list_streams(files[i], no_ffmpeg, true);
        QVERIFY(together);
        QCOMPARE(checksums(*together), alone[i]);
        QVERIFY(!list_streams(files[i], no_ffmpeg, true));
    }

    // One file that cannot be read spoils the run: none is kept, each is listed alone.
    const QString garbage = dir.filePath("garbage.mp4");
    QFile file(garbage);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a video") > 0);
    file.close();
    list_streams_together({clip, garbage}, real_ffmpeg());
    QVERIFY(!list_streams(clip, no_ffmpeg, true));
}

// Each packet's time, in microseconds, with its checksum.
QStringList timed_checksums(const QList<StreamPackets> &streams)
{
    const auto micro = [](const std::optional<double> &time) {
        return time ? QString::number(qRound64(*time * 1e6)) : QStringLiteral("-");
    };
    QStringList lines = checksums(streams);
    for (const StreamPackets &stream : streams) {
        for (const Packet &packet : stream.listing.packets)
            lines.append(micro(packet.dts) + QLatin1Char('/') + micro(packet.pts));
    }
    return lines;
}

// A batch of short files is probed and listed many to a run, each as a run of its own would.
void TestPackets::files_probed_together()
{
    REQUIRE_FFMPEG();
    QTemporaryDir dir;
    const QString clip = dir.filePath("clip.mp4");
    QVERIFY(make_video(clip, 3, 25));
    QVERIFY(run_ffmpeg({"-i", clip, "-c", "copy", "-f", "segment", "-segment_times", "1.5",
                        "-break_non_keyframes", "1", dir.filePath("piece%d.mp4")}));
    // MPEG-TS starts its times at 1.4 s; raw MPEG-1 video has no times, its length guessed.
    QVERIFY(run_ffmpeg({"-i", clip, "-c:v", "mpeg2video", "-c:a", "mp2", dir.filePath("late.ts")}));
    QVERIFY(run_ffmpeg({"-i", clip, "-an", "-c:v", "mpeg1video", "-f", "mpeg1video", dir.filePath("raw.m1v")}));
    QVERIFY(run_ffmpeg({"-i", clip, "-vn", "-c:a", "libmp3lame", dir.filePath("sound.mp3")}));
    const QStringList names = {"piece1.mp4", "late.ts", "raw.m1v", "sound.mp3"};
    QVERIFY(QDir(dir.path()).mkdir("together"));
    QStringList alone;
    QStringList together;
    for (const QString &name : names) {
        alone << dir.filePath(name);
        together << dir.filePath("together/" + name);
        QVERIFY(QFile::copy(alone.last(), together.last()));
    }

    probe_and_list_together(together, real_ffmpeg());
    const QString no_ffmpeg = dir.filePath("nowhere/ffmpeg");
    for (qsizetype i = 0; i < names.size(); ++i) {
        const auto single = probe_and_list_streams(alone[i], real_ffmpeg());
        const auto grouped = probe_and_list_streams(together[i], no_ffmpeg);
        QVERIFY2(single && grouped, qPrintable(names[i]));
        QCOMPARE(grouped->streams, single->streams);
        QCOMPARE(grouped->duration, single->duration);
        QCOMPARE(grouped->bitrate, single->bitrate);
        QCOMPARE(grouped->duration_estimated, single->duration_estimated);
        QCOMPARE(timed_checksums(list_streams(together[i], no_ffmpeg, false).value()),
                 timed_checksums(list_streams(alone[i], no_ffmpeg, false).value()));
        // Handed over once: the next plan of the file reads it again.
        QVERIFY(!probe_and_list_streams(together[i], no_ffmpeg));
    }
    QVERIFY(probe_and_list_streams(alone[2], real_ffmpeg())->duration_estimated);

    // One file that cannot be read spoils the run: none is kept, each is read alone.
    const QString garbage = dir.filePath("garbage.mp4");
    QFile file(garbage);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a video") > 0);
    file.close();
    const QString fresh = dir.filePath("fresh.mp4");
    QVERIFY(QFile::copy(clip, fresh));
    probe_and_list_together({fresh, garbage}, real_ffmpeg());
    QVERIFY(!probe_and_list_streams(fresh, no_ffmpeg));
}

void TestPackets::pictures_as_the_decoder_shows_them_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("as_shown");    // the packets' times are the pictures'
    QTest::addColumn<bool>("copies_whole");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<double>("first");     // the first picture's time, as decoded

    QTest::newRow("MP4") << "clip.mp4" << true << true << 50 << 0.0;
    // Pictures come out a frame late, and the last only when the decoder is drained.
    QTest::newRow("AVI, packed B-frames") << "packed.avi" << false << false << 50 << 0.04;
    QTest::newRow("AVI, 10 frames dropped") << "dropped.avi" << false << true << 40 << 0.0;
    // Its packets' decoding times start two frames before 0; its pictures at 0.
    QTest::newRow("raw H.264 named .mp4") << "raw.mp4" << false << false << 50 << 0.0;
}

void TestPackets::pictures_as_the_decoder_shows_them()
{
    QFETCH(QString, name);
    QFETCH(bool, as_shown);
    QFETCH(bool, copies_whole);
    QFETCH(int, pictures);
    QFETCH(double, first);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (name == "clip.mp4")
        QVERIFY(make_video(path, 2, 25));
    else if (name == "packed.avi")
        QVERIFY(make_divx_avi(path, 2, true));
    else if (name == "dropped.avi")
        QVERIFY(make_divx_avi(path, 2, false, {20, 22, 24, 26, 28, 30, 32, 34, 36, 38}));
    else
        QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "libx264",
                                "-preset", "veryfast", "-pix_fmt", "yuv420p", "-f", "h264"},
                               path));
    const auto video = list_packets(path, real_ffmpeg(), StreamKind::video);
    QVERIFY(video);
    QCOMPARE(video->times_as_shown(), as_shown);
    QCOMPARE(video->copies_whole(), copies_whole);

    const auto shown = list_shown_frame_times(path, real_ffmpeg());
    QVERIFY(shown);
    QCOMPARE(shown->size(), pictures);
    QVERIFY2(qAbs(shown->first() - first) < 1e-6, qPrintable(QString::number(shown->first())));
    const auto timing = read_frame_timing(path, real_ffmpeg());
    QVERIFY(timing && timing->shown);
    QCOMPARE(timing->times, *shown);
    QVERIFY(qAbs(timing->interval - 0.04) < 1e-6);
}

QTEST_GUILESS_MAIN(TestPackets)
#include "test_packets.moc"
