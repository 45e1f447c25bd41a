#include "stream_map.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

// The kinds of container a piece can be, by what their FFmpeg muxers accept.
enum class Box { matroska, matroska_sound, webm, mp4, mpegts, mpeg, flv, ogg, one_sound_with_cover, one_sound, other };

// The extension is lowered first, so "MKV" finds its entry. An unknown one becomes `other`, which
// holds all pictures and sound but no subtitles, attachments or covers.
Box box_of(const QString &ext)
{
    static const QHash<QString, Box> boxes = {
        {"mkv", Box::matroska},  {"mka", Box::matroska_sound}, {"webm", Box::webm},
        {"mp4", Box::mp4},       {"m4v", Box::mp4},            {"m4a", Box::mp4},
        {"mov", Box::mp4},       {"3gp", Box::mp4},            {"ts", Box::mpegts},
        {"m2ts", Box::mpegts},   {"mts", Box::mpegts},         {"mpg", Box::mpeg},
        {"mpeg", Box::mpeg},     {"flv", Box::flv},            {"ogg", Box::ogg},
        {"ogv", Box::ogg},       {"oga", Box::ogg},            {"opus", Box::one_sound},
        {"mp3", Box::one_sound_with_cover}, {"flac", Box::one_sound_with_cover},
        {"wav", Box::one_sound}, {"aac", Box::one_sound},
    };
    return boxes.value(ext.toLower(), Box::other);
}

// Only the MP4 and QuickTime muxers write a data stream FFmpeg knows as bytes alone.
bool holds_camera_data(const QString &ext)
{
    return ext.compare(QLatin1String("mp4"), Qt::CaseInsensitive) == 0
           || ext.compare(QLatin1String("mov"), Qt::CaseInsensitive) == 0;
}

// How many streams of one kind a container takes. The same value must steer both keep_or_leave and
// map_kind, or the left-out list would disagree with the options.
enum class Count { none, one, all };

Count videos_held(Box box)
{
    // Covers are not counted here: MP3 and FLAC hold no moving picture, yet map_streams still
    // gives them their cover art.
    switch (box) {
    case Box::matroska_sound:
    case Box::one_sound_with_cover:
    case Box::one_sound:
        return Count::none;
    case Box::flv: // "at most one video stream is supported in flv"
        return Count::one;
    default:
        return Count::all;
    }
}

Count sounds_held(Box box)
{
    // The MP3, WAV, FLAC, ADTS and Opus muxers take exactly one sound stream; FLV one of each.
    return box == Box::one_sound_with_cover || box == Box::one_sound || box == Box::flv ? Count::one : Count::all;
}

bool is_text_subtitle(const QString &codec)
{
    // Bitmap subtitles such as dvd_subtitle are absent on purpose of the test: FFmpeg cannot turn
    // pictures into text, so they can only be copied or left out.
    static const QSet<QString> text = {"subrip", "srt",     "ass",         "ssa",      "webvtt",
                                       "mov_text", "text",  "microdvd",    "subviewer", "subviewer1",
                                       "sami",   "realtext", "mpl2",       "pjs",      "jacosub",
                                       "vplayer", "stl"};
    return text.contains(codec);
}

