#include "child_watch.h"
#include "main_window.h"
#include "media.h"
#include "require_ffmpeg.h"
#include "probe.h"
#include "window_log.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes the missing parent folders too, so a test can name a deep path at once. A QVERIFY that
// fails in here leaves only this helper: the test is marked as failed, but its caller runs on.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Exactly 9 bytes, which the size checks below count on.
    file.write("not media");
}

QStringList paths_of(const MainWindow &window)
{
    QStringList paths;
    for (const FileEntry &entry : window.files)
        paths.append(entry.path);
    return paths;
}

QString last_log_line(const MainWindow &window)
{
    return window.log->toPlainText().split(QLatin1Char('\n')).last();
}

// The cell must exist and hold an item, since item() returns null otherwise.
QString cell(const MainWindow &window, int row, int column)
{
    return window.table->item(row, column)->text();
}

// A file whose name holds bytes that are not UTF-8, which a QString cannot name.
void touch_raw(const QString &folder, const QByteArray &name)
{
    // The folder is encoded to bytes and the name is added as bytes, so the name never passes
    // through a QString, which would replace the invalid ones.
    std::ofstream file((QFile::encodeName(folder) + '/' + name).toStdString());
    QVERIFY(file.good());
    file << "not media";
}

} // namespace

class TestFileList : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void folder_walk_and_duplicates();
    void names_that_are_not_utf8_are_reported();
    void an_unreadable_folder_is_reported();
    void rows_are_probed_after_they_appear();
    void the_probe_corrects_the_extension_guess();
    void window_answers_between_probes();
    void a_hung_probe_is_ended_by_removing_or_clearing();
    void drop_adds_local_files_and_folders_in_one_call();
    void rows_show_their_folder_and_can_be_removed();
    void clear_empties_list_table_cuts_and_log();

private:
    // Removed with everything in it when the test object goes, so folders must be readable again
    // by then.
    QTemporaryDir dir_;
    QString video_;
};

void TestFileList::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Without FFmpeg no fixture is made; the tests that need one fail one by one.
    if (real_ffmpeg().isEmpty())
        return;
    video_ = dir_.filePath(QStringLiteral("片段 one.mp4"));
    QVERIFY(make_video(video_, 2.0));
}

void TestFileList::cleanup()
{
    qunsetenv("FAKE_FFMPEG_MODE");
}

