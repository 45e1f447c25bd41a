#include "verify.h"
#include "file_plan.h"
#include "media.h"
#include "task_run.h"
#include "require_ffmpeg.h"
#include "packets.h"
#include "piece_check.h"
#include "scene_detect.h"
#include "split_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

// Every piece exactly as planned, on the containers people have: pictures between
// milliseconds, B-frames, sparse seek indexes, packets without times, decoders that
// ignore "-skip_frame", and the usual sound containers. Each fixture is cut by the
// engine's whole road (plan_file, then run_split_task) in fast mode and by re-encoding,
// by length and into equal parts, and the pieces are read back.

namespace {

struct Fixture {
    QString name;       // file name; its extension is the container
    QStringList inputs; // lavfi sources
    QStringList codecs;
    bool is_audio = false;
    bool (*make)(const QString &path) = nullptr; // for what one FFmpeg run cannot make
    bool by_length_too = true; // cut by length as well as into equal parts
    double dropout = 0.0; // seconds the sound stops for across a cut, which no piece plays
};

const QString tone = QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1");
const QString pattern = QStringLiteral("testsrc2=size=160x120:rate=%1:duration=%2");

QStringList lavfi(const QStringList &sources)
{
    QStringList args;
    for (const QString &source : sources)
        args << "-f" << "lavfi" << "-i" << source;
    return args;
}

// A game's tracker tune: no FFmpeg muxer writes one, so it is written here, in ProTracker's
// layout (the simplest; the player tells a module by its content). One looped square wave
// played a note a row, a row 0.12 s, two patterns of 64 rows: 15.36 s.
bool make_tracker_tune(const QString &path)
{
    const auto bytes = [](std::initializer_list<int> values) {
        QByteArray out;
        for (const int value : values)
            out += char(value);
        return out;
    };
    const auto word = [&](int value) { return bytes({value >> 8, value & 0xFF}); };
    QByteArray tune = QByteArray("xiujian tune").leftJustified(20, '\0');
    tune += QByteArray("square").leftJustified(22, '\0') + word(32) + char(0) + char(64) + word(0) + word(32);
    for (int sample = 2; sample <= 31; ++sample)
        tune += QByteArray(22, '\0') + word(0) + char(0) + char(0) + word(0) + word(1);
    tune += bytes({2, 127, 0, 1}) + QByteArray(126, '\0') + "M.K.";
    const int periods[] = {428, 381, 339, 320, 285, 254, 226, 214};
    for (const int shift : {0, 3}) {
        for (int row = 0; row < 64; ++row) {
            const int period = periods[(row + shift) % 8];
            tune += bytes({period >> 8, period & 0xFF, 0x10, 0}) + QByteArray(12, '\0');
        }
    }
    QByteArray wave(2, '\0');
    for (int i = 2; i < 64; ++i)
        wave += char((i / 16) % 2 ? 100 : -100);
    return write_file(path, tune + wave);
}

// What verify finds wrong with the pieces of `source` in `folder`; the manifest's error if none.
QStringList verify_problems(const QString &source, const QString &folder)
{
    QString error;
    const auto manifest = manifest_from_folder(source, folder, real_ffmpeg(), &error);
    return manifest ? verify_pieces(*manifest, real_ffmpeg()).problems : QStringList{error};
}

QList<Fixture> fixtures()
{
    const QStringList x264_bframes = {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-sc_threshold", "0",
                                      "-pix_fmt", "yuv420p"};
    return {
        // 30 fps, a keyframe every 50 frames: keyframes at 1.666667 s, 3.333333 s, …
        {"gop50-30fps.mp4", {pattern.arg("30").arg(20), tone.arg(20)},
         x264_bframes + QStringList{"-g", "50", "-keyint_min", "50", "-c:a", "aac"}},
        {"ntsc-29.97.mov", {pattern.arg("30000/1001").arg(16), tone.arg(16)},
         x264_bframes + QStringList{"-g", "45", "-keyint_min", "45", "-c:a", "aac"}},
        {"film-23.976.mkv", {pattern.arg("24000/1001").arg(16), tone.arg(16)},
         x264_bframes + QStringList{"-g", "40", "-keyint_min", "40", "-c:a", "libvorbis"}},
        // Cue points thinned out after writing: the index is sparser than the keyframes.
        {"few-cues.mkv", {pattern.arg("30").arg(16), tone.arg(16)},
         x264_bframes + QStringList{"-g", "25", "-keyint_min", "25", "-c:a", "aac", "-write_crc32", "0"}},
        // No index and no duration in the header at all.
        {"no-cues.mkv", {pattern.arg("25").arg(12), tone.arg(12)},
         x264_bframes + QStringList{"-g", "30", "-keyint_min", "30", "-c:a", "aac", "-live", "1"}},
        // MPEG-4 Part 2 with B-frames: the AVI's key packets carry no presentation time.
        {"divx-bframes.avi", {pattern.arg("24").arg(11.3), tone.arg(11.3)},
         {"-c:v", "mpeg4", "-vtag", "DIVX", "-bf", "2", "-g", "48", "-q:v", "5", "-c:a", "ac3"}},
        // Cinepak's decoder ignores "-skip_frame nokey".
        {"cinepak.mkv", {pattern.arg("24").arg(6), tone.arg(6)},
         {"-c:v", "cinepak", "-g", "10", "-c:a", "libvorbis"}},
        {"stream.ts", {pattern.arg("30").arg(12), tone.arg(12)},
         x264_bframes + QStringList{"-g", "40", "-keyint_min", "40", "-c:a", "aac"}},
        {"clip.flv", {pattern.arg("25").arg(12), tone.arg(12)},
         {"-c:v", "libx264", "-preset", "veryfast", "-g", "35", "-keyint_min", "35", "-sc_threshold", "0",
          "-pix_fmt", "yuv420p", "-c:a", "aac"}},
        {"web.webm", {pattern.arg("25").arg(8), tone.arg(8)},
         {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "30", "-c:a", "libopus"}},
        // Xvid's packed B-frames: placeholder packets, no presentation times, pictures a frame late.
        {"xvid-packed.avi", {}, {}, false, [](const QString &path) { return make_divx_avi(path, 6, true); }, false},
        // A capture that dropped every other frame for two seconds, placeholders in their place.
        {"dropped-frames.avi", {}, {}, false, [](const QString &path) {
             QList<int> dropped;
             for (int n = 40; n < 90; n += 2)
                 dropped << n;
             return make_divx_avi(path, 6, false, dropped);
         }, false},
        // A camcorder's AVCHD: interlaced H.264 (top field first) and AC-3 in 192-byte packets.
        {"camcorder.m2ts", {pattern.arg("25").arg(12), tone.arg(12)},
         x264_bframes + QStringList{"-g", "12", "-flags", "+ildct+ilme", "-x264-params", "tff=1", "-c:a", "ac3",
                                    "-mpegts_m2ts_mode", "1", "-f", "mpegts"}},
        // A camera's MP4 with a timecode track, which no muxer copies as it is.
        {"camera.mp4", {pattern.arg("30").arg(12), tone.arg(12)},
         x264_bframes + QStringList{"-g", "30", "-keyint_min", "30", "-c:a", "aac", "-timecode", "01:00:00:00"}},
        // A webcam's capture: frames dropped unevenly, one to four at a time, and their places
        // left empty by AVI's frame grid.
        {"webcam.avi", {pattern.arg("25").arg(12), tone.arg(12)},
         {"-vf", "select='not(mod(n\\,9))+not(mod(n\\,13))'", "-fps_mode", "vfr", "-r", "25", "-c:v", "mpeg4",
          "-q:v", "5", "-g", "25", "-c:a", "libmp3lame"}},
        // A phone's video that starts 0.033 s after its sound.
        {"late-video.mp4", {}, {}, false, [](const QString &path) {
             const QString plain = path + ".plain.mp4";
             return generate_media(lavfi({pattern.arg("30").arg(6), tone.arg(6)})
                                       + QStringList{"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "30",
                                                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                                   plain)
                    && generate_media({"-i", plain, "-itsoffset", "0.033", "-i", plain, "-map", "1:v", "-map", "0:a",
                                       "-c", "copy"},
                                      path);
         }, false},
        // A raw H.264 stream named as an MP4: no container, no times.
        {"raw-h264.mp4", {pattern.arg("25").arg(6)},
         {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-pix_fmt", "yuv420p", "-f", "h264"}, false, nullptr,
         false},
        // A digital camera's Motion JPEG at "15 fps" in a time base of 33333/500000 s: each
        // frame a hair early, the one at 4 s 40 µs before it.
        {"digicam.avi", {pattern.arg("500000/33333").arg(12), QStringLiteral("sine=sample_rate=11025:duration=12")},
         {"-c:v", "mjpeg", "-q:v", "5", "-c:a", "pcm_u8"}},
        // A high-speed camera's AVI at 187 fps, a frame in its time base: half a millisecond
        // is a tenth of a frame there (the first cut, at 0.5314 s, told as 0.531 s).
        {"high-speed.avi", {pattern.arg("78125/417").arg(1.6)}, {"-c:v", "mpeg4", "-q:v", "5"}, false, nullptr,
         false},
        // A picture of an odd size, which libx264 does not take as it is.
        {"odd-size.avi", {QStringLiteral("testsrc=size=161x121:rate=25:duration=8"), tone.arg(8)},
         {"-c:v", "mpeg4", "-g", "25", "-q:v", "5", "-c:a", "libmp3lame"}},
        // An old MPEG-1 video whose sound is MP3 at 22.05 kHz, which MPEG audio layer II takes
        // only at low rates.
        {"game-intro.mpg", {pattern.arg("25").arg(8), tone.arg(8)},
         {"-c:v", "mpeg1video", "-g", "12", "-q:v", "4", "-c:a", "libmp3lame", "-ar", "22050", "-f", "mpeg"}},
        // Broadcast MPEG-2 with open GOPs: the B-frames stored after each keyframe are shown before it.
        {"broadcast-mpeg2.ts", {QStringLiteral("testsrc2=size=352x288:rate=25:duration=12"), tone.arg(12)},
         {"-c:v", "mpeg2video", "-g", "15", "-bf", "2", "-b:v", "2M", "-c:a", "mp2"}},
        // Windows Media: its sound encoder's delay starts each re-encoded piece's sound late.
        {"talk.wmv", {pattern.arg("25").arg(8), tone.arg(8)}, {"-c:v", "wmv2", "-c:a", "wmav2"}},
        // x265 as it encodes by default: open GOPs, whose leading pictures follow their keyframe.
        {"x265-open-gop.mp4", {pattern.arg("30").arg(12), tone.arg(12)},
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "keyint=60:min-keyint=60:log-level=error",
          "-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-c:a", "aac"}},
        // A game's cutscene: Microsoft Video 1 at 12 fps, its pictures 0.06 s late, its sound
        // ending 0.02 s after the cut at 8 s, before the last re-encoded piece's cut of it.
        {"cutscene.mkv", {}, {}, false, [](const QString &path) {
             const QString plain = path + ".plain.mkv";
             return generate_media(lavfi({pattern.arg("12").arg(9), tone.arg(8.02)})
                                       + QStringList{"-c:v", "msvideo1", "-c:a", "libvorbis"},
                                   plain)
                    && generate_media({"-itsoffset", "0.06", "-i", plain, "-i", plain, "-map", "0:v", "-map", "1:a",
                                       "-c", "copy"},
                                      path);
         }},
        // Written as FLAC, cut after playing from the start: a seek lands on a row. Named .mod,
        // as a camcorder's MPEG-PS is too: its content tells it.
        {"game-tune.mod", {}, {}, true, make_tracker_tune},
        {"song.mp3", {tone.arg(13)}, {"-c:a", "libmp3lame", "-b:a", "128k"}, true},
        {"beep.au", {tone.arg(9)}, {"-c:a", "pcm_mulaw", "-ar", "8000"}, true},
        // A voice message: Opus, whose re-encoded pieces end on its 20 ms frames.
        {"voice.webm", {tone.arg(13)}, {"-c:a", "libopus"}, true},
        {"voice.m4a", {tone.arg(13)}, {"-c:a", "aac"}, true},
        // Raw AAC, as radio recorders write it: no container to hide the encoder's priming.
        {"radio.aac", {tone.arg(13)}, {"-c:a", "aac", "-f", "adts"}, true},
        {"take.wav", {tone.arg(13)}, {"-c:a", "pcm_s16le"}, true},
        {"master.flac", {tone.arg(13)}, {"-c:a", "flac"}, true},
        {"radio.ogg", {tone.arg(13)}, {"-c:a", "libvorbis"}, true},
        // A game's music: WavPack's blocks hold their place in the whole file.
        {"game-music.wv", {tone.arg(13)}, {"-c:a", "wavpack"}, true},
        {"album.m4a", {tone.arg(13)}, {"-c:a", "alac"}, true},
        // A-law in AIFF-C, as telephone recordings come.
        {"call.aifc", {tone.arg(9)}, {"-c:a", "pcm_alaw", "-ar", "8000", "-f", "aiff"}, true},
        // A web radio's recording whose sound stops for 1.1 s where the stream dropped out,
        // from 3.5 s on: over the cut at 4 s.
        {"dropout.wma", {}, {}, true, [](const QString &path) {
             const QString plain = path + ".plain.wma";
             return generate_media(lavfi({tone.arg(10.9)}) + QStringList{"-c:a", "wmav2"}, plain)
                    && generate_media({"-i", plain, "-c", "copy", "-bsf:a",
                                       R"(setts=ts=if(gte(TS*TB\,3.5)\,TS+1.1/TB\,TS))"},
                                      path);
         }, true, 1.1},
    };
}

// Turns all but every `keep`-th CuePoint of the file's Cues into Void elements of the same size.
bool thin_out_cues(const QString &path, int keep)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray data = file.readAll();
    const qsizetype cues = data.lastIndexOf(QByteArray::fromHex("1C53BB6B"));
    if (cues < 0)
        return false;
    const auto read_size = [&](qsizetype at, qsizetype &length) {
        const auto first = quint8(data.at(at));
        length = 1;
        while (length <= 8 && !(first & (0x80 >> (length - 1))))
            ++length;
        quint64 value = first & (0xFF >> length);
        for (qsizetype i = 1; i < length; ++i)
            value = value << 8 | quint8(data.at(at + i));
        return value;
    };
    qsizetype size_length = 0;
    const quint64 cues_size = read_size(cues + 4, size_length);
    qsizetype at = cues + 4 + size_length;
    const qsizetype end = at + qsizetype(cues_size);
    // Children with one-byte IDs: CuePoint (0xBB) and the like of CRC-32 (0xBF) or Void (0xEC).
    for (int index = 0; at < end && at < data.size();) {
        const bool point = quint8(data.at(at)) == 0xBB;
        const quint64 child_size = read_size(at + 1, size_length);
        if (point && index++ % keep != 0)
            data[at] = char(0xEC);
        at += 1 + size_length + qsizetype(child_size);
    }
    return file.seek(0) && file.write(data) == data.size();
}

// The MPEG-2 CRC-32 that ends a section of an MPEG-TS table.
quint32 section_crc(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= quint32(quint8(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// Gives the private PES streams (type 0x06) of an MPEG-TS written by FFmpeg the type of
// private sections (0x05), as broadcasts carry them: FFmpeg then knows neither the stream's
// kind nor its codec.
bool make_streams_unknown(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray data = file.readAll();
    int tables = 0;
    for (qsizetype at = 0; at + 188 <= data.size(); at += 188) {
        const int pid = (quint8(data[at + 1]) & 0x1F) << 8 | quint8(data[at + 2]);
        if (pid != 0x1000 || !(quint8(data[at + 1]) & 0x40))
            continue;
        const qsizetype table = at + 5 + quint8(data[at + 4]);
        const int length = (quint8(data[table + 1]) & 0x0F) << 8 | quint8(data[table + 2]);
        const int info = (quint8(data[table + 10]) & 0x0F) << 8 | quint8(data[table + 11]);
        const qsizetype end = table + 3 + length - 4;
        for (qsizetype entry = table + 12 + info; entry < end;) {
            if (data[entry] == 0x06)
                data[entry] = 0x05;
            entry += 5 + ((quint8(data[entry + 3]) & 0x0F) << 8 | quint8(data[entry + 4]));
        }
        const quint32 crc = section_crc(data.mid(table, end - table));
        for (int i = 0; i < 4; ++i)
            data[end + i] = char(crc >> (24 - 8 * i));
        ++tables;
    }
    return tables > 0 && file.seek(0) && file.write(data) == data.size();
}

// The pictures a decoder gets out of the first video stream.
int pictures_of(const QString &path)
{
    const auto times = list_shown_frame_times(path, real_ffmpeg());
    return times ? int(times->size()) : -1;
}

int packets_of(const QString &path, StreamKind kind)
{
    const auto listing = list_packets(path, real_ffmpeg(), kind);
    return listing ? int(listing->packets.size()) : -1;
}

bool starts_with_key(const QString &path)
{
    const auto listing = list_packets(path, real_ffmpeg(), StreamKind::video);
    return listing && !listing->packets.isEmpty() && listing->packets.first().key;
}

// How long the first sound stream plays, decoded: what a listener hears.
double heard_seconds(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(real_ffmpeg(), {"-hide_banner", "-i", path, "-map", "0:a:0", "-f", "null", "-"});
    ffmpeg.waitForFinished(60000);
    static const QRegularExpression marker(QStringLiteral(R"(time=(\d+):(\d+):(\d+\.\d+))"));
    double seconds = 0;
    for (auto it = marker.globalMatch(QString::fromUtf8(ffmpeg.readAllStandardError())); it.hasNext();) {
        const auto match = it.next();
        seconds = match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 + match.captured(3).toDouble();
    }
    return seconds;
}

} // namespace

class TestContainerCorpus : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase();
    void pieces_add_up_data();
    void pieces_add_up();
    void copied_sound_keeps_every_sample_data();
    void copied_sound_keeps_every_sample();
    void open_gops_are_copied_but_around_the_cuts();
    void dropped_frames_keep_their_places();
    void interlaced_pictures_stay_interlaced();
    void a_picture_held_through_a_piece_opens_it_data();
    void a_picture_held_through_a_piece_opens_it();
    void cover_art_is_in_every_piece_data();
    void cover_art_is_in_every_piece();
    void each_piece_has_its_own_timecode_data();
    void each_piece_has_its_own_timecode();
    void a_cameras_telemetry_is_in_every_piece_data();
    void a_cameras_telemetry_is_in_every_piece();
    void streams_of_unknown_type_are_left_out();
    void mpeg_ts_cut_near_its_start_data();
    void mpeg_ts_cut_near_its_start();
};

void TestContainerCorpus::initTestCase()
{
    QVERIFY(dir.isValid());
    REQUIRE_FFMPEG();
    for (const Fixture &fixture : fixtures()) {
        const QString path = dir.filePath(fixture.name);
        QVERIFY2(fixture.make ? fixture.make(path)
                              : generate_media(lavfi(fixture.inputs) + fixture.codecs + QStringList{"-shortest"}, path),
                 qPrintable(fixture.name));
        if (fixture.name == QLatin1String("few-cues.mkv"))
            QVERIFY(thin_out_cues(path, 4));
    }
}

void TestContainerCorpus::pieces_add_up_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("is_audio");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<double>("dropout");
    for (const Fixture &fixture : fixtures()) {
        for (const QString mode : {"duration", "equal"}) {
            if (mode == QLatin1String("duration") && !fixture.by_length_too)
                continue;
            for (const bool fast : {true, false}) {
                const QString tag = QStringLiteral("%1 %2 %3").arg(fixture.name, mode, fast ? "copy" : "re-encode");
                QTest::newRow(qPrintable(tag)) << fixture.name << fixture.is_audio << QString(mode) << fast
                                               << fixture.dropout;
            }
        }
    }
}

void TestContainerCorpus::pieces_add_up()
{
    QFETCH(QString, name);
    QFETCH(bool, is_audio);
    QFETCH(QString, mode);
    QFETCH(bool, fast);
    QFETCH(double, dropout);

    const QString source = dir.filePath(name);
    const QString out = dir.filePath(QString(QTest::currentDataTag()).replace(' ', '_'));
    SplitSettings settings;
    settings.mode = split_mode_from_key(mode).value();
    settings.segment_duration = 4;
    settings.parts = 3;
    settings.fast_mode = fast;
    settings.output_dir = out;
    BatchNames names;
    const FilePlan plan = plan_file(0, {source, 0.0, QFileInfo(source).size()}, settings, {},
                                    real_ffmpeg(), names);
    QVERIFY2(plan.task, qPrintable(plan.log_lines.join('\n')));
    const SplitTask &task = *plan.task;
    const TaskProgress record = record_of_run(task, real_ffmpeg());
    const QString log = (plan.log_lines + record.log).join('\n');
    if (qEnvironmentVariableIsSet("CORPUS_LOG"))
        qInfo().noquote() << log;
    QVERIFY2(record.fail == 0 && record.success == task.segments.size() && task.segments.size() >= 2, qPrintable(log));

    const auto source_video = list_packets(source, real_ffmpeg(), StreamKind::video);
    const bool has_video = !is_audio && source_video && !source_video->packets.isEmpty();
    // Placeholder packets and packets without times stand for no picture of their own: there
    // the pictures are counted, by decoding.
    const bool by_pictures = has_video && !source_video->times_as_shown();
    int video_packets = 0;
    int sound_packets = 0;
    double heard = 0;
    for (const SegmentResult &piece : record.results) {
        if (has_video) {
            video_packets += by_pictures ? pictures_of(piece.path) : packets_of(piece.path, StreamKind::video);
            if (piece.copied)
                QVERIFY2(starts_with_key(piece.path), qPrintable(piece.name + '\n' + log));
        }
        sound_packets += packets_of(piece.path, StreamKind::audio);
        heard += heard_seconds(piece.path);
    }
    // Every frame of the source exactly once; copied sound packet for packet.
    const int source_frames = by_pictures ? pictures_of(source) : int(source_video->packets.size());
    if (has_video)
        QVERIFY2(video_packets == source_frames,
                 qPrintable(QStringLiteral("%1 frames in the pieces, %2 in the source\n%3")
                                .arg(video_packets).arg(source_frames).arg(log)));
    // Pieces a copy cannot cut right (an open GOP's) are re-encoded, their sound with them.
    const bool all_copied = std::all_of(record.results.begin(), record.results.end(),
                                        [](const SegmentResult &piece) { return piece.copied; });
    if (task.fast_mode && all_copied)
        QVERIFY2(sound_packets == packets_of(source, StreamKind::audio),
                 qPrintable(QStringLiteral("%1 sound packets, %2 in the source\n%3")
                                .arg(sound_packets).arg(packets_of(source, StreamKind::audio)).arg(log)));
    // The sound plays as long as the source's, within a sound frame (an encoder's priming,
    // at most 2048 samples) per piece.
    const double source_heard = heard_seconds(source) - dropout;
    QVERIFY2(qAbs(heard - source_heard) <= record.results.size() * 0.05,
             qPrintable(QStringLiteral("the pieces sound %1 s, the source %2 s\n%3").arg(heard).arg(source_heard).arg(log)));
    // verify says of the pieces what the split said of them.
    const QStringList problems = verify_problems(source, out);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n') + '\n' + log));
}

// Copied sound decodes to the source's samples: the pieces' muxers neither hide nor skip any.
// An MP3 without a Xing/LAME header (as old encoders wrote them) has no delay to trim, so its
// pieces must not get a header that makes each piece's decoder skip 529 samples. In an MP4
// with B-frames each piece starts with sound from before its first picture's time, which an
// edit list would hide; only the first piece's AAC priming may be heard (one frame).
void TestContainerCorpus::copied_sound_keeps_every_sample_data()
{
    QTest::addColumn<QStringList>("make");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("slack");
    QTest::newRow("MP3 without header")
        << QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=11025:duration=7",
                       "-c:a", "libmp3lame", "-b:a", "64k", "-write_xing", "0"}
        << "bare.mp3" << qint64(0);
    QTest::newRow("H.264 with B-frames and AAC in MP4")
        << QStringList{"-f", "lavfi", "-i", pattern.arg(30).arg(7), "-f", "lavfi", "-i", tone.arg(7),
                       "-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "30", "-pix_fmt", "yuv420p",
                       "-c:a", "aac", "-shortest"}
        << "b-frames.mp4" << qint64(1024);
}

