#include "about_dialog.h"
#include "locate.h"
#include "main_window.h"
#include "media.h"
#include "window_log.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void title_and_self_check_line();
    void self_check_line_without_ffmpeg();
    void log_keeps_the_last_800_lines();
    void about_dialog_texts();
    void about_button_opens_a_modal_dialog_each_time();
};

void TestMainWindow::title_and_self_check_line()
{
    if (real_ffmpeg().isEmpty())
        QSKIP("no FFmpeg on the search path");
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("岫剪 · 离线视频智能分切 v7.0.4"));
    QCOMPARE(window.size(), QSize(1080, 760));
    QVERIFY(window.acceptDrops());

    const HealthResult health = ffmpeg_health(real_ffmpeg());
    QVERIFY(health.usable);
    QCOMPARE(log_lines(window), QStringList{QStringLiteral("引擎自检：") + health.message});
}

void TestMainWindow::self_check_line_without_ffmpeg()
{
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "");
    MainWindow window;
    qputenv("PATH", path);

    QVERIFY(!window.ffmpeg);
    QVERIFY(window.files.isEmpty());
    QCOMPARE(window.table->rowCount(), 0);
    QCOMPARE(log_lines(window),
             QStringList{QStringLiteral("引擎自检：⚠️ 未通过 —— 没有找到 ffmpeg.exe —— "
                                        "请确认压缩包已**完整解压**（不要只拖出软件图标）")});

    // Without FFmpeg an added row is never probed and logs nothing but the summary.
    window._add({QStringLiteral("/nowhere/clip.mp4")});
    QTest::qWait(150);
    QCOMPARE(window.table->item(0, 1)->text(), QStringLiteral("—"));
    QCOMPARE(window.table->item(0, 3)->text(), QStringLiteral("待检测"));
    QCOMPARE(log_lines(window).size(), 2);
}

void TestMainWindow::log_keeps_the_last_800_lines()
{
    MainWindow window;
    const QString first = log_lines(window).first();
    for (int i = 2; i <= 797; ++i)
        window._log(QStringLiteral("line %1").arg(i));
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

void TestMainWindow::about_dialog_texts()
{
    AboutDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("关于"));
    QCOMPARE(dialog.minimumWidth(), 520);

    const auto *heading = dialog.findChild<QLabel *>();
    QVERIFY(heading);
    QCOMPARE(heading->text(), QStringLiteral("岫剪 · 离线视频智能分切\u3000v7.0.4"));
    QCOMPARE(heading->font().pointSize(), 14);
    QVERIFY(heading->font().bold());

    const auto *text = dialog.findChild<QPlainTextEdit *>();
    QVERIFY(text && text->isReadOnly());
    const QStringList paragraphs = text->toPlainText().split(QStringLiteral("\n\n"));
    QCOMPARE(paragraphs.size(), 3);
    QCOMPARE(paragraphs.at(0), QStringLiteral("本地离线运行：所有处理都在你的电脑上完成，不上传任何文件。"));
    QCOMPARE(paragraphs.at(1), QStringLiteral("【本版新增】软件窗口版（不用再打开浏览器）"));
    QVERIFY(paragraphs.at(2).startsWith(QStringLiteral("开源组件：")));
    QVERIFY(paragraphs.at(2).contains(QStringLiteral("（LGPL-3.0）、")));
    QVERIFY(paragraphs.at(2).endsWith(QStringLiteral("、FFmpeg（LGPL 构建，H.264 用 libopenh264/原生 h264）")));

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
        QTimer::singleShot(50, this, [&opened] {
            auto *dialog = qobject_cast<AboutDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            opened.append(dialog);
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        about->click();
    }
    QCOMPARE(opened.size(), 2);
    QCOMPARE(window.log->toPlainText(), log_before);
    QVERIFY(window.findChildren<AboutDialog *>().isEmpty());
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
