/*
 * Drives the main window from adding files to the end of a batch, pressing its buttons and reading
 * back the log, the progress bar, the message boxes and the pieces on disk. Most tests wait for
 * the engine's self-check, add files, choose a mode and then start or detect. The work runs off
 * the window's thread, so results are polled while the event loop turns, and LoopWatch measures
 * how long that loop is held up. Where timing or failure matters, a fake FFmpeg takes the real
 * one's place, steered by an environment variable that cleanup() removes. PATH also belongs to the
 * whole process, so a test that changes it puts it back itself.
 */
#include "child_watch.h"
#include "gated_ffmpeg.h"
#include "cut_strip.h"
#include "main_window.h"
#include "media.h"
#include "require_ffmpeg.h"
#include "message_boxes.h"
#include "probe.h"
#include "stderr_capture.h"
#include "window_log.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTest>
#include <QTimer>
#include <memory>

// Lets the data table of cancel_or_close_ends_detection_and_planning hold a SplitMode: the type of
// a test column must be known to Qt's meta-type system.
Q_DECLARE_METATYPE(SplitMode)

namespace {

QStringList task_ids(const QList<SplitTask> &tasks)
{
    QStringList ids;
    for (const SplitTask &task : tasks)
        ids << task.task_id;
    return ids;
}


// Ticks every 20 ms on the window's event loop, noting the longest wait between two
// ticks and each new last line of the log (the live line of what runs).
class LoopWatch : public QObject {
public:
    // The ticks run on the thread that built the watch, the window's own, so a handler that blocks
    // this thread delays the next tick and shows up as a gap.
    explicit LoopWatch(const MainWindow &window) : window_(window)
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.elapsed();
            longest_gap = std::max(longest_gap, now - last_);
            last_ = now;
            // Lines that come and go between two ticks are missed, so a test can rely on seeing
            // only those that stand longer than a tick.
            const QString line = log_lines(window_).last();
            if (seen.isEmpty() || seen.last() != line)
                seen.append(line);
        });
        clock_.start();
        timer_.start(20);
    }

    // In milliseconds, the timer's own 20 included, so a bound of 200 leaves about 180 for one
    // blocking step. A wait is counted by the tick that follows it, so the event loop must have
    // turned again before this is read.
    qint64 longest_gap = 0;
    QStringList seen;

private:
    // A reference, not a copy: the window must live for as long as ticks can arrive.
    const MainWindow &window_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
};

// A window whose list holds `file` and whose FFmpeg is the fake one, in the mode given;
// the file's own probe at adding is kept out of the way.
void use_fake_ffmpeg(MainWindow &window, const QString &file, const QByteArray &mode)
{
    // A child inherits the environment at its start, so the mode must be set before the window
    // runs the fake. It stays set until cleanup().
    qputenv("FAKE_FFMPEG_MODE", mode);
    window.ffmpeg.reset();
    window._add({file});
    // Lets whatever the add has queued run while no engine is set; only then does the fake take
    // its place.
    QTest::qWait(100);
    window.ffmpeg = fake_ffmpeg();
}


QStringList pieces_of(const QString &folder, const QString &stem)
{
    // The stem becomes part of a wildcard pattern, so it must not hold *, ? or square brackets
    // itself.
    return QDir(folder).entryList({stem + QStringLiteral("_*")}, QDir::Files, QDir::Name);
}

// Starts a batch and waits until the window has taken its end.
void start_and_wait(MainWindow &window)
{
    // The click disables the button and the end of the batch enables it again, so the second wait
    // covers the rest of the batch. A failed wait returns from this helper alone; the calling test
    // goes on to its own checks.
    window.start_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.worker, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(window.start_btn->isEnabled(), 120000);
}

} // namespace

class TestStartFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void whole_road_by_duration();
    void folders_without_a_shared_one_are_offered_to_choose();
    void a_hung_self_check_holds_nothing();
    void a_start_waits_for_the_self_check();
    void skipped_files_leave_gaps_in_task_ids();
    void scene_mode_detects_first_then_cuts();
    void scene_mode_question_declined();
    void the_cut_strip_decides_where_to_cut();
    void closing_during_the_scene_question_starts_nothing();
    void sensitivity_reaches_the_detection_data();
    void sensitivity_reaches_the_detection();
    void window_answers_while_detecting_and_planning();
    void cancel_or_close_ends_detection_and_planning_data();
    void cancel_or_close_ends_detection_and_planning();
    void a_long_manual_list_reaches_the_planner_whole();
    void a_batch_of_3000_short_files_never_stalls();
    void refusals_data();
    void refusals();

