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
    if (!run.capture_stdout)
        process.setStandardOutputFile(QProcess::nullDevice());
    platform::hide_child_console(process);
}

void end_child(QProcess &process)
{
    process.kill();
    process.waitForFinished(-1);
}

QString time_limit_text(int time_limit_ms)
{
    return QStringLiteral("运行超过 %1 秒仍未结束，已强制结束").arg(time_limit_ms / 1000.0);
}

} // namespace

ToolOutput run_awaited(const ToolRun &run, int time_limit_ms)
{
    ToolOutput output;
    QProcess process;
    prepare(process, run);
    const QDeadlineTimer deadline(time_limit_ms);
    process.start();
    if (!process.waitForStarted(int(deadline.remainingTime()))) {
        output.error = process.errorString();
        end_child(process);
        return output;
    }
    if (!process.waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
        end_child(process);
        output.error = time_limit_text(time_limit_ms);
        return output;
    }
    output.started = true;
    output.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (run.capture_stdout)
        output.standard_output = process.readAllStandardOutput();
    output.standard_error = process.readAllStandardError();
    return output;
}

LineRunEnd run_by_lines(const ToolRun &run, const std::function<void(const QString &)> &on_line,
                        const std::atomic<bool> *stop)
{
    LineRunEnd end;
    QProcess process;
    prepare(process, run);
    process.setReadChannel(QProcess::StandardError);
    process.start();
    if (!process.waitForStarted(-1)) {
        end.failed = true;
        end.error = process.errorString();
        return end;
    }
    LineSplitter splitter;
    auto pass_on = [&] {
        for (const QString &line : splitter.feed(process.readAllStandardError()))
            on_line(line);
    };
    // With a stop flag the wait wakes now and then to look at it.
    const int wait_ms = stop ? 100 : -1;
    while (process.state() != QProcess::NotRunning) {
        if (stop && stop->load()) {
            end_child(process);
            end.failed = true;
            end.error = QStringLiteral("已中止");
            return end;
        }
        process.waitForReadyRead(wait_ms);
        pass_on();
    }
    pass_on();
    if (const auto last = splitter.finish())
        on_line(*last);
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit) {
        end.failed = true;
        end.error = QStringLiteral("ffmpeg 异常退出（%1）").arg(process.errorString());
        return end;
    }
    end.exit_code = process.exitCode();
    return end;
}

QStringList LineSplitter::feed(const QByteArray &chunk)
{
    QStringList lines;
    for (const char byte : chunk) {
        if (byte == '\n' && after_cr_) {
            after_cr_ = false;
            continue; // the LF of a CRLF
        }
        after_cr_ = byte == '\r';
        if (byte == '\n' || byte == '\r') {
            lines.append(decode_utf8(pending_));
            pending_.clear();
        } else {
            pending_.append(byte);
        }
    }
    return lines;
}

std::optional<QString> LineSplitter::finish()
{
    after_cr_ = false;
    if (pending_.isEmpty())
        return std::nullopt;
    const QString last = decode_utf8(pending_);
    pending_.clear();
    return last;
}
