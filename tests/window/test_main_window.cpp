/*
 * Drives a real main window and its about dialog through Qt Test and compares what the user would
 * see: titles, log text, geometry, button labels and focus order. Tests that need a main window
 * build their own, so no window state passes from one to the next, and they wait for the start-up
 * self-check before going on, because its result is itself a line of the log. Input goes in
 * through the window's own members, simulated clicks and key presses, and results are read back
 * from the widgets. PATH and the working directory belong to the whole process, so the tests that
 * change them put them back.
 */
#include "about_dialog.h"
#include "folders.h"
#include "locate.h"
#include "main_window.h"
#include "platform/platform.h"
#include "media.h"
#include "require_ffmpeg.h"
#include "startup.h"
#include "window_log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void title_and_self_check_line();
    void self_check_line_without_ffmpeg();
    void log_keeps_the_last_800_lines();
    void log_follows_new_lines_unless_scrolled_up();
    void settings_wrap_in_a_narrow_window();
    void command_line_paths_are_absolute_and_local();
    void about_dialog_texts();
    void about_button_opens_a_modal_dialog_each_time();
    void standard_buttons_speak_chinese();
    void tab_leaves_the_file_table_and_reaches_every_control();
};

void TestMainWindow::title_and_self_check_line()
{
    REQUIRE_FFMPEG();
    MainWindow window;
    QVERIFY(self_check_ended(window));
    QCOMPARE(window.windowTitle(), QStringLiteral("岫剪 · 离线视频智能分切 v7.0.4"));
    // 1080 x 760, or less on a screen that has no room for it.
    const QSize room = window.screen()->availableGeometry().size() - QSize(16, 48);
    // boundedTo() takes the smaller value for width and height separately. With 1366 x 728
    // available, room is 1350 x 680 and the expected size is 1080 x 680.
    QCOMPARE(window.size(), QSize(1080, 760).boundedTo(room));
    QVERIFY(window.acceptDrops());

    const HealthResult health = ffmpeg_health(real_ffmpeg());
    QVERIFY(health.usable);
    QCOMPARE(log_lines(window), QStringList{QStringLiteral("引擎自检：") + health.message});
}

void TestMainWindow::self_check_line_without_ffmpeg()
{
    const QByteArray path = qgetenv("PATH");
    // The changed PATH covers just the constructor, so the window has to look for ffmpeg while it
    // is being built. PATH is restored before the first check because a failing QVERIFY returns
    // from the test at once and would leave later tests with the changed value.
    qputenv("PATH", "");
    MainWindow window;
    qputenv("PATH", path);
    QVERIFY(self_check_ended(window));

    QVERIFY(!window.ffmpeg);
    QVERIFY(window.files.isEmpty());
    QCOMPARE(window.table->rowCount(), 0);
    QCOMPARE(log_lines(window),
             QStringList{QStringLiteral("引擎自检：⚠️ 未通过 —— 没有找到 ffmpeg —— "
                                        "请先在终端里运行 sudo apt install ffmpeg 安装，装好后重新打开本程序")});

    // Without FFmpeg an added row is never probed, says why, and logs nothing but the summary.
    window._add({QStringLiteral("/nowhere/clip.mp4")});
    // There is no event to wait for when something must not happen, so a fixed pause gives a
    // wrongly started probe time to alter the row.
    QTest::qWait(150);
    QCOMPARE(window.table->item(0, 1)->text(), QStringLiteral("—"));
    QCOMPARE(window.table->item(0, 3)->text(), QStringLiteral("未找到 ffmpeg"));
    QVERIFY(window.table->item(0, 3)->toolTip().contains(QStringLiteral("sudo apt install ffmpeg")));
    // The two lines are the self-check result and the summary of the added file.
    QCOMPARE(log_lines(window).size(), 2);
}

