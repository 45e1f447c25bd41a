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
    const std::atomic<bool> *stop = nullptr; // when it becomes true the child is ended
    int time_limit_ms = 0; // for run_by_lines: 0 is none; a run past it is ended and counts as failed
};

// The end of a run that was awaited under a time limit.
struct ToolOutput {
    bool started = false; // false: it could not start, or it passed its time limit and was ended
    bool crashed = false; // it ended abnormally; `exit_code` then holds the signal or crash code
    int exit_code = -1;
    QByteArray standard_output;
    QByteArray standard_error;
    QString error; // why it did not start or was ended
};

// The end of a run whose standard error was read line by line.
struct LineRunEnd {
    bool failed = false;  // it could not start, or was stopped
    bool crashed = false; // it ended abnormally; `exit_code` then holds the signal or crash code
    int exit_code = -1;
    QString error;
};

using LineHandler = std::function<void(const QString &)>;

// Runs to the end and collects its output; a run past `time_limit_ms`, or one whose
// stop flag is raised, is ended and counts as not started.
ToolOutput run_awaited(const ToolRun &run, int time_limit_ms);

// Hands every line of standard error to `on_line` as it arrives until the stream
// ends, then collects the exit status. When `stop` becomes true the child is ended.
// With `on_output_line`, standard output is read line by line as well.
LineRunEnd run_by_lines(const ToolRun &run, const LineHandler &on_line,
                        const std::atomic<bool> *stop = nullptr,
                        const LineHandler &on_output_line = {});

// "已中止": the description of a run ended by its stop flag.
QString stopped_text();

// The exit status as the log shows it: the number, or for a crash the signal or
// crash code with its name where known.
QString exit_status_text(int exit_code, bool crashed);

// Cuts a byte stream into UTF-8 lines ending at LF, CR or CRLF; the unfinished
// last line waits for the next chunk. A line longer than `max_line_bytes` keeps
// its start and its end, so memory stays flat whatever a child prints.
class LineSplitter {
public:
    static constexpr qsizetype max_line_bytes = 8192;

    QStringList feed(const QByteArray &chunk);
    std::optional<QString> finish();

private:
    void keep_within_limit();

    QByteArray pending_;
    bool after_cr_ = false;
};
