#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <optional>

// One stretch of quiet sound, as FFmpeg's silencedetect filter reports it.
struct Pause {
    double start = 0.0; // seconds
    double end = 0.0;   // infinity when the sound ends quiet and FFmpeg named no end
};

// How quiet, and for how long, sound must be to count as a pause.
struct PauseSettings {
    double min_pause = 0.5;     // seconds, 0.1 to 60
    double threshold_db = -35.0; // -90 to -5
};

// The pauses in FFmpeg's log of a silencedetect run ("silence_start: 3" and
// "silence_end: 4.00002 | silence_duration: 1.00002"), in order; an end without a
// start is dropped, a start without an end lasts to the end of the sound.
QList<Pause> parse_pauses(const QString &text);

// Where a file with these pauses is cut: the middle of every pause, rounded to two
// decimals, leaving out a pause that touches the start or the end of `duration`.
QList<double> pause_cuts(const QList<Pause> &pauses, double duration);

// Each cut moved to the nearest of `pause_middles` no farther than `reach` seconds away;
// a cut with none that near stays. Sorted, each time once.
QList<double> cuts_moved_to_pauses(const QList<double> &cuts, const QList<double> &pause_middles, double reach);

// How far --at-pauses moves a cut of a plan that cuts every `length` seconds: a quarter of
// the length, at most 5 seconds.
double pause_reach(double length);

// The pauses of a file's first sound stream, found in one FFmpeg run; `has_sound` is false
// (and no failure) when the file has no sound. `duration` is the header's, 0 when unknown.
struct PauseDetection {
    QList<Pause> pauses;
    bool has_sound = true;
    double duration = 0.0;
    std::optional<QString> failure; // why FFmpeg could not listen to it; "已中止" when stopped
};
PauseDetection find_pauses(const QString &filepath, const QString &ffmpeg_path, const PauseSettings &settings,
                           const std::atomic<bool> *stop = nullptr);
