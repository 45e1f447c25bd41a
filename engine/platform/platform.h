#pragma once

// Everything that differs between Windows and the other systems lives behind
// these few functions; the build picks platform_win.cpp or platform_posix.cpp.

#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

class QProcess;

namespace platform {

// Keeps a child from opening a console window of its own (Windows only).
void hide_child_console(QProcess &process);

// Before start: makes the child the head of a tree that `end_child_tree` ends whole,
// as its own process group (POSIX) or in a job object (Windows). The child also ends
// when this program is killed: by the parent-death signal (Linux) or because the job
// is closed with the program (Windows). Start and await the child on one thread.
void keep_child_tree(QProcess &process);

// Ends the child and every process it started; the caller then awaits the child.
void end_child_tree(QProcess &process);

// File name of the FFmpeg program: "ffmpeg.exe" on Windows.
QString ffmpeg_file_name();

// What the user is told when no FFmpeg program was found: where the program expects
// it on Windows (beside it, from the archive), how to install it elsewhere.
struct MissingFfmpegText {
    QString log_line;   // the self-check's reason, one line
    QString start_box;  // the box of a start without FFmpeg
    QString detect_box; // the box of a scene detection without FFmpeg
    QString row_state;  // the 状态 of a listed file that cannot be probed
};
MissingFfmpegText missing_ffmpeg_text();

// The text of the window's About box: which FFmpeg runs differs, the program's own (Windows,
// in its archive) or the system's (elsewhere: `ffmpeg`, the one the window found, if any).
QString about_text(const std::optional<QString> &ffmpeg);

// The first FFmpeg program on the search path, or absent.
std::optional<QString> find_ffmpeg_on_search_path();

// Opens `folder` in the desktop's file manager without waiting for it; false when it could not start.
bool open_folder(const QString &folder);

// Whether `path` is a full path by the system's rules (C:\x, C:/x, \\server\share on Windows).
bool is_full_path(const QString &path);

// Lexical normalisation: separators unified, repeated separators and "." parts removed,
// ".." resolved against the part before it, a trailing separator dropped.
QString normalise_path(const QString &path);

// Whether `folder` lies under one of the system's own folders (plain prefix after normalising).
bool is_system_folder(const QString &folder);

// A key under which two spellings of one file's path are equal: absolute, normalised
// and, where the file system ignores letter case, folded.
QString file_identity_key(const QString &path);

// An exit status as the log shows it: the number, or for a child that ended abnormally
// the signal (POSIX) or the crash code (Windows, where Qt takes some crash codes for
// ordinary exits) with its name where known.
QString exit_text(int exit_code, bool crashed);

// The length of a file name as the file system counts it against its limit of 255:
// UTF-16 units on Windows, bytes of the local encoding elsewhere.
int file_name_units(const QString &name);

// The separator between a folder and a name; whether `c` separates parts of a path.
QChar path_separator();
bool is_path_separator(QChar c);

// From now on Ctrl-C and closing the console (on POSIX also SIGTERM) raise `flag` instead of
// ending the program, so that the child at work can be ended and its piece removed; a reader
// of the output that goes away no longer ends it.
void raise_on_interrupt(std::atomic<bool> *flag);

// Whether standard error is a terminal (a console on Windows) rather than a file or a pipe.
bool stderr_is_terminal();

// Makes the console show the UTF-8 the program writes (Windows); nothing elsewhere.
void use_utf8_console();

// Whether a process of this number runs on this machine now (true where it runs but may
// not be looked at).
bool process_running(qint64 pid);

} // namespace platform
