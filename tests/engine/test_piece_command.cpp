/*
 * Checks, as text, the FFmpeg command lines that cut a media file into pieces, and the arithmetic
 * that places a cut between two pictures. Table rows pair a CutContext, which holds what is known
 * of the source, with a Segment, and small helpers take a context by value, change a few fields
 * and return it, so that they nest inside a row. The command tests join the argument list with
 * spaces and mostly compare the whole string, so the order of options counts as much as their
 * values. Further tests cover the number of pictures a piece should hold, the single command that
 * cuts all pieces in one pass, and the form that follows from a plan's flags. The paths are plain
 * text: the tests here create no media.
 */
#include "piece_command.h"
#include "stream_map.h"

#include <QTest>
#include <cmath>

// QTest keeps table cells by Qt metatype, which addColumn and QFETCH look up; these two types
// serve as columns below.
Q_DECLARE_METATYPE(PieceForm)
Q_DECLARE_METATYPE(Approach)

namespace {

Segment piece(double start, double end, PieceLabel label = PieceLabel::body)
{
    return {start, end, label};
}

// Each time is divided out from its index, not summed, so rounding errors do not pile up.
// frames_at(30, 300) runs from 0 to 299/30, about 9.967 s, and has no picture at 10 s.
QList<double> frames_at(double rate, int count)
{
    QList<double> times;
    for (int i = 0; i < count; ++i)
        times << i / rate;
    return times;
}

// In the rows below the default quality 中 gives -crf 23 and 192k sound, 高 gives -crf 18 and 320k,
// and 低 gives 128k sound. Without frame times there is nothing to place a cut between, so those
// rows show the bounds exactly as asked.
CutContext context(const QString &ext, bool is_audio = false, const QString &quality = QStringLiteral("中"),
                   const QList<double> &frames = {})
{
    return {QStringLiteral("/in/src.") + ext, is_audio, ext, quality_preset(quality_from_name(quality)), frames, true};
}

// Only the stream list changes; is_audio and the choice stay as they were. Once streams are known,
// a re-encode names them with explicit -map options, which rows without a list do not have.
CutContext with_streams(CutContext context, const QList<MediaStream> &streams)
{
    context.streams = streams;
    return context;
}

// The last flag is set on the cover alone. It makes the difference between dropping pictures with
// -vn and keeping this one with its time set to zero.
const QList<MediaStream> song_with_cover = {{0, StreamType::audio, "mp3", {}, false},
                                            {1, StreamType::video, "mjpeg", {}, true}};
// One stream list with every kind that gets its own -map, and two sound tracks, so a row shows
// which kinds survive in each container and that all the sound is taken together.
const QList<MediaStream> film = {{0, StreamType::video, "h264", {}, false},
                                 {1, StreamType::audio, "aac", "chi", false},
                                 {2, StreamType::audio, "aac", "eng", false},
                                 {3, StreamType::subtitle, "subrip", "chi", false},
                                 {4, StreamType::attachment, "ttf", {}, false}};
// `context` keeping only the streams `choice` picks out of `streams`.
CutContext choosing(CutContext context, const QList<MediaStream> &streams, StreamChoice choice)
{
    context.streams = chosen_streams(streams, choice);
    context.choice = choice;
    // Sound picked out of a film makes the context an audio one, although the source has moving
    // pictures.
    context.is_audio = choice == StreamChoice::audio;
    return context;
}

// `context` whose plan ends at `plan_end`: the piece ending there runs to the end of the file.
CutContext ending_at(CutContext context, double plan_end)
{
    // A piece ending at 10.0 under a plan ending at 10.0 gets no -t or -to; the same piece under a
    // longer plan would be bounded.
    context.plan_end = plan_end;
    return context;
}

// `context` of a video stream whose rate FFmpeg takes to be `rate`.
CutContext guessed_rate(CutContext context, double rate)
{
    // The whole stream list is replaced by this one video stream, which is why these rows expect
    // -map 0:V? and no other map.
    MediaStream video{0, StreamType::video, "h264", {}, false};
    video.frame_rate = rate;
    context.streams = {video};
    return context;
}

// `context` with a keyframe every `seconds` over its frames.
CutContext with_keys(CutContext context, double seconds)
{
    // With no frame times, value(-1) yields 0.0 and no key is added. For frames_at(30, 300) and 2
    // s the keys are 0, 2, 4, 6 and 8, all before the last picture at about 9.967 s.
    for (double time = 0.0; time < context.frame_times.value(context.frame_times.size() - 1); time += seconds)
        context.key_times << time;
    return context;
}

// Changes its own copy. Shifting frames_at(25, 100) by 0.04 puts picture i at (i + 1) / 25, so a
// piece from 2.68 s to the end holds i = 66 to 99, which are 34 pictures.
QList<double> shifted(QList<double> times, double by)
{
    for (double &time : times)
        time += by;
    return times;
}

// The encoder options for 中 shared by many rows. They must match as one unbroken run, so a new
// encoder option changes these two strings and the rows that spell their options out.
const QString x264_23 =
    QStringLiteral("-c:v libx264 -crf 23 -preset fast -c:a aac -b:a 192k -pix_fmt yuv420p -movflags +faststart");
// Matroska's sound is re-encoded as Vorbis.
const QString x264_23_mkv =
    QStringLiteral("-c:v libx264 -crf 23 -preset fast -c:a libvorbis -q:a 6 -pix_fmt yuv420p -movflags +faststart");

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table first, and the
// slot of the same name without the suffix then runs once for each row.
class TestPieceCommand : public QObject {
    Q_OBJECT

private slots:
    void forms_data();
    void forms();
    void cuts_between_frames_data();
    void cuts_between_frames();
    void frames_a_piece_holds_data();
    void frames_a_piece_holds();
    void one_pass();
    void form_follows_the_flags();
};

void TestPieceCommand::forms_data()
{
    QTest::addColumn<PieceForm>("form");
    QTest::addColumn<CutContext>("context");
    QTest::addColumn<Segment>("segment");
    // Used by the size form only; the other forms are given 0.
    QTest::addColumn<double>("target");
    // Where decoding starts: seek puts -ss before -i, from_start puts it after, and
    // keyframes_before splits it between the two.
    QTest::addColumn<Approach>("approach");
    QTest::addColumn<QString>("arguments"); // before the output path "/out/p.ext"

    // A copy from 0 is bounded with -to, while a sought copy gets its length with -t, since
    // seeking before -i makes the output's times start again at zero.
    QTest::newRow("copy from 0: no seeking")
        << PieceForm::copy << context("mp4") << piece(0, 60) << 0.0 << Approach::seek
        << "-y -i /in/src.mp4 -to 00:01:00.000 -ignore_unknown -map 0 -c copy -avoid_negative_ts make_zero";
    // The smallest start that a copy still seeks to; the length is 5 - 0.001 = 4.999 s. The manual
    // form treats the same start as 0.
    QTest::newRow("copy from exactly 0.001")
        << PieceForm::copy << context("mp4") << piece(0.001, 5) << 0.0 << Approach::seek
        << "-y -ss 00:00:00.001 -i /in/src.mp4 -t 00:00:04.999 -ignore_unknown -map 0 -c copy -avoid_negative_ts make_zero";
    QTest::newRow("copy, audio: sound only")
        << PieceForm::copy << context("m4a", true) << piece(30, 60) << 0.0 << Approach::seek
        << "-y -ss 00:00:30.000 -i /in/src.m4a -t 00:00:30.000 -ignore_unknown -map 0 -vn -c:a copy -avoid_negative_ts make_zero";
    QTest::newRow("copy, audio with cover art: kept, at zero")
        << PieceForm::copy << with_streams(context("mp3", true), song_with_cover) << piece(30, 60) << 0.0 << Approach::seek
        << "-y -ss 00:00:30.000 -i /in/src.mp3 -t 00:00:30.000 -ignore_unknown -map 0 -c copy -bsf:v:0 setts=ts=0 "
           "-avoid_negative_ts make_zero";
    // In FFmpeg's stream specifiers a capital V leaves attached pictures out, where a small v
    // would take them in.
    QTest::newRow("copy, video only: the moving pictures alone, no cover art")
        << PieceForm::copy << choosing(context("mkv"), film, StreamChoice::video) << piece(30, 60) << 0.0 << Approach::seek
        << "-y -ss 00:00:30.000 -i /in/src.mkv -t 00:00:30.000 -map 0:V -c copy -avoid_negative_ts make_zero";
    // The map already limits the piece to sound, so -vn is not needed even though is_audio is set.
    QTest::newRow("copy, audio only from a film: every sound track")
        << PieceForm::copy << choosing(context("mkv"), film, StreamChoice::audio) << piece(30, 60) << 0.0 << Approach::seek
        << "-y -ss 00:00:30.000 -i /in/src.mkv -t 00:00:30.000 -map 0:a -c copy -avoid_negative_ts make_zero";
    // A video-only piece from 0 gets a second output, which copies all streams of the same ten
    // seconds to the null muxer and writes no file. The piece's own path must come before it,
    // hence the OUT marker. The sought piece in the next row has no such output.
    QTest::newRow("re-encode, video only: no sound, no subtitles mapped")
        << PieceForm::reencode << choosing(context("mkv"), film, StreamChoice::video) << piece(0, 10) << 0.0 << Approach::seek
        << "-y -i /in/src.mkv -t 00:00:10.000 -fps_mode passthrough " + x264_23_mkv + " -map 0:V? OUT"
               " -ignore_unknown -map 0 -c copy -to 00:00:10.000 -f null -";
    QTest::newRow("video only, sought: no stream read but the picture")
        << PieceForm::reencode << choosing(context("mkv"), film, StreamChoice::video) << piece(10, 20) << 0.0 << Approach::seek
        << "-y -ss 00:00:10.000 -i /in/src.mkv -t 00:00:10.000 -fps_mode passthrough " + x264_23_mkv + " -map 0:V?";
    // Specifiers count within a type: the cover is stream 1 of the file but v:0 among the
    // pictures.
    QTest::newRow("re-encode, audio with cover art: every sound re-encoded, cover copied")
        << PieceForm::reencode << with_streams(context("mp3", true), song_with_cover) << piece(10, 20) << 0.0 << Approach::seek
        << "-y -ss 00:00:10.000 -i /in/src.mp3 -t 00:00:10.000 -c:a libmp3lame "
           "-b:a 192k -map 0:a:0? -map 0:v:0 -c:v:0 copy -bsf:v:0 setts=ts=0";
    // The setts expression trims a subtitle that began before the piece. With PTS -300 and
    // DURATION 1000 it starts at 0 and lasts 1000 - 300 = 700. One that would end up with nothing
    // keeps a duration of 1, and an unknown duration of 0 stays 0. The commas are escaped because
    // a bare comma separates bitstream filters.
    QTest::newRow("re-encode, film in MKV keeps every stream")
        << PieceForm::reencode << with_streams(context("mkv"), film) << piece(0, 30) << 0.0 << Approach::seek
        << "-y -i /in/src.mkv -t 00:00:30.000 -fps_mode passthrough " + x264_23_mkv
               + " -map 0:V? -map 0:a? -map 0:s? -c:s copy -bsf:s "
                 R"(setts=pts=max(PTS\,0):dts=max(DTS\,0):duration=if(DURATION\,max(DURATION+min(PTS\,0)\,1)\,0))"
                 " -map 0:t? -c:t copy";
    // MP4 takes the subtitles as mov_text, and the font attachment is left out: there is no -map
    // 0:t here.
    QTest::newRow("manual, film in MP4: subtitles as mov_text")
        << PieceForm::manual << with_streams(context("mp4"), film) << piece(10, 25) << 0.0 << Approach::seek
        << "-y -i /in/src.mp4 -ss 00:00:10.000 -to 00:00:25.000 -fps_mode passthrough "
               + x264_23 + " -map 0:V? -map 0:a? -map 0:s? -c:s mov_text";
    QTest::newRow("re-encode from 0: no seeking, frames as they are")
        << PieceForm::reencode << context("mp4", false, "高") << piece(0, 30) << 0.0 << Approach::seek
        << "-y -i /in/src.mp4 -t 00:00:30.000 -fps_mode passthrough -c:v libx264 "
           "-crf 18 -preset fast -c:a aac -b:a 320k -pix_fmt yuv420p -movflags +faststart";
    QTest::newRow("re-encode, audio, 低")
        << PieceForm::reencode << context("m4a", true, "低") << piece(10, 20) << 0.0 << Approach::seek
        << "-y -ss 00:00:10.000 -i /in/src.m4a -t 00:00:10.000 -vn -c:a aac -b:a 128k";
    // The sound encoder follows the extension: libmp3lame for mp3, where m4a above gets aac.
    QTest::newRow("re-encode, mp3 keeps MP3 sound")
        << PieceForm::reencode << context("mp3", true) << piece(10, 20) << 0.0 << Approach::seek
        << "-y -ss 00:00:10.000 -i /in/src.mp3 -t 00:00:10.000 -vn -c:a libmp3lame -b:a 192k";
    // A picture lasts 1/30 s. The start goes 0.3 of that before the picture at 4 s, to 3.990, and
    // the end 0.45 before the one at 8 s, to 7.985, so the length is 3.995. Neither bound falls on
    // a picture, so rounding to milliseconds cannot move one across a cut.
    QTest::newRow("re-encode between 30 fps frames")
        << PieceForm::reencode << context("mp4", false, "中", frames_at(30, 300)) << piece(4, 8) << 0.0 << Approach::seek
        << "-y -ss 00:00:03.990 -i /in/src.mp4 -t 00:00:03.995 -fps_mode passthrough " + x264_23;
    // The same two bounds as above, but with -ss after -i, so the pictures before the cut are
    // decoded and dropped.
    QTest::newRow("re-encode decoding from the start")
        << PieceForm::reencode << context("mp4", false, "中", frames_at(30, 300)) << piece(4, 8) << 0.0 << Approach::from_start
        << "-y -i /in/src.mp4 -ss 00:00:03.990 -t 00:00:03.995 -fps_mode passthrough " + x264_23;
    // Keyframes every 2 s: a cut at 6 s is sought to the keyframe at 2 s, the 3.991 s from
    // there dropped after decoding; a cut in the second GOP has none before the one before it
    // but the file's first picture.
    QTest::newRow("re-encode from two keyframes before the cut")
        << PieceForm::reencode << with_keys(context("mp4", false, "中", frames_at(30, 300)), 2.0) << piece(6, 8) << 0.0
        << Approach::keyframes_before
        << "-y -ss 00:00:01.999 -i /in/src.mp4 -ss 00:00:03.991 -t 00:00:01.995 -fps_mode passthrough " + x264_23;
    // The second keyframe back from 3 s is the one at 0, so there is no -ss before -i and the one
    // after it carries the full 2.990 s. The length is 7.985 - 2.990 = 4.995 s.
    QTest::newRow("re-encode from two keyframes before a cut in the second GOP")
        << PieceForm::reencode << with_keys(context("mp4", false, "中", frames_at(30, 300)), 2.0) << piece(3, 8) << 0.0
        << Approach::keyframes_before
        << "-y -i /in/src.mp4 -ss 00:00:02.990 -t 00:00:04.995 -fps_mode passthrough " + x264_23;
    // Pictures at 24 fps in whole milliseconds, some left out, that FFmpeg counts at 18.67 fps:
    // counted in milliseconds, no two fall on one tick.
    QTest::newRow("re-encode, pictures closer than the rate FFmpeg guessed")
        << PieceForm::reencode << guessed_rate(context("mkv", false, "中", {0.0, 0.042, 0.083, 0.167, 0.208}), 18.67)
        << piece(0, 10) << 0.0 << Approach::seek
        << "-y -i /in/src.mkv -t 00:00:10.000 -fps_mode passthrough " + x264_23_mkv
               + " -enc_time_base:V 1:1000 -map 0:V?";
    // Pictures at 15 fps from 0.5 s, half a frame off the count from 0: counted at 15 fps, the
    // picture at 4.033 s would be taken for one at 4.000 s, before a cut at 4.003 s.
    QTest::newRow("re-encode, pictures half a frame off the rate's count")
        << PieceForm::reencode << guessed_rate(context("mkv", false, "中", {0.5, 0.567, 0.633, 0.7}), 15) << piece(0, 10)
        << 0.0 << Approach::seek
        << "-y -i /in/src.mkv -t 00:00:10.000 -fps_mode passthrough " + x264_23_mkv + " -enc_time_base:V 1:1000 -map 0:V?";
    // The same pictures as in the 18.67 fps row. At 24 fps they fall close to ticks 0, 1, 2, 4 and
    // 5, each on its own, so the encoder's time base needs no change.
    QTest::newRow("re-encode, pictures a frame of the rate apart")
        << PieceForm::reencode << guessed_rate(context("mkv", false, "中", {0.0, 0.042, 0.083, 0.167, 0.208}), 24)
        << piece(0, 10) << 0.0 << Approach::seek << "-y -i /in/src.mkv -t 00:00:10.000 -fps_mode passthrough " + x264_23_mkv
               + " -map 0:V?";
    // A header's duration may end before the last picture; a packed AVI shows it a frame late.
    QTest::newRow("re-encode, the last piece runs to the end of the file")
        << PieceForm::reencode << ending_at(context("mp4", false, "中", frames_at(30, 300)), 10.0) << piece(4, 10)
        << 0.0 << Approach::seek
        << "-y -ss 00:00:03.990 -i /in/src.mp4 -fps_mode passthrough " + x264_23;
    QTest::newRow("copy, the last piece runs to the end of the file")
        << PieceForm::copy << ending_at(context("mkv"), 20.0) << piece(10, 20) << 0.0 << Approach::seek
        << "-y -ss 00:00:10.000 -i /in/src.mkv -ignore_unknown -map 0 -c copy -avoid_negative_ts make_zero";
    // The manual form loses its -to here, as the other forms lose their -t.
    QTest::newRow("manual, the last piece runs to the end of the file")
        << PieceForm::manual << ending_at(context("mkv"), 25.0) << piece(10, 25) << 0.0 << Approach::seek
        << "-y -i /in/src.mkv -ss 00:00:10.000 -fps_mode passthrough " + x264_23_mkv;
    // A start of 0.001 s counts as the beginning for this form, unlike for a copy.
    QTest::newRow("manual, no -ss at 0.001")
        << PieceForm::manual << context("mp4") << piece(0.001, 10) << 0.0 << Approach::seek
        << "-y -i /in/src.mp4 -to 00:00:10.000 -fps_mode passthrough " + x264_23;
    // Both bounds are positions in the source, so -to is the piece's end, 25 s, and not its length
    // of 15 s.
    QTest::newRow("manual, output seeking")
        << PieceForm::manual << context("mkv") << piece(10, 25) << 0.0 << Approach::seek
        << "-y -i /in/src.mkv -ss 00:00:10.000 -to 00:00:25.000 -fps_mode passthrough " + x264_23_mkv;
    // 50 × 1024 × 1024 × 8 bits over 60 s is 6990k. The sound's 192k comes off it, which leaves
    // 6798k for the picture.
    QTest::newRow("size with a target, video")
        << PieceForm::size << context("mp4") << piece(0, 60) << 50.0 << Approach::seek
        << "-y -i /in/src.mp4 -t 00:01:00.000 -fps_mode passthrough -c:v libx264 "
           "-b:v 6798k -preset fast -c:a aac -b:a 192k";
    // The same 6990k as above, all of it given to the sound.
    QTest::newRow("size with a target, audio")
        << PieceForm::size << context("m4a", true) << piece(60, 120) << 50.0 << Approach::seek
        << "-y -ss 00:01:00.000 -i /in/src.m4a -t 00:01:00.000 -vn -c:a aac -b:a 6990k";
}

void TestPieceCommand::forms()
{
    QFETCH(PieceForm, form);
    QFETCH(CutContext, context);
    QFETCH(Segment, segment);
    QFETCH(double, target);
    QFETCH(Approach, approach);
    QFETCH(QString, arguments);
    const QString output = "/out/p." + context.ext;
    // OUT stands where the piece's path goes when another output follows it.
    const QString expected = arguments.contains(QLatin1String(" OUT ")) ? QString(arguments).replace("OUT", output)
                                                                        : arguments + ' ' + output;
    // No argument in these rows contains a space, so the joined text still shows where each one
    // ends.
    QCOMPARE(piece_arguments(form, context, segment, output, target, {}, approach).join(' '), expected);
}

void TestPieceCommand::cuts_between_frames_data()
{
    QTest::addColumn<double>("time");
    // How far before the next picture the cut goes, as a part of the time between pictures.
    QTest::addColumn<double>("share");
    QTest::addColumn<double>("cut");

    const double frame = 1.0 / 30;
    // 4 - 0.3 / 30 = 3.990: the picture at 4 s belongs to the piece that starts there.
    QTest::newRow("on a frame: a share before it") << 4.0 << 0.3 << 4.0 - 0.3 * frame;
    // The next picture is at 4.0333 s, so the cut is 4.0333 - 0.015 = 4.0183. It moves later than
    // asked, yet the same pictures lie on each side.
    QTest::newRow("between frames: before the next one") << 4.01 << 0.45 << 4.0 + frame - 0.45 * frame;
    // A tiny excess still counts as being on picture 100. Taken literally, the cut would go before
    // picture 101, and picture 100 would fall into the wrong piece.
    QTest::newRow("a bound that went through text") << 100.0 / 30 + 1e-9 << 0.3 << 100.0 / 30 - 0.3 * frame;
    // No picture comes before the first one, so the time is returned as it is.
    QTest::newRow("before the first frame") << 0.0 << 0.3 << 0.0;
    // The last picture is at about 9.967 s; past it there is no next picture to stay clear of.
    QTest::newRow("after the last frame") << 20.0 << 0.45 << 20.0;
}

void TestPieceCommand::cuts_between_frames()
{
    QFETCH(double, time);
    QFETCH(double, share);
    QFETCH(double, cut);
    const QList<double> frames = frames_at(30, 300);
    QVERIFY(qAbs(between_frames(frames, time, share) - cut) < 1e-9);
    // With no frame times the requested time comes back unchanged.
    QCOMPARE(between_frames({}, time, share), time);
    // The frames a piece holds are those of its span, wherever the cut is written.
    QCOMPARE(frames_between(frames, between_frames(frames, 4, 0.3), between_frames(frames, 8, 0.45)), 120);
    // Half a second of dropped frames before 5 s: the cut stays a share of a usual frame before it.
    QList<double> gapped = frames;
    // Drops pictures 136 to 149 and keeps those at 4.5 s and 5 s; the 1e-9 guards the one at 5 s
    // against rounding.
    gapped.removeIf([](double t) { return t > 4.51 && t < 5 - 1e-9; });
    // With the usual interval given the cut is 5 - 0.015 = 4.985 s. Without it, as in the next
    // check, the 0.5 s gap itself is the measure and the cut lands at 4.775 s.
    QVERIFY(qAbs(between_frames(gapped, 5, 0.45, 1.0 / 30) - (5 - 0.45 / 30)) < 1e-9);
    QVERIFY(qAbs(between_frames(gapped, 5, 0.45) - (5 - 0.45 * (5 - 4.5))) < 1e-9);
    // A cut asked for inside the gap stays there, on the frame grid.
    QCOMPARE(between_frames(gapped, 4.7, 0.45, 1.0 / 30), 4.7);
    // 4.71 × 30 is 141.3, not a whole picture. The result must be a whole multiple of 1/30 s
    // inside the gap; which multiple is left open.
    const double inside = between_frames(gapped, 4.71, 0.45, 1.0 / 30);
    QVERIFY2(qAbs(inside * 30 - std::round(inside * 30)) < 1e-9 && inside > 4.5 && inside < 5, qPrintable(QString::number(inside)));
}

void TestPieceCommand::frames_a_piece_holds_data()
{
    QTest::addColumn<PieceForm>("form");
    QTest::addColumn<CutContext>("context");
    QTest::addColumn<Segment>("segment");
    QTest::addColumn<int>("expected"); // -1: not counted
    QTest::addColumn<bool>("seeks");   // decoding from the start would cut it otherwise

    const QList<double> frames = frames_at(30, 300);
    // Pictures 120 to 239: the one at 4 s is counted and the one at 8 s belongs to the next piece.
    QTest::newRow("4 to 8 s at 30 fps") << PieceForm::reencode << ending_at(context("mp4", false, "中", frames), 10.0)
                                        << piece(4, 8) << 120 << true;
    // Pictures 0 to 119. A piece from 0 is decoded from the start in any case, so there is no seek
    // to avoid.
    QTest::newRow("from 0: nothing to seek") << PieceForm::reencode << context("mp4", false, "中", frames)
                                             << piece(0, 4) << 120 << false;
    // Pictures 240 to 299. The three at 9.9 s and later count too, because the last piece runs to
    // the end of the file; stopping at 9.9 would give 57.
    QTest::newRow("the last piece: to the last picture")
        << PieceForm::reencode << ending_at(context("mp4", false, "中", frames), 9.9) << piece(8, 9.9) << 60 << true;
    // A packed AVI of 4 s at 25 fps: its 100 pictures show at 0.04 … 4.00, the plan ends at 4.00.
    QTest::newRow("the last picture a frame late")
        << PieceForm::reencode << ending_at(context("avi", false, "中", shifted(frames_at(25, 100), 0.04)), 4.0)
        << piece(2.68, 4.0) << 34 << true;
    QTest::newRow("size form: counted") << PieceForm::size << context("mp4", false, "中", frames) << piece(4, 8)
                                        << 120 << true;
    // A copy moves packets without decoding, so neither a picture count nor another way of
    // decoding applies.
    QTest::newRow("stream copy: not counted") << PieceForm::copy << context("mp4", false, "中", frames)
                                              << piece(4, 8) << -1 << false;
    // Counted like a re-encode, but its -ss already stands after -i, so there is no other way to
    // fall back on.
    QTest::newRow("manual: decodes from the start already")
        << PieceForm::manual << context("mp4", false, "中", frames) << piece(4, 8) << 120 << false;
    // The two answers are independent: sound has no pictures to count, yet its seek can still be
    // avoided.
    QTest::newRow("sound: not counted") << PieceForm::reencode << context("m4a", true) << piece(4, 8) << -1 << true;
    CutContext unknown = context("avi", false, "中", frames);
    // The times are present but are not those of the decoded pictures, so a count made from them
    // could be wrong and none is given.
    unknown.frame_times_shown = false;
    QTest::newRow("times not the decoder's: not counted") << PieceForm::reencode << unknown << piece(4, 8) << -1
                                                          << true;
}

void TestPieceCommand::frames_a_piece_holds()
{
    QFETCH(PieceForm, form);
    QFETCH(CutContext, context);
    QFETCH(Segment, segment);
    QFETCH(int, expected);
    QFETCH(bool, seeks);
    QCOMPARE(expected_frames(form, context, segment).value_or(-1), expected);
    QCOMPARE(seeking_can_be_avoided(form, context, segment), seeks);
}

void TestPieceCommand::one_pass()
{
    CutContext video = context("mp4");
    // Cuts are given either as picture numbers, which become -segment_frames, or as times, which
    // become -segment_times; the empty list leaves its option out. The doubled percent sign in the
    // name is literal, while %03d is filled in by the muxer, counting from 1. The list of pieces
    // goes to standard output as CSV.
    QCOMPARE(one_pass_arguments(video, "/out/a 100%%_part%03d.mp4", {"V:0", {50, 100}, {}}).join(' '),
             "-y -i /in/src.mp4 -ignore_unknown -map 0 -c copy -segment_format_options avoid_negative_ts=make_zero -f segment "
             "-reference_stream V:0 -segment_frames 50,100 "
             "-avoid_negative_ts disabled -reset_timestamps 1 -segment_start_number 1 -segment_list pipe:1 "
             "-segment_list_type csv /out/a 100%%_part%03d.mp4");
    QCOMPARE(one_pass_arguments(context("mp3", true), "/out/b_part%03d.mp3", {"a:0", {}, {30, 60.5}}).join(' '),
             "-y -i /in/src.mp3 -ignore_unknown -map 0 -vn -c:a copy -segment_format_options avoid_negative_ts=make_zero "
             "-f segment -reference_stream a:0 "
             "-segment_times 30.000000,60.500000 -avoid_negative_ts disabled -reset_timestamps 1 "
             "-segment_start_number 1 -segment_list pipe:1 -segment_list_type csv /out/b_part%03d.mp3");
    // The segment muxer would give the cover to the first piece only.
    QVERIFY(one_pass_arguments(with_streams(context("mp3", true), song_with_cover), "/out/b_part%03d.mp3",
                               {"a:0", {}, {30}})
                .join(' ')
                .startsWith("-y -i /in/src.mp3 -ignore_unknown -map 0 -vn -c:a copy -segment_format_options"));
    // An MP3 whose source has no header gets none: each piece's decoder would skip its delay.
    CutContext bare = context("mp3", true);
    // The extra muxer option is joined to the first with a colon, as FFmpeg separates entries in
    // an option list.
    bare.mp3_header = false;
    QVERIFY(one_pass_arguments(bare, "/out/b_part%03d.mp3", {"a:0", {}, {30}}).contains(
        "avoid_negative_ts=make_zero:write_xing=0"));
    // Each percent sign is doubled, even one that looks like a number pattern, so a file name
    // cannot add a placeholder of its own.
    QCOMPARE(escape_percent("50%_off%d"), QString("50%%_off%%d"));
}

void TestPieceCommand::form_follows_the_flags()
{
    // Two plans over the same 20 s: one of body pieces only, the other starting with a head piece.
    // The boolean and the target size are then varied around them.
    const SegmentPlan bodies = {piece(0, 10), piece(10, 20)};
    const SegmentPlan trimmed = {piece(0, 5, PieceLabel::head), piece(5, 20)};
    QCOMPARE(piece_form(derive_flags(bodies, true, SplitMode::duration), true, 0), PieceForm::copy);
    QCOMPARE(piece_form(derive_flags(bodies, true, SplitMode::scene), true, 0), PieceForm::copy);
    // The plan with a head piece is re-encoded, although the boolean is true as in the two copies
    // above.
    QCOMPARE(piece_form(derive_flags(trimmed, true, SplitMode::equal), true, 0), PieceForm::reencode);
    QCOMPARE(piece_form(derive_flags(bodies, false, SplitMode::duration), false, 0), PieceForm::reencode);
    QCOMPARE(piece_form(derive_flags(bodies, false, SplitMode::manual), false, 0), PieceForm::manual);
    QCOMPARE(piece_form(derive_flags(bodies, true, SplitMode::size), true, 50), PieceForm::size);
    // A size split without a target cannot work out a bit rate, so it becomes an ordinary
    // re-encode.
    QCOMPARE(piece_form(derive_flags(bodies, true, SplitMode::size), true, 0), PieceForm::reencode);
    // The size mode raises this flag only when the boolean is true, the setting under which a
    // split by duration is copied.
    QVERIFY(derive_flags(bodies, true, SplitMode::size).force_reencode);
    QVERIFY(!derive_flags(bodies, false, SplitMode::size).force_reencode);
}

// Runs without a GUI, so no display is needed. The moc include comes last because the generated
// code needs the full class definition above it.
QTEST_GUILESS_MAIN(TestPieceCommand)
#include "test_piece_command.moc"
