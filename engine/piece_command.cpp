#include "piece_command.h"

#include "folders.h"
#include "frame_timing.h"
#include "packets.h"
#include "probe.h"
#include "stream_map.h"
#include "text_util.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A bound that went through text may differ from the frame's own time in its last digits.
constexpr double same_time = 1e-7;

// Copied packets keep their times, moved together so the earliest is at zero. Re-encoded
// pieces are left to the muxer: their sound encoder's priming comes with a time below zero,
// which MP4 hides by an edit list; make_zero would instead delay every stream by it and
// make the priming heard.
const QStringList keep_times = {QStringLiteral("-avoid_negative_ts"), QStringLiteral("make_zero")};

// Re-encoded pictures keep their own times: FFmpeg's default for MP4 would repeat or
// drop frames to make the rate constant, which shows at every join.
const QStringList frames_as_they_are = {QStringLiteral("-fps_mode"), QStringLiteral("passthrough")};

// libx264 takes 4:2:0 pictures of an even size only: a picture of an odd one (720x405) is
// scaled to the even size below it, rather than every piece failing. Scaled, it still shows
// the whole picture: cut down or padded, its edge would move and tell its frames apart less
// well from their neighbours.
bool needs_even_size(const CutContext &context)
{
    if (codecs_for(context.ext).video != QLatin1String("libx264"))
        return false;
    return std::any_of(context.streams.begin(), context.streams.end(), [](const MediaStream &stream) {
        return stream.type == StreamType::video && !stream.attached_pic && (stream.width % 2 || stream.height % 2);
    });
}

// MPEG audio layer II below 32 kHz takes at most 160k: sound at 22.05 kHz (an old MPEG-1
// video's) is encoded at 44.1 kHz, where the preset's rate is allowed.
bool needs_mpeg1_sound_rate(const CutContext &context)
{
    if (codecs_for(context.ext).audio != QLatin1String("mp2"))
        return false;
    return std::any_of(context.streams.begin(), context.streams.end(), [](const MediaStream &stream) {
        return stream.type == StreamType::audio && stream.sample_rate > 0 && stream.sample_rate < 32000;
    });
}

// AVI keeps no presentation times: each picture is shown in its place on the frame grid, and
// B-frames are put back in order by that place alone. Where pictures were dropped (a webcam's
// capture) the places no longer tell the order, and pictures would be shown late, past the
// piece's end: there the pictures are encoded without B-frames.
bool in_avi(const CutContext &context)
{
    return context.ext.compare(QLatin1String("avi"), Qt::CaseInsensitive) == 0;
}

// A DV frame holds its own sound: the muxer writes a picture only with all of its sound, and
// gives each picture the sound that comes next. A piece cut between frames would lose its last
// picture and hear its sound early by the part of a frame before its first picture.
bool in_dv(const CutContext &context)
{
    return context.ext.compare(QLatin1String("dv"), Qt::CaseInsensitive) == 0;
}

// The first frame's time at or after `time`, or `time` past the last frame.
double on_frame_edge(const QList<double> &frame_times, double time)
{
    const auto next = std::lower_bound(frame_times.begin(), frame_times.end(), time);
    return next == frame_times.end() ? time : *next;
}

bool needs_pictures_in_order(const CutContext &context)
{
    if (!in_avi(context) || codecs_for(context.ext).video != QLatin1String("libx264"))
        return false;
    const QList<double> &times = context.frame_times;
    double shortest = 0.0;
    double longest = 0.0;
    for (qsizetype i = 1; i < times.size(); ++i) {
        const double gap = times[i] - times[i - 1];
        if (gap <= 0)
            continue;
        shortest = shortest > 0 ? std::min(shortest, gap) : gap;
        longest = std::max(longest, gap);
    }
    return longest > 1.5 * shortest;
}

