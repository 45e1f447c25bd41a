#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// Creates `folder` with every missing parent; an existing folder is fine. When that
// fails, the system's description of the failure.
std::optional<QString> create_folder(const QString &folder);

// Why no file can be written into the existing `folder` (a read-only disk or share, or the
// folder's permissions), found by writing one and removing it; absent when one can.
std::optional<QString> folder_refuses_files(const QString &folder);

// `name` inside `folder`, joined by the system's separator unless the folder already ends in one.
QString join_path(const QString &folder, const QString &name);

// A key that changes when the file changes: its identity (absolute, normalised path),
// size and modification time. Caches of what FFmpeg read from a file use it.
QString file_version_key(const QString &path);

// A path as FFmpeg is given it: absolute, so that no part of it is read as a protocol
// ("concat:a|b", "http://…") or as an option ("-y.mp4").
QString ffmpeg_file_argument(const QString &path);

// The text after the last path separator.
QString file_name_of(const QString &path);

// The text before the last path separator; empty when there is none.
QString folder_of(const QString &path);

// The command line's files and folders, made absolute; "file://" addresses become their
// local paths, and any other address (scheme://…) is refused.
struct CommandLinePaths {
    QStringList paths;
    QStringList refused;
};
CommandLinePaths command_line_paths(const QStringList &arguments);

// The stem and extension of a file name ("clip.mp4": "clip", "mp4"); a name whose dots
// all lead has no extension.
std::pair<QString, QString> split_name(const QString &name);
