#include "child_watch.h"
#include "gated_ffmpeg.h"
#include "main_window.h"
#include "media.h"
#include "require_ffmpeg.h"
#include "message_boxes.h"
#include "probe.h"
#include "window_log.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The second piece of a.mp4 waits at a gate before the real FFmpeg cuts it, so a batch
// can be caught while it runs, one piece already written.
class TestRunMonitoring : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void piece_lines_arrive_as_pieces_end_and_cancel_stops_the_piece();
    void closing_asks_first();
    void every_piece_failing_is_no_success();
    void a_mixed_end_reads_aloud_as_it_shows();
    void files_added_during_a_batch_wait_for_the_next();

private:
    QString path(const QString &name) const { return dir_.filePath(name); }
    // FFmpeg writes a's second piece under the run's working name until it is checked.
    bool piece_held() const
    {
        return !QDir(path("out")).entryList({QStringLiteral(".xiujian-*_part002.mp4")}, QDir::Files | QDir::Hidden).isEmpty();
    }
    // A window with two files in its list, starting a batch that will be held at a's second piece.
    void start_held_batch(std::unique_ptr<MainWindow> &window);

    QTemporaryDir dir_;
    QString gated_;
};

void TestRunMonitoring::initTestCase()
{
    QVERIFY(dir_.isValid());
    REQUIRE_FFMPEG();
    QVERIFY(make_video(path("a.mp4"), 2.0, 25));
    QVERIFY(make_video(path("b.mp4"), 2.0, 25));
    gated_ = write_gated_ffmpeg(dir_.path(), QStringLiteral("*/out/.xiujian-*_part002.mp4"), path("gate"), real_ffmpeg());
    QVERIFY(!gated_.isEmpty());
}

void TestRunMonitoring::init()
{
    QFile::remove(path("gate"));
    QDir(path("out")).removeRecursively();
}

void TestRunMonitoring::start_held_batch(std::unique_ptr<MainWindow> &window)
{
    window = std::make_unique<MainWindow>();
    QVERIFY(self_check_ended(*window));
    window->ffmpeg = gated_;
    window->_add({path("a.mp4"), path("b.mp4")});
    // Their own probes end first, so that the only child left is the piece at work.
    QTRY_COMPARE_WITH_TIMEOUT(window->table->item(1, 3)->text(), QStringLiteral("就绪"), 30000);
    window->seg_spin->setValue(1);
    window->fast->setChecked(false); // one run a piece, so a run can be held at its gate
    window->out_edit->setText(path("out"));
    window->start_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(piece_held(), 30000);
    // Piece 2 is cut beside piece 1 from the start: the window may not have heard yet that
    // the batch began.
    QTRY_COMPARE(window->count_lbl->text(), QStringLiteral("0/2"));
}

