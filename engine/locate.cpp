/*
 * Finds the FFmpeg program and proves that it runs. get_ffmpeg_path only looks for a file of the
 * right name; ffmpeg_health starts it and judges the exit status and the output. On success the
 * first line of that output, shortened by version_line, becomes the message; each kind of failure
 * has its own.
 */
#include "locate.h"

#include "platform/platform.h"
#include "text_util.h"
#include "tool_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

QString get_app_dir()
{
    return QCoreApplication::applicationDirPath();
}

std::optional<QString> get_ffmpeg_path()
{
    const QDir app_dir(get_app_dir());
    const QString name = platform::ffmpeg_file_name();
    const QStringList candidates = {QStringLiteral("ffmpeg/bin/") + name,
                                    QStringLiteral("ffmpeg/") + name, name};
    for (const QString &candidate : candidates) {
        const QString path = QDir::toNativeSeparators(app_dir.absoluteFilePath(candidate));
        // A folder does not count: where the program is called plain "ffmpeg", the last candidate
        // can be the ffmpeg folder itself.
        if (QFileInfo(path).isFile())
            return path;
    }
    return platform::find_ffmpeg_on_search_path();
}

HealthResult ffmpeg_health(const std::optional<QString> &path, int time_limit_ms,
                           const std::atomic<bool> *stop)
{
    if (!path || path->isEmpty())
        return {false, platform::missing_ffmpeg_text().log_line};
    if (!QFileInfo::exists(*path))
        return {false, QStringLiteral("ffmpeg 路径不存在：%1").arg(*path)};

    const ToolOutput output = run_awaited({*path, {QStringLiteral("-version")}, true, stop}, time_limit_ms);
    if (!output.started) {
        return {false, QStringLiteral("ffmpeg 无法启动：%1 —— 多半被杀毒软件拦了，请把整个软件文件夹加入信任区后重试")
                           .arg(left_chars(output.error, 60))};
    }
    // Silence counts as a failure even with exit code 0, because the version line is the proof.
    if (output.crashed || output.exit_code != 0 || output.standard_output.isEmpty()) {
        return {false, QStringLiteral("ffmpeg 无法正常运行（返回码 %1）—— 多半被杀毒软件拦了，请把整个软件文件夹加入信任区后重试")
                           .arg(exit_status_text(output.exit_code, output.crashed))};
    }
    const QString text = decode_utf8(output.standard_output);
    const qsizetype line_end = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    return {true, version_line(line_end < 0 ? text : text.left(line_end))};
}

QString version_line(const QString &line)
{
    // Equality means that the limit cuts nothing off.
    if (left_chars(line, 70) == line)
        return line;
    static const QRegularExpression version_field(QStringLiteral(R"(^\S+ version \S+)"));
    // The match is returned whole even beyond 70 characters; a long line of another form is simply
    // cut at 70.
    if (const QRegularExpressionMatch match = version_field.match(line); match.hasMatch())
        return match.captured(0);
    return left_chars(line, 70);
}
