#pragma once

#include "chapters.h"

#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>

enum class StreamType { video, audio, subtitle, attachment, data, other };

// One stream of a file as FFmpeg describes it ("Stream #0:1(chi): Audio: aac …").
struct MediaStream {
    int index = 0;        // the N of "#0:N"
    StreamType type = StreamType::other;
    QString codec;        // "aac", "subrip"; "none" when FFmpeg names none
    QString language;     // "chi"; empty when untagged
    bool attached_pic = false; // a single picture shown as cover art, not a moving picture
    int width = 0;        // a picture's size as coded; 0 when unknown or not a picture
    int height = 0;
    bool interlaced = false; // a picture of two fields ("top first", "bottom first" in FFmpeg's listing)
    int sample_rate = 0;  // a sound's samples a second; 0 when unknown or not a sound
    QString timecode = {}; // a picture's (or its timecode track's) first frame as a camera numbered it,
                           // "01:00:00;00"; empty: none
    double frame_rate = 0.0; // pictures a second FFmpeg counts a picture's times in ("tbr"); 0: unknown
    QString tag = {};        // a data stream's codec as its container names it, "gpmd" of
                             // "bin_data (gpmd / 0x646D7067)"; empty: not said
    bool operator==(const MediaStream &) const = default;
};

// Which streams the pieces keep: every one, only the moving pictures, or only the sound.
enum class StreamChoice { all, video, audio };

// What one header probe of a file yields.
struct ProbeInfo {
    std::optional<double> duration;  // seconds
    std::optional<int64_t> bitrate;  // bits per second, the whole file's
    QList<MediaStream> streams;      // in the file's order; empty when FFmpeg listed none
    bool duration_estimated = false; // the duration was guessed from the bit rate (raw streams)
    QString creation_time;           // when it was recorded, "2026-05-01T10:00:00.000000Z"; empty: not said
    QList<Chapter> chapters;         // as the header lists them
};

struct RobustDuration {
    double duration = 0.0; // seconds; 0 when none was found
    int64_t bitrate = 0;    // bits per second; 0 when none was found
    QString note;           // empty unless a fallback was used or nothing was found
    QList<MediaStream> streams; // empty when the probe listed none
    QString creation_time;      // as ProbeInfo's
    QList<Chapter> chapters;    // as ProbeInfo's
};

// Reads the "Duration:" and "bitrate:" markers and the "Stream #0:N" lines of FFmpeg's
// description of a file.
ProbeInfo parse_probe_text(const QString &text);

// Whether a file is sound only: it has sound and no video stream other than cover art,
// whatever its extension says. False when the streams are unknown.
bool is_audio_only(const QList<MediaStream> &streams);

// Each FFmpeg run below is ended when `stop` becomes true, and then counts as failed.
std::optional<ProbeInfo> probe_media(const QString &filepath, const QString &ffmpeg_path,
                                     const std::atomic<bool> *stop = nullptr);
double measure_duration_by_packets(const QString &filepath, const QString &ffmpeg_path,
                                   const std::atomic<bool> *stop = nullptr);
double parse_duration(const std::optional<ProbeInfo> &probe);

// As probe_duration_robust, from a header probe already made.
RobustDuration robust_duration(const std::optional<ProbeInfo> &probe, const QString &filepath,
                               const QString &ffmpeg_path, double cached_dur,
                               const std::atomic<bool> *stop = nullptr);

// The header's duration, else `cached_dur`, else a measurement over all packets.
RobustDuration probe_duration_robust(const QString &filepath, const QString &ffmpeg_path,
                                     double cached_dur = 0.0,
                                     const std::atomic<bool> *stop = nullptr);

QString format_time(double seconds);        // whole seconds: 01:01:01
QString format_size(int64_t size_bytes);    // 1.2KB
QString format_time_ffmpeg(double seconds); // 01:01:01.500, for FFmpeg's options