// Whether the moving picture is coded as fields and goes to libx264, which can code them so.
bool interlaced_pictures(const CutContext &context)
{
    const auto moving = std::find_if(context.streams.begin(), context.streams.end(), [](const MediaStream &stream) {
        return stream.type == StreamType::video && !stream.attached_pic;
    });
    return moving != context.streams.end() && moving->interlaced
           && codecs_for(context.ext).video == QLatin1String("libx264");
}

// The encoders' options first: the stream map's own codec options for subtitles and
// cover art override them stream by stream.
// The encoder counts a picture's time in frames of the rate FFmpeg takes the source's to be,
// from 0. Where the container says no rate, FFmpeg guesses one from the first pictures
// (GStreamer's Matroska of a phone's variable rate: 18.67 for 24 with pictures left out): two
// pictures closer than one of its frames would fall on one tick, and one be dropped. Where the
// pictures start half a frame off that count (a picture that starts 0.5 s after the sound, at
// 15 fps), each picture's time is rounded by up to half a frame, and the one after a cut
// comes before it.
bool pictures_off_the_count(const CutContext &context)
{
    const auto video = std::find_if(context.streams.begin(), context.streams.end(), [](const MediaStream &stream) {
        return stream.type == StreamType::video && !stream.attached_pic;
    });
    const QList<double> &times = context.frame_times;
    if (video == context.streams.end() || video->frame_rate <= 0 || times.isEmpty())
        return false;
    const double frame = 1.0 / video->frame_rate;
    const double off = std::fmod(std::max(times.first(), 0.0), frame);
    if (std::min(off, frame - off) > frame / 4)
        return true;
    // Less a millisecond: Matroska keeps times in whole ones (41 and 42 ms at 24 fps).
    for (qsizetype i = 1; i < times.size(); ++i) {
        if (times[i] - times[i - 1] < frame - 0.001)
            return true;
    }
    return false;
}

QStringList encoded(const CutContext &context, double length = 0.0, double target_mb = 0.0,
                    QStringList video_filters = {})
{
    QStringList args;
    if (!context.is_audio)
        args << frames_as_they_are;
    else if (context.streams.isEmpty())
        args << QStringLiteral("-vn");
    const auto is_sound = [](const MediaStream &stream) { return stream.type == StreamType::audio; };
    // Unknown streams: FFmpeg keeps one sound track of its choice, if there is one.
    const auto sound_tracks = context.streams.isEmpty()
                                  ? 1
                                  : std::count_if(context.streams.begin(), context.streams.end(), is_sound);
    const auto sound = std::find_if(context.streams.begin(), context.streams.end(), is_sound);
    args << build_encode_args(context.is_audio, context.preset, length, target_mb, context.ext, int(sound_tracks),
                              sound == context.streams.end() ? QString() : sound->codec);
    if (!context.is_audio && needs_pictures_in_order(context))
        args << QStringLiteral("-bf") << QStringLiteral("0");
    // A camcorder's or a broadcast's fields stay fields: coded as one progressive picture,
    // their combing would be shown as it is, not taken apart by the player.
    if (!context.is_audio && interlaced_pictures(context))
        args << QStringLiteral("-flags:v:0") << QStringLiteral("+ildct+ilme");
    // The encoder counts in frames of the source's rate: a picture every ten seconds would be
    // moved to the ten seconds' grid, off where the piece shows it after its cut. AVI has
    // nothing but that grid.
    if (!context.is_audio && (context.frame_interval > slow_pictures_step || pictures_off_the_count(context))
        && !in_avi(context))
        args << QStringLiteral("-enc_time_base:V") << QStringLiteral("1:1000");
    if (!context.is_audio && needs_even_size(context))
        video_filters << QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2");
    if (!video_filters.isEmpty())
        args << QStringLiteral("-vf") << video_filters.join(QLatin1Char(','));
    if (needs_mpeg1_sound_rate(context))
        args << QStringLiteral("-ar") << QStringLiteral("44100");
    return args << map_streams(context.streams, context.ext).arguments;
}

