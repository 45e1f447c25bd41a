#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Lower-case extensions, dot included.
extern const QSet<QString> VIDEO_EXT;
extern const QSet<QString> AUDIO_EXT;

// The file name's text from its last "." on, lower-cased; empty when its dots all lead.
QString path_extension(const QString &path);

// Media files of `folder` and its sub-folders, top-down: a folder's own files first, in
// the order the file system lists them, then each sub-folder in turn. Links to folders
// are not followed and unreadable folders are passed over.
QStringList collect_media_files(const QString &folder);
