/*
 * Checks the batch worker thread at two levels: the plain arithmetic of progress and time left,
 * fed from data tables, and the ending of a live worker by cancel or destruction. The live tests
 * put a gated FFmpeg in front of the real one, so a run that writes a piece stays alive until the
 * gate file exists, and no test creates it. A piece that disappears has therefore been ended, not
 * finished. The temporary folder, the gated program and the two sources are made once in
 * initTestCase and shared, so a test that waits for new pieces first empties the output folder.
 */
#include "child_watch.h"
#include "gated_ffmpeg.h"
#include "media.h"
#include "batch_progress.h"
#include "file_cut.h"
#include "split_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// Builds one cell of the records column. An empty status gives no record at all, which stands for
// a task that has not reported yet; a status alone gives a record whose counters are zero.
std::optional<TaskProgress> record(std::optional<TaskStatus> status, int total = 0, int current = 0, int pct = 0,
                                   int success = 0)
{
    if (!status)
        return std::nullopt;
    TaskProgress progress;
    progress.status = *status;
    progress.total = total;
    progress.current = current;
    progress.current_pct = pct;
    progress.success = success;
    return progress;
}

constexpr auto running = TaskStatus::running;
constexpr auto completed = TaskStatus::completed;
const std::optional<TaskStatus> none;

// Files of 3 s cut into three 1 s pieces each, re-encoded: one run a piece, so a run can
// be held at its gate.
BatchRequest three_piece_batch(const QStringList &sources, const QString &outdir, const QString &ffmpeg)
{
    BatchRequest request;
    // The list index becomes the file's number, which one_done later reports first: 0 for the
    // first source.
    for (int i = 0; i < sources.size(); ++i)
        request.files.append({i, {sources.at(i), 0.0, QFileInfo(sources.at(i)).size()}, std::nullopt});
    request.settings.segment_duration = 1;
    request.settings.fast_mode = false;
    request.settings.output_dir = outdir;
    request.ffmpeg_path = ffmpeg;
    return request;
}

// Every file in the folder, the hidden working names of pieces at work among them.
QStringList files_in(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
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

    // Holds the gate, the gated program, the sources and the output folder; gate() and outdir()
    // are worked out from it on each call.
    QTemporaryDir dir_;
    QString gated_;
    QStringList sources_;
};

void TestSplitWorker::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Runs that write a piece wait at the gate; probing and listing reach the real FFmpeg.
    gated_ = write_gated_ffmpeg(dir_.path(), QStringLiteral("*/out/*"), gate(), real_ffmpeg());
    QVERIFY(!gated_.isEmpty());
    for (const QString &name : {QStringLiteral("w000.mp4"), QStringLiteral("w001.mp4")}) {
        sources_.append(dir_.filePath(name));
        QVERIFY(make_video(sources_.last(), 3, 25, false));
    }
}

void TestSplitWorker::poll_arithmetic_data()
{
    QTest::addColumn<QList<QList<double>>>("pieces"); // each task's piece lengths in seconds
    QTest::addColumn<QList<std::optional<TaskProgress>>>("records"); // one per task; absent: none yet
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("percent");
    // Index of the task at work, or -1 when there is none: 1 in the first row, whose second task
    // is running.
    QTest::addColumn<int>("running");

    const QList<double> four_tens = {10, 10, 10, 10};
    // The finished task gives 10 s, the running one its first piece whole and half of its second.
    // 25 of 70 s is 35.7 %, and the expected 35 shows that the share is rounded down.
    QTest::newRow("task 2 of 3 at its 2nd piece of 4 at 50 %: 10 + 15 of 70 s")
        << QList<QList<double>>{{10}, four_tens, {20}}
        << QList<std::optional<TaskProgress>>{record(completed), record(running, 4, 2, 50, 1), record(none)} << 1 << 35 << 1;
    // Two pieces through give 10 of 510 s, 1.96 %, so 1; counted by pieces it would read 66.
    QTest::newRow("a very long last piece just begun is not the end")
        << QList<QList<double>>{{5, 5, 500}} << QList<std::optional<TaskProgress>>{record(running, 3, 3, 0, 2)} << 0 << 1 << 0;
    // 10 s plus 60 % of 500 s is 310 of 510 s, 60.8 %, so 60.
    QTest::newRow("the long piece at 60 %")
        << QList<QList<double>>{{5, 5, 500}} << QList<std::optional<TaskProgress>>{record(running, 3, 3, 60, 2)} << 0 << 60 << 0;
    QTest::newRow("every piece through but the file still running: never 100")
        << QList<QList<double>>{{5, 5}} << QList<std::optional<TaskProgress>>{record(running, 2, 2, 99, 2)} << 0 << 99 << 0;
    // One success covers the current piece, so it counts as 10 of 20 s; adding 97 % of it again
    // would give 98.
    QTest::newRow("a finished piece counts whole, not by its last percentage")
        << QList<QList<double>>{{10, 10}} << QList<std::optional<TaskProgress>>{record(running, 2, 1, 97, 1)} << 0 << 50 << 0;
    QTest::newRow("all three final statuses count as finished")
        << QList<QList<double>>{{1}, {1}, {1}}
        << QList<std::optional<TaskProgress>>{record(completed), record(TaskStatus::failed), record(TaskStatus::cancelled)} << 3 << 100 << -1;
    QTest::newRow("missing fields")
        << QList<QList<double>>{four_tens, four_tens}
        << QList<std::optional<TaskProgress>>{record(none), record(running)} << 0 << 0 << 1;
    QTest::newRow("nothing begun") << QList<QList<double>>{{1}, {1}} << QList<std::optional<TaskProgress>>{record(none), record(none)}
                                   << 0 << 0 << -1;
}

