// Real files made by others, cut by the built xiujian-cli in every mode and checked here with
// FFmpeg and ffprobe alone: packet checksums for copied pieces, decoded frames (counted and
// compared by a 16x16 gray fingerprint) for every piece, decoded samples for sound. The program's
// own `verify` must then agree with that check. scripts/corpus.sh fetches the files.
#include "text_util.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// Rows that fail on the program as it is, each with the fault that makes it fail. A row listed
// here that passes prints "KNOWN FAULT GONE", so that its entry can be taken out.
// Modes as in the row names; "*" stands for every row of the file.
struct KnownFault {
    const char *file;
    QStringList modes;
    const char *why;
};
const QList<KnownFault> known_faults = {
    // The source's edit list ends before its last picture, which FFmpeg then marks to be
    // discarded; the segment muxer writes no edit list that ends early, so the last copied piece
    // shows that picture (verify counts it as the source shows it, as the split's check does).
    {"movie-hello.mp4", {"every", "whole", "parts"}, "a copied last piece shows the picture the source's edit list hides"},
    // The edit list hides the MP3's 1,105 samples of delay (69 ms at 16 kHz); the piece copied
    // whole plays them, where an AAC piece's priming is one frame.
    {"cockatoo.mp4", {"whole"}, "the first copied piece plays the MP3 delay the source's edit list hid"},
};

struct CorpusFile {
    const char *name;
    bool has_video;
    // Re-encoding 1024x768 into VP9 costs about a minute of both cores per row: such a file is
    // cut with --exact only by --every and --parts.
    bool every_exact_row = true;
};

// What each file is: see scripts/corpus.sh for where it comes from.
const CorpusFile corpus_files[] = {
    {"display-dual-monitors.webm", true, false}, // VP8 screencast, 1024x768, no sound, 15 fps
    {"oa4_launch.webm", true},            // VP8 + Vorbis, video starts at 0.003 s, 2 keyframes
    {"anim-1.mov", true},                 // Motion JPEG in QuickTime, every frame a keyframe
    {"homer.avi", true},                  // Indeo 3 in AVI
    {"alea.mpg", true},                   // MPEG-1 elementary stream whose header claims 0.018 s
    {"theora-vorbis.ogv", true},          // Theora + Vorbis in Ogg (composed)
    {"xvid-packed.avi", true},            // Xvid with packed B-frames + MP3 (composed)
    {"two-languages.mkv", true},          // H.264, Vorbis chi + eng, SRT subtitles (composed)
    {"two-languages.mp4", true},          // H.264 with B-frames, AAC chi + eng, mov_text (composed)
    {"vfr.mp4", true},                    // variable frame rate H.264 + AAC (composed)
    {"late-video.mp4", true},             // video starts at 0.5 s, sound at 0 (composed)
    {"launch.ts", true},                  // H.264 with B-frames + AAC in MPEG-TS (composed)
    {"launch-dvd.mpg", true},             // MPEG-2 + MP2 in MPEG-PS, as on a DVD (composed)
    {"cockatoo.mp4", true},               // H.264 4:4:4 + MP3; decoded from its later keyframes, it errs
    {"cityCC0.mpg", true},                // MPEG-2 in MPEG-PS, 720x405 (an odd height), no sound
    {"movie-hello.mp4", true},            // H.264 + AAC; the edit list hides the last picture
    {"phone.mp4", true},                  // a phone's 1080p H.264 + AAC, 1.6 s
    {"realmedia.rmvb", true},             // RealVideo 1 + AC-3 in RealMedia: its pieces are MP4
    {"old-phone.3gp", true},              // H.263 + AMR-NB in 3GP, an old phone's
    {"windows-media.asf", true},          // WMV 8 + WMA 2 in ASF; its sound stops for 1.1 s, ends 2 s after the picture
    {"renpyallstars.ogg", false},         // Vorbis, 45 s
    {"sunflower-slow-drag.ogg", false},   // Vorbis, 194 s, 3.9 MB
    {"illurock.opus", false},             // Opus in Ogg, mono
    {"house_lo.mp3", false},              // MP3, 11025 Hz mono
    {"house_lo.wav", false},              // unsigned 8-bit PCM in WAV
    {"bell.aiff", false},                 // big-endian 16-bit PCM in AIFF
    {"alarm-clock-elapsed.oga", false},   // Vorbis from a sound theme
    {"speech.ogg", false},                // Vorbis, mono, 2 s, more short blocks than long
    {"voice.amr", false},                 // AMR-NB voice memo (the 3GP's); re-encoded pieces are M4A
    {"musepack.mpc", false},              // Musepack SV8 from mpcenc; FFmpeg writes none: pieces are FLAC
    {"speex.spx", false},                 // Speex in Ogg from speexenc, 16 kHz mono
    {"twolame.mp2", false},               // MPEG audio layer II from twolame
};