void TestFileList::folder_walk_and_duplicates()
{
    const QString root = dir_.filePath(QStringLiteral("walk"));
    touch(root + "/a.mp4");
    touch(root + "/B.MP4");
    touch(root + "/.mp4");
    touch(root + "/notes.txt");
    touch(root + "/sub/c.mp3");
    touch(root + "/sub/deeper/d.mkv");
    QDir().mkpath(root + "/empty");
    // If the walk followed this link, c.mp3 and d.mkv would turn up a second time under another
    // path, and the count would be 6 instead of 4.
    QVERIFY(QFile::link(root + "/sub", root + "/link"));
    // A named pipe would keep FFmpeg waiting for a writer; it is not a file to cut.
    QCOMPARE(mkfifo(QFile::encodeName(root + "/pipe.mp4").constData(), 0600), 0);

    MainWindow window;
    window.ffmpeg.reset(); // rows stay unprobed here
    window._add({root});
    const QStringList paths = paths_of(window);
    // The four are a.mp4, B.MP4, c.mp3 and d.mkv. The bare ".mp4", the text file, the link and the
    // pipe are left out, and the upper-case extension counts.
    QCOMPARE(paths.size(), 4);
    // A folder's own files come before those of its sub-folders.
    QCOMPARE(QSet<QString>(paths.begin(), paths.begin() + 2),
             (QSet<QString>{root + "/a.mp4", root + "/B.MP4"}));
    QCOMPARE(paths.at(2), root + "/sub/c.mp3");
    QCOMPARE(paths.at(3), root + "/sub/deeper/d.mkv");
    QVERIFY(window.files.at(2).is_audio);
    QVERIFY(!window.files.at(3).is_audio);
    QCOMPARE(window.files.at(3).size, 9);
    QCOMPARE(last_log_line(window), QStringLiteral("已添加 4 个文件，共 4 个"));

    QCOMPARE(window.table->rowCount(), 4);
    QCOMPARE(cell(window, 3, 0), QStringLiteral("d.mkv"));
    QCOMPARE(cell(window, 3, 1), QStringLiteral("—"));
    QCOMPARE(cell(window, 3, 2), format_size(9));
    QCOMPARE(cell(window, 3, 3), QStringLiteral("未找到 ffmpeg"));
    QCOMPARE(cell(window, 3, 4), root + "/sub/deeper");
    QCOMPARE(window.table->item(3, 0)->toolTip(), root + "/sub/deeper/d.mkv");

    // Only new entries count; the path text is compared exactly, and a file given
    // directly is taken whatever its extension.
    window._add({root, root + "/sub/c.mp3", root + "//a.mp4", root + "/notes.txt",
                 root + "/empty", root + "/missing.mp4"});
    // The three new ones are "//a.mp4", whose text differs from the path already listed, notes.txt
    // and missing.mp4. The walk of `root` and c.mp3 bring only known paths and the empty folder
    // brings none, so 4 + 3 = 7.
    QCOMPARE(last_log_line(window), QStringLiteral("已添加 3 个文件，共 7 个"));
    QCOMPARE(paths_of(window).mid(4),
             (QStringList{root + "//a.mp4", root + "/notes.txt", root + "/missing.mp4"}));
    QVERIFY(!window.files.at(5).is_audio);
    // A file that does not exist is still listed, with size 0.
    QCOMPARE(window.files.at(6).size, 0);

    window._add({root + "/empty"});
    // An add that finds nothing still writes its summary line.
    QCOMPARE(last_log_line(window), QStringLiteral("已添加 0 个文件，共 7 个"));
}

void TestFileList::names_that_are_not_utf8_are_reported()
{
    const QString root = dir_.filePath(QStringLiteral("raw names"));
    touch(root + "/good.mp4");
    touch_raw(root, "bad\xff\xfe.mp4");
    touch_raw(root, "notes\xff.txt");
    QVERIFY(QDir().mkpath(root + "/sub"));
    // Made with the system call, because QDir takes only a QString and could not pass this name
    // on.
    QCOMPARE(mkdir((QFile::encodeName(root) + "/dir\xfe").constData(), 0700), 0);
    touch_raw(root + "/sub", "x.mp4");

    MainWindow window;
    window.ffmpeg.reset();
    window._add({root});
    // The invalid names do not stop the walk: the good file beside them and the one in the
    // sub-folder are still found.
    QCOMPARE(paths_of(window), (QStringList{root + "/good.mp4", root + "/sub/x.mp4"}));
    const QStringList lines = window.log->toPlainText().split(QLatin1Char('\n'));
    // Each invalid byte shows as one replacement character, so this name has two and the folder's
    // has one.
    QVERIFY2(lines.contains(QStringLiteral("  bad\uFFFD\uFFFD.mp4：文件名不是有效的 UTF-8 编码，无法打开，已略过（%1）").arg(root)),
             qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("  dir\uFFFD：文件夹名不是有效的 UTF-8 编码，里面的文件无法打开，已略过（%1）").arg(root)));
    QCOMPARE(lines.filter(QStringLiteral("已略过")).size(), 2); // the text file was never a candidate
    QCOMPARE(lines.last(), QStringLiteral("已添加 2 个文件，共 2 个"));
}

