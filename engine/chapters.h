#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

// One chapter of a file, as FFmpeg lists it.
struct Chapter {
    double start = 0.0; // seconds
    double end = 0.0;
    QString title;      // empty when the file names none
};

// The chapters in FFmpeg's description of a file ("Chapter #0:1: start 7.000000, end
// 15.500000" and the "title :" line of its metadata), in the file's order.
QList<Chapter> parse_chapters(const QString &text);

// The chapters of a file; absent when FFmpeg could not describe it.
std::optional<QList<Chapter>> probe_chapters(const QString &filepath, const QString &ffmpeg_path,
                                             const std::atomic<bool> *stop = nullptr);

// Where a file with these chapters is cut: every chapter start after the beginning.
QList<double> chapter_cuts(const QList<Chapter> &chapters);

// A piece's own chapters: those that overlap [start, end) by more than a millisecond, cut to it
// and counted from its start. FFmpeg's own copy keeps a neighbour's sliver (or a chapter of no
// length) wherever a cut falls on a chapter's edge or just past it.
QList<Chapter> chapters_within(const QList<Chapter> &chapters, double start, double end);

// An FFmpeg input that holds `chapters` and nothing else (its metadata format, given inline),
// for "-map_chapters".
QStringList chapters_input(const QList<Chapter> &chapters);