QString corpus_dir()
{
    const QString folder = qEnvironmentVariable("XIUJIAN_CORPUS_DIR");
    return folder.isEmpty() ? QStringLiteral(XIUJIAN_CORPUS_DIR) : folder;
}

struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString &program, const QStringList &arguments, int time_limit_ms = 600000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(time_limit_ms)) {
        process.kill();
        process.waitForFinished();
    }
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {status, process.readAllStandardOutput(), process.readAllStandardError()};
}

struct Packet {
    qint64 size = 0;
    QByteArray crc;
    bool key = false;

    bool operator==(const Packet &other) const { return size == other.size && crc == other.crc; }
};

// What FFmpeg and ffprobe read from one file, every stream of it.
struct Media {
    QStringList kinds;                 // codec_type of each stream, in order
    QString video_codec;               // codec_name of the first video stream
    QList<QList<Packet>> packets;      // each stream's packets as a copy lists them
    QList<QByteArray> pictures;        // the first video stream's decoded frames, 16x16 gray
    QList<double> picture_times;       // and their times
    QHash<int, qint64> samples;        // decoded samples of each audio stream, by stream index
    qint64 largest_sound_frame = 0;    // the most samples one decoded sound frame held
    double duration = 0;               // the end of the last frame of any stream
    QString error;
};

// "key=value|key=value" as ffprobe's compact writer prints a line.
QHash<QByteArray, QByteArray> fields(const QByteArray &line)
{
    QHash<QByteArray, QByteArray> map;
    for (const QByteArray &pair : line.split('|')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals > 0)
            map.insert(pair.left(equals), pair.mid(equals + 1));
    }
    return map;
}

// Lines of `-f framecrc`: "stream, dts, pts, duration, size, checksum[, F=0xN]"; F is printed
// only when the flags are not exactly "key".
void read_packets(const QByteArray &text, Media &media)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> parts = line.split(',');
        if (parts.size() < 6)
            continue;
        const int stream = parts.at(0).trimmed().toInt();
        Packet packet{parts.at(4).trimmed().toLongLong(), parts.at(5).trimmed(), true};
        for (qsizetype i = 6; i < parts.size(); ++i)
            if (parts.at(i).trimmed().startsWith("F="))
                packet.key = parts.at(i).trimmed().mid(2).toUInt(nullptr, 16) & 1;
        while (media.packets.size() <= stream)
            media.packets.append(QList<Packet>());
        // MP4 fills the time between two subtitle cues with empty text samples (two bytes) of
        // its own: they are no part of what was cut.
        if (stream < media.kinds.size() && media.kinds.at(stream) == QLatin1String("subtitle") && packet.size <= 2)
            continue;
        media.packets[stream].append(packet);
    }
}

