#pragma once

#include "cut_thumbnails.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

// The filter graph that composes the sheet of `pictures`, `row_height` pixels high
// each, from the pictures before the cuts (input 0) and after them (input 1): one row
// per cut, before | after | time | score.
QString cut_sheet_graph(const QList<CutPictures> &pictures, int row_height);

// FFmpeg's arguments (after the program path) that run the graph read from `graph_file`
// over the image sequences `folder`/b00001.png … and a00001.png … into `output`.
QStringList cut_sheet_arguments(const QString &graph_file, const QString &folder, const QString &output);

// Writes the sheet of `pictures` (at least one) to `sheet_path`, a new file: an existing
// file is never replaced. Nothing, or why it could not be written.
std::optional<QString> write_cut_sheet(const QList<CutPictures> &pictures, const QString &ffmpeg_path,
                                       const QString &sheet_path, const std::atomic<bool> *stop = nullptr);
