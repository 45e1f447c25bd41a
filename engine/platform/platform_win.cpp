#include "platform.h"
#include "rules.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>

#include <windows.h>

namespace platform {

void hide_child_console(QProcess &process)
{
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_NO_WINDOW;
    });
}

QString ffmpeg_file_name() { return QStringLiteral("ffmpeg.exe"); }

std::optional<QString> find_ffmpeg_on_search_path()
{
    // `where` is started with the ordinary creation flags, unlike FFmpeg.
    QProcess where;
    where.setStandardInputFile(QProcess::nullDevice());
    const QDeadlineTimer deadline(5000);
    where.start(QStringLiteral("where"), {QStringLiteral("ffmpeg")});
    if (!where.waitForStarted(int(deadline.remainingTime())))
        return std::nullopt;
    if (!where.waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
        where.kill();
        where.waitForFinished(-1);
        return std::nullopt;
    }
    if (where.exitStatus() != QProcess::NormalExit || where.exitCode() != 0)
        return std::nullopt;
    return windows_rules::where_first_path(where.readAllStandardOutput(), GetACP(),
                                           [](const QByteArray &bytes) { return QString::fromLocal8Bit(bytes); });
}

bool open_folder(const QString &folder)
{
    return QProcess::startDetached(QStringLiteral("explorer"), {normalise_path(folder)});
}

bool is_full_path(const QString &path) { return windows_rules::is_full_path(path); }

QString normalise_path(const QString &path) { return windows_rules::normalise_path(path); }

bool is_system_folder(const QString &folder) { return windows_rules::is_system_folder(folder); }

QString file_identity_key(const QString &path)
{
    return windows_rules::identity_key(QFileInfo(path).absoluteFilePath());
}

QString crash_text(int exit_code) { return windows_rules::crash_text(quint32(exit_code)); }

QChar path_separator() { return QLatin1Char('\\'); }

bool is_path_separator(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); }

} // namespace platform