void TestMainWindow::log_keeps_the_last_800_lines()
{
    MainWindow window;
    QVERIFY(self_check_ended(window));
    const QString first = log_lines(window).first();
    for (int i = 2; i <= 797; ++i)
        window._log(QStringLiteral("line %1").arg(i));
    // One call with two line breaks must count as three lines. That brings the log to exactly 800,
    // so nothing may have dropped out yet.
    window._log(QStringLiteral("line 798\nline 799\nline 800"));
    QCOMPARE(log_lines(window).size(), 800);
    QCOMPARE(log_lines(window).first(), first);

    window._log(QStringLiteral("line 801"));
    const QStringList lines = log_lines(window);
    QCOMPARE(lines.size(), 800);
    QCOMPARE(lines.first(), QStringLiteral("line 2"));
    QCOMPARE(lines.at(797), QStringLiteral("line 799"));
    QCOMPARE(lines.last(), QStringLiteral("line 801"));
}

void TestMainWindow::log_follows_new_lines_unless_scrolled_up()
{
    MainWindow window;
    QVERIFY(self_check_ended(window));
    // The scroll range depends on the laid-out height of the log, so the window has to be on
    // screen before it is measured.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QScrollBar *scroll = window.log->verticalScrollBar();
    for (int i = 0; i < 100; ++i)
        window._log(QStringLiteral("line %1").arg(i));
    // The position 10 used below counts as scrolled up only if the bottom lies further down.
    QVERIFY(scroll->maximum() > 10);
    QCOMPARE(scroll->value(), scroll->maximum());

    // Scrolled up, the view stays where the user put it, whatever is written.
    scroll->setValue(10);
    window._log(QStringLiteral("more"));
    // Two updates in a row show that the live line is replaced and not appended: further down,
    // "live, later" is present with "again" directly above it and no "live" left between.
    window._set_activity(QStringLiteral("live"));
    window._set_activity(QStringLiteral("live, later"));
    QCOMPARE(scroll->value(), 10);

    // Back at the bottom, it follows again; the live line stays below the newest line.
    scroll->setValue(scroll->maximum());
    window._log(QStringLiteral("again"));
    QCOMPARE(scroll->value(), scroll->maximum());
    QStringList lines = log_lines(window);
    QCOMPARE(lines.mid(lines.size() - 3), (QStringList{"more", "again", "live, later"}));
    // A null string takes the live line away, so the newest ordinary line is last again.
    window._set_activity(QString());
    QCOMPARE(log_lines(window).last(), QStringLiteral("again"));

    // Also once the oldest lines drop out at the top.
    for (int i = 0; i < 900; ++i)
        window._log(QStringLiteral("late %1").arg(i));
    // The 900 new lines alone exceed the limit, so every earlier line has been pushed out by now.
    QCOMPARE(log_lines(window).size(), 800);
    QCOMPARE(scroll->value(), scroll->maximum());
}

void TestMainWindow::settings_wrap_in_a_narrow_window()
{
    MainWindow window;
    QVERIFY(self_check_ended(window));
    // 1366 x 768 at 125 %, less a task bar and the title bar, leaves about 1070 x 530.
    QVERIFY(window.minimumSizeHint().width() <= 760);
    QVERIFY(window.minimumSizeHint().height() <= 530);
    // The layout would not let the window become narrower than its minimum, so this width takes
    // effect only because the hint checked above is at most 760.
    window.resize(760, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto *group = window.findChild<QGroupBox *>();
    QVERIFY(group);

    // Nothing of the settings overlaps, leaves the group or is cut short.
    QList<QRect> taken;
    // Direct children only: geometry() is relative to the parent, so rectangles of deeper widgets
    // could not be compared with the group's.
    for (const QWidget *child : group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible())
            continue;
        const QRect place = child->geometry();
        QVERIFY2(group->contentsRect().contains(place), qPrintable(child->objectName()));
        // Each child is compared with those accepted before it, which covers every pair once.
        // Rectangles that merely touch do not intersect.
        for (const QRect &other : std::as_const(taken))
            QVERIFY(!other.intersects(place));
        taken.append(place);
    }
    for (const QLabel *label : group->findChildren<QLabel *>()) {
        // A label that wraps may be narrower than its hint, since its text continues on another
        // line. One that does not wrap would lose text.
        if (label->isVisible() && !label->wordWrap())
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    }
    for (const QPushButton *button : window.findChildren<QPushButton *>()) {
        // Buttons may sit inside nested widgets, so their top-left corner is translated to window
        // coordinates before the comparison.
        if (button->isVisible())
            QVERIFY2(window.rect().contains(QRect(button->mapTo(&window, QPoint()), button->size())),
                     qPrintable(button->text()));
    }
}

