/*
 * Checks the rules that differ between Windows and other systems: which output folders count as
 * full or as system folders, how paths are normalised and compared, and how crash codes and
 * messages about FFmpeg read. Both sets of rules are called by their own namespace, windows_rules
 * or posix_rules, so one run covers both whatever system it is on. Most tests take their rows from
 * a _data method of the same name, while the fixed texts are compared directly. The last test
 * calls file_identity_key instead, which takes relative paths from the current folder.
 */
#include "platform/platform.h"
#include "platform/rules.h"

#include <QDir>
#include <QStringDecoder>
#include <QTest>

using namespace platform;

// The tests share no members and none relies on an earlier one, so any of them can be run alone.
class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void windows_output_folders_data();
    void windows_output_folders();
    void windows_normalising_data();
    void windows_normalising();
    void windows_identity_key_folds_case_and_spelling();
    void windows_crash_text_data();
    void windows_crash_text();
    void windows_common_crashes_are_named();
    void windows_where_output_data();
    void windows_where_output();
    void missing_ffmpeg_texts();
    void about_texts();
    void posix_output_folders_data();
    void posix_output_folders();
    void posix_normalising_data();
    void posix_normalising();
    void identity_key_joins_spellings_of_one_file();
};

// The two answers are separate: "full" says whether the path stands without a current folder or
// drive, "system" whether it lies in a protected place. In these rows C: is the system drive.
void TestPlatform::windows_output_folders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("system");
    QTest::newRow("drive, backslash") << "D:\\out" << true << false;
    QTest::newRow("drive, slash") << "D:/out" << true << false;
    QTest::newRow("network path") << "\\\\server\\share\\x" << true << false;
    QTest::newRow("network path, slashes") << "//server/share/x" << true << false;
    // On Windows C:out means a folder below the current one of drive C, so where it leads depends
    // on the process.
    QTest::newRow("drive without separator") << "C:out" << false << false;
    // A single leading backslash starts at the root of the current drive, so the drive is still
    // missing.
    QTest::newRow("one backslash") << "\\x" << false << false;
    QTest::newRow("relative") << "out" << false << false;
    QTest::newRow("drive alone") << "C:" << false << false;
    QTest::newRow("windows with slashes") << "C:/Windows/Temp" << true << true;
    QTest::newRow("windows lower case") << "c:\\windows" << true << true;
    // The Windows folder is matched as a plain text prefix, so C:\Windows2 counts as a system
    // folder too. The POSIX rules differ: there /usrdata is not /usr.
    QTest::newRow("plain text prefix") << "C:\\Windows2" << true << true;
    QTest::newRow("other drive") << "D:\\Windows\\x" << true << false;
    QTest::newRow("program files lower case") << "c:\\program files\\x" << true << true;
    QTest::newRow("program files x86") << "C:\\Program Files (x86)\\a" << true << true;
    QTest::newRow("program data") << "C:\\ProgramData\\x" << true << false;
    // Dots are resolved before the prefix is compared. This row enters the Windows folder that way
    // and the next one leaves it; comparing the raw text would get both wrong.
    QTest::newRow("reached through dot-dot") << "C:\\Users\\..\\Windows\\x" << true << true;
    QTest::newRow("left through dot-dot") << "C:/Windows/../Users/me" << true << false;
    // After Users and me, the single dot changes nothing and the two dot-dots remove me and then
    // Users, which leaves C:\Program Files\x.
    QTest::newRow("mixed separators") << "C:\\Users/me\\\\./..\\..\\Program Files/x" << true << true;
    // The root of the system drive is matched as a whole and not as a prefix, or C:\Users\me would
    // be refused as well.
    QTest::newRow("system drive root") << "C:\\" << true << true;
    QTest::newRow("system drive root, slash") << "c:/" << true << true;
    QTest::newRow("root through dot-dot") << "C:\\Users\\.." << true << true;
    QTest::newRow("other drive root") << "D:\\" << true << false;
    QTest::newRow("users") << "C:\\Users\\me" << true << false;
}

void TestPlatform::windows_output_folders()
{
    QFETCH(QString, folder);
    QFETCH(bool, full);
    QFETCH(bool, system);
    QCOMPARE(windows_rules::is_full_path(folder), full);
    QCOMPARE(windows_rules::is_system_folder(folder), system);
}

