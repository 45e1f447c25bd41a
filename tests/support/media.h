#pragma once

#include <QString>
#include <QStringList>

// The real FFmpeg on the search path; tests that need it skip without it.
QString real_ffmpeg();

// A stand-in FFmpeg for what a real one will not do on demand. Its behaviour is
// chosen by the environment variable FAKE_FFMPEG_MODE (see fake_ffmpeg.cpp).
QString fake_ffmpeg();

// Writes `bytes` to `path` (a list FFmpeg reads, a stand-in source); false when it cannot.
bool write_file(const QString &path, const QByteArray &bytes);

// Writes `text` to `path` as a program its owner may run (a shell script standing in for
// FFmpeg); false when it cannot.
bool write_program(const QString &path, const QString &text);

// Runs the real FFmpeg with `arguments` after "-y -v error"; true when it ended well.
bool run_ffmpeg(const QStringList &arguments);

// As run_ffmpeg with `output` last; true when it wrote `output`.
bool generate_media(const QStringList &arguments, const QString &output);

// A test-pattern video of `seconds` with a keyframe every `gop_frames` frames at 25 fps,
// 160x120 H.264, with a sine-tone AAC track unless `with_audio` is false.
bool make_video(const QString &output, double seconds, int gop_frames = 50, bool with_audio = true);

// A sine-tone audio file of `seconds`; the codec follows the extension.
bool make_audio(const QString &output, double seconds);

// A video of `parts` distinct colour sources, each `part_seconds` long and joined
// one after another, so its scene changes lie at known times.
bool make_scene_video(const QString &output, int parts, double part_seconds);

// 14 s of 320x180 with hard cuts at 3 s, 8 s and 11 s: still colour bars, 5 s of a fast
// fractal zoom with a box darting over it, a still test picture, and another view of the
// same picture (moved by a fifth of its size).
bool make_cut_video(const QString &output);

// FFmpeg's description of a media file (what "ffmpeg -i" prints), empty when it cannot run.
QString describe_media(const QString &path);

// The container duration of a media file in seconds, 0 when none can be read.
double media_duration(const QString &path);

// The number of video frames in a media file (counted by a stream copy), -1 when none.
int video_frames(const QString &path);

// An MPEG-4 Part 2 AVI of `seconds` at 25 fps, 160x120, as DivX and Xvid wrote them. With
// `packed`, every B-frame rides in the packet of the picture before it and a 7-byte
// placeholder keeps its place ("packed bitstream": no presentation times, pictures shown a
// frame late). The pictures numbered in `dropped` are placeholders too, as capture programs
// leave for frames they drop: packets at the nominal rate, fewer pictures.
bool make_divx_avi(const QString &output, double seconds, bool packed, const QList<int> &dropped = {});

// What ffprobe prints for `arguments` (after "-v quiet"), trimmed: read back independently
// of the program.
QString ffprobe(const QStringList &arguments);

// The samples a file's first sound stream decodes to, at its own rate; -1 when it has none.
qint64 decoded_samples(const QString &path);

// The mean absolute difference of two pictures' samples, in sample steps; huge when their
// sizes differ or they are empty.
double mean_sample_difference(const QByteArray &a, const QByteArray &b);
