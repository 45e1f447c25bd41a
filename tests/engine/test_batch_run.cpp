#include "batch_run.h"
#include "media.h"
#include "require_ffmpeg.h"
#include "stop_later.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

// A batch cut as the window and the command line cut it: short files copied side by side,
// each reported in turn as if it had been cut alone.
class TestBatchRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void which_files_are_cut_alongside_data();
    void which_files_are_cut_alongside();
    void files_cut_alongside_report_in_turn();
    void a_stop_leaves_only_reported_pieces();

private:
    QTemporaryDir dir_;
    QStringList clips_; // 3 s each, a keyframe every second
};

namespace {

BatchRequest batch_of(const QStringList &paths, const QString &output_dir)
{
    BatchRequest request;
    for (int i = 0; i < paths.size(); ++i)
        request.files.append(BatchFile{i, {paths[i], 0.0, QFileInfo(paths[i]).size()}, std::nullopt});
    request.settings.segment_duration = 1;
    request.settings.output_dir = output_dir;
    request.ffmpeg_path = real_ffmpeg();
    return request;
}

// Each task's events in the order the batch handed them on; false at the first event of a
// task that came before the task before it had ended.
struct EventOrder {
    QList<int> started;   // task numbers in the order they started
    QList<int> ended;     // and ended
    bool in_turn = true;

    void take(const BatchEvent &event)
    {
        const auto *report = std::get_if<TaskReport>(&event);
        if (!report)
            return;
        if (std::holds_alternative<TaskStarted>(report->event))
            started.append(report->task);
        if (std::holds_alternative<TaskEnded>(report->event))
            ended.append(report->task);
        // Every event belongs to the last task started, which the one before has ended.
        in_turn = in_turn && !started.isEmpty() && report->task == started.last()
                  && ended.size() >= started.size() - 1;
    }
};

// The pieces of `summary` that were written, by file name.
QSet<QString> written(const BatchSummary &summary)
{
    QSet<QString> names;
    for (const FileSummary &file : summary.files) {
        for (const SegmentResult &result : file.results) {
            if (result.success)
                names.insert(QFileInfo(result.path).fileName());
        }
    }
    return names;
}

QSet<QString> files_in(const QString &folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    return QSet<QString>(names.begin(), names.end());
}

} // namespace

void TestBatchRun::initTestCase()
{
    REQUIRE_FFMPEG();
    QVERIFY(dir_.isValid());
    for (int i = 1; i <= 6; ++i) {
        clips_.append(dir_.filePath(QStringLiteral("clip%1.mp4").arg(i)));
        QVERIFY(make_video(clips_.last(), 3, 25));
    }
}

void TestBatchRun::which_files_are_cut_alongside_data()
{
    QTest::addColumn<bool>("fast");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<bool>("large"); // the next file is over 256 MB
    QTest::addColumn<bool>("alongside");
    QTest::newRow("short files copied") << true << false << false << true;
    QTest::newRow("re-encoded") << false << false << false << false;
    QTest::newRow("cut on the frames asked for") << true << true << false << false;
    QTest::newRow("a long file next") << true << false << true << false;
}

void TestBatchRun::which_files_are_cut_alongside()
{
    QFETCH(bool, fast);
    QFETCH(bool, smart);
    QFETCH(bool, large);
    QFETCH(bool, alongside);
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("film.mkv"));
    QFile film(big);
    QVERIFY(film.open(QIODevice::WriteOnly) && film.resize(300LL << 20)); // sparse: only its size counts
    SplitTask current;
    current.filepath = clips_.first();
    current.segments = {{0.0, 1.0, PieceLabel::body}, {1.0, 2.0, PieceLabel::body}};
    current.fast_mode = fast;
    current.smart = smart;
    SplitTask next = current;
    next.filepath = large ? big : clips_.last();
    QCOMPARE(cut_alongside(current, next), alongside);
}

void TestBatchRun::files_cut_alongside_report_in_turn()
{
    REQUIRE_FFMPEG();
    const QString out = dir_.filePath(QStringLiteral("together"));
    EventOrder order;
    const BatchSummary summary =
        run_batch(batch_of(clips_, out), [&](const BatchEvent &event) { order.take(event); }, StopRequest());
    QCOMPARE(summary.status, BatchStatus::completed);
    QCOMPARE(order.started, QList<int>({0, 1, 2, 3, 4, 5}));
    QCOMPARE(order.ended, order.started);
    QVERIFY(order.in_turn);
    // Every piece checked and under its own name, no work file left in the shared folder.
    QCOMPARE(summary.pieces_written(), 6 * 3);
    QSet<QString> expected = written(summary);
    for (int i = 1; i <= 6; ++i)
        expected.insert(QStringLiteral(".xiujian-clip%1.json").arg(i));
    QCOMPARE(files_in(out), expected);
    for (int i = 1; i <= 6; ++i) {
        int frames = 0;
        for (int n = 1; n <= 3; ++n)
            frames += video_frames(QStringLiteral("%1/clip%2_part%3.mp4").arg(out).arg(i).arg(n, 3, 10, QLatin1Char('0')));
        QCOMPARE(frames, 75);
    }
}

void TestBatchRun::a_stop_leaves_only_reported_pieces()
{
    REQUIRE_FFMPEG();
    // A long first file: the short one after it is cut beside it and done before it ends.
    const QString minute = dir_.filePath(QStringLiteral("minute.mp4"));
    QVERIFY(make_video(minute, 60, 25));
    const QStringList files = QStringList{minute} + clips_;
    for (const bool at_first_end : {true, false}) {
        const QString out = dir_.filePath(at_first_end ? QStringLiteral("stopped at the first end")
                                                       : QStringLiteral("stopped midway"));
        StopRequest stop;
        EventOrder order;
        BatchSummary summary;
        {
            std::optional<StopLater> later;
            if (!at_first_end)
                later.emplace(*stop.flag(), std::chrono::milliseconds(300));
            summary = run_batch(batch_of(files, out), [&](const BatchEvent &event) {
                order.take(event);
                if (at_first_end && order.ended == QList<int>{0})
                    stop.cancel();
            }, stop);
        }
        QVERIFY(order.in_turn);
        // A file whose cut had begun beside the one stopped is reported too, with what it wrote.
        QCOMPARE(order.ended, order.started);
        if (at_first_end)
            QCOMPARE(order.started, QList<int>({0, 1}));
        QSet<QString> pieces = files_in(out);
        pieces.removeIf([](const QString &name) { return name.endsWith(QLatin1String(".json")); });
        QCOMPARE(pieces, written(summary));
    }
}

QTEST_GUILESS_MAIN(TestBatchRun)
#include "test_batch_run.moc"
