#pragma once

#include "chapters.h"
#include "probe.h"
#include "segment_plan.h"
#include "task_types.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <optional>

// What the user chose for a batch; every file of it is planned with the same choices.
struct SplitSettings {
    SplitMode mode = SplitMode::duration;
    int segment_duration = 60;       // seconds, "duration"
    int parts = 2;                   // "equal"
    QString timestamps;              // "manual": the list exactly as entered
    int segment_size = 50;           // MB, "size"
    std::optional<double> trim_head; // seconds; present when that trim is switched on
    std::optional<double> trim_tail;
    Quality quality = Quality::medium;
    bool fast_mode = true;
    // Fast mode on the frames asked for: only the frames around each cut re-encoded, where the
    // file allows it; otherwise its cuts snap to keyframes.
    bool smart = false;
    StreamChoice streams = StreamChoice::all; // the window keeps every stream
    bool cuts_are_chapters = false; // "scene": the cuts given are chapter starts, not detected changes
    bool cuts_are_pauses = false;   // "scene": the cuts given lie in pauses of the sound
    QString output_dir; // trimmed; empty: "_分割结果" beside each file
    bool replace_own_pieces = true; // false: no file on disk is replaced, earlier pieces of the same source neither
    QString name_template; // the pieces' names (see piece_names.h); empty: "{stem}_part001"
};

// One file of a batch as the list knows it.
struct SourceFile {
    QString path;
    double known_duration = 0.0; // from an earlier probe; 0 when none
    int64_t size = 0;
    QList<Chapter> chapters = {}; // when cut at its chapters: their titles name the pieces
};

// The names a batch has given out so far, so that no piece overwrites a listed source
// or a piece of another file of the same batch.
struct BatchNames {
    QSet<QString> sources;                // identity keys of every listed file
    QHash<QString, QSet<QString>> claimed; // folder key -> identity keys of piece names
};

// One file's road from its duration to the task to run, or to the reason it is skipped.
struct FilePlan {
    std::optional<SplitTask> task; // absent: the file is skipped
    QStringList log_lines;         // in the order the log shows them
    QString skip_reason;           // when skipped: why, in a few words
    double duration = 0.0;
    int64_t bitrate = 0;
    SegmentPlan requested; // the plan before keyframe snapping
    bool stopped = false;  // the stop flag ended the planning; nothing of it holds
};

// "_分割结果" beside the source file.
QString default_output_folder(const QString &source_path);

// "w007" for index 7.
QString task_id_of(int index);

// The name of piece `n` (1-based, among all pieces) of a plan.
QString piece_name(const QString &stem, const QString &ext, const Segment &segment, int n);

// Whether planning a file lists its packets (keyframes, frame times, the pieces' check) in
// the run that probes it: every split does; a dry run that re-encodes does not.
bool plan_lists_packets(const SplitSettings &settings, bool create_folders);

// Probes, plans, snaps and decides one file; creates its output folder unless
// `create_folders` is false (a dry run). Runs FFmpeg, so keep it off the window's thread.
FilePlan plan_file(int index, const SourceFile &source, const SplitSettings &settings,
                   const QList<double> &scene_cuts, const QString &ffmpeg_path,
                   BatchNames &names, bool create_folders = true,
                   const std::atomic<bool> *stop = nullptr);

// Why the output folder the user typed cannot be used; absent when it can (and now exists).
struct OutputFolderProblem {
    QString title;
    QString text;
};
std::optional<OutputFolderProblem> prepare_output_folder(const QString &folder);