void TestPlatform::windows_normalising_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("slashes") << "C:/Windows/Temp" << "C:\\Windows\\Temp";
    // The double separator and the dot vanish, dot-dot takes c away, and the trailing backslash is
    // dropped.
    QTest::newRow("repeated, dot, dot-dot, trailing") << "C:\\a\\\\b\\.\\c\\..\\d\\" << "C:\\a\\b\\d";
    QTest::newRow("mixed separators") << "C:\\Users/me\\\\Videos/./片段/../out/" << "C:\\Users\\me\\Videos\\out";
    // The first dot-dot removes a; the second finds nothing above the root and is dropped.
    QTest::newRow("dot-dot stops at the root") << "C:/a/../../b" << "C:\\b";
    // The root keeps its backslash, because C: alone would mean the current folder of the drive.
    QTest::newRow("root kept") << "C:/" << "C:\\";
    QTest::newRow("network path") << "\\\\server\\share\\x\\..\\y" << "\\\\server\\share\\y";
    // Server and share together act as the root of a network path, so dot-dot cannot climb out of
    // the share.
    QTest::newRow("dot-dot stops at the share") << "//server/share/../x" << "\\\\server\\share\\x";
    // No backslash may be added after the colon: C:\x would be a different place from C:x.
    QTest::newRow("drive-relative") << "C:out\\..\\x" << "C:x";
    // The first dot-dot cancels a. The second has nothing to cancel and must stay, since a
    // relative path can lead above its start.
    QTest::newRow("relative keeps leading dot-dot") << "a\\..\\..\\b" << "..\\b";
    // A path that cancels out becomes a dot, so the result still names the current folder instead
    // of being empty.
    QTest::newRow("nothing left") << "a/.." << ".";
}

void TestPlatform::windows_normalising()
{
    QFETCH(QString, path);
    QFETCH(QString, normalised);
    QCOMPARE(windows_rules::normalise_path(path), normalised);
}

// The key is the normalised path in lower case, so two spellings of one Windows file compare equal
// as plain strings. The drive stays part of it.
void TestPlatform::windows_identity_key_folds_case_and_spelling()
{
    const QString key = windows_rules::identity_key("C:/Users/Me/Clip.MP4");
    QCOMPARE(key, QString("c:\\users\\me\\clip.mp4"));
    QCOMPARE(windows_rules::identity_key("c:\\users\\ME\\x\\..\\\\clip.mp4"), key);
    QVERIFY(windows_rules::identity_key("D:/Users/Me/Clip.MP4") != key);
}

// A crash text is the code as 0x and eight upper-case hex digits, followed by its meaning in
// full-width brackets when the code is known.
void TestPlatform::windows_crash_text_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("dll not found") << 0xC0000135u << "0xC0000135（找不到所需的 DLL）";
    QTest::newRow("access violation") << 0xC0000005u << "0xC0000005（内存访问冲突）";
    QTest::newRow("ended") << 0x40010004u << "0x40010004（进程被结束）";
    QTest::newRow("ctrl+c") << 0xC000013Au << "0xC000013A（被 Ctrl+C 或关闭窗口结束）";
    // Short codes are filled up to eight digits: F291 becomes 0000F291.
    QTest::newRow("Qt's kill, leading zeros") << 0xF291u << "0x0000F291（被强制结束）";
    QTest::newRow("unknown code") << 0xE06D7363u << "0xE06D7363";
}

void TestPlatform::windows_crash_text()
{
    QFETCH(quint32, code);
    QFETCH(QString, text);
    QCOMPARE(windows_rules::crash_text(code), text);
}

void TestPlatform::windows_common_crashes_are_named()
{
    // The closing bracket is enough to show that a code has a meaning, because an unknown code
    // gives the bare number. The wording itself stays free to change.
    for (const quint32 code : {0xC0000139u, 0xC000007Bu, 0xC00000FDu, 0xC0000409u, 0xC0000142u, 0xC0000374u})
        QVERIFY2(windows_rules::crash_text(code).endsWith(QStringLiteral("）")), qPrintable(QString::number(code, 16)));
}