private:
    QString path(const QString &name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

void TestStartFlow::initTestCase()
{
    QVERIFY(dir_.isValid());
    REQUIRE_FFMPEG();
    QVERIFY(QDir().mkpath(path("road")));
    QVERIFY(make_video(path("road/a.mp4"), 3.0, 25));
    QVERIFY(make_video(path("road/b clip.mkv"), 3.0, 25));
    QVERIFY(make_audio(path("road/c.m4a"), 3.0));
    // Three scenes of 2 s each give cuts at 2 and 4 s, the numbers that the cut strip test
    // expects.
    QVERIFY(make_scene_video(path("scene.mp4"), 3, 2.0));
    QFile bad(path("bad.mp4"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // 11 bytes, the size that the diagnosis of the skipped file must show. They are on disk once
    // the QFile is closed at the end of this function.
    bad.write("not a video");
}

// QTest runs this after each test function and each data row, also after a failed one, so the mode
// of a fake does not reach the next test.
void TestStartFlow::cleanup()
{
    qunsetenv("FAKE_FFMPEG_MODE");
}

void TestStartFlow::whole_road_by_duration()
{
    MainWindow window;
    QVERIFY(self_check_ended(window));
    window._add({path("road/a.mp4"), path("road/b clip.mkv"), path("road/c.m4a")});
    window.seg_spin->setValue(1);
    QVERIFY(window.fast->isChecked());
    // valueChanged fires only when the value differs from the one before, so the list holds the
    // bar's steps without repeats.
    QList<int> bar;
    connect(window.bar, &QProgressBar::valueChanged, this, [&bar](int value) { bar << value; });

    // Without a search path the file manager cannot be started.
    const QByteArray search_path = qgetenv("PATH");
    // The window found FFmpeg's full path when it was built, so an empty PATH stops the file
    // manager but not the cutting. It is put back right after the batch.
    qputenv("PATH", "");
    // Held by pointer so that it can end before the second batch, which brings its own answers.
    auto boxes = std::make_unique<BoxAnswerer>(QStringList{QStringLiteral("打开输出目录")});
    start_and_wait(window);
    qputenv("PATH", search_path);

    const QString out = path("road/_分割结果");
    const QStringList lines = log_lines(window);
    QVERIFY(lines.contains(QStringLiteral("开始处理 3 个文件…")));
    for (const QString &stem : {QStringLiteral("a"), QStringLiteral("b clip"), QStringLiteral("c")}) {
        // The number of pieces is not fixed here: at least two must be on disk, and the log line
        // must give the same number as the folder.
        const QStringList pieces = pieces_of(out, stem);
        QVERIFY2(pieces.size() >= 2, qPrintable(stem));
        const QString name = stem == QLatin1String("a") ? "a.mp4" : stem == QLatin1String("c") ? "c.m4a" : "b clip.mkv";
        QVERIFY2(lines.contains(QStringLiteral("✔ %1 → 成功 %2 / 失败 0").arg(name).arg(pieces.size())),
                 qPrintable(lines.join('\n')));
    }
    // The failure to open the folder is logged after the end of the batch, so the end is the last
    // line but one.
    QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("任务结束：全部完成"));
    QCOMPARE(lines.last(), QStringLiteral("无法打开输出目录：%1（没能启动文件管理器）").arg(out));

    // The FFmpeg commands are in the log's text but folded away until "显示命令" is ticked.
    const auto command_lines = [&window](bool visible) {
        QStringList found;
        // Walks the document's own blocks, since folding hides a block but leaves it in the text.
        // The text is trimmed because command lines are indented.
        for (QTextBlock block = window.log->document()->firstBlock(); block.isValid(); block = block.next()) {
            if (block.isVisible() == visible && block.text().trimmed().startsWith(QStringLiteral("CMD: ")))
                found << block.text();
        }
        return found;
    };
    QVERIFY(!window.show_cmds->isChecked());
    // Hidden blocks and indented command lines must match in number, so none has escaped the
    // folding. Three files with at least one run each give the lower bound of three.
    QCOMPARE(command_lines(false).size(), lines.filter(QRegularExpression(QStringLiteral("^ +CMD: "))).size());
    QVERIFY(command_lines(false).size() >= 3);
    QVERIFY(command_lines(true).isEmpty());
    // Uses a line's index in log_lines as its block number, which holds as long as each log line
    // is one block.
    QVERIFY(window.log->document()->findBlockByNumber(int(lines.indexOf(QStringLiteral("任务结束：全部完成")))).isVisible());
    // A folded line takes no room in the panel.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QTextBlock first_command = window.log->document()->findBlockByNumber(
        int(lines.indexOf(QRegularExpression(QStringLiteral("^ +CMD: .*")))));
    QVERIFY(first_command.isValid());
    // Asked anew at each call, since the layout changes when the box is ticked.
    const auto height = [&] { return window.log->document()->documentLayout()->blockBoundingRect(first_command).height(); };
    QCOMPARE(height(), 0.0);
    // Copying takes the folded lines along: the clipboard must hold as many commands as are
    // hidden.
    window.log->selectAll();
    window.log->copy();
    QCOMPARE(QApplication::clipboard()->text().count(QStringLiteral("CMD: ")), command_lines(false).size());
    window.show_cmds->click();
    QVERIFY(command_lines(false).isEmpty());
    QVERIFY(command_lines(true).size() >= 3);
    // Polled, as the new layout may come a turn of the event loop after the click.
    QTRY_VERIFY(height() > 0);
    window.show_cmds->click();
    QVERIFY(command_lines(true).isEmpty());
    QCOMPARE(window.bar->value(), 100);
    // The bar first shows the files planned, then the cutting from its start.
    QCOMPARE(bar.mid(0, 4), (QList<int>{33, 66, 100, 0}));
    QCOMPARE(window.count_lbl->text(), QStringLiteral("3/3"));
    QVERIFY(!window.cancel_btn->isEnabled());
    QCOMPARE(task_ids(window._tasks), (QStringList{"w000", "w001", "w002"}));

    QCOMPARE(boxes->seen.size(), 1);
    QCOMPARE(boxes->seen.first().title, QStringLiteral("完成"));
    QCOMPARE(boxes->seen.first().text, QStringLiteral("分割完成。输出目录：\n") + out);
    QVERIFY(boxes->seen.first().informative.isEmpty());
    QCOMPARE(boxes->seen.first().buttons, (QStringList{QStringLiteral("打开输出目录"), QStringLiteral("关闭")}));

    // Pieces in two folders: the button opens the folder that holds both.
    boxes.reset();
    QVERIFY(QDir().mkpath(path("road two")));
    QVERIFY(QFile::copy(path("road/c.m4a"), path("road two/e.m4a")));
    // Without this the files of the first batch would be cut again and their pieces counted in.
    window._clear();
    window._add({path("road/c.m4a"), path("road two/e.m4a")});
    qputenv("PATH", "");
    BoxAnswerer both({QStringLiteral("打开输出目录")});
    start_and_wait(window);
    qputenv("PATH", search_path);
    QCOMPARE(both.seen.size(), 1);
    // The folder of "road two" is listed first although its file was added second; in a sorted
    // list a space comes before a slash.
    QCOMPARE(both.seen.first().text, QStringLiteral("分割完成。输出目录：\n") + path("road two/_分割结果") + "\n" + out);
    // The nearest folder above both "road/_分割结果" and "road two/_分割结果" is the temporary one.
    QCOMPARE(log_lines(window).last(), QStringLiteral("无法打开输出目录：%1（没能启动文件管理器）").arg(dir_.path()));
}

void TestStartFlow::folders_without_a_shared_one_are_offered_to_choose()
{
    // Only the root holds both: the user picks one, or none.
    MainWindow window;
    const QStringList folders = {path("road"), QStringLiteral("/xj-nowhere/out")};
    const QByteArray search_path = qgetenv("PATH");
    qputenv("PATH", "");
    for (const QString &pick : {QStringLiteral("/xj-nowhere/out"), QString()}) {
        QStringList offered;
        // _open_output blocks in a modal dialog whose own event loop still runs timers, so the
        // timer is started before the call and answers from inside it.
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            // The dialog is not open yet: the next tick, 10 ms later, looks again.
            if (!dialog || !dialog->isVisible())
                return;
            answer.stop();
            offered = dialog->comboBoxItems();
            QCOMPARE(dialog->windowTitle(), QStringLiteral("打开输出目录"));
            QCOMPARE(dialog->labelText(), QStringLiteral("这次的片段分在 2 个文件夹里，打开哪一个？"));
            if (pick.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setTextValue(QDir::toNativeSeparators(pick));
                dialog->accept();
            }
        });
        answer.start(10);
        const QString before = window.log->toPlainText();
        window._open_output(folders);
        QCOMPARE(offered, (QStringList{QDir::toNativeSeparators(folders.at(0)), QDir::toNativeSeparators(folders.at(1))}));
        // Dismissing the dialog must leave the log as it was; a picked folder shows in the line
        // about the file manager that could not be started.
        if (pick.isEmpty())
            QCOMPARE(window.log->toPlainText(), before);
        else
            QCOMPARE(log_lines(window).last(),
                     QStringLiteral("无法打开输出目录：%1（没能启动文件管理器）").arg(QDir::toNativeSeparators(pick)));
    }
    qputenv("PATH", search_path);
}

