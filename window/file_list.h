#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>

// One file of the window's list.
struct FileEntry {
    QString path;      // exactly as given or built by the folder walk; no two entries share it
    double dur = 0.0;  // seconds; 0 or less while no duration could be read
    int64_t size = 0;  // bytes; 0 when the path did not exist
    bool is_audio = false;
};

// The columns of the file table.
enum FileColumn { name_column = 0, duration_column = 1, size_column = 2, state_column = 3, folder_column = 4 };

// Lower-case extensions, dot included.
extern const QSet<QString> VIDEO_EXT;
extern const QSet<QString> AUDIO_EXT;

// The file name's text from its last "." on, lower-cased; empty when its dots all lead.
QString path_extension(const QString &path);

// A media file or a folder that a walk found but that cannot be opened by its name.
struct LeftOut {
    QString path; // as far as it can be shown: bytes that are not UTF-8 become U+FFFD
    bool folder = false;
};

// Media files of `folder` and its sub-folders, top-down: a folder's own files first, in
// the order the file system lists them, then each sub-folder in turn. Only regular files
// and links to them count; links to folders are not followed and unreadable folders are
// passed over. Names that are not valid UTF-8 cannot be handed to FFmpeg or opened
// again: they go to `left_out`.
QStringList collect_media_files(const QString &folder, QList<LeftOut> *left_out = nullptr);
