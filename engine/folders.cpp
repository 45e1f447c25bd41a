/*
 * Turns paths as text into the forms the rest of the program needs, and asks the disk only to
 * create a folder, try a write, or read a file's size and time. Joining, splitting and taking
 * names apart are pure string work resting on one backward search for a separator, with the
 * platform layer deciding what counts as one. Nothing here keeps state between calls.
 */
#include "folders.h"

#include "platform/platform.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrl>

#include <filesystem>
#include <system_error>

std::optional<QString> create_folder(const QString &folder)
{
    std::error_code error;
    // Built from UTF-16, so a name outside the local code page survives on Windows.
    const std::filesystem::path path(folder.toStdU16String());
    std::filesystem::create_directories(path, error);
    if (!error && std::filesystem::is_directory(path, error))
        return std::nullopt;
    // Reached without an error when the path exists but is no folder; a reason is set so that the
    // caller never gets a success text.
    if (!error)
        error = std::make_error_code(std::errc::not_a_directory);
    // The system's text comes in the local code page (the ANSI one on Windows).
    return QString::fromLocal8Bit(error.message());
}

std::optional<QString> folder_refuses_files(const QString &folder)
{
    // Qt replaces the X's with random characters, so no existing file is touched, and the
    // destructor removes the file.
    QTemporaryFile probe(join_path(folder, QStringLiteral(".xiujian-write-check-XXXXXX")));
    if (probe.open())
        return std::nullopt;
    return probe.errorString();
}

QString join_path(const QString &folder, const QString &name)
{
    if (!folder.isEmpty() && platform::is_path_separator(folder.back()))
        return folder + name;
    return folder + platform::path_separator() + name;
}

namespace {

qsizetype last_separator(const QString &path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (platform::is_path_separator(path.at(i)))
            return i;
    }
    return -1;
}

} // namespace

QString file_version_key(const QString &path)
{
    // Lexically cleaned first, as the identity is: "a/missing/../b" names "a/b".
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    return platform::file_identity_key(path) + QLatin1Char('|') + QString::number(info.size())
           + QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch());
}

QString ffmpeg_file_argument(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

QString file_name_of(const QString &path)
{
    // Without a separator the search gives -1, so the text from 0, the whole path, is the name.
    return path.mid(last_separator(path) + 1);
}

QString folder_of(const QString &path)
{
    const qsizetype separator = last_separator(path);
    return separator < 0 ? QString() : path.left(separator);
}

CommandLinePaths command_line_paths(const QStringList &arguments)
{
    // Needs "://", so a drive path such as "C:\clip.mp4" is taken as a file.
    static const QRegularExpression address(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    CommandLinePaths result;
    for (const QString &argument : arguments) {
        if (argument.isEmpty())
            continue;
        if (argument.contains(address)) {
            const QUrl url(argument);
            if (url.isLocalFile() && !url.toLocalFile().isEmpty())
                result.paths.append(url.toLocalFile());
            else
                result.refused.append(argument);
            continue;
        }
        // Relative to the folder the program was started in, not to wherever it is later.
        result.paths.append(QFileInfo(argument).absoluteFilePath());
    }
    return result;
}

std::pair<QString, QString> split_name(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    qsizetype first_other = 0;
    while (first_other < name.size() && name.at(first_other) == QLatin1Char('.'))
        ++first_other;
    // "..a" has its last dot at 1 and its first other character at 2, so no extension; ".a.mp4"
    // has 2 and 1 and gives ".a" and "mp4".
    if (dot < first_other || dot < 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}
