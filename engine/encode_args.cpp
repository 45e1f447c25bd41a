#include "encode_args.h"

#include <algorithm>
#include <cmath>

const QMap<QString, QualityPreset> QUALITY_PRESETS = {
    {QStringLiteral("高"), {QStringLiteral("18"), QStringLiteral("320k")}},
    {QStringLiteral("中"), {QStringLiteral("23"), QStringLiteral("192k")}},
    {QStringLiteral("低"), {QStringLiteral("28"), QStringLiteral("128k")}},
};

namespace {

struct QualityNames {
    Quality quality;
    const char16_t *name;
    const char *key;
};

constexpr QualityNames quality_names[] = {
    {Quality::high, u"高", "high"},
    {Quality::medium, u"中", "medium"},
    {Quality::low, u"低", "low"},
};

const QualityNames &names_of(Quality quality)
{
    return *std::find_if(std::begin(quality_names), std::end(quality_names),
                         [quality](const QualityNames &names) { return names.quality == quality; });
}

// Far above any real rate, low enough that the whole number always fits.
constexpr double highest_rate = 1e12;

double target_bits_per_second(double target_mb, double seg_duration)
{
    return target_mb * 1024 * 1024 * 8 / seg_duration;
}

qint64 whole_rate(double bits_per_second)
{
    if (!(bits_per_second > 0))
        return 0;
    return qint64(std::trunc(std::min(bits_per_second, highest_rate)));
}

QString kilobits(qint64 bits_per_second)
{
    return QString::number(bits_per_second / 1000) + QLatin1Char('k');
}

// MPEG audio layer II takes the rates of its table only, and refuses any other.
qint64 mp2_rate(qint64 bits_per_second)
{
    static const qint64 kilobits[] = {384, 320, 256, 224, 192, 160, 128, 112, 96, 80, 64, 56, 48, 32};
    for (const qint64 rate : kilobits) {
        if (bits_per_second >= rate * 1000)
            return rate * 1000;
    }
    return 32000;
}

// The preset's audio rate, or `bits_per_second`, within what the container's encoder takes.
QString audio_rate(const ContainerCodecs &codecs, qint64 bits_per_second)
{
    if (codecs.audio_max_kbps > 0)
        bits_per_second = std::min<qint64>(bits_per_second, codecs.audio_max_kbps * 1000LL);
    if (codecs.audio == QLatin1String("mp2"))
        bits_per_second = mp2_rate(bits_per_second);
    return kilobits(bits_per_second);
}

qint64 preset_audio_bits(const QualityPreset &qp)
{
    QString kilobits_text = qp.audio_bitrate;
    kilobits_text.chop(1);
    return kilobits_text.toLongLong() * 1000;
}

// Vorbis takes only the rates its tables hold for the channels and sample rate at hand
// (mono at 44.1 kHz refuses 320k, 11 kHz stereo anything above 96k); its quality scale
// works for every one. The highest quality whose rate on stereo at 44.1 kHz fits.
QString vorbis_quality(qint64 bits_per_second)
{
    static const std::pair<qint64, const char *> steps[] = {
        {256000, "8"}, {192000, "6"}, {160000, "5"}, {128000, "4"}, {96000, "2"}, {64000, "0"}};
    for (const auto &[rate, quality] : steps) {
        if (bits_per_second >= rate)
            return QString::fromLatin1(quality);
    }
    return QStringLiteral("-1");
}

QStringList audio_options(const ContainerCodecs &codecs, qint64 bits_per_second)
{
    QStringList options = {QStringLiteral("-c:a"), codecs.audio};
    if (codecs.audio == QLatin1String("dca"))
        options << QStringLiteral("-strict") << QStringLiteral("experimental");
    if (codecs.audio_by_quality)
        options << QStringLiteral("-q:a") << vorbis_quality(bits_per_second);
    else if (codecs.audio_takes_rate)
        options << QStringLiteral("-b:a") << audio_rate(codecs, bits_per_second);
    return options;
}

// Each sound track's rate under a size target: the preset's, unless the tracks would then
// take more than a quarter of the target (two tracks at 192k leave a 1 MB piece of 26 s
// no room for its pictures).
qint64 sound_rate_within(double target_bits, qint64 preset_bits, int sound_tracks)
{
    const int tracks = std::max(sound_tracks, 1);
    const qint64 share = std::max<qint64>(whole_rate(target_bits / 4 / tracks), 32000);
    return std::min(preset_bits, share);
}

// VP9's quality scale runs to 63; these match the H.264 presets by eye.
QString vp9_quality(const QString &x264_crf)
{
    static const QMap<QString, QString> matching = {{"18", "24"}, {"23", "31"}, {"28", "38"}};
    return matching.value(x264_crf, QStringLiteral("31"));
}

// Theora's quality scale runs from 0 to 10, higher being better.
QString theora_quality(const QString &x264_crf)
{
    static const QMap<QString, QString> matching = {{"18", "8"}, {"23", "6"}, {"28", "4"}};
    return matching.value(x264_crf, QStringLiteral("6"));
}

QStringList video_options(const ContainerCodecs &codecs, const QualityPreset &qp,
                          std::optional<qint64> video_bits)
{
    if (codecs.video == QLatin1String("libtheora")) {
        if (video_bits)
            return {QStringLiteral("-c:v"), codecs.video, QStringLiteral("-b:v"), kilobits(*video_bits)};
        return {QStringLiteral("-c:v"), codecs.video, QStringLiteral("-q:v"), theora_quality(qp.crf)};
    }
    if (codecs.video == QLatin1String("libvpx-vp9")) {
        QStringList options = {QStringLiteral("-c:v"), codecs.video};
        if (video_bits)
            options << QStringLiteral("-b:v") << kilobits(*video_bits);
        else
            options << QStringLiteral("-crf") << vp9_quality(qp.crf) << QStringLiteral("-b:v") << QStringLiteral("0");
        return options << QStringLiteral("-deadline") << QStringLiteral("good") << QStringLiteral("-cpu-used")
                       << QStringLiteral("5") << QStringLiteral("-row-mt") << QStringLiteral("1");
    }
    // MPEG-2's quality scale runs from 1 to 31, lower being better.
    if (codecs.video == QLatin1String("mpeg2video")) {
        static const QMap<QString, QString> matching = {{"18", "2"}, {"23", "3"}, {"28", "5"}};
        if (video_bits)
            return {QStringLiteral("-c:v"), codecs.video, QStringLiteral("-b:v"), kilobits(*video_bits)};
        return {QStringLiteral("-c:v"), codecs.video, QStringLiteral("-q:v"), matching.value(qp.crf, QStringLiteral("3"))};
    }
    // DV's rate and picture format are those of its standard: the source's, kept as they are.
    if (codecs.video == QLatin1String("dvvideo"))
        return {QStringLiteral("-c:v"), codecs.video};
    if (video_bits)
        return {QStringLiteral("-c:v"), codecs.video, QStringLiteral("-b:v"), kilobits(*video_bits),
                QStringLiteral("-preset"), QStringLiteral("fast")};
    return {QStringLiteral("-c:v"), codecs.video, QStringLiteral("-crf"), qp.crf, QStringLiteral("-preset"),
            QStringLiteral("fast")};
}

} // namespace