void TestContainerCorpus::copied_sound_keeps_every_sample()
{
    QFETCH(QStringList, make);
    QFETCH(QString, name);
    QFETCH(qint64, slack);
    const QString source = dir.filePath(name);
    QVERIFY(generate_media(make, source));
    SplitSettings settings;
    settings.mode = SplitMode::duration;
    settings.segment_duration = 2;
    settings.output_dir = dir.filePath(name + "-pieces");
    BatchNames names;
    const FilePlan plan = plan_file(0, {source, 0.0, QFileInfo(source).size()}, settings, {}, real_ffmpeg(), names);
    QVERIFY(plan.task);
    const TaskProgress record = record_of_run(*plan.task, real_ffmpeg());
    QVERIFY(record.success >= 3 && record.fail == 0);
    qint64 samples = 0;
    for (const SegmentResult &piece : record.results)
        samples += decoded_samples(piece.path);
    QVERIFY2(qAbs(samples - decoded_samples(source)) <= slack,
             qPrintable(QStringLiteral("%1 samples, the source %2").arg(samples).arg(decoded_samples(source))));
}

// In MPEG-TS the picture starts most of a frame after the sound (0.023 s at 30 fps here).
// FFmpeg restarts the timeline at the picture when it reads the picture alone from the file's
// start, as the check of a re-encoded piece near the start did: it then took the frame after
// the right one for the source's and failed right pieces.
// FFmpeg refuses to map a stream whose kind it does not know unless told to leave it out: the
// listings failed, so the check saw the sound alone, scene detection failed, and pieces that
// keep the picture alone failed.
// In fast mode a stream copy cut at an open GOP's keyframe would end each piece its leading
// pictures early: only those are re-encoded, and every other packet is the source's.
void TestContainerCorpus::open_gops_are_copied_but_around_the_cuts()
{
    const QString source = dir.filePath(QStringLiteral("x265-open-gop.mp4"));
    SplitSettings settings;
    settings.mode = SplitMode::duration;
    settings.segment_duration = 4;
    settings.fast_mode = true;
    settings.output_dir = dir.filePath(QStringLiteral("open-gops"));
    BatchNames names;
    const FilePlan plan = plan_file(0, {source, 0.0, QFileInfo(source).size()}, settings, {}, real_ffmpeg(), names);
    QVERIFY2(plan.task && plan.task->fast_mode, qPrintable(plan.log_lines.join('\n')));
    const TaskProgress record = record_of_run(*plan.task, real_ffmpeg());
    const QString log = record.log.join('\n');
    QVERIFY2(record.fail == 0 && record.success == 3, qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("开放式 GOP")) && !log.contains(QStringLiteral("精确切割")), qPrintable(log));

    const auto listed = list_packets(source, real_ffmpeg(), StreamKind::video);
    QVERIFY(listed);
    QSet<QPair<quint32, qint64>> source_packets;
    for (const Packet &packet : listed->packets)
        source_packets.insert({packet.crc, packet.size});
    for (const SegmentResult &piece : record.results) {
        const auto packets = list_packets(piece.path, real_ffmpeg(), StreamKind::video);
        QVERIFY(packets);
        const auto copied = std::count_if(packets->packets.begin(), packets->packets.end(), [&](const Packet &packet) {
            return source_packets.contains({packet.crc, packet.size});
        });
        // x265's ultrafast GOP leads three pictures; the first keyframe is marked as a broken link.
        QVERIFY2(copied >= packets->packets.size() - 5,
                 qPrintable(QStringLiteral("%1: %2 of %3 packets copied").arg(piece.name).arg(copied).arg(packets->packets.size())));
    }
    const QStringList problems = verify_problems(source, settings.output_dir);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

