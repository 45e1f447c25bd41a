#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

// One child program to run: the program and each argument go to it as they
// are, never through a shell.
struct ToolRun {
    QString program;
    QStringList arguments;
    bool capture_stdout = false; // standard output nobody reads is discarded
};

// The end of a run that was awaited under a time limit.
struct ToolOutput {
    bool started = false; // false: it could not start, or it passed its time limit and was ended
    int exit_code = -1;
    QByteArray standard_output;
    QByteArray standard_error;
    QString error; // why it did not start or was ended
};

// The end of a run whose standard error was read line by line.
struct LineRunEnd {
    bool failed = false; // it could not start, crashed, or was stopped
    int exit_code = -1;
    QString error;
};

// Runs to the end and collects its output; a run past `time_limit_ms` is ended.
ToolOutput run_awaited(const ToolRun &run, int time_limit_ms);

// Hands every line of standard error to `on_line` as it arrives until the stream
// ends, then collects the exit status. When `stop` becomes true the child is ended.
LineRunEnd run_by_lines(const ToolRun &run, const std::function<void(const QString &)> &on_line,
                        const std::atomic<bool> *stop = nullptr);

// Cuts a byte stream into UTF-8 lines ending at LF, CR or CRLF; the unfinished
// last line waits for the next chunk.
class LineSplitter {
public:
    QStringList feed(const QByteArray &chunk);
    std::optional<QString> finish();

private:
    QByteArray pending_;
    bool after_cr_ = false;
};
