/*
 * Runs child programs through run_awaited, which returns the collected output, and run_by_lines,
 * which hands over each line as it comes, and checks how both report success, failure, time limits
 * and stops. LineSplitter is tested alone with hand-made chunks. Most child runs use a fake FFmpeg
 * whose behaviour is chosen by FAKE_FFMPEG_MODE, so a test sets that variable before the run and
 * clears it afterwards, or the next child would inherit it.
 */
#include "child_watch.h"
#include "media.h"
#include "require_ffmpeg.h"
#include "tool_run.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <thread>

class TestToolRun : public QObject {
    Q_OBJECT

private slots:
    void splitter_data();
    void splitter();
    void awaited_collects_both_streams();
    void awaited_time_limit_ends_the_child();
    void missing_program_does_not_start();
    void lines_arrive_with_invalid_bytes_replaced();
    void exit_status_and_crash();
    void output_lines_arrive_beside_error_lines();
    void stop_flag_ends_the_child();
    void ending_a_wrapper_ends_its_whole_tree_data();
    void ending_a_wrapper_ends_its_whole_tree();
};

void TestToolRun::splitter_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("lf cr crlf") << QByteArrayList{"a\nb\rc\r\nd"} << QStringList{"a", "b", "c", "d"};
    // A CR ends its line at once, so the LF opening the next chunk must be swallowed as the rest
    // of the same break. The last chunk is then one CRLF of its own, which gives the blank third
    // line.
    QTest::newRow("crlf split across chunks") << QByteArrayList{"a\r", "\nb\r", "\r\n"}
                                              << QStringList{"a", "b", ""};
    QTest::newRow("utf-8 split across chunks") << QByteArrayList{"\xe5\xb2", "\xab\xe5\x89\xaa\n"}
                                               << QStringList{QString::fromUtf8("岫剪")};
    QTest::newRow("blank lines kept") << QByteArrayList{"\n\n x \n"} << QStringList{"", "", " x "};
    QTest::newRow("status lines end at cr") << QByteArrayList{"time=1\rtime=2\r", "time=3"}
                                            << QStringList{"time=1", "time=2", "time=3"};
    // The line is far longer than the splitter's limit: the first half-limit of bytes and the last
    // quarter-limit survive, and the z bytes between are dropped. The time at the very end
    // therefore still reaches the reader.
    const QByteArray start = "frame=1 " + QByteArray(LineSplitter::max_line_bytes, 'x');
    const QByteArray end = QByteArray(LineSplitter::max_line_bytes, 'y') + " time=00:00:07.00";
    const QString kept = QString::fromLatin1(start.left(LineSplitter::max_line_bytes / 2))
                         + QString::fromLatin1(end.right(LineSplitter::max_line_bytes / 4));
    QTest::newRow("endless line keeps its start and end")
        << QByteArrayList{start, QByteArray(100000, 'z'), end + "\nnext"} << QStringList{kept, "next"};
}

void TestToolRun::splitter()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QStringList, lines);
    LineSplitter splitter;
    QStringList got;
    for (const QByteArray &chunk : chunks)
        got += splitter.feed(chunk);
    // Text after the last line break comes out only here, such as the d in the first row.
    if (const auto last = splitter.finish())
        got << *last;
    QCOMPARE(got, lines);
}

void TestToolRun::awaited_collects_both_streams()
{
    REQUIRE_FFMPEG();
    const ToolOutput out = run_awaited({real_ffmpeg(), {"-version"}, true}, 25000);
    QVERIFY(out.started);
    QCOMPARE(out.exit_code, 0);
    QVERIFY(out.standard_output.startsWith("ffmpeg version"));

    // Without the third field set to true, the same command gives back no standard output.
    const ToolOutput discarded = run_awaited({real_ffmpeg(), {"-version"}}, 25000);
    QVERIFY(discarded.standard_output.isEmpty());
}

void TestToolRun::awaited_time_limit_ends_the_child()
{
    qputenv("FAKE_FFMPEG_MODE", "hang");
    QElapsedTimer clock;
    clock.start();
    HangLimit limit(std::chrono::seconds(20));
    const ToolOutput out = run_awaited({fake_ffmpeg(), {"-version"}, true}, 300);
    qunsetenv("FAKE_FFMPEG_MODE");
    QVERIFY(!limit.fired());
    // A run cut off by its limit reports started as false with an error text, just as a program
    // that cannot be launched does.
    QVERIFY(!out.started);
    QVERIFY(!out.error.isEmpty());
    QVERIFY(clock.elapsed() < 20000);
}

void TestToolRun::missing_program_does_not_start()
{
    const ToolOutput out = run_awaited({"/nonexistent/ffmpeg", {"-version"}}, 5000);
    QVERIFY(!out.started);
    QVERIFY(!out.error.isEmpty());

    bool called = false;
    const LineRunEnd end = run_by_lines({"/nonexistent/ffmpeg", {}}, [&](const QString &) { called = true; });
    QVERIFY(end.failed);
    QVERIFY(!end.error.isEmpty());
    QVERIFY(!called);
}

void TestToolRun::lines_arrive_with_invalid_bytes_replaced()
{
    qputenv("FAKE_FFMPEG_MODE", "invalid");
    QStringList lines;
    const LineRunEnd end = run_by_lines({fake_ffmpeg(), {}}, [&](const QString &l) { lines << l; });
    qunsetenv("FAKE_FFMPEG_MODE");
    QVERIFY(!end.failed);
    QCOMPARE(end.exit_code, 0);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].contains(QChar(0xFFFD)));
    QCOMPARE(lines[1], QString("time=00:00:01.50 ok"));
}

