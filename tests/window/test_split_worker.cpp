#include "gated_ffmpeg.h"
#include "split_worker.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

TaskProgress record(const QString &status, int total = 0, int current = 0, int pct = 0)
{
    TaskProgress progress;
    progress.status = status;
    progress.total = total;
    progress.current = current;
    progress.current_pct = pct;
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
    void cancel_lets_the_piece_at_work_finish_data();
    void cancel_lets_the_piece_at_work_finish();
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
    gated_ = write_gated_ffmpeg(dir_.path(), QStringLiteral("out"), gate());
    QVERIFY(!gated_.isEmpty());
}

void TestSplitWorker::poll_arithmetic_data()
{
    QTest::addColumn<QList<TaskProgress>>("records"); // one per task; empty status: none yet
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("percent");

    QTest::newRow("worked example: 2nd of 4 pieces at 50 % on task 2 of 3")
        << QList<TaskProgress>{record("completed"), record("running", 4, 2, 50), record("")} << 1 << 54;
    QTest::newRow("one piece running counts whole and is clamped")
        << QList<TaskProgress>{record("running", 1, 1, 0)} << 0 << 100;
    QTest::newRow("all three final statuses count as finished")
        << QList<TaskProgress>{record("completed"), record("failed"), record("cancelled")} << 3 << 100;
    QTest::newRow("a later running record replaces the share of an earlier one")
        << QList<TaskProgress>{record("running", 1, 1, 0), record("running", 4, 1, 0)} << 0 << 12;
    QTest::newRow("other statuses and missing fields")
        << QList<TaskProgress>{record("paused", 4, 3, 0), record("running")} << 0 << 0;
    QTest::newRow("nothing begun") << QList<TaskProgress>{record(""), record("")} << 0 << 0;
}

void TestSplitWorker::poll_arithmetic()
{
    QFETCH(QList<TaskProgress>, records);
    QFETCH(int, done);
    QFETCH(int, percent);

    QList<SplitTask> tasks;
    ProgressStore store;
    for (int i = 0; i < records.size(); ++i) {
        SplitTask task;
        task.task_id = QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0'));
        tasks.append(task);
        if (!records.at(i).status.isEmpty())
            store.records.insert(task.task_id, records.at(i));
    }
    const BatchProgress progress = batch_progress(tasks, store);
    QCOMPARE(progress.done, done);
    QCOMPARE(progress.total, int(records.size()));
    QCOMPARE(progress.percent, percent);
}

void TestSplitWorker::cancel_lets_the_piece_at_work_finish_data()
{
    QTest::addColumn<int>("tasks");
    QTest::addColumn<QString>("end");
    QTest::newRow("during the first of two files") << 2 << "已取消";
    QTest::newRow("during the last file") << 1 << "全部完成";
}

void TestSplitWorker::cancel_lets_the_piece_at_work_finish()
{
    QFETCH(int, tasks);
    QFETCH(QString, end);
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

    worker.cancel();
    QFile(gate()).open(QIODevice::WriteOnly);
    QTRY_COMPARE(all_done.size(), 1);
    QVERIFY(worker.wait(10000));

    QCOMPARE(one_done.size(), 1);
    QCOMPARE(one_done.first(), (QVariantList{0, QStringLiteral("成功 1 / 失败 0")}));
    QCOMPARE(all_done.first(), (QVariantList{true, end}));
    QVERIFY(!QFile::exists(outdir() + "/w000_part002.mp4"));
    QMutexLocker lock(&worker.store.mutex);
    QCOMPARE(worker.store.records.value("w000").status, QStringLiteral("cancelled"));
    QVERIFY(worker.store.records.value("w000").log.contains(QStringLiteral("已取消。")));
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
