#include "smart_piece.h"

#include "file_plan.h"
#include "folders.h"
#include "media.h"
#include "packets.h"
#include "picture_print.h"
#include "require_ffmpeg.h"
#include "split_task.h"
#include "task_run.h"
#include "text_util.h"
#include "verify.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstring>
#include <limits>

// Pieces cut on the frames asked for, over generated media: every frame of the source in
// exactly one piece, each piece's ends the source's pictures at the cuts, no decoder error,
// and the copied share the source's own packets.

namespace {

// 8 s of a moving test pattern, 160x120, a keyframe every 2 s (the encoder's GOP limit 250),
// a sine tone; `video` the encoder options that differ.
// A turn asked for among the video options ("-metadata:s:v rotate=90") is put on by a copy:
// FFmpeg writes it only on a picture it copies.
bool make_source(const QString &path, QStringList video, const QString &rate = QStringLiteral("30"))
{
    const qsizetype turn = video.indexOf(QStringLiteral("-metadata:s:v"));
    const QStringList turned = turn < 0 ? QStringList() : video.mid(turn, 2);
    if (turn >= 0)
        video.remove(turn, 2);
    const QString encoded = turn < 0 ? path : path + QStringLiteral(".unturned.") + QFileInfo(path).suffix();
    QStringList args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=" + rate, "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000", "-t", "8", "-pix_fmt", "yuv420p"};
    if (!generate_media(args + video + QStringList{"-c:a", "aac"}, encoded))
        return false;
    return turn < 0 || generate_media(QStringList{"-i", encoded, "-map", "0", "-c", "copy"} + turned, path);
}

// Scene detection is off and keyframes are forced at every 60th frame, so at 30 fps they fall on
// 0, 2, 4 and 6 s and the rows can aim at them. The limit of 250 is never reached in 240 frames.
const QStringList h264 = {"-c:v", "libx264", "-preset", "veryfast", "-g", "250", "-x264-params", "scenecut=0",
                          "-force_key_frames", "expr:not(mod(n,60))"};

// The video packets of a file with parameter sets and delimiters left out, as
// (checksum, size) pairs in decode order.
QList<QPair<quint32, qint64>> packet_sums(const QString &path, bool hevc)
{
    QProcess ffmpeg;
    // The parameter sets are filtered out because a cut may add or move them, which would change
    // the checksum of a packet whose picture data is untouched. -copyinkf keeps packets before the
    // first keyframe in the listing.
    ffmpeg.start(real_ffmpeg(), {"-v", "error", "-i", path, "-map", "0:V:0", "-c", "copy", "-bsf:v",
                                 without_parameter_sets(hevc), "-copyinkf", "-f", "framecrc", "-"});
    ffmpeg.waitForFinished(120000);
    const PacketListing listing =
        parse_framecrc(QString::fromUtf8(ffmpeg.readAllStandardOutput()).split(QLatin1Char('\n')), StreamKind::video);
    QList<QPair<quint32, qint64>> sums;
    for (const Packet &packet : listing.packets)
        sums.append({packet.crc, packet.size});
    return sums;
}

// The error lines of decoding a file's picture with -xerror; a line when FFmpeg fails.
QStringList decoding_errors(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(real_ffmpeg(), {"-v", "error", "-xerror", "-i", path, "-map", "0:V:0", "-f", "null", "-"});
    ffmpeg.waitForFinished(120000);
    QStringList errors = QString::fromUtf8(ffmpeg.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The exit code is added as a line so that a failure without any message still makes the list
    // non-empty. An empty list means the picture was decoded to its end.
    if (ffmpeg.exitCode() != 0)
        errors << QStringLiteral("exit %1").arg(ffmpeg.exitCode());
    return errors;
}

// The source's pictures in decode order, as the planner takes them.
QList<SmartFrame> smart_frames(const PacketListing &listing)
{
    QList<SmartFrame> frames;
    for (const Packet &packet : listing.packets)
        frames.append({packet.pts.value_or(0.0), packet.key});
    return frames;
}

// A file's first sound stream decoded to mono 16-bit samples.
QList<qint16> decoded_sound(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(real_ffmpeg(), {"-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-f", "s16le", "-"});
    ffmpeg.waitForFinished(120000);
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    QList<qint16> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.constData(), size_t(samples.size()) * 2);
    return samples;
}

// The time of the first picture or sound a stream ("v:0", "a:0") decodes to, as ffprobe
// reads it; NaN when it decodes nothing.
double first_decoded_time(const QString &path, const QString &stream)
{
    const QStringList lines = ffprobe({"-select_streams", stream, "-show_entries", "frame=pts_time", "-read_intervals",
                                       "%+#4", "-of", "csv=p=0", path})
                                  .split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    bool ok = false;
    const double time = lines.isEmpty() ? 0.0 : lines.first().toDouble(&ok);
    return ok ? time : std::numeric_limits<double>::quiet_NaN();
}

// Where in `source` the run of samples at `at` in `piece` stands; -1 when nowhere. Copied
// sound decodes to the source's own samples once its first frame is past, give or take
// the decoder's rounding.
qsizetype sample_in_source(const QList<qint16> &source, const QList<qint16> &piece, qsizetype at)
{
    constexpr qsizetype run = 64;
    constexpr int most_off = 2 * run; // two steps a sample on the average
    if (at + run > piece.size())
        return -1;
    for (qsizetype k = 0; k + run <= source.size(); ++k) {
        int off = 0;
        for (qsizetype j = 0; j < run && off <= most_off; ++j)
            off += std::abs(piece.at(at + j) - source.at(k + j));
        if (off <= most_off)
            return k;
    }
    return -1;
}

// A window of the source's frames around frame `at` (its index in presentation order).
SourceWindow window_at(const QList<double> &times, int at)
{
    // The window is the frame with one neighbour on each side, so a picture off by one is told
    // apart. At frame 45 it starts at 44 with 3 frames and the wanted one at index 1.
    const int from = std::max(0, at - 1);
    // At the last of 240 frames only 238 and 239 remain, so the count is 2.
    const int count = std::min<int>(int(times.size()) - from, 3);
    // The last value is a time 3 s before the window, held at 0 near the start of the file.
    return {times.at(from), count, at - from, std::max(0.0, times.at(from) - 3.0)};
}

// The plan of `source` cut on the frames asked for into pieces of `lengths` seconds.
FilePlan smart_plan(const QString &source, const QString &lengths, const QString &output_dir)
{
    SplitSettings settings;
    settings.mode = SplitMode::manual;
    // Manual mode takes lengths: "1.5,5.8" cuts at 1.5 and 7.3 s, and the rest is the third piece.
    settings.timestamps = lengths;
    settings.smart = true;
    settings.output_dir = output_dir;
    BatchNames names;
    return plan_file(0, {source, 0.0, QFileInfo(source).size()}, settings, {}, real_ffmpeg(), names);
}

} // namespace

