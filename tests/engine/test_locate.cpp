/*
 * Checks how the FFmpeg program is found and how its condition is worded for the user. The health
 * rows run a fake program in several modes and compare the whole message, while version_line is
 * tested on plain strings. The path tests place small scripts beside the test program or in
 * folders of a temporary PATH and ask get_ffmpeg_path which one wins. Because some scripts go into
 * the test program's own folder, cleanup must remove them before the next test looks there.
 */
#include "locate.h"
#include "child_watch.h"
#include "media.h"
#include "require_ffmpeg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Creates missing folders, then writes a script and adds the owner's execute bit. A failed QVERIFY
// leaves only this helper, so the calling test runs on.
void write_program(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho 'ffmpeg version candidate'\n");
    file.close();
    file.setPermissions(file.permissions() | QFile::ExeOwner);
}

} // namespace

class TestLocate : public QObject {
    Q_OBJECT

private slots:
    void health_data();
    void health();
    void health_of_the_real_program_is_its_version_line();
    void version_line_data();
    void version_line();
    void candidates_beside_the_program_come_first();
    void search_path_is_the_fallback();
    void cleanup();

private:
    // The bundled candidates are looked for relative to the running program, so the tests have to
    // write into this real folder instead of a temporary one.
    QString app_dir() const { return QCoreApplication::applicationDirPath(); }
};

void TestLocate::health_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("limit_ms");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("message");

    const QString blocked = "—— 多半被杀毒软件拦了，请把整个软件文件夹加入信任区后重试";
    QTest::newRow("empty") << "" << "" << 25000 << false
                           << "没有找到 ffmpeg —— 请先在终端里运行 sudo apt install ffmpeg 安装，装好后重新打开本程序";
    QTest::newRow("nothing at the path") << "/nonexistent/ffmpeg" << "" << 25000 << false
                                         << "ffmpeg 路径不存在：/nonexistent/ffmpeg";
    QTest::newRow("version line") << fake_ffmpeg() << "" << 25000 << true
                                  << "ffmpeg version fake-1.0 Copyright (c) the fakers";
    // A status of 0 is not enough: a program that prints nothing also counts as unusable.
    QTest::newRow("status 0, no output") << fake_ffmpeg() << "silent" << 25000 << false
                                         << "ffmpeg 无法正常运行（返回码 0）" + blocked;
    QTest::newRow("status 7") << fake_ffmpeg() << "exit:7" << 25000 << false
                              << "ffmpeg 无法正常运行（返回码 7）" + blocked;
    // The limit of 300 ms appears as 0.3 seconds in the message, and the program is killed once it
    // has passed.
    QTest::newRow("time limit passes") << fake_ffmpeg() << "hang" << 300 << false
                                       << "ffmpeg 无法启动：运行超过 0.3 秒仍未结束，已强制结束 " + blocked;
}

void TestLocate::health()
{
    QFETCH(QString, path);
    QFETCH(QString, mode);
    QFETCH(int, limit_ms);
    QFETCH(bool, usable);
    QFETCH(QString, message);
    qputenv("FAKE_FFMPEG_MODE", mode.toUtf8());
    // A check that lasts beyond 20 s counts as a hang, although most rows allow FFmpeg itself 25
    // s.
    HangLimit limit(std::chrono::seconds(20));
    const HealthResult result = ffmpeg_health(path, limit_ms);
    QVERIFY(!limit.fired());
    QCOMPARE(result.usable, usable);
    QCOMPARE(result.message, message);
    // No path and an empty path must read the same to the user: FFmpeg was not found.
    QCOMPARE(ffmpeg_health(std::nullopt).message, ffmpeg_health(QString()).message);
}

void TestLocate::health_of_the_real_program_is_its_version_line()
{
    REQUIRE_FFMPEG();
    const HealthResult result = ffmpeg_health(real_ffmpeg());
    QVERIFY(result.usable);
    QVERIFY(result.message.startsWith("ffmpeg version "));
    QVERIFY(!result.message.contains(" Copyright"));
}

