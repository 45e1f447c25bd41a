#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <optional>

// A stretch of sound as 8 kHz mono samples: what an encoder keeps of it, its waveform below
// 4 kHz, tells one stretch of a recording from another, the same beat or phrase again too.
using SoundPrint = QList<double>;

// The print of `seconds` of a file's first sound track from `from`; absent when FFmpeg
// decodes none of it.
std::optional<SoundPrint> sound_print(const QString &path, double from, double seconds, const QString &ffmpeg_path,
                                      const std::atomic<bool> *stop = nullptr);

// Whether a piece's print is of the source's stretch, by waveform and by loudness, an
// encoder's delay of up to 60 ms either way allowed; true where the source's is silence.
bool sounds_alike(const SoundPrint &piece, const SoundPrint &source);
