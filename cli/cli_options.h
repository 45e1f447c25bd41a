#pragma once

#include "file_plan.h"
#include "silence.h"

#include <QString>
#include <QStringList>
#include <variant>

// Exit statuses of the command line.
enum ExitStatus {
    exit_ok = 0,          // everything asked succeeded
    exit_failed = 1,      // a file or a piece failed
    exit_usage = 2,       // the command line itself is wrong
    exit_interrupted = 130 // Ctrl-C, as shells report a SIGINT
};

// One run of the command line, read from its arguments.
struct CliRequest {
    QString command;      // "plan", "split", "detect" or "verify"
    SplitSettings settings;
    QString sensitivity;  // "low", "medium", "high" or "adaptive", for --scenes
    bool chapters = false; // --chapters: the scene mode with each file's chapter starts as its cuts
    bool silence = false;  // --silence: the scene mode with the middles of each file's pauses as its cuts
    bool at_pauses = false; // --every with --at-pauses: each cut moved to a pause nearby
    PauseSettings pauses;  // --min-pause and --threshold
    QStringList inputs;   // absolute local paths, as given
    QStringList refused;  // addresses that are not local files
    QString ffmpeg;       // --ffmpeg; empty: found as the window finds it
    QString log_path;     // --log
    QString sheet_path;   // detect --sheet
    bool json = false;
    bool manifest = false;
};

// What the user asked for instead of a run.
struct CliInfo {
    QString text; // the help or the version, for standard output
};

struct UsageError {
    QString message; // one line: what is wrong
    QString command; // the command it was given to, for the hint; empty when none
};

using ParsedCommandLine = std::variant<CliRequest, CliInfo, UsageError>;

// Reads the arguments (the program's name first).
ParsedCommandLine parse_cli(const QStringList &arguments);
