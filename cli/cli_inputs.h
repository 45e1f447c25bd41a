#pragma once

#include "cli_options.h"
#include "batch_run.h"
#include "file_plan.h"
#include "stop_request.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

// The media files a run works on: files as given, folders walked as the window's
// "添加文件夹" walks them, each file once.
struct CliSources {
    QList<SourceFile> files;
    QStringList problems; // one line each: a path that is missing, refused or cannot be opened
};
CliSources gather_sources(const CliRequest &request);

// Work that can go on beside FFmpeg's self-check, given the program found; its stop is
// raised when the check fails or `stop` is.
using BesideCheck = std::function<void(const QString &ffmpeg, const StopRequest &stop)>;

// The FFmpeg program to run, proven to start; absent (with the reason printed) when none does.
std::optional<QString> usable_ffmpeg(const CliRequest &request, const std::atomic<bool> *stop,
                                     const BesideCheck &meanwhile = {});

// What plan and detect start from: the sources (their problems printed on standard error)
// and an FFmpeg that starts; without one the command ends.
struct CommandStart {
    CliSources sources;
    std::optional<QString> ffmpeg;
};
CommandStart start_command(const CliRequest &request, const std::atomic<bool> *stop);

// The batch of a split: the sources in order, scene cuts detected by the batch itself.
// With --silence or --at-pauses each file's sound is listened to first; `stop` ends that.
BatchRequest batch_request(const CliRequest &request, const QList<SourceFile> &sources, const QString &ffmpeg,
                           const std::atomic<bool> *stop = nullptr);

// One file planned as the window plans it: its scene cuts (when asked) and its plan.
struct PlannedFile {
    SourceFile source;
    FilePlan plan;
};

// Plans every file in order with the engine's one road, as a dry run: scene cuts detected
// first where the mode asks, nothing created. Ends early, with what was planned so far,
// when `stop` is raised.
QList<PlannedFile> plan_sources(const CliRequest &request, const QList<SourceFile> &sources, const QString &ffmpeg,
                                const StopRequest &stop);