void TestRunMonitoring::piece_lines_arrive_as_pieces_end_and_cancel_stops_the_piece()
{
    std::unique_ptr<MainWindow> window;
    start_held_batch(window);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(window->worker && window->worker->isRunning());
    QVERIFY(!window->start_btn->isEnabled());
    QVERIFY(window->cancel_btn->isEnabled());
    QTRY_COMPARE(window->count_lbl->text(), QStringLiteral("0/2"));

    // The first piece's lines are in the log while the file is still at work, and the
    // bar has not run ahead to the end.
    QTRY_VERIFY(log_lines(*window).contains(QStringLiteral("    -> 成功 (%1)").arg(format_size(QFileInfo(path("out/a_part001.mp4")).size()))));
    QVERIFY(log_lines(*window).filter(QStringLiteral("片段 2/2:")).size() == 1);
    QVERIFY(window->bar->value() < 50);
    QVERIFY(log_lines(*window).last().startsWith(QStringLiteral("正在分割：a.mp4 片段 2/2")));

    for (const auto &[text, refuse] : {std::pair{QStringLiteral("任务进行中，无法清空。"), &MainWindow::_clear},
                                       std::pair{QStringLiteral("任务进行中，无法移除。"), &MainWindow::_remove_selected}}) {
        BoxAnswerer boxes({QStringLiteral("Ok")});
        window->table->selectRow(0);
        // The live line at the foot counts down the time left meanwhile; the lines above it stay.
        const auto settled_log = [&] { return window->log->toPlainText().section(QLatin1Char('\n'), 0, -2); };
        const QString log_before = settled_log();
        (window.get()->*refuse)();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("提示"));
        QCOMPARE(boxes.seen.first().text, text);
        QCOMPARE(window->files.size(), 2);
        QCOMPARE(window->table->rowCount(), 2);
        QCOMPARE(settled_log(), log_before);
    }

    // Cancelling ends the child at once, with the gate still shut.
    BoxAnswerer boxes;
    QCOMPARE(child_process_count(), 1);
    window->cancel_btn->click();
    QTRY_COMPARE_WITH_TIMEOUT(child_process_count(), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(window->start_btn->isEnabled(), 10000);

    const QStringList lines = log_lines(*window);
    QVERIFY(lines.contains(QStringLiteral("已请求取消…")));
    QVERIFY2(lines.contains(QStringLiteral("  已停止片段 2/2：a_part002.mp4（没写完的部分已删除）")), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("✘ a.mp4 → 已取消（成功 1 个）")));
    QCOMPARE(lines.filter(QStringLiteral("片段 1/2:")).size(), 1); // no line twice
    QVERIFY(lines.filter(QStringLiteral("b.mp4")).filter(QStringLiteral("→")).isEmpty());
    QCOMPARE(lines.last(), QStringLiteral("任务结束：已取消"));
    QCOMPARE(QDir(path("out")).entryList(QDir::Files), QStringList{QStringLiteral("a_part001.mp4")});
    QCOMPARE(video_frames(path("out/a_part001.mp4")), 25);
    QCOMPARE(window->bar->value(), 0);
    QCOMPARE(window->count_lbl->text(), QStringLiteral("1/2"));
    QVERIFY(!window->cancel_btn->isEnabled());
    QVERIFY(boxes.seen.isEmpty());

    // With the batch over, cancelling does nothing and clearing resets the bar and the counter.
    window->_cancel();
    QCOMPARE(log_lines(*window).last(), QStringLiteral("任务结束：已取消"));
    window->bar->setValue(40);
    window->_clear();
    QVERIFY(window->files.isEmpty());
    QCOMPARE(window->bar->value(), 0);
    QCOMPARE(window->count_lbl->text(), QString());
}

void TestRunMonitoring::closing_asks_first()
{
    std::unique_ptr<MainWindow> window;
    start_held_batch(window);
    if (QTest::currentTestFailed())
        return;
    QPointer<SplitWorker> worker = window->worker;

    {
        BoxAnswerer boxes({QStringLiteral("No")});
        QVERIFY(!window->close());
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("确认退出"));
        QCOMPARE(boxes.seen.first().text, QStringLiteral("正在分割，确定要退出吗？未完成的片段会被删除。"));
        QVERIFY(worker->isRunning());
        // Piece 1, cut beside piece 2, is written: the held piece's is the only child left.
        QTRY_VERIFY(QFile::exists(path("out/a_part001.mp4")));
        QTRY_COMPARE(child_process_count(), 1);
    }

    BoxAnswerer boxes({QStringLiteral("Yes")});
    QVERIFY(window->close());
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(!worker->isRunning());
    QCOMPARE(child_process_count(), 0);
    QVERIFY(!piece_held());
    QVERIFY(QFile::exists(path("out/a_part001.mp4")));
    QVERIFY(!QFile::exists(path("out/b_part001.mp4")));

    // Signals the worker sent on its way out change nothing and open no box.
    QTest::qWait(100);
    QCOMPARE(boxes.seen.size(), 1);
    window.reset();
    QVERIFY(!worker);
}