QString quality_name(Quality quality)
{
    return QString::fromUtf16(names_of(quality).name);
}

QString quality_key(Quality quality)
{
    return QLatin1String(names_of(quality).key);
}

Quality quality_from_name(const QString &name)
{
    for (const QualityNames &names : quality_names) {
        if (name == QString::fromUtf16(names.name))
            return names.quality;
    }
    return Quality::medium;
}

QualityPreset quality_preset(Quality quality)
{
    return QUALITY_PRESETS.value(quality_name(quality));
}

ContainerCodecs codecs_for(const QString &ext)
{
    const QString key = ext.toLower();
    ContainerCodecs codecs;
    if (key == QLatin1String("webm")) {
        codecs.video = QStringLiteral("libvpx-vp9");
        codecs.audio = QStringLiteral("libopus");
        codecs.audio_max_kbps = 256; // the most it takes for mono
    } else if (key == QLatin1String("mp3") || key == QLatin1String("avi")) {
        codecs.audio = QStringLiteral("libmp3lame");
        codecs.audio_max_kbps = 320;
    } else if (key == QLatin1String("ogg") || key == QLatin1String("oga") || key == QLatin1String("ogv")) {
        codecs.video = QStringLiteral("libtheora"); // Ogg holds Theora pictures, not H.264
        codecs.audio = QStringLiteral("libvorbis");
        codecs.audio_max_kbps = 240; // the most it takes for mono at 48 kHz
        codecs.audio_by_quality = true;
    } else if (key == QLatin1String("mkv") || key == QLatin1String("mka")) {
        // Matroska has no edit list to hide AAC's priming: each piece's sound would start
        // with 1,024 samples of it, heard and 23 ms late. Vorbis's first block needs none.
        codecs.audio = QStringLiteral("libvorbis");
        codecs.audio_max_kbps = 240; // the most it takes for mono at 48 kHz
        codecs.audio_by_quality = true;
    } else if (key == QLatin1String("opus")) {
        codecs.audio = QStringLiteral("libopus");
        codecs.audio_max_kbps = 256; // the most it takes for mono
    } else if (key == QLatin1String("flac")) {
        codecs.audio = QStringLiteral("flac");
        codecs.audio_takes_rate = false;
    } else if (key == QLatin1String("wav") || key == QLatin1String("w64") || key == QLatin1String("voc")) {
        // A game's Creative Voice sounds are PCM too, mostly of 8 bits, which they keep.
        codecs.audio = QStringLiteral("pcm_s16le");
        codecs.audio_takes_rate = false;
    } else if (key == QLatin1String("aiff") || key == QLatin1String("aif") || key == QLatin1String("aifc")
               || key == QLatin1String("au")) {
        codecs.audio = QStringLiteral("pcm_s16be"); // AIFF and Sun's .au hold big-endian PCM, not AAC
        codecs.audio_takes_rate = false;
    } else if (key == QLatin1String("wv")) {
        codecs.audio = QStringLiteral("wavpack");
        codecs.audio_takes_rate = false;
    } else if (key == QLatin1String("wma") || key == QLatin1String("wmv")) {
        codecs.audio = QStringLiteral("wmav2");
        codecs.audio_max_kbps = 320;
    } else if (key == QLatin1String("mpg") || key == QLatin1String("mpeg") || key == QLatin1String("mp2")
               || key == QLatin1String("m2a") || key == QLatin1String("mpa")) {
        codecs.audio = QStringLiteral("mp2");
        codecs.audio_max_kbps = 384;
    } else if (key == QLatin1String("ac3") || key == QLatin1String("eac3")) {
        // A DVD's or a broadcast's Dolby Digital, taken out of its film: the file is that sound alone.
        codecs.audio = key;
        codecs.audio_max_kbps = 640;
    } else if (key == QLatin1String("spx")) {
        codecs.audio = QStringLiteral("libspeex");
        codecs.audio_takes_rate = false;
    } else if (key == QLatin1String("caf")) {
        // FFmpeg writes no AAC into Core Audio files; Apple Lossless it does.
        codecs.audio = QStringLiteral("alac");
        codecs.audio_takes_rate = false;
    } else if (key == QLatin1String("dts")) {
        codecs.audio = QStringLiteral("dca"); // FFmpeg's DTS encoder, marked experimental
        codecs.audio_takes_rate = false;
    } else if (key == QLatin1String("tta")) {
        codecs.audio = QStringLiteral("tta");
        codecs.audio_takes_rate = false;
    } else if (key == QLatin1String("vob")) {
        // A DVD's files hold MPEG-2 pictures, and sound as AC-3, MPEG audio or PCM.
        codecs.video = QStringLiteral("mpeg2video");
        codecs.audio = QStringLiteral("ac3");
        codecs.audio_max_kbps = 448;
    } else if (key == QLatin1String("mxf")) {
        // A broadcast camera's MXF takes MPEG-2 pictures and PCM sound, not H.264 and AAC.
        codecs.video = QStringLiteral("mpeg2video");
        codecs.audio = QStringLiteral("pcm_s16le");
        codecs.audio_takes_rate = false;
    } else if (key == QLatin1String("m2v") || key == QLatin1String("mpv")) {
        codecs.video = QStringLiteral("mpeg2video"); // MPEG-2 pictures alone, as a DVD's are taken out
    } else if (key == QLatin1String("hevc") || key == QLatin1String("h265") || key == QLatin1String("265")) {
        codecs.video = QStringLiteral("libx265"); // a surveillance recorder's HEVC alone
    } else if (key == QLatin1String("ivf")) {
        codecs.video = QStringLiteral("libvpx-vp9"); // IVF holds VP8, VP9 and AV1 only
    } else if (key == QLatin1String("dv")) {
        // A DV file holds DV pictures and 16-bit PCM only, at the fixed rate of its standard.
        codecs.video = QStringLiteral("dvvideo");
        codecs.audio = QStringLiteral("pcm_s16le");
        codecs.audio_takes_rate = false;
    }
    return codecs;
}

