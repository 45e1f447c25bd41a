#include "media_files.h"

#include "folders.h"
#include "platform/platform.h"

#include <QUtf8StringView>
#include <exception>
#include <filesystem>
#include <system_error>

const QSet<QString> VIDEO_EXT = {".3gp", ".avi", ".flv", ".m4v", ".mkv", ".mov",
                                 ".mp4", ".mpeg", ".mpg", ".ts", ".webm", ".wmv"};
const QSet<QString> AUDIO_EXT = {".aac", ".flac", ".m4a", ".mp3", ".ogg", ".wav", ".wma"};

namespace {

namespace fs = std::filesystem;

// Qt's own folder listing skips names that are not UTF-8 without a word, so the walk
// reads folders through the standard library, which hands over the raw names.
void walk(const fs::path &folder, const QString &folder_text, QStringList &found, QList<LeftOut> *left_out)
{
    QList<std::pair<fs::path, QString>> sub_folders;
    std::error_code listing;
    fs::directory_iterator entries(folder, listing);
    if (listing) {
        if (left_out)
            left_out->append({folder_text, true, true});
        return;
    }
    for (fs::directory_iterator end; !listing && entries != end; entries.increment(listing)) {
        const fs::directory_entry &entry = *entries;
        std::error_code error;
        std::u8string raw;
        try {
            raw = entry.path().filename().u8string();
        } catch (const std::exception &) {
            continue; // a name the system itself cannot convert
        }
        const bool valid = QUtf8StringView(raw).isValidUtf8();
        const QString name = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
        const QString path = join_path(folder_text, name);
        const fs::file_status link = entry.symlink_status(error);
        if (error)
            continue;
        // A link to a folder counts as a folder, but is not walked into.
        if (fs::is_directory(link)) {
            if (!valid) {
                if (left_out)
                    left_out->append({path, true});
            } else {
                sub_folders.append({entry.path(), path});
            }
            continue;
        }
        const fs::file_status target = entry.status(error);
        if (error || !fs::is_regular_file(target))
            continue;
        const QString ext = path_extension(name);
        if (!VIDEO_EXT.contains(ext) && !AUDIO_EXT.contains(ext))
            continue;
        if (valid)
            found.append(path);
        else if (left_out)
            left_out->append({path, false});
    }
    for (const auto &[sub_folder, text] : sub_folders)
        walk(sub_folder, text, found, left_out);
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

QStringList collect_media_files(const QString &folder, QList<LeftOut> *left_out)
{
    QStringList found;
    walk(fs::path(folder.toStdU16String()), folder, found, left_out);
    return found;
}
