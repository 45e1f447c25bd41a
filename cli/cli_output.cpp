/*
 * Writes what the command line shows: results go to standard output, messages and the
 * self-replacing status line to standard error. Each print function hands over UTF-8 and flushes
 * at once, so text on the two streams keeps its order when both reach one terminal. Tables are
 * built as lists of strings, which the caller prints. LogFile keeps only a path and the error from
 * its first opening, and opens the file again for each line.
 */
#include "cli_output.h"

#include "text_util.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

void write_line(FILE *stream, const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Columns a terminal gives the text: East Asian wide characters take two.
int columns_of(const QString &text)
{
    int columns = 0;
    // UCS-4 makes a character beyond U+FFFF one item instead of two surrogates. "A中" counts 1 + 2
    // = 3 columns.
    for (const char32_t c : text.toUcs4()) {
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
                          || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
                          || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
        columns += wide ? 2 : 1;
    }
    return columns;
}

} // namespace

void print_out(const QString &line) { write_line(stdout, line); }

void print_err(const QString &line) { write_line(stderr, line); }

void print_status(const QString &text)
{
    // The escape sequence erases to the end of the line, so a shorter text leaves nothing of a
    // longer one. Without a newline the cursor stays on the line for the next call.
    const QByteArray bytes = "\r\033[K" + text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QStringList table_lines(const QList<QStringList> &rows, const QList<int> &right)
{
    QList<int> widths;
    for (const QStringList &row : rows) {
        for (qsizetype column = 0; column < row.size(); ++column) {
            // Rows may differ in length; columns are visited in order, so one new entry is enough.
            if (widths.size() <= column)
                widths.append(0);
            widths[column] = std::max(widths[column], columns_of(row.at(column)));
        }
    }
    QStringList lines;
    for (const QStringList &row : rows) {
        QStringList cells;
        for (qsizetype column = 0; column < row.size(); ++column) {
            const QString &cell = row.at(column);
            // Padding is counted in columns, not characters: "片段" in a column 6 wide gets 2
            // blanks.
            const QString padding(widths.at(column) - columns_of(cell), QLatin1Char(' '));
            cells.append(right.contains(int(column)) ? padding + cell : cell + padding);
        }
        QString line = cells.join(QStringLiteral("  "));
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        lines.append(line);
    }
    return lines;
}

QString seconds_text(double seconds) { return fixed_decimals(seconds, 3); }

QJsonValue json_number(double value, int decimals) { return round_decimals(value, decimals); }

void print_json(const QJsonValue &value)
{
    // A value that is neither array nor object comes out as an empty object.
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    const QByteArray bytes = document.toJson(QJsonDocument::Indented);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

LogFile::LogFile(const QString &path) : path_(path)
{
    if (path_.isEmpty())
        return;
    QFile file(path_);
    // Opening with Truncate empties the log of an earlier run and shows at once whether the path
    // can be written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        error_ = file.errorString();
}

void LogFile::write(const QString &line)
{
    if (path_.isEmpty() || !ok())
        return;
    QFile file(path_);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write((line + QLatin1Char('\n')).toUtf8());
}