// "copy", the encoder that converts the subtitle into the container's text form, or
// empty when the container cannot hold it.
QString subtitle_form(Box box, const QString &codec)
{
    // Copying is tried first and conversion second. In Matroska "ass" is copied, "mov_text"
    // becomes "srt", and "dvb_teletext", neither held nor text, gives an empty form.
    switch (box) {
    case Box::matroska:
    case Box::matroska_sound: {
        static const QSet<QString> held = {"subrip", "ass", "ssa", "webvtt", "dvd_subtitle",
                                           "hdmv_pgs_subtitle", "dvb_subtitle"};
        if (held.contains(codec))
            return QStringLiteral("copy");
        return is_text_subtitle(codec) ? QStringLiteral("srt") : QString();
    }
    case Box::webm:
        if (codec == QLatin1String("webvtt"))
            return QStringLiteral("copy");
        return is_text_subtitle(codec) ? QStringLiteral("webvtt") : QString();
    case Box::mp4:
        if (codec == QLatin1String("mov_text"))
            return QStringLiteral("copy");
        return is_text_subtitle(codec) ? QStringLiteral("mov_text") : QString();
    case Box::mpegts:
        // Only these two are carried; text subtitles are not converted for a transport stream but
        // left out.
        return codec == QLatin1String("dvb_subtitle") || codec == QLatin1String("dvb_teletext")
                   ? QStringLiteral("copy")
                   : QString();
    case Box::mpeg:
        return codec == QLatin1String("dvd_subtitle") ? QStringLiteral("copy") : QString();
    // FLV, Ogg, the sound-only containers and unknown ones get no subtitles from here.
    default:
        return QString();
    }
}

// With input seeking, a cue that began before the piece's start arrives with a time
// below zero, and "-avoid_negative_ts make_zero" would then delay every picture and
// sound of the piece by that much: such a cue starts at zero instead, as much shorter.
// Only for copied cues: FFmpeg 5.1 gives converted cues that pass a bitstream filter
// times a thousand times too long (measured on WebVTT and SubRip).
const QString cue_from_zero =
    QStringLiteral(R"(setts=pts=max(PTS\,0):dts=max(DTS\,0):duration=if(DURATION\,max(DURATION+min(PTS\,0)\,1)\,0))");

// Input seeking hands a copied data stream on from the key packet before the cut: what lies
// before the cut belongs to the piece before.
const QString data_from_the_cut = QStringLiteral(R"(noise=drop=lt(pts\,0))");

// Cover art comes with the time of the file's start, which input seeking turns negative
// and make_zero would then add to every stream (measured on MP4: sound from 4.98 s).
const QString picture_at_zero = QStringLiteral("setts=ts=0");

void map_kind(QStringList &args, const QString &kind, Count held, qsizetype present)
{
    // A kind that has no kept stream gets no option at all.
    if (held == Count::none || present == 0)
        return;
    // With kind "a" this gives "0:a?" for all or "0:a:0?" for the first alone. The question mark
    // lets FFmpeg go on when nothing matches.
    args << QStringLiteral("-map")
         << (held == Count::all ? QStringLiteral("0:%1?").arg(kind) : QStringLiteral("0:%1:0?").arg(kind));
}

void map_subtitles(QStringList &args, const QList<std::pair<MediaStream, QString>> &kept,
                   const QList<int> &numbers, bool all_kept)
{
    // Compares each form with the first one. It is called only after the empty list has been ruled
    // out, as first() needs an element.
    const auto same_form = [&] {
        for (const auto &[stream, form] : kept) {
            if (form != kept.first().second)
                return false;
        }
        return true;
    };
    if (kept.isEmpty())
        return;
    // "0:s?" takes every subtitle of the source, so the short form is allowed only when none was
    // left out and one codec option suits them all.
    if (all_kept && same_form()) {
        args << QStringLiteral("-map") << QStringLiteral("0:s?") << QStringLiteral("-c:s") << kept.first().second;
        if (kept.first().second == QLatin1String("copy"))
            args << QStringLiteral("-bsf:s") << cue_from_zero;
        return;
    }
    // Here k is the output number and numbers.at(k) the input number. For MP4 with subrip,
    // dvd_subtitle and mov_text, the kept inputs are 0 and 2: the third stream is mapped as
    // "0:s:2" but set up through "-c:s:1".
    for (qsizetype k = 0; k < kept.size(); ++k) {
        const QString form = kept.at(k).second;
        args << QStringLiteral("-map") << QStringLiteral("0:s:%1").arg(numbers.at(k))
             << QStringLiteral("-c:s:%1").arg(k) << form;
        if (form == QLatin1String("copy"))
            args << QStringLiteral("-bsf:s:%1").arg(k) << cue_from_zero;
    }
}

