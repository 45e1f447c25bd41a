/*
 * Pins down, as whole command lines, the FFmpeg options that build_encode_args returns for a
 * quality preset, a length, a size target and a file extension. One table of rows feeds a single
 * comparison for the general cases; the other tests call the function directly to pass a number of
 * sound tracks or the source's sound codec. Options are joined with spaces and compared exactly,
 * so a changed order fails as surely as a changed value. The tests make no media and share no
 * state.
 */
#include "encode_args.h"

#include <QTest>

class TestEncodeArgs : public QObject {
    Q_OBJECT

private slots:
    void options_data();
    void options();
    void sound_tracks_share_a_target();
    void pcm_keeps_the_source_samples();
    void unknown_quality_is_medium();
};

void TestEncodeArgs::options_data()
{
    QTest::addColumn<bool>("is_audio");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("target_mb");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("expected");

    QTest::newRow("video 中 no target") << false << "中" << 0.0 << 0.0 << "mp4"
        << "-c:v libx264 -crf 23 -preset fast -c:a aac -b:a 192k -pix_fmt yuv420p -movflags +faststart";
    QTest::newRow("video 高 no target") << false << "高" << 60.0 << 0.0 << "mp4"
        << "-c:v libx264 -crf 18 -preset fast -c:a aac -b:a 320k -pix_fmt yuv420p -movflags +faststart";
    // Without a length no rate can be worked out, so the 50 MB are ignored and the low preset's
    // CRF 28 and 128k apply.
    QTest::newRow("video target without length") << false << "低" << 0.0 << 50.0 << "mp4"
        << "-c:v libx264 -crf 28 -preset fast -c:a aac -b:a 128k -pix_fmt yuv420p -movflags +faststart";
    // 50 × 1024 × 1024 × 8 = 419,430,400 bits over 60 s are 6990k; less 192k for the sound, 6798k
    // are left. A rate replaces -crf, and the -pix_fmt and -movflags of the rows without a target
    // are gone.
    QTest::newRow("video target 50 over 60 s") << false << "中" << 60.0 << 50.0 << "mp4"
        << "-c:v libx264 -b:v 6798k -preset fast -c:a aac -b:a 192k";
    // The sound takes at most a quarter of the target, and no less than 32k.
    QTest::newRow("video target floor") << false << "中" << 600.0 << 1.0 << "mp4"
        << "-c:v libx264 -b:v 100k -preset fast -c:a aac -b:a 32k";
    QTest::newRow("audio 中 no target") << true << "中" << 60.0 << 0.0 << "m4a" << "-c:a aac -b:a 192k";
    // Sound alone gets the whole 6990k. AAC is not capped here, unlike MP3 and Opus below.
    QTest::newRow("audio target 50 over 60 s") << true << "高" << 60.0 << 50.0 << "m4a" << "-c:a aac -b:a 6990k";
    // 1 MB over an hour is about 2.3k, so the floor of 8k wins, although an hour at 8k takes some
    // 3.6 MB.
    QTest::newRow("audio target floor") << true << "中" << 3600.0 << 1.0 << "m4a" << "-c:a aac -b:a 8k";
    // A negative length counts as unknown, so the preset's own rate is used.
    QTest::newRow("audio negative length") << true << "低" << -1.0 << 50.0 << "m4a" << "-c:a aac -b:a 128k";
    QTest::newRow("mp3 cannot hold AAC") << true << "中" << 0.0 << 0.0 << "mp3" << "-c:a libmp3lame -b:a 192k";
    // The ending is matched without regard to case, and 6990k is lowered to 320k.
    QTest::newRow("mp3 target above the encoder's ceiling") << true << "中" << 60.0 << 50.0 << "MP3"
        << "-c:a libmp3lame -b:a 320k";
    QTest::newRow("flac takes no rate") << true << "高" << 60.0 << 5.0 << "flac" << "-c:a flac";
    QTest::newRow("wav is PCM") << true << "中" << 0.0 << 0.0 << "wav" << "-c:a pcm_s16le";
    QTest::newRow("aiff is big-endian PCM") << true << "中" << 0.0 << 0.0 << "aiff" << "-c:a pcm_s16be";
    // 1 MB over 60 s is 139k. Layer II has fixed rates, and 128k is the nearest that does not go
    // over.
    QTest::newRow("mpg target: MPEG audio layer II's own rate below it") << true << "中" << 60.0 << 1.0 << "mpg"
        << "-c:a mp2 -b:a 128k";
    QTest::newRow("Sun .au is big-endian PCM too") << true << "中" << 0.0 << 0.0 << "au" << "-c:a pcm_s16be";
    QTest::newRow("ogg: Vorbis by quality") << true << "低" << 0.0 << 0.0 << "ogg" << "-c:a libvorbis -q:a 4";
    // At 6990k the target gives quality 8, although the medium preset by itself would give 6.
    QTest::newRow("ogg target: Vorbis's quality for that rate") << true << "中" << 60.0 << 50.0 << "ogg"
        << "-c:a libvorbis -q:a 8";
    QTest::newRow("ogg video is Theora") << false << "高" << 0.0 << 0.0 << "ogg"
        << "-c:v libtheora -q:v 8 -c:a libvorbis -q:a 8 -pix_fmt yuv420p -movflags +faststart";
    // The sound is set by quality and not by rate, yet 192k is still held back for it: 6990 - 192
    // = 6798.
    QTest::newRow("ogg video with a target") << false << "中" << 60.0 << 50.0 << "OGG"
        << "-c:v libtheora -b:v 6798k -c:a libvorbis -q:a 6";
    QTest::newRow("mkv sound is Vorbis: no priming to hide") << false << "中" << 0.0 << 0.0 << "mkv"
        << "-c:v libx264 -crf 23 -preset fast -c:a libvorbis -q:a 6 -pix_fmt yuv420p -movflags +faststart";
    QTest::newRow("opus target within what it takes for mono") << true << "中" << 60.0 << 50.0 << "opus"
        << "-c:a libopus -b:a 256k";
    // In libvpx-vp9 a CRF means constant quality only together with -b:v 0; with a rate it would
    // be a capped mode.
    QTest::newRow("webm is VP9 and Opus") << false << "中" << 0.0 << 0.0 << "webm"
        << "-c:v libvpx-vp9 -crf 31 -b:v 0 -deadline good -cpu-used 5 -row-mt 1 -c:a libopus -b:a 192k "
           "-pix_fmt yuv420p -movflags +faststart";
    QTest::newRow("webm with a target") << false << "中" << 60.0 << 50.0 << "webm"
        << "-c:v libvpx-vp9 -b:v 6798k -deadline good -cpu-used 5 -row-mt 1 -c:a libopus -b:a 192k";
    QTest::newRow("avi takes MP3 sound") << false << "中" << 0.0 << 0.0 << "avi"
        << "-c:v libx264 -crf 23 -preset fast -c:a libmp3lame -b:a 192k -pix_fmt yuv420p -movflags +faststart";
    // 8,388,608 bits over 1e-12 s are about 8.4e18 a second, so the rate is capped and still
    // printed as plain digits.
    QTest::newRow("tiny length: huge but whole rate") << false << "中" << 1e-12 << 1.0 << "mp4"
        << "-c:v libx264 -b:v 1000000000k -preset fast -c:a aac -b:a 192k";
    QTest::newRow("infinite target") << true << "中" << 1.0 << qInf() << "m4a" << "-c:a aac -b:a 1000000000k";
}

