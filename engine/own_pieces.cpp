/*
 * Tells a run's own earlier output from other files in a folder, and moves finished pieces into
 * place without losing the others. earlier_own_pieces reads the records kept under a stem and
 * marks each listed piece as it is on disk; stem_is_free uses that map to accept or refuse a stem.
 * place_piece compares such a map with the disk again just before it deletes anything, so the map
 * has to be taken before the run places its pieces. Work files carry their process number in the
 * name, which is how the clean-up finds those whose process is gone.
 */
#include "own_pieces.h"

#include "folders.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The manifest or record of this source: one that names another source, or is no
// manifest at all, holds its name against us.
std::optional<Manifest> own_record(const QString &path, const QString &source_path, int64_t source_size)
{
    auto record = read_manifest(path);
    // Both paths are made absolute first, so a relative and a full spelling of the same source
    // match.
    if (!record || record->source_size != source_size
        || platform::file_identity_key(QFileInfo(record->source_path).absoluteFilePath())
               != platform::file_identity_key(QFileInfo(source_path).absoluteFilePath()))
        return std::nullopt;
    return record;
}

// "name (k).ext" beside "name.ext".
QString numbered(const QString &path, int k)
{
    const QFileInfo info(path);
    const QString ext = info.suffix();
    // Only the last suffix is split off: "a.tar.gz" with k = 2 becomes "a.tar (2).gz".
    const QString base = ext.isEmpty() ? info.fileName() : info.completeBaseName();
    const QString name = base + QStringLiteral(" (%1)").arg(k) + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
    return join_path(info.path(), name);
}

} // namespace

FileMark FileMark::of(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {true, info.lastModified().toMSecsSinceEpoch(), info.size()};
}

QString work_stem_of(qint64 pid, int cut)
{
    return QStringLiteral(".xiujian-%1-%2").arg(pid).arg(cut);
}

std::optional<qint64> work_file_owner(const QString &name)
{
    // Eighteen digits at most always fit a qint64, so the conversion below cannot overflow.
    static const QRegularExpression work(QStringLiteral(R"(^\.xiujian-(\d{1,18})[_-].)"));
    const QRegularExpressionMatch match = work.match(name);
    // A record whose stem starts with digits, such as ".xiujian-2024-trip.json", matches the
    // pattern too; the suffix keeps it from passing for a work file of process 2024.
    if (!match.hasMatch() || name.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        return std::nullopt;
    return match.captured(1).toLongLong();
}

int remove_abandoned_work_files(const QString &folder)
{
    const QDateTime still_since = QDateTime::currentDateTimeUtc().addSecs(-10 * 60);
    int removed = 0;
    // Names that start with a dot are hidden on Unix, and are listed only with QDir::Hidden.
    for (const QFileInfo &info : QDir(folder).entryInfoList({QStringLiteral(".xiujian-*")}, QDir::Files | QDir::Hidden)) {
        const std::optional<qint64> owner = work_file_owner(info.fileName());
        if (!owner || *owner == QCoreApplication::applicationPid() || platform::process_running(*owner)
            || info.lastModified().toUTC() > still_since)
            continue;
        removed += QFile::remove(info.filePath());
    }
    return removed;
}

QString piece_record_name(const QString &stem)
{
    return QStringLiteral(".xiujian-") + stem + QStringLiteral(".json");
}

QHash<QString, FileMark> earlier_own_pieces(const QString &folder, const QString &stem,
                                            const QString &source_path, int64_t source_size)
{
    QHash<QString, FileMark> pieces;
    for (const QString &record_name : {piece_record_name(stem), manifest_file_name(stem)}) {
        if (const auto record = own_record(join_path(folder, record_name), source_path, source_size)) {
            for (const ManifestPiece &piece : record->pieces) {
                // A listed piece that is gone stays in the map with `exists` false: a file that
                // turns up under its name later differs from this mark, and place_piece leaves it
                // alone.
                const FileMark mark = FileMark::of(join_path(folder, piece.name));
                // Replaced since by a file of another size (the user's edit, their own file of
                // that name), it is no longer the piece that run wrote.
                if (!mark.exists || piece.size <= 0 || mark.size == piece.size)
                    pieces.insert(piece.name, mark);
            }
        }
    }
    return pieces;
}

bool stem_is_free(const QString &folder, const QString &stem, const QStringList &names,
                  const QString &source_path, int64_t source_size)
{
    for (const QString &record_name : {piece_record_name(stem), manifest_file_name(stem)}) {
        const QString path = join_path(folder, record_name);
        // A record that cannot be read, or belongs to another source, makes the stem taken even if
        // none of the names exist.
        if (QFileInfo::exists(path) && !own_record(path, source_path, source_size))
            return false;
    }
    const QHash<QString, FileMark> own = earlier_own_pieces(folder, stem, source_path, source_size);
    for (const QString &name : names) {
        if (QFileInfo::exists(join_path(folder, name)) && !own.contains(name))
            return false;
    }
    return true;
}

bool write_piece_record(const QString &folder, const QString &stem, const Manifest &manifest, QString *error)
{
    // own_record compares the manifest's source path and size, so both must be filled in for the
    // next run to recognise its pieces.
    return write_manifest(join_path(folder, piece_record_name(stem)), manifest, error);
}

QString place_piece(const QString &work_path, const QString &wanted,
                    const QHash<QString, FileMark> &replaceable, QString *error)
{
    const FileMark found = FileMark::of(wanted);
    const auto own = replaceable.constFind(QFileInfo(wanted).fileName());
    // Our own earlier piece, untouched since the run began, gives way.
    if (found.exists && own != replaceable.constEnd() && *own == found)
        QFile::remove(wanted);
    // If the removal above failed, the name is still held and the loop moves on to a numbered one.
    QString target = wanted;
    for (int k = 2;; ++k) {
        // QFile::rename never replaces a file: a name taken meanwhile is not lost.
        QFile work(work_path);
        if (work.rename(target))
            return target;
        // When the target does not exist, the rename failed for another reason and a new name
        // would not help. The last name tried is "name (99).ext", at k = 100.
        if (!QFileInfo::exists(target) || k > 99) {
            if (error)
                *error = work.errorString();
            return {};
        }
        // Numbered from `wanted`, not from `target`, which would give "name (2) (3).ext".
        target = numbered(wanted, k);
    }
}