void TestStartFlow::a_hung_self_check_holds_nothing()
{
    // An "ffmpeg" first on the search path that never answers, as one that an antivirus
    // holds on its first run.
    QTemporaryDir bin;
    const QString tool = QDir(bin.path()).filePath("ffmpeg");
    // The link gives the fake the name that the window looks for on the search path.
    QVERIFY(QFile::link(fake_ffmpeg(), tool));
    qputenv("FAKE_FFMPEG_MODE", "hang");
    const QByteArray search_path = qgetenv("PATH");
    // Put in front, so that the hanging one is found first. The window looks it up while it is
    // being built, so the old path can come back as soon as the constructor returns.
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + search_path);
    QElapsedTimer clock;
    clock.start();
    auto window = std::make_unique<MainWindow>();
    qputenv("PATH", search_path);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Building and showing the window must not wait for the hung check.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(window->ffmpeg, tool);
    QVERIFY(window->_self_checking());

    // The window answers; "开始分割" waits for the check, and "取消" ends that wait.
    LoopWatch watch(*window);
    BoxAnswerer boxes;
    window->_add({path("road/a.mp4")});
    window->start_btn->click();
    QVERIFY(!window->start_btn->isEnabled());
    QVERIFY(window->cancel_btn->isEnabled());
    // Gives the watch about 75 ticks (1500 / 20 ms) with the start pending, enough for a blocking
    // wait to show as a gap.
    QTest::qWait(1500);
    QVERIFY2(watch.longest_gap < 200, qPrintable(QString::number(watch.longest_gap)));
    QVERIFY(window->_self_checking());
    // The check has not answered, so its result line must be missing while the last line names the
    // wait.
    QVERIFY(log_lines(*window).filter(QStringLiteral("引擎自检：")).isEmpty());
    QCOMPARE(log_lines(*window).last(), QStringLiteral("正在等待引擎自检结束…"));
    window->cancel_btn->click();
    QCOMPARE(log_lines(*window).last(), QStringLiteral("已取消，没有开始分割。"));
    QVERIFY(window->start_btn->isEnabled());
    QVERIFY(!window->cancel_btn->isEnabled());

    // Closing asks nothing and ends the hung child at once.
    clock.restart();
    QVERIFY(window->close());
    window.reset();
    // The answerer was given no answers and serves as a record: if it is empty, closing has put up
    // no question.
    QVERIFY(boxes.seen.isEmpty());
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // Counted without a retry: the child must be gone by the time the window is destroyed.
    QCOMPARE(child_process_count(), 0);
}

