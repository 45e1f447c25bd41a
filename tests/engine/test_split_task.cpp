/*
 * Runs the splitting task from the outside and checks what it leaves behind: the TaskProgress
 * record, the exact log lines and the files in the output folder. A fake FFmpeg, steered through
 * FAKE_FFMPEG_* environment variables, gives chosen failures and timing; the real one makes cuts
 * whose frames and samples are then counted. The tests share one temporary directory and the two
 * clips made once by initTestCase, so each run needs a folder name of its own, and init clears the
 * variables between tests. Tests that stop or watch a run start it in a second thread and poll the
 * store, or the folder, until the run has reached the wanted point.
 */
#include "split_task.h"

#include "file_cut.h"

#include "ffmpeg_output.h"
#include "piece_command.h"
#include "probe.h"

#include "segment_plan.h"

#include "child_watch.h"
#include "media.h"
#include "require_ffmpeg.h"
#include "task_run.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <cmath>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTest>
#include <thread>

// Makes the enum known to Qt's meta-type system, through which QTest stores a data column and
// QFETCH reads it back.
Q_DECLARE_METATYPE(SplitMode)

namespace {

// The key under which every record_of call looks. A run started with another id would leave
// record_of returning an empty record instead of an error.
const QString task_id = QStringLiteral("w000");

// Returns a copy taken under the store's mutex, so a test thread can look at it while the run goes
// on changing the original. Before the run has made its record, value() gives a
// default-constructed TaskProgress, which lets polling begin at once.
TaskProgress record_of(ProgressStore &store)
{
    QMutexLocker lock(&store.mutex);
    return store.records.value(task_id);
}

// Bounds are in seconds from the start of the source. The label matters beyond the file name: one
// head or tail piece in a plan makes a fast run re-encode its pieces.
Segment piece(double start, double end, PieceLabel label = PieceLabel::body)
{
    return {start, end, label};
}

// Gives -1 when no line matches. Callers test for > 0, which rejects both a missing line and one
// at index 0, where the log's first line belongs.
qsizetype index_starting(const QStringList &log, const QString &prefix)
{
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (log[i].startsWith(prefix))
            return i;
    }
    return -1;
}

// Keeps log order and repeated lines, so the size of the result is a count of how often something
// was logged.
QStringList lines_starting(const QStringList &log, const QString &prefix)
{
    QStringList found;
    for (const QString &line : log) {
        if (line.startsWith(prefix))
            found << line;
    }
    return found;
}

// The three lines that end the log of a run, whether it completed or was stopped. Tests that look
// at the last six log lines rely on there being exactly three here, leaving three for the stopped
// piece and the verdict.
QStringList closing_lines(int success, int fail, const QString &output_dir)
{
    return {QString(40, QLatin1Char('=')),
            QStringLiteral("分割完成：成功 %1 个，失败 %2 个").arg(success).arg(fail),
            QStringLiteral("输出目录: ") + output_dir};
}

// Runs of the stand-in FFmpeg that cut a piece (not the packet listing).
int piece_runs(const QString &calls)
{
    // The fake creates this list when it is first started, so a file that cannot be opened means
    // no runs yet. That lets a test poll the count from before the first FFmpeg begins.
    QFile call_list(calls);
    if (!call_list.open(QIODevice::ReadOnly))
        return 0;
    return int(QString::fromUtf8(call_list.readAll()).split('\n').filter("-y ").size());
}

// A file that cannot be opened gives an empty digest. Comparing before and after therefore also
// works for a source that does not exist: both sides are empty, and they would differ if the run
// had created it.
QByteArray file_digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

const QString reencode_23 =
    QStringLiteral("-c:v libx264 -crf 23 -preset fast -c:a aac -b:a 192k -pix_fmt yuv420p -movflags +faststart");

} // namespace

// QTest calls the private slots in the order declared here: initTestCase once, then init before
// each test function and again before each data row. A slot named like a test with _data added
// supplies its rows. The temporary directory, with everything the tests wrote, goes when this
// object is destroyed.
class TestSplitTask : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Both paths stay empty when no real FFmpeg is found. The clip's 6 s at 25 frames a second
    // make 150 frames, a number that the frame counts below depend on.
    QString video; // 6 s, a keyframe every second, with audio
    QString tone;  // 6 s of AAC audio

    // Only builds a path: nothing is created, and nothing is emptied. The run makes the folder
    // itself, and a name used twice would show the files of the earlier run in the later test's
    // listing.
    QString fresh_dir(const QString &name) const { return dir.filePath(name); }

private slots:
    void initTestCase();
    void init();

    void status_line_time_data();
    void status_line_time();
    void opening_lines_data();
    void opening_lines();
    void whole_log_of_a_file();
    void failed_piece_data();
    void failed_piece();
    void failed_piece_removes_only_what_ffmpeg_wrote();
    void a_full_disk_ends_the_file_at_once_data();
    void a_full_disk_ends_the_file_at_once();
    void failed_seek_decodes_from_the_start_data();
    void failed_seek_decodes_from_the_start();
    void progress_while_running_data();
    void progress_while_running();
    void cancel_before_first_piece();
    void cancel_between_pieces();
    void abort_ends_the_running_piece();
    void output_folder_cannot_be_created();
    void empty_plan();
    void thousandth_piece_has_four_digits();

    void one_pass_stops_data();
    void one_pass_stops();
    void impossible_plan_stops_after_empty_pieces();
    void size_target_is_a_ceiling();

    void real_cuts_data();
    void real_cuts();
    void audio_copy_has_no_video();
    void re_encoded_pieces_two_at_a_time();
    void open_gop_seek_decodes_from_an_earlier_keyframe();
    void seeks_that_keep_missing_go_further_back_at_once();
    void frames_wrong_every_way_fail_the_piece();
    void abandoned_work_files_are_removed();
    void one_piece_holds_the_whole_file_data();
    void one_piece_holds_the_whole_file();
    void cuts_inside_held_pictures();
    void bad_sources_data();
    void bad_sources();
};

void TestSplitTask::initTestCase()
{
    // When a check fails in initTestCase, QTest runs none of the tests, so an unusable temporary
    // directory is reported once here and not by each test in turn.
    QVERIFY(dir.isValid());
    // Sources the fake FFmpeg stands in for: they need only be there.
    for (const char *name : {"in.mp4", "a.mp4", "a.mkv", "a.mov"})
        QVERIFY(write_file(dir.filePath(name), "a source the fake FFmpeg reads"));
    // Without FFmpeg no fixture is made; the tests that need one fail one by one.
    if (real_ffmpeg().isEmpty())
        return;
    video = dir.filePath(QStringLiteral("clip.mp4"));
    tone = dir.filePath(QStringLiteral("tone.m4a"));
    QVERIFY(make_video(video, 6, 25));
    QVERIFY(make_audio(tone, 6));
}

// Environment variables belong to the whole process and are inherited by every child it starts.
// Without this, a mode or gate set for one data row would still steer the fake FFmpeg in the next.
// A new FAKE_FFMPEG_ variable has to be added here as well.
void TestSplitTask::init()
{
    qunsetenv("FAKE_FFMPEG_MODE");
    qunsetenv("FAKE_FFMPEG_CALLS");
    qunsetenv("FAKE_FFMPEG_GATE");
    qunsetenv("FAKE_FFMPEG_TEXT");
    qunsetenv("FAKE_FFMPEG_REAL");
}

// An empty optional stands for a line in which no time may be found. The first row works out as 0
// hours, 1 minute and 2.50 s, so 60 + 2.5 = 62.5.
void TestSplitTask::status_line_time_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<double>>("seconds");
    QTest::newRow("status line")
        << "frame=  50 fps=0.0 q=-1.0 size=  256kB time=00:01:02.50 bitrate= 5.1kbits/s"
        << std::optional<double>(62.5);
    // Hours may have more than two digits: 123 × 3600 = 442800, plus 0.04.
    QTest::newRow("hours past 99") << "time=123:00:00.04" << std::optional<double>(442800.04);
    QTest::newRow("first of two") << "time=00:00:01.00 time=00:00:09.00" << std::optional<double>(1.0);
    // A marker without a usable time does not end the search; the next one in the same line is
    // tried.
    QTest::newRow("N/A, then a time") << "time=N/A x time=00:00:03.25" << std::optional<double>(3.25);
    // The fraction is required: a time in whole seconds counts as no time at all, and so does the
    // negative one in the next row.
    QTest::newRow("no fraction") << "time=00:00:05" << std::optional<double>();
    QTest::newRow("negative") << "time=-00:00:00.02" << std::optional<double>();
    QTest::newRow("N/A") << "size=N/A time=N/A bitrate=N/A" << std::optional<double>();
    QTest::newRow("no marker") << "Stream mapping:" << std::optional<double>();
}

void TestSplitTask::status_line_time()
{
    QFETCH(QString, line);
    QFETCH(std::optional<double>, seconds);
    // The leading :: is needed because the test slot has the same name and would hide the global
    // function inside this class.
    const std::optional<double> found = ::status_line_time(line);
    // Presence is compared first, and a mismatch leaves the test here, so *found below is read
    // only when there is a value. QCOMPARE compares doubles with a relative tolerance, which
    // 442800.04 needs.
    QCOMPARE(found.has_value(), seconds.has_value());
    if (seconds)
        QCOMPARE(*found, *seconds);
}