void TestEncodeArgs::sound_tracks_share_a_target()
{
    // 1 MB over 26 s: 322,638 bits a second, of which two tracks take a quarter.
    QCOMPARE(build_encode_args(false, QUALITY_PRESETS.value("中"), 26.0, 1.0, "mp4", 2).join(' '),
             QString("-c:v libx264 -b:v 241k -preset fast -c:a aac -b:a 40k"));
    // Each track's 40k comes out as Vorbis quality -1, the bottom of its scale.
    QCOMPARE(build_encode_args(false, QUALITY_PRESETS.value("中"), 26.0, 1.0, "mkv", 2).join(' '),
             QString("-c:v libx264 -b:v 241k -preset fast -c:a libvorbis -q:a -1"));
    // With no pictures the two tracks split everything: 322,638 / 2 gives 161k each.
    QCOMPARE(build_encode_args(true, QUALITY_PRESETS.value("中"), 26.0, 1.0, "m4a", 2).join(' '),
             QString("-c:a aac -b:a 161k"));
    // A video without sound gives its pictures the whole target.
    QCOMPARE(build_encode_args(false, QUALITY_PRESETS.value("中"), 26.0, 1.0, "mp4", 0).join(' '),
             QString("-c:v libx264 -b:v 322k -preset fast -c:a aac -b:a 80k"));
}