void TestStartFlow::a_start_waits_for_the_self_check()
{
    // "-version" is answered once the gate file exists; every other run is the real FFmpeg's.
    QTemporaryDir bin;
    const QString gate = QDir(bin.path()).filePath("gate");
    // The script looks for the gate file every 20 ms and then prints a version text of its own, so
    // the log line can be traced to this answer and not to the real engine's.
    const QString tool = write_stand_in_ffmpeg(bin.path(), "ffmpeg", "-version",
                                               QStringLiteral("    while [ ! -e '%1' ]; do sleep 0.02; done\n"
                                                              "    echo 'ffmpeg version 9.9-stand-in'; exit 0")
                                                   .arg(gate),
                                               real_ffmpeg());
    const QByteArray search_path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + search_path);
    MainWindow window;
    qputenv("PATH", search_path);
    QCOMPARE(window.ffmpeg, tool);
    window._add({path("road/a.mp4")});
    window.out_edit->setText(path("after check"));
    BoxAnswerer boxes({QStringLiteral("关闭")});
    window.start_btn->click();
    // Long enough for a start that ignored the check to show itself as a worker.
    QTest::qWait(300);
    QVERIFY(!window.worker);
    QVERIFY(window._self_checking());

    // The check's line comes first, and the batch goes on from the click.
    QFile(gate).open(QIODevice::WriteOnly);
    QTRY_VERIFY_WITH_TIMEOUT(window.worker, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(window.start_btn->isEnabled(), 60000);
    const QStringList lines = log_lines(window);
    const qsizetype check = lines.indexOf(QStringLiteral("引擎自检：ffmpeg version 9.9-stand-in"));
    // Both lines must be there and in this order. A missing batch line has index -1, which fails
    // the comparison too, as check is at least 0.
    QVERIFY2(check >= 0 && check < lines.indexOf(QStringLiteral("开始处理 1 个文件…")), qPrintable(lines.join('\n')));
    // At the window's default length a 3 s file stays in one piece.
    QCOMPARE(pieces_of(path("after check"), "a").size(), 1);
    QCOMPARE(boxes.seen.size(), 1);
}

