/*
 * Runs a child program and blocks until it is over. run_awaited hands back the output whole, while
 * run_by_lines passes lines on as they arrive, with one LineSplitter for each stream. Both set the
 * child up through prepare, and on a stop or an expired limit both call end_child before
 * returning. Problems come back as text in the result.
 */
#include "tool_run.h"

#include "platform/platform.h"
#include "text_util.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace {

void prepare(QProcess &process, const ToolRun &run)
{
    process.setProgram(run.program);
    process.setArguments(run.arguments);
    // FFmpeg reads its standard input for interactive keys; give it nothing to wait on.
    process.setStandardInputFile(QProcess::nullDevice());
    // Output nobody asked for goes to the null device instead of piling up in QProcess's buffer.
    if (!run.capture_stdout)
        process.setStandardOutputFile(QProcess::nullDevice());
    platform::hide_child_console(process);
    platform::keep_child_tree(process);
}

void end_child(QProcess &process)
{
    platform::end_child_tree(process);
    // Waits without a limit, so the child has exited before the caller goes on or the QProcess is
    // destroyed.
    process.waitForFinished(-1);
}

QString time_limit_text(int time_limit_ms)
{
    // Dividing by a floating number keeps fractions: 1500 ms reads as 1.5.
    return QStringLiteral("运行超过 %1 秒仍未结束，已强制结束").arg(time_limit_ms / 1000.0);
}

} // namespace

ToolOutput run_awaited(const ToolRun &run, int time_limit_ms)
{
    ToolOutput output;
    QProcess process;
    prepare(process, run);
    // Set before the start, so the time the child takes to start counts against the limit.
    const QDeadlineTimer deadline(time_limit_ms);
    process.start();
    if (!process.waitForStarted(int(deadline.remainingTime()))) {
        output.error = process.errorString();
        // The wait may have run out while the child was still starting, so it is ended here as
        // well.
        end_child(process);
        return output;
    }
    // With a stop flag the wait wakes now and then to look at it.
    bool finished = false;
    while (!finished && !deadline.hasExpired()) {
        if (run.stop && run.stop->load()) {
            end_child(process);
            output.error = stopped_text();
            return output;
        }
        // At least 1 ms, since the deadline can pass between the loop's check and this line. With
        // a stop flag, 900 ms left gives a wait of 50 and 30 ms left a wait of 30.
        const qint64 left = qMax<qint64>(deadline.remainingTime(), 1);
        finished = process.waitForFinished(int(run.stop ? qMin<qint64>(left, 50) : left));
    }
    if (!finished) {
        end_child(process);
        output.error = time_limit_text(time_limit_ms);
        return output;
    }
    // Reached only by a child that ended by itself; a stop or an expired limit returns earlier
    // with just the error text.
    output.started = true;
    output.crashed = process.exitStatus() != QProcess::NormalExit;
    output.exit_code = process.exitCode();
    if (run.capture_stdout)
        output.standard_output = process.readAllStandardOutput();
    output.standard_error = process.readAllStandardError();
    return output;
}