// The record of `source` cut every four seconds, by re-encoding unless `fast`, into `folder`.
// Pieces of 4 s, copied (`fast`) or re-encoded; or, with `as_lengths`, a list of lengths
// that cuts the same pieces after decoding from the start.
std::optional<TaskProgress> every_four_seconds(const QString &source, const QString &folder, bool fast = false,
                                               bool as_lengths = false)
{
    SplitSettings settings;
    settings.mode = as_lengths ? SplitMode::manual : SplitMode::duration;
    settings.segment_duration = 4;
    settings.timestamps = QStringLiteral("4,4");
    settings.fast_mode = fast;
    settings.output_dir = folder;
    BatchNames names;
    const FilePlan plan = plan_file(0, {source, 0.0, QFileInfo(source).size()}, settings, {}, real_ffmpeg(), names);
    if (!plan.task)
        return std::nullopt;
    return record_of_run(*plan.task, real_ffmpeg());
}

// The times the decoder shows a file's pictures at.
QList<double> shown_times(const QString &path)
{
    QList<double> times;
    const QString text = ffprobe({"-select_streams", "v", "-show_entries", "frame=best_effort_timestamp_time", "-of",
                                  "csv=p=0", path});
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        bool ok = false;
        times << line.trimmed().remove(',').toDouble(&ok);
        if (!ok)
            times.last() = -1.0;
    }
    return times;
}

