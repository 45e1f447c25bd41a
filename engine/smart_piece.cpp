/*
 * Works out whether a source can be cut by re-encoding only the pictures around a cut, and
 * collects what such a cut reads. A trace of the first packet's headers becomes VideoHeaders, and
 * a listing of the packets gives times, sizes and checksums. The trace has to come first, because
 * it says which codec's parameter sets the listing must filter out. From the headers and the
 * measured reorder depth, smart_encoder derives options that imitate the source, or a reason for
 * refusing. Apart from the two FFmpeg runs, the functions work from their arguments alone and
 * share only constant tables.
 */
#include "smart_piece.h"

#include "folders.h"
#include "stream_map.h"
#include "text_util.h"
#include "tool_run.h"

#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace {

// Maps profile_idc to the name libx264 takes for -profile:v. It is also the gate in smart_encoder:
// a profile without an entry here is refused, so adding one opens smart cutting to that profile.
const QHash<int, QString> profile_names = {{66, QStringLiteral("baseline")}, {77, QStringLiteral("main")},
                                           {100, QStringLiteral("high")},    {110, QStringLiteral("high10")},
                                           {122, QStringLiteral("high422")}, {244, QStringLiteral("high444")}};

QString pixel_format(int chroma, int depth)
{
    // Chroma 1 shares the last branch with values not listed. Chroma 1 at 8 bits gives yuv420p,
    // and chroma 2 at 10 bits gives yuv422p10le: the depth and byte order are named only above 8
    // bits.
    const QString base = chroma == 0 ? QStringLiteral("gray")
                         : chroma == 2 ? QStringLiteral("yuv422p")
                         : chroma == 3 ? QStringLiteral("yuv444p")
                                       : QStringLiteral("yuv420p");
    return depth == 8 ? base : base + QString::number(depth) + QStringLiteral("le");
}

// x265's quality scale sits about 5 above x264's for pictures alike.
QString hevc_quality(const QString &x264_crf)
{
    // The lookup is by the exact text of the preset's CRF, so "20" finds no entry and gets 28, the
    // same as "23" does.
    static const QMap<QString, QString> matching = {{"18", "23"}, {"23", "28"}, {"28", "33"}};
    return matching.value(x264_crf, QStringLiteral("28"));
}

// The colour description, given as FFmpeg's options: libx264 and libx265 take them alike.
QStringList colour_options(const VideoHeaders &headers)
{
    QStringList args;
    // An option is written only where the source states the value, so a re-encoded part does not
    // claim colours that the copied packets leave open. One test of primaries covers transfer and
    // matrix too: parse_video_headers sets the three together, and setting primaries alone would
    // make the dereferences below invalid.
    if (headers.full_range)
        args << QStringLiteral("-color_range") << (*headers.full_range ? QStringLiteral("pc") : QStringLiteral("tv"));
    if (headers.primaries)
        args << QStringLiteral("-color_primaries") << QString::number(*headers.primaries) << QStringLiteral("-color_trc")
             << QString::number(*headers.transfer) << QStringLiteral("-colorspace") << QString::number(*headers.matrix);
    return args;
}