void TestStartFlow::skipped_files_leave_gaps_in_task_ids()
{
    // A folder that holds a file named "_分割结果" cannot take the pieces.
    QVERIFY(QDir().mkpath(path("blocked")));
    QVERIFY(QFile::copy(path("road/c.m4a"), path("blocked/d.m4a")));
    QFile blocker(path("blocked/_分割结果"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    MainWindow window;
    QVERIFY(self_check_ended(window));
    window._add({path("road/a.mp4"), path("bad.mp4"), path("road/c.m4a"), path("blocked/d.m4a")});
    // Equal parts, two by default: each file that can be cut ends with 2 pieces.
    window.mode_btns.value(SplitMode::equal)->click();
    window.trim_tail_s->setValue(30); // not ticked: reaches nothing

    BoxAnswerer boxes({QStringLiteral("关闭")});
    start_and_wait(window);

    const QStringList lines = log_lines(window);
    const qsizetype skip = lines.indexOf(QStringLiteral("跳过：") + path("bad.mp4"));
    // The reason and the diagnosis must follow the skipped file's line directly, so all three are
    // found from one index.
    QVERIFY2(skip > 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.at(skip + 1), QStringLiteral("    原因：读不出这个文件的时长。建议先用播放器确认能正常播放；若播放正常仍不行，请把这一行日志截图发客服。"));
    QCOMPARE(lines.at(skip + 2), QStringLiteral("    诊断：引擎=") + *window.ffmpeg + QStringLiteral(" ｜ 文件大小=") + format_size(11));
    // The text in the brackets is left open, and the path is escaped because its dots would
    // otherwise match any character.
    const qsizetype blocked = lines.indexOf(QRegularExpression(
        QStringLiteral("^跳过 %1：无法创建输出目录（.+）$").arg(QRegularExpression::escape(path("blocked/d.m4a")))));
    QVERIFY2(blocked > 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.at(blocked + 1), QStringLiteral("    建议：在「输出目录」里点「选择…」挑一个可写的文件夹。"));

    // An id comes from the file's place in the list, not from the count of tasks: bad.mp4 held
    // place 1 and d.m4a place 3, so w001 and w003 are missing.
    QCOMPARE(task_ids(window._tasks), (QStringList{"w000", "w002"}));
    QCOMPARE(window._tasks.size(), 2);
    QCOMPARE(window._tasks.at(1).task_id, QStringLiteral("w002"));
    QVERIFY(lines.contains(QStringLiteral("✔ a.mp4 → 成功 2 / 失败 0")));
    QVERIFY(lines.contains(QStringLiteral("✔ c.m4a → 成功 2 / 失败 0")));
    // The last piece is plain body: the 30 s entered for the tail have not made a piece of another
    // kind.
    QCOMPARE(window._tasks.at(0).segments.last().label, PieceLabel::body);
    QCOMPARE(boxes.seen.size(), 1);
}

void TestStartFlow::scene_mode_detects_first_then_cuts()
{
    MainWindow window;
    QVERIFY(self_check_ended(window));
    window._add({path("scene.mp4")});
    window.mode_btns.value(SplitMode::scene)->click();
    const QString out = path("scene out");
    // The spaces and the tab around the folder must be cut off; the task's outdir is compared with
    // the bare path below.
    window.out_edit->setText(QStringLiteral("  ") + out + QStringLiteral(" \t"));

    QList<int> bar;
    connect(window.bar, &QProgressBar::valueChanged, this, [&bar](int value) { bar << value; });
    // Answers in the order of the boxes: Yes to detecting first, then closing the final one.
    BoxAnswerer boxes({QStringLiteral("Yes"), QStringLiteral("关闭")});
    start_and_wait(window);

    // Detection, planning and cutting each fill the bar in turn.
    QCOMPARE(bar.mid(0, 4), (QList<int>{100, 0, 100, 0}));
    QCOMPARE(bar.last(), 100);
    QVERIFY(boxes.seen.size() == 2);
    QCOMPARE(boxes.seen.at(0).title, QStringLiteral("需要先检测切点"));
    const QList<double> cuts = window.scene_cuts.value(path("scene.mp4"));
    // The number of cuts is read once, not fixed, and the log lines and the pieces are held
    // against it: n cuts make n + 1 pieces.
    QVERIFY2(cuts.size() >= 1, qPrintable(log_lines(window).join('\n')));
    QCOMPARE(window.table->item(0, 3)->text(), QStringLiteral("✔ 完成"));
    const QStringList lines = log_lines(window);
    QVERIFY(lines.contains(QStringLiteral("开始检测场景切点（中 灵敏度）…")));
    QVERIFY(lines.contains(QStringLiteral("  scene.mp4：检出 %1 个切点").arg(cuts.size())));
    QVERIFY(lines.contains(QStringLiteral("检测完成，共 %1 个切点。").arg(cuts.size())));
    QCOMPARE(pieces_of(out, "scene").size(), cuts.size() + 1);
    QCOMPARE(window._tasks.first().outdir, out);
    QCOMPARE(window._tasks.first().split_mode, SplitMode::scene);
    QCOMPARE(boxes.seen.at(1).text, QStringLiteral("分割完成。输出目录：\n") + out);
    QVERIFY(window.detect_btn->isEnabled());
}

// Pieces each side of the cuts ticked in the strip: an unticked cut is gone from the plan, an
// added one is in it, and the strip shows FFmpeg's pictures of every cut.
void TestStartFlow::the_cut_strip_decides_where_to_cut()
{
    MainWindow window;
    QVERIFY(self_check_ended(window));
    const QString source = path("scene.mp4");
    window._add({source});
    window.mode_btns.value(SplitMode::scene)->click();
    window.out_edit->setText(path("strip out"));
    QVERIFY(!window.cut_strip->isVisible());
    // Its length bounds the cuts that can be added: the probe ends before or after the detection.
    QTRY_VERIFY_WITH_TIMEOUT(window.files.first().dur > 0, 60000);
    // Child widgets count as visible only in a window that is shown, and the checks below rest on
    // isVisible().
    window.show();
    window.detect_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.detect_btn->isEnabled(), 60000);
    // red, blue, green: cuts at 2 s and 4 s, both ticked.
    QCOMPARE(window.cut_strip->ticked(source), (QList<double>{2.0, 4.0}));
    QVERIFY(window.cut_strip->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window._making_pictures(), 60000);
    // Counts the labels that hold a picture and can be seen, so text labels and hidden rows do not
    // add to the four expected.
    const auto pictures = [&] {
        int shown = 0;
        for (const QLabel *label : window.cut_strip->findChildren<QLabel *>())
            shown += !label->pixmap().isNull() && label->isVisible();
        return shown;
    };
    // A row rebuilt with its pictures is shown by the event loop, a turn later.
    QTRY_VERIFY2_WITH_TIMEOUT(pictures() == 4, qPrintable(log_lines(window).join('\n')), 10000); // before and after each cut

    // Each box carries the time of its cut as a property, so the one at 2 s is found without
    // relying on the order of the rows.
    QCheckBox *first = nullptr;
    for (QCheckBox *box : window.cut_strip->findChildren<QCheckBox *>()) {
        if (box->isVisible() && box->property("cut").toDouble() == 2.0)
            first = box;
    }
    QVERIFY(first);
    first->click();
    // Unticking changes the window's own list at once. The start works from that list, so no
    // question about detecting comes first and the answers needed are just those for the two final
    // boxes.
    QCOMPARE(window.scene_cuts.value(source), QList<double>{4.0});
    BoxAnswerer boxes({QStringLiteral("关闭"), QStringLiteral("关闭")});
    start_and_wait(window);
    QCOMPARE(window._tasks.size(), 1);
    // One cut left at 4 s in a file of about 6 s makes two pieces, 0–4 and 4–6.
    QCOMPARE(window._tasks.first().segments.size(), 2);
    QCOMPARE(window._tasks.first().segments.first().end, 4.0);

    // A cut typed in by its time is one more piece; one outside the file is refused.
    QLineEdit *edit = nullptr;
    for (QLineEdit *line : window.cut_strip->findChildren<QLineEdit *>()) {
        if (line->isVisible())
            edit = line;
    }
    QVERIFY(edit);
    // The first cut goes in through the keyboard as a user's would; the second is handed to
    // add_cut directly. The file lasts about 6 s, so 60 is refused, and the list then holds just 1
    // and 4.
    QTest::keyClicks(edit, QStringLiteral("1"));
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(window.cut_strip->add_cut(source, 60.0));
    QCOMPARE(window.scene_cuts.value(source), (QList<double>{1.0, 4.0}));
    QTRY_VERIFY_WITH_TIMEOUT(!window._making_pictures(), 60000);
    start_and_wait(window);
    // Two cuts make three pieces: 0–1, 1–4 and 4 to the end.
    QCOMPARE(window._tasks.first().segments.size(), 3);
    QCOMPARE(window._tasks.first().segments.first().end, 1.0);
}

void TestStartFlow::scene_mode_question_declined()
{
    MainWindow window;
    QVERIFY(self_check_ended(window));
    window._add({path("scene.mp4")});
    window.mode_btns.value(SplitMode::scene)->click();
    // Read after the self-check has ended, so its line is already in and No must leave the log
    // exactly as it is.
    const QString before = window.log->toPlainText();

    BoxAnswerer boxes({QStringLiteral("No")});
    window.start_btn->click();
    QTRY_COMPARE(boxes.seen.size(), 1); // after the engine's self-check, which runs off the window's thread
    QCOMPARE(window.log->toPlainText(), before);
    QVERIFY(window._tasks.isEmpty()); // no file was cut
    QVERIFY(window.scene_cuts.isEmpty());
}

void TestStartFlow::closing_during_the_scene_question_starts_nothing()
{
    MainWindow window;
    QVERIFY(self_check_ended(window));
    window._add({path("scene.mp4")});
    window.mode_btns.value(SplitMode::scene)->click();

    // The window is closed while the question is open, and the question then answered Yes.
    QTimer answer;
    // The question is modal and blocks in an event loop of its own, from which this timer first
    // closes the window and then answers.
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        answer.stop();
        QVERIFY(window.close());
        box->button(QMessageBox::Yes)->click();
    });
    answer.start(10);
    window.start_btn->click();
    // A stopped timer proves that the question was met; without that the empty lists below would
    // say nothing.
    QTRY_VERIFY(!answer.isActive());
    // Gives a detection started by mistake time to show in the log.
    QTest::qWait(300);
    QVERIFY(window._tasks.isEmpty()); // no file was cut
    QVERIFY(window.scene_cuts.isEmpty());
    QVERIFY(log_lines(window).filter(QStringLiteral("开始检测场景切点")).isEmpty());
}