Media read_media(const QString &path, bool with_packets)
{
    Media media;
    const Run probe = run(QStringLiteral("ffprobe"),
                          {"-v", "error", "-show_entries",
                           "stream=codec_type,codec_name:frame=media_type,stream_index,best_effort_timestamp_time,"
                           "pkt_duration_time,nb_samples:format=start_time",
                           "-of", "compact=p=0", path});
    if (probe.status != 0) {
        media.error = QStringLiteral("ffprobe failed on %1: %2").arg(path, QString::fromUtf8(probe.err.right(300)));
        return media;
    }
    bool first_video_seen = false;
    int first_video = -1;
    double start = 0;
    for (const QByteArray &line : probe.out.split('\n')) {
        const auto map = fields(line);
        if (map.contains("start_time")) {
            start = map.value("start_time").toDouble();
            continue;
        }
        if (map.contains("codec_type")) {
            media.kinds.append(QString::fromLatin1(map.value("codec_type")));
            if (media.kinds.last() == QLatin1String("video") && media.video_codec.isEmpty())
                media.video_codec = QString::fromLatin1(map.value("codec_name"));
            continue;
        }
        if (!map.contains("media_type"))
            continue;
        const int stream = map.value("stream_index").toInt();
        bool timed = false;
        const double time = map.value("best_effort_timestamp_time").toDouble(&timed);
        const double length = map.value("pkt_duration_time").toDouble();
        if (timed)
            media.duration = std::max(media.duration, time + length);
        if (map.value("media_type") == "video") {
            if (!first_video_seen) {
                first_video_seen = true;
                first_video = stream;
            }
            if (stream == first_video)
                media.picture_times.append(time);
        } else if (map.value("media_type") == "audio") {
            const qint64 count = map.value("nb_samples").toLongLong();
            media.samples[stream] += count;
            media.largest_sound_frame = std::max(media.largest_sound_frame, count);
        }
    }
    // FFmpeg's timeline, which plans and cuts count by, starts at the file's start (MPEG-TS and
    // MPEG-PS start seconds into their clock).
    for (double &time : media.picture_times)
        time -= start;
    media.duration -= start;
    if (media.kinds.contains(QLatin1String("video"))) {
        const Run decode = run(QStringLiteral("ffmpeg"),
                               {"-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
                                "-vf", "scale=16:16:flags=area,format=gray", "-f", "rawvideo", "-"});
        for (qsizetype at = 0; at + 256 <= decode.out.size(); at += 256)
            media.pictures.append(decode.out.mid(at, 256));
        if (decode.status != 0)
            media.error = QStringLiteral("decoding %1 failed: %2").arg(path, QString::fromUtf8(decode.err.right(300)));
    }
    if (with_packets) {
        const Run list = run(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", path, "-map", "0", "-c",
                                                        "copy", "-copyinkf", "-f", "framecrc", "-"});
        if (list.status != 0)
            media.error = QStringLiteral("listing packets of %1 failed: %2").arg(path, QString::fromUtf8(list.err.right(300)));
        read_packets(list.out, media);
        while (media.packets.size() < media.kinds.size())
            media.packets.append(QList<Packet>());
    }
    return media;
}

// Mean absolute difference of two fingerprints, in gray levels.
double distance(const QByteArray &a, const QByteArray &b)
{
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::abs(int(quint8(a.at(i))) - int(quint8(b.at(i))));
    return sum / double(a.size());
}

// A decoded picture is the source's picture `at` when it is close to it and no farther from it
// than from the pictures beside it (a still scene has equal neighbours).
bool same_picture(const QByteArray &picture, const QList<QByteArray> &source, qsizetype at)
{
    if (at < 0 || at >= source.size())
        return false;
    const double here = distance(picture, source.at(at));
    for (const qsizetype beside : {at - 1, at + 1})
        if (beside >= 0 && beside < source.size() && distance(picture, source.at(beside)) + 0.25 < here)
            return false;
    return here <= 8.0;
}

qsizetype find_run(const QList<Packet> &source, const QList<Packet> &run, qsizetype from)
{
    for (qsizetype at = from; at + run.size() <= source.size(); ++at)
        if (std::equal(run.begin(), run.end(), source.begin() + at))
            return at;
    return -1;
}

struct Piece {
    QString path;
    double start = 0;
    double end = 0;
    bool copied = false;
};

