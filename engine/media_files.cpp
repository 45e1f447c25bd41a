#include "media_files.h"

#include "folders.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

const QSet<QString> VIDEO_EXT = {".3gp", ".avi", ".flv", ".m4v", ".mkv", ".mov",
                                 ".mp4", ".mpeg", ".mpg", ".ts", ".webm", ".wmv"};
const QSet<QString> AUDIO_EXT = {".aac", ".flac", ".m4a", ".mp3", ".ogg", ".wav", ".wma"};

namespace {

void walk(const QString &folder, QStringList &found)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    QStringList sub_folders;
    for (const QFileInfo &entry : entries) {
        // A link to a folder counts as a folder, but is not walked into.
        if (entry.isDir()) {
            if (!entry.isSymLink())
                sub_folders.append(join_path(folder, entry.fileName()));
            continue;
        }
        const QString ext = path_extension(entry.fileName());
        if (VIDEO_EXT.contains(ext) || AUDIO_EXT.contains(ext))
            found.append(join_path(folder, entry.fileName()));
    }
    for (const QString &sub_folder : sub_folders)
        walk(sub_folder, found);
}

} // namespace

QString path_extension(const QString &path)
{
    const QString name = file_name_of(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    qsizetype first_other = 0;
    while (first_other < name.size() && name.at(first_other) == QLatin1Char('.'))
        ++first_other;
    if (dot < first_other)
        return QString();
    return name.mid(dot).toLower();
}

QStringList collect_media_files(const QString &folder)
{
    QStringList found;
    walk(folder, found);
    return found;
}
