/*
 * Checks that packet listings read ahead equal those of separate runs, are handed out once, and
 * that a stop flag cuts the reading short. Pieces go in through add() and are waited for with
 * wait_for_all(); the listings then come out of list_streams(), not of the reader itself, so the
 * first test compares what that function returns before and after. It runs real FFmpeg, while the
 * second test runs a fake one told by an environment variable to hang.
 */
#include "child_watch.h"
#include "media.h"
#include "packets.h"
#include "piece_read_ahead.h"
#include "require_ffmpeg.h"
#include "stop_later.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

// Pieces read back beside the cut, for their checks to take.
class TestPieceReadAhead : public QObject {
    Q_OBJECT

private slots:
    void pieces_added_while_reading_are_all_read();
    void a_stop_ends_the_reading_at_once();
};

namespace {

// Checksums are joined stream after stream, so a packet lost, changed or out of order makes two
// lists differ.
QStringList packet_sums(const QList<StreamPackets> &streams)
{
    QStringList sums;
    for (const StreamPackets &stream : streams) {
        for (const Packet &packet : stream.listing.packets)
            sums.append(QString::number(packet.crc, 16));
    }
    return sums;
}

} // namespace

void TestPieceReadAhead::pieces_added_while_reading_are_all_read()
{
    REQUIRE_FFMPEG();
    QTemporaryDir dir;
    QStringList files;
    for (int i = 1; i <= 5; ++i) {
        files.append(dir.filePath(QStringLiteral("piece%1.mp4").arg(i)));
        QVERIFY(make_video(files.last(), 1.0 + i * 0.2));
    }
    // Listed before the reader exists, so these sums come from one run for each file.
    QList<QStringList> alone;
    for (const QString &file : files)
        alone.append(packet_sums(list_streams(file, real_ffmpeg(), true).value()));

    PieceReadAhead read_ahead(real_ffmpeg(), nullptr);
    for (const QString &file : files) {
        read_ahead.add(file);
        QTest::qWait(20); // short pieces wait for the last, to be read together
    }
    QVERIFY(read_ahead.wait_for_all());
    QCOMPARE(read_ahead.read(), files.size());
    // Each listing is there for its check, once, as a run of its own lists it.
    const QString no_ffmpeg = dir.filePath(QStringLiteral("nowhere/ffmpeg"));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const auto listed = list_streams(files[i], no_ffmpeg, true);
        QVERIFY2(listed, qPrintable(files[i]));
        QCOMPARE(packet_sums(*listed), alone[i]);
        // No FFmpeg is at that path, so only a listing read ahead could answer, and the call above
        // has used it up.
        QVERIFY(!list_streams(files[i], no_ffmpeg, true));
    }
}

void TestPieceReadAhead::a_stop_ends_the_reading_at_once()
{
    QTemporaryDir dir;
    const QString piece = dir.filePath(QStringLiteral("piece.mp4"));
    // Set before the reader starts its child, which inherits the environment.
    qputenv("FAKE_FFMPEG_MODE", "hang");
    std::atomic<bool> stop{false};
    QElapsedTimer clock;
    clock.start();
    {
        // The inner scope destroys the reader before the time is checked and child processes are
        // counted.
        PieceReadAhead read_ahead(fake_ffmpeg(), &stop);
        read_ahead.add(piece);
        StopLater later(stop, std::chrono::milliseconds(300));
        QVERIFY(!read_ahead.wait_for_all());
        read_ahead.finish();
        QCOMPARE(read_ahead.read(), 1); // read in vain: its check lists it alone
    }
    qunsetenv("FAKE_FFMPEG_MODE");
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(child_process_count(), 0);
}

QTEST_GUILESS_MAIN(TestPieceReadAhead)
#include "test_piece_read_ahead.moc"