void TestRunMonitoring::every_piece_failing_is_no_success()
{
    const QString failing = write_failing_ffmpeg(dir_.path(), QStringLiteral("*/out/*"), real_ffmpeg());
    MainWindow window;
    QVERIFY(self_check_ended(window));
    window.ffmpeg = failing;
    window._add({path("a.mp4"), path("b.mp4")});
    window.seg_spin->setValue(1);
    window.out_edit->setText(path("out"));

    BoxAnswerer boxes({QStringLiteral("关闭")});
    window.start_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.worker && window.start_btn->isEnabled(), 60000);

    const QStringList lines = log_lines(window);
    QVERIFY2(lines.contains(QStringLiteral("✘ a.mp4 → 成功 0 / 失败 2")), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("✘ b.mp4 → 成功 0 / 失败 2")));
    QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^✔"))).isEmpty());
    QCOMPARE(lines.last(), QStringLiteral("任务结束：失败 2 个；4 个片段失败"));
    QCOMPARE(window.count_lbl->text(), QStringLiteral("2/2"));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().title, QStringLiteral("完成"));
    QCOMPARE(boxes.seen.first().text,
             QStringLiteral("分割结束，但没有全部成功：失败 2 个；4 个片段失败。\n输出目录：\n") + path("out"));
    QCOMPARE(boxes.seen.first().informative, QStringLiteral("原因见日志；状态一栏标出了每个文件的结果。"));
    QCOMPARE(window.table->item(0, 3)->text(), QStringLiteral("✘ 2 段失败"));
    QCOMPARE(boxes.seen.first().buttons, QStringList{QStringLiteral("关闭")});

    // A file's first probe that answers only after the run (a slow disk, a busy machine)
    // leaves the run's result in place.
    QTRY_VERIFY_WITH_TIMEOUT(window.table->item(1, 1)->text() != QStringLiteral("—"), 30000);
    window.table->item(0, 1)->setText(QStringLiteral("—"));
    window._probe(0);
    QTRY_VERIFY_WITH_TIMEOUT(window.table->item(0, 1)->text() != QStringLiteral("—"), 30000);
    QCOMPARE(window.table->item(0, 3)->text(), QStringLiteral("✘ 2 段失败"));
}

QTEST_MAIN(TestRunMonitoring)
namespace {

// What a screen reader finds in each cell of `column`, by row: the name and the description
// of the table's accessible children, as Qt hands them to AT-SPI.
QList<std::pair<QString, QString>> column_reading(QTableWidget *table, int column)
{
    QList<std::pair<QString, QString>> cells(table->rowCount());
    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(table);
    for (int i = 0; view && i < view->childCount(); ++i) {
        QAccessibleInterface *child = view->child(i);
        QAccessibleTableCellInterface *cell = child ? child->tableCellInterface() : nullptr;
        if (cell && child->role() == QAccessible::Cell && cell->columnIndex() == column)
            cells[cell->rowIndex()] = {child->text(QAccessible::Name), child->text(QAccessible::Description)};
    }
    return cells;
}

} // namespace