// A DV file is its frames one after another, each with its sound, timecode and recording date
// inside: copied as they are, one after another, a piece keeps all of them as the camera wrote
// them. FFmpeg's DV muxer would write each frame anew, with a timecode from zero.
bool copied_as_frames(const CutContext &context)
{
    return context.choice == StreamChoice::all && in_dv(context)
           && std::any_of(context.streams.begin(), context.streams.end(), [](const MediaStream &stream) {
                  return stream.type == StreamType::video && stream.codec == QLatin1String("dvvideo");
              });
}

// The copy's options for the pieces' own muxer; the segment muxer hands them on in one option.
// The one pass moves times as a piece cut alone does: otherwise MP4 hides, by an edit list,
// the sound a piece holds from before its first picture's time (B-frames put that time after
// the keyframe's decoding), and that sound is then heard in neither piece.
QStringList piece_muxer_options(const CutContext &context, bool one_pass)
{
    if (copied_as_frames(context))
        return {one_pass ? QStringLiteral("-segment_format") : QStringLiteral("-f"), QStringLiteral("rawvideo")};
    const bool bare_mp3 = !context.mp3_header && context.ext.compare(QLatin1String("mp3"), Qt::CaseInsensitive) == 0;
    if (!one_pass)
        return bare_mp3 ? QStringList{QStringLiteral("-write_xing"), QStringLiteral("0")} : QStringList();
    QString options = QStringLiteral("avoid_negative_ts=make_zero");
    if (bare_mp3)
        options += QStringLiteral(":write_xing=0");
    return {QStringLiteral("-segment_format_options"), options};
}

// Every stream as it is. The one-pass cut leaves cover art out: its segment muxer would
// give the picture to one piece only; covered_piece_arguments adds it to each piece where
// the container holds it.
QStringList copied_streams(const CutContext &context, bool one_pass)
{
    // "V" leaves cover art out: it is no moving picture.
    if (context.choice == StreamChoice::video)
        return {QStringLiteral("-map"), QStringLiteral("0:V"), QStringLiteral("-c"), QStringLiteral("copy")};
    if (context.choice == StreamChoice::audio)
        return {QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-c"), QStringLiteral("copy")};
    if (copied_as_frames(context))
        return {QStringLiteral("-map"), QStringLiteral("0:V:0"), QStringLiteral("-c"), QStringLiteral("copy")};
    // Streams of a type FFmpeg does not know (a broadcast's private sections) cannot be copied.
    QStringList args = {QStringLiteral("-ignore_unknown"), QStringLiteral("-map"), QStringLiteral("0")};
    for (const MediaStream &stream : uncopyable_streams(context.streams))
        args << QStringLiteral("-map") << QStringLiteral("-0:%1").arg(stream.index);
    if (context.is_audio && (one_pass || context.streams.isEmpty()))
        return args << QStringLiteral("-vn") << QStringLiteral("-c:a") << QStringLiteral("copy");
    if (!one_pass || covers_carried(context.streams, context.ext, context.choice) == 0)
        return args << QStringLiteral("-c") << QStringLiteral("copy") << copy_filters(context.streams);
    for (const MediaStream &cover : cover_streams(context.streams))
        args << QStringLiteral("-map") << QStringLiteral("-0:%1").arg(cover.index);
    return args << QStringLiteral("-c") << QStringLiteral("copy");
}

QStringList copied(const CutContext &context, bool one_pass = false)
{
    return copied_streams(context, one_pass) + piece_muxer_options(context, one_pass);
}

QString joined_numbers(const QList<int> &numbers)
{
    QStringList texts;
    for (const int number : numbers)
        texts << QString::number(number);
    return texts.join(QLatin1Char(','));
}

QString joined_times(const QList<double> &times)
{
    QStringList texts;
    for (const double time : times)
        texts << fixed_decimals(time, 6);
    return texts.join(QLatin1Char(','));
}

} // namespace

