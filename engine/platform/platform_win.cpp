#include "platform.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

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
    // `where` is started with the ordinary creation flags; its answer is in the ANSI code page.
    QProcess where;
    where.setStandardInputFile(QProcess::nullDevice());
    where.start(QStringLiteral("where"), {QStringLiteral("ffmpeg")});
    if (!where.waitForStarted(5000))
        return std::nullopt;
    if (!where.waitForFinished(5000)) {
        where.kill();
        where.waitForFinished(-1);
        return std::nullopt;
    }
    if (where.exitStatus() != QProcess::NormalExit || where.exitCode() != 0)
        return std::nullopt;
    const QString output = QString::fromLocal8Bit(where.readAllStandardOutput()).trimmed();
    if (output.isEmpty())
        return std::nullopt;
    return output.section(QRegularExpression(QStringLiteral("\r\n|\r|\n")), 0, 0);
}

bool open_folder(const QString &folder)
{
    return QProcess::startDetached(QStringLiteral("explorer"), {normalise_path(folder)});
}

bool is_full_path(const QString &path)
{
    auto slash = [](QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); };
    if (path.size() >= 3 && path.at(1) == QLatin1Char(':') && slash(path.at(2)))
        return true;
    return path.size() >= 2 && slash(path.at(0)) && slash(path.at(1));
}

QString normalise_path(const QString &path)
{
    if (path.isEmpty())
        return path;
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(path)));
}

bool is_system_folder(const QString &folder)
{
    static const QStringList system_folders = {QStringLiteral("C:\\Windows"),
                                               QStringLiteral("C:\\Program Files"),
                                               QStringLiteral("C:\\Program Files (x86)")};
    const QString normalised = normalise_path(folder).toLower();
    for (const QString &system : system_folders) {
        if (normalised.startsWith(system.toLower()))
            return true;
    }
    return false;
}

QString file_identity_key(const QString &path)
{
    return normalise_path(QFileInfo(path).absoluteFilePath()).toLower();
}

QString crash_text(int exit_code)
{
    return QStringLiteral("0x%1").arg(quint32(exit_code), 8, 16, QLatin1Char('0')).toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x"));
}

int file_name_units(const QString &name)
{
    return int(name.size());
}

QChar path_separator() { return QLatin1Char('\\'); }

bool is_path_separator(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); }

} // namespace platform