// The check itself: every fault found, in words; empty when the pieces are the source.
QStringList check_pieces(const Media &source, const QList<Piece> &pieces)
{
    QStringList faults;
    QList<qsizetype> packet_at(source.kinds.size(), 0);
    bool all_copied = true;
    qsizetype picture_at = 0;
    QHash<int, qint64> samples;
    qint64 pieces_sound_frame = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const Piece &piece = pieces.at(i);
        const QString name = QStringLiteral("piece %1 (%2)").arg(i + 1).arg(piece.copied ? "copy" : "re-encoded");
        const Media media = read_media(piece.path, piece.copied);
        if (!media.error.isEmpty())
            faults << name + QStringLiteral(": ") + media.error;
        if (media.kinds != source.kinds)
            faults << name + QStringLiteral(" holds streams %1, the source %2")
                                 .arg(media.kinds.join(','), source.kinds.join(','));
        // Copied packets: found in the source, in order, right after the previous piece's.
        if (piece.copied && media.kinds == source.kinds) {
            for (qsizetype s = 0; s < source.kinds.size(); ++s) {
                const QList<Packet> &own = media.packets.at(s);
                if (own.isEmpty())
                    continue;
                const qsizetype at = find_run(source.packets.at(s), own, packet_at.at(s));
                if (at < 0)
                    faults << name + QStringLiteral(": stream %1's %2 packets are not a run of the source's after packet %3")
                                         .arg(s).arg(own.size()).arg(packet_at.at(s));
                else if (all_copied && at != packet_at.at(s))
                    faults << name + QStringLiteral(": stream %1 skips source packets %2..%3")
                                         .arg(s).arg(packet_at.at(s)).arg(at - 1);
                else
                    packet_at[s] = at + own.size();
                if (source.kinds.at(s) == QLatin1String("video") && !own.constFirst().key)
                    faults << name + QStringLiteral(": its first video packet is no keyframe");
            }
        }
        all_copied = all_copied && piece.copied;
        // libtheora leaves a picture equal to the one before out, and the one before is shown
        // until the next one's time: such a piece is placed by time, its first picture the
        // source's first at or after its start, its last the source's last before its end.
        const bool held = !piece.copied && media.video_codec == QLatin1String("theora");
        const auto picture_from = [&](double time) {
            return std::lower_bound(source.picture_times.begin(), source.picture_times.end(), time - 2e-6)
                   - source.picture_times.begin();
        };
        if (!source.pictures.isEmpty() && held && !media.pictures.isEmpty()) {
            const qsizetype first = picture_from(piece.start);
            const qsizetype last = picture_from(piece.end) - 1;
            if (!same_picture(media.pictures.constFirst(), source.pictures, first))
                faults << name + QStringLiteral(": first picture is not source picture %1").arg(first);
            if (!same_picture(media.pictures.constLast(), source.pictures, last))
                faults << name + QStringLiteral(": last picture is not source picture %1").arg(last);
            if (first != picture_at)
                faults << name + QStringLiteral(" starts at source picture %1, the piece before ends before %2")
                                     .arg(first).arg(picture_at);
            picture_at = last + 1;
        } else if (!source.pictures.isEmpty()) {
            // Pictures: one for one, each piece taking up where the previous one stopped.
            const qsizetype count = media.pictures.size();
            if (count == 0) {
                faults << name + QStringLiteral(" decodes to no picture");
            } else {
                if (!same_picture(media.pictures.constFirst(), source.pictures, picture_at))
                    faults << name + QStringLiteral(": first picture is not source picture %1").arg(picture_at);
                if (!same_picture(media.pictures.constLast(), source.pictures, picture_at + count - 1))
                    faults << name + QStringLiteral(": last picture is not source picture %1").arg(picture_at + count - 1);
                // The planned place: the first source picture at or after the piece's start
                // (a start rounded to the microsecond may lie just after its picture).
                const qsizetype planned = picture_from(piece.start);
                if (i > 0 && planned != picture_at)
                    faults << name + QStringLiteral(" starts with source picture %1 (%2 s), planned at %3 s (picture %4)")
                                         .arg(picture_at)
                                         .arg(fixed_decimals(source.picture_times.value(picture_at), 3),
                                              fixed_decimals(piece.start, 3))
                                         .arg(planned);
            }
            picture_at += count;
        }
        for (auto it = media.samples.cbegin(); it != media.samples.cend(); ++it)
            samples[it.key()] += it.value();
        pieces_sound_frame = std::max(pieces_sound_frame, media.largest_sound_frame);
    }
    if (all_copied)
        for (qsizetype s = 0; s < source.kinds.size(); ++s)
            if (packet_at.at(s) != source.packets.at(s).size())
                faults << QStringLiteral("stream %1: the pieces hold %2 of the source's %3 packets")
                              .arg(s).arg(packet_at.at(s)).arg(source.packets.at(s).size());
    if (!source.pictures.isEmpty() && picture_at != source.pictures.size())
        faults << QStringLiteral("the pieces decode to %1 pictures, the source to %2")
                      .arg(picture_at).arg(source.pictures.size());
    // Copied sound may differ by one sound frame per join, and a file copied whole by one at
    // its ends (the AAC priming an MP4's edit list hid, the samples Ogg's last page trimmed). A
    // re-encoded piece ends on a whole frame of its encoder, and where the container cannot
    // mark the encoder's delay (MP3 in AVI: 1105 samples) that delay is heard too: under two
    // frames a piece.
    // A re-encoded piece's frame is its encoder's: AAC's 1,024 samples from an AMR voice memo's 160.
    const qint64 frames = all_copied ? std::max<qint64>(1, qint64(pieces.size()) - 1) : 2 * qint64(pieces.size());
    const qint64 slack = frames * (all_copied ? source.largest_sound_frame
                                              : std::max(source.largest_sound_frame, pieces_sound_frame));
    for (auto it = source.samples.cbegin(); it != source.samples.cend(); ++it)
        if (std::abs(samples.value(it.key()) - it.value()) > slack)
            faults << QStringLiteral("stream %1: the pieces decode to %2 samples, the source to %3 (allowed %4)")
                          .arg(it.key()).arg(samples.value(it.key())).arg(it.value()).arg(slack);
    return faults;
}