void TestRunMonitoring::a_mixed_end_reads_aloud_as_it_shows()
{
    // b's second piece fails, bad.mp4 cannot be read at all: one file of each end.
    QVERIFY(QDir().mkpath(path("mixed")));
    QVERIFY(QFile::copy(path("b.mp4"), path("mixed/b.mp4")));
    QFile bad(path("mixed/bad.mp4"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not a video");
    bad.close();
    const QString failing = write_failing_ffmpeg(dir_.path(), QStringLiteral("*/mixed/*_part002.mp4"), real_ffmpeg());
    QAccessible::setActive(true);

    MainWindow window;
    QVERIFY(self_check_ended(window));
    window.ffmpeg = failing;
    window._add({path("a.mp4"), path("mixed/b.mp4"), path("mixed/bad.mp4")});
    window.seg_spin->setValue(1);
    window.fast->setChecked(false); // one run a piece, so that one piece can fail alone
    BoxAnswerer boxes({QStringLiteral("关闭")});
    window.start_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.worker && window.start_btn->isEnabled(), 60000);

    const QString summary = QStringLiteral("切完 1 个文件，部分切完 1 个，跳过 1 个（bad.mp4）；1 个片段失败");
    const QStringList lines = log_lines(window);
    QCOMPARE(lines.last(), QStringLiteral("任务结束：") + summary);
    QCOMPARE(boxes.seen.size(), 1);
    const BoxAnswerer::Seen &box = boxes.seen.first();
    QCOMPARE(box.role, QAccessible::AlertMessage);
    QCOMPARE(box.name, QStringLiteral("完成"));
    const QString text = QStringLiteral("分割结束，但没有全部成功：") + summary + QStringLiteral("。\n输出目录：\n")
                         + path("_分割结果") + QStringLiteral("\n") + path("mixed/_分割结果");
    QCOMPARE(box.text, text);
    QCOMPARE(box.texts, (QStringList{text, QStringLiteral("原因见日志；状态一栏标出了每个文件的结果。")}));

    // The state column reads as it shows; a skipped file's reason is no mere tooltip.
    const auto cells = column_reading(window.table, 3);
    QCOMPARE(cells.at(0).first, QStringLiteral("✔ 完成"));
    QCOMPARE(cells.at(1).first, QStringLiteral("✘ 1 段失败"));
    QCOMPARE(cells.at(2).first, QStringLiteral("已跳过"));
    const QString reason = window.table->item(2, 3)->toolTip();
    QVERIFY2(reason.contains(QStringLiteral("时长")), qPrintable(reason));
    QCOMPARE(cells.at(2).second, reason);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(cells.at(row).first, window.table->item(row, 3)->text());

    QVERIFY(QDir(path("_分割结果")).removeRecursively());
    QVERIFY(QDir(path("mixed")).removeRecursively());
}

void TestRunMonitoring::files_added_during_a_batch_wait_for_the_next()
{
    std::unique_ptr<MainWindow> window;
    start_held_batch(window);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QFile::copy(path("a.mp4"), path("late.mp4")));
    window->_add({path("late.mp4")});
    QCOMPARE(window->files.size(), 3);
    QStringList lines = log_lines(*window);
    // The live line stays last, below what the adding said.
    QCOMPARE(lines.at(lines.size() - 3), QStringLiteral("已添加 1 个文件，共 3 个"));
    QCOMPARE(lines.at(lines.size() - 2),
             QStringLiteral("分割正在进行：新加入的 1 个文件不在本次任务中，等本次结束后再点「开始分割」处理。"));

    BoxAnswerer boxes({QStringLiteral("关闭")});
    QFile gate(path("gate"));
    QVERIFY(gate.open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(window->start_btn->isEnabled(), 60000);

    // The end counts what the batch held and says what it left.
    const QString left = QStringLiteral("分割期间加入的 1 个文件不在本次任务中，还没有分割。");
    lines = log_lines(*window);
    QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("任务结束：全部完成"));
    QCOMPARE(lines.last(), left);
    QCOMPARE(window->count_lbl->text(), QStringLiteral("2/2"));
    QCOMPARE(window->_tasks.size(), 2);
    QVERIFY(QDir(path("out")).entryList({QStringLiteral("late*")}, QDir::Files).isEmpty());
    QCOMPARE(window->table->item(2, 3)->text(), QStringLiteral("就绪"));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().text, QStringLiteral("分割完成。输出目录：\n") + path("out"));
    QCOMPARE(boxes.seen.first().informative, left);
    QFile::remove(path("late.mp4"));
}

#include "test_run_monitoring.moc"