void TestPlatform::windows_where_output_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<quint32>("code_page");
    QTest::addColumn<QString>("first");
    const QString tools = QStringLiteral("C:\\工具\\ffmpeg.exe");
    // The output can list several paths, one on each line, and the first is taken without its line
    // ending. Code page 65001 is UTF-8.
    QTest::newRow("utf-8 system, two paths")
        << (tools.toUtf8() + "\r\nD:\\ffmpeg\\ffmpeg.exe\r\n") << 65001u << tools;
    // The four escaped bytes are the two Chinese characters of the folder in code page 936, so the
    // same path is expected from different bytes.
    QTest::newRow("chinese code page")
        << QByteArray("C:\\\xb9\xa4\xbe\xdf\\ffmpeg.exe\r\n") << 936u << tools;
    // The first line holds nothing but spaces, so it must be passed over, and the spaces around
    // the path are removed.
    QTest::newRow("white space around") << QByteArray("  \r\n C:\\ffmpeg.exe \r\n") << 1252u
                                        << QStringLiteral("C:\\ffmpeg.exe");
    QTest::newRow("only white space") << QByteArray(" \r\n\r\n") << 65001u << QString();
}

void TestPlatform::windows_where_output()
{
    QFETCH(QByteArray, output);
    QFETCH(quint32, code_page);
    QFETCH(QString, first);
    // The test decodes the Chinese code page with Qt's own GBK converter where Qt has one.
    auto decode = [&](const QByteArray &bytes) {
        // A new decoder for each call keeps state left by one piece of text from reaching the
        // next.
        QStringDecoder gbk("GBK");
        // Latin-1 would garble the Chinese path of the UTF-8 row, so that row passes only if
        // where_first_path decodes code page 65001 without this function.
        return code_page == 936 && gbk.isValid() ? QString(gbk(bytes)) : QString::fromLatin1(bytes);
    };
    // This has to come before the comparison: without the converter the lambda falls back to
    // Latin-1 and the row would fail for a reason outside the rules.
    if (code_page == 936 && !QStringDecoder("GBK").isValid())
        QSKIP("this Qt has no GBK converter");
    const std::optional<QString> path = windows_rules::where_first_path(output, code_page, decode);
    QCOMPARE(path.value_or(QString()), first);
    // value_or turns a missing path into an empty string, so the line above cannot tell the two
    // apart. This one demands no value at all when nothing was found.
    QCOMPARE(path.has_value(), !first.isEmpty());
}

void TestPlatform::missing_ffmpeg_texts()
{
    // Windows points at the archive the program came in, word for word as it always has.
    const MissingFfmpegText windows = windows_rules::missing_ffmpeg_text();
    // The asterisks are markup that appears in the log line alone; the box and row texts below are
    // plain.
    QCOMPARE(windows.log_line, QStringLiteral("没有找到 ffmpeg.exe —— 请确认压缩包已**完整解压**（不要只拖出软件图标）"));
    QCOMPARE(windows.start_box, QStringLiteral("未找到 ffmpeg.exe，请确认 ffmpeg 文件夹与程序放在一起（ffmpeg\\bin\\ffmpeg.exe）。"));
    QCOMPARE(windows.detect_box, QStringLiteral("未找到 ffmpeg.exe，请确认 ffmpeg 文件夹与程序放在一起。"));
    QCOMPARE(windows.row_state, QStringLiteral("未找到 ffmpeg.exe"));

    // Elsewhere the system's package is installed; no Windows file, path or markup shows.
    const MissingFfmpegText posix = posix_rules::missing_ffmpeg_text();
    for (const QString &text : {posix.log_line, posix.start_box, posix.detect_box, posix.row_state}) {
        QVERIFY2(!text.contains(QLatin1String(".exe")) && !text.contains(QLatin1Char('\\'))
                     && !text.contains(QLatin1Char('*')) && !text.contains(QStringLiteral("解压")),
                 qPrintable(text));
    }
    // The row state is left out because it is a short label without the install command; it is
    // compared in full below.
    for (const QString &text : {posix.log_line, posix.start_box, posix.detect_box})
        QVERIFY2(text.contains(QLatin1String("sudo apt install ffmpeg")), qPrintable(text));
    QCOMPARE(posix.row_state, QStringLiteral("未找到 ffmpeg"));
}