// Rows for the lines that describe a run before it cuts anything. The source files hold no media;
// just their extension counts, shown in capitals as the format.
void TestSplitTask::opening_lines_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<SplitMode>("mode");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<SegmentPlan>("plan");
    QTest::addColumn<QStringList>("lines"); // after the first line, before the first piece

    // Plain pieces without head or tail, so the only warnings in the rows that use this plan come
    // from the mode.
    const SegmentPlan bodies = {piece(0, 10), piece(10, 20)};
    QTest::newRow("duration, fast") << "a.mp4" << SplitMode::duration << true << "中" << bodies
                                    << QStringList{"模式: 快速（流复制） | 格式: MP4 | 质量: 中"};
    // The log names the quality in effect, not the text that was passed: an unknown name falls
    // back to 中.
    QTest::newRow("equal, slow, an unknown quality is 中")
        << "a.mkv" << SplitMode::equal << false << "超清" << bodies
        << QStringList{"模式: 高级（重编码） | 格式: MKV | 质量: 中"};
    // Manual mode logs the same description for fast and slow. Only fast adds the warning about
    // decoding from 0, as the next row shows by its absence.
    QTest::newRow("manual, fast")
        << "a.mp4" << SplitMode::manual << true << "高" << bodies
        << QStringList{"模式: 手动分割（输出寻址-帧级精确） | 格式: MP4 | 质量: 高",
                       "⚠ 手动分割使用输出寻址，每段从0开始解码以保证帧级精确"};
    QTest::newRow("manual, slow: no warning")
        << "a.mp4" << SplitMode::manual << false << "中" << bodies
        << QStringList{"模式: 手动分割（输出寻址-帧级精确） | 格式: MP4 | 质量: 中"};
    // The first line still says stream copy because fast was asked for; the warning after it tells
    // the user that cutting by size re-encodes anyway.
    QTest::newRow("size, fast")
        << "a.mov" << SplitMode::size << true << "中" << bodies
        << QStringList{"模式: 快速（流复制） | 格式: MOV | 质量: 中",
                       "⚠ 按大小分割需精确控制文件大小，使用重编码 + 目标码率"};
    // Scene mode is the one that states the number of pieces in its mode line and adds a line on
    // how cuts are found. The head piece then brings the re-encoding warning, which comes last.
    QTest::newRow("scene with a head piece, fast")
        << "a.mp4" << SplitMode::scene << true << "中" << SegmentPlan{piece(0, 10, PieceLabel::head), piece(10, 20)}
        << QStringList{"模式: 关键帧分段（智能场景检测） | 共 2 个片段 | 格式: MP4 | 质量: 中",
                       "检测逻辑: 画面差异超过灵敏度阈值即切断，切点多为视频关键帧(I帧)",
                       "⚠ 掐头去尾已启用，全部片段使用重编码（精确切割）"};
    // The warning depends on the label alone, not on there being a second piece or anything really
    // cut off.
    QTest::newRow("one head piece covering the file, equal, fast")
        << "a.mp4" << SplitMode::equal << true << "中" << SegmentPlan{piece(0, 20, PieceLabel::head)}
        << QStringList{"模式: 快速（流复制） | 格式: MP4 | 质量: 中",
                       "⚠ 掐头去尾已启用，全部片段使用重编码（精确切割）"};
}

// Runs a plan with a fake that exits without writing a file, since only the lines before the first
// piece matter. The pieces fail, and that is not checked here.
void TestSplitTask::opening_lines()
{
    QFETCH(QString, source);
    QFETCH(SplitMode, mode);
    QFETCH(bool, fast);
    QFETCH(QString, quality);
    QFETCH(SegmentPlan, plan);
    QFETCH(QStringList, lines);

    qputenv("FAKE_FFMPEG_MODE", "silent");
    ProgressStore store;
    run_split_task(task_id, dir.filePath(source), fresh_dir("opening"), plan, fast, quality, false,
                   fake_ffmpeg(), store, mode);
    const QStringList log = record_of(store).log;
    // The opening ends at whichever comes first, a piece line or a command line. With that line at
    // index 3, mid(1, 2) takes the lines at 1 and 2, leaving out the count of pieces at index 0.
    // Both indices are checked first, because a -1 from either would spoil the length.
    const qsizetype first_piece = index_starting(log, "片段 ");
    const qsizetype first_command = index_starting(log, "  CMD: ");
    QVERIFY(first_piece > 0 && first_command > 0);
    QCOMPARE(log.mid(1, std::min(first_piece, first_command) - 1), lines);
}

// Pins down the complete log, record and folder of one successful run, so any change to wording,
// order or file names shows up here. The plan has a head and a tail, which makes every piece
// re-encoded although fast is asked for.
void TestSplitTask::whole_log_of_a_file()
{
    REQUIRE_FFMPEG();
    const QString out = fresh_dir("whole");
    const SegmentPlan plan = {piece(0, 1, PieceLabel::head), piece(1, 3.5), piece(3.5, 5), piece(5, 6, PieceLabel::tail)};
    ProgressStore store;
    run_split_task(task_id, video, out, plan, true, "中", false, real_ffmpeg(), store, SplitMode::duration,
                   {"输出目录：" + out});

    const TaskProgress record = record_of(store);
    QCOMPARE(record.results.size(), 4);
    // The size of an encoded file depends on the encoder, so the expected line is built from the
    // recorded size. That size is in turn compared with the file on disk below.
    const auto written = [&](int i) { return "  -> 成功 (" + format_size(record.results[i].size) + ")"; };
    const QString cmd = "  CMD: " + real_ffmpeg() + " -y -progress pipe:2 -nostats ";
    // Bounds are shown in whole seconds, cut down and not rounded: 3.5 appears as 00:00:03. The
    // length keeps one decimal, 3.5 - 1 = 2.5. Numbers in names follow the place in the plan, so
    // the piece after the head is part002 and no part001 exists.
    QStringList expected = {
        "开始分割：共 4 个片段",
        "输出目录：" + out,
        "模式: 快速（流复制） | 格式: MP4 | 质量: 中",
        "⚠ 掐头去尾已启用，全部片段使用重编码（精确切割）",
        "片段 1/4: [片头] 00:00:00 - 00:00:01 (时长1.0s) -> clip_head.mp4 (重编码-精确切割)",
        cmd,
        written(0),
        "片段 2/4: 00:00:01 - 00:00:03 (时长2.5s) -> clip_part002.mp4 (重编码-精确切割)",
        cmd,
        written(1),
        "片段 3/4: 00:00:03 - 00:00:05 (时长1.5s) -> clip_part003.mp4 (重编码-精确切割)",
        cmd,
        written(2),
        "片段 4/4: [片尾] 00:00:05 - 00:00:06 (时长1.0s) -> clip_tail.mp4 (重编码-精确切割)",
        cmd,
        written(3),
    };
    expected += closing_lines(4, 0, out);

    // Commands are proven elsewhere: here only that each is logged where it runs.
    QStringList log = record.log;
    // Each command is cut back to its fixed beginning, so the comparison still proves that one was
    // logged between a piece's line and its result, without tying this test to the encoder
    // options.
    for (QString &line : log) {
        if (line.startsWith(cmd))
            line = cmd;
    }
    QCOMPARE(log, expected);
    QCOMPARE(record.status, TaskStatus::completed);
    QCOMPARE(record.total, 4);
    QCOMPARE(record.current, 4);
    QCOMPARE(record.current_pct, 100);
    QCOMPARE(record.success, 4);
    QCOMPARE(record.fail, 0);
    QCOMPARE(record.output_dir, out);
    // Written in plan order, which is also name order. The folder listing at the end relies on
    // that: sorted by name, it has the dot file first and then this same list.
    const QStringList names = {"clip_head.mp4", "clip_part002.mp4", "clip_part003.mp4", "clip_tail.mp4"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(record.results[i].name, names[i]);
        QCOMPARE(record.results[i].path, out + '/' + names[i]);
        QCOMPARE(record.results[i].size, QFileInfo(out + '/' + names[i]).size());
        QVERIFY(record.results[i].success);
    }
    // Nothing but the pieces and the record of them is left in the folder.
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name), QStringList({".xiujian-clip.json"}) + names);
}