void TestToolRun::exit_status_and_crash()
{
    qputenv("FAKE_FFMPEG_MODE", "exit:3");
    QStringList lines;
    LineRunEnd end = run_by_lines({fake_ffmpeg(), {}}, [&](const QString &l) { lines << l; });
    QVERIFY(!end.failed);
    QCOMPARE(end.exit_code, 3);
    QCOMPARE(lines.first(), QString("err one"));
    QVERIFY(lines.last().startsWith("frame=1 time=00:00:01.00"));

    // This overwrites the mode of the first run, so one unset at the end is enough.
    qputenv("FAKE_FFMPEG_MODE", "crash");
    end = run_by_lines({fake_ffmpeg(), {}}, [](const QString &) {});
    qunsetenv("FAKE_FFMPEG_MODE");
    // A crash counts as a run that ended, not as one that failed: failed stays false and crashed
    // tells the difference.
    QVERIFY(!end.failed);
    QVERIFY(end.crashed);
    QCOMPARE(exit_status_text(end.exit_code, end.crashed), QStringLiteral("信号 11（SIGSEGV）"));
}

void TestToolRun::output_lines_arrive_beside_error_lines()
{
    qputenv("FAKE_FFMPEG_MODE", "both");
    QStringList errors;
    QStringList outputs;
    const LineRunEnd end = run_by_lines(
        {fake_ffmpeg(), {}}, [&](const QString &l) { errors << l; }, nullptr,
        [&](const QString &l) { outputs << l; });
    qunsetenv("FAKE_FFMPEG_MODE");
    QCOMPARE(end.exit_code, 0);
    QCOMPARE(errors, QStringList({"to error"}));
    QCOMPARE(outputs, QStringList({"out 1", "out 2"}));
}

void TestToolRun::stop_flag_ends_the_child()
{
    qputenv("FAKE_FFMPEG_MODE", "hang");
    // The flag is already up before either run begins, so both must notice it without a change to
    // wait for.
    std::atomic<bool> stop{true};
    QElapsedTimer clock;
    clock.start();
    HangLimit limit(std::chrono::seconds(20));
    const LineRunEnd end = run_by_lines({fake_ffmpeg(), {}}, [](const QString &) {}, &stop);
    QVERIFY(end.failed);
    QCOMPARE(end.error, stopped_text());
    // With a limit of ten minutes, only the stop flag can end this run within the 20 s allowed.
    const ToolOutput awaited = run_awaited({fake_ffmpeg(), {}, false, &stop}, 600000);
    qunsetenv("FAKE_FFMPEG_MODE");
    QVERIFY(!limit.fired());
    QVERIFY(!awaited.started);
    QCOMPARE(awaited.error, stopped_text());
    QVERIFY(clock.elapsed() < 20000);
}

void TestToolRun::ending_a_wrapper_ends_its_whole_tree_data()
{
    QTest::addColumn<bool>("by_stop_flag");
    QTest::newRow("run_by_lines stopped") << true;
    QTest::newRow("run_awaited past its time limit") << false;
}

void TestToolRun::ending_a_wrapper_ends_its_whole_tree()
{
    QFETCH(bool, by_stop_flag);
    QTemporaryDir dir;
    // A wrapper as package managers ship them: it runs FFmpeg and waits, without exec.
    const QString wrapper = dir.filePath("ffmpeg");
    // The exit line keeps FFmpeg from being the last command, which some shells run in place of
    // themselves; then there would be no tree to end.
    QVERIFY(write_program(wrapper, "#!/bin/sh\n\"$XIUJIAN_WRAPPED\" \"$@\"\nexit $?\n"));

    // A fresh id per run keeps processes of other runs out of the count and out of reach of the
    // kill below.
    const QByteArray marker = "xiujian-tree-" + QUuid::createUuid().toByteArray(QUuid::Id128);
    qputenv("XIUJIAN_WRAPPED", fake_ffmpeg().toLocal8Bit());
    qputenv("XIUJIAN_TREE_MARKER", marker);
    qputenv("FAKE_FFMPEG_MODE", "hang");
    // Runs on each way out, including a failed check, so a child that survived does not hang on
    // after the test.
    const auto cleanup = qScopeGuard([&] {
        qunsetenv("FAKE_FFMPEG_MODE");
        qunsetenv("XIUJIAN_TREE_MARKER");
        qunsetenv("XIUJIAN_WRAPPED");
        for (const qint64 pid : processes_marked(marker))
            ::kill(pid_t(pid), SIGKILL);
    });

    // The wrapper and the fake FFmpeg under it must both run before the run is ended.
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<qsizetype> most_seen{0};
    std::thread watcher([&] {
        while (!done) {
            const qsizetype seen = processes_marked(marker).size();
            most_seen = std::max(most_seen.load(), seen);
            // In the stop row the run is ended once two marked processes are seen; the other row
            // does not pass the flag on and relies on its 1.5 s limit.
            stop = seen >= 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const ToolRun run{wrapper, {QString::fromLatin1(marker)}};
    const bool ended = by_stop_flag ? run_by_lines(run, [](const QString &) {}, &stop).failed
                                    : !run_awaited(run, 1500).started;
    // The thread must be joined before the first check: a failing QVERIFY returns, and destroying
    // a thread still joinable ends the whole program.
    done = true;
    watcher.join();

    QVERIFY(ended);
    // Without this, an empty process list below could also mean that the tree never came up.
    QVERIFY(most_seen >= 2);
    // SIGKILL is delivered at once, but the kernel needs a moment to tear a process down.
    QTRY_VERIFY_WITH_TIMEOUT(processes_marked(marker).isEmpty(), 5000);
}

QTEST_GUILESS_MAIN(TestToolRun)
#include "test_tool_run.moc"
