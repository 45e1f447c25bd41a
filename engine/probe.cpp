/*
 * Learns what a media file holds by running FFmpeg on it and reading the text it prints, and
 * writes times and sizes as text. One path runs `ffmpeg -i` and turns its report into a ProbeInfo:
 * duration, bit rate, streams, chapters, creation time. A second one copies every packet to the
 * null muxer and takes the last time reported, which is slow but does not depend on the header.
 * robust_duration joins the two: it starts from the probe and pays for the packet run only when
 * the header's duration is missing or guessed and no cached one can fill in.
 */
#include "probe.h"

#include "ffmpeg_output.h"
#include "folders.h"
#include "text_util.h"
#include "tool_run.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <charconv>
#include <cmath>

namespace {

// Half a minute is allowed for reading a header, but fifteen for the packet run, which has to go
// through the whole file.
constexpr int probe_limit_ms = 30 * 1000;
constexpr int packets_limit_ms = 900 * 1000;

// Expects hours, minutes and seconds as captures 1 to 3: "00:01:30.50" gives 0 + 60 + 30.5 = 90.5.
double hms_seconds(const QRegularExpressionMatch &match)
{
    return match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60
           + match.captured(3).toDouble();
}

// Pads to at least two digits and never cuts: 7 becomes "07", 100 stays "100".
QString two_digits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// The words are matched with their case, as FFmpeg prints them; an unknown one becomes `other`, so
// its stream is still listed.
StreamType stream_type(const QString &word)
{
    if (word == QLatin1String("Video"))
        return StreamType::video;
    if (word == QLatin1String("Audio"))
        return StreamType::audio;
    if (word == QLatin1String("Subtitle"))
        return StreamType::subtitle;
    if (word == QLatin1String("Attachment"))
        return StreamType::attachment;
    if (word == QLatin1String("Data"))
        return StreamType::data;
    return StreamType::other;
}

// "  Stream #0:1[0x2](chi): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, … (default)";
// only lines that begin so count, never a title or file name that quotes one.
QList<MediaStream> parse_streams(const QString &text)
{
    static const QRegularExpression stream_line(
        QStringLiteral(R"(^[ 	]*Stream #0:(\d+)(?:\[[^\]]*\])?(?:\(([^)]*)\))?: (\w+): ([^\s,]+)(.*)$)"),
        QRegularExpression::MultilineOption);
    // A camera's timecode, in the picture's own "Metadata:" lines below it.
    static const QRegularExpression timecode_line(QStringLiteral(R"(^\s+timecode\s*:\s*([0-9:;.]+)\s*$)"),
                                                  QRegularExpression::MultilineOption);
    // All stream lines are gathered before any is read, because the details below a stream reach
    // as far as the start of the next one.
    QList<QRegularExpressionMatch> matches;
    for (auto it = stream_line.globalMatch(text); it.hasNext();)
        matches.append(it.next());
    QList<MediaStream> streams;
    for (qsizetype i = 0; i < matches.size(); ++i) {
        const QRegularExpressionMatch &match = matches[i];
        MediaStream stream;
        stream.index = match.captured(1).toInt();
        stream.language = match.captured(2);
        // "und" is FFmpeg's mark for an undetermined language, so it is treated like a stream that
        // names none.
        if (stream.language == QLatin1String("und"))
            stream.language.clear();
        stream.type = stream_type(match.captured(3));
        stream.codec = match.captured(4);
        // Cover art is listed as a video stream; this mark lets is_audio_only still take a song
        // with a cover for sound.
        stream.attached_pic = stream.type == StreamType::video
                              && match.captured(5).contains(QLatin1String("(attached pic)"));
        if (stream.type == StreamType::video) {
            // ", 720x405 [SAR 1:1 DAR 16:9]" or ", 720x405, …"
            static const QRegularExpression size(QStringLiteral(R"(, (\d+)x(\d+)[ ,]|, (\d+)x(\d+)$)"));
            if (const auto found = size.match(match.captured(5)); found.hasMatch()) {
                // Only one half of the pattern can match, and the captures of the other are empty,
                // so joining them gives whichever was found: "720" + "" is 720.
                stream.width = (found.captured(1) + found.captured(3)).toInt();
                stream.height = (found.captured(2) + found.captured(4)).toInt();
            }
            // "yuv420p(tv, bt709, top first)", "(bottom coded first (swapped))"
            static const QRegularExpression fields(QStringLiteral(R"([(,] ?(top|bottom)( coded)? first\b)"));
            stream.interlaced = fields.match(match.captured(5)).hasMatch();
            // ", 18.67 tbr", ", 1k tbr"
            static const QRegularExpression counted(QStringLiteral(R"(, ([0-9.]+)(k?) tbr\b)"));
            if (const auto found = counted.match(match.captured(5)); found.hasMatch()) {
                const QByteArray digits = found.captured(1).toLatin1();
                double rate = 0.0;
                // from_chars ignores the locale, so the point is read as the decimal sign
                // everywhere. "18.67" stays 18.67, and "1" followed by k becomes 1000. When the
                // number cannot be read, frame_rate keeps its default.
                if (std::from_chars(digits.constData(), digits.constData() + digits.size(), rate).ec == std::errc())
                    stream.frame_rate = found.captured(2).isEmpty() ? rate : rate * 1000;
            }
        }
        if (stream.type == StreamType::video || stream.type == StreamType::data) {
            // Searches only between the end of this stream's line and the start of the next one's
            // (for the last stream, the end of the text), so that a timecode is not credited to a
            // neighbour.
            const qsizetype below = match.capturedEnd(0);
            const qsizetype next = i + 1 < matches.size() ? matches[i + 1].capturedStart(0) : text.size();
            if (const auto found = timecode_line.match(text.mid(below, next - below)); found.hasMatch())
                stream.timecode = found.captured(1);
        }
        if (stream.type == StreamType::data) {
            // Takes the four-character tag from text such as " (tmcd / 0x64636D74)" right after
            // the codec; without one the tag stays empty.
            static const QRegularExpression tag(QStringLiteral(R"(^ \(([^()/]*?) / 0x[0-9A-Fa-f]+\))"));
            stream.tag = tag.match(match.captured(5)).captured(1);
        }
        if (stream.type == StreamType::audio) {
            static const QRegularExpression rate(QStringLiteral(R"(, (\d+) Hz)"));
            if (const auto found = rate.match(match.captured(5)); found.hasMatch())
                stream.sample_rate = found.captured(1).toInt();
        }
        streams.append(stream);
    }
    return streams;
}

} // namespace