// Each row is one way for FFmpeg to fail, with the lines the log must give as the reason. Where
// the mode has a number after the colon, it is the exit code expected in the log.
void TestSplitTask::failed_piece_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("startable");
    QTest::addColumn<QStringList>("lines"); // between CMD and "  -> 失败!"; a trailing "…" matches a prefix

    QTest::newRow("exit 3: blanks skipped, long line cut")
        << QByteArray("exit:3") << true
        << QStringList{"  ffmpeg 返回码 3；最后输出：", "    err one", "    err four",
                       "    " + QString(160, 'y'), "    frame=1 time=00:00:01.00 bitrate=1"};
    // Six lines, 15 to 20, are kept so that the error nearest the end is seen without filling the
    // log.
    QTest::newRow("only the last six lines")
        << QByteArray("lines:2") << true
        << QStringList{"  ffmpeg 返回码 2；最后输出：", "    line 15", "    line 16", "    line 17",
                       "    line 18", "    line 19", "    line 20"};
    QTest::newRow("invalid UTF-8 is replaced")
        << QByteArray("invalid:1") << true
        << QStringList{"  ffmpeg 返回码 1；最后输出：", "    bad \uFFFD\uFFFD bytes", "    time=00:00:01.50 ok"};
    // This cause gets one plain line in place of the quoted output, since the user can act on it.
    QTest::newRow("a full disk: said so, not FFmpeg's last lines")
        << QByteArray("full") << true
        << QStringList{"  ffmpeg 返回码 1：输出文件夹所在的磁盘满了，片段写不下（No space left on device）"};
    // Exit code 0 is not enough for success. Without an output file the piece fails, and as FFmpeg
    // reported nothing wrong there is no reason to log.
    QTest::newRow("exit 0 without an output file") << QByteArray("silent") << true << QStringList{};
    QTest::newRow("half-written output") << QByteArray("partial:1") << true
                                         << QStringList{"  ffmpeg 返回码 1；最后输出："};
    QTest::newRow("crash: the signal and the last lines")
        << QByteArray("crash") << true << QStringList{"  ffmpeg 返回码 信号 11（SIGSEGV）；最后输出："};
    // The text after the prefix comes from the system and may differ between machines, so only its
    // beginning is matched.
    QTest::newRow("cannot start") << QByteArray() << false << QStringList{"  错误: …"};
}

// Cuts a single piece so that the log has one command and one verdict, then compares just what
// lies between them. The checks after that are the same for each kind of failure: one failed
// result of size 0, no file and no child left.
void TestSplitTask::failed_piece()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, startable);
    QFETCH(QStringList, lines);

    qputenv("FAKE_FFMPEG_MODE", mode);
    // The colon of a mode such as exit:3 is replaced to keep it out of the folder name. The row
    // that cannot start has an empty mode and gets the name ending in the dash.
    const QString out = fresh_dir("failed-" + QString::fromLatin1(mode).replace(':', '-'));
    const QString ffmpeg = startable ? fake_ffmpeg() : dir.filePath("nowhere/ffmpeg");
    ProgressStore store;
    run_split_task(task_id, dir.filePath("in.mp4"), out, {piece(0, 2)}, false, "中", false, ffmpeg, store, SplitMode::duration);

    const TaskProgress record = record_of(store);
    const qsizetype cmd = index_starting(record.log, "  CMD: ");
    const qsizetype verdict = record.log.indexOf("  -> 失败!");
    QVERIFY(cmd > 0 && verdict > cmd);
    // With the command at index 3 and the verdict at 6, mid(4, 2) takes the lines at 4 and 5. For
    // the rows that expect no reason the two are neighbours and the list is empty.
    const QStringList got = record.log.mid(cmd + 1, verdict - cmd - 1);
    QCOMPARE(got.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        // chopped(1) takes the ellipsis off before matching. The length check then demands that
        // some text really follows: the logged line must be longer than the pattern with its
        // ellipsis.
        if (lines[i].endsWith(u'…'))
            QVERIFY2(got[i].startsWith(lines[i].chopped(1)) && got[i].size() > lines[i].size(), qPrintable(got[i]));
        else
            QCOMPARE(got[i], lines[i]);
    }
    // A failed piece does not make the task failed: the run went through its plan and so is
    // completed, with the failure in the counts. The failed status is seen where the output folder
    // cannot be made.
    QCOMPARE(record.status, TaskStatus::completed);
    QCOMPARE(record.success, 0);
    QCOMPARE(record.fail, 1);
    QCOMPARE(record.results.size(), 1);
    QCOMPARE(record.results[0].name, "in_part001.mp4");
    QCOMPARE(record.results[0].size, 0);
    QVERIFY(!record.results[0].success);
    QVERIFY(!QFileInfo::exists(out + "/in_part001.mp4"));
    // Holds for a count of zero or below: once the run has returned, no process it started may be
    // left over.
    QCOMPARE(child_process_count() > 0, false);
}

// Two failing runs aim at a name that is already taken by the user's file. The first fails before
// opening its output and the second after writing to it; in both cases the older file has to
// survive.
void TestSplitTask::failed_piece_removes_only_what_ffmpeg_wrote()
{
    const QString out = fresh_dir("older");
    const QString piece_path = out + "/in_part001.mp4";
    ProgressStore store;

    QVERIFY(QDir().mkpath(out));
    QVERIFY(write_file(piece_path, "an older piece"));
    qputenv("FAKE_FFMPEG_MODE", "exit:1"); // fails without opening its output
    run_split_task(task_id, dir.filePath("in.mp4"), out, {piece(0, 2)}, false, "中", false, fake_ffmpeg(), store);
    QCOMPARE(record_of(store).fail, 1);
    QVERIFY(QFileInfo::exists(piece_path));

    qputenv("FAKE_FFMPEG_MODE", "partial:1"); // writes its output, then fails
    run_split_task(task_id, dir.filePath("in.mp4"), out, {piece(0, 2)}, false, "中", false, fake_ffmpeg(), store);
    // Still 1 and not 2: a second run under the same id in the same store starts its counts
    // afresh.
    QCOMPARE(record_of(store).fail, 1);
    // FFmpeg writes under a name of the run's own: the user's file is untouched, nothing else is left.
    QCOMPARE(file_digest(piece_path), QCryptographicHash::hash("an older piece", QCryptographicHash::Sha256));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"in_part001.mp4"});
}

void TestSplitTask::failed_seek_decodes_from_the_start_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("success");
    QTest::addColumn<int>("runs"); // piece 1 starts at 0 and never seeks

    // As a WebM piece whose seek lands where nothing decodes: FFmpeg ends with 69, no frame.
    QTest::newRow("seeking fails, decoding from the start works") << QByteArray("seek:69") << 2 << 3;
    // Three runs in this row too: one for piece 1, then one with a seek and one from the start for
    // piece 2. Piece 1 fails after a single run because, starting at 0, it has no other way to be
    // tried.
    QTest::newRow("both fail: failed, and nothing left") << QByteArray("partial:69") << 0 << 3;
}

// Checks the second attempt at a piece whose seek failed, using the list of calls the fake keeps:
// how many cuts were run, and that one of them had its seek placed after the input.
void TestSplitTask::failed_seek_decodes_from_the_start()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, success);
    QFETCH(int, runs);
    const QString out = fresh_dir("seek " + mode);
    const QString calls = dir.filePath("calls " + mode);
    qputenv("FAKE_FFMPEG_MODE", mode);
    qputenv("FAKE_FFMPEG_CALLS", calls.toUtf8());
    // Gives the fake the path of the real program in addition to the one it stands in for; the
    // source here is the real clip, not a placeholder file.
    qputenv("FAKE_FFMPEG_REAL", real_ffmpeg().toUtf8());
    ProgressStore store;
    run_split_task(task_id, video, out, {piece(0, 2), piece(2, 4)}, false, "中", false, fake_ffmpeg(), store);

    const TaskProgress record = record_of(store);
    QVERIFY2(record.success == success, qPrintable(record.log.join('\n')));
    QCOMPARE(record.fail, 2 - success);
    QFile file(calls);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // Other calls, such as the packet listing, are in the list as well. Commands that cut a piece
    // begin with -y, so only those are counted.
    lines.removeIf([](const QString &line) { return !line.startsWith("-y "); });
    QCOMPARE(lines.size(), runs);
    // Piece 2 cut again from the start, its seek after the input (piece 1, cut beside it, may end later).
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [&](const QString &line) { return line.contains(" -i " + video + " -ss 00:00:0"); }),
             qPrintable(lines.join('\n')));
    // Expected in both rows: the second attempt is announced when it begins, before anyone knows
    // whether it will work.
    QVERIFY(record.log.contains("  这个文件跳转不准，改为从头解码重切这一段"));
    // A piece that failed leaves no file under its name, nor a half-written one.
    QCOMPARE(QDir(out).entryList({"*.mp4"}, QDir::Files | QDir::Hidden).size(), success);
}

// The two rows take different paths: a fast plan without head or tail is copied by one FFmpeg for
// the whole file, while the slow one starts an FFmpeg for each piece.
void TestSplitTask::a_full_disk_ends_the_file_at_once_data()
{
    QTest::addColumn<bool>("fast");
    QTest::newRow("copied in one pass") << true;
    QTest::newRow("re-encoded, two at a time") << false;
}

