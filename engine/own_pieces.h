#pragma once

// Which files in an output folder a run may replace: only the pieces an earlier run cut from
// the same source, as the record that run left beside them says. Any other file of a piece's
// name (the user's own, a piece of another source of the same name, one a run at the same
// time is writing) stays as it is.

#include "manifest.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// A file on disk before a run, so that the run replaces only what it found there.
struct FileMark {
    bool exists = false;
    qint64 modified_ms = 0;
    qint64 size = 0;

    static FileMark of(const QString &path);
    bool operator==(const FileMark &) const = default;
};

// ".xiujian-{stem}.json": the record of the pieces a run wrote under that stem, in the
// manifest's format.
QString piece_record_name(const QString &stem);

// The pieces that the record of `stem` in `folder` lists for this source (same path, same
// size) and that are still of the size recorded, each as it is on disk now; empty when there
// is no such record.
QHash<QString, FileMark> earlier_own_pieces(const QString &folder, const QString &stem,
                                            const QString &source_path, int64_t source_size);

// Whether pieces named `names` under `stem` replace nothing but this source's own earlier
// pieces: every name that is taken on disk, the record and the manifest of `stem` included,
// belongs to them.
bool stem_is_free(const QString &folder, const QString &stem, const QStringList &names,
                  const QString &source_path, int64_t source_size);

// ".xiujian-{pid}-{cut}": the start of the names the pieces and parts of a process's cut
// number `cut` have while it writes them (two files cut side by side into one folder).
QString work_stem_of(qint64 pid, int cut);

// The process whose work file `name` is (".xiujian-4242-1_part001.mp4", ".xiujian-4242-2-3-head.ts"),
// or absent for any other name, the records (".xiujian-{stem}.json") included.
std::optional<qint64> work_file_owner(const QString &name);

// Removes the work files in `folder` that a run left when it was killed: their process no
// longer runs and they have not changed for ten minutes (a run on another machine writing
// to a shared folder keeps its files changing). How many were removed.
int remove_abandoned_work_files(const QString &folder);

// Records the pieces written, so that the next run over the same source may replace them.
bool write_piece_record(const QString &folder, const QString &stem, const Manifest &manifest,
                        QString *error = nullptr);

// Moves a finished piece from its working name to `wanted`, never over a file that is not
// in `replaceable` as it was found; takes "name (2).ext" and on when `wanted` is held. The
// path it now has, or empty with `error` set.
QString place_piece(const QString &work_path, const QString &wanted,
                    const QHash<QString, FileMark> &replaceable, QString *error);