// The Windows text is fixed and takes no argument. The other one takes an optional path to FFmpeg,
// since its last part depends on what was found.
void TestPlatform::about_texts()
{
    // Windows names the FFmpeg build in the program's archive, word for word as it always has.
    const QString windows = QStringLiteral("本地离线运行：所有处理都在你的电脑上完成，不上传任何文件。\n\n"
                                           "【本版新增】软件窗口版（不用再打开浏览器）\n\n"
                                           "开源组件：Qt 6（LGPL-3.0）、FFmpeg（LGPL 构建，H.264 用 libopenh264/原生 h264）");
    QCOMPARE(windows_rules::about_text(), windows);

    // Elsewhere the system's FFmpeg runs: the box names the one found, or how to install it.
    const QString head = QStringLiteral("本地离线运行：所有处理都在你的电脑上完成，不上传任何文件。\n\n"
                                        "【本版新增】软件窗口版\n\n"
                                        "开源组件：Qt 6（LGPL-3.0）、");
    // The path found is shown unchanged inside the brackets; with no path, the install command
    // stands there instead.
    QCOMPARE(posix_rules::about_text(QStringLiteral("/usr/bin/ffmpeg")),
             head + QStringLiteral("FFmpeg（系统自带：/usr/bin/ffmpeg）"));
    QCOMPARE(posix_rules::about_text(std::nullopt),
             head + QStringLiteral("FFmpeg（系统自带，尚未找到：请运行 sudo apt install ffmpeg 安装）"));
}

void TestPlatform::posix_output_folders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("system");
    QTest::newRow("home") << "/home/u/out" << true << false;
    QTest::newRow("relative") << "out" << false << false;
    QTest::newRow("dot relative") << "./out" << false << false;
    QTest::newRow("usr itself") << "/usr" << true << true;
    QTest::newRow("inside usr") << "/usr/x" << true << true;
    QTest::newRow("deep inside usr") << "/usr/local/out" << true << true;
    // The folder itself counts with or without a trailing slash, as do the folders below it.
    QTest::newRow("usr with a trailing slash") << "/usr/" << true << true;
    // A match must end at a separator or at the end of the path, so a longer name that merely
    // begins with usr, dev or lib is a different folder.
    QTest::newRow("usrdata is not usr") << "/usrdata" << true << false;
    QTest::newRow("devel is not dev") << "/devel/x" << true << false;
    QTest::newRow("library is not lib") << "/library" << true << false;
    QTest::newRow("escapes through dot-dot") << "/tmp/../etc/x" << true << true;
    QTest::newRow("repeated separators") << "//etc//x/" << true << true;
    QTest::newRow("tmp") << "/tmp/x/../y" << true << false;
    // Root is refused only as a whole. Every absolute path starts with a slash, so treating it as
    // a prefix would refuse /home too.
    QTest::newRow("root") << "/" << true << true;
    QTest::newRow("root through dot-dot") << "/tmp/.." << true << true;
    // Repeated separators shrink to one, which makes this the root and not a network path as on
    // Windows.
    QTest::newRow("root, repeated separators") << "//" << true << true;
}

void TestPlatform::posix_output_folders()
{
    QFETCH(QString, folder);
    QFETCH(bool, full);
    QFETCH(bool, system);
    QCOMPARE(posix_rules::is_full_path(folder), full);
    QCOMPARE(posix_rules::is_system_folder(folder), system);
}

void TestPlatform::posix_normalising_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("relative") << "a//./b/../c/" << "a/c";
    QTest::newRow("dot-dot stops at the root") << "/../x" << "/x";
    // The first dot-dot inside the path cancels a; the leading one and the last one remain.
    QTest::newRow("relative keeps leading dot-dot") << "../a/../../b" << "../../b";
    QTest::newRow("nothing left") << "a/.." << ".";
    QTest::newRow("root") << "//" << "/";
    // A backslash is an ordinary character in a POSIX file name. Treating it as a separator would
    // turn one folder into two.
    QTest::newRow("backslash is a name") << "/a\\b/" << "/a\\b";
}

void TestPlatform::posix_normalising()
{
    QFETCH(QString, path);
    QFETCH(QString, normalised);
    QCOMPARE(posix_rules::normalise_path(path), normalised);
}

// A relative and an absolute spelling must give one key. No such file is created here, so the key
// may not depend on the file being there.
void TestPlatform::identity_key_joins_spellings_of_one_file()
{
    const QString absolute = QDir::current().absoluteFilePath("a/b.mp4");
    QCOMPARE(file_identity_key("a/./x/../b.mp4"), file_identity_key(absolute));
    QCOMPARE(file_identity_key("a//b.mp4"), file_identity_key(absolute));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// the class because its code uses the full definition.
QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