void TestStartFlow::sensitivity_reaches_the_detection_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("diagnostic");
    // The threshold goes down as the sensitivity goes up: 0.45, 0.35, 0.25. The adaptive row has
    // no number to check.
    QTest::newRow("低") << "低" << "灵敏度: low(阈值0.45)";
    QTest::newRow("中") << "中" << "灵敏度: medium(阈值0.35)";
    QTest::newRow("高") << "高" << "灵敏度: high(阈值0.25)";
    QTest::newRow("自适应") << "自适应" << "灵敏度: adaptive";
}

void TestStartFlow::sensitivity_reaches_the_detection()
{
    QFETCH(QString, choice);
    QFETCH(QString, diagnostic);
    // A file of its own, so that no cached detection answers in place of FFmpeg.
    const QString file = path(QStringLiteral("sens %1.mp4").arg(choice));
    QVERIFY(QFile::copy(path("scene.mp4"), file));

    MainWindow window;
    QVERIFY(self_check_ended(window));
    window._add({file});
    window.mode_btns.value(SplitMode::scene)->click();
    window.sens->setCurrentText(choice);
    QCOMPARE(window.sens->currentText(), choice);

    // Catches what is written to stderr from here on, where the detection names the level it was
    // really given; the log line merely repeats the choice made in the window.
    StderrCapture capture;
    window.detect_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.detect_btn->isEnabled(), 60000);
    const QString diagnostics = capture.take();
    QVERIFY2(diagnostics.contains(diagnostic), qPrintable(diagnostics));
    QVERIFY(log_lines(window).contains(QStringLiteral("开始检测场景切点（%1 灵敏度）…").arg(choice)));
}

void TestStartFlow::window_answers_while_detecting_and_planning()
{
    // The fake FFmpeg describes a 10-minute file and takes a second for each run; a file of
    // its own, as the real listing of a listed file would be answered from the cache.
    const QString file = path("slow/a.mp4");
    QVERIFY(QDir().mkpath(path("slow")) && QFile::copy(path("road/a.mp4"), file));
    MainWindow window;
    QVERIFY(self_check_ended(window));
    use_fake_ffmpeg(window, file, "slow:1");
    // The file was added without an engine, so no probe has filled in its length; 600 s matches
    // the 10 minutes that the fake describes.
    window.files[0].dur = 600;
    window.mode_btns.value(SplitMode::scene)->click();

    {
        // In a block of its own, so that this watch ends before the planning below gets a fresh
        // one.
        LoopWatch watch(window);
        BoxAnswerer boxes;
        window.detect_btn->click();
        QVERIFY(!window.detect_btn->isEnabled());
        QVERIFY(!window.start_btn->isEnabled());
        QVERIFY(window.cancel_btn->isEnabled());
        QVERIFY(!window.settings_box->isEnabled());
        // A second start while the detection runs does nothing.
        window._start();
        window._detect();
        QTRY_VERIFY_WITH_TIMEOUT(window.detect_btn->isEnabled(), 30000);
        QVERIFY2(watch.longest_gap < 200, qPrintable(QString::number(watch.longest_gap)));
        const QStringList progress =
            watch.seen.filter(QRegularExpression(QStringLiteral("^正在检测场景切点：第 1/1 个 a\\.mp4 ｜ \\d+%$")));
        // Equal lines in a row are kept once, so three matches show that the live line was renewed
        // while the detection ran.
        QVERIFY2(progress.size() >= 3, qPrintable(watch.seen.join('\n')));
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(window._tasks.isEmpty()); // no file was cut
        QCOMPARE(log_lines(window).filter(QStringLiteral("开始检测场景切点")).size(), 1);
        QCOMPARE(log_lines(window).last(), QStringLiteral("检测完成，共 0 个切点。"));
        QCOMPARE(window.scene_cuts.value(file), QList<double>());
        QVERIFY(window.settings_box->isEnabled());
    }

    window.mode_btns.value(SplitMode::duration)->click();
    window.out_edit->setText(path("slow out"));
    LoopWatch watch(window);
    window.start_btn->click();
    // The task list is filled when the planning ends. With a second for each run the batch is then
    // still at work, which the disabled settings below confirm.
    QTRY_COMPARE_WITH_TIMEOUT(window._tasks.size(), 1, 30000);
    QVERIFY2(watch.longest_gap < 200, qPrintable(QString::number(watch.longest_gap)));
    QVERIFY2(watch.seen.contains(QStringLiteral("正在准备：第 1/1 个 a.mp4（读取时长、规划片段）")),
             qPrintable(watch.seen.join('\n')));
    // 600 s in ten pieces, so 60 s each at the window's default length.
    QCOMPARE(window._tasks.first().segments.size(), 10);
    QVERIFY(!window.settings_box->isEnabled());
    window._cancel();
    QTRY_VERIFY_WITH_TIMEOUT(window.start_btn->isEnabled(), 10000);
    QVERIFY(window.settings_box->isEnabled());
    QVERIFY(window.seg_spin->isEnabled());
    QVERIFY(!window.parts_spin->isEnabled()); // each field's own state comes back with the group
}