namespace {

bool holds_lossless(const QString &ext, const QString &sound)
{
    const QString key = ext.toLower();
    const bool pcm = sound.startsWith(QLatin1String("pcm_"));
    if (key == QLatin1String("mkv") || key == QLatin1String("mka"))
        return pcm || sound == QLatin1String("flac") || sound == QLatin1String("alac") || sound == QLatin1String("wavpack");
    if (key == QLatin1String("m4a") || key == QLatin1String("mp4") || key == QLatin1String("mov"))
        return sound == QLatin1String("alac") || (pcm && key == QLatin1String("mov"));
    // A digital camera's AVI holds PCM; as MP3 each piece would open with the encoder's
    // delay, a tenth of a second at the camera's 11 kHz.
    if (key == QLatin1String("caf") || key == QLatin1String("avi"))
        return pcm;
    if (key == QLatin1String("ogg") || key == QLatin1String("oga"))
        return sound == QLatin1String("flac");
    return false;
}

} // namespace

QStringList build_encode_args(bool is_audio, const QualityPreset &qp, double seg_duration,
                              double target_mb, const QString &ext, int sound_tracks, const QString &source_sound)
{
    ContainerCodecs codecs = codecs_for(ext);
    const bool has_target = target_mb > 0 && seg_duration > 0;
    if (codecs.audio.startsWith(QLatin1String("pcm_")) && source_sound.startsWith(QLatin1String("pcm_"))) {
        codecs.audio = source_sound;
    } else if (!has_target && holds_lossless(ext, source_sound)) {
        // Lossless sound stays lossless where the container holds it; a size target needs a rate.
        codecs.audio = source_sound;
        codecs.audio_takes_rate = false;
        codecs.audio_by_quality = false;
    }
    const double target_bits = has_target ? target_bits_per_second(target_mb, seg_duration) : 0.0;
    if (is_audio) {
        qint64 rate = preset_audio_bits(qp);
        if (has_target)
            rate = std::max<qint64>(whole_rate(target_bits / std::max(sound_tracks, 1)), 8000);
        return audio_options(codecs, rate);
    }
    if (has_target) {
        const qint64 sound = sound_rate_within(target_bits, preset_audio_bits(qp), sound_tracks);
        // A video without sound leaves the whole target to its pictures.
        const double video = target_bits - double(sound) * std::max(sound_tracks, 0);
        const qint64 video_bits = std::max<qint64>(whole_rate(video), 100000);
        return video_options(codecs, qp, video_bits) + audio_options(codecs, sound);
    }
    const QStringList options = video_options(codecs, qp, std::nullopt) + audio_options(codecs, preset_audio_bits(qp));
    if (codecs.video == QLatin1String("dvvideo"))
        return options;
    return options + QStringList{"-pix_fmt", "yuv420p", "-movflags", "+faststart"};
}
