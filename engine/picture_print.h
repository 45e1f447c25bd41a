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
// Beyond this no encoder at any rate makes a frame out of the same picture: prints of two
// different videos differ by 20 and more.
constexpr double other_picture_limit = 8.0;

// A few consecutive frames of the source: `count` of them shown from `from` seconds, the
// frame wanted at index `at`. Decoding begins at `seek`, a while before `from`: where a
// container's seeking lands late (MPEG-TS, FLV) the frames are still all there.
struct SourceWindow {
    double from = 0.0;
    int count = 1;
    int at = 0;
    double seek = 0.0;
    // From the source's frame before `from` to `from`; 0 when there is none. Where pictures
    // were dropped, a frame can come much closer than the usual one.
    double gap_before = 0.0;
};

struct EndPrints {
    PicturePrint piece_first;
    PicturePrint piece_last;
    QList<PicturePrint> first_window;
    QList<PicturePrint> last_window;
    // FFmpeg decoded every frame without an error. After a seek to a packet a file marks as a
    // keyframe but that is none, the source's frames can come out as wrong as the piece's.
    bool decoded_cleanly = true;
};

// The prints of a piece's first and last frame (`piece_frames` frames in all) and of the
// source's frames in the two windows, in one FFmpeg run. Absent when FFmpeg did not give
// them all.
std::optional<EndPrints> end_prints(const QString &piece_path, int piece_frames, const QString &source_path,
                                    const SourceWindow &first, const SourceWindow &last, double frame_length,
                                    const QString &ffmpeg_path, const std::atomic<bool> *stop = nullptr);

// Whether a piece's frame shows the window's wanted frame: close to it, or, where an encoder at
// a low rate blurred it, closer to it than to its neighbours and not another picture altogether.
bool shows_frame(const PicturePrint &piece, const QList<PicturePrint> &window, int at);