// AVI puts each picture on its frame grid and no more: re-encoded pieces of a capture that
// dropped frames keep the source's pictures apart as they were, none shown frames late or
// past the piece's end.
void TestContainerCorpus::dropped_frames_keep_their_places()
{
    const QString source = dir.filePath("webcam.avi");
    const auto record = every_four_seconds(source, dir.filePath("webcam-places"));
    QVERIFY(record);
    QVERIFY2(record->fail == 0 && record->success == 3, qPrintable(record->log.join('\n')));
    const QList<double> source_times = shown_times(source);
    for (const SegmentResult &piece : record->results) {
        QList<double> wanted;
        for (const double time : source_times) {
            if (time >= piece.start - 1e-3 && time < piece.end - 1e-3)
                wanted << time - piece.start;
        }
        // Counted from the second picture, within a frame of the grid: AVI shows a piece's first
        // picture from its start, and the sound encoder's delay moves the others by as much as
        // the sound, rounded to the grid.
        const QList<double> shown = shown_times(piece.path);
        QCOMPARE(shown.size(), wanted.size());
        for (qsizetype i = 1; i < shown.size(); ++i)
            QVERIFY2(qAbs(shown[i] - shown[1] - (wanted[i] - wanted[1])) < 0.041,
                     qPrintable(QStringLiteral("%1: picture %2 shown at %3 s, in the source at %4 s")
                                    .arg(piece.name).arg(i).arg(shown[i] - shown[1]).arg(wanted[i] - wanted[1])));
    }
}