// HEVC's Main and Main 10; the range extensions' profiles are told apart by flags this does not read.
SmartEncoder hevc_encoder(const VideoHeaders &headers, int reorder, const QualityPreset &preset)
{
    static const QHash<int, QString> profiles = {{1, QStringLiteral("main")}, {2, QStringLiteral("main10")}};
    // The profile number alone does not settle the pixel format, so 4:2:0 chroma is asked for as
    // well. Refusing returns empty arguments with a reason, and callers tell the two outcomes
    // apart by whether the reason is empty.
    if (!profiles.contains(headers.profile_idc) || headers.chroma_format_idc != 1)
        return {{}, QStringLiteral("画面的 HEVC 档次（%1）无法照原样编码").arg(headers.profile_idc)};
    if (!headers.progressive)
        return {{}, QStringLiteral("画面是隔行扫描的")};
    // A depth of 0 or 1 gets as many B-frames, and 2 or 3 gets three. Deeper reordering has no
    // setting here and is turned down.
    if (reorder > 3)
        return {{}, QStringLiteral("画面的 B 帧排法无法照原样编码")};
    // Every keyframe closed and carrying its parameter sets, as the copied packets that follow
    // expect; as many pictures held back as the source holds.
    QString params = QStringLiteral("bframes=%1:open-gop=0:repeat-headers=1:log-level=error")
                         .arg(reorder == 0 ? 0 : reorder == 1 ? 1 : 3);
    // HEVC stores 30 times the level: 93 becomes 3.1 and 120 becomes 4.0. A level of 0 means the
    // trace gave none, and x265 then picks its own.
    if (headers.level_idc > 0)
        params += QStringLiteral(":level-idc=") + fixed_decimals(headers.level_idc / 30.0, 1);
    QStringList args = {QStringLiteral("-c:v"), QStringLiteral("libx265"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
                        QStringLiteral("-crf"), hevc_quality(preset.crf), QStringLiteral("-profile:v"), profiles.value(headers.profile_idc),
                        QStringLiteral("-pix_fmt"), pixel_format(headers.chroma_format_idc, headers.bit_depth_luma),
                        QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-x265-params"), params};
    return {args + colour_options(headers), {}};
}

// The times of the subtitle packets in a framecrc text ("#media_type 2: subtitle", "#tb 2: 1/1000",
// then "2, dts, pts, …").
QList<double> subtitle_times(const QStringList &lines)
{
    static const QRegularExpression header(QStringLiteral(R"(^#(tb|media_type) (\d+): (\S+))"));
    // Both tables are filled from the header lines, which must come before the packets that use
    // them: a packet read before its stream is known as a subtitle is skipped.
    QHash<int, double> time_bases;
    QSet<int> subtitles;
    QList<double> times;
    for (const QString &line : lines) {
        if (const auto match = header.match(line); match.hasMatch()) {
            const int index = match.captured(2).toInt();
            if (match.captured(1) == QLatin1String("media_type") && match.captured(3) == QLatin1String("subtitle"))
                subtitles.insert(index);
            // A media type such as "subtitle" has no slash and splits into one piece, so only a
            // real ratio gets as far as the time base. The test for a positive denominator keeps
            // the division from running on zero.
            const QStringList ratio = match.captured(3).split(QLatin1Char('/'));
            if (match.captured(1) == QLatin1String("tb") && ratio.size() == 2 && ratio[1].toDouble() > 0)
                time_bases.insert(index, ratio[0].toDouble() / ratio[1].toDouble());
            continue;
        }
        const QStringList fields = line.split(QLatin1Char(','));
        // The first field is the output stream's index and the third the presentation time in
        // ticks. With a time base of 1/1000, a pts of 2500 is added as 2.5 seconds. Times of
        // several subtitle tracks go into one list in the order of the lines, so the list need not
        // be ascending.
        if (fields.size() > 2 && subtitles.contains(fields[0].trimmed().toInt()))
            times.append(fields[2].trimmed().toDouble() * time_bases.value(fields[0].trimmed().toInt()));
    }
    return times;
}

} // namespace

VideoHeaders parse_video_headers(const QStringList &lines)
{
    // Captures the field's name and its decimal value, passing over the bit position and the bits
    // between them. Names are matched as plain words, so an indexed field with brackets is not
    // picked up.
    static const QRegularExpression field(QStringLiteral(R"(^\[trace_headers @ [^\]]*\]\s+\d+\s+(\w+)\s+[01]+ = (-?\d+)\s*$)"));
    static const QRegularExpression start(QStringLiteral(R"(Duration: .*start: (-?\d+(?:\.\d+)?))"));
    static const QRegularExpression rotation(QStringLiteral(R"(displaymatrix: rotation of (-?\d+(?:\.\d+)?) degrees)"));
    QHash<QString, int> values;
    VideoHeaders headers;
    std::optional<double> turned;
    // Cleared at the first "Output #" line. FFmpeg describes the streams again for its output, and
    // a rotation printed there must not stand in for the input's.
    bool input = true;
    for (const QString &line : lines) {
        if (const auto match = field.match(line); match.hasMatch()) {
            // Parameter sets may repeat a field, and a later one must not replace the value
            // already read.
            if (!values.contains(match.captured(1)))
                values.insert(match.captured(1), match.captured(2).toInt());
        } else if (const auto match = start.match(line); match.hasMatch()) {
            headers.start_time = match.captured(1).toDouble();
        } else if (line.startsWith(QLatin1String("Output #"))) {
            input = false;
        } else if (line.startsWith(QLatin1String("Input #0, mpegts,"))) {
            headers.seeks_to_keyframes = false;
        } else if (const auto match = rotation.match(line); match.hasMatch() && input && !turned) {
            turned = match.captured(1).toDouble();
        }
    }
    if (turned)
        headers.rotation = (int(std::lround(*turned)) % 360 + 360) % 360;
    // The codec is told by which fields the trace printed, not by a codec name. The choice matters
    // below, since HEVC's profile and level are looked up under the "general_" prefix.
    headers.hevc = values.contains(QStringLiteral("general_profile_idc"));
    const QString general = headers.hevc ? QStringLiteral("general_") : QString();
    headers.profile_idc = values.value(general + QStringLiteral("profile_idc"));
    headers.level_idc = values.value(general + QStringLiteral("level_idc"));
    // H.264 writes chroma format and bit depth only for its higher profiles. For Baseline and Main
    // they are missing from the trace, and the defaults give 4:2:0 at 8 bits.
    headers.chroma_format_idc = values.value(QStringLiteral("chroma_format_idc"), 1);
    headers.bit_depth_luma = 8 + values.value(QStringLiteral("bit_depth_luma_minus8"));
    // The two codecs say it in opposite ways: HEVC has flags that are set for fields or interlaced
    // material, H.264 one that is set when there are whole frames only. Missing fields count as
    // progressive in both.
    headers.progressive = headers.hevc ? values.value(QStringLiteral("field_seq_flag")) == 0
                                             && values.value(QStringLiteral("general_interlaced_source_flag")) == 0
                                       : values.value(QStringLiteral("frame_mbs_only_flag"), 1) == 1;
    if (values.contains(QStringLiteral("video_full_range_flag")))
        headers.full_range = values.value(QStringLiteral("video_full_range_flag"));
    // The three values are filled as a group or not at all, which colour_options depends on. The
    // range flag above is independent and may be present without them.
    if (values.value(QStringLiteral("colour_description_present_flag")) == 1) {
        headers.primaries = values.value(QStringLiteral("colour_primaries"));
        headers.transfer = values.value(QStringLiteral("transfer_characteristics"));
        headers.matrix = values.value(QStringLiteral("matrix_coefficients"));
    }
    return headers;
}

int reorder_depth(const QList<SmartFrame> &decode_order)
{
    // Encoders hold back a handful of pictures: a short look behind each is enough.
    constexpr qsizetype window = 32;
    int depth = 0;
    for (qsizetype i = 0; i < decode_order.size(); ++i) {
        int later_shown = 0;
        // Counts the earlier packets shown after this one. Pictures decoded as 0, 3, 1, 2 give a
        // depth of 1, since only 3 overtakes 1 and 2. Decoded as 0, 4, 2, 1, 3 they give 2, since
        // both 4 and 2 wait for 1. An empty list gives 0.
        for (qsizetype j = std::max<qsizetype>(0, i - window); j < i; ++j)
            later_shown += decode_order.at(j).pts > decode_order.at(i).pts;
        depth = std::max(depth, later_shown);
    }
    return depth;
}

SmartEncoder smart_encoder(const VideoHeaders &headers, int reorder, const QualityPreset &preset)
{
    if (headers.hevc)
        return hevc_encoder(headers, reorder, preset);
    if (!profile_names.contains(headers.profile_idc))
        return {{}, QStringLiteral("画面的 H.264 档次（%1）无法照原样编码").arg(headers.profile_idc)};
    if (!headers.progressive)
        return {{}, QStringLiteral("画面是隔行扫描的")};
    // Baseline has no B-frames, so a Baseline stream that still shows reordering cannot be
    // imitated with its own profile.
    if (reorder > 2 || (headers.profile_idc == 66 && reorder > 0))
        return {{}, QStringLiteral("画面的 B 帧排法无法照原样编码")};
    // The re-encoded frames must hold back as many pictures as the source does, or the
    // decoding times would run backwards where they meet its packets.
    const QString b_frames = reorder == 0 ? QStringLiteral("0") : reorder == 1 ? QStringLiteral("1") : QStringLiteral("3");
    QStringList args = {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
                        QStringLiteral("-crf"), preset.crf, QStringLiteral("-profile:v"), profile_names.value(headers.profile_idc),
                        QStringLiteral("-pix_fmt"), pixel_format(headers.chroma_format_idc, headers.bit_depth_luma),
                        QStringLiteral("-bf"), b_frames, QStringLiteral("-fps_mode"), QStringLiteral("passthrough")};
    // Unlike HEVC's, this number goes to libx264 as it stands: 31 means level 3.1.
    if (headers.level_idc > 0)
        args << QStringLiteral("-level:v") << QString::number(headers.level_idc);
    // A depth of 2 needs a B-frame that other B-frames refer to. Three in a row with the middle
    // one as reference are decoded as 4, 2, 1, 3, which holds back two pictures; without the
    // pyramid the depth would stay at 1.
    if (reorder == 2)
        args << QStringLiteral("-x264-params") << QStringLiteral("b-pyramid=normal");
    return {args + colour_options(headers), {}};
}

std::optional<QString> smart_unsupported(const QList<MediaStream> &streams, const QString &ext, StreamChoice choice)
{
    static const QStringList containers = {QStringLiteral("mp4"), QStringLiteral("m4v"),  QStringLiteral("mov"),
                                           QStringLiteral("ts"),  QStringLiteral("m2ts"), QStringLiteral("mts"),
                                           QStringLiteral("mkv")};
    if (!containers.contains(ext.toLower()))
        return QStringLiteral("容器不是 MP4、MOV、MKV 或 TS");
    if (choice == StreamChoice::audio)
        return QStringLiteral("只保留音频");
    // Subtitles are cut into a part of their own, which only Matroska holds with every
    // packet's duration: an MP4's text would lose them. Matroska's fonts come from the source.
    const bool matroska = ext.toLower() == QLatin1String("mkv");
    int videos = 0;
    for (const MediaStream &stream : streams) {
        // A camera's timecode track is left out as fast mode leaves it: the muxer writes it anew;
        // so is an MP4's chapter text track.
        const bool left_out = !uncopyable_streams({stream}).isEmpty() || is_chapter_text(stream);
        // Depends on the container and not on the subtitle's format: the same text track passes in
        // an MKV and makes an MP4 unsuitable when all streams are to be kept.
        const bool matroska_keeps = matroska && (stream.type == StreamType::subtitle || stream.type == StreamType::attachment);
        if (stream.type == StreamType::video && !stream.attached_pic) {
            ++videos;
            // A cover picture has the video type too but does not enter this branch, so it is not
            // counted as a second picture track. It falls to the test below, where keeping all
            // streams refuses it unless it is one of those left out. With another choice the extra
            // streams are not carried over and do not matter.
            if (stream.codec != QLatin1String("h264") && stream.codec != QLatin1String("hevc"))
                return QStringLiteral("画面不是 H.264 或 HEVC（是 %1）").arg(stream.codec);
        } else if (stream.type != StreamType::audio && !matroska_keeps && !left_out && choice == StreamChoice::all) {
            return QStringLiteral("文件里除了画面和声音还有别的流");
        }
    }
    if (videos != 1)
        return videos == 0 ? QStringLiteral("没有画面") : QStringLiteral("有不止一路画面");
    return std::nullopt;
}

std::optional<SmartSource> prepare_smart_source(const QString &path, const QString &ffmpeg_path,
                                                const QualityPreset &preset, QString *problem,
                                                const std::atomic<bool> *stop)
{
    const QString source = ffmpeg_file_argument(path);
    QStringList header_lines;
    // One copied packet is enough, as the headers precede the first picture. The log level is left
    // at its default because the trace, the duration and the rotation are all read from the log;
    // "-v error" would silence them.
    const LineRunEnd traced = run_by_lines(
        {ffmpeg_path,
         {QStringLiteral("-nostats"), QStringLiteral("-i"), source, QStringLiteral("-map"), QStringLiteral("0:V:0"),
          QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-bsf:v"), QStringLiteral("trace_headers"),
          QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
         false, stop},
        [&](const QString &line) { header_lines << line; });
    const VideoHeaders headers = parse_video_headers(header_lines);
    QStringList listing_lines;
    // The checksums and sizes are taken after the same filter that the finished piece is listed
    // through, so copied packets can be compared one to one. Here the log is ignored and the
    // listing is read from standard output. The question marks let a source without sound or
    // subtitles pass, and "V" skips cover pictures.
    const LineRunEnd listed = run_by_lines(
        {ffmpeg_path,
         QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), source, QStringLiteral("-map"),
          QStringLiteral("0:V:0"), QStringLiteral("-map"), QStringLiteral("0:a:0?"), QStringLiteral("-map"), QStringLiteral("0:s?"),
          QStringLiteral("-c"), QStringLiteral("copy"),
          QStringLiteral("-bsf:v"), without_parameter_sets(headers.hevc), QStringLiteral("-copyinkf")}
            + framecrc_output(QStringLiteral("-")),
         false, stop},
        [](const QString &) {}, nullptr, [&](const QString &line) { listing_lines << line; });
    const auto fail = [&](const QString &why) {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    // Both runs are judged before the listing is parsed. The headers of a failed trace are just
    // defaults and have by then only chosen the filter of the second run.
    if (traced.failed || listed.failed || traced.exit_code != 0 || listed.exit_code != 0)
        return fail(QStringLiteral("FFmpeg 读不出画面的参数"));
    SmartSource smart;
    for (const StreamPackets &stream : parse_framecrc_streams(listing_lines)) {
        // The emptiness tests make the first audio and the first video stream count, whatever
        // follows them.
        if (stream.kind == StreamKind::audio && smart.sound_times.isEmpty()) {
            smart.sound_times = stream.listing.frame_times();
        } else if (stream.kind == StreamKind::video && smart.video.isEmpty()) {
            for (const Packet &packet : stream.listing.packets) {
                // A plan counts pictures by their times, one per packet. A packet without a time,
                // or one that is not shown, would put the planned frame numbers out of step with
                // the pictures that come out.
                if (!packet.pts || packet.discard)
                    return fail(QStringLiteral("画面有不带显示时间或不显示的帧"));
                // The three lists grow together and share one index, the decode-order position.
                // The check of a finished piece uses the position from the plan to look up
                // checksum and size, so a packet must never enter one list alone.
                smart.video.append({*packet.pts, packet.key});
                smart.video_crc.append(packet.crc);
                smart.video_size.append(packet.size);
            }
            smart.frame_interval = stream.listing.frame_interval();
        }
    }
    if (smart.video.isEmpty())
        return fail(QStringLiteral("没有画面"));
    smart.subtitle_times = subtitle_times(listing_lines);
    smart.start_time = headers.start_time;
    smart.hevc = headers.hevc;
    smart.rotation = headers.rotation;
    smart.seeks_to_keyframes = headers.seeks_to_keyframes;
    // Needs the complete video list, and smart_encoder needs its result: the number of B-frames
    // follows from what the source really does, not from a header.
    smart.reorder = reorder_depth(smart.video);
    const SmartEncoder encoder = smart_encoder(headers, smart.reorder, preset);
    if (!encoder.problem.isEmpty())
        return fail(encoder.problem);
    smart.encoder = encoder.arguments;
    return smart;
}

SmartShare smart_share(const QList<SmartFrame> &decode_order, double start, double end, double frame_interval,
                       bool hevc)
{
    // The codec flag goes in as the plan's `open`, just as copies_open_gops answers for the real
    // cut, so the estimate rests on the same kind of keyframes. At 0.04 s a frame, a head of 10, a
    // tail of 2 and 88 copied frames give 0.48 s and 3.52 s. A piece with nothing to copy counts
    // wholly as re-encoded, and one without frames gives zeros.
    const std::optional<SmartPiecePlan> plan = plan_smart_piece(decode_order, start, end, hevc);
    if (!plan)
        return {};
    return {(plan->head_frames() + plan->tail_frames()) * frame_interval, plan->copied_frames() * frame_interval};
}

QString without_parameter_sets(bool hevc)
{
    // H.264: SPS, PPS, delimiter. HEVC: VPS, SPS, PPS, delimiter, and the prefix SEI that an
    // MP4's header may hold beside its parameter sets and MPEG-TS then puts before every keyframe.
    return hevc ? QStringLiteral("filter_units=remove_types=32|33|34|35|39")
                : QStringLiteral("filter_units=remove_types=7|8|9");
}

QString without_delimiters(bool hevc)
{
    // Used for the final muxing, where the parameter sets have to stay: re-encoded and copied
    // parts each bring their own, and a decoder has to pick up the new ones at the join.
    return hevc ? QStringLiteral("filter_units=remove_types=35") : QStringLiteral("filter_units=remove_types=9");
}
