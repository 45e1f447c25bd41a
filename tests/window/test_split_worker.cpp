#include "child_watch.h"
#include "gated_ffmpeg.h"
#include "split_worker.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

TaskProgress record(const QString &status, int total = 0, int current = 0, int pct = 0, int success = 0)
{
    TaskProgress progress;
    progress.status = status;
    progress.total = total;
    progress.current = current;
    progress.current_pct = pct;
    progress.success = success;
    return progress;
}

SplitTask three_piece_task(const QString &id, const QString &outdir)
{
    SplitTask task;
    task.task_id = id;
    task.filepath = QStringLiteral("/sources/%1.mp4").arg(id);
    task.outdir = outdir;
    task.segments = {{0, 1, "body"}, {1, 2, "body"}, {2, 3, "body"}};
    task.fast_mode = false; // one run a piece, so a run can be held at its gate
    task.quality = QStringLiteral("中");
    task.split_mode = QStringLiteral("duration");
    task.extra_log = {QStringLiteral("输出目录：") + outdir};
    return task;
}

} // namespace

class TestSplitWorker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void poll_arithmetic_data();
    void poll_arithmetic();
    void time_left_data();
    void time_left();
    void cancel_ends_the_piece_at_work_data();
    void cancel_ends_the_piece_at_work();
    void cancel_before_the_first_file();
    void abort_ends_the_child_and_removes_its_piece();

private:
    QString gate() const { return dir_.filePath(QStringLiteral("gate")); }
    QString outdir() const { return dir_.filePath(QStringLiteral("out")); }

    QTemporaryDir dir_;
    QString gated_;
};

void TestSplitWorker::initTestCase()
{
    QVERIFY(dir_.isValid());
    gated_ = write_gated_ffmpeg(dir_.path(), QStringLiteral("*/out/*"), gate());
    QVERIFY(!gated_.isEmpty());
}

void TestSplitWorker::poll_arithmetic_data()
{
    QTest::addColumn<QList<QList<double>>>("pieces"); // each task's piece lengths in seconds
    QTest::addColumn<QList<TaskProgress>>("records"); // one per task; empty status: none yet
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("running");

    const QList<double> four_tens = {10, 10, 10, 10};
    QTest::newRow("task 2 of 3 at its 2nd piece of 4 at 50 %: 10 + 15 of 70 s")
        << QList<QList<double>>{{10}, four_tens, {20}}
        << QList<TaskProgress>{record("completed"), record("running", 4, 2, 50, 1), record("")} << 1 << 35 << 1;
    QTest::newRow("a very long last piece just begun is not the end")
        << QList<QList<double>>{{5, 5, 500}} << QList<TaskProgress>{record("running", 3, 3, 0, 2)} << 0 << 1 << 0;
    QTest::newRow("the long piece at 60 %")
        << QList<QList<double>>{{5, 5, 500}} << QList<TaskProgress>{record("running", 3, 3, 60, 2)} << 0 << 60 << 0;
    QTest::newRow("every piece through but the file still running: never 100")
        << QList<QList<double>>{{5, 5}} << QList<TaskProgress>{record("running", 2, 2, 99, 2)} << 0 << 99 << 0;
    QTest::newRow("a finished piece counts whole, not by its last percentage")
        << QList<QList<double>>{{10, 10}} << QList<TaskProgress>{record("running", 2, 1, 97, 1)} << 0 << 50 << 0;
    QTest::newRow("all three final statuses count as finished")
        << QList<QList<double>>{{1}, {1}, {1}}
        << QList<TaskProgress>{record("completed"), record("failed"), record("cancelled")} << 3 << 100 << -1;
    QTest::newRow("other statuses and missing fields")
        << QList<QList<double>>{four_tens, four_tens}
        << QList<TaskProgress>{record("paused", 4, 3, 0), record("running")} << 0 << 0 << 1;
    QTest::newRow("nothing begun") << QList<QList<double>>{{1}, {1}} << QList<TaskProgress>{record(""), record("")}
                                   << 0 << 0 << -1;
}

void TestSplitWorker::poll_arithmetic()
{
    QFETCH(QList<QList<double>>, pieces);
    QFETCH(QList<TaskProgress>, records);
    QFETCH(int, done);
    QFETCH(int, percent);
    QFETCH(int, running);

    QList<SplitTask> tasks;
    ProgressStore store;
    for (int i = 0; i < records.size(); ++i) {
        SplitTask task;
        task.task_id = QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0'));
        double at = 0;
        for (const double length : pieces.at(i)) {
            task.segments.append({at, at + length, QStringLiteral("body")});
            at += length;
        }
        tasks.append(task);
        if (!records.at(i).status.isEmpty())
            store.records.insert(task.task_id, records.at(i));
    }
    const BatchProgress progress = batch_progress(tasks, store);
    QCOMPARE(progress.done, done);
    QCOMPARE(progress.total, int(records.size()));
    QCOMPARE(progress.percent, percent);
    QCOMPARE(progress.running, running);
}