LineRunEnd run_by_lines(const ToolRun &run, const LineHandler &on_line,
                        const std::atomic<bool> *stop, const LineHandler &on_output_line)
{
    LineRunEnd end;
    QProcess process;
    ToolRun prepared = run;
    // A handler for output lines needs the pipe, so it turns capturing on in the copy whatever the
    // caller set.
    prepared.capture_stdout = run.capture_stdout || bool(on_output_line);
    prepare(process, prepared);
    process.setReadChannel(QProcess::StandardError);
    process.start();
    if (!process.waitForStarted(-1)) {
        end.failed = true;
        end.error = process.errorString();
        return end;
    }
    LineSplitter error_lines;
    LineSplitter output_lines;
    auto pass_on = [&] {
        for (const QString &line : error_lines.feed(process.readAllStandardError()))
            on_line(line);
        if (!on_output_line)
            return;
        for (const QString &line : output_lines.feed(process.readAllStandardOutput()))
            on_output_line(line);
    };
    // The wait wakes now and then to look at the stop flag and at standard output,
    // which Qt reads into its buffer while it waits on standard error.
    const auto raised = [](const std::atomic<bool> *flag) { return flag && flag->load(); };
    // A limit of zero or less means none.
    const QDeadlineTimer deadline = run.time_limit_ms > 0 ? QDeadlineTimer(run.time_limit_ms)
                                                          : QDeadlineTimer(QDeadlineTimer::Forever);
    // With nothing to watch for, the wait lasts until the child writes or exits.
    const int wait_ms = stop || run.stop || on_output_line || run.time_limit_ms > 0 ? 50 : -1;
    while (process.state() != QProcess::NotRunning) {
        if (raised(stop) || raised(run.stop) || deadline.hasExpired()) {
            end_child(process);
            end.failed = true;
            // When a stop and the limit coincide, the limit is the reason given.
            end.error = deadline.hasExpired() ? time_limit_text(run.time_limit_ms) : stopped_text();
            return end;
        }
        process.waitForReadyRead(wait_ms);
        pass_on();
    }
    process.waitForFinished(-1);
    // Collects what the child wrote between the last read and its exit; only then may the
    // splitters give up their unended lines.
    pass_on();
    if (const auto last = error_lines.finish())
        on_line(*last);
    if (on_output_line) {
        if (const auto last = output_lines.finish())
            on_output_line(*last);
    }
    // A nonzero exit code is left for the caller to judge: `failed` marks only a child that did
    // not start or was ended here.
    end.exit_code = process.exitCode();
    end.crashed = process.exitStatus() != QProcess::NormalExit;
    if (end.crashed)
        end.error = QStringLiteral("ffmpeg 异常退出（%1）").arg(process.errorString());
    return end;
}

QString stopped_text()
{
    return QStringLiteral("已中止");
}

QString exit_status_text(int exit_code, bool crashed)
{
    return platform::exit_text(exit_code, crashed);
}

// CR ends a line as well as LF, because FFmpeg rewrites its status line with a bare CR. The chunk
// "a\rb\r\nc" gives "a" and "b", and "c" waits in pending_.
QStringList LineSplitter::feed(const QByteArray &chunk)
{
    QStringList lines;
    qsizetype from = 0;
    if (after_cr_ && !chunk.isEmpty() && chunk.front() == '\n')
        from = 1; // the LF of a CRLF split across chunks
    after_cr_ = false;
    while (from < chunk.size()) {
        qsizetype stop = from;
        while (stop < chunk.size() && chunk[stop] != '\n' && chunk[stop] != '\r')
            ++stop;
        pending_.append(chunk.constData() + from, stop - from);
        // Applied before the line is known to be complete, so a child that never ends its line
        // cannot grow the buffer without bound.
        keep_within_limit();
        if (stop == chunk.size())
            break;
        // Decoded only once the line is whole, so a character whose bytes came in two chunks is
        // not broken.
        lines.append(decode_utf8(pending_));
        pending_.clear();
        from = stop + 1;
        if (chunk[stop] == '\r') {
            if (from < chunk.size() && chunk[from] == '\n')
                ++from;
            else if (from == chunk.size())
                after_cr_ = true;
        }
    }
    return lines;
}

// Call it once the input is over: it hands out the unended rest and leaves the splitter empty.
std::optional<QString> LineSplitter::finish()
{
    after_cr_ = false;
    if (pending_.isEmpty())
        return std::nullopt;
    const QString last = decode_utf8(pending_);
    pending_.clear();
    return last;
}

void LineSplitter::keep_within_limit()
{
    // The start of a line says what it is and its end holds FFmpeg's latest "time=";
    // what lies between is dropped.
    constexpr qsizetype head = max_line_bytes / 2;
    // Were the limit 1000 bytes, 1200 pending bytes would keep the first 500 and the last 250. The
    // quarter left free spares a removal on every small chunk that follows.
    constexpr qsizetype tail = max_line_bytes / 4;
    if (pending_.size() > max_line_bytes)
        pending_.remove(head, pending_.size() - head - tail);
}