void TestStartFlow::cancel_or_close_ends_detection_and_planning_data()
{
    QTest::addColumn<SplitMode>("mode");
    // Decides which of the next two columns is used; the other stays empty.
    QTest::addColumn<bool>("close");
    QTest::addColumn<QString>("line"); // after a cancel
    QTest::addColumn<QString>("question"); // before a close
    QTest::newRow("cancel a detection") << SplitMode::scene << false << "检测已取消。" << "";
    QTest::newRow("cancel a planning") << SplitMode::duration << false << "已取消，没有开始分割。" << "";
    QTest::newRow("close during a detection") << SplitMode::scene << true << "" << "正在检测场景切点，确定要退出吗？";
    QTest::newRow("close during a planning") << SplitMode::duration << true << "" << "正在准备分割，确定要退出吗？";
}

void TestStartFlow::cancel_or_close_ends_detection_and_planning()
{
    QFETCH(SplitMode, mode);
    QFETCH(bool, close);
    QFETCH(QString, line);
    QFETCH(QString, question);

    // A file of its own: a detection of a listed file is answered from the cache.
    const QString file = path(QStringLiteral("%1.mp4").arg(QString::fromUtf8(QTest::currentDataTag())));
    QVERIFY(QFile::copy(path("road/a.mp4"), file));
    MainWindow window;
    QVERIFY(self_check_ended(window));
    // Each run would last a minute, so children that are gone within the 10 s allowed below were
    // ended and did not finish.
    use_fake_ffmpeg(window, file, "slow:60");
    window.mode_btns.value(mode)->click();
    BoxAnswerer boxes({QStringLiteral("Yes")});
    if (mode == SplitMode::scene)
        window.detect_btn->click();
    else
        window.start_btn->click();
    // Detection runs FFmpeg from the first moment; planning may still be in the engine's hands.
    if (mode == SplitMode::scene)
        QTRY_VERIFY_WITH_TIMEOUT(child_process_count() >= 1, 30000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(window.worker && window.worker->isRunning(), 30000);
    QVERIFY(window.cancel_btn->isEnabled());

    if (close) {
        QVERIFY(window.close());
        // close() itself must end the children: they are counted straight after it, without a
        // retry.
        QCOMPARE(child_process_count(), 0);
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("确认退出"));
        QCOMPARE(boxes.seen.first().text, question);
        // Turns the event loop after the close, so a late result would still get its chance to
        // fill the lists checked at the end.
        QTest::qWait(200);
    } else {
        window.cancel_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(child_process_count(), 0, 10000);
        QTRY_VERIFY(window.start_btn->isEnabled());
        QCOMPARE(log_lines(window).last(), line);
        QVERIFY(!window.cancel_btn->isEnabled());
        // The detection button is usable in scene mode only, so it stays disabled after a
        // cancelled planning.
        QCOMPARE(window.detect_btn->isEnabled(), mode == SplitMode::scene);
        QVERIFY(boxes.seen.isEmpty());
    }
    QVERIFY(window._tasks.isEmpty()); // no file was cut
    QVERIFY(window.scene_cuts.isEmpty());
}

void TestStartFlow::a_long_manual_list_reaches_the_planner_whole()
{
    // Only the last of 20,001 lengths cannot be read; a list cut short would plan the file.
    MainWindow window;
    QVERIFY(self_check_ended(window));
    window._add({path("road/a.mp4")});
    window.mode_btns.value(SplitMode::manual)->click();
    // 20,000 zeros with their commas and one x are 2 × 20,000 + 1 = 40,001 characters. A QLineEdit
    // holds 32,767 by default, so the size check fails if the field has kept that limit and cut
    // off the x.
    window.manual_edit->insert(QStringLiteral("0,").repeated(20000) + QStringLiteral("x"));
    QCOMPARE(window.manual_edit->text().size(), 40001);

    BoxAnswerer boxes({QStringLiteral("Ok")});
    window.start_btn->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 30000);
    QCOMPARE(boxes.seen.first().title, QStringLiteral("没法开始分割"));
    // The reason after the dash is left open; that the file is skipped at all shows that the x at
    // the very end was read.
    QVERIFY(!log_lines(window).filter(QRegularExpression(QStringLiteral("^跳过 a\\.mp4：未生成片段 —— "))).isEmpty());
    QVERIFY(window._tasks.isEmpty()); // no file was cut
}