CutFlags derive_flags(const SegmentPlan &segments, bool fast_mode, SplitMode split_mode)
{
    CutFlags flags;
    flags.has_trim = std::any_of(segments.begin(), segments.end(), [](const Segment &segment) {
        return segment.label == PieceLabel::head || segment.label == PieceLabel::tail;
    });
    flags.manual = split_mode == SplitMode::manual;
    flags.size = split_mode == SplitMode::size;
    flags.scene = split_mode == SplitMode::scene;
    flags.force_reencode = fast_mode && (flags.has_trim || flags.manual || flags.size);
    return flags;
}

PieceForm piece_form(const CutFlags &flags, bool fast_mode, double target_segment_mb)
{
    if (flags.manual)
        return PieceForm::manual;
    if (flags.size && target_segment_mb > 0)
        return PieceForm::size;
    if (fast_mode && !flags.force_reencode)
        return PieceForm::copy;
    return PieceForm::reencode;
}

namespace {

// FFmpeg is told whole milliseconds and rounds a cut to the stream's time base, which in AVI
// and Ogg is one frame: a cut that its milliseconds bring within half a frame of the frame
// before it drops that frame. At 187 fps (a high-speed camera's AVI) half a millisecond is a
// tenth of a frame. Such a cut is moved to the nearest millisecond between `low` and `next`.
double told_in_milliseconds(double cut, double low, double next)
{
    const double told = std::round(cut * 1000) / 1000;
    double moved = cut;
    if (told <= low + 1e-6)
        moved = (std::floor(low * 1000 + 1e-6) + 1) / 1000;
    else if (told >= next - 1e-6)
        moved = (std::ceil(next * 1000 - 1e-6) - 1) / 1000;
    return moved > low + 1e-6 && moved < next - 1e-6 ? moved : cut;
}

} // namespace

double between_frames(const QList<double> &frame_times, double time, double share, double usual_step)
{
    // A frame a hair before the cut is the cut's own, as the check takes it: a time base a
    // little off the frame rate (a camera's 33333/500000 s for 15 fps) puts frames that early.
    const auto next = std::lower_bound(frame_times.begin(), frame_times.end(), time - 1e-4);
    if (next == frame_times.begin() || next == frame_times.end())
        return time;
    const double previous = *std::prev(next);
    if (usual_step > slow_pictures_step) {
        if (*next - time < off_picture)
            return *next - off_picture;
        return time - previous < off_picture ? previous - off_picture : time;
    }
    const double step = usual_step > 0 ? std::min(*next - previous, usual_step) : *next - previous;
    // Inside a gap the cut stays where it was asked, so the sound is cut there too, but on the
    // frame grid: where the time base is one frame (Theora in Ogg), FFmpeg rounds each picture's
    // time less the cut to it, and a cut half a frame off the grid moves a picture across the end.
    const double on_grid = previous + std::round((time - previous) / step) * step;
    const double cut = std::min(std::max(on_grid, previous + (1 - share) * step), *next - share * step);
    return told_in_milliseconds(cut, previous + step / 2, *next);
}

std::optional<double> held_picture(const CutContext &context, double start)
{
    if (context.is_audio)
        return std::nullopt;
    return held_picture_at(context.frame_times, start, context.frame_interval);
}

// A piece that opens inside a held picture (a screen recording's still screen, a slideshow's
// picture) shows it from its cut. A seek drops every picture that begins before the cut, that
// one too: the input is sought to the picture, the picture is moved to the cut, and what
// comes before the cut is dropped after decoding. Where the cut is made after decoding from
// the start (`output_seek`), or the picture is the file's first, the input is not sought.
std::optional<HeldStart> held_start(const CutContext &context, const Segment &segment, double start, bool output_seek)
{
    const std::optional<double> picture = held_picture(context, segment.start);
    if (!picture)
        return std::nullopt;
    HeldStart held;
    held.sought = !output_seek && *picture >= 0.002;
    // Whole milliseconds, as FFmpeg is told them, so that the moved picture is not dropped.
    held.seek = held.sought ? std::floor((*picture - 0.0005) * 1000) / 1000 : 0.0;
    held.lead = std::round((start - held.seek) * 1000) / 1000;
    // Only that picture is moved: decoded from the start, the pictures before it are dropped;
    // half a millisecond past the cut, as the time is rounded down to the stream's time base.
    const double moved_from = *picture - 0.0005 - held.seek;
    held.filters = {QStringLiteral("setpts=if(lt(T\\,%1)\\,PTS\\,max(PTS\\,%2/TB))")
                        .arg(fixed_decimals(moved_from, 6), fixed_decimals(held.lead + 0.0005, 6))};
    return held;
}

