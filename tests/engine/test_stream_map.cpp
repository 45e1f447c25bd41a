/*
 * Checks how a list of media streams and a container extension become FFmpeg map, codec and
 * bitstream filter arguments, and which streams are reported as left out. The stream lists are
 * built by hand, so the mapping tests need no media file or FFmpeg run; only the tracker module
 * test writes a file, into a temporary directory. Table rows give the input beside the exact
 * expected result, and the test function of the same name fetches one row at a time. Arguments are
 * compared as one joined string, so a change in their order fails a row too.
 */
#include "stream_map.h"
#include "media.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Lets a StreamChoice travel through a test table column, which stores its values as QVariant.
Q_DECLARE_METATYPE(StreamChoice)

namespace {

// Fills the first five members by position, so the order here must follow the declaration of
// MediaStream. Tag and timecode keep their defaults and are set afterwards where a test needs
// them.
MediaStream stream(int index, StreamType type, const QString &codec, const QString &language = {},
                   bool attached_pic = false)
{
    return {index, type, codec, language, attached_pic};
}

// A film as people keep it in Matroska: two sound tracks, subtitles, a font, cover art.
const QList<MediaStream> film = {
    stream(0, StreamType::video, "h264"),
    stream(1, StreamType::audio, "aac", "chi"),
    stream(2, StreamType::audio, "aac", "eng"),
    stream(3, StreamType::subtitle, "subrip", "chi"),
    stream(4, StreamType::attachment, "ttf"),
    stream(5, StreamType::video, "png", {}, true),
};

// The cover is the only video stream here, so it is v:0; in the film a real picture comes first
// and the cover is v:1.
const QList<MediaStream> song = {
    stream(0, StreamType::audio, "mp3"),
    stream(1, StreamType::video, "mjpeg", {}, true),
};

MediaStream data_stream(int index, const QString &tag)
{
    MediaStream data = stream(index, StreamType::data, "bin_data");
    data.tag = tag;
    return data;
}

// The indexes are fixed and need not match the position in a row's list, which shows that left-out
// streams are reported by their own index.
const MediaStream telemetry = data_stream(3, "gpmd");
const MediaStream chapter_text = data_stream(4, "text");

// Moves a cue that starts before zero to zero and shortens it by the same amount, so its end stays
// put: pts -500 with duration 2000 becomes 0 and 1500. A cue that would end before zero keeps
// duration 1, and a duration of 0 stays 0. The backslashes keep FFmpeg from reading the commas as
// filter separators; the raw string passes them on unchanged.
const QString cue_clamp =
    R"(setts=pts=max(PTS\,0):dts=max(DTS\,0):duration=if(DURATION\,max(DURATION+min(PTS\,0)\,1)\,0))";

} // namespace

// Qt Test finds the private slots by name and runs each _data slot first to fill the table for its
// partner, so the two names must change together.
class TestStreamMap : public QObject {
    Q_OBJECT

private slots:
    void containers_data();
    void containers();
    void left_out_lines_name_each_stream();
    void copy_keeps_cover_art_at_zero();
    void a_choice_keeps_one_kind_data();
    void a_choice_keeps_one_kind();
    void tracker_modules_data();
    void tracker_modules();
};

