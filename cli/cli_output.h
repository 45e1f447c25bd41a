#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// Writes a line as UTF-8 to standard output or standard error, at once.
void print_out(const QString &line);
void print_err(const QString &line);

// A status line that replaces itself on a terminal ("\r", the line cleared); cleared by an empty text.
void print_status(const QString &text);

// Columns padded to the widest cell, counting a CJK character as two columns; numbers
// (cells of the columns in `right`) aligned right.
QStringList table_lines(const QList<QStringList> &rows, const QList<int> &right = {});

// Seconds with three decimals ("12.345"), through the engine's exact rounding.
QString seconds_text(double seconds);

// A number rounded to `decimals` places for JSON (3 decimals for times).
QJsonValue json_number(double value, int decimals = 3);

// The JSON document, indented, on standard output.
void print_json(const QJsonValue &value);

// Collects lines for --log, written out at the end (and as the run goes) as UTF-8.
class LogFile {
public:
    explicit LogFile(const QString &path);
    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    void write(const QString &line);

private:
    QString path_;
    QString error_;
};