// Each field is filled only when its text is found: "Duration: N/A" or "bitrate: N/A" leaves the
// value absent, which callers can tell from a zero. The bit rate is turned from kb/s into bits per
// second, so 1205 becomes 1205000.
ProbeInfo parse_probe_text(const QString &text)
{
    static const QRegularExpression duration_marker(
        QStringLiteral(R"(Duration:\s*(\d+):(\d+):(\d+(?:\.\d*)?))"));
    static const QRegularExpression bitrate_marker(QStringLiteral(R"(bitrate:\s*(\d+)\s*kb/s)"));
    ProbeInfo info;
    if (const auto match = duration_marker.match(text); match.hasMatch())
        info.duration = hms_seconds(match);
    if (const auto match = bitrate_marker.match(text); match.hasMatch())
        info.bitrate = match.captured(1).toLongLong() * 1000;
    info.streams = parse_streams(text);
    info.chapters = parse_chapters(text);
    // The file's own, listed before its duration; FFmpeg leaves it out of what it writes.
    static const QRegularExpression creation_marker(QStringLiteral(R"(^\s+creation_time\s*:\s*([0-9][0-9T:.Z+-]*)\s*$)"),
                                                    QRegularExpression::MultilineOption);
    // Streams print their own creation_time below the duration line, so the search stops there;
    // when there is no such line the whole text is searched.
    const qsizetype header_end = text.indexOf(QLatin1String("Duration:"));
    if (const auto match = creation_marker.match(header_end < 0 ? text : text.left(header_end)); match.hasMatch())
        info.creation_time = match.captured(1);
    // A stream without times (a raw MPEG-1 video, say) gets a duration guessed from its
    // bit rate: 0.018 s for a 5 s file has been seen.
    info.duration_estimated = text.contains(QLatin1String("Estimating duration from bitrate"));
    return info;
}

// True needs at least one audio stream and no video other than attached pictures; an empty list or
// subtitles alone give false.
bool is_audio_only(const QList<MediaStream> &streams)
{
    bool sound = false;
    for (const MediaStream &stream : streams) {
        if (stream.type == StreamType::video && !stream.attached_pic)
            return false;
        sound = sound || stream.type == StreamType::audio;
    }
    return sound;
}

std::optional<ProbeInfo> probe_media(const QString &filepath, const QString &ffmpeg_path,
                                     const std::atomic<bool> *stop)
{
    if (ffmpeg_path.isEmpty())
        return std::nullopt;
    // With an input and no output file FFmpeg prints the report and then exits with an error, so
    // the exit code says nothing here; only a failed start or an empty output counts as no result.
    const ToolOutput output =
        run_awaited({ffmpeg_path, {QStringLiteral("-i"), ffmpeg_file_argument(filepath)}, true, stop},
                    probe_limit_ms);
    if (!output.started)
        return std::nullopt;
    const QByteArray &bytes =
        output.standard_error.isEmpty() ? output.standard_output : output.standard_error;
    if (bytes.isEmpty())
        return std::nullopt;
    return parse_probe_text(decode_utf8(bytes));
}