void TestFileList::an_unreadable_folder_is_reported()
{
    const QString root = dir_.filePath(QStringLiteral("locked"));
    touch(root + "/open.mp4");
    touch(root + "/shut/hidden.mp4");
    QCOMPARE(::chmod(QFile::encodeName(root + "/shut").constData(), 0), 0);
    // Root reads any folder: the walk then runs as nobody, through folders open to everyone.
    const bool as_root = ::geteuid() == 0;
    // A temporary folder is open to its owner alone, so without this the other user could not even
    // reach `root`.
    for (const QString &folder : {dir_.path(), root})
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);

    MainWindow window;
    window.ffmpeg.reset();
    // Does nothing unless the test runs as root. Only the effective user changes, so root can be
    // taken back after the walk; the window is built before the switch.
    QVERIFY(!as_root || ::seteuid(65534) == 0);
    window._add({root});
    // Root comes back before any check that could leave the test early, or later tests would run
    // as the other user. The locked folder then gets its rights back so that it can be removed.
    QVERIFY(!as_root || ::seteuid(0) == 0);
    ::chmod(QFile::encodeName(root + "/shut").constData(), 0700);

    QCOMPARE(paths_of(window), QStringList{root + "/open.mp4"});
    const QStringList lines = window.log->toPlainText().split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("  shut：无法读取这个文件夹（没有权限），里面的文件已略过（%1）").arg(root)),
             qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), QStringLiteral("已添加 1 个文件，共 1 个"));
}

void TestFileList::rows_are_probed_after_they_appear()
{
    REQUIRE_FFMPEG();
    const QString text_file = dir_.filePath(QStringLiteral("notes.txt"));
    touch(text_file);
    const QString pipe = dir_.filePath(QStringLiteral("given pipe.mp4"));
    // A pipe without a writer: a program opening it to read would block, so its row must be
    // settled without reading it.
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    MainWindow window;
    window._add({video_, text_file, dir_.filePath(QStringLiteral("missing.mp4")), pipe});
    // Rows and the summary line come first; probing waits for the event loop.
    QCOMPARE(cell(window, 0, 3), QStringLiteral("待检测"));
    QCOMPARE(last_log_line(window), QStringLiteral("已添加 4 个文件，共 4 个"));

    // Only the last row is waited for; the plain comparisons after it rely on the rows being
    // probed from top to bottom.
    QTRY_COMPARE_WITH_TIMEOUT(cell(window, 3, 3), QStringLiteral("不是普通文件"), 30000);
    QCOMPARE(cell(window, 2, 3), QStringLiteral("文件不存在"));
    QCOMPARE(last_log_line(window), QStringLiteral("  given pipe.mp4：不是普通文件（管道、设备之类），无法分割"));
    // The line breaks on both sides make sure that this is the whole line and nothing follows the
    // message.
    QVERIFY(window.log->toPlainText().contains(QStringLiteral("\n  missing.mp4：文件不存在\n")));
    QCOMPARE(cell(window, 1, 3), QStringLiteral("读不出时长"));
    QCOMPARE(cell(window, 0, 3), QStringLiteral("就绪"));
    QCOMPARE(cell(window, 0, 1), QStringLiteral("00:00:02"));
    // A lower bound rather than an exact 2.0, as the length a container reports may differ
    // slightly from the one asked for.
    QVERIFY(window.files.at(0).dur > 1.9);
    QCOMPARE(cell(window, 1, 1), QStringLiteral("读不出"));
    QVERIFY(window.files.at(1).dur <= 0);
    // Each string is one log line, so ^ stands for the line's start. Exactly one may match: the
    // failure is reported, and not twice.
    QCOMPARE(window.log->toPlainText().split('\n').filter(QRegularExpression(QStringLiteral("^  notes\\.txt：.+"))).size(), 1);
}