void TestSplitWorker::time_left_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("text"); // empty: no estimate yet

    QTest::newRow("too early to tell") << 0.02 << 2.0 << "";
    QTest::newRow("5 % in 2 s") << 0.05 << 2.0 << "约 38 秒";
    QTest::newRow("after 3 s even at 1 %") << 0.01 << 3.0 << "约 4 分 57 秒";
    QTest::newRow("hours") << 0.25 << 1800.0 << "约 1 小时 30 分";
    QTest::newRow("nothing done") << 0.0 << 60.0 << "";
    QTest::newRow("all done") << 1.0 << 60.0 << "";
}

void TestSplitWorker::time_left()
{
    QFETCH(double, fraction);
    QFETCH(double, elapsed);
    QFETCH(QString, text);
    QCOMPARE(time_left_text(fraction, elapsed).value_or(QString()), text);
}

void TestSplitWorker::cancel_ends_the_piece_at_work_data()
{
    QTest::addColumn<int>("tasks");
    QTest::newRow("during the first of two files") << 2;
    QTest::newRow("during the last file") << 1;
}

void TestSplitWorker::cancel_ends_the_piece_at_work()
{
    QFETCH(int, tasks);
    QFile::remove(gate());
    QDir(outdir()).removeRecursively();
    QList<SplitTask> list;
    for (int i = 0; i < tasks; ++i)
        list.append(three_piece_task(QStringLiteral("w00%1").arg(i), outdir()));

    SplitWorker worker(list, gated_, nullptr);
    QSignalSpy one_done(&worker, &SplitWorker::one_done);
    QSignalSpy all_done(&worker, &SplitWorker::all_done);
    worker.start();
    QTRY_VERIFY(QFile::exists(outdir() + "/w000_part001.mp4"));
    QCOMPARE(child_process_count(), 1);

    // The gate stays shut: only ending the child can end the piece.
    worker.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(child_process_count(), 0, 1000);
    QTRY_COMPARE(all_done.size(), 1);
    QVERIFY(worker.wait(10000));

    QCOMPARE(one_done.size(), 1);
    QCOMPARE(one_done.first(), (QVariantList{0, QStringLiteral("成功 0 / 失败 1")}));
    QCOMPARE(all_done.first(), (QVariantList{true, QStringLiteral("已取消")}));
    QVERIFY(!QFile::exists(outdir() + "/w000_part001.mp4"));
    QVERIFY(!QFile::exists(outdir() + "/w000_part002.mp4"));
    QMutexLocker lock(&worker.store.mutex);
    QCOMPARE(worker.store.records.value("w000").status, QStringLiteral("cancelled"));
    QVERIFY(!worker.store.records.contains("w001"));
}

void TestSplitWorker::cancel_before_the_first_file()
{
    SplitWorker worker({three_piece_task("w000", outdir())}, gated_, nullptr);
    QSignalSpy one_done(&worker, &SplitWorker::one_done);
    QSignalSpy all_done(&worker, &SplitWorker::all_done);
    worker.cancel();
    worker.start();
    QVERIFY(worker.wait(10000));
    QCOMPARE(one_done.size(), 0);
    QCOMPARE(all_done.size(), 1);
    QCOMPARE(all_done.first(), (QVariantList{true, QStringLiteral("已取消")}));
    QVERIFY(worker.store.records.isEmpty());
}

void TestSplitWorker::abort_ends_the_child_and_removes_its_piece()
{
    QFile::remove(gate());
    QDir(outdir()).removeRecursively();
    const QString piece = outdir() + "/w000_part001.mp4";
    auto worker = std::make_unique<SplitWorker>(QList<SplitTask>{three_piece_task("w000", outdir()),
                                                                 three_piece_task("w001", outdir())},
                                                gated_, nullptr);
    QSignalSpy all_done(worker.get(), &SplitWorker::all_done);
    worker->start();
    QTRY_VERIFY(QFile::exists(piece));

    // Destroying a running worker must end it, not the process.
    worker.reset();
    QVERIFY(!QFile::exists(piece));
    QCOMPARE(all_done.size(), 1);
    QCOMPARE(all_done.first().first().toBool(), true);
    QVERIFY(!QFile::exists(outdir() + "/w001_part001.mp4"));
}

QTEST_MAIN(TestSplitWorker)
#include "test_split_worker.moc"
