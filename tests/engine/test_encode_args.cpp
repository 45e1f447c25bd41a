#include "encode_args.h"

#include <QTest>

class TestEncodeArgs : public QObject {
    Q_OBJECT

private slots:
    void options_data();
    void options();
    void unknown_quality_is_medium();
};

void TestEncodeArgs::options_data()
{
    QTest::addColumn<bool>("is_audio");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("target_mb");
    QTest::addColumn<QString>("expected");

    QTest::newRow("video 中 no target") << false << "中" << 0.0 << 0.0
        << "-c:v libx264 -crf 23 -preset fast -c:a aac -b:a 192k -pix_fmt yuv420p -movflags +faststart";
    QTest::newRow("video 高 no target") << false << "高" << 60.0 << 0.0
        << "-c:v libx264 -crf 18 -preset fast -c:a aac -b:a 320k -pix_fmt yuv420p -movflags +faststart";
    QTest::newRow("video target without length") << false << "低" << 0.0 << 50.0
        << "-c:v libx264 -crf 28 -preset fast -c:a aac -b:a 128k -pix_fmt yuv420p -movflags +faststart";
    QTest::newRow("video target 50 over 60 s") << false << "中" << 60.0 << 50.0
        << "-c:v libx264 -b:v 6798k -preset fast -c:a aac -b:a 192k";
    QTest::newRow("video target floor") << false << "中" << 600.0 << 1.0
        << "-c:v libx264 -b:v 100k -preset fast -c:a aac -b:a 192k";
    QTest::newRow("audio 中 no target") << true << "中" << 60.0 << 0.0 << "-vn -c:a aac -b:a 192k";
    QTest::newRow("audio target 50 over 60 s") << true << "高" << 60.0 << 50.0 << "-vn -c:a aac -b:a 6990k";
    QTest::newRow("audio target floor") << true << "中" << 3600.0 << 1.0 << "-vn -c:a aac -b:a 8k";
    QTest::newRow("audio negative length") << true << "低" << -1.0 << 50.0 << "-vn -c:a aac -b:a 128k";
}

void TestEncodeArgs::options()
{
    QFETCH(bool, is_audio);
    QFETCH(QString, quality);
    QFETCH(double, seconds);
    QFETCH(double, target_mb);
    QFETCH(QString, expected);
    QCOMPARE(build_encode_args(is_audio, QUALITY_PRESETS.value(quality), seconds, target_mb).join(' '),
             expected);
}

void TestEncodeArgs::unknown_quality_is_medium()
{
    QCOMPARE(quality_preset("极高").crf, QString("23"));
    QCOMPARE(quality_preset("低").audio_bitrate, QString("128k"));
}

QTEST_GUILESS_MAIN(TestEncodeArgs)
#include "test_encode_args.moc"