int frames_between(const QList<double> &frame_times, double start, double end)
{
    const auto first = std::lower_bound(frame_times.begin(), frame_times.end(), start);
    const auto last = std::lower_bound(frame_times.begin(), frame_times.end(), end);
    return int(std::max<qsizetype>(0, last - first));
}

QStringList kept_creation_time(const CutContext &context)
{
    if (context.creation_time.isEmpty())
        return {};
    return {QStringLiteral("-metadata"), QStringLiteral("creation_time=") + context.creation_time};
}

bool runs_to_end(const CutContext &context, const Segment &segment)
{
    return context.plan_end > 0 && segment.end >= context.plan_end - same_time;
}

ChapterOptions piece_chapter_options(const CutContext &context, const Segment &segment, int inputs, double output_seek)
{
    if (context.chapters.isEmpty())
        return {};
    const double end = runs_to_end(context, segment) ? std::numeric_limits<double>::infinity() : segment.end;
    QList<Chapter> own = chapters_within(context.chapters, segment.start, end);
    if (own.isEmpty())
        return {{}, {QStringLiteral("-map_chapters"), QStringLiteral("-1")}};
    for (Chapter &chapter : own) {
        chapter.start += output_seek;
        chapter.end += output_seek;
    }
    // Given inline, hundreds of chapters would crowd Windows' command line (32,767 characters):
    // such a piece keeps FFmpeg's own copy of them.
    const QStringList input = chapters_input(own);
    if (input.last().size() > 8000)
        return {};
    return {input, {QStringLiteral("-map_chapters"), QString::number(inputs)}};
}

std::optional<int> expected_frames(PieceForm form, const CutContext &context, const Segment &segment)
{
    if (form == PieceForm::copy || context.is_audio || context.frame_times.isEmpty() || !context.frame_times_shown)
        return std::nullopt;
    const double start = between_frames(context.frame_times, segment.start, start_share, context.frame_interval);
    const double end = runs_to_end(context, segment) ? std::numeric_limits<double>::infinity()
                            : between_frames(context.frame_times, segment.end, end_share, context.frame_interval);
    return frames_between(context.frame_times, start, end) + (held_picture(context, segment.start) ? 1 : 0);
}

std::optional<EarlySeek> early_seek(const CutContext &context, double start)
{
    const QList<double> &keys = context.key_times;
    // The keyframe before the cut, give or take the rounding of times, and the one before it.
    const auto after = std::upper_bound(keys.begin(), keys.end(), start + 1e-4);
    if (after - keys.begin() < 2)
        return std::nullopt;
    const double seek = std::floor((*(after - 2) - 0.0005) * 1000) / 1000;
    if (seek < 0.001)
        return std::nullopt;
    return EarlySeek{seek, std::round((start - seek) * 1000) / 1000};
}

bool cut_after_decoding(PieceForm form, const CutContext &context, const Segment &segment, Approach approach)
{
    if (form == PieceForm::copy || segment.start < 0.001)
        return false;
    if (form == PieceForm::manual || approach != Approach::seek || context.seeks_off)
        return true;
    const std::optional<HeldStart> held =
        context.is_audio ? std::nullopt : held_start(context, segment, segment.start, false);
    return held && !held->sought;
}

