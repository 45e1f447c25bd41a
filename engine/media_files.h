#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// Lower-case extensions, dot included.
extern const QSet<QString> VIDEO_EXT;
extern const QSet<QString> AUDIO_EXT;

// The name patterns of the media files ("*.mp4"): the video ones, then the audio ones, each
// in alphabetical order. The file dialog offers what the folder walk takes.
QStringList media_file_patterns();

// The file name's text from its last "." on, lower-cased; empty when its dots all lead.
QString path_extension(const QString &path);

// A media file or a folder that a walk found but had to leave out.
struct LeftOut {
    QString path; // as far as it can be shown: bytes that are not UTF-8 become U+FFFD
    bool folder = false;
    bool unreadable = false; // a folder whose list of names cannot be read; else a name that is not UTF-8
};

// Natural order of names: runs of digits compare by their value ("第2讲" before "第10讲"),
// the rest character by character without regard to case; names equal in that way (for
// "a7" and "a007") fall back to plain code order. Needs no locale data.
bool natural_less(QStringView a, QStringView b);

// Media files of `folder` and its sub-folders, top-down: a folder's own files first, in
// natural order, then each sub-folder in turn, in natural order of their names. Only regular files
// and links to them count; links to folders are not followed. Names that are not valid
// UTF-8 cannot be handed to FFmpeg or opened again, and a folder that cannot be read
// (no permission) hides its files: both go to `left_out`.
QStringList collect_media_files(const QString &folder, QList<LeftOut> *left_out = nullptr);