void TestContainerCorpus::a_picture_held_through_a_piece_opens_it_data()
{
    QTest::addColumn<QStringList>("make");
    QTest::addColumn<QString>("name");
    QTest::newRow("a slideshow, a picture every ten seconds")
        << lavfi({QStringLiteral("testsrc2=size=160x120:rate=1/10:duration=30"), tone.arg(30)})
               + QStringList{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"}
        << "slideshow.mp4";
    // As screen recorders write them: no picture while the screen stands still, here 5 s of 6.
    QTest::newRow("a screen recording with still stretches")
        << lavfi({pattern.arg(30).arg(20), tone.arg(20)})
               + QStringList{"-vf", "select='lt(mod(t\\,6)\\,1)'", "-fps_mode", "vfr", "-c:v", "libvpx", "-deadline",
                             "realtime", "-cpu-used", "8", "-c:a", "libvorbis"}
        << "screencast.webm";
}

// A piece cut inside a picture held for seconds shows it from its cut: FFmpeg's seek drops
// every picture that begins before the cut. Such pieces once came out as sound alone and were
// said 成功, later failed; a piece inside a still screen began seconds late.
void TestContainerCorpus::a_picture_held_through_a_piece_opens_it()
{
    QFETCH(QStringList, make);
    QFETCH(QString, name);
    const QString source = dir.filePath(name);
    QVERIFY(generate_media(make, source));
    const QString folder = dir.filePath(QStringLiteral("held-") + name);
    const auto record = every_four_seconds(source, folder);
    QVERIFY(record);
    const QString log = record->log.join('\n');
    QVERIFY2(record->fail == 0 && record->success >= 5, qPrintable(log));
    for (const SegmentResult &piece : record->results) {
        const QList<double> times = shown_times(piece.path);
        QVERIFY2(!times.isEmpty() && times.first() < 0.05,
                 qPrintable(piece.name + QStringLiteral(" opens without its picture\n") + log));
    }
    const QStringList problems = verify_problems(source, folder);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n') + '\n' + log));
}

// Re-encoded as progressive pictures, a camcorder's fields would be shown combed.
void TestContainerCorpus::interlaced_pictures_stay_interlaced()
{
    // MPEG-TS lists its streams twice, in its program and on their own.
    const auto field_order = [](const QString &path) {
        return ffprobe({"-select_streams", "v", "-show_entries", "stream=field_order", "-of", "csv=p=0", path})
            .split('\n', Qt::SkipEmptyParts)
            .value(0)
            .trimmed();
    };
    const QString source = dir.filePath("camcorder.m2ts");
    QCOMPARE(field_order(source), QStringLiteral("tt"));
    const auto record = every_four_seconds(source, dir.filePath("camcorder-fields"));
    QVERIFY(record);
    QVERIFY2(record->fail == 0 && record->success == 3, qPrintable(record->log.join('\n')));
    for (const SegmentResult &piece : record->results)
        QCOMPARE(field_order(piece.path), QStringLiteral("tt"));
}

void TestContainerCorpus::cover_art_is_in_every_piece_data()
{
    const QString cover = QStringLiteral("testsrc2=size=64x64:rate=1:duration=1");
    QTest::addColumn<QStringList>("make");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<bool>("as_lengths");
    const QStringList song = lavfi({tone.arg(12), cover}) + QStringList{"-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame",
                                                                       "-c:v", "png", "-frames:v", "1", "-disposition:v", "attached_pic"};
    const QStringList film = lavfi({pattern.arg(25).arg(12), tone.arg(12), cover})
                             + QStringList{"-map", "0:v", "-map", "1:a", "-map", "2:v", "-c:v:0", "libx264", "-preset", "veryfast",
                                           "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:v:1", "mjpeg", "-frames:v:1", "1",
                                           "-disposition:v:1", "attached_pic", "-t", "12"};
    QTest::newRow("MP3, copied") << song << "song-cover.mp3" << true << false;
    QTest::newRow("MP3, re-encoded") << song << "song-cover.mp3" << false << false;
    QTest::newRow("MP3, lengths") << song << "song-cover.mp3" << false << true;
    QTest::newRow("MP4 video, copied") << film << "film-cover.mp4" << true << false;
    QTest::newRow("MP4 video, re-encoded") << film << "film-cover.mp4" << false << false;
    QTest::newRow("MP4 video, lengths") << film << "film-cover.mp4" << false << true;
}

// A song's cover art is in every piece, not only in the one the segment muxer gave it to;
// and a piece without it is no piece of the song that verify passes.
void TestContainerCorpus::cover_art_is_in_every_piece()
{
    QFETCH(QStringList, make);
    QFETCH(QString, name);
    QFETCH(bool, fast);
    QFETCH(bool, as_lengths);
    const QString source = dir.filePath(name);
    QVERIFY(QFileInfo::exists(source) || generate_media(make, source));
    const QString folder = dir.filePath(QStringLiteral("covers-") + QString(QTest::currentDataTag()).replace(' ', '_'));
    const auto record = every_four_seconds(source, folder, fast, as_lengths);
    QVERIFY(record);
    QVERIFY2(record->fail == 0 && record->success == 3, qPrintable(record->log.join('\n')));
    for (const SegmentResult &piece : record->results)
        QVERIFY2(ffprobe({"-show_entries", "stream_disposition=attached_pic", "-of", "csv=p=0", piece.path}).contains('1'),
                 qPrintable(piece.name + QStringLiteral(" has no cover art\n") + record->log.join('\n')));
    QVERIFY2(verify_problems(source, folder).isEmpty(), qPrintable(record->log.join('\n')));

    const QString second = record->results.at(1).path;
    QVERIFY(generate_media({"-i", second, "-map", "0", "-map", "-0:v:" + QString(name.endsWith(".mp3") ? "0" : "1"),
                            "-c", "copy"},
                           second + ".bare." + QFileInfo(second).suffix()));
    QVERIFY(QFile::remove(second) && QFile::rename(second + ".bare." + QFileInfo(second).suffix(), second));
    const QStringList problems = verify_problems(source, folder);
    QVERIFY2(problems.join('\n').contains(QStringLiteral("没有封面图")), qPrintable(problems.join('\n')));
}

void TestContainerCorpus::each_piece_has_its_own_timecode_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("timecode");
    QTest::addColumn<QString>("way");
    QTest::addColumn<QStringList>("wanted");
    // Keyframes every 1.2 s: copied pieces start at 3.6 s and 8.4 s.
    QTest::newRow("MOV, copied") << "camera.mov" << "25" << "01:00:00:00" << "copy"
                                 << QStringList{"01:00:00:00", "01:00:03:15", "01:00:08:10"};
    const QStringList on_the_frames = {"01:00:00:00", "01:00:04:00", "01:00:08:00"};
    QTest::newRow("MOV, re-encoded") << "camera.mov" << "25" << "01:00:00:00" << "exact" << on_the_frames;
    QTest::newRow("MOV, smart") << "camera.mov" << "25" << "01:00:00:00" << "smart" << on_the_frames;
    // Counted at 29.97 frames a second; the display drops two numbers a minute, but not at
    // the tenth.
    QTest::newRow("MP4 at 29.97, drop frame, copied")
        << "camera-ntsc.mp4" << "30000/1001" << "00:59:59;28" << "copy"
        << QStringList{"00:59:59;28", "01:00:03;28", "01:00:07;28"};
}

