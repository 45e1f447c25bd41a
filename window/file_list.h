#pragma once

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

// Lower-case extensions, dot included.
extern const QSet<QString> VIDEO_EXT;
extern const QSet<QString> AUDIO_EXT;

// The file name's text from its last "." on, lower-cased; empty when its dots all lead.
QString path_extension(const QString &path);

// Media files of `folder` and its sub-folders, top-down: a folder's own files first, in
// the order the file system lists them, then each sub-folder in turn. Links to folders
// are not followed and unreadable folders are passed over.
QStringList collect_media_files(const QString &folder);