QString known_fault(const QString &file, const QString &mode)
{
    for (const KnownFault &fault : known_faults)
        if (file == QLatin1String(fault.file) && (fault.modes.contains(mode) || fault.modes.contains(QStringLiteral("*"))))
            return QString::fromUtf8(fault.why);
    return {};
}

} // namespace

class TestCorpus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void split_and_check_data();
    void split_and_check();

private:
    QHash<QString, Media> sources;
};

void TestCorpus::initTestCase()
{
    QVERIFY(QFileInfo::exists(QStringLiteral(XIUJIAN_CLI)));
    QStringList missing;
    for (const CorpusFile &file : corpus_files)
        if (!QFileInfo::exists(corpus_dir() + QLatin1Char('/') + QLatin1String(file.name)))
            missing << QLatin1String(file.name);
    if (!missing.isEmpty()) {
        const QString message = QStringLiteral("the corpus is missing in %1 (%2); fetch it with: bash scripts/corpus.sh")
                                    .arg(corpus_dir(), missing.join(QStringLiteral(", ")));
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL(qPrintable(message));
        QSKIP(qPrintable(message));
    }
    for (const CorpusFile &file : corpus_files) {
        const QString path = corpus_dir() + QLatin1Char('/') + QLatin1String(file.name);
        Media media = read_media(path, true);
        QVERIFY2(media.error.isEmpty(), qPrintable(media.error));
        QCOMPARE(!media.pictures.isEmpty(), file.has_video);
        QCOMPARE(media.pictures.size(), media.picture_times.size());
        sources.insert(QLatin1String(file.name), media);
    }
}

void TestCorpus::split_and_check_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("arguments");
    for (const CorpusFile &file : corpus_files) {
        const QString name = QLatin1String(file.name);
        const double length = sources.value(name).duration;
        const qint64 size = QFileInfo(corpus_dir() + QLatin1Char('/') + name).size();
        // Lengths that give each file three to six pieces.
        const QString every = QString::number(std::max<qint64>(1, std::llround(length / 4)));
        const QString megabytes = QString::number(std::max<qint64>(1, std::llround(size / 4.0 / 1e6)));
        QList<QPair<QString, QStringList>> modes = {
            {"every", {"--every", every}},
            // Longer than the file: one piece, the whole of it.
            {"whole", {"--every", QString::number(std::llround(length) + 60)}},
            {"parts", {"--parts", "4"}},
            {"lengths", {"--lengths", fixed_decimals(length * 0.2, 2) + ',' + fixed_decimals(length * 0.3, 2)}},
            {"size", {"--size", megabytes}},
            {"head-tail", {"--head", fixed_decimals(length * 0.15, 2), "--tail", fixed_decimals(length * 0.15, 2),
                           "--parts", "3"}},
        };
        if (file.has_video)
            modes.append({"scenes", {"--scenes", "adaptive"}});
        for (const auto &[mode, arguments] : modes) {
            QTest::addRow("%s %s", file.name, qPrintable(mode)) << name << mode << arguments;
            // Cut on the frames asked for, re-encoding only around the cuts (H.264; other
            // pictures fall back to keyframes).
            if (file.has_video && mode == QLatin1String("every"))
                QTest::addRow("%s every smart", file.name) << name << QStringLiteral("every smart")
                                                          << arguments + QStringList{"--smart"};
            if (!file.every_exact_row && mode != QLatin1String("every") && mode != QLatin1String("parts"))
                continue;
            QTest::addRow("%s %s exact", file.name, qPrintable(mode))
                << name << mode + QStringLiteral(" exact") << arguments + QStringList{"--exact"};
        }
    }
}