void TestFileList::the_probe_corrects_the_extension_guess()
{
    // An .ogg holding pictures, and a Matroska file holding only sound.
    const QString ogg = dir_.filePath(QStringLiteral("theora.ogg"));
    const QString mka = dir_.filePath(QStringLiteral("sound only.mkv"));
    // The fixture needs an FFmpeg with this encoder; without it the generation fails, and the test
    // with it.
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "libtheora"}, ogg));
    QVERIFY(generate_media({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libvorbis"}, mka));

    MainWindow window;
    window._add({ogg, mka});
    // Read before the event loop has run, while the extension alone has decided.
    QVERIFY(window.files.at(0).is_audio && !window.files.at(1).is_audio); // the extensions' first guess
    // Row 1 is the last to be probed, so row 0 has its final kind by then too.
    QTRY_COMPARE_WITH_TIMEOUT(cell(window, 1, 3), QStringLiteral("就绪"), 30000);
    QVERIFY(!window.files.at(0).is_audio);
    QVERIFY(window.files.at(1).is_audio);
}

void TestFileList::window_answers_between_probes()
{
    REQUIRE_FFMPEG();
    const QString root = dir_.filePath(QStringLiteral("many"));
    for (int i = 0; i < 6; ++i)
        touch(root + QStringLiteral("/clip%1.mp4").arg(i));

    MainWindow window;
    window._add({root});
    QCOMPARE(window.table->rowCount(), 6);

    // A zero timer posted now must get its turn while probes are still waiting.
    int waiting_when_served = -1;
    // Counts the rows still waiting when the timer is served. Had the window probed all six in one
    // go, the timer would come only afterwards and count 0; if it never came, the -1 would stay.
    // Both fail the last check.
    QTimer::singleShot(60, this, [&] {
        waiting_when_served = 0;
        for (int row = 0; row < window.table->rowCount(); ++row)
            waiting_when_served += cell(window, row, 3) == QStringLiteral("待检测") ? 1 : 0;
    });
    // The fixtures are not media, so a finished probe ends in this state; the last row reaching it
    // means that the queue has run through.
    QTRY_COMPARE_WITH_TIMEOUT(cell(window, 5, 3), QStringLiteral("读不出时长"), 60000);
    QVERIFY(waiting_when_served > 0);
}

void TestFileList::a_hung_probe_is_ended_by_removing_or_clearing()
{
    touch(dir_.filePath(QStringLiteral("hung/one.mp4")));
    touch(dir_.filePath(QStringLiteral("hung/two.mp4")));
    // Set before any probe starts, because a child takes its environment at its start.
    qputenv("FAKE_FFMPEG_MODE", "hang");
    HangLimit limit(std::chrono::seconds(30));
    MainWindow window;
    QVERIFY(self_check_ended(window)); // its FFmpeg child would count below
    window.ffmpeg = fake_ffmpeg();
    window._add({dir_.filePath(QStringLiteral("hung/one.mp4")), dir_.filePath(QStringLiteral("hung/two.mp4"))});
    // Two rows were added but only one child runs, so probes go one at a time.
    QTRY_COMPARE(child_process_count(), 1);

    // Removing the row being probed ends its probe; the next row's probe starts.
    window.table->selectRow(0);
    window.remove_btn->click();
    QCOMPARE(window.files.size(), 1);
    QCOMPARE(cell(window, 0, 0), QStringLiteral("two.mp4"));
    // Again exactly one: a child left over from the removed row would make it two.
    QTRY_COMPARE(child_process_count(), 1);
    QCOMPARE(cell(window, 0, 3), QStringLiteral("待检测"));

    window._clear();
    QVERIFY(!limit.fired());
    // Compared without a retry: the child must be gone by the time _clear returns, not some time
    // later.
    QCOMPARE(child_process_count(), 0);
    QCOMPARE(window.table->rowCount(), 0);
}

void TestFileList::drop_adds_local_files_and_folders_in_one_call()
{
    const QString root = dir_.filePath(QStringLiteral("dropped"));
    touch(root + "/x.webm");
    touch(root + "/y.wav");
    const QString loose_a = dir_.filePath(QStringLiteral("loose a.flv"));
    const QString loose_b = dir_.filePath(QStringLiteral("loose b.doc"));
    touch(loose_a);
    touch(loose_b);

    MainWindow window;
    window.ffmpeg.reset();

    QMimeData text_only;
    text_only.setText(QStringLiteral("hello"));
    // A drag that carries no file addresses must be turned away on entering.
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text_only, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &refused);
    QVERIFY(!refused.isAccepted());

    QMimeData mime;
    // The web address between the local ones must be left out without costing those after it their
    // place.
    mime.setUrls({QUrl::fromLocalFile(root), QUrl(QStringLiteral("https://example.com/z.mp4")),
                  QUrl::fromLocalFile(loose_a), QUrl::fromLocalFile(loose_b)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());

    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    // Two from the folder and two loose files. The .doc is taken because it was dropped itself,
    // not found by a walk.
    QCOMPARE(window.files.size(), 4);
    QCOMPARE(paths_of(window).mid(2), (QStringList{loose_a, loose_b}));
    QCOMPARE(last_log_line(window), QStringLiteral("已添加 4 个文件，共 4 个"));
    // One of x.webm and y.wav is sound. Which comes first within the folder is open, so the check
    // only asks that they differ.
    QVERIFY(window.files.at(0).is_audio != window.files.at(1).is_audio);
}

void TestFileList::rows_show_their_folder_and_can_be_removed()
{
    // None of these files is created; the list takes the paths all the same.
    const QStringList same = {dir_.filePath(QStringLiteral("x/same.mp4")), dir_.filePath(QStringLiteral("y/same.mp4")),
                              dir_.filePath(QStringLiteral("z/other.mp4"))};
    MainWindow window;
    window.ffmpeg.reset();
    window._add(same);
    QCOMPARE(cell(window, 0, 0), cell(window, 1, 0));
    QCOMPARE(cell(window, 0, 4), dir_.filePath(QStringLiteral("x")));
    QCOMPARE(cell(window, 1, 4), dir_.filePath(QStringLiteral("y")));
    QCOMPARE(window.table->item(1, 0)->toolTip(), same.at(1));
    for (const QString &path : same)
        window.scene_cuts.insert(path, {1.0});

    // Nothing selected: nothing happens.
    window.remove_btn->click();
    QCOMPARE(window.files.size(), 3);

    window.table->selectRow(0);
    // Adds row 2 to the selection, where a second selectRow could replace the first. The two rows
    // are not neighbours: once row 0 is gone, row 2 has become row 1, so a removal going by stale
    // numbers would take the wrong file.
    window.table->selectionModel()->select(window.table->model()->index(2, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window.remove_btn->click();
    QCOMPARE(paths_of(window), QStringList{same.at(1)});
    QCOMPARE(window.table->rowCount(), 1);
    QCOMPARE(cell(window, 0, 4), dir_.filePath(QStringLiteral("y")));
    // The cuts of removed files go with them, and those of the remaining file stay.
    QCOMPARE(window.scene_cuts.keys(), QStringList{same.at(1)});
    QCOMPARE(last_log_line(window), QStringLiteral("已移除 2 个文件，共 1 个"));

    // The Delete key on the table removes the selection; a removed file can come back.
    window.show();
    window.activateWindow();
    // A window that is not active has no keyboard focus, and the key press below might then go
    // unanswered.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.table->setFocus();
    window.table->selectRow(0);
    QTest::keyClick(window.table, Qt::Key_Delete);
    QVERIFY(window.files.isEmpty());
    QVERIFY(window.scene_cuts.isEmpty());
    // Were the path still remembered as listed, this add would be skipped as a duplicate.
    window._add({same.at(1)});
    QCOMPARE(window.files.size(), 1);
}

void TestFileList::clear_empties_list_table_cuts_and_log()
{
    MainWindow window;
    window.ffmpeg.reset();
    window._add({dir_.filePath(QStringLiteral("a.mp4"))});
    window.scene_cuts.insert(window.files.first().path, {1.0});
    // Set so that the check below can show that clearing leaves the output folder alone.
    window.out_edit->setText(QStringLiteral("/tmp/out"));

    window._clear();
    QVERIFY(window.files.isEmpty());
    QCOMPARE(window.table->rowCount(), 0);
    QVERIFY(window.scene_cuts.isEmpty());
    // Empty although _add had written its summary line, so clearing adds no line of its own
    // either.
    QVERIFY(window.log->toPlainText().isEmpty());
    QCOMPARE(window.out_edit->text(), QStringLiteral("/tmp/out"));

    // The same path can come back once the list is empty.
    window._add({dir_.filePath(QStringLiteral("a.mp4"))});
    QCOMPARE(window.files.size(), 1);
}


// The test class is declared in a .cpp file, so the code moc generates for it has to be included
// here, after the class.
QTEST_MAIN(TestFileList)
#include "test_file_list.moc"