void TestStreamMap::containers_data()
{
    QTest::addColumn<QList<MediaStream>>("streams");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QList<int>>("left_out"); // stream indexes

    // Capital V matches video streams except attached pictures, while small v counts them too. The
    // trailing question mark lets FFmpeg go on when nothing matches.
    QTest::newRow("film into MKV: subtitles and fonts copied, cover art out")
        << film << "mkv"
        << "-map 0:V? -map 0:a? -map 0:s? -c:s copy -bsf:s " + cue_clamp + " -map 0:t? -c:t copy"
        << QList<int>{5};
    // The upper-case extension checks that case does not matter. The cover is mapped by its place
    // among all video streams, hence v:1.
    QTest::newRow("film into MP4: subtitles as mov_text, cover art after the picture")
        << film << "MP4"
        << "-map 0:V? -map 0:a? -map 0:s? -c:s mov_text -map 0:v:1 -c:v:1 copy -bsf:v:1 setts=ts=0"
        << QList<int>{4};
    QTest::newRow("film into WebM: subtitles as WebVTT")
        << film << "webm" << "-map 0:V? -map 0:a? -map 0:s? -c:s webvtt" << QList<int>{4, 5};
    QTest::newRow("film into AVI: pictures and sound only")
        << film << "avi" << "-map 0:V? -map 0:a?" << QList<int>{3, 4, 5};
    QTest::newRow("film into FLV: one picture, one sound")
        << film << "flv" << "-map 0:V:0? -map 0:a:0?" << QList<int>{2, 3, 4, 5};
    QTest::newRow("film into a container nobody knows")
        << film << "xyz" << "-map 0:V? -map 0:a?" << QList<int>{3, 4, 5};
    QTest::newRow("MP3 with cover art keeps it")
        << song << "mp3" << "-map 0:a:0? -map 0:v:0 -c:v:0 copy -bsf:v:0 setts=ts=0" << QList<int>{};
    QTest::newRow("Ogg cannot hold cover art") << song << "ogg" << "-map 0:a?" << QList<int>{1};
    QTest::newRow("WAV holds one sound track")
        << QList<MediaStream>{stream(0, StreamType::audio, "pcm_s16le"), stream(1, StreamType::audio, "pcm_s16le")}
        << "wav" << "-map 0:a:0?" << QList<int>{1};
    QTest::newRow("Theora and Vorbis in Ogg")
        << QList<MediaStream>{stream(0, StreamType::video, "theora"), stream(1, StreamType::audio, "vorbis")}
        << "ogg" << "-map 0:V? -map 0:a?" << QList<int>{};
    // Input and output are counted separately: the PGS track s:1 is dropped, so input s:2 becomes
    // output s:1, and its codec option must use the output number.
    QTest::newRow("MP4 subtitles of three kinds: each its own way")
        << QList<MediaStream>{stream(0, StreamType::video, "h264"), stream(1, StreamType::subtitle, "mov_text"),
                              stream(2, StreamType::subtitle, "hdmv_pgs_subtitle", "eng"),
                              stream(3, StreamType::subtitle, "subrip")}
        << "mp4"
        << "-map 0:V? -map 0:s:0 -c:s:0 copy -bsf:s:0 " + cue_clamp + " -map 0:s:2 -c:s:1 mov_text"
        << QList<int>{2};
    QTest::newRow("MKV takes mov_text as SubRip")
        << QList<MediaStream>{stream(0, StreamType::video, "h264"), stream(1, StreamType::subtitle, "mov_text")}
        << "mkv" << "-map 0:V? -map 0:s? -c:s srt" << QList<int>{};
    // Chapter text, index 4, is neither mapped nor listed as left out; only the stream at index 2
    // is reported.
    QTest::newRow("phone MOV: time code out, chapter text silent")
        << QList<MediaStream>{stream(0, StreamType::video, "h264"), stream(1, StreamType::audio, "aac"),
                              stream(2, StreamType::data, "none"), chapter_text}
        << "mov" << "-map 0:V? -map 0:a?" << QList<int>{2};
    // The telemetry is d:1 because the uncopied data stream before it counts as d:0. The noise
    // filter drops its packets with a negative pts.
    QTest::newRow("GoPro MP4: its telemetry copied")
        << QList<MediaStream>{stream(0, StreamType::video, "h264"), stream(1, StreamType::audio, "aac"),
                              stream(2, StreamType::data, "none"), telemetry, chapter_text}
        << "MP4" << R"(-map 0:V? -map 0:a? -map 0:d:1 -c:d copy -bsf:d noise=drop=lt(pts\,0))" << QList<int>{2};
    QTest::newRow("GoPro MP4 into Matroska: its telemetry out")
        << QList<MediaStream>{stream(0, StreamType::video, "h264"), telemetry} << "mkv" << "-map 0:V?"
        << QList<int>{3};
    QTest::newRow("unknown streams: FFmpeg's own choice")
        << QList<MediaStream>{} << "mkv" << "" << QList<int>{};
}

void TestStreamMap::containers()
{
    QFETCH(QList<MediaStream>, streams);
    QFETCH(QString, ext);
    QFETCH(QString, arguments);
    QFETCH(QList<int>, left_out);
    const StreamMap map = map_streams(streams, ext);
    QCOMPARE(map.arguments.join(' '), arguments);
    QList<int> left_out_indexes;
    for (const MediaStream &stream : map.left_out)
        left_out_indexes << stream.index;
    QCOMPARE(left_out_indexes, left_out);
}

