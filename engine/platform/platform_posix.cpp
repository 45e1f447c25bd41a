#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstring>

namespace platform {

void hide_child_console(QProcess &) {}

QString ffmpeg_file_name() { return QStringLiteral("ffmpeg"); }

std::optional<QString> find_ffmpeg_on_search_path()
{
    const QString found = QStandardPaths::findExecutable(ffmpeg_file_name());
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

bool open_folder(const QString &folder)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {normalise_path(folder)});
}

bool is_full_path(const QString &path) { return path.startsWith(QLatin1Char('/')); }

QString normalise_path(const QString &path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

bool is_system_folder(const QString &folder)
{
    static const QStringList system_folders = {"/bin", "/boot", "/dev", "/etc", "/lib",
                                               "/proc", "/sbin", "/sys", "/usr"};
    const QString normalised = normalise_path(folder);
    for (const QString &system : system_folders) {
        if (normalised.startsWith(system))
            return true;
    }
    return false;
}

QString file_identity_key(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString crash_text(int exit_code)
{
    // Qt reports the number of the signal that ended the child.
    const char *name = sigabbrev_np(exit_code);
    if (!name)
        return QStringLiteral("信号 %1").arg(exit_code);
    return QStringLiteral("信号 %1（SIG%2）").arg(exit_code).arg(QLatin1String(name));
}

int file_name_units(const QString &name)
{
    return int(QFile::encodeName(name).size());
}

QChar path_separator() { return QLatin1Char('/'); }

bool is_path_separator(QChar c) { return c == QLatin1Char('/'); }

} // namespace platform