void TestStartFlow::a_batch_of_3000_short_files_never_stalls()
{
    // Every FFmpeg run answers at once and reads nothing: a byte a file will do. The pieces
    // fail their check, which gives the log more lines than a batch that succeeds. Under the
    // sanitizers every step runs several times slower: fewer files, a looser bound.
#ifdef XIUJIAN_SANITIZED
    const int count = 300;
    const qint64 longest_allowed = 600;
#else
    const int count = 3000;
    const qint64 longest_allowed = 200;
#endif
    QTemporaryDir many;
    QStringList sources;
    for (int i = 0; i < count; ++i) {
        QFile file(QDir(many.path()).filePath(QStringLiteral("s%1.m4a").arg(i, 4, 10, QLatin1Char('0'))));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The byte is on disk when the QFile closes at the end of the round, before the window is
        // given the list.
        file.write("x");
        sources << file.fileName();
    }
    MainWindow window;
    QVERIFY(self_check_ended(window));
    qputenv("FAKE_FFMPEG_MODE", "quick");
    // The same order as in use_fake_ffmpeg: no engine while the files are added, so there is no
    // probe for each of them, and the fake afterwards.
    window.ffmpeg.reset();
    window._add(sources);
    QTest::qWait(100);
    window.ffmpeg = fake_ffmpeg();
    window.out_edit->setText(QDir(many.path()).filePath(QStringLiteral("out")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // About two minutes on a loaded machine of two cores, most of it starting FFmpeg.
    LoopWatch watch(window);
    BoxAnswerer boxes({QStringLiteral("关闭")});
    window.start_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.worker, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(window.start_btn->isEnabled(), 600000);
    QVERIFY2(watch.longest_gap < longest_allowed, qPrintable(QString::number(watch.longest_gap)));
    // A file whose piece fails its check still counts as a task carried out, so the list and the
    // counter both reach the full number.
    QCOMPARE(window._tasks.size(), count);
    // The placeholder stands twice and one arg() fills both, giving for example 3000/3000.
    QCOMPARE(window.count_lbl->text(), QStringLiteral("%1/%1").arg(count));
    QCOMPARE(window.table->item(count - 1, state_column)->text(), QStringLiteral("✘ 1 段失败"));
    QVERIFY2(log_lines(window).last().startsWith(QStringLiteral("任务结束：")), qPrintable(log_lines(window).last()));
    // However many files report, at most 800 blocks stay in the log, and the line for the end of
    // the batch is among them.
    QVERIFY(window.log->document()->blockCount() <= 800);
    QCOMPARE(boxes.seen.size(), 1);
}

void TestStartFlow::refusals_data()
{
    // A keyword that refusals() turns into a state of the window. "out:" is followed by the text
    // for the output folder, and a leading "detect" calls the detection instead of the start.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // the start of the box's text
    QTest::addColumn<QString>("line"); // a line the log must then hold, if any

    const QString no_cut_point = QStringLiteral("跳过 scene.mp4：没有切点（请先点「检测场景切点」）");
    QTest::newRow("empty list") << "empty" << "提示" << "请先添加文件。" << "";
    QTest::newRow("detection with an empty list") << "detect empty" << "提示" << "请先添加视频文件。" << "";
    QTest::newRow("no FFmpeg") << "no ffmpeg" << "缺少引擎"
                               << "未找到 ffmpeg。请先在终端里运行下面这行安装，装好后重新打开本程序：\n\nsudo apt install ffmpeg" << "";
    QTest::newRow("detection without FFmpeg") << "detect no ffmpeg" << "缺少引擎"
                                              << "未找到 ffmpeg。请先在终端里运行下面这行安装，装好后重新打开本程序：\n\nsudo apt install ffmpeg" << "";
    QTest::newRow("self-check fails") << "broken ffmpeg" << "引擎无法运行" << "ffmpeg 路径不存在：/nowhere/ffmpeg"
                                      << "[引擎自检未通过] ffmpeg 路径不存在：/nowhere/ffmpeg";
    QTest::newRow("relative output folder") << "out:relative/out" << "输出目录无效" << "输出目录要填完整路径。\n\n" << "";
    // Without the outer spaces and with ".." resolved this is /usr/x; a check on the text as typed
    // would see a path that begins with /tmp.
    QTest::newRow("system folder after normalising") << "out:  /tmp/../usr/x  " << "输出目录不可用"
                                                     << "不允许写入系统目录，请换一个位置。" << "";
    QTest::newRow("output folder is a file") << "out file" << "无法创建输出目录" << "创建这个目录失败了：\n" << "";
    QTest::newRow("every file skipped") << "only bad" << "没法开始分割"
                                        << "这次没能生成要切的片段，下面日志框里已经写明每个文件的原因。"
                                        << "—— 没有任何可执行的任务，已停止。原因见上面「跳过…」那几行。";
    QTest::newRow("scene mode after a detection that found nothing") << "no cuts" << "没法开始分割"
                                                                    << "这次没能生成要切的片段" << no_cut_point;
}

void TestStartFlow::refusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, line);

    MainWindow window;
    QVERIFY(self_check_ended(window));
    if (setup != QLatin1String("empty") && setup != QLatin1String("detect empty"))
        window._add({setup == QLatin1String("only bad") ? path("bad.mp4") : path("scene.mp4")});
    // Matches both "no ffmpeg" and "detect no ffmpeg". The engine is taken away after the
    // self-check has ended, so the refusal comes from the start or the detection itself.
    if (setup.contains(QLatin1String("no ffmpeg")))
        window.ffmpeg.reset();
    if (setup == QLatin1String("broken ffmpeg"))
        window.ffmpeg = QStringLiteral("/nowhere/ffmpeg");
    // Drops the four characters of "out:" and keeps the spaces after them, which are part of what
    // is tested.
    if (setup.startsWith(QLatin1String("out:")))
        window.out_edit->setText(setup.mid(4));
    if (setup == QLatin1String("out file"))
        window.out_edit->setText(path("bad.mp4"));
    if (setup == QLatin1String("no cuts")) {
        window.mode_btns.value(SplitMode::scene)->click();
        // An entry with an empty list means a detection that found nothing. With no entry the
        // window would ask to detect first, as in scene_mode_question_declined, and the box would
        // be a different one.
        window.scene_cuts.insert(path("scene.mp4"), {});
    }

    BoxAnswerer boxes({QStringLiteral("Ok")});
    if (setup.startsWith(QLatin1String("detect")))
        window._detect();
    else
        window._start();

    // Polled, because a refusal such as "only bad" comes after the planning, which runs off the
    // window's thread.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 30000);
    QCOMPARE(boxes.seen.first().title, title);
    // Only the start is compared, so a row can leave out the part that varies; the row with a file
    // as its output folder has its path checked separately below.
    QVERIFY2(boxes.seen.first().text.startsWith(text), qPrintable(boxes.seen.first().text));
    if (!line.isEmpty())
        QVERIFY2(log_lines(window).contains(line), qPrintable(window.log->toPlainText()));
    if (setup == QLatin1String("out file"))
        QVERIFY(boxes.seen.first().text.startsWith(QStringLiteral("创建这个目录失败了：\n") + path("bad.mp4") + "\n\n"));
    QVERIFY(window._tasks.isEmpty()); // no file was cut
    // After a refusal the window must be ready for another start.
    QVERIFY(window.start_btn->isEnabled());
}

QTEST_MAIN(TestStartFlow)
#include "test_start_flow.moc"
