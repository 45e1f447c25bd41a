#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

struct QualityPreset {
    QString crf;           // value of "-crf"
    QString audio_bitrate; // value of "-b:a", such as "192k"
};

// Quality name (高, 中, 低) to its preset.
extern const QMap<QString, QualityPreset> QUALITY_PRESETS;

enum class Quality { high, medium, low };
constexpr Quality ALL_QUALITIES[] = {Quality::high, Quality::medium, Quality::low};

// 高, 中 or 低: the quality's name, its key in QUALITY_PRESETS.
QString quality_name(Quality quality);

// "high", "medium" or "low": the quality as a command line names it.
QString quality_key(Quality quality);

// The quality of a name; 中 when the name is none of them.
Quality quality_from_name(const QString &name);

QualityPreset quality_preset(Quality quality);

// The encoders a container holds: H.264 and AAC for most, others where a container
// cannot take those (an .mp3 file cannot hold AAC, WebM takes only VP8/VP9 and Opus/Vorbis,
// Ogg only Theora and Vorbis/Opus).
struct ContainerCodecs {
    QString video = QStringLiteral("libx264");
    QString audio = QStringLiteral("aac");
    bool audio_takes_rate = true; // false for lossless and PCM audio
    int audio_max_kbps = 0;       // the encoder's ceiling; 0 when it takes any rate
    bool audio_by_quality = false; // rates become the encoder's quality (-q:a)
};
ContainerCodecs codecs_for(const QString &ext);

// Encoder options of one re-encoded piece for a container named by its extension: at
// the preset's quality, or at the bit rate that a target size in MB gives over
// `seg_duration` seconds, shared by the picture and `sound_tracks` sound tracks. Where the
// container's sound is PCM and so is the source's (`source_sound`, "pcm_s24le"), it keeps the
// source's samples as they are: a 24-bit or float recording is not cut down to 16 bits.
// Without a size target, lossless sound (FLAC, ALAC, WavPack, PCM) in a container that holds
// it (Matroska, MP4 and M4A for ALAC, MOV, Ogg for FLAC) stays lossless.
QStringList build_encode_args(bool is_audio, const QualityPreset &qp, double seg_duration = 0.0,
                              double target_mb = 0.0, const QString &ext = QStringLiteral("mp4"),
                              int sound_tracks = 1, const QString &source_sound = {});