QString kind_name(const MediaStream &stream)
{
    switch (stream.type) {
    case StreamType::video:
        // Cover art arrives typed as video, so only the attached_pic mark tells the two apart.
        return stream.attached_pic ? QStringLiteral("封面图") : QStringLiteral("视频");
    case StreamType::audio:
        return QStringLiteral("音轨");
    case StreamType::subtitle:
        return QStringLiteral("字幕");
    case StreamType::attachment:
        return QStringLiteral("附件");
    case StreamType::data:
        return QStringLiteral("数据流");
    case StreamType::other:
        break;
    }
    return QStringLiteral("流");
}

} // namespace

QList<MediaStream> chosen_streams(const QList<MediaStream> &streams, StreamChoice choice)
{
    if (choice == StreamChoice::all)
        return streams;
    QList<MediaStream> chosen;
    for (const MediaStream &stream : streams) {
        // Under the sound choice a cover is dropped too, since its type is video. Subtitles,
        // attachments and data survive only under `all`.
        const bool video = stream.type == StreamType::video && !stream.attached_pic;
        if (choice == StreamChoice::video ? video : stream.type == StreamType::audio)
            chosen.append(stream);
    }
    return chosen;
}

StreamMap map_streams(const QList<MediaStream> &streams, const QString &ext)
{
    StreamMap map;
    if (streams.isEmpty())
        return map;
    const Box box = box_of(ext);
    const bool covers = holds_cover_art(ext);
    int video_number = 0;
    int subtitle_number = 0;
    QList<std::pair<MediaStream, QString>> subtitles;
    QList<int> subtitle_numbers;
    QList<int> cover_numbers;
    int data_number = 0;
    QList<int> camera_data_numbers;
    int real_videos = 0;
    int sounds = 0;
    bool attachments = false;
    const auto keep_or_leave = [&](const MediaStream &stream, Count held, int &count) {
        if (held == Count::all || (held == Count::one && count == 0))
            ++count;
        else
            map.left_out.append(stream);
    };
    for (const MediaStream &stream : streams) {
        switch (stream.type) {
        case StreamType::video:
            if (!stream.attached_pic)
                keep_or_leave(stream, videos_held(box), real_videos);
            else if (covers)
                cover_numbers.append(video_number);
            else
                map.left_out.append(stream);
            ++video_number;
            break;
        case StreamType::audio:
            keep_or_leave(stream, sounds_held(box), sounds);
            break;
        case StreamType::subtitle:
            if (const QString form = subtitle_form(box, stream.codec); !form.isEmpty()) {
                subtitles.append({stream, form});
                subtitle_numbers.append(subtitle_number);
            } else {
                map.left_out.append(stream);
            }
            ++subtitle_number;
            break;
        case StreamType::attachment:
            if (box == Box::matroska || box == Box::matroska_sound)
                attachments = true;
            else
                map.left_out.append(stream);
            break;
        case StreamType::data:
            // QuickTime's chapter text track: the pieces' own chapters stand for it. What a
            // camera records beside its pictures (a GoPro's position and motion, "gpmd") goes
            // with them where the container holds it.
            if (stream.codec == QLatin1String("bin_data") && !is_chapter_text(stream) && holds_camera_data(ext))
                camera_data_numbers.append(data_number);
            else if (!is_chapter_text(stream))
                map.left_out.append(stream);
            ++data_number;
            break;
        case StreamType::other:
            map.left_out.append(stream);
            break;
        }
    }
    QStringList &args = map.arguments;
    map_kind(args, QStringLiteral("V"), videos_held(box), real_videos);
    map_kind(args, QStringLiteral("a"), sounds_held(box), sounds);
    map_subtitles(args, subtitles, subtitle_numbers, subtitles.size() == subtitle_number);
    if (attachments)
        args << QStringLiteral("-map") << QStringLiteral("0:t?") << QStringLiteral("-c:t") << QStringLiteral("copy");
    for (const int number : camera_data_numbers)
        args << QStringLiteral("-map") << QStringLiteral("0:d:%1").arg(number);
    if (!camera_data_numbers.isEmpty())
        args << QStringLiteral("-c:d") << QStringLiteral("copy") << QStringLiteral("-bsf:d") << data_from_the_cut;
    // Covers follow the moving pictures, so the status line's frame count stays theirs.
    for (qsizetype i = 0; i < cover_numbers.size(); ++i) {
        const QString output = QString::number(real_videos + i);
        args << QStringLiteral("-map") << QStringLiteral("0:v:%1").arg(cover_numbers.at(i))
             << QStringLiteral("-c:v:") + output << QStringLiteral("copy") << QStringLiteral("-bsf:v:") + output
             << picture_at_zero;
    }
    return map;
}

