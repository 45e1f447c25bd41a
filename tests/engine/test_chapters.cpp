/*
 * Checks how chapters are read out of FFmpeg's printed file description, and how a list of
 * chapters becomes cut times. The parser gets a fixed text, so no media file or FFmpeg run is
 * needed. The cut cases come from a data table and build their chapters directly, so a parser
 * fault cannot disturb them.
 */
#include "chapters.h"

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

class TestChapters : public QObject {
    Q_OBJECT

private slots:
    void parsed_with_their_titles();
    void cuts_data();
    void cuts();
};

void TestChapters::parsed_with_their_titles()
{
    const QList<Chapter> chapters = parse_chapters(described);
    QCOMPARE(chapters.size(), 3);
    QCOMPARE(chapters[0].title, QStringLiteral("第一章"));
    QCOMPARE(chapters[1].start, 7.0);
    QCOMPARE(chapters[1].end, 15.5);
    // The title itself holds a colon and a space, so splitting at the last colon would leave just
    // "two".
    QCOMPARE(chapters[1].title, QStringLiteral("Part: two"));
    // Neither the file's title nor a stream's is a chapter's.
    QCOMPARE(chapters[2].title, QString());
    QCOMPARE(chapters[2].end, 20.02);
    QVERIFY(parse_chapters(QStringLiteral("Input #0, mp3\n  Duration: 00:00:10.00\n")).isEmpty());
    // Windows line endings must not hide a chapter line.
    QCOMPARE(parse_chapters(QString(described).replace('\n', "\r\n")).size(), 3);
}

void TestChapters::cuts_data()
{
    QTest::addColumn<QList<double>>("starts");
    QTest::addColumn<QList<double>>("cuts");
    QTest::newRow("three chapters: two cuts") << QList<double>{0, 7, 15.5} << QList<double>{7, 15.5};
    QTest::newRow("one chapter: no cut") << QList<double>{0} << QList<double>{};
    // 0.0004 counts as the file's start and gives no cut; the repeated 5 gives one, leaving 5 and
    // 9.
    QTest::newRow("a chapter repeated, one nearly at zero") << QList<double>{0.0004, 5, 5, 9} << QList<double>{5, 9};
    QTest::newRow("none") << QList<double>{} << QList<double>{};
}

void TestChapters::cuts()
{
    QFETCH(QList<double>, starts);
    QFETCH(QList<double>, cuts);
    QList<Chapter> chapters;
    // Each end is just start + 1, so for starts 0, 7, 15.5 the ends 1, 8, 16.5 would show up as
    // wrong cuts if used.
    for (const double start : starts)
        chapters.append({start, start + 1, QString()});
    QCOMPARE(chapter_cuts(chapters), cuts);
}

QTEST_GUILESS_MAIN(TestChapters)
#include "test_chapters.moc"