void TestStreamMap::left_out_lines_name_each_stream()
{
    QCOMPARE(left_out_lines({}, "mkv"), QStringList());
    QCOMPARE(left_out_lines(map_streams(film, "avi").left_out, "avi"),
             QStringList(QStringLiteral("  这些流无法放进 AVI 片段，已略过：#0:3 字幕 subrip（chi）、#0:4 附件 ttf、#0:5 封面图 png")));
    // QuickTime's metadata track: FFmpeg knows no codec for it, and no copy takes it as it is.
    QList<MediaStream> camera = {stream(0, StreamType::video, "h264"), stream(1, StreamType::audio, "aac"),
                                 stream(2, StreamType::data, "none")};
    QCOMPARE(left_out_lines(uncopyable_streams(camera), "mp4", true),
             QStringList(QStringLiteral("  这些流无法原样复制，已略过：#0:2 数据流 none")));
    // A camera's timecode track is written anew, not lost.
    camera[2].timecode = QStringLiteral("01:00:00:00");
    // The stream with a timecode now gets its own line, so a second data stream without one is
    // added to keep the ordinary left-out line in the result.
    camera << stream(3, StreamType::data, "none");
    QCOMPARE(left_out_lines(uncopyable_streams(camera), "mov", true),
             (QStringList{QStringLiteral("  这些流无法原样复制，已略过：#0:3 数据流 none"),
                          QStringLiteral("  时间码轨（#0:2）每段重新写入，从这一段第一帧的时间码起")}));
}

void TestStreamMap::copy_keeps_cover_art_at_zero()
{
    QCOMPARE(copy_filters(film).join(' '), QStringLiteral("-bsf:v:1 setts=ts=0"));
    QCOMPARE(copy_filters(song).join(' '), QStringLiteral("-bsf:v:0 setts=ts=0"));
    QVERIFY(copy_filters({stream(0, StreamType::video, "h264"), stream(1, StreamType::audio, "aac")}).isEmpty());
}

void TestStreamMap::a_choice_keeps_one_kind_data()
{
    QTest::addColumn<QList<MediaStream>>("streams");
    QTest::addColumn<StreamChoice>("choice");
    QTest::addColumn<QList<int>>("kept"); // stream indexes
    QTest::newRow("film, all") << film << StreamChoice::all << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("film, video: no cover art, no subtitles") << film << StreamChoice::video << QList<int>{0};
    QTest::newRow("film, audio: both tracks") << film << StreamChoice::audio << QList<int>{1, 2};
    // An empty result is valid: nothing falls back to the sound track.
    QTest::newRow("song, video: a cover is no video") << song << StreamChoice::video << QList<int>{};
    QTest::newRow("song, audio") << song << StreamChoice::audio << QList<int>{0};
}

void TestStreamMap::a_choice_keeps_one_kind()
{
    QFETCH(QList<MediaStream>, streams);
    QFETCH(StreamChoice, choice);
    QFETCH(QList<int>, kept);
    QList<int> indexes;
    for (const MediaStream &stream : chosen_streams(streams, choice))
        indexes.append(stream.index);
    QCOMPARE(indexes, kept);
}

void TestStreamMap::tracker_modules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<bool>("tracker");
    const QByteArray pack_header = QByteArray::fromHex("000001BA44000400");
    QTest::newRow("XM") << "tune.xm" << QByteArray("Extended Module: ") << true;
    QTest::newRow("ProTracker's .mod") << "tune.mod" << QByteArray("xiujian tune") << true;
    // Same suffix as the ProTracker row but a different start, so the name alone cannot decide.
    QTest::newRow("a camcorder's .MOD") << "MOV001.MOD" << pack_header << false;
    QTest::newRow("MPEG-PS") << "clip.mpg" << pack_header << false;
}

void TestStreamMap::tracker_modules()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, start);
    QFETCH(bool, tracker);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // Zero bytes pad the file so that it is longer than the few bytes given in the row.
    QVERIFY(write_file(path, start + QByteArray(2000, '\0')));
    QCOMPARE(is_tracker_module(path), tracker);
    QCOMPARE(seeks_off_the_cut(path), tracker);
    // The suffix keeps the case of the name, so MOD arrives in capitals. Only tracker rows expect
    // a replacement, and its extension is read only when there is one.
    const auto instead = written_instead(QFileInfo(name).suffix(), true, false, false, tracker);
    QCOMPARE(instead.has_value(), tracker);
    if (instead)
        QCOMPARE(instead->ext, QString("flac"));
}

// Runs without a GUI application. The moc include below is needed because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestStreamMap)
#include "test_stream_map.moc"
