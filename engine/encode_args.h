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

// The preset of `quality`, or that of 中 when the name is unknown.
QualityPreset quality_preset(const QString &quality);

// Encoder options of one re-encoded piece: H.264 (libx264) and AAC, at the preset's
// quality, or at the bit rate that a target size in MB gives over `seg_duration` seconds.
QStringList build_encode_args(bool is_audio, const QualityPreset &qp, double seg_duration = 0.0,
                              double target_mb = 0.0);