bool holds_cover_art(const QString &ext)
{
    const Box box = box_of(ext);
    return box == Box::mp4 || box == Box::one_sound_with_cover;
}

std::optional<ContainerInstead> written_instead(const QString &ext, bool is_audio, bool reencoded, bool sized,
                                                bool tracker)
{
    const QString key = ext.toLower();
    if (key == QLatin1String("rm") || key == QLatin1String("rmvb") || key == QLatin1String("ra")) {
        const QString instead = is_audio ? QStringLiteral("m4a") : QStringLiteral("mp4");
        return ContainerInstead{instead, QStringLiteral("RealMedia（.%1）的片段 FFmpeg 写不出来，改为重新编码存成 %2（.%3）")
                                             .arg(ext, instead.toUpper(), instead)};
    }
    static const QHash<QString, QString> unwritten_sound = {
        {"ape", "APE"}, {"tak", "TAK"}, {"mpc", "Musepack"}, {"mp+", "Musepack"}, {"mpp", "Musepack"}};
    const auto known = unwritten_sound.constFind(key);
    if (tracker || known != unwritten_sound.constEnd()) {
        const QString name = tracker ? ext.toUpper() + QStringLiteral(" 音乐模块") : *known;
        // A size target needs a rate, which FLAC does not take.
        if (sized)
            return ContainerInstead{QStringLiteral("m4a"),
                                    QStringLiteral("%1（.%2）的片段 FFmpeg 写不出来，按大小切要能调码率，改为重新编码存成 M4A（.m4a）").arg(name, ext)};
        return ContainerInstead{QStringLiteral("flac"),
                                QStringLiteral("%1（.%2）的片段 FFmpeg 写不出来，改为无损重新编码存成 FLAC（.flac）").arg(name, ext)};
    }
    // A WavPack block names its first sample's place in the whole file: a copied piece starts
    // where it lay in the source, after seconds of nothing.
    if (key == QLatin1String("wv"))
        return ContainerInstead{ext, QStringLiteral("WavPack（.wv）的片段不能流复制（每一块都记着它在整个文件里的位置），改为无损重新编码")};
    if (reencoded && (key == QLatin1String("amr") || key == QLatin1String("awb")))
        return ContainerInstead{QStringLiteral("m4a"),
                                QStringLiteral("AMR（.%1）的声音 FFmpeg 编不出来，重新编码的片段存成 M4A（.m4a）").arg(ext)};
    return std::nullopt;
}

std::optional<ContainerInstead> sound_only_instead(const QString &ext)
{
    const QString key = ext.toLower();
    if (key != QLatin1String("dv") && key != QLatin1String("dif"))
        return std::nullopt;
    return ContainerInstead{QStringLiteral("wav"), QStringLiteral("DV（.%1）的声音只能连着画面存，只保留音频的片段改存成 WAV（.wav），声音原样不变").arg(ext)};
}

bool is_tracker_module(const QString &path)
{
    const QString key = QFileInfo(path).suffix().toLower();
    if (key == QLatin1String("xm") || key == QLatin1String("it") || key == QLatin1String("s3m")
        || key == QLatin1String("mptm"))
        return true;
    if (key != QLatin1String("mod"))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) != QByteArray::fromHex("000001BA");
}