// A camera numbers its frames, and says when it recorded them; FFmpeg gives every piece the
// number of the source's first frame, and no recording time at all.
void TestContainerCorpus::each_piece_has_its_own_timecode()
{
    QFETCH(QString, name);
    QFETCH(QString, rate);
    QFETCH(QString, timecode);
    QFETCH(QString, way);
    QFETCH(QStringList, wanted);
    const QString source = dir.filePath(name);
    const QString recorded = QStringLiteral("2026-05-01T10:00:00.000000Z");
    QVERIFY(QFileInfo::exists(source)
            || generate_media(lavfi({pattern.arg(rate).arg(12), tone.arg(12)})
                                  + QStringList{"-c:v", "libx264", "-preset", "veryfast", "-g", "30", "-pix_fmt",
                                                "yuv420p", "-c:a", "aac", "-timecode", timecode, "-metadata",
                                                "creation_time=" + recorded},
                              source));
    const auto tag_of = [](const QString &path, const QString &entries) {
        return ffprobe({"-select_streams", "v", "-show_entries", entries, "-of", "csv=p=0", path}).trimmed();
    };
    QCOMPARE(tag_of(source, "stream_tags=timecode"), timecode);
    const QString folder = dir.filePath(QStringLiteral("timecode-") + QString(QTest::currentDataTag()).replace(' ', '_'));
    SplitSettings settings;
    settings.mode = SplitMode::duration;
    settings.segment_duration = 4;
    settings.fast_mode = way != "exact";
    settings.smart = way == "smart";
    settings.output_dir = folder;
    BatchNames names;
    const FilePlan plan = plan_file(0, {source, 0.0, QFileInfo(source).size()}, settings, {}, real_ffmpeg(), names);
    QVERIFY(plan.task);
    const TaskProgress record = record_of_run(*plan.task, real_ffmpeg());
    QVERIFY2(record.fail == 0 && record.success == 3, qPrintable(record.log.join('\n')));
    QStringList timecodes;
    for (const SegmentResult &piece : record.results) {
        timecodes << tag_of(piece.path, "stream_tags=timecode");
        QCOMPARE(tag_of(piece.path, "format_tags=creation_time"), recorded);
    }
    QCOMPARE(timecodes, wanted);
    QVERIFY(verify_problems(source, folder).isEmpty());
}

