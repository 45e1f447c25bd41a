/*
 * Reads a file's chapters from FFmpeg's printed description and puts them to use for cutting.
 * probe_chapters runs FFmpeg and hands its text to parse_chapters; chapter_cuts turns the result
 * into cut times, chapters_within fits it to one piece, and chapters_input writes such a list back
 * as an inline FFmpeg input. Times are in seconds until that last step, which rounds them to
 * milliseconds.
 */
#include "chapters.h"

#include "folders.h"
#include "text_util.h"
#include "tool_run.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

constexpr int probe_limit_ms = 30 * 1000;

// A cut this close to the start (or to the last cut) would make a piece of no length.
constexpr double least_piece = 0.001;

} // namespace

QList<Chapter> parse_chapters(const QString &text)
{
    static const QRegularExpression chapter_line(
        QStringLiteral(R"(^\s*Chapter #\d+:\d+: start (-?\d+(?:\.\d+)?), end (-?\d+(?:\.\d+)?)\s*$)"));
    static const QRegularExpression title_line(QStringLiteral(R"(^\s*title\s*: (.*)$)"));
    // Matches "Chapter #" as well, so a chapter line whose times can't be read closes the chapter
    // before it, and its title isn't given to the wrong one.
    static const QRegularExpression other_section(QStringLiteral(R"(^\s*(Stream|Chapter|Program) #)"));
    QList<Chapter> chapters;
    // Titles also occur in the metadata of the file and its streams. Only one that follows a
    // chapter line counts, which also means last() is never asked of an empty list; the first
    // non-empty title wins.
    bool in_chapter = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed_end = line.endsWith(QLatin1Char('\r')) ? line.chopped(1) : line;
        if (const auto match = chapter_line.match(trimmed_end); match.hasMatch()) {
            chapters.append({match.captured(1).toDouble(), match.captured(2).toDouble(), QString()});
            in_chapter = true;
        } else if (other_section.match(trimmed_end).hasMatch()) {
            in_chapter = false;
        } else if (const auto title = title_line.match(trimmed_end); in_chapter && title.hasMatch()
                                                                        && chapters.last().title.isEmpty()) {
            chapters.last().title = title.captured(1).trimmed();
        }
    }
    return chapters;
}

std::optional<QList<Chapter>> probe_chapters(const QString &filepath, const QString &ffmpeg_path,
                                             const std::atomic<bool> *stop)
{
    if (ffmpeg_path.isEmpty())
        return std::nullopt;
    // Given an input and no output, FFmpeg prints the description and ends with an error, so the
    // exit code is not consulted. A described file without chapters gives an empty list, not an
    // absent one.
    const ToolOutput output =
        run_awaited({ffmpeg_path, {QStringLiteral("-i"), ffmpeg_file_argument(filepath)}, true, stop}, probe_limit_ms);
    if (!output.started)
        return std::nullopt;
    const QByteArray &bytes = output.standard_error.isEmpty() ? output.standard_output : output.standard_error;
    if (bytes.isEmpty())
        return std::nullopt;
    return parse_chapters(decode_utf8(bytes));
}

QList<Chapter> chapters_within(const QList<Chapter> &chapters, double start, double end)
{
    QList<Chapter> within;
    for (const Chapter &chapter : chapters) {
        // For the piece from 10 to 20, a chapter from 7 to 15.5 is clipped to 10 to 15.5 and
        // becomes 0 to 5.5. One that ends at 10.0005 is dropped.
        const double from = std::max(chapter.start, start);
        const double to = std::min(chapter.end, end);
        if (to - from > least_piece)
            within.append({from - start, to - start, chapter.title});
    }
    return within;
}

namespace {

// FFmpeg's metadata format takes '=', ';', '#', '\\' and line ends only after a backslash.
QString metadata_escaped(const QString &text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c == QLatin1Char('=') || c == QLatin1Char(';') || c == QLatin1Char('#') || c == QLatin1Char('\\')
            || c == QLatin1Char('\n'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

} // namespace

QStringList chapters_input(const QList<Chapter> &chapters)
{
    // The first line is the signature by which FFmpeg knows the format. With the time base of
    // 1/1000, 15.5 s is written as 15500.
    QString text = QStringLiteral(";FFMETADATA1\n");
    for (const Chapter &chapter : chapters) {
        text += QStringLiteral("[CHAPTER]\nTIMEBASE=1/1000\nSTART=%1\nEND=%2\n")
                    .arg(std::llround(chapter.start * 1000))
                    .arg(std::llround(chapter.end * 1000));
        if (!chapter.title.isEmpty())
            text += QStringLiteral("title=") + metadata_escaped(chapter.title) + QLatin1Char('\n');
    }
    // Base64 keeps line ends, quotes and non-ASCII titles out of the command line.
    return {QStringLiteral("-f"), QStringLiteral("ffmetadata"), QStringLiteral("-i"),
            QStringLiteral("data:text/plain;base64,") + QString::fromLatin1(text.toUtf8().toBase64())};
}

QList<double> chapter_cuts(const QList<Chapter> &chapters)
{
    QList<double> cuts;
    for (const Chapter &chapter : chapters) {
        // Compared with the last cut kept, so the cuts strictly ascend: starts at 0, 7, 7.0005 and
        // 15.5 give 7 and 15.5.
        if (chapter.start > (cuts.isEmpty() ? least_piece : cuts.last() + least_piece))
            cuts.append(chapter.start);
    }
    return cuts;
}