bool seeks_off_the_cut(const QString &path)
{
    // Tracker music is sought to the start of a row, up to a tenth of a second off the cut.
    const QString key = QFileInfo(path).suffix().toLower();
    return key == QLatin1String("mpc") || key == QLatin1String("mp+") || key == QLatin1String("mpp")
           || is_tracker_module(path);
}

std::optional<QString> muxed_as(const QString &ext)
{
    static const QHash<QString, QString> muxed = {
        {"divx", "avi"}, {"qt", "mov"},  {"dat", "mpg"},  {"mod", "mpg"},  {"m2p", "mpg"}, {"ps", "mpg"},
        {"vro", "mpg"},  {"evo", "mpg"}, {"tod", "ts"},   {"trp", "ts"},   {"tp", "ts"},   {"m4r", "m4a"},
        {"snd", "au"},   {"m4s", "mp4"}, {"ogm", "ogg"},  {"ogx", "ogg"},  {"weba", "webm"}, {"mk3d", "mkv"},
        {"dif", "dv"},
    };
    const auto found = muxed.constFind(ext.toLower());
    return found == muxed.constEnd() ? std::nullopt : std::optional(*found);
}

QList<MediaStream> cover_streams(const QList<MediaStream> &streams)
{
    QList<MediaStream> covers;
    for (const MediaStream &stream : streams) {
        if (stream.type == StreamType::video && stream.attached_pic)
            covers.append(stream);
    }
    return covers;
}

int covers_carried(const QList<MediaStream> &streams, const QString &ext, StreamChoice choice)
{
    if (choice != StreamChoice::all || !holds_cover_art(ext))
        return 0;
    return int(cover_streams(streams).size());
}

bool is_chapter_text(const MediaStream &stream)
{
    return stream.codec == QLatin1String("bin_data") && stream.tag == QLatin1String("text");
}

QList<MediaStream> uncopyable_streams(const QList<MediaStream> &streams)
{
    QList<MediaStream> left_out;
    for (const MediaStream &stream : streams) {
        if (stream.type == StreamType::data && stream.codec == QLatin1String("none"))
            left_out.append(stream);
    }
    return left_out;
}

QStringList copy_filters(const QList<MediaStream> &streams)
{
    QStringList args;
    // With "-map 0" the output keeps the input's order, so one count serves for both: a film
    // followed by a cover yields "-bsf:v:1".
    int video_number = 0;
    for (const MediaStream &stream : streams) {
        if (stream.type != StreamType::video)
            continue;
        if (stream.attached_pic)
            args << QStringLiteral("-bsf:v:%1").arg(video_number) << picture_at_zero;
        // Moving pictures are counted although they get no filter, as they take up numbers too.
        ++video_number;
    }
    return args;
}

QStringList left_out_lines(const QList<MediaStream> &left_out, const QString &ext, bool copied)
{
    QStringList names;
    QStringList timecodes;
    for (const MediaStream &stream : left_out) {
        // The muxer writes a timecode track of its own, numbered for each piece after the cut.
        if (stream.type == StreamType::data && !stream.timecode.isEmpty()) {
            timecodes << QStringLiteral("#0:%1").arg(stream.index);
            continue;
        }
        QString name = QStringLiteral("#0:%1 %2 %3").arg(stream.index).arg(kind_name(stream), stream.codec);
        if (!stream.language.isEmpty())
            name += QStringLiteral("（") + stream.language + QStringLiteral("）");
        names << name;
    }
    const QString lead = copied ? QStringLiteral("  这些流无法原样复制，已略过：")
                                : QStringLiteral("  这些流无法放进 %1 片段，已略过：").arg(ext.toUpper());
    QStringList lines;
    if (!names.isEmpty())
        lines << lead + names.join(QStringLiteral("、"));
    if (!timecodes.isEmpty())
        lines << QStringLiteral("  时间码轨（%1）每段重新写入，从这一段第一帧的时间码起").arg(timecodes.join(QStringLiteral("、")));
    return lines;
}