void TestContainerCorpus::a_cameras_telemetry_is_in_every_piece_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("copied") << "copy";
    QTest::newRow("re-encoded") << "exact";
    QTest::newRow("head and tail, re-encoded") << "trimmed";
}

// A GoPro records its position, speed and motion beside the pictures, a packet a second
// ("gpmd"); each piece holds the seconds it shows, each second once.
void TestContainerCorpus::a_cameras_telemetry_is_in_every_piece()
{
    QFETCH(QString, way);
    const QString source = dir.filePath("GX010001.MP4");
    if (!QFileInfo::exists(source)) {
        // FFmpeg writes no such track of its own; a QuickTime chapter track is one of bytes
        // alone, a packet a chapter, which the MP4 muxer writes under the camera's name.
        QString chapters = QStringLiteral(";FFMETADATA1\n");
        for (int second = 0; second < 12; ++second)
            chapters += QStringLiteral("[CHAPTER]\nTIMEBASE=1/1000\nSTART=%1\nEND=%2\ntitle=%3\n")
                            .arg(second * 1000).arg(second * 1000 + 1000).arg(second);
        const QString list = dir.filePath("seconds.txt");
        QVERIFY(write_file(list, chapters.toUtf8()));
        const QString chaptered = dir.filePath("chaptered.mov");
        QVERIFY(generate_media(lavfi({pattern.arg(30).arg(12), tone.arg(12)})
                                   + QStringList{"-i", list, "-map_chapters", "2", "-map", "0", "-map", "1",
                                                 "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-c:a", "aac"},
                               chaptered));
        QVERIFY(generate_media({"-i", chaptered, "-map", "0:v", "-map", "0:a", "-map", "0:d", "-c", "copy", "-tag:d",
                                "gpmd", "-map_chapters", "-1"},
                               source));
    }
    // In tenths of a second: a piece's own times start up to a few hundredths before its cut.
    const auto telemetry_times = [](const QString &path, double from) {
        QList<qint64> times;
        const QStringList lines = ffprobe({"-select_streams", "d", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                                           path}).split('\n', Qt::SkipEmptyParts);
        for (const QString &line : lines)
            times << qRound64((from + line.toDouble()) * 10);
        return times;
    };
    QCOMPARE(ffprobe({"-select_streams", "d", "-show_entries", "stream=codec_tag_string", "-of", "csv=p=0", source}),
             QStringLiteral("gpmd"));
    // What a copy of the whole file holds: the muxer leaves out a last packet without a length.
    const QString whole = dir.filePath("GX010001-whole.MP4");
    QVERIFY(QFileInfo::exists(whole) || generate_media({"-i", source, "-map", "0", "-c", "copy"}, whole));

    const QString folder = dir.filePath("telemetry-" + way);
    SplitSettings settings;
    settings.mode = SplitMode::duration;
    settings.segment_duration = 4;
    settings.fast_mode = way == "copy";
    if (way == "trimmed") {
        settings.trim_head = 1.5;
        settings.trim_tail = 2.5;
    }
    settings.output_dir = folder;
    BatchNames names;
    const FilePlan plan = plan_file(0, {source, 0.0, QFileInfo(source).size()}, settings, {}, real_ffmpeg(), names);
    QVERIFY(plan.task);
    const TaskProgress record = record_of_run(*plan.task, real_ffmpeg());
    QVERIFY2(record.fail == 0 && record.success >= 3, qPrintable(record.log.join('\n')));
    QList<qint64> pieces_times;
    for (const SegmentResult &piece : record.results)
        pieces_times << telemetry_times(piece.path, piece.start);
    QCOMPARE(pieces_times, telemetry_times(whole, 0));
    QVERIFY(verify_problems(source, folder).isEmpty());
}