// Once the disk is full every further piece would fail the same way, after encoding it whole:
// the file's other pieces are failed at once, for the reason, and nothing is re-encoded.
void TestSplitTask::a_full_disk_ends_the_file_at_once()
{
    REQUIRE_FFMPEG();
    QFETCH(bool, fast);
    const QString out = fresh_dir(QStringLiteral("full %1").arg(fast));
    const QString calls = dir.filePath(QStringLiteral("calls full %1").arg(fast));
    qputenv("FAKE_FFMPEG_MODE", "full");
    qputenv("FAKE_FFMPEG_CALLS", calls.toUtf8());
    qputenv("FAKE_FFMPEG_REAL", real_ffmpeg().toUtf8());
    ProgressStore store;
    run_split_task(task_id, video, out, {piece(0, 2), piece(2, 4), piece(4, 6)}, fast, "中", false, fake_ffmpeg(), store);

    const TaskProgress record = record_of(store);
    const QString log = record.log.join('\n');
    QVERIFY2(record.success == 0 && record.fail == 3 && record.results.size() == 3, qPrintable(log));
    // Two things about the log: the remaining pieces are written off in one message, and no line
    // announces a change to another method, which would only write to the same full disk.
    QVERIFY2(log.contains(QStringLiteral("个片段不再切，记为失败")) && !log.contains(QStringLiteral("改用")), qPrintable(log));
    QFile file(calls);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList runs = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    runs.removeIf([](const QString &line) { return !line.startsWith("-y "); });
    // One run is enough in the copying row. When re-encoding, the second piece may already be
    // running beside the first when the full disk is noticed; a third run would mean that the task
    // had carried on.
    QVERIFY2(runs.size() <= 2, qPrintable(runs.join('\n')));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestSplitTask::open_gop_seek_decodes_from_an_earlier_keyframe()
{
    // HEVC with open GOPs in MPEG-TS: seeking to 7 s decodes other pictures than the source
    // shows there. The piece's check sees it, and the piece is cut again decoding from the
    // keyframe at 4 s, two before the cut, not from the file's start.
    REQUIRE_FFMPEG();
    const QString source = dir.filePath(QStringLiteral("open-gop.ts"));
    // At 30 frames a second, keyint=60 puts a keyframe every 2 s: 0, 2, 4, 6. Those before the cut
    // at 7 s are 6 and 4, hence the 4 s named above. The piece from 0 to 7 needs no seek, so only
    // the second can miss.
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-t", "8", "-pix_fmt", "yuv420p", "-c:v",
                            "libx265", "-preset", "ultrafast", "-x265-params", "keyint=60:min-keyint=60:log-level=error"},
                           source));
    const QString out = fresh_dir(QStringLiteral("open gop"));
    ProgressStore store;
    run_split_task(task_id, source, out, {piece(0, 7), piece(7, 8)}, false, "中", false, real_ffmpeg(), store,
                   SplitMode::duration);
    const TaskProgress record = record_of(store);
    QVERIFY2(record.success == 2 && record.fail == 0, qPrintable(record.log.join('\n')));
    QVERIFY2(record.log.contains(QStringLiteral("  这个文件跳转不准，改为从切点前两个关键帧起解码重切这一段")),
             qPrintable(record.log.join('\n')));
}

void TestSplitTask::seeks_that_keep_missing_go_further_back_at_once()
{
    // The same open GOPs, cut every 3 s: every cut between keyframes (3 s, 9 s, …) misses
    // after a seek. Once two pieces have, the rest start from two keyframes back.
    REQUIRE_FFMPEG();
    const QString source = dir.filePath(QStringLiteral("open-gop-36s.ts"));
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-t", "36", "-pix_fmt", "yuv420p",
                            "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                            "keyint=60:min-keyint=60:log-level=error"},
                           source));
    // Twelve pieces, 36 / 3. With keyframes on even seconds, the cuts at 3, 9, 15, 21, 27 and 33
    // fall between two of them, which gives the six misses there would be if each piece tried its
    // own seek first.
    SegmentPlan pieces;
    for (int start = 0; start < 36; start += 3)
        pieces.append(piece(start, start + 3));
    const QString out = fresh_dir(QStringLiteral("seeks missing"));
    ProgressStore store;
    run_split_task(task_id, source, out, pieces, false, "中", false, real_ffmpeg(), store, SplitMode::duration);
    const TaskProgress record = record_of(store);
    const QString log = record.log.join('\n');
    QVERIFY2(record.success == 12 && record.fail == 0, qPrintable(log));
    // The change of method is announced for the file as a whole, so it may appear only once
    // however many pieces follow it.
    QCOMPARE(record.log.count(QStringLiteral("  这个文件跳转不准：后面的片段都直接从切点前两个关键帧起解码")), 1);
    // Two misses, or three where the next piece had begun beside the second; six without.
    const qsizetype missed = std::count_if(record.log.begin(), record.log.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("  这个文件跳转不准，改为"));
    });
    QVERIFY2(missed >= 2 && missed <= 3, qPrintable(log));
}

void TestSplitTask::frames_wrong_every_way_fail_the_piece()
{
    // MPEG-2 whose pictures carry their decoding times as presentation times: the B-frames'
    // times are those of the pictures shown before them, and however a piece is cut, FFmpeg
    // writes about half the pictures it should. Each piece is cut once for every way to its
    // cut, then counted as failed.
    REQUIRE_FFMPEG();
    const QString source = dir.filePath(QStringLiteral("decoding-times.ts"));
    // The setts filter rewrites the timestamps after encoding, setting each packet's presentation
    // time to its decoding time. With two B-frames between reference pictures the two orders
    // differ, so the times no longer match the pictures.
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "4", "-c:v", "mpeg2video", "-bf",
                            "2", "-g", "12", "-bsf:v", "setts=pts=DTS", "-f", "mpegts"},
                           source));
    const QString out = fresh_dir(QStringLiteral("frames wrong"));
    ProgressStore store;
    run_split_task(task_id, source, out, {piece(0, 2), piece(2, 4)}, false, "中", false, real_ffmpeg(), store,
                   SplitMode::duration);
    const TaskProgress record = record_of(store);
    QVERIFY2(record.success == 0 && record.fail == 2, qPrintable(record.log.join('\n')));
    // Each way is announced once because only piece 2 has them: it is tried with a seek, then from
    // two keyframes back, then from the start. Piece 1 begins at 0 and has nothing earlier to go
    // back to.
    QCOMPARE(record.log.count(QStringLiteral("  这个文件跳转不准，改为从切点前两个关键帧起解码重切这一段")), 1);
    QCOMPARE(record.log.count(QStringLiteral("  这个文件跳转不准，改为从头解码重切这一段")), 1);
    QCOMPARE(QDir(out).entryList({"*.ts"}, QDir::Files | QDir::Hidden).size(), 0);
}

// The doubled backslashes put a backslash and a letter into the variable, not a line break, so the
// whole report travels as one line of text. The expected figure belongs to the last time in it.
void TestSplitTask::progress_while_running_data()
{
    QTest::addColumn<QByteArray>("status_lines");
    QTest::addColumn<double>("length");
    QTest::addColumn<int>("pct");

    // N/A gives no progress and is passed over. 500000 µs of 2 s would be 25 percent, and the
    // later 1000000 µs makes it 50.
    QTest::newRow("progress report")
        << QByteArray("out_time_us=N/A\\nframe=1\\nout_time_us=500000\\nprogress=continue\\nframe=2\\nout_time_us=1000000\\n")
        << 2.0 << 50;
    // 0.29 × 100 comes out just below 29 in floating point, and dropping the fraction leaves 28.
    // Rounding would give 29.
    QTest::newRow("integer part, not rounded") << QByteArray("out_time_us=290000\\n") << 1.0 << 28;
    // 69 s of a 2 s piece would be 3450 percent. The figure is held at 99 so that 100 is not shown
    // before the work is done.
    QTest::newRow("past the piece's length stays at 99") << QByteArray("out_time_us=69000000\\n") << 2.0 << 99;
    // The time= text says 1 s, which would be the whole piece. Only the 250000 µs after it counts,
    // and that is a quarter.
    QTest::newRow("the status line for people is not read")
        << QByteArray("frame=2 time=00:00:01.00 bitrate=1\\rout_time_us=250000\\n") << 1.0 << 25;
}

// The fake prints its report and then waits until the gate file exists, which holds the run still
// at a known point. The thread is needed because run_split_task returns only when the run is over.
void TestSplitTask::progress_while_running()
{
    QFETCH(QByteArray, status_lines);
    QFETCH(double, length);
    QFETCH(int, pct);

    const QString tag = QString(QTest::currentDataTag()).replace(' ', '-');
    const QString gate = dir.filePath("gate-" + tag);
    qputenv("FAKE_FFMPEG_MODE", "gate");
    qputenv("FAKE_FFMPEG_GATE", gate.toLocal8Bit());
    qputenv("FAKE_FFMPEG_TEXT", status_lines);
    ProgressStore store;
    std::thread runner([&] {
        // The piece starts at 4 s and not at 0, so the percentage has to be worked out from the
        // piece's own length and not from its position in the source.
        run_split_task(task_id, dir.filePath("in.mp4"), fresh_dir("progress-" + tag), {piece(4, 4 + length)}, false,
                       "中", false, fake_ffmpeg(), store);
    });
    // FFmpeg has printed its lines and waits at the gate: the record shows the piece's share.
    QTRY_COMPARE_WITH_TIMEOUT(record_of(store).current_pct, pct, 30000);
    QCOMPARE(record_of(store).status, TaskStatus::running);
    // Creating the file opens the gate and lets the fake finish. Without it the join below would
    // wait for a process that never ends.
    QVERIFY(write_file(gate, "go"));
    runner.join();
    QCOMPARE(record_of(store).current_pct, 100);
}

