#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>

// What one header probe of a file yields.
struct ProbeInfo {
    std::optional<double> duration;  // seconds
    std::optional<int64_t> bitrate;  // bits per second, the whole file's
};

struct RobustDuration {
    double duration = 0.0; // seconds; 0 when none was found
    int64_t bitrate = 0;    // bits per second; 0 when none was found
    QString note;           // empty unless a fallback was used or nothing was found
};

// Reads the "Duration:" and "bitrate:" markers of FFmpeg's description of a file.
ProbeInfo parse_probe_text(const QString &text);

// The last "time=HH:MM:SS.ss" value of the text, in seconds.
std::optional<double> last_time_value(const QString &text);

// Each FFmpeg run below is ended when `stop` becomes true, and then counts as failed.
std::optional<ProbeInfo> probe_media(const QString &filepath, const QString &ffmpeg_path,
                                     const std::atomic<bool> *stop = nullptr);
double measure_duration_by_packets(const QString &filepath, const QString &ffmpeg_path,
                                   const std::atomic<bool> *stop = nullptr);
double parse_duration(const std::optional<ProbeInfo> &probe);

// The header's duration, else `cached_dur`, else a measurement over all packets.
RobustDuration probe_duration_robust(const QString &filepath, const QString &ffmpeg_path,
                                     double cached_dur = 0.0,
                                     const std::atomic<bool> *stop = nullptr);

QString format_time(double seconds);        // whole seconds: 01:01:01
QString format_size(int64_t size_bytes);    // 1.2KB
QString format_time_ffmpeg(double seconds); // 01:01:01.500, for FFmpeg's options
