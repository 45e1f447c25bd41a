/*
 * Checks the order in which media files are listed and which files count as media. natural_less
 * compares names with their digit runs taken as numbers, collect_media_files walks a folder tree
 * in that order, and media_file_patterns must offer the file dialog the same extensions the walk
 * accepts.
 */
#include "media_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestMediaFiles : public QObject {
    Q_OBJECT

private slots:
    void natural_order_data();
    void natural_order();
    void folder_walk_in_natural_order();
    void file_dialog_patterns_are_the_walks_extensions();
};

void TestMediaFiles::natural_order_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("2 before 10") << "第2讲.mp4" << "第10讲.mp4";
    QTest::newRow("9 before 10") << "lecture 9.mp4" << "lecture 10.mp4";
    QTest::newRow("leading zeros count for nothing") << "part 002" << "part 10";
    // Both numbers are 7, so the plain characters decide: "0" comes before "7".
    QTest::newRow("equal values: plain code order") << "a007" << "a7";
    QTest::newRow("second number decides") << "1-2.mp4" << "1-10.mp4";
    QTest::newRow("full-width digits") << "第２讲" << "第１０讲";
    QTest::newRow("letters ignore case") << "apple" << "Banana";
    // Names that differ only in case still need a fixed order; the capital C has the lower code.
    QTest::newRow("same but case: fixed order") << "Clip" << "clip";
    QTest::newRow("prefix first") << "clip" << "clip 1";
    QTest::newRow("digits before letters") << "1a" << "a1";
    // Neither number fits in 64 bits, so digit runs can't be compared by converting them to an
    // integer.
    QTest::newRow("longer than 64 bits") << "x99999999999999999999" << "x100000000000000000000";
}

void TestMediaFiles::natural_order()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    // Both directions and a name against itself are tested because sorting needs a strict order; a
    // comparison that is true both ways could break the sort.
    QVERIFY(natural_less(first, second));
    QVERIFY(!natural_less(second, first));
    QVERIFY(!natural_less(first, first));
}

void TestMediaFiles::folder_walk_in_natural_order()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    // Listed out of order on purpose, with names where plain text order would put 10 before 2.
    const QStringList made = {"第10讲.mp4", "第2讲.mp4", "第1讲.mp4", "讲座七.mp4", "第10章/第3节.mp3",
                              "第10章/第20节.mp3", "第2章/b.mkv", "第2章/A.mkv", "第2章/附/1.wav"};
    for (const QString &name : made) {
        const QString path = QDir(root).filePath(name);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        // Opening for writing creates an empty file, so the walk must recognise media by name and
        // not by content.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QStringList found = collect_media_files(root);
    // Cuts off the root and the slash after it, leaving paths that can be compared with the list
    // below.
    for (QString &path : found)
        path = path.mid(root.size() + 1);
    // A folder's own files first, then each sub-folder in turn, all in natural order.
    QCOMPARE(found, (QStringList{"第1讲.mp4", "第2讲.mp4", "第10讲.mp4", "讲座七.mp4", "第2章/A.mkv",
                                 "第2章/b.mkv", "第2章/附/1.wav", "第10章/第3节.mp3", "第10章/第20节.mp3"}));
}

void TestMediaFiles::file_dialog_patterns_are_the_walks_extensions()
{
    const QStringList patterns = media_file_patterns();
    // Equal size together with the membership check in the loop ties the patterns to the two
    // extension lists.
    QCOMPARE(patterns.size(), VIDEO_EXT.size() + AUDIO_EXT.size());
    for (const QString &pattern : patterns) {
        // Drops just the star, since the extension lists keep the dot: "*.mp4" becomes ".mp4".
        const QString extension = pattern.mid(1);
        QVERIFY2(pattern.startsWith(QLatin1String("*.")) && (VIDEO_EXT.contains(extension) || AUDIO_EXT.contains(extension)),
                 qPrintable(pattern));
    }
    for (const char *pattern : {"*.3gp", "*.m4v", "*.mpg", "*.mpeg", "*.mp4", "*.wma"})
        QVERIFY2(patterns.contains(QLatin1String(pattern)), pattern);
    // A video extension leads and an audio one closes the list; the order between them is not
    // fixed here.
    QCOMPARE(patterns.first(), QStringLiteral("*.3gp"));
    QCOMPARE(patterns.last(), QStringLiteral("*.wma"));
}

QTEST_GUILESS_MAIN(TestMediaFiles)
#include "test_media_files.moc"