bool seeking_can_be_avoided(PieceForm form, const CutContext &context, const Segment &segment, Approach approach)
{
    return piece_arguments(form, context, segment, {}, 0.0, {}, Approach::seek)
           != piece_arguments(form, context, segment, {}, 0.0, {}, approach);
}

QStringList piece_arguments(PieceForm form, const CutContext &context, const Segment &segment,
                            const QString &output_path, double target_mb, const QStringList &extra,
                            Approach approach)
{
    // Cuts fall between frames; the copy form seeks to keyframes and keeps its bounds.
    const bool between = form != PieceForm::copy && !context.is_audio;
    // DV pictures start on their frame and are counted out, their sound taken up to the last one's end.
    const bool dv = between && in_dv(context);
    double start =
        between ? between_frames(context.frame_times, segment.start, start_share, context.frame_interval) : segment.start;
    const double end =
        between ? between_frames(context.frame_times, segment.end, end_share, context.frame_interval) : segment.end;
    if (dv)
        start = on_frame_edge(context.frame_times, start);
    const QString start_text = format_time_ffmpeg(start);
    const QString end_text = format_time_ffmpeg(end);
    const QString length_text = format_time_ffmpeg(end - start);
    const bool to_end = runs_to_end(context, segment);
    const std::optional<int> dv_frames = dv ? expected_frames(form, context, segment) : std::nullopt;
    // How long the piece runs: to the end of the file for the last one.
    const auto bounded = [&](const QString &option, const QString &value) {
        // The file's last DV frames may hold less sound than a piece's frames in their place take.
        if (to_end)
            return dv ? QStringList{QStringLiteral("-af"), QStringLiteral("apad"), QStringLiteral("-shortest")} : QStringList();
        if (dv_frames)
            return QStringList{QStringLiteral("-frames:v"), QString::number(*dv_frames), QStringLiteral("-shortest")};
        return QStringList{option, value};
    };

    // A piece that opens inside a held picture is sought to the picture, or decoded from the start.
    const std::optional<EarlySeek> early =
        approach == Approach::keyframes_before && !held_picture(context, segment.start) ? early_seek(context, start)
                                                                                        : std::nullopt;
    const bool from_start = approach == Approach::from_start || (approach == Approach::keyframes_before && !early);
    const std::optional<HeldStart> held =
        between ? held_start(context, segment, start, from_start || form == PieceForm::manual) : std::nullopt;
    const QStringList held_filters = held ? held->filters : QStringList();
    // Where the output is sought too, FFmpeg counts the chapters it writes from there.
    double output_seek = 0.0;
    // Seeking to a start of 0 is no seek at all; some demuxers (FLV without an index) would
    // still jump into the file and lose its first pictures.
    const auto seek_and_open = [&] {
        if (early && segment.start >= 0.001) {
            output_seek = early->lead;
            return QStringList{QStringLiteral("-ss"), format_time_ffmpeg(early->seek), QStringLiteral("-i"),
                               context.source, QStringLiteral("-ss"), format_time_ffmpeg(early->lead)};
        }
        if (segment.start < 0.001 || cut_after_decoding(form, context, segment, from_start ? Approach::from_start : Approach::seek)) {
            output_seek = segment.start < 0.001 ? 0.0 : start;
            return QStringList{QStringLiteral("-i"), context.source}
                   + (segment.start < 0.001 ? QStringList() : QStringList{QStringLiteral("-ss"), start_text});
        }
        if (held) {
            output_seek = held->lead;
            return QStringList{QStringLiteral("-ss"), format_time_ffmpeg(held->seek), QStringLiteral("-i"),
                               context.source, QStringLiteral("-ss"), format_time_ffmpeg(held->lead)};
        }
        return QStringList{QStringLiteral("-ss"), start_text, QStringLiteral("-i"), context.source};
    };
    QStringList args = {QStringLiteral("-y")};
    switch (form) {
    case PieceForm::manual:
        // Output seeking: decoding runs from the start, so the cut lands on the exact frame.
        args << QStringLiteral("-i") << context.source;
        if (segment.start > 0.001) {
            args << QStringLiteral("-ss") << start_text;
            output_seek = start;
        }
        args << bounded(QStringLiteral("-to"), end_text) << encoded(context, 0.0, 0.0, held_filters);
        break;
    case PieceForm::size:
        args << seek_and_open() << bounded(QStringLiteral("-t"), length_text)
             << encoded(context, segment.end - segment.start, target_mb, held_filters);
        break;
    case PieceForm::copy:
        if (segment.start < 0.001)
            args << QStringLiteral("-i") << context.source << bounded(QStringLiteral("-to"), end_text);
        else
            args << QStringLiteral("-ss") << start_text << QStringLiteral("-i") << context.source
                 << bounded(QStringLiteral("-t"), length_text);
        args << copied(context) << keep_times;
        break;
    case PieceForm::reencode:
        args << seek_and_open() << bounded(QStringLiteral("-t"), length_text) << encoded(context, 0.0, 0.0, held_filters);
        break;
    }
    // The chapters' input follows the source's, before any option of the output.
    const ChapterOptions chapters = piece_chapter_options(context, segment, 1, output_seek);
    const qsizetype source_at = args.indexOf(context.source);
    for (qsizetype i = 0; i < chapters.input.size(); ++i)
        args.insert(source_at + 1 + i, chapters.input[i]);
    args << chapters.output << kept_creation_time(context) << extra << output_path;
    // Unsought, a piece of some streams only counts from the earliest of them where the
    // container's times may jump: every stream is read to the piece's end, and dropped.
    const bool unsought = form == PieceForm::manual || segment.start < 0.001 || (from_start && form != PieceForm::copy);
    if (context.choice != StreamChoice::all && unsought)
        args << whole_file_timeline(bounded(QStringLiteral("-to"), end_text));
    return args;
}