void TestCorpus::split_and_check()
{
    QFETCH(QString, file);
    QFETCH(QString, mode);
    QFETCH(QStringList, arguments);
    QTemporaryDir output;
    QVERIFY(output.isValid());
    const QString path = corpus_dir() + QLatin1Char('/') + file;
    const Run split = run(QStringLiteral(XIUJIAN_CLI),
                          QStringList{"split"} + arguments + QStringList{"--manifest", "--json", "-o", output.path(), path});

    // A file without a scene change has no scene plan: the program says so and cuts nothing.
    if (mode.startsWith(QLatin1String("scenes")) && split.status != 0
        && QString::fromUtf8(split.err).contains(QStringLiteral("检测到 0 个场景切换点"))) {
        qInfo("no scene change found: nothing cut");
        QVERIFY(QDir(output.path()).isEmpty());
        return;
    }
    QStringList faults;
    if (split.status != 0)
        faults << QStringLiteral("split exited %1: %2").arg(split.status).arg(QString::fromUtf8(split.err.right(400)));
    const QStringList manifests = QDir(output.path()).entryList({"*_manifest.json"}, QDir::Files);
    QString manifest_path;
    QList<Piece> pieces;
    if (manifests.size() != 1) {
        faults << QStringLiteral("%1 manifests written").arg(manifests.size());
    } else {
        manifest_path = output.path() + QLatin1Char('/') + manifests.constFirst();
        QFile manifest(manifest_path);
        QVERIFY(manifest.open(QIODevice::ReadOnly));
        const QJsonArray listed = QJsonDocument::fromJson(manifest.readAll()).object().value("pieces").toArray();
        for (const QJsonValue &value : listed) {
            const QJsonObject object = value.toObject();
            pieces.append({output.path() + QLatin1Char('/') + object.value("name").toString(),
                           object.value("start").toDouble(), object.value("end").toDouble(),
                           object.value("method").toString() == QLatin1String("copy")});
        }
        if (pieces.isEmpty())
            faults << QStringLiteral("the manifest lists no piece");
        faults << check_pieces(sources.value(file), pieces);
    }
    QStringList methods;
    for (const Piece &piece : pieces)
        methods << (piece.copied ? QStringLiteral("copy") : QStringLiteral("re-encode"));
    qInfo().noquote() << pieces.size() << "pieces:" << methods.join(',');

    // The program's own check must reach the same verdict.
    if (!manifest_path.isEmpty()) {
        const Run verify = run(QStringLiteral(XIUJIAN_CLI), {"verify", manifest_path});
        const bool passed = verify.status == 0;
        if (passed != faults.isEmpty())
            faults << (passed ? QStringLiteral("verify passed the pieces")
                              : QStringLiteral("verify failed pieces this check found right (exit %1): %2")
                                    .arg(verify.status).arg(QString::fromUtf8(verify.out.right(600))));
    }
    for (const QString &fault : faults)
        qInfo().noquote() << "FAULT" << fault;
    const QString why = known_fault(file, mode);
    if (!why.isEmpty() && faults.isEmpty()) {
        // Mended since the table was written: say so, so that the entry can go.
        qInfo().noquote() << "KNOWN FAULT GONE" << file << mode << "—" << why;
        return;
    }
    if (!why.isEmpty())
        QEXPECT_FAIL("", qPrintable(why), Abort);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

QTEST_GUILESS_MAIN(TestCorpus)
#include "test_corpus.moc"
