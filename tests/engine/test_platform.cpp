#include "platform/platform.h"

#include <QDir>
#include <QTest>

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void output_folders_data();
    void output_folders();
    void identity_key_joins_spellings_of_one_file();
};

void TestPlatform::output_folders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("system");
    QTest::newRow("home") << "/home/u/out" << true << false;
    QTest::newRow("relative") << "out" << false << false;
    QTest::newRow("dot relative") << "./out" << false << false;
    QTest::newRow("usr") << "/usr/local/out" << true << true;
    QTest::newRow("plain prefix") << "/usr2/out" << true << true;
    QTest::newRow("escapes through dot-dot") << "/tmp/../etc/x" << true << true;
    QTest::newRow("repeated separators") << "//etc//x/" << true << true;
    QTest::newRow("tmp") << "/tmp/x/../y" << true << false;
}

void TestPlatform::output_folders()
{
    QFETCH(QString, folder);
    QFETCH(bool, full);
    QFETCH(bool, system);
    QCOMPARE(platform::is_full_path(folder), full);
    QCOMPARE(platform::is_system_folder(folder), system);
}

void TestPlatform::identity_key_joins_spellings_of_one_file()
{
    const QString absolute = QDir::current().absoluteFilePath("a/b.mp4");
    QCOMPARE(platform::file_identity_key("a/./x/../b.mp4"), platform::file_identity_key(absolute));
    QCOMPARE(platform::file_identity_key("a//b.mp4"), platform::file_identity_key(absolute));
    QCOMPARE(platform::normalise_path("a//./b/../c/"), QString("a/c"));
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
