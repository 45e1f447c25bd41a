#pragma once

// The text rules of each system: pure functions that build everywhere, so the Windows
// rules are tested on any machine. platform_win.cpp and platform_posix.cpp call them.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include "platform.h"

#include <functional>
#include <optional>

namespace platform {

// `parts` with empty and "." parts dropped and each ".." resolved against the part
// before it; above the root of a `rooted` path ".." is dropped, otherwise kept.
QStringList resolve_path_parts(const QStringList &parts, bool rooted);

namespace windows_rules {

// C:\x, C:/x or a network path (\\server\share); "C:x" and "\x" are not full paths.
bool is_full_path(const QString &path);

// Slashes turned into backslashes, repeated separators and "." parts removed, ".."
// resolved against the part before it, a trailing separator dropped. The drive or
// the \\server\share of a network path stays as it is.
QString normalise_path(const QString &path);

// Whether the normalised path begins, as plain text and ignoring case, with one of
// the system folders: C:\Windows2 is refused too, D:\Windows is not. The root C:\ is
// refused, C:\Users is not.
bool is_system_folder(const QString &folder);

// Cache key of an absolute path: normalised and case-folded.
QString identity_key(const QString &absolute_path);

// A crash code as the log shows it: "0xC0000135（找不到所需的 DLL）", the name where known.
QString crash_text(quint32 code);

// The first path that `where` printed, or absent when it printed only white space.
// Its text is in the system's ANSI code page, which on a system set to UTF-8 is 65001;
// any other code page goes through `decode_ansi`.
std::optional<QString> where_first_path(const QByteArray &output, quint32 ansi_code_page,
                                        const std::function<QString(const QByteArray &)> &decode_ansi);

MissingFfmpegText missing_ffmpeg_text();

QString about_text();

} // namespace windows_rules

namespace posix_rules {

bool is_full_path(const QString &path);

// Repeated separators and "." parts removed, ".." resolved, a trailing separator dropped.
QString normalise_path(const QString &path);

// Whether the normalised path is one of the system folders or lies inside one, by
// whole folder names: /usr and /usr/x are refused, /usrdata is not; so is the root.
bool is_system_folder(const QString &folder);

MissingFfmpegText missing_ffmpeg_text();

QString about_text(const std::optional<QString> &ffmpeg);

} // namespace posix_rules

} // namespace platform
