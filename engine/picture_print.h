#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <optional>

// A frame shrunk to 16x16 grey pixels: enough to tell whether two frames show the same
// picture after an encoder went over one of them, not enough to be fooled by its noise.
using PicturePrint = QByteArray;

// Mean absolute difference of two prints, 0 to 255; 255 when they are not comparable.
double print_difference(const PicturePrint &a, const PicturePrint &b);

// The largest difference of two prints of one frame: neighbouring frames of a moving
// picture differ by 1.4 to 2.7, the same frame before and after an encoder by 0.2 to 0.4.
constexpr double same_picture_limit = 1.0;

// The prints of a piece's first and last frame (`piece_frames` frames in all) and of the
// source's frames shown at `first` and `last` seconds, in one FFmpeg run: piece first,
// piece last, source first, source last. Absent when FFmpeg did not give all four.
std::optional<QList<PicturePrint>> end_prints(const QString &piece_path, int piece_frames,
                                              const QString &source_path, double first, double last,
                                              double frame_length, const QString &ffmpeg_path,
                                              const std::atomic<bool> *stop = nullptr);