class TestSmartPiece : public QObject {
    Q_OBJECT
private slots:
    void headers()
    {
        const QStringList lines = {
            "  Duration: 00:00:08.00, start: 0.500000, bitrate: 300 kb/s",
            "      displaymatrix: rotation of -90.00 degrees",
            "[trace_headers @ 0x55f01be02e80] 8           profile_idc                                          01100100 = 100",
            "[trace_headers @ 0x55f01be02e80] 24          level_idc                                            00001101 = 13",
            "[trace_headers @ 0x55f01be02e80] 36          bit_depth_luma_minus8                                       1 = 0",
            "[trace_headers @ 0x55f01be02e80] 99          colour_description_present_flag                             1 = 1",
            "[trace_headers @ 0x55f01be02e80] 100         colour_primaries                                     00000001 = 1",
            "[trace_headers @ 0x55f01be02e80] 108         transfer_characteristics                             00000001 = 1",
            "[trace_headers @ 0x55f01be02e80] 116         matrix_coefficients                                  00000001 = 1",
            "[trace_headers @ 0x55f01be02e80] 200         level_idc                                            00011111 = 31",
        };
        const VideoHeaders headers = parse_video_headers(lines);
        QCOMPARE(headers.profile_idc, 100);
        QCOMPARE(headers.level_idc, 13); // the first value: a later packet's header does not count
        QCOMPARE(headers.start_time, 0.5);
        QCOMPARE(headers.rotation, 270);
        QCOMPARE(headers.primaries, std::optional(1));
        const SmartEncoder encoder = smart_encoder(headers, 2, quality_preset(Quality::medium));
        QVERIFY(encoder.problem.isEmpty());
        const QString args = encoder.arguments.join(' ');
        QVERIFY2(args.contains("-profile:v high") && args.contains("-level:v 13") && args.contains("-bf 3")
                     && args.contains("-color_primaries 1") && args.contains("-pix_fmt yuv420p"),
                 qPrintable(args));
        VideoHeaders interlaced = headers;
        interlaced.progressive = false;
        QVERIFY(!smart_encoder(interlaced, 2, {}).problem.isEmpty());
        QVERIFY(!smart_encoder(headers, 4, {}).problem.isEmpty());

        // HEVC names its fields apart; its level is 30 times the level's number.
        const VideoHeaders hevc = parse_video_headers({
            "[trace_headers @ 0x5] 51          general_profile_idc                                     00010 = 2",
            "[trace_headers @ 0x5] 89          general_interlaced_source_flag                              0 = 0",
            "[trace_headers @ 0x5] 136         general_level_idc                                    01011101 = 93",
            "[trace_headers @ 0x5] 157         bit_depth_luma_minus8                                     010 = 2",
        });
        QVERIFY(hevc.hevc && hevc.progressive);
        const QString hevc_args = smart_encoder(hevc, 2, quality_preset(Quality::medium)).arguments.join(' ');
        QVERIFY2(hevc_args.contains("libx265") && hevc_args.contains("-profile:v main10")
                     && hevc_args.contains("-pix_fmt yuv420p10le") && hevc_args.contains("bframes=3:open-gop=0")
                     && hevc_args.contains("level-idc=3.1"),
                 qPrintable(hevc_args));
        VideoHeaders range_extension = hevc;
        range_extension.profile_idc = 4;
        QVERIFY(!smart_encoder(range_extension, 2, {}).problem.isEmpty());
    }