// A stop requested before the run starts must still leave a complete record: the opening lines,
// the verdict and the closing lines, with no piece begun.
void TestSplitTask::cancel_before_first_piece()
{
    qputenv("FAKE_FFMPEG_MODE", "partial:0");
    // The list is written whenever the fake is started, so its absence at the end proves that
    // FFmpeg was not run at all, not even to look at the source.
    const QString calls = dir.filePath("calls-cancel-before");
    qputenv("FAKE_FFMPEG_CALLS", calls.toLocal8Bit());
    const QString out = fresh_dir("cancel-before");
    ProgressStore store;
    StopRequest stop;
    stop.cancel(); // before the file began

    run_split_task(task_id, dir.filePath("in.mp4"), out, {piece(0, 2), piece(2, 4)}, true, "中", false,
                   fake_ffmpeg(), store, SplitMode::duration, {"输出目录：" + out}, 0.0, &stop);

    const TaskProgress record = record_of(store);
    QCOMPARE(record.log, QStringList({"开始分割：共 2 个片段", "输出目录：" + out,
                                      "模式: 快速（流复制） | 格式: MP4 | 质量: 中", "已取消。"})
                             + closing_lines(0, 0, out));
    QCOMPARE(record.status, TaskStatus::cancelled);
    QCOMPARE(record.total, 2);
    QCOMPARE(record.current, 0);
    // Shows that the run is over, not that anything was cut: current and both counts in the
    // closing lines are 0.
    QCOMPARE(record.current_pct, 100);
    QVERIFY(record.results.isEmpty());
    QVERIFY(!QFileInfo::exists(calls));
}

// The gate file is never created here, so no FFmpeg can finish by itself. The run can end only
// because the cancel stops the processes at work, and that is what the join waits for.
void TestSplitTask::cancel_between_pieces()
{
    qputenv("FAKE_FFMPEG_MODE", "gate");
    const QString gate = dir.filePath("gate");
    const QString calls = dir.filePath("calls-cancel-between");
    qputenv("FAKE_FFMPEG_GATE", gate.toLocal8Bit());
    qputenv("FAKE_FFMPEG_CALLS", calls.toLocal8Bit());
    const QString out = fresh_dir("cancel-between");
    ProgressStore store;
    StopRequest stop;

    std::thread runner([&] {
        run_split_task(task_id, dir.filePath("in.mp4"), out, {piece(0, 2), piece(2, 4), piece(4, 6)}, false,
                       "中", false, fake_ffmpeg(), store, SplitMode::duration, {}, 0.0, &stop);
    });
    // Piece 1's FFmpeg is running, and piece 2's beside it.
    const int at_work = two_pieces_at_a_time() ? 2 : 1;
    // Both waits are needed. The record shows piece 1 as soon as it is reported, but piece 2 runs
    // beside it unreported; cancelling before its process exists would make the count of runs at
    // the end uncertain.
    QTRY_COMPARE_WITH_TIMEOUT(record_of(store).current, 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(piece_runs(calls), at_work, 30000);
    stop.cancel(); // ends the pieces at work at once; piece 2, never reported, is forgotten
    runner.join();

    const TaskProgress record = record_of(store);
    // Three lines for the stopped piece and the verdict, then the three closing ones. The closing
    // counts are both 0, as a stopped piece is neither a success nor a failure.
    QCOMPARE(record.log.mid(record.log.size() - 6),
             QStringList({"  已停止：片段 1 没切完，未完成的文件已删除", "  -> 已停止", "已取消。"})
                 + closing_lines(0, 0, out));
    QCOMPARE(record.status, TaskStatus::cancelled);
    QVERIFY(!QFileInfo::exists(out + "/in_part001.mp4"));
    QCOMPARE(record.current, 1);
    QCOMPARE(record.current_pct, 100);
    // Only the reported piece has a result, even where two were being cut.
    QCOMPARE(record.results.size(), 1);
    // The same count as before the cancel, so nothing new was started on the way out.
    QCOMPARE(piece_runs(calls), at_work);
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The fake writes part of its output and then hangs, so this checks two things: that abort ends a
// process which would never finish, and that the half-written file is removed.
void TestSplitTask::abort_ends_the_running_piece()
{
    qputenv("FAKE_FFMPEG_MODE", "write-hang");
    const QString calls = dir.filePath("calls-abort");
    qputenv("FAKE_FFMPEG_CALLS", calls.toLocal8Bit());
    const QString out = fresh_dir("abort");
    ProgressStore store;
    StopRequest stop;

    // Declared before the runner on purpose. Locals are destroyed in reverse order, so if a check
    // below returns early, the jthread is joined while the limit is still in force.
    HangLimit limit(std::chrono::seconds(60));
    std::jthread runner([&] {
        run_split_task(task_id, dir.filePath("in.mp4"), out, {piece(0, 2), piece(2, 4)}, false, "中", false,
                       fake_ffmpeg(), store, SplitMode::duration, {}, 0.0, &stop);
    });
    // A file in the folder shows that FFmpeg has really begun to write. Until the run has made the
    // folder the listing is simply empty, so polling may start right away.
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty(), 30000);
    stop.abort();
    runner.join();
    // The run must have ended because of the abort, and not because the 60 s were up.
    QVERIFY(!limit.fired());

    const TaskProgress record = record_of(store);
    QCOMPARE(record.log.mid(record.log.size() - 6),
             QStringList({"  已停止：片段 1 没切完，未完成的文件已删除", "  -> 已停止", "已中止。"})
                 + closing_lines(0, 0, out));
    QCOMPARE(record.status, TaskStatus::cancelled);
    // The piece that was cut short is reported as stopped and is not counted as a failure.
    QCOMPARE(record.fail, 0);
    QVERIFY(!QFileInfo::exists(out + "/in_part001.mp4"));
    QCOMPARE(piece_runs(calls), two_pieces_at_a_time() ? 2 : 1); // piece 2 began beside piece 1
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(child_process_count() > 0, false);
}

void TestSplitTask::one_pass_stops_data()
{
    QTest::addColumn<bool>("by_cancel"); // else by the abort flag
    QTest::newRow("cancel: after the piece that was finishing") << true;
    QTest::newRow("abort: at once") << false;
}

// Here one FFmpeg copies the whole plan, so a stop has to end the process that is making all three
// pieces. Cancel and abort differ only in the verdict line; in both cases the unfinished files go.
void TestSplitTask::one_pass_stops()
{
    QFETCH(bool, by_cancel);
    const QString tag = by_cancel ? "cancel" : "abort";
    const QString gate = dir.filePath("one-pass-gate-" + tag);
    qputenv("FAKE_FFMPEG_MODE", "segments");
    qputenv("FAKE_FFMPEG_GATE", gate.toLocal8Bit());
    const QString out = fresh_dir("one-pass-" + tag);
    ProgressStore store;
    StopRequest stop;
    HangLimit limit(std::chrono::seconds(60));
    std::jthread runner([&] {
        run_split_task(task_id, dir.filePath("in.mp4"), out, {piece(0, 2), piece(2, 4), piece(4, 6)}, true, "中",
                       false, fake_ffmpeg(), store, SplitMode::duration, {}, 0.0, &stop);
    });
    // Waits for the first file of the pass, so that the stop arrives with output on disk which has
    // to be cleaned up.
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty(), 30000);
    // The gate stays shut: piece 1 is never listed, so the stop finds it unfinished.
    by_cancel ? stop.cancel() : stop.abort();
    runner.join();
    QVERIFY(!limit.fired());

    const TaskProgress record = record_of(store);
    QCOMPARE(record.log.mid(record.log.size() - 6),
             QStringList({"  已停止：片段 1 没切完，未完成的文件已删除", "  -> 已停止", by_cancel ? "已取消。" : "已中止。"})
                 + closing_lines(0, 0, out));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{});
    QCOMPARE(record.success, 0);
    QCOMPARE(child_process_count() > 0, false);
}

