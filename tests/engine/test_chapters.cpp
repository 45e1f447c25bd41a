/*
 * Checks how chapters are read from FFmpeg's printed description, turned into cut times, shared
 * out among pieces and handed back to FFmpeg. The first three tests work on fixed text and
 * hand-made lists, so the expected numbers can be read off the source. The last one goes the whole
 * way round: chapters are written into a real sound file and probed again, so writer and reader
 * must agree on titles and times.
 */
#include "chapters.h"
#include "media.h"
#include "require_ffmpeg.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// What FFmpeg 5.1 prints for a Matroska file with three chapters, the last without a title.
const QString described = QStringLiteral(R"(Input #0, matroska,webm, from 'book.mkv':
  Metadata:
    title           : The whole book
  Duration: 00:00:20.04, start: 0.000000, bitrate: 846 kb/s
  Chapters:
    Chapter #0:0: start 0.000000, end 7.000000
      Metadata:
        title           : 第一章
    Chapter #0:1: start 7.000000, end 15.500000
      Metadata:
        title           : Part: two
    Chapter #0:2: start 15.500000, end 20.020000
  Stream #0:0: Video: h264 (Main), yuv420p(progressive), 320x240, 29.97 fps, 1k tbn (default)
    Metadata:
      title           : a stream's title
)");

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
// row, so the two names must change together.
class TestChapters : public QObject {
    Q_OBJECT

private slots:
    void parsed_with_their_titles();
    void cuts_data();
    void cuts();
    void a_pieces_own_data();
    void a_pieces_own();
    void given_to_ffmpeg_as_they_are();
};

void TestChapters::parsed_with_their_titles()
{
    const QList<Chapter> chapters = parse_chapters(described);
    QCOMPARE(chapters.size(), 3);
    QCOMPARE(chapters[0].title, QStringLiteral("第一章"));
    QCOMPARE(chapters[1].start, 7.0);
    QCOMPARE(chapters[1].end, 15.5);
    // The title holds the same ": " that separates key from value in the listing, so only the
    // first colon may split the line.
    QCOMPARE(chapters[1].title, QStringLiteral("Part: two"));
    // Neither the file's title nor a stream's is a chapter's.
    QCOMPARE(chapters[2].title, QString());
    QCOMPARE(chapters[2].end, 20.02);
    // A listing without chapters gives an empty list.
    QVERIFY(parse_chapters(QStringLiteral("Input #0, mp3\n  Duration: 00:00:10.00\n")).isEmpty());
    // Windows line ends must neither hide a chapter nor add one.
    QCOMPARE(parse_chapters(QString(described).replace('\n', "\r\n")).size(), 3);
}

void TestChapters::cuts_data()
{
    QTest::addColumn<QList<double>>("starts");
    QTest::addColumn<QList<double>>("cuts");
    QTest::newRow("three chapters: two cuts") << QList<double>{0, 7, 15.5} << QList<double>{7, 15.5};
    QTest::newRow("one chapter: no cut") << QList<double>{0} << QList<double>{};
    // 0.0004 is too near the file's start to be a cut, and the repeated 5 counts once, which
    // leaves 5 and 9.
    QTest::newRow("a chapter repeated, one nearly at zero") << QList<double>{0.0004, 5, 5, 9} << QList<double>{5, 9};
    QTest::newRow("none") << QList<double>{} << QList<double>{};
}

void TestChapters::cuts()
{
    QFETCH(QList<double>, starts);
    QFETCH(QList<double>, cuts);
    QList<Chapter> chapters;
    // The ends are made up as start + 1 and appear in no expected list: cuts come from the starts
    // alone.
    for (const double start : starts)
        chapters.append({start, start + 1, QString()});
    QCOMPARE(chapter_cuts(chapters), cuts);
}

void TestChapters::a_pieces_own_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<QList<double>>("bounds"); // start and end of each chapter kept, in the piece's time
    QTest::addColumn<QStringList>("titles");
    // Chapters 0-7 "一", 7-15.5 "二", 15.5-20 "三".
    QTest::newRow("a chapter's own span: its neighbours left out")
        << 7.0 << 15.5 << QList<double>{0, 8.5} << QStringList{"二"};
    QTest::newRow("a cut just past a chapter's edge: no sliver")
        << 0.0 << 7.0005 << QList<double>{0, 7} << QStringList{"一"};
    // Chapter "一" (0-7) overlaps the piece in 5-7, which becomes 0-2 once 5 is subtracted; "二"
    // (7-15.5) overlaps in 7-10 and becomes 2-5.
    QTest::newRow("across an edge: both, cut to the piece")
        << 5.0 << 10.0 << QList<double>{0, 2, 2, 5} << QStringList{"一", "二"};
    QTest::newRow("inside one chapter") << 8.0 << 9.0 << QList<double>{0, 1} << QStringList{"二"};
    // The piece starts exactly where the last chapter ends, and touching at a point is no overlap.
    QTest::newRow("past every chapter") << 20.0 << 25.0 << QList<double>{} << QStringList{};
}

void TestChapters::a_pieces_own()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(QList<double>, bounds);
    QFETCH(QStringList, titles);
    const QList<Chapter> chapters = {{0, 7, QStringLiteral("一")}, {7, 15.5, QStringLiteral("二")},
                                     {15.5, 20, QStringLiteral("三")}};
    const QList<Chapter> own = chapters_within(chapters, start, end);
    QList<double> kept;
    QStringList kept_titles;
    for (const Chapter &chapter : own) {
        kept << chapter.start << chapter.end;
        kept_titles << chapter.title;
    }
    // Two values stand for each chapter. The sizes are compared first because the loop indexes
    // bounds by kept's length.
    QCOMPARE(kept.size(), bounds.size());
    for (qsizetype i = 0; i < kept.size(); ++i)
        QVERIFY2(std::abs(kept[i] - bounds[i]) < 1e-9, qPrintable(QString::number(kept[i])));
    QCOMPARE(kept_titles, titles);
}

void TestChapters::given_to_ffmpeg_as_they_are()
{
    REQUIRE_FFMPEG();
    // Titles with what FFmpeg's metadata format reads as its own: '=', ';', '#', '\\'.
    const QList<Chapter> chapters = {{0, 1.5, QStringLiteral("第一章 = 起; #1")}, {1.5, 3, QStringLiteral("C:\\two")},
                                     {3, 4, QString()}};
    QTemporaryDir dir;
    const QString file = dir.filePath("chapters.mka");
    // The sine is input 0, so the chapters come in as input 1, which "-map_chapters" names;
    // another input put between them would shift that number.
    QVERIFY(generate_media(QStringList{"-f", "lavfi", "-i", "sine=duration=4"} + chapters_input(chapters)
                               + QStringList{"-map", "0", "-map_chapters", "1"},
                           file));
    const auto read = probe_chapters(file, real_ffmpeg());
    // A failed probe has to end the test here, before the result is dereferenced.
    QVERIFY(read);
    QCOMPARE(read->size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        QCOMPARE(read->at(i).title, chapters[i].title);
        // Times pass through text and the container's own time base, so they are held to a
        // millisecond, while titles must match exactly.
        QVERIFY(std::abs(read->at(i).start - chapters[i].start) < 0.001);
        QVERIFY(std::abs(read->at(i).end - chapters[i].end) < 0.001);
    }
}

QTEST_GUILESS_MAIN(TestChapters)
#include "test_chapters.moc"