    void reorder()
    {
        // I0 P3 B1 B2: two pictures held back at most... one B follows P3 and B1.
        QCOMPARE(reorder_depth({{0, true}, {3, false}, {1, false}, {2, false}}), 1);
        // Picture 1 is decoded after 4 and 2, which are both shown later, so the depth is 2.
        QCOMPARE(reorder_depth({{0, true}, {4, false}, {2, false}, {1, false}, {3, false}}), 2);
        // Decode order equals presentation order, so nothing is held back.
        QCOMPARE(reorder_depth({{0, true}, {1, false}, {2, false}}), 0);
    }

    void cut_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QStringList>("video");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("lengths");
        QTest::addColumn<QString>("decision"); // a piece of the log line that says how the file is cut

        const QString smart = QStringLiteral("精确到帧：");
        QTest::newRow("H.264 B-frames MP4, mid-GOP") << "mp4" << h264 << "30" << "1.5,5.8" << smart;
        QTest::newRow("H.264 B-frames MKV, on keyframes") << "mkv" << h264 << "30" << "2,4" << smart;
        QTest::newRow("one frame before keyframes") << "mp4" << h264 << "30" << "1.95,4" << smart;
        QTest::newRow("one frame after keyframes") << "mkv" << h264 << "30" << "2.02,4" << smart;
        // MPEG-TS seeks land anywhere, and its clock starts at 1.4 s.
        QTest::newRow("H.264 B-frames MPEG-TS, mid-GOP") << "ts" << h264 << "30" << "1.5,5.8" << smart;
        QTest::newRow("H.264 B-frames in a camcorder's .m2ts") << "m2ts" << h264 << "30" << "1.5,5.8" << smart;
        QTest::newRow("no B-frames") << "mp4" << (h264 + QStringList{"-bf", "0"}) << "30" << "1.5,5.8" << smart;
        QTest::newRow("29.97 fps") << "mp4" << h264 << "30000/1001" << "1.5,5.8" << smart;
        // A camera's MOV: its timecode track is written anew, as fast mode writes it.
        QTest::newRow("camera MOV with a timecode track")
            << "mov" << (h264 + QStringList{"-timecode", "01:00:00:00"}) << "30" << "1.5,5.8" << smart;
        // A phone's upright video: coded sideways and turned for showing.
        QTest::newRow("turned a quarter") << "mp4" << (h264 + QStringList{"-metadata:s:v", "rotate=90"}) << "30"
                                          << "1.5,5.8" << smart;
        QTest::newRow("first frame at 0.5 s") << "mp4" << (h264 + QStringList{"-output_ts_offset", "0.5"}) << "30"
                                              << "1.5,5.8" << smart;
        // Leading pictures refer to the GOP before: no keyframe a copy can start at, each piece
        // re-encoded whole.
        QTest::newRow("open GOP") << "mp4"
                                  << QStringList{"-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-x264-params",
                                                 "open-gop=1:scenecut=0"}
                                  << "30" << "1.5,5.8" << smart;
        QTest::newRow("HEVC B-frames MP4")
            << "mp4"
            << QStringList{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                           "keyint=60:min-keyint=60:open-gop=0:bframes=3:log-level=error"}
            << "30" << "1.5,5.8" << smart;
        // x265's own default, open GOP: each copy starts at a CRA, its leading pictures left
        // out and re-encoded in the head, the CRA marked as a broken link.
        QTest::newRow("HEVC Main 10 MKV, open GOP")
            << "mkv"
            << QStringList{"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-x265-params",
                           "keyint=60:min-keyint=60:log-level=error"}
            << "30" << "1.5,5.8" << smart;
        QTest::newRow("HEVC MPEG-TS, open GOP") << "ts" << QStringList{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "keyint=60:min-keyint=60:log-level=error"}
                                                << "30" << "1.5,5.8" << smart;
        QTest::newRow("HEVC MP4, open GOP, 29.97 fps, cut on a keyframe")
            << "mp4" << QStringList{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "keyint=60:min-keyint=60:log-level=error"}
            << "30000/1001" << QString::number(60 * 1.001 / 30, 'f', 6) + ",3.7" << smart;
        QTest::newRow("VP9: cuts snap to keyframes")
            << "mkv" << QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-g", "60"} << "30" << "1.5,5.8"
            << QStringLiteral("精确到帧用不了（画面不是 H.264 或 HEVC（是 vp9）），切点改为对齐关键帧");
    }

    void cut()
    {
        QFETCH(QString, ext);
        QFETCH(QStringList, video);
        QFETCH(QString, rate);
        QFETCH(QString, lengths);
        QFETCH(QString, decision);
        REQUIRE_FFMPEG();
        QTemporaryDir dir;
        const QString source = dir.filePath("source." + ext);
        QVERIFY(make_source(source, video, rate));

        const FilePlan plan = smart_plan(source, lengths, dir.filePath("out"));
        QVERIFY(plan.task);
        QVERIFY2(plan.log_lines.join('\n').contains(decision), qPrintable(plan.log_lines.join('\n')));
        const TaskProgress record = record_of_run(*plan.task, real_ffmpeg());
        QVERIFY2(record.status == TaskStatus::completed && record.fail == 0, qPrintable(record.log.join('\n')));
        QCOMPARE(record.results.size(), plan.task->segments.size());

        const auto listing = list_every_packet(source, real_ffmpeg(), StreamKind::video);
        QVERIFY(listing);
        const QList<SmartFrame> frames = smart_frames(*listing);
        const QList<double> times = presentation_times(frames);
        const bool hevc = video.contains(QStringLiteral("libx265"));
        // As the cut plans: HEVC's open GOPs are copied from their keyframes.
        const bool open_gops = hevc;
        const QList<QPair<quint32, qint64>> source_sums = packet_sums(source, hevc);
        const QSet<QPair<quint32, qint64>> source_set(source_sums.begin(), source_sums.end());
        int total = 0;
        int copied_after_first = 0; // pieces after the first that copy: they start at a later keyframe
        for (qsizetype i = 0; i < record.results.size(); ++i) {
            const SegmentResult &piece = record.results.at(i);
            const bool last = i + 1 == record.results.size();
            const double end = last ? std::numeric_limits<double>::infinity() : piece.end;
            const auto planned = plan_smart_piece(frames, piece.start, end, open_gops);
            QVERIFY(planned);
            copied_after_first += i > 0 && planned->copies();
            const int count = video_frames(piece.path);
            QCOMPARE(count, planned->frames());
            total += count;
            QCOMPARE(decoding_errors(piece.path), QStringList());
            const auto prints = end_prints(piece.path, count, source, window_at(times, planned->first_frame),
                                           window_at(times, planned->end_frame - 1), listing->frame_interval(),
                                           real_ffmpeg());
            QVERIFY(prints);
            QVERIFY2(shows_frame(prints->piece_first, prints->first_window, window_at(times, planned->first_frame).at),
                     qPrintable(piece.name));
            QVERIFY2(shows_frame(prints->piece_last, prints->last_window, window_at(times, planned->end_frame - 1).at),
                     qPrintable(piece.name));
            if (decision.startsWith(QStringLiteral("精确到帧："))) {
                int same = 0;
                for (const auto &sum : packet_sums(piece.path, hevc))
                    same += source_set.contains(sum);
                // A copy from a CRA after a head carries it marked as a broken link, one
                // field of its header changed.
                const int marked = planned->leading > 0 && planned->head_frames() > 0 ? 1 : 0;
                QVERIFY2(same >= planned->copied_frames() - marked, qPrintable(piece.name));
            }
        }
        QCOMPARE(total, int(times.size()));
        if (hevc)
            QVERIFY(copied_after_first > 0);
    }

    // Sound is copied and cut apart from the picture: each piece must hear what its pictures
    // show. A rising tone tells every sample from its neighbours (noise would not: AAC codes
    // it as noise its decoder draws anew).
    void sound_in_step_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("lengths");
        QTest::newRow("MP4, mid-GOP") << "mp4" << "1.5,4.3";
        QTest::newRow("MKV, one frame before a keyframe") << "mkv" << "1.95,4";
        QTest::newRow("MPEG-TS, mid-GOP") << "ts" << "1.5,4.3";
    }

    void sound_in_step()
    {
        QFETCH(QString, ext);
        QFETCH(QString, lengths);
        REQUIRE_FFMPEG();
        QTemporaryDir dir;
        const QString source = dir.filePath("source." + ext);
        QVERIFY(generate_media(QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-f", "lavfi", "-i",
                                           "aevalsrc=0.5*sin(2*PI*(100*t+150*t*t)):s=48000", "-t", "8", "-pix_fmt",
                                           "yuv420p", "-c:a", "aac"}
                                   + h264,
                               source));
        const FilePlan plan = smart_plan(source, lengths, dir.filePath("out"));
        QVERIFY(plan.task);
        const TaskProgress record = record_of_run(*plan.task, real_ffmpeg());
        QVERIFY2(record.status == TaskStatus::completed && record.fail == 0, qPrintable(record.log.join('\n')));

        const auto listing = list_every_packet(source, real_ffmpeg(), StreamKind::video);
        QVERIFY(listing);
        const QList<SmartFrame> frames = smart_frames(*listing);
        const QList<double> times = presentation_times(frames);
        const QList<qint16> source_sound = decoded_sound(source);
        // ffprobe's clock: the source's pictures from its first, its sound from its first sample.
        const double source_picture = first_decoded_time(source, "v:0");
        const double source_sound_start = first_decoded_time(source, "a:0");
        constexpr double rate = 48000;
        for (qsizetype i = 0; i < record.results.size(); ++i) {
            const SegmentResult &piece = record.results.at(i);
            const bool last = i + 1 == record.results.size();
            const auto planned =
                plan_smart_piece(frames, piece.start, last ? std::numeric_limits<double>::infinity() : piece.end);
            QVERIFY(planned);
            // The source's moment the piece's first picture shows, and where the piece shows it.
            const double shown = source_picture + times.at(planned->first_frame) - times.first();
            const double picture = first_decoded_time(piece.path, "v:0");
            const double sound = first_decoded_time(piece.path, "a:0");
            const qsizetype at = qsizetype(0.2 * rate);
            const qsizetype found = sample_in_source(source_sound, decoded_sound(piece.path), at);
            QVERIFY2(found >= 0, qPrintable(piece.name + QStringLiteral(": its sound is not the source's")));
            const double heard = source_sound_start + found / rate;
            const double off_step = (heard - (sound + at / rate)) - (shown - picture);
            QVERIFY2(std::abs(off_step) < 0.001,
                     qPrintable(QStringLiteral("%1: sound %2 ms out of step with the picture")
                                    .arg(piece.name)
                                    .arg(fixed_decimals(off_step * 1000, 1))));
        }
    }

    // Subtitles go with the piece their cue starts in, as fast mode places them; only
    // Matroska keeps every cue's duration in the part they are cut into. Every piece has the
    // subtitle track, and a Matroska's fonts.
    void subtitles_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("decision");
        QTest::newRow("SubRip in MKV") << "mkv" << "srt" << QStringLiteral("精确到帧：");
        // Here exact cutting is refused because of the extra stream, and the log line must say so.
        QTest::newRow("timed text in MP4")
            << "mp4" << "mov_text" << QStringLiteral("精确到帧用不了（文件里除了画面和声音还有别的流）");
    }

    void subtitles()
    {
        QFETCH(QString, ext);
        QFETCH(QString, codec);
        QFETCH(QString, decision);
        REQUIRE_FFMPEG();
        QTemporaryDir dir;
        const QString srt = dir.filePath("cues.srt");
        QVERIFY(write_file(srt, "1\n00:00:00,500 --> 00:00:02,000\nfirst\n\n2\n00:00:03,100 --> 00:00:04,500\nsecond\n\n"
                                "3\n00:00:06,200 --> 00:00:07,000\nthird\n"));
        const QString source = dir.filePath("source." + ext);
        const QString font = dir.filePath("font.ttf");
        QVERIFY(write_file(font, QByteArray(4096, 'f')));
        const QStringList fonts = ext == QLatin1String("mkv")
                                      ? QStringList{"-attach", font, "-metadata:s:t", "mimetype=font/ttf"}
                                      : QStringList();
        QVERIFY(generate_media(QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000", "-i", srt, "-map", "0", "-map", "1",
                                "-map", "2", "-t", "8", "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s", codec}
                                   + fonts + h264,
                               source));

        // The second piece copies from 4 s to 6 s and starts no cue: its subtitle part would be empty.
        const FilePlan plan = smart_plan(source, QStringLiteral("3.5,2.6"), dir.filePath("out"));
        QVERIFY(plan.task);
        QVERIFY2(plan.log_lines.join('\n').contains(decision), qPrintable(plan.log_lines.join('\n')));
        if (ext != QLatin1String("mkv"))
            return;
        const TaskProgress record = record_of_run(*plan.task, real_ffmpeg());
        QVERIFY2(record.status == TaskStatus::completed && record.fail == 0, qPrintable(record.log.join('\n')));
        QVERIFY2(!record.log.join('\n').contains(QStringLiteral("没成功")), qPrintable(record.log.join('\n')));
        const QStringList cues = {"first second", "", "third"};
        QCOMPARE(record.results.size(), cues.size());
        for (qsizetype i = 0; i < cues.size(); ++i) {
            QProcess ffmpeg;
            ffmpeg.start(real_ffmpeg(), {"-v", "error", "-i", record.results.at(i).path, "-map", "0:s", "-f", "srt", "-"});
            QVERIFY(ffmpeg.waitForFinished(60000));
            const QStringList lines = QString::fromUtf8(ffmpeg.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            const QStringList texts = lines.filter(QRegularExpression(QStringLiteral("^[a-z]+$")));
            QCOMPARE(texts.join(' '), cues.at(i));
            QCOMPARE(ffprobe({"-show_entries", "stream=codec_type", "-of", "csv=p=0", record.results.at(i).path})
                         .split('\n', Qt::SkipEmptyParts),
                     (QStringList{"video", "audio", "subtitle", "attachment"}));
        }
    }

    // An MP4's chapters come with a QuickTime text track, which the pieces' own chapters
    // stand for, as in exact pieces.
    void chapters_do_not_keep_an_mp4_from_smart_cuts()
    {
        REQUIRE_FFMPEG();
        QTemporaryDir dir;
        const QString chapters = dir.filePath("chapters.txt");
        QVERIFY(write_file(chapters, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=4000\ntitle=one\n"
                                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=8000\ntitle=two\n"));
        const QString plain = dir.filePath("plain.mp4");
        const QString source = dir.filePath("chapters.mp4");
        QVERIFY(make_source(plain, h264));
        QVERIFY(generate_media({"-i", plain, "-i", chapters, "-map", "0", "-map_chapters", "1", "-c", "copy"},
                               source));
        QVERIFY(ffprobe({"-show_entries", "stream=codec_tag_string", "-of", "csv=p=0", source}).contains("text"));

        const FilePlan plan = smart_plan(source, QStringLiteral("1.5,5.8"), dir.filePath("out"));
        QVERIFY(plan.task);
        QVERIFY2(plan.log_lines.join('\n').contains(QStringLiteral("精确到帧：")), qPrintable(plan.log_lines.join('\n')));
        const TaskProgress record = record_of_run(*plan.task, real_ffmpeg());
        QVERIFY2(record.status == TaskStatus::completed && record.fail == 0, qPrintable(record.log.join('\n')));
        for (const SegmentResult &piece : record.results)
            QVERIFY2(!ffprobe({"-show_entries", "chapter=start_time", "-of", "csv=p=0", piece.path}).isEmpty(),
                     qPrintable(piece.name + " has no chapters"));
        const auto manifest = manifest_from_folder(source, dir.filePath("out"), real_ffmpeg());
        QVERIFY(manifest);
        const VerifyReport report = verify_pieces(*manifest, real_ffmpeg());
        QVERIFY2(report.ok(), qPrintable(report.problems.join('\n')));
    }
};

// The pieces are checked through files and processes alone, so the test runs without a display.
QTEST_GUILESS_MAIN(TestSmartPiece)
#include "test_smart_piece.moc"