// A source may claim far more than it holds. The run should notice this from pieces that come out
// empty and give up, not start FFmpeg for tens of thousands of them.
void TestSplitTask::impossible_plan_stops_after_empty_pieces()
{
    REQUIRE_FFMPEG();
    // A header patched to claim 1,000 hours for 6 s of pictures.
    const QString source = dir.filePath("claims-1000-hours.mp4");
    QVERIFY(make_video(source, 6, 25, false));
    QFile file(source);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The offsets count from the box's type name. Four bytes on is the version, then come two
    // 32-bit times, so the timescale is at 16 and the duration at 20. Both are stored big-endian.
    const qsizetype header = bytes.indexOf("mvhd");
    QVERIFY(header > 0 && bytes[header + 4] == 0); // version 0: 32-bit fields
    const quint32 timescale = qFromBigEndian<quint32>(bytes.constData() + header + 16);
    // The duration is counted in timescale units. At 1000 units a second, 1,000 hours make
    // 3,600,000,000, which still fits in 32 unsigned bits; a timescale of 1194 or more would
    // overflow the field.
    qToBigEndian<quint32>(timescale * 3600u * 1000u, bytes.data() + header + 20);
    QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
    file.close();

    // Planned from the claimed length: 3,600,000 s in pieces of 60 s make 60,000. The lambda fills
    // in the parameters in place, so the plan can be const.
    const SegmentPlan plan = calculate_segments(SplitMode::duration, 3600.0 * 1000, 0, [] {
        SplitParams params;
        params.segment_duration = 60;
        return params;
    }());
    const QString out = fresh_dir("thousand-hours");
    ProgressStore store;
    run_split_task(task_id, source, out, plan, false, "中", false, real_ffmpeg(), store, SplitMode::duration);

    const TaskProgress record = record_of(store);
    // The first minute holds all 6 s of the pictures, so it is the only piece that comes out.
    QCOMPARE(record.success, 1);
    // A piece cut beside the third empty one is reported too.
    const int beside = record.fail - 3;
    QVERIFY2(beside == 0 || beside == 1, qPrintable(QString::number(record.fail)));
    QCOMPARE(lines_starting(record.log, "片段 ").size(), 4 + beside);
    // Where it ends, as near as FFmpeg's last time shows it.
    const QString left = QString::number(59996 - beside);
    QVERIFY2(record.log.contains(QRegularExpression("源文件的内容在 (5\\.[89]|6\\.0) 秒左右就结束了，后面 " + left + " 个片段不再切。")),
             qPrintable(record.log.mid(record.log.size() - 8).join('\n')));
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"claims-1000-hours_part001.mp4"});
}

void TestSplitTask::size_target_is_a_ceiling()
{
    REQUIRE_FFMPEG();
    // Ten still seconds, then ten of noise: a rate planned over the whole file overshoots.
    const QString source = dir.filePath("uneven.mp4");
    QVERIFY(generate_media({"-f", "lavfi", "-i", "color=c=gray:size=320x240:rate=25:duration=10", "-f", "lavfi", "-i",
                            "testsrc2=size=320x240:rate=25:duration=10,noise=alls=40:allf=t", "-f", "lavfi", "-i",
                            "sine=duration=20", "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]",
                            "-map", "2:a", "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-c:a", "aac",
                            "-shortest"},
                           source));
    // The segment size and the target passed to the run below must agree: the plan is made for 2
    // MB pieces, and the run holds each file to 2 MB.
    SplitParams params;
    params.segment_size = 2;
    params.file_size = QFileInfo(source).size();
    const SegmentPlan plan = calculate_segments(SplitMode::size, media_duration(source), 0, params);
    const QString out = fresh_dir("ceiling");
    ProgressStore store;
    run_split_task(task_id, source, out, plan, true, "中", false, real_ffmpeg(), store, SplitMode::size, {}, 2.0);

    const TaskProgress record = record_of(store);
    QVERIFY2(record.fail == 0 && record.success == plan.size(), qPrintable(record.log.join('\n')));
    // Checked for each piece against 2 × 1024 × 1024 = 2097152 bytes. An average would not do,
    // since the noisy half can be over while the still half is far under.
    for (const SegmentResult &result : record.results)
        QVERIFY2(result.size <= 2 * 1024 * 1024, qPrintable(result.name + ' ' + QString::number(result.size)));
    // Requires that at least one piece was too large at first and was compressed again. Otherwise
    // the sizes could be right by luck and the lowering of the bitrate would go untested.
    QVERIFY(!lines_starting(record.log, "  片段 ").filter("超过目标 2MB，降低码率重新压缩").isEmpty());
}

// A folder cannot be made below a plain file, so creating it fails whatever rights the user
// running the test has.
void TestSplitTask::output_folder_cannot_be_created()
{
    const QString blocker = dir.filePath("blocker");
    QVERIFY(write_file(blocker, "a file, not a folder"));
    const QString calls = dir.filePath("calls-no-folder");
    qputenv("FAKE_FFMPEG_CALLS", calls.toLocal8Bit());
    const QString out = blocker + "/sub";
    ProgressStore store;

    run_split_task(task_id, dir.filePath("in.mp4"), out, {piece(0, 2), piece(2, 4), piece(4, 6)}, true, "中",
                   false, fake_ffmpeg(), store, SplitMode::duration, {"输出目录：" + out});

    const TaskProgress record = record_of(store);
    // Unlike a run whose pieces fail, this one never got under way, so its status is failed. The
    // three pieces count as failed but have no results, because none was attempted.
    QCOMPARE(record.status, TaskStatus::failed);
    QCOMPARE(record.total, 3);
    QCOMPARE(record.fail, 3);
    QCOMPARE(record.success, 0);
    QCOMPARE(record.current, 0);
    QCOMPARE(record.current_pct, 0);
    QCOMPARE(record.output_dir, out);
    QVERIFY(record.results.isEmpty());
    // Only the reason and the advice are logged; the opening line that was passed in does not
    // appear. The first line has to carry more than its fixed beginning, namely the cause.
    QCOMPARE(record.log.size(), 2);
    QVERIFY(record.log[0].startsWith("无法创建输出目录："));
    QVERIFY(record.log[0].size() > QString("无法创建输出目录：").size());
    QCOMPARE(record.log[1], "请换一个位置（例如桌面或源文件所在文件夹），或先用「选择…」挑一个已存在的文件夹。");
    // No list of calls means FFmpeg was not started: the folder is dealt with first.
    QVERIFY(!QFileInfo::exists(calls));
}

// Nothing to cut is not an error. The run completes with 0 of 0 at 100 percent, so the share of
// pieces done must not be worked out by dividing by their number.
void TestSplitTask::empty_plan()
{
    const QString out = fresh_dir("empty");
    ProgressStore store;
    run_split_task(task_id, dir.filePath("in.mp4"), out, {}, false, "中", false, fake_ffmpeg(), store);

    const TaskProgress record = record_of(store);
    QCOMPARE(record.log, QStringList({"开始分割：共 0 个片段", "模式: 高级（重编码） | 格式: MP4 | 质量: 中"})
                             + closing_lines(0, 0, out));
    QCOMPARE(record.status, TaskStatus::completed);
    QCOMPARE(record.current, 0);
    QCOMPARE(record.current_pct, 100);
}

// Numbers in names are padded to three digits as a minimum, not cut to three: 999 is followed by
// 1000, and no two pieces share a name.
void TestSplitTask::thousandth_piece_has_four_digits()
{
    SegmentPlan plan;
    for (int i = 0; i < 1000; ++i)
        plan << piece(i, i + 1);
    ProgressStore store;
    // A program that cannot start keeps a thousand runs quick.
    run_split_task(task_id, dir.filePath("in.mp4"), fresh_dir("thousand"), plan, true, "中", false,
                   dir.filePath("nowhere/ffmpeg"), store);

    const TaskProgress record = record_of(store);
    QCOMPARE(record.results.size(), 1000);
    QCOMPARE(record.results[0].name, "in_part001.mp4");
    QCOMPARE(record.results[998].name, "in_part999.mp4");
    QCOMPARE(record.results[999].name, "in_part1000.mp4");
    QVERIFY(record.log.contains(QRegularExpression("片段 1000/1000: .* -> in_part1000.mp4.*")));
}

void TestSplitTask::real_cuts_data()
{
    QTest::addColumn<SplitMode>("mode");
    QTest::addColumn<bool>("fast");
    // The size limit in MB, used by the size row alone; 0 means that there is none.
    QTest::addColumn<double>("target");
    QTest::addColumn<SegmentPlan>("plan");
    QTest::addColumn<QStringList>("names");

    // The clip has a keyframe every second, so cuts at 2 and 4 s can be copied without losing or
    // repeating a frame.
    QTest::newRow("copy on keyframes") << SplitMode::duration << true << 0.0
                                       << SegmentPlan{piece(0, 2), piece(2, 4), piece(4, 6)}
                                       << QStringList{"clip_part001.mp4", "clip_part002.mp4", "clip_part003.mp4"};
    QTest::newRow("re-encode") << SplitMode::equal << false << 0.0 << SegmentPlan{piece(0, 2.5), piece(2.5, 6)}
                               << QStringList{"clip_part001.mp4", "clip_part002.mp4"};
    // 5.96 s is 149 / 25, so the second piece holds just the last frame, number 149 when counting
    // from 0.
    QTest::newRow("re-encode, last piece one frame") << SplitMode::equal << false << 0.0
                                                     << SegmentPlan{piece(0, 5.96), piece(5.96, 6)}
                                                     << QStringList{"clip_part001.mp4", "clip_part002.mp4"};
    // Fast is asked for, but the labels make the run re-encode; the names show head and tail in
    // place of a number.
    QTest::newRow("head and tail") << SplitMode::duration << true << 0.0
                                   << SegmentPlan{piece(0, 1, PieceLabel::head), piece(1, 5), piece(5, 6, PieceLabel::tail)}
                                   << QStringList{"clip_head.mp4", "clip_part002.mp4", "clip_tail.mp4"};
    QTest::newRow("manual") << SplitMode::manual << true << 0.0
                            << SegmentPlan{piece(0, 1.5), piece(1.5, 3.5), piece(3.5, 6)}
                            << QStringList{"clip_part001.mp4", "clip_part002.mp4", "clip_part003.mp4"};
    QTest::newRow("size") << SplitMode::size << true << 1.0 << SegmentPlan{piece(0, 3), piece(3, 6)}
                          << QStringList{"clip_part001.mp4", "clip_part002.mp4"};
}

