#include "encode_args.h"

#include <algorithm>
#include <cmath>

const QMap<QString, QualityPreset> QUALITY_PRESETS = {
    {QStringLiteral("高"), {QStringLiteral("18"), QStringLiteral("320k")}},
    {QStringLiteral("中"), {QStringLiteral("23"), QStringLiteral("192k")}},
    {QStringLiteral("低"), {QStringLiteral("28"), QStringLiteral("128k")}},
};

namespace {

double target_bits_per_second(double target_mb, double seg_duration)
{
    return target_mb * 1024 * 1024 * 8 / seg_duration;
}

QString kilobits(double bits_per_second)
{
    return QString::number(qint64(std::trunc(bits_per_second)) / 1000) + QLatin1Char('k');
}

} // namespace

QualityPreset quality_preset(const QString &quality)
{
    return QUALITY_PRESETS.value(quality, QUALITY_PRESETS.value(QStringLiteral("中")));
}

QStringList build_encode_args(bool is_audio, const QualityPreset &qp, double seg_duration,
                              double target_mb)
{
    const bool has_target = target_mb > 0 && seg_duration > 0;
    if (is_audio) {
        QString audio_rate = qp.audio_bitrate;
        if (has_target) {
            const double total = std::trunc(target_bits_per_second(target_mb, seg_duration));
            audio_rate = kilobits(std::max(total, 8000.0));
        }
        return {"-vn", "-c:a", "aac", "-b:a", audio_rate};
    }
    if (has_target) {
        QString audio_kilobits = qp.audio_bitrate;
        audio_kilobits.chop(1);
        const double audio = audio_kilobits.toDouble() * 1000;
        const double video = std::trunc(target_bits_per_second(target_mb, seg_duration) - audio);
        return {"-c:v", "libx264", "-b:v", kilobits(std::max(video, 100000.0)), "-preset", "fast",
                "-c:a", "aac", "-b:a", qp.audio_bitrate};
    }
    return {"-c:v", "libx264", "-crf", qp.crf, "-preset", "fast", "-c:a", "aac",
            "-b:a", qp.audio_bitrate, "-pix_fmt", "yuv420p", "-movflags", "+faststart"};
}
