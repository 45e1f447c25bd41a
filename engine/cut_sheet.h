#pragma once

#include "cut_thumbnails.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

// FFmpeg's arguments (after the program path) that compose the sheet of `pictures`
// from the image sequences `folder`/b00001.png … (before) and a00001.png … (after),
// `row_height` pixels high each, into `output`: one row per cut, before | after |
// time | score.
QStringList cut_sheet_arguments(const QList<CutPictures> &pictures, int row_height,
                                const QString &folder, const QString &output);

// Writes the sheet of `pictures` (at least one) to `sheet_path`, a new file: an existing
// file is never replaced. Nothing, or why it could not be written.
std::optional<QString> write_cut_sheet(const QList<CutPictures> &pictures, const QString &ffmpeg_path,
                                       const QString &sheet_path, const std::atomic<bool> *stop = nullptr);