// Cuts the real clip and measures the files. Each piece must have the planned number of frames,
// and re-encoded ones must also have sound that starts with the picture and lasts as long as
// planned.
void TestSplitTask::real_cuts()
{
    REQUIRE_FFMPEG();
    QFETCH(SplitMode, mode);
    QFETCH(bool, fast);
    QFETCH(double, target);
    QFETCH(SegmentPlan, plan);
    QFETCH(QStringList, names);

    const QString out = fresh_dir("real-" + QString(QTest::currentDataTag()).replace(' ', '-'));
    ProgressStore store;
    run_split_task(task_id, video, out, plan, fast, "中", false, real_ffmpeg(), store, mode, {}, target);

    const TaskProgress record = record_of(store);
    QVERIFY2(record.fail == 0, qPrintable(record.log.join('\n')));
    QCOMPARE(record.success, plan.size());
    // The times of the clip's 150 frames, from 0 to 5.96 s in steps of 0.04. They are used to find
    // the gap between two frames in which a cut falls.
    QList<double> frame_times;
    for (int k = 0; k < 6 * 25; ++k)
        frame_times.append(k / 25.0);
    for (int i = 0; i < plan.size(); ++i) {
        const QString path = out + '/' + names[i];
        QCOMPARE(record.results[i].path, path);
        QCOMPARE(record.results[i].size, QFileInfo(path).size());
        // Exactly the frames of the plan, at 25 frames a second.
        const double length = plan[i].end - plan[i].start;
        const int frames = video_frames(path);
        // A frame belongs to the piece in which its time falls, so the count is the difference of
        // two rounded-up positions. For a cut at 2.5 s that is 62.5, rounded up to 63: the first
        // piece has 63 frames and the second 150 - 63 = 87. Taking off 1e-9 keeps a product that
        // lands just above a whole number from being rounded up by one.
        const int planned_frames = int(std::ceil(plan[i].end * 25 - 1e-9) - std::ceil(plan[i].start * 25 - 1e-9));
        QVERIFY2(frames == planned_frames,
                 qPrintable(QStringLiteral("%1: %2 frames, planned %3 s").arg(names[i]).arg(frames).arg(length)));
        // A copied piece keeps the source's own sound packets, which do not begin exactly at the
        // cut, so the checks on sound do not apply to it.
        if (record.results[i].copied)
            continue;
        // Re-encoded sound starts with the picture and lasts the piece, within the one
        // frame the encoder pads: its priming stays hidden.
        const QString starts = ffprobe({"-show_entries", "stream=start_time", "-of", "csv=p=0", path});
        QCOMPARE(starts, QStringLiteral("0.000000\n0.000000"));
        // Cuts fall between two pictures, a little before the planned ones.
        const double from = between_frames(frame_times, plan[i].start, start_share, 0.04);
        // The last piece has no cut at its end and runs to the end of the source's sound, which is
        // measured by decoding it and not taken as 6 s.
        const double to = i + 1 < plan.size() ? between_frames(frame_times, plan[i].end, end_share, 0.04)
                                              : decoded_samples(video) / 44100.0;
        const double planned = (to - from) * 44100;
        const qint64 samples = decoded_samples(path);
        // 1024 samples are one AAC frame, about 23 ms at 44100 Hz.
        QVERIFY2(qAbs(samples - planned) <= 1024,
                 qPrintable(QStringLiteral("%1: %2 samples, planned %3").arg(names[i]).arg(samples).arg(planned)));
    }
}

void TestSplitTask::audio_copy_has_no_video()
{
    REQUIRE_FFMPEG();
    const QString out = fresh_dir("audio-copy");
    ProgressStore store;
    run_split_task(task_id, tone, out, {piece(0, 3), piece(3, 6)}, true, "中", true, real_ffmpeg(), store, SplitMode::duration);

    const TaskProgress record = record_of(store);
    QVERIFY2(record.success == 2, qPrintable(record.log.join('\n')));
    for (const QString name : {"tone_part001.m4a", "tone_part002.m4a"}) {
        const QString description = describe_media(out + '/' + name);
        QVERIFY(description.contains("Audio:"));
        QVERIFY(!description.contains("Video:"));
        // Copied sound can be cut only between whole AAC frames, so the length may be off by a
        // little: 0.07 s is allowed.
        QVERIFY(qAbs(media_duration(out + '/' + name) - 3.0) <= 0.07);
    }
}

