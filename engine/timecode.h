#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// A QuickTime or MP4 file's timecode track (cameras write one): a single sample that holds the
// number of the file's first frame, counted at the track's own rate.
struct TimecodeTrack {
    qint64 sample_at = 0;      // where the sample's four bytes lie in the file
    quint32 frame = 0;         // the first frame's number
    quint32 timescale = 0;     // the rate: timescale / frame_duration frames a second
    quint32 frame_duration = 0;
};

// The file's timecode track; absent when it has none, or is no QuickTime or MP4 file.
std::optional<TimecodeTrack> read_timecode_track(const QString &path);

// The number of the frame `seconds` after the track's first.
quint32 timecode_frame_after(const TimecodeTrack &track, double seconds);

// Writes `frame` into the file's timecode sample in place; false when it could not.
bool write_timecode_frame(const QString &path, const TimecodeTrack &track, quint32 frame);