void TestMainWindow::command_line_paths_are_absolute_and_local()
{
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const CommandLinePaths given = command_line_paths(
        {"clip.mp4", "sub/x.mkv", "/abs/y.mp4", "https://example.com/v.mp4", "file:///tmp/z%20z.mp4", "rtmp://host/live", ""});
    // Relative names are joined to the current directory, an absolute path stays as it is, and a
    // file URL becomes a local path with %20 decoded to a space. None of these files has to exist.
    QCOMPARE(given.paths, (QStringList{dir.filePath("clip.mp4"), dir.filePath("sub/x.mkv"), "/abs/y.mp4", "/tmp/z z.mp4"}));
    QCOMPARE(given.refused, (QStringList{"https://example.com/v.mp4", "rtmp://host/live"}));

    MainWindow window;
    QVERIFY(self_check_ended(window));
    // Without ffmpeg the added row is not probed, so no probe result can interfere with the log
    // lines compared below.
    window.ffmpeg.reset();
    add_command_line(window, {"clip.mp4", "https://example.com/v.mp4"});
    QVERIFY(QDir::setCurrent(before));
    const QStringList lines = log_lines(window);
    // The refusal is logged before the summary, and the summary counts the accepted file alone:
    // two arguments, one added.
    QCOMPARE(lines.mid(lines.size() - 2), (QStringList{QStringLiteral("不支持网络地址，已忽略：https://example.com/v.mp4"),
                                                      QStringLiteral("已添加 1 个文件，共 1 个")}));
    QCOMPARE(window.files.first().path, dir.filePath("clip.mp4"));
}

void TestMainWindow::about_dialog_texts()
{
    const QString tool = QStringLiteral("/opt/工具/ffmpeg");
    AboutDialog dialog(tool);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("关于"));
    QCOMPARE(dialog.minimumWidth(), 520);

    const auto *heading = dialog.findChild<QLabel *>();
    QVERIFY(heading);
    QCOMPARE(heading->text(), QStringLiteral("岫剪 · 离线视频智能分切\u3000v7.0.4"));
    QCOMPARE(heading->font().pointSize(), 14);
    QVERIFY(heading->font().bold());

    const auto *text = dialog.findChild<QPlainTextEdit *>();
    QVERIFY(text && text->isReadOnly());
    // A blank line separates the paragraphs, so a blank line inside one of them would raise the
    // count above three.
    const QStringList paragraphs = text->toPlainText().split(QStringLiteral("\n\n"));
    QCOMPARE(paragraphs.size(), 3);
    QCOMPARE(paragraphs.at(0), QStringLiteral("本地离线运行：所有处理都在你的电脑上完成，不上传任何文件。"));
    QVERIFY(paragraphs.at(1).startsWith(QStringLiteral("【本版新增】软件窗口版")));
    QVERIFY(paragraphs.at(2).startsWith(QStringLiteral("开源组件：Qt 6（LGPL-3.0）、FFmpeg（")));
    // Which FFmpeg it names is the system's business: the texts of each are checked with its rules.
    QCOMPARE(text->toPlainText(), platform::about_text(tool));

    auto *close = dialog.findChild<QPushButton *>();
    QVERIFY(close);
    QCOMPARE(close->text(), QStringLiteral("关闭"));
    dialog.show();
    close->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

