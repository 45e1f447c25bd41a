#pragma once

#include "probe.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// What a split wrote, beside its pieces, so that a later check or another tool can trust it.
struct ManifestPiece {
    QString name;   // file name inside the manifest's folder
    double start = 0.0; // the piece's span in the source, seconds
    double end = 0.0;
    int64_t size = 0;
    bool copied = false; // "copy" (stream copy) or "reencode" in the file
};

struct Manifest {
    QString source_path; // absolute
    int64_t source_size = 0;
    double source_duration = 0.0;
    StreamChoice streams = StreamChoice::all; // what the pieces were asked to keep
    QString folder; // where the pieces are; not stored: the manifest's own folder
    QList<ManifestPiece> pieces;
};

// "{stem}_manifest.json": the manifest's name beside pieces named "{stem}_part001…".
QString manifest_file_name(const QString &stem);

// The manifest as JSON text (UTF-8, indented) and back; absent with `error` set when the
// text is no manifest of ours.
QByteArray manifest_json(const Manifest &manifest);
std::optional<Manifest> parse_manifest(const QByteArray &json, QString *error = nullptr);

// Writes the manifest into `path` (through a temporary file, so that a crash leaves no
// half manifest); false with `error` set when it could not.
bool write_manifest(const QString &path, const Manifest &manifest, QString *error = nullptr);
// Reads a manifest file; its folder becomes the file's own folder.
std::optional<Manifest> read_manifest(const QString &path, QString *error = nullptr);
