#pragma once

#include <QString>
#include <atomic>
#include <optional>

// The folder that holds the running program's executable.
QString get_app_dir();

// The FFmpeg program beside the executable (ffmpeg/bin, ffmpeg, or the folder
// itself, in that order), else the first one on the search path; absent when none.
std::optional<QString> get_ffmpeg_path();

struct HealthResult {
    bool usable = false;
    QString message; // one sentence for the log or a message box
};

// FFmpeg's version line for the log: the first 70 characters, but a longer line ends with
// its version field ("ffmpeg version 5.1.8-0+deb12u1"), never inside a word or the version.
QString version_line(const QString &line);

// Runs the program once with "-version" to prove that it really starts.
// A raised `stop` ends the run, which then counts as not started.
HealthResult ffmpeg_health(const std::optional<QString> &path, int time_limit_ms = 25000,
                           const std::atomic<bool> *stop = nullptr);