void TestMainWindow::about_button_opens_a_modal_dialog_each_time()
{
    MainWindow window;
    QVERIFY(self_check_ended(window));
    window.show();
    QPushButton *about = nullptr;
    for (auto *button : window.statusBar()->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("关于"))
            about = button;
    }
    QVERIFY(about);

    QList<AboutDialog *> opened;
    const QString log_before = window.log->toPlainText();
    for (int i = 0; i < 2; ++i) {
        // click() does not return while the modal dialog is open, so the closing step is queued
        // beforehand and runs inside the dialog's own event loop. Escape then ends the dialog and
        // lets click() return.
        QTimer::singleShot(50, this, [&opened] {
            auto *dialog = qobject_cast<AboutDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            opened.append(dialog);
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        about->click();
    }
    // The stored pointers are only counted, never followed, because the dialogs may be gone by
    // now.
    QCOMPARE(opened.size(), 2);
    QCOMPARE(window.log->toPlainText(), log_before);
    // No dialog may stay behind as a child, or they would pile up in the window with each click.
    QVERIFY(window.findChildren<AboutDialog *>().isEmpty());
}

void TestMainWindow::standard_buttons_speak_chinese()
{
    // This has to come before the boxes are built, since they take their button texts from the
    // translation in force at that time.
    if (!install_qt_translation(*qApp))
        QSKIP("Qt's Chinese translation is not installed (Debian: qt6-translations-l10n)");
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Yes | QMessageBox::No);
    // Only the start is compared because Qt's translations may append a shortcut letter to the
    // word.
    QVERIFY2(box.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("是")), qPrintable(box.button(QMessageBox::Yes)->text()));
    QVERIFY(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("否")));
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QVERIFY(buttons.button(QDialogButtonBox::Ok)->text().startsWith(QStringLiteral("确定")));
    QVERIFY(buttons.button(QDialogButtonBox::Cancel)->text().startsWith(QStringLiteral("取消")));
}

// The macro defines main() and needs just the class declaration, so a test body may still follow
// it.
QTEST_MAIN(TestMainWindow)
void TestMainWindow::tab_leaves_the_file_table_and_reaches_every_control()
{
    MainWindow window;
    QVERIFY(self_check_ended(window));
    // With two rows, a Tab that moved between cells would have somewhere to go, which the
    // current-row check below would reveal.
    window._add({QStringLiteral("/nowhere/a.mp4"), QStringLiteral("/nowhere/b.mp4")});
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *about = window.statusBar()->findChild<QPushButton *>();
    QVERIFY(about);

    // From the table, Tab walks on through the settings, the buttons, the log and 关于,
    // and comes back round to the table.
    window.table->setFocus();
    window.table->setCurrentCell(0, 0);
    QList<QWidget *> seen;
    // The walk ends when focus is back on the table. The limit of 60 steps stops it if focus gets
    // stuck or circles without reaching the table.
    for (int i = 0; i < 60 && (seen.isEmpty() || seen.last() != window.table); ++i) {
        // The key goes to whichever widget has focus at that moment, so each step continues from
        // the last one.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen.append(QApplication::focusWidget());
    }
    // The table is in this list too, which proves that the walk came full circle and did not just
    // run out of steps.
    const QList<QWidget *> controls = {window.seg_spin, window.quality, window.fast,
                                       window.start_btn, window.log, about, window.table};
    for (QWidget *control : controls)
        QVERIFY2(seen.contains(control), qPrintable(control->objectName() + control->metaObject()->className()));
    QCOMPARE(window.table->currentRow(), 0); // Tab moved no cell

    // Shift+Tab leaves it the other way.
    window.table->setFocus();
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so that is what has to be sent.
    QTest::keyClick(window.table, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(QApplication::focusWidget() != window.table);
    QVERIFY(seen.contains(QApplication::focusWidget()));
}

#include "test_main_window.moc"
