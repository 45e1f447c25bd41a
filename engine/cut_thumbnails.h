#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

// Width in pixels of the pictures either side of a cut; the height keeps the aspect.
constexpr int cut_thumbnail_width = 160;

// The two pictures either side of one cut, as PNG: the last frame before the cut and
// the first frame from it on. `score` is how much the second differs from the first:
// their mean absolute difference, both shrunk, in percent of the sample range.
struct CutPictures {
    double cut = 0.0;        // the cut time asked for
    double frame_time = 0.0; // the time of the frame after the cut
    QByteArray before;
    QByteArray after;
    double score = 0.0;
};

// The pictures of a file's cuts, ascending; a cut with no frame after it has none.
// Or why FFmpeg could not make them.
struct CutThumbnails {
    QList<CutPictures> pictures;
    std::optional<QString> failure;
};

// The filter graph that picks, in one decoding pass, the frame after each cut (output
// "after") and the frame before it ("before"), shrunk, and prints each after-frame's
// time and score on standard error.
QString cut_thumbnail_graph(const QList<double> &cuts);

// FFmpeg's arguments (after the program path) that run the graph read from `graph_file`
// over `filepath` and write the frames after the cuts to `folder`/a00001.png … and those
// before them to b00001.png …, in time order. The graph is a file because it grows with
// the cuts, past what a Windows command line holds.
QStringList cut_thumbnail_arguments(const QString &filepath, const QString &graph_file,
                                    const QString &folder);

// The pictures either side of each cut of `filepath`, made by FFmpeg in one pass over
// the file, then answered from a process-wide cache (the file's path, size and
// modification time, and the cut list). `stop` becoming true ends FFmpeg and caches
// nothing. Safe to call from any thread.
CutThumbnails make_cut_thumbnails(const QString &filepath, const QString &ffmpeg_path,
                                  QList<double> cuts, const std::atomic<bool> *stop = nullptr);