// Returns 0.0 when FFmpeg did not start or printed no time, so callers must take 0 as "not
// measured". Nothing is decoded: `-c copy` only passes packets on. `-map 0` takes in all streams,
// and `-ignore_unknown` keeps one of unknown type from failing the run.
double measure_duration_by_packets(const QString &filepath, const QString &ffmpeg_path,
                                   const std::atomic<bool> *stop)
{
    if (ffmpeg_path.isEmpty())
        return 0.0;
    const QStringList arguments = {"-v", "info", "-i", ffmpeg_file_argument(filepath), "-ignore_unknown", "-map", "0",
                                   "-c", "copy", "-f", "null", "-"};
    const ToolOutput output = run_awaited({ffmpeg_path, arguments, false, stop}, packets_limit_ms);
    if (!output.started)
        return 0.0;
    return last_time_value(decode_utf8(output.standard_error)).value_or(0.0);
}

double parse_duration(const std::optional<ProbeInfo> &probe)
{
    return probe && probe->duration ? *probe->duration : 0.0;
}

// For callers without a probe at hand; those that have one call robust_duration and save a run of
// FFmpeg.
RobustDuration probe_duration_robust(const QString &filepath, const QString &ffmpeg_path,
                                     double cached_dur, const std::atomic<bool> *stop)
{
    return robust_duration(probe_media(filepath, ffmpeg_path, stop), filepath, ffmpeg_path, cached_dur, stop);
}

RobustDuration robust_duration(const std::optional<ProbeInfo> &probe, const QString &filepath,
                               const QString &ffmpeg_path, double cached_dur, const std::atomic<bool> *stop)
{
    RobustDuration result;
    result.duration = parse_duration(probe);
    result.bitrate = probe && probe->bitrate ? *probe->bitrate : 0;
    if (probe) {
        result.streams = probe->streams;
        result.creation_time = probe->creation_time;
        result.chapters = probe->chapters;
    }
    // Must come before the measuring below: a cached duration spares reading the whole file. No
    // note is set in this case.
    if (result.duration <= 0 && cached_dur > 0) {
        result.duration = cached_dur;
        return result;
    }
    // A positive duration can only have come from a probe, so `probe` is safe to dereference. If
    // measuring fails, the guessed duration stays, without a note.
    if (result.duration > 0 && probe->duration_estimated) {
        const double measured = measure_duration_by_packets(filepath, ffmpeg_path, stop);
        if (measured > 0) {
            result.duration = measured;
            // The bit rate is worked out anew from the measured length, as bytes times 8 over
            // seconds: 1,000,000 bytes in 5 s give 1,600,000.
            result.bitrate = int64_t(QFileInfo(filepath).size() * 8 / measured);
            result.note = QStringLiteral("容器头的时长是按码率估的，已改用「拆包实测」");
        }
        return result;
    }
    if (result.duration <= 0) {
        const double measured = measure_duration_by_packets(filepath, ffmpeg_path, stop);
        if (measured > 0) {
            result.duration = measured;
            result.note = QStringLiteral("容器头读不出时长，已改用「拆包实测」");
            return result;
        }
        result.duration = 0.0;
        result.note = QStringLiteral("读不出时长（文件可能损坏、格式特殊或没下载完）");
    }
    return result;
}

// Drops the fraction instead of rounding: 3725.9 gives 01:02:05. The negated test also sends NaN
// to zero, and hours run on past 99.
QString format_time(double seconds)
{
    if (!(seconds > 0))
        return QStringLiteral("00:00:00");
    const double hours = std::floor(seconds / 3600);
    const double minutes = std::floor(std::fmod(seconds, 3600) / 60);
    const double secs = std::floor(std::fmod(seconds, 60));
    return QStringLiteral("%1:%2:%3")
        .arg(two_digits(qint64(hours)), two_digits(qint64(minutes)), two_digits(qint64(secs)));
}

// Steps are of 1024: 1536 bytes give 1.5KB. What is still 1024 or more after GB is shown in TB,
// however large.
QString format_size(int64_t size_bytes)
{
    if (size_bytes <= 0)
        return QStringLiteral("未知");
    static const char *const units[] = {"B", "KB", "MB", "GB"};
    double value = double(size_bytes);
    for (const char *unit : units) {
        if (value < 1024)
            return fixed_decimals(value, 1) + QLatin1String(unit);
        value /= 1024;
    }
    return fixed_decimals(value, 1) + QStringLiteral("TB");
}

QString format_time_ffmpeg(double seconds)
{
    // Whole milliseconds first, so a remainder such as 59.9996 s carries into the
    // minutes instead of reading 60.000, which FFmpeg would refuse.
    const QByteArray millis_text = fixed_decimals(std::max(seconds, 0.0), 3).remove(QLatin1Char('.')).toLatin1();
    // Splitting whole milliseconds keeps the parts exact: 3661.5 s is 3661500, so 1 h, 1 min and
    // 1500 ms, written 01:01:01.500. Negative times are raised to zero first.
    const qint64 millis = millis_text.toLongLong();
    const qint64 hours = millis / 3600000;
    const qint64 minutes = millis % 3600000 / 60000;
    const qint64 secs = millis % 60000;
    // Six characters are two digits, the point and three decimals, so 1.500 is padded to 01.500.
    const QString secs_text = fixed_decimals(secs / 1000.0, 3).rightJustified(6, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3").arg(two_digits(hours), two_digits(minutes), secs_text);
}