void TestContainerCorpus::streams_of_unknown_type_are_left_out()
{
    const QString scenes = dir.filePath("broadcast-scenes.mp4");
    const QString source = dir.filePath("broadcast.ts");
    QVERIFY(make_scene_video(scenes, 3, 2));
    // Silence in the private stream: FFmpeg would take a tone's samples for MP3 frames.
    QVERIFY(generate_media({"-i", scenes, "-f", "lavfi", "-i", tone.arg(6), "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono",
                            "-map", "0:v", "-map", "1:a", "-map", "2:a", "-t", "6", "-c:v", "copy", "-c:a:0", "aac",
                            "-c:a:1", "pcm_s16le"},
                           source));
    QVERIFY(make_streams_unknown(source));
    QVERIFY(describe_media(source).contains(QStringLiteral("Unknown")));

    QCOMPARE(detect_scene_changes(source, real_ffmpeg(), QStringLiteral("medium")).size(), 2);
    const auto checked = build_check_source(source, real_ffmpeg(), nullptr, nullptr);
    QVERIFY(checked);
    QCOMPARE(checked->streams.size(), 2);
    for (const StreamChoice streams : {StreamChoice::all, StreamChoice::video}) {
        SplitSettings settings;
        settings.mode = SplitMode::equal;
        settings.parts = 3;
        settings.streams = streams;
        settings.output_dir = dir.filePath(QStringLiteral("broadcast-%1").arg(int(streams)));
        BatchNames names;
        const FilePlan plan = plan_file(0, {source, 0.0, QFileInfo(source).size()}, settings, {}, real_ffmpeg(), names);
        QVERIFY(plan.task);
        const TaskProgress record = record_of_run(*plan.task, real_ffmpeg());
        QVERIFY2(record.fail == 0 && record.success == 3, qPrintable(record.log.join('\n')));
    }
}

void TestContainerCorpus::mpeg_ts_cut_near_its_start_data()
{
    QTest::addColumn<QString>("lengths");
    QTest::addColumn<bool>("picture_only");
    QTest::addColumn<int>("pieces");
    QTest::newRow("every stream, by lengths") << QStringLiteral("1.5,2.8") << false << 3;
    // Decoding from the start read the picture alone, whose times FFmpeg then counted from
    // its own start, a few frames after the sound's.
    QTest::newRow("picture only, by lengths") << QStringLiteral("1.5,2.8") << true << 3;
    QTest::newRow("picture only, equal parts") << QString() << true << 4;
}

void TestContainerCorpus::mpeg_ts_cut_near_its_start()
{
    QFETCH(QString, lengths);
    QFETCH(bool, picture_only);
    QFETCH(int, pieces);
    const QString source = dir.filePath("late-picture.ts");
    if (!QFileInfo::exists(source)) {
        QVERIFY(generate_media(QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-f", "lavfi", "-i",
                                           "sine=duration=8", "-t", "8", "-c:v", "libx264", "-preset", "veryfast", "-g",
                                           "60", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                               source));
    }
    SplitSettings settings;
    settings.mode = lengths.isEmpty() ? SplitMode::equal : SplitMode::manual;
    settings.timestamps = lengths;
    settings.parts = pieces;
    settings.streams = picture_only ? StreamChoice::video : StreamChoice::all;
    settings.fast_mode = false;
    settings.output_dir = dir.filePath(QStringLiteral("late-picture-%1").arg(QTest::currentDataTag()));
    BatchNames names;
    const FilePlan plan = plan_file(0, {source, 0.0, QFileInfo(source).size()}, settings, {}, real_ffmpeg(), names);
    QVERIFY(plan.task);
    const TaskProgress record = record_of_run(*plan.task, real_ffmpeg());
    QVERIFY2(record.fail == 0 && record.success == pieces, qPrintable(record.log.join('\n')));
}

QTEST_GUILESS_MAIN(TestContainerCorpus)
#include "test_container_corpus.moc"