void TestSplitWorker::poll_arithmetic()
{
    QFETCH(QList<QList<double>>, pieces);
    QFETCH(QList<std::optional<TaskProgress>>, records);
    QFETCH(int, done);
    QFETCH(int, percent);
    // This local number hides the file's status constant of the same name for the rest of the
    // function.
    QFETCH(int, running);

    QList<SplitTask> tasks;
    QMap<QString, TaskProgress> store;
    for (int i = 0; i < records.size(); ++i) {
        SplitTask task;
        task.task_id = QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0'));
        double at = 0;
        // Lays the pieces end to end from 0, so lengths 5, 5, 500 become 0–5, 5–10 and 10–510.
        for (const double length : pieces.at(i)) {
            task.segments.append({at, at + length, PieceLabel::body});
            at += length;
        }
        tasks.append(task);
        // A task without a record gets no key in the store, which is how a file not yet begun
        // looks to batch_progress.
        if (records.at(i))
            store.insert(task.task_id, *records.at(i));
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
    // The time left is elapsed × (1 − fraction) / fraction: 2 × 0.95 / 0.05 = 38 s. Likewise 3 ×
    // 99 = 297 s is 4 min 57 s, and 1800 × 3 = 5400 s is 1 h 30 min.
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
    // The gate must be shut and the folder empty before the start: a piece left by an earlier row
    // would satisfy the wait for a new one below.
    QFile::remove(gate());
    QDir(outdir()).removeRecursively();
    SplitWorker worker(three_piece_batch(sources_.mid(0, tasks), outdir(), gated_), nullptr);
    // The spies are connected before start(), as the worker may emit as soon as its thread runs.
    QSignalSpy one_done(&worker, &SplitWorker::one_done);
    QSignalSpy all_done(&worker, &SplitWorker::all_done);
    worker.start();
    QTRY_VERIFY(!files_in(outdir()).isEmpty());
    // Piece 1 at work, and piece 2 beside it where there are two cores: both held.
    QTRY_COMPARE(child_process_count(), two_pieces_at_a_time() ? 2 : 1);

    // The gate stays shut: only ending the child can end the piece.
    worker.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(child_process_count(), 0, 10000);
    QTRY_COMPARE(all_done.size(), 1);
    QVERIFY(worker.wait(10000));

    // With two files the second is not begun: one end is reported, for file 0, and the pieces cut
    // off count neither as successes nor as failures.
    QCOMPARE(one_done.size(), 1);
    QCOMPARE(one_done.first(), (QVariantList{0, QStringLiteral("成功 0 / 失败 0")}));
    QCOMPARE(all_done.first(), (QVariantList{true, QStringLiteral("已取消")}));
    QCOMPARE(files_in(outdir()), QStringList());
}

void TestSplitWorker::cancel_before_the_first_file()
{
    SplitWorker worker(three_piece_batch(sources_.mid(0, 1), outdir(), gated_), nullptr);
    QSignalSpy one_done(&worker, &SplitWorker::one_done);
    QSignalSpy all_done(&worker, &SplitWorker::all_done);
    QSignalSpy events(&worker, &SplitWorker::batch_event);
    // A cancel given before start() must still hold once the thread runs.
    worker.cancel();
    worker.start();
    // No event loop runs while wait() blocks, yet the spies are filled: QSignalSpy connects
    // directly and records in the emitting thread.
    QVERIFY(worker.wait(10000));
    QCOMPARE(one_done.size(), 0);
    QCOMPARE(all_done.size(), 1);
    QCOMPARE(all_done.first(), (QVariantList{true, QStringLiteral("已取消")}));
    QCOMPARE(events.size(), 1); // the batch's end, nothing before it
}

void TestSplitWorker::abort_ends_the_child_and_removes_its_piece()
{
    QFile::remove(gate());
    QDir(outdir()).removeRecursively();
    // Held by pointer so the test can destroy it while it runs; the spy keeps its records after
    // the sender is gone.
    auto worker = std::make_unique<SplitWorker>(three_piece_batch(sources_, outdir(), gated_), nullptr);
    QSignalSpy all_done(worker.get(), &SplitWorker::all_done);
    worker->start();
    QTRY_VERIFY(!files_in(outdir()).isEmpty());

    // Destroying a running worker must end it, not the process.
    worker.reset();
    // Checked at once, without a retry: the destructor may return only when the thread has ended
    // and its working files are removed.
    QCOMPARE(files_in(outdir()), QStringList());
    QCOMPARE(all_done.size(), 1);
    QCOMPARE(all_done.first().first().toBool(), true);
}

QTEST_MAIN(TestSplitWorker)
#include "test_split_worker.moc"
