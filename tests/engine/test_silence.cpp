/*
 * Checks the three steps that bring cuts into the quiet parts of a sound: parse_pauses reads
 * pauses from FFmpeg's log text, pause_cuts turns them into cut times at their middles, and
 * cuts_moved_to_pauses shifts given cuts to middles within reach. Each step gets literal input
 * here, so a failure points to one step and no FFmpeg is run.
 */
#include "silence.h"

#include <QTest>
#include <limits>

namespace {

// What FFmpeg 5.1 prints for twelve seconds of sound with pauses at 3-4 s and 8-9 s.
const QString log_text = QStringLiteral(R"(Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.m4a':
  Duration: 00:00:12.00, start: 0.000000, bitrate: 63 kb/s
  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, mono, fltp, 60 kb/s (default)
[silencedetect @ 0x5623382e9e00] silence_start: 3
[silencedetect @ 0x5623382e9e00] silence_end: 4.00002 | silence_duration: 1.00002
[silencedetect @ 0x5623382e9e00] silence_start: 8
[silencedetect @ 0x5623382e9e00] silence_end: 9.00002 | silence_duration: 1.00002
)");

// Infinity marks a pause whose end was never logged, so it compares as later than any duration.
constexpr double open_end = std::numeric_limits<double>::infinity();

} // namespace

Q_DECLARE_METATYPE(QList<Pause>)

class TestSilence : public QObject {
    Q_OBJECT

private slots:
    void parsed_data();
    void parsed();
    void cuts_data();
    void cuts();
    void moved_data();
    void moved();
};

void TestSilence::parsed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<double>>("bounds"); // start, end, start, end ...
    QTest::newRow("two pauses") << log_text << QList<double>{3, 4.00002, 8, 9.00002};
    // The carriage return must not spoil the number before it, and small times arrive with an
    // exponent.
    QTest::newRow("CRLF, exponent") << QStringLiteral("[x] silence_start: 1.5e-05\r\n[x] silence_end: 2.5 | silence_duration: 2.5\r\n")
                                    << QList<double>{1.5e-05, 2.5};
    // The detector can report a start slightly before zero; it is raised to 0 so that no pause
    // begins before the file.
    QTest::newRow("a start below zero counts from zero")
        << QStringLiteral("silence_start: -0.0213\nsilence_end: 1 | silence_duration: 1.02\n") << QList<double>{0, 1};
    // The stray end is skipped without upsetting the pair after it: 5 and 6 are still matched.
    QTest::newRow("an end without a start is dropped")
        << QStringLiteral("silence_end: 1 | silence_duration: 1\nsilence_start: 5\nsilence_end: 6\n")
        << QList<double>{5, 6};
    QTest::newRow("none") << QStringLiteral("Input #0, wav\n  Duration: 00:00:10.00\n") << QList<double>{};
}

void TestSilence::parsed()
{
    QFETCH(QString, text);
    QFETCH(QList<double>, bounds);
    QList<double> found;
    // Pauses are flattened to start, end, start, end so that they compare with a plain list of
    // numbers.
    for (const Pause &pause : parse_pauses(text))
        found << pause.start << pause.end;
    QCOMPARE(found, bounds);
    // A start left open lasts to the end of the sound.
    const QList<Pause> open = parse_pauses(QStringLiteral("silence_start: 7\n"));
    QCOMPARE(open.size(), 1);
    QCOMPARE(open[0].end, open_end);
}

void TestSilence::cuts_data()
{
    QTest::addColumn<QList<Pause>>("pauses");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QList<double>>("cuts");
    // The middles are rounded: (3+4.00002)/2 is 3.50001 and comes out as 3.5.
    QTest::newRow("the middle of each pause") << QList<Pause>{{3, 4.00002}, {8, 9.00002}} << 12.0 << QList<double>{3.5, 8.5};
    // A pause touching the start or the end would cut off nothing but silence, so only
    // (5+5.6)/2=5.3 remains. The last pause ends at 12.0107, past the duration, and still counts
    // as touching the end.
    QTest::newRow("pauses at the edges make no cut")
        << QList<Pause>{{0, 1.00002}, {5, 5.6}, {10, 12.0107}} << 12.0 << QList<double>{5.3};
    // 11.97 is 0.03 s short of the end, close enough to count as reaching it.
    QTest::newRow("a pause ending a hair before the end is the end")
        << QList<Pause>{{4, 6}, {9, 11.97}} << 12.0 << QList<double>{5};
    QTest::newRow("a pause left open is the end") << QList<Pause>{{4, 6}, {9, open_end}} << 0.0 << QList<double>{5};
    // A duration of 0 means unknown, so the pause is not compared with the end; otherwise any
    // pause would seem to lie past it.
    QTest::newRow("unknown duration keeps a closed pause") << QList<Pause>{{4, 6}} << 0.0 << QList<double>{5};
    QTest::newRow("none") << QList<Pause>{} << 12.0 << QList<double>{};
}

void TestSilence::cuts()
{
    QFETCH(QList<Pause>, pauses);
    QFETCH(double, duration);
    QFETCH(QList<double>, cuts);
    QCOMPARE(pause_cuts(pauses, duration), cuts);
}

void TestSilence::moved_data()
{
    QTest::addColumn<QList<double>>("cuts");
    QTest::addColumn<QList<double>>("middles");
    QTest::addColumn<double>("reach");
    QTest::addColumn<QList<double>>("moved");
    QTest::newRow("each to its nearest pause") << QList<double>{4, 8} << QList<double>{3.5, 8.5} << 1.0
                                               << QList<double>{3.5, 8.5};
    // The distances from 10 are 3, 1.5 and 3, so 11.5 wins.
    QTest::newRow("the nearer of two") << QList<double>{10} << QList<double>{7, 11.5, 13} << 5.0 << QList<double>{11.5};
    // 5.5 is 1.5 from the nearer cut, beyond the reach of 1, and a cut out of reach is kept rather
    // than dropped.
    QTest::newRow("no pause in reach: stays") << QList<double>{4, 8} << QList<double>{5.5} << 1.0
                                              << QList<double>{4, 8};
    QTest::newRow("exactly at the reach moves") << QList<double>{60} << QList<double>{65} << 5.0 << QList<double>{65};
    // Both cuts are 0.5 from 4.5. Keeping both would leave a piece of no length between them.
    QTest::newRow("two cuts to one pause: one cut") << QList<double>{4, 5} << QList<double>{4.5} << 1.0
                                                    << QList<double>{4.5};
    QTest::newRow("no pauses") << QList<double>{4, 8} << QList<double>{} << 1.0 << QList<double>{4, 8};
}

void TestSilence::moved()
{
    QFETCH(QList<double>, cuts);
    QFETCH(QList<double>, middles);
    QFETCH(double, reach);
    QFETCH(QList<double>, moved);
    QCOMPARE(cuts_moved_to_pauses(cuts, middles, reach), moved);
    // These two do not depend on the row. The reach grows with its argument but not in proportion:
    // 4 gives 1, while 600 gives only 5.
    QCOMPARE(pause_reach(4), 1.0);
    QCOMPARE(pause_reach(600), 5.0);
}

QTEST_GUILESS_MAIN(TestSilence)
#include "test_silence.moc"
