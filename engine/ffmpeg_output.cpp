/*
 * Turns what FFmpeg prints on standard error into progress figures and a reason for failure.
 * with_progress() asks for key=value lines, and read() is then fed the output one line at a time:
 * progress lines update the figures, other lines go into a short tail that reason() draws on. The
 * status-line functions at the end use none of this state and parse the time= text printed for
 * people.
 */
#include "ffmpeg_output.h"

#include "text_util.h"

#include <QRegularExpression>

namespace {

// Empty when the text is no whole number, so FFmpeg's "N/A" leaves the figure read before it in
// place.
std::optional<qint64> whole_number(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

const QRegularExpression &status_time_marker()
{
    static const QRegularExpression marker(QStringLiteral(R"(time=(\d+):(\d+):(\d+\.\d+))"));
    return marker;
}

double marker_seconds(const QRegularExpressionMatch &match)
{
    // Hours and minutes are turned into seconds: 00:01:02.50 gives 0 + 60 + 2.5 = 62.5.
    return match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60
           + match.captured(3).toDouble();
}

} // namespace

QStringList progress_arguments()
{
    return {QStringLiteral("-progress"), QStringLiteral("pipe:2"), QStringLiteral("-nostats")};
}

bool FfmpegOutput::read(const QString &line)
{
    // "out_time_us=1021678", "frame=25", "speed= 1.7x", "progress=end": one key, one value.
    static const QRegularExpression progress_line(QStringLiteral(R"(^([a-z0-9_]+)=\s*(\S*)$)"));
    static const QRegularExpression summary(QStringLiteral(R"(video:\s*(\d+)kB\s+audio:\s*(\d+)kB)"));
    if (const auto match = progress_line.match(line); match.hasMatch()) {
        const QString key = match.captured(1);
        const QString value = match.captured(2);
        if (key == QLatin1String("out_time_us")) {
            // "N/A" before the first packet, negative before the start of a copied piece.
            if (const auto micros = whole_number(value); micros && *micros >= 0)
                time = *micros / 1e6;
        } else if (key == QLatin1String("frame")) {
            if (const auto count = whole_number(value))
                frames = int(*count);
        } else if (key == QLatin1String("progress")) {
            ended = value.trimmed() == QLatin1String("end");
        }
        // Returning here keeps progress lines out of the tail, where twelve of them would push out
        // the message that explains a failure.
        return true;
    }
    if (const auto match = summary.match(line); match.hasMatch())
        media_kb = match.captured(1).toInt() + match.captured(2).toInt();
    // ENOSPC and EDQUOT as FFmpeg prints them, on Windows too.
    if (line.contains(QLatin1String("No space left on device")) || line.contains(QLatin1String("Disk quota exceeded")))
        out_of_space = true;
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    tail_.append(line.left(end));
    if (tail_.size() > kept_lines)
        tail_.removeFirst();
    return false;
}

bool FfmpegOutput::wrote_media() const
{
    return frames.value_or(0) > 0 || media_kb.value_or(0) > 0 || time.value_or(0.0) > 0;
}

QStringList FfmpegOutput::reason(int count, int chars) const
{
    QStringList lines;
    // The last `count` lines are taken first and the blank ones dropped after, so fewer than
    // `count` can come back.
    for (const QString &line : tail_.mid(std::max<qsizetype>(0, tail_.size() - count))) {
        if (!line.trimmed().isEmpty())
            lines.append(left_chars(line, chars));
    }
    return lines;
}

std::optional<double> status_line_time(const QString &line)
{
    const QRegularExpressionMatch match = status_time_marker().match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return marker_seconds(match);
}

std::optional<double> last_time_value(const QString &text)
{
    std::optional<double> last;
    for (auto it = status_time_marker().globalMatch(text); it.hasNext();)
        last = marker_seconds(it.next());
    return last;
}

QStringList with_progress(QStringList arguments)
{
    const QStringList progress = progress_arguments();
    // Each goes in one place further along, which keeps "-progress" directly before its "pipe:2";
    // the list must already hold its first argument.
    for (qsizetype i = 0; i < progress.size(); ++i)
        arguments.insert(1 + i, progress.at(i));
    return arguments;
}