QStringList one_pass_arguments(const CutContext &context, const QString &pattern,
                               const OnePassCuts &cuts)
{
    QStringList args = {QStringLiteral("-y"), QStringLiteral("-i"), context.source};
    args << copied(context, true) << QStringLiteral("-f") << QStringLiteral("segment");
    args << QStringLiteral("-reference_stream") << cuts.reference_stream;
    if (!cuts.packet_numbers.isEmpty())
        args << QStringLiteral("-segment_frames") << joined_numbers(cuts.packet_numbers);
    else if (!cuts.times.isEmpty())
        args << QStringLiteral("-segment_times") << joined_times(cuts.times);
    else // one piece: told nothing, the muxer would start a new one every 2 s
        args << QStringLiteral("-segment_time") << QStringLiteral("1000000000");
    // Times stay on the source's own timeline, so the list of pieces can be checked
    // against the plan; each piece's own muxer still starts it at zero.
    args << QStringLiteral("-avoid_negative_ts") << QStringLiteral("disabled")
         << QStringLiteral("-reset_timestamps") << QStringLiteral("1")
         << QStringLiteral("-segment_start_number") << QStringLiteral("1")
         << QStringLiteral("-segment_list") << QStringLiteral("pipe:1")
         << QStringLiteral("-segment_list_type") << QStringLiteral("csv") << kept_creation_time(context) << pattern;
    return args;
}

QStringList covered_piece_arguments(const CutContext &context, const QString &piece, const QString &target)
{
    // The piece's own data tracks (chapter text, timecode) are written anew from what it holds.
    QStringList args = {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-copyts"),
                        QStringLiteral("-i"), ffmpeg_file_argument(piece), QStringLiteral("-i"), context.source,
                        QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("-0:d?")};
    for (const MediaStream &cover : cover_streams(context.streams))
        args << QStringLiteral("-map") << QStringLiteral("1:%1").arg(cover.index);
    return args << QStringLiteral("-c") << QStringLiteral("copy") << piece_muxer_options(context, false)
                << kept_creation_time(context) << ffmpeg_file_argument(target);
}

QString escape_percent(const QString &text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
}
