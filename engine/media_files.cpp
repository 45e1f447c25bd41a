/*
 * Collects media files from a folder tree and puts names in the order people expect.
 * collect_media_files passes its two lists down through walk, where each level appends its own
 * files before it enters the sub-folders. Files are chosen by extension alone, from the same sets
 * that media_file_patterns offers. The walk carries every folder twice: the raw path to open it,
 * and the text to report it.
 */
#include "media_files.h"

#include "folders.h"
#include "platform/platform.h"

#include <QUtf8StringView>
#include <algorithm>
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
    // What lies before `first` was added by folders visited earlier and must keep its place, so
    // the sort below starts here.
    const qsizetype first = found.size();
    std::error_code listing;
    fs::directory_iterator entries(folder, listing);
    // This holds for the starting folder too: if it cannot be opened, the result is empty and
    // `left_out` gets one entry.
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
        // Looks at the entry itself, not at a link's target. A link to a folder is therefore no
        // directory here, and a link back to a parent cannot make the walk endless.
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
        // This status follows links, so a link to a media file is taken, while one to a folder or
        // to nothing is dropped.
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
    std::sort(found.begin() + first, found.end(),
              [](const QString &a, const QString &b) { return natural_less(file_name_of(a), file_name_of(b)); });
    std::sort(sub_folders.begin(), sub_folders.end(), [](const auto &a, const auto &b) {
        return natural_less(file_name_of(a.second), file_name_of(b.second));
    });
    for (const auto &[sub_folder, text] : sub_folders)
        walk(sub_folder, text, found, left_out);
}

// The end of the run of digits that starts at `i`.
qsizetype digits_end(QStringView text, qsizetype i)
{
    while (i < text.size() && text.at(i).isDigit())
        ++i;
    return i;
}

// Compares two runs of digits by their value: leading zeros aside, the longer run is larger.
int compare_numbers(QStringView a, QStringView b)
{
    // One digit is always kept, so "000" becomes "0" and not an empty run.
    while (a.size() > 1 && a.front().digitValue() == 0)
        a = a.mid(1);
    while (b.size() > 1 && b.front().digitValue() == 0)
        b = b.mid(1);
    // Comparing lengths and then digits needs no integer type, so a long run cannot overflow.
    // "007" shrinks to "7", which is shorter than "12" and so smaller.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (const int x = a.at(i).digitValue(), y = b.at(i).digitValue(); x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

int natural_compare(QStringView a, QStringView b)
{
    // Two positions are needed because equal numbers can differ in length. In "a007b" and "a7c"
    // the runs end at 4 and 2, and then "b" against "c" decides.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            const qsizetype i_end = digits_end(a, i);
            const qsizetype j_end = digits_end(b, j);
            if (const int order = compare_numbers(a.sliced(i, i_end - i), b.sliced(j, j_end - j)))
                return order;
            i = i_end;
            j = j_end;
            continue;
        }
        const QChar x = a.at(i).toCaseFolded();
        const QChar y = b.at(j).toCaseFolded();
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // At least one name is used up; the one with text left is the larger, so "clip" comes before
    // "clip2".
    return i < a.size() ? 1 : j < b.size() ? -1 : 0;
}

} // namespace

QStringList media_file_patterns()
{
    QStringList patterns;
    for (const QSet<QString> *kind : {&VIDEO_EXT, &AUDIO_EXT}) {
        QStringList extensions(kind->begin(), kind->end());
        // A QSet has no fixed order, so without this the patterns could change places from run to
        // run.
        extensions.sort();
        for (const QString &extension : std::as_const(extensions))
            patterns.append(QLatin1Char('*') + extension);
    }
    return patterns;
}

bool natural_less(QStringView a, QStringView b)
{
    // Names equal but for case or leading zeros still get one fixed order.
    const int order = natural_compare(a, b);
    // "a7" and "a007" compare as 0 above; plain code order then puts "a007" first. Only identical
    // names are left equal.
    return order != 0 ? order < 0 : a < b;
}

QString path_extension(const QString &path)
{
    const QString name = file_name_of(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    qsizetype first_other = 0;
    while (first_other < name.size() && name.at(first_other) == QLatin1Char('.'))
        ++first_other;
    // Without a dot, `dot` is -1 and below any `first_other`, so one test covers both cases.
    // "a.MP4" gives ".mp4", ".MP4" gives nothing.
    if (dot < first_other)
        return QString();
    return name.mid(dot).toLower();
}

QStringList collect_media_files(const QString &folder, QList<LeftOut> *left_out)
{
    QStringList found;
    // Passed as UTF-16, so that std::filesystem converts the name to the system's own form.
    walk(fs::path(folder.toStdU16String()), folder, found, left_out);
    return found;
}