// Re-encoded pieces are encoded two at a time (one encoding leaves cores idle): reported one after
// the other all the same, and a stop leaves no piece that was not reported.
void TestSplitTask::re_encoded_pieces_two_at_a_time()
{
    REQUIRE_FFMPEG();
    const QString talk = dir.filePath(QStringLiteral("talk.m4a"));
    QVERIFY(make_audio(talk, 150));
    // Calls run_task directly to see the events in the order they arrive, where the record would
    // show only the outcome.
    SplitTask task;
    task.filepath = talk;
    // Piece 3 is done long before the long piece 2 beside which it is encoded.
    task.segments = {piece(0, 1), piece(1, 145), piece(145, 146), piece(146, 147), piece(147, 150)};
    task.is_audio = true;
    for (const bool stopped : {false, true}) {
        task.outdir = fresh_dir(stopped ? "sound stopped" : "sound two at a time");
        StopRequest stop;
        QList<int> order; // n for each piece begun, -n for each piece ended
        QStringList written;
        run_task(task, real_ffmpeg(), [&](const TaskEvent &event) {
            if (const auto *begun = std::get_if<PieceStarted>(&event))
                order.append(begun->n);
            if (const auto *ended = std::get_if<PieceEnded>(&event)) {
                order.append(-ended->n);
                if (ended->end == PieceEnd::written)
                    written.append(ended->result.name);
                // Cancels from inside the event handler, at the moment piece 2 is reported, when
                // piece 3 has already begun beside it.
                if (stopped && ended->n == 2)
                    stop.cancel();
            }
        }, &stop);
        // The list must read 1, -1, 2, -2 and so on: index 2 expects 2 / 2 + 1 = 2, and index 3
        // expects -2. Pieces encoded side by side must therefore never be reported mixed together.
        for (qsizetype i = 0; i < order.size(); ++i)
            QCOMPARE(order.at(i), i % 2 == 0 ? int(i / 2 + 1) : -int(i / 2 + 1));
        QStringList pieces = QDir(task.outdir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        // The run's record is left out of the comparison. Hidden files are listed, so a work file
        // left behind would make the lists differ.
        pieces.removeIf([](const QString &name) { return name.endsWith(QLatin1String(".json")); });
        QCOMPARE(pieces, written);
        if (!stopped) {
            QCOMPARE(written.size(), 5);
            qint64 samples = 0;
            for (const QString &name : written)
                samples += decoded_samples(task.outdir + '/' + name);
            // Each of the five pieces may be off by two AAC frames of 1024 samples, and such
            // differences add up over the file.
            QVERIFY2(qAbs(samples - decoded_samples(talk)) <= 5 * 2048, qPrintable(QString::number(samples)));
        } else {
            // Piece 3, begun beside piece 2, is reported after it, and nothing more is begun.
            QCOMPARE(order.size(), 6);
        }
    }
}

// A file shorter than the length asked for is one piece, copied whole. Told no cut, FFmpeg's
// segment muxer starts a piece every 2 s; should it cut past the plan, the last piece is
// cut again rather than kept without what followed.
void TestSplitTask::one_piece_holds_the_whole_file_data()
{
    QTest::addColumn<bool>("past_the_plan");
    QTest::newRow("FFmpeg cuts as told") << false;
    QTest::newRow("FFmpeg cuts past the plan") << true;
}

void TestSplitTask::one_piece_holds_the_whole_file()
{
    QFETCH(bool, past_the_plan);
    REQUIRE_FFMPEG();
    QString ffmpeg = real_ffmpeg();
    if (past_the_plan) {
        // The same FFmpeg, told a piece every second whatever it is asked.
        ffmpeg = dir.filePath(QStringLiteral("every-second-ffmpeg"));
        // The script goes through its arguments and adds each one again at the end, replacing the
        // value that follows -segment_time with 1. The shift then drops the original n arguments,
        // leaving the edited list for the real FFmpeg.
        QVERIFY(write_program(ffmpeg, QStringLiteral("#!/bin/sh\nn=$#\nfor a; do\n  [ \"$prev\" = -segment_time ] && a=1\n"
                                                     "  set -- \"$@\" \"$a\"; prev=$a\ndone\nshift $n\nexec '%1' \"$@\"\n")
                                          .arg(real_ffmpeg())));
    }
    SplitTask task;
    task.filepath = video;
    task.outdir = fresh_dir(past_the_plan ? "one piece, cut past" : "one piece");
    task.segments = {piece(0, 6)};
    task.fast_mode = true;
    const TaskProgress record = record_of_run(task, ffmpeg);
    QVERIFY2(record.success == 1 && record.fail == 0, qPrintable(record.log.join('\n')));
    // All 150 frames, 6 s at 25 a second, also when FFmpeg had first split the file further than
    // planned.
    QCOMPARE(video_frames(task.outdir + "/clip_part001.mp4"), 150);
    // The message must appear in that row and must be absent in the other, so an ordinary run does
    // not cut its last piece twice.
    QCOMPARE(record.log.join('\n').contains(QStringLiteral("FFmpeg 在计划的结尾之后又切出了")), past_the_plan);
    QCOMPARE(QDir(task.outdir).entryList(QDir::Files), QStringList{"clip_part001.mp4"});
}

// A run killed outright leaves its work files; the next run in the folder removes them, and
// nothing else: not a live run's, not one changed of late, not a record, not the user's own.
void TestSplitTask::abandoned_work_files_are_removed()
{
    REQUIRE_FFMPEG();
    const QString out = fresh_dir("abandoned");
    QVERIFY(QDir().mkpath(out));
    // Supplies the process id of a program that has ended. Waiting for its end matters, since the
    // id has to belong to no running process when the run looks at it.
    QProcess ended;
    ended.start(QStringLiteral("true"));
    QVERIFY(ended.waitForStarted());
    const qint64 dead = ended.processId();
    QVERIFY(ended.waitForFinished());
    // Stands for another run still at work: its id stays in use for as long as the sleep lasts.
    QProcess alive;
    alive.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(alive.waitForStarted());
    const QString stale = QStringLiteral(".xiujian-%1_part001.m4a").arg(dead);
    const QString stale_part = QStringLiteral(".xiujian-%1-2-head.ts").arg(dead);
    // One file for each reason to be spared: its process is alive, it was changed recently, it is
    // a record and not a piece, or it has nothing to do with the program.
    const QStringList kept = {QStringLiteral(".xiujian-%1_part001.m4a").arg(alive.processId()),
                              QStringLiteral(".xiujian-%1_part002.m4a").arg(dead), // changed of late
                              QStringLiteral(".xiujian-%1_part.json").arg(dead), QStringLiteral("notes.txt")};
    const QDateTime long_ago = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (const QString &name : kept + QStringList{stale, stale_part}) {
        QFile file(out + '/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The flush has to come before the time is set. Data still in the buffer would be written
        // on closing and would bring the modification time back to now.
        QVERIFY(file.write("x") == 1 && file.flush());
        if (!name.contains(QLatin1String("_part002")))
            QVERIFY(file.setFileTime(long_ago, QFileDevice::FileModificationTime));
    }
    ProgressStore store;
    run_split_task(task_id, tone, out, {piece(0, 3), piece(3, 6)}, true, "中", true, real_ffmpeg(), store, SplitMode::duration);
    // Ended only after the run. Killed any earlier, its file would count as abandoned and be
    // removed.
    alive.kill();
    alive.waitForFinished();

    const TaskProgress record = record_of(store);
    QVERIFY2(record.success == 2, qPrintable(record.log.join('\n')));
    // The two are the stale piece and the stale part; the four files that are kept must not be in
    // the number.
    QVERIFY2(record.log.contains(QStringLiteral("  删掉了上次中断的分割留下的 2 个临时文件")), qPrintable(record.log.join('\n')));
    QVERIFY(!QFileInfo::exists(out + '/' + stale) && !QFileInfo::exists(out + '/' + stale_part));
    for (const QString &name : kept)
        QVERIFY2(QFileInfo::exists(out + '/' + name), qPrintable(name));
}

// Theora leaves a picture equal to the one before out, and Ogg's time base is one frame: cuts
// that fall inside a still stretch must not move a picture across a join.
void TestSplitTask::cuts_inside_held_pictures()
{
    REQUIRE_FFMPEG();
    const QString source = dir.filePath(QStringLiteral("still.ogv"));
    // 1.5 s of movement, 3 s of plain grey and 1.5 s of movement again, so the still stretch lasts
    // from 1.5 to 4.5 s.
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=15:duration=1.5", "-f", "lavfi", "-i",
                            "color=gray:size=160x120:rate=15:duration=3", "-f", "lavfi", "-i",
                            "testsrc2=size=160x120:rate=15:duration=1.5", "-f", "lavfi", "-i", "sine=duration=6",
                            "-filter_complex", "[0:v][1:v][2:v]concat=n=3:v=1:a=0[v]", "-map", "[v]", "-map", "3:a",
                            "-c:v", "libtheora", "-q:v", "6", "-c:a", "libvorbis"},
                           source));
    // Measured and not assumed to be 6 s, so that the last piece ends where the file does. Four
    // equal parts put the cuts near 1.5, 3 and 4.5 s: one in the middle of the still stretch and
    // two at its edges.
    const double length = media_duration(source);
    SegmentPlan plan;
    for (int i = 0; i < 4; ++i)
        plan.append(piece(length * i / 4, length * (i + 1) / 4));
    const QString out = fresh_dir("held");
    ProgressStore store;
    run_split_task(task_id, source, out, plan, false, "中", false, real_ffmpeg(), store, SplitMode::equal);

    const TaskProgress record = record_of(store);
    // Success is enough to ask for here, because the run compares the pictures of a piece with the
    // source and fails the piece when they differ.
    QVERIFY2(record.fail == 0 && record.success == 4, qPrintable(record.log.join('\n')));
}

// The last column says whether the source can be cut. The names in the first two rows are awkward
// but the files are good, so they must work like any other.
void TestSplitTask::bad_sources_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // "video" copies the clip, "none" makes no file
    QTest::addColumn<bool>("cuts");

    QTest::newRow("Chinese, spaces and quotes") << "视频 \"引号\" 'x'.mp4" << QByteArray("video") << true;
    QTest::newRow("leading dash") << "-dash.mp4" << QByteArray("video") << true;
    QTest::newRow("text file named .mp4") << "notes.mp4" << QByteArray("just some text\n") << false;
    QTest::newRow("truncated") << "cut-short.mp4" << QByteArray("truncated") << false;
    QTest::newRow("vanished") << "gone.mp4" << QByteArray("none") << false;
}

void TestSplitTask::bad_sources()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, cuts);

    const QString folder = fresh_dir("bad-" + QString(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(QDir().mkpath(folder));
    const QString source = folder + '/' + name;
    if (content == "video") {
        QVERIFY(QFile::copy(video, source));
    } else if (content == "truncated") {
        QFile whole(video);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QVERIFY(write_file(source, whole.read(whole.size() / 2)));
    } else if (content != "none") {
        QVERIFY(write_file(source, content));
    }
    // Taken before the run and compared after it: whatever happens to the pieces, the source must
    // not be changed.
    const QByteArray before = file_digest(source);
    const QString out = folder + "/_分割结果";
    ProgressStore store;
    run_split_task(task_id, source, out, {piece(0, 2), piece(2, 4)}, true, "中", false, real_ffmpeg(), store, SplitMode::duration);

    const TaskProgress record = record_of(store);
    // Completed even when both pieces failed. A source that cannot be read shows in the counts,
    // not in the status.
    QCOMPARE(record.status, TaskStatus::completed);
    QCOMPARE(file_digest(source), before);
    // Takes off only the last extension, and the pieces are named after what is left, quotes and
    // spaces included.
    const QString stem = QFileInfo(name).completeBaseName();
    if (cuts) {
        QVERIFY2(record.success == 2, qPrintable(record.log.join('\n')));
        QVERIFY(QFileInfo::exists(out + '/' + stem + "_part002.mp4"));
    } else {
        // Every planned piece is counted as failed, including those for which FFmpeg was never
        // started because the source had gone.
        QCOMPARE(record.fail, 2);
        // A file gone since it was planned is said so at once, not by FFmpeg piece after piece.
        if (content == "none")
            QVERIFY2(record.log.join('\n').contains(QStringLiteral("源文件不见了")) && lines_starting(record.log, "  CMD: ").isEmpty(),
                     qPrintable(record.log.join('\n')));
        else
            QVERIFY(lines_starting(record.log, "  ffmpeg 返回码 ").size() >= 2);
        // Failed pieces leave nothing in the output folder for the user to mistake for a result.
        QVERIFY(QDir(out).isEmpty());
    }
}

// Provides a main with QCoreApplication, so the tests need no display. The include after it is
// needed because a class with Q_OBJECT is defined in this source file itself, and its moc output
// must be compiled along with it.
QTEST_GUILESS_MAIN(TestSplitTask)
#include "test_split_task.moc"
