#include "gated_ffmpeg.h"
#include "main_window.h"
#include "media.h"
#include "message_boxes.h"
#include "window_log.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Every piece waits at a gate before the real FFmpeg cuts it, so a batch can be
// caught while it runs.
class TestRunMonitoring : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cancel_during_a_batch();
    void closing_during_a_batch_ends_it();

private:
    QString path(const QString &name) const { return dir_.filePath(name); }
    QString first_piece() const { return path("out/a_part001.mp4"); }
    // A window with two files in its list, starting a batch that will be held at its first piece.
    std::unique_ptr<MainWindow> start_held_batch();

    QTemporaryDir dir_;
    QString gated_;
};

void TestRunMonitoring::initTestCase()
{
    QVERIFY(dir_.isValid());
    if (real_ffmpeg().isEmpty())
        QSKIP("no FFmpeg on the search path");
    QVERIFY(make_video(path("a.mp4"), 2.0, 25));
    QVERIFY(make_video(path("b.mp4"), 2.0, 25));
    gated_ = write_gated_ffmpeg(dir_.path(), QStringLiteral("out"), path("gate"), real_ffmpeg());
    QVERIFY(!gated_.isEmpty());
}

void TestRunMonitoring::init()
{
    QFile::remove(path("gate"));
    QDir(path("out")).removeRecursively();
}

std::unique_ptr<MainWindow> TestRunMonitoring::start_held_batch()
{
    auto window = std::make_unique<MainWindow>();
    window->ffmpeg = gated_;
    window->_add({path("a.mp4"), path("b.mp4")});
    window->seg_spin->setValue(1);
    window->fast->setChecked(false); // one run a piece, so a run can be held at its gate
    window->out_edit->setText(path("out"));
    window->start_btn->click();
    return window;
}

void TestRunMonitoring::cancel_during_a_batch()
{
    const auto window = start_held_batch();
    QTRY_VERIFY(QFile::exists(first_piece()));
    QVERIFY(window->worker && window->worker->isRunning());
    QVERIFY(!window->start_btn->isEnabled());
    QVERIFY(window->cancel_btn->isEnabled());
    QTRY_COMPARE(window->count_lbl->text(), QStringLiteral("0/2"));

    {
        BoxAnswerer boxes({QStringLiteral("Ok")});
        const QString log_before = window->log->toPlainText();
        window->_clear();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("提示"));
        QCOMPARE(boxes.seen.first().text, QStringLiteral("任务进行中，无法清空。"));
        QCOMPARE(window->files.size(), 2);
        QCOMPARE(window->table->rowCount(), 2);
        QCOMPARE(window->log->toPlainText(), log_before);
    }

    BoxAnswerer boxes;
    window->cancel_btn->click();
    QCOMPARE(log_lines(*window).last(), QStringLiteral("已请求取消…"));
    QFile(path("gate")).open(QIODevice::WriteOnly);
    QTRY_VERIFY_WITH_TIMEOUT(window->start_btn->isEnabled(), 60000);

    // The piece at work is finished; nothing after it starts.
    const QStringList lines = log_lines(*window);
    QVERIFY(lines.contains(QStringLiteral("✔ a.mp4 → 成功 1 / 失败 0")));
    QVERIFY(!lines.contains(QStringLiteral("✔ b.mp4 → 成功 1 / 失败 0")));
    QCOMPARE(lines.last(), QStringLiteral("任务结束：已取消"));
    QCOMPARE(QDir(path("out")).entryList(QDir::Files), QStringList{QStringLiteral("a_part001.mp4")});
    QCOMPARE(window->bar->value(), 0);
    QVERIFY(!window->cancel_btn->isEnabled());
    QVERIFY(boxes.seen.isEmpty());

    // With the batch over, cancelling does nothing and clearing works.
    window->_cancel();
    QCOMPARE(log_lines(*window).last(), QStringLiteral("任务结束：已取消"));
    window->_clear();
    QVERIFY(window->files.isEmpty());
}

void TestRunMonitoring::closing_during_a_batch_ends_it()
{
    auto window = start_held_batch();
    QTRY_VERIFY(QFile::exists(first_piece()));
    QVERIFY(window->worker && window->worker->isRunning());
    QPointer<SplitWorker> worker = window->worker;

    BoxAnswerer boxes;
    window->close();
    QVERIFY(!worker->isRunning());
    QVERIFY(!QFile::exists(first_piece()));
    QVERIFY(!QFile::exists(path("out/b_part001.mp4")));

    // Signals the worker sent on its way out change nothing and open no box.
    QTest::qWait(100);
    QVERIFY(boxes.seen.isEmpty());
    window.reset();
    QVERIFY(!worker);
}

QTEST_MAIN(TestRunMonitoring)
#include "test_run_monitoring.moc"