void TestLocate::version_line_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Debian's: the version field")
        << "ffmpeg version 5.1.8-0+deb12u1 Copyright (c) 2000-2025 the FFmpeg developers"
        << "ffmpeg version 5.1.8-0+deb12u1";
    // The part up to the version field is 83 characters long and is kept whole, so the limit of 70
    // does not apply to a recognised version.
    QTest::newRow("a Windows build's long version stays whole")
        << "ffmpeg version 2023-03-05-git-912ac82a3c-full_build-www.gyan.dev-and-some-more-text Copyright (c) 2000-2023"
        << "ffmpeg version 2023-03-05-git-912ac82a3c-full_build-www.gyan.dev-and-some-more-text";
    QTest::newRow("a short line whole") << "ffmpeg version 7.1" << "ffmpeg version 7.1";
    // The limit counts characters, not bytes: 80 become 70, though each takes three bytes in
    // UTF-8.
    QTest::newRow("another program: the first 70 characters") << QString(80, u'岫') << QString(70, u'岫');
}

void TestLocate::version_line()
{
    QFETCH(QString, line);
    QFETCH(QString, shown);
    // The leading :: is needed because the test slot of the same name hides the free function.
    QCOMPARE(::version_line(line), shown);
}

void TestLocate::candidates_beside_the_program_come_first()
{
    // A file that cannot run still wins; the self-check then reports it.
    const QString second = app_dir() + "/ffmpeg/ffmpeg";
    write_program(second);
    // Without the execute bit the file is still chosen, so the search goes by existence. The
    // problem then shows up in ffmpeg_health instead of a silent switch to another copy.
    QFile::setPermissions(second, QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(get_ffmpeg_path(), std::optional<QString>(second));
    const HealthResult health = ffmpeg_health(second);
    QVERIFY(!health.usable);
    QVERIFY(health.message.startsWith("ffmpeg 无法启动："));

    const QString first = app_dir() + "/ffmpeg/bin/ffmpeg";
    write_program(first);
    // The second candidate is still in place, so this proves the order and not just that the file
    // is found.
    QCOMPARE(get_ffmpeg_path(), std::optional<QString>(first));

    // The third candidate is a file called ffmpeg exactly where the folder of that name stood; the
    // two can't exist together, so the folder goes first.
    QDir(app_dir() + "/ffmpeg").removeRecursively();
    const QString third = app_dir() + "/ffmpeg";
    write_program(third);
    QCOMPARE(get_ffmpeg_path(), std::optional<QString>(third));
}

void TestLocate::search_path_is_the_fallback()
{
    const QByteArray saved = qgetenv("PATH");
    QTemporaryDir empty, first, second;
    write_program(first.filePath("ffmpeg"));
    write_program(second.filePath("ffmpeg"));
    // The empty folder shows that the search moves on, and the two filled ones show that the
    // earlier entry wins.
    qputenv("PATH", (empty.path() + ':' + first.path() + ':' + second.path()).toLocal8Bit());
    const auto found = get_ffmpeg_path();
    qputenv("PATH", empty.path().toLocal8Bit());
    const auto none = get_ffmpeg_path();
    // PATH is restored before the comparisons, since a failing one would return and leave later
    // tests without it.
    qputenv("PATH", saved);
    QCOMPARE(found, std::optional<QString>(first.filePath("ffmpeg")));
    QCOMPARE(none, std::nullopt);
}

void TestLocate::cleanup()
{
    qunsetenv("FAKE_FFMPEG_MODE");
    // The name may be a folder or a plain file, depending on how far the test got. Each call
    // handles one case and does nothing in the other.
    QDir(app_dir() + "/ffmpeg").removeRecursively();
    QFile::remove(app_dir() + "/ffmpeg");
}

QTEST_GUILESS_MAIN(TestLocate)
#include "test_locate.moc"