void TestEncodeArgs::pcm_keeps_the_source_samples()
{
    const QualityPreset medium = QUALITY_PRESETS.value("中");
    // No length and no target, one track; the source's codec is the argument under test.
    const auto sound = [&](const QString &ext, const QString &source) {
        return build_encode_args(true, medium, 0.0, 0.0, ext, 1, source).join(' ');
    };
    QCOMPARE(sound("wav", "pcm_s24le"), QString("-c:a pcm_s24le"));
    QCOMPARE(sound("wav", "pcm_f32le"), QString("-c:a pcm_f32le"));
    QCOMPARE(sound("au", "pcm_mulaw"), QString("-c:a pcm_mulaw"));
    // A game's Creative Voice sound.
    QCOMPARE(sound("voc", "pcm_u8"), QString("-c:a pcm_u8"));
    // Compressed sound in a PCM container, and PCM where the container's sound is compressed.
    QCOMPARE(sound("wav", "adpcm_ms"), QString("-c:a pcm_s16le"));
    // M4A does not get the PCM copied through, so the preset's AAC is used.
    QCOMPARE(sound("m4a", "pcm_s24le"), QString("-c:a aac -b:a 192k"));
    QCOMPARE(sound("aifc", "pcm_alaw"), QString("-c:a pcm_alaw"));
    // Lossless sound stays lossless where the container holds it, unless a size needs a rate.
    QCOMPARE(sound("m4a", "alac"), QString("-c:a alac"));
    QCOMPARE(sound("mka", "flac"), QString("-c:a flac"));
    QCOMPARE(sound("wv", "wavpack"), QString("-c:a wavpack"));
    QCOMPARE(sound("mp3", "flac"), QString("-c:a libmp3lame -b:a 192k"));
    // 5 MB over 60 s is 699k. FLAC cannot be held to a rate, so the target turns it into Vorbis.
    QCOMPARE(build_encode_args(true, medium, 60.0, 5.0, "mka", 1, "flac").join(' '), QString("-c:a libvorbis -q:a 8"));
    QCOMPARE(build_encode_args(false, medium, 0.0, 0.0, "mkv", 1, "flac").join(' '),
             QString("-c:v libx264 -crf 23 -preset fast -c:a flac -pix_fmt yuv420p -movflags +faststart"));
    // A digital camera's AVI.
    QCOMPARE(build_encode_args(false, medium, 0.0, 0.0, "avi", 1, "pcm_u8").join(' '),
             QString("-c:v libx264 -crf 23 -preset fast -c:a pcm_u8 -pix_fmt yuv420p -movflags +faststart"));
}

void TestEncodeArgs::options()
{
    QFETCH(bool, is_audio);
    QFETCH(QString, quality);
    QFETCH(double, seconds);
    QFETCH(double, target_mb);
    QFETCH(QString, ext);
    QFETCH(QString, expected);
    // The track count and the source codec are left at their defaults, so the table covers
    // neither.
    QCOMPARE(build_encode_args(is_audio, QUALITY_PRESETS.value(quality), seconds, target_mb, ext).join(' '),
             expected);
}

void TestEncodeArgs::unknown_quality_is_medium()
{
    // 极高 is no preset's name and falls back to medium, whose CRF is 23.
    QCOMPARE(quality_preset(quality_from_name("极高")).crf, QString("23"));
    QCOMPARE(quality_preset(Quality::low).audio_bitrate, QString("128k"));
}

QTEST_GUILESS_MAIN(TestEncodeArgs)
#include "test_encode_args.moc"
