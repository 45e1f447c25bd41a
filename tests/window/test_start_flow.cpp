#include "main_window.h"
#include "media.h"
#include "message_boxes.h"
#include "probe.h"
#include "window_log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {


QStringList pieces_of(const QString &folder, const QString &stem)
{
    return QDir(folder).entryList({stem + QStringLiteral("_*")}, QDir::Files, QDir::Name);
}

// Starts a batch and waits until the window has taken its end.
void start_and_wait(MainWindow &window)
{
    window.start_btn->click();
    QVERIFY(window.worker);
    QTRY_VERIFY_WITH_TIMEOUT(window.start_btn->isEnabled(), 120000);
}

} // namespace

class TestStartFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void whole_road_by_duration();
    void skipped_files_leave_gaps_in_task_ids();
    void scene_mode_detects_first_then_cuts();
    void scene_mode_question_declined();
    void second_click_during_detection_does_nothing();
    void refusals_data();
    void refusals();

private:
    QString path(const QString &name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

void TestStartFlow::initTestCase()
{
    QVERIFY(dir_.isValid());
    if (real_ffmpeg().isEmpty())
        QSKIP("no FFmpeg on the search path");
    QVERIFY(QDir().mkpath(path("road")));
    QVERIFY(make_video(path("road/a.mp4"), 3.0, 25));
    QVERIFY(make_video(path("road/b clip.mkv"), 3.0, 25));
    QVERIFY(make_audio(path("road/c.m4a"), 3.0));
    QVERIFY(make_scene_video(path("scene.mp4"), 3, 2.0));
    QFile bad(path("bad.mp4"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not a video");
}

void TestStartFlow::whole_road_by_duration()
{
    MainWindow window;
    window._add({path("road/a.mp4"), path("road/b clip.mkv"), path("road/c.m4a")});
    window.seg_spin->setValue(1);
    QVERIFY(window.fast->isChecked());

    BoxAnswerer boxes({QStringLiteral("关闭")});
    start_and_wait(window);

    const QString out = path("road/_分割结果");
    const QStringList lines = log_lines(window);
    QVERIFY(lines.contains(QStringLiteral("开始处理 3 个文件…")));
    for (const QString &stem : {QStringLiteral("a"), QStringLiteral("b clip"), QStringLiteral("c")}) {
        const QStringList pieces = pieces_of(out, stem);
        QVERIFY2(pieces.size() >= 2, qPrintable(stem));
        const QString name = stem == QLatin1String("a") ? "a.mp4" : stem == QLatin1String("c") ? "c.m4a" : "b clip.mkv";
        QVERIFY2(lines.contains(QStringLiteral("✔ %1 → 成功 %2 / 失败 0").arg(name).arg(pieces.size())),
                 qPrintable(lines.join('\n')));
    }
    QCOMPARE(lines.last(), QStringLiteral("任务结束：全部完成"));
    QCOMPARE(window.bar->value(), 100);
    QVERIFY(!window.cancel_btn->isEnabled());
    QCOMPARE(window.worker->store.records.keys(), (QStringList{"w000", "w001", "w002"}));

    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().title, QStringLiteral("完成"));
    QCOMPARE(boxes.seen.first().text, QStringLiteral("分割完成。输出目录：\n") + out);
    QCOMPARE(boxes.seen.first().buttons, (QStringList{QStringLiteral("打开输出目录"), QStringLiteral("关闭")}));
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
    window._add({path("road/a.mp4"), path("bad.mp4"), path("road/c.m4a"), path("blocked/d.m4a")});
    window.mode_btns.value(QStringLiteral("equal"))->click();
    window.trim_tail_s->setValue(30); // not ticked: reaches nothing

    BoxAnswerer boxes({QStringLiteral("关闭")});
    start_and_wait(window);

    const QStringList lines = log_lines(window);
    const qsizetype skip = lines.indexOf(QStringLiteral("跳过：") + path("bad.mp4"));
    QVERIFY2(skip > 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.at(skip + 1), QStringLiteral("    原因：读不出这个文件的时长。建议先用播放器确认能正常播放；若播放正常仍不行，请把这一行日志截图发客服。"));
    QCOMPARE(lines.at(skip + 2), QStringLiteral("    诊断：引擎=") + *window.ffmpeg + QStringLiteral(" ｜ 文件大小=") + format_size(11));
    const qsizetype blocked = lines.indexOf(QRegularExpression(
        QStringLiteral("^跳过 %1：无法创建输出目录（.+）$").arg(QRegularExpression::escape(path("blocked/d.m4a")))));
    QVERIFY2(blocked > 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.at(blocked + 1), QStringLiteral("    建议：在「输出目录」里点「选择…」挑一个可写的文件夹。"));

    QCOMPARE(window.worker->store.records.keys(), (QStringList{"w000", "w002"}));
    QCOMPARE(window._tasks.size(), 2);
    QCOMPARE(window._tasks.at(1).task_id, QStringLiteral("w002"));
    QVERIFY(lines.contains(QStringLiteral("✔ a.mp4 → 成功 2 / 失败 0")));
    QVERIFY(lines.contains(QStringLiteral("✔ c.m4a → 成功 2 / 失败 0")));
    QCOMPARE(window._tasks.at(0).segments.last().label, QStringLiteral("body"));
    QCOMPARE(boxes.seen.size(), 1);
}

void TestStartFlow::scene_mode_detects_first_then_cuts()
{
    MainWindow window;
    window._add({path("scene.mp4")});
    window.mode_btns.value(QStringLiteral("scene"))->click();
    const QString out = path("scene out");
    window.out_edit->setText(QStringLiteral("  ") + out + QStringLiteral(" \t"));

    BoxAnswerer boxes({QStringLiteral("Yes"), QStringLiteral("关闭")});
    start_and_wait(window);

    QVERIFY(boxes.seen.size() == 2);
    QCOMPARE(boxes.seen.at(0).title, QStringLiteral("需要先检测切点"));
    const QList<double> cuts = window.scene_cuts.value(path("scene.mp4"));
    QVERIFY2(cuts.size() >= 1, qPrintable(log_lines(window).join('\n')));
    QCOMPARE(window.table->item(0, 3)->text(), QStringLiteral("切点 %1").arg(cuts.size()));
    const QStringList lines = log_lines(window);
    QVERIFY(lines.contains(QStringLiteral("开始检测场景切点（中 灵敏度）…")));
    QVERIFY(lines.contains(QStringLiteral("  scene.mp4：检出 %1 个切点").arg(cuts.size())));
    QVERIFY(lines.contains(QStringLiteral("检测完成，共 %1 个切点。").arg(cuts.size())));
    QCOMPARE(pieces_of(out, "scene").size(), cuts.size() + 1);
    QCOMPARE(window._tasks.first().outdir, out);
    QCOMPARE(window._tasks.first().split_mode, QStringLiteral("scene"));
    QCOMPARE(boxes.seen.at(1).text, QStringLiteral("分割完成。输出目录：\n") + out);
    QVERIFY(window.detect_btn->isEnabled());
}

void TestStartFlow::scene_mode_question_declined()
{
    MainWindow window;
    window._add({path("scene.mp4")});
    window.mode_btns.value(QStringLiteral("scene"))->click();
    const QString before = window.log->toPlainText();

    BoxAnswerer boxes({QStringLiteral("No")});
    window.start_btn->click();
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(window.log->toPlainText(), before);
    QVERIFY(!window.worker);
    QVERIFY(window.scene_cuts.isEmpty());
}

void TestStartFlow::second_click_during_detection_does_nothing()
{
    MainWindow window;
    window._add({path("scene.mp4")});
    window.mode_btns.value(QStringLiteral("scene"))->click();

    // Delivered by the one event pass that a detection makes.
    QMetaObject::invokeMethod(window.start_btn, &QPushButton::click, Qt::QueuedConnection);
    QMetaObject::invokeMethod(window.detect_btn, &QPushButton::click, Qt::QueuedConnection);
    BoxAnswerer boxes;
    window.detect_btn->click();

    QCOMPARE(boxes.seen.size(), 0);
    QVERIFY(!window.worker);
    QCOMPARE(log_lines(window).filter(QStringLiteral("开始检测场景切点")).size(), 1);
    QCOMPARE(window.scene_cuts.size(), 1);
}

void TestStartFlow::refusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // the start of the box's text
    QTest::addColumn<QString>("line"); // a line the log must then hold, if any

    const QString no_cut_point = QStringLiteral("跳过 scene.mp4：没有切点（请先点「检测场景切点」）");
    QTest::newRow("empty list") << "empty" << "提示" << "请先添加文件。" << "";
    QTest::newRow("detection with an empty list") << "detect empty" << "提示" << "请先添加视频文件。" << "";
    QTest::newRow("no FFmpeg") << "no ffmpeg" << "缺少引擎"
                               << "未找到 ffmpeg.exe，请确认 ffmpeg 文件夹与程序放在一起（ffmpeg\\bin\\ffmpeg.exe）。" << "";
    QTest::newRow("detection without FFmpeg") << "detect no ffmpeg" << "缺少引擎"
                                              << "未找到 ffmpeg.exe，请确认 ffmpeg 文件夹与程序放在一起。" << "";
    QTest::newRow("self-check fails") << "broken ffmpeg" << "引擎无法运行" << "ffmpeg 路径不存在：/nowhere/ffmpeg"
                                      << "[引擎自检未通过] ffmpeg 路径不存在：/nowhere/ffmpeg";
    QTest::newRow("relative output folder") << "out:relative/out" << "输出目录无效" << "输出目录要填完整路径。\n\n" << "";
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
    if (setup != QLatin1String("empty") && setup != QLatin1String("detect empty"))
        window._add({setup == QLatin1String("only bad") ? path("bad.mp4") : path("scene.mp4")});
    if (setup.contains(QLatin1String("no ffmpeg")))
        window.ffmpeg.reset();
    if (setup == QLatin1String("broken ffmpeg"))
        window.ffmpeg = QStringLiteral("/nowhere/ffmpeg");
    if (setup.startsWith(QLatin1String("out:")))
        window.out_edit->setText(setup.mid(4));
    if (setup == QLatin1String("out file"))
        window.out_edit->setText(path("bad.mp4"));
    if (setup == QLatin1String("no cuts")) {
        window.mode_btns.value(QStringLiteral("scene"))->click();
        window.scene_cuts.insert(path("scene.mp4"), {});
    }

    BoxAnswerer boxes({QStringLiteral("Ok")});
    if (setup.startsWith(QLatin1String("detect")))
        window._detect();
    else
        window._start();

    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().title, title);
    QVERIFY2(boxes.seen.first().text.startsWith(text), qPrintable(boxes.seen.first().text));
    if (!line.isEmpty())
        QVERIFY2(log_lines(window).contains(line), qPrintable(window.log->toPlainText()));
    if (setup == QLatin1String("out file"))
        QVERIFY(boxes.seen.first().text.startsWith(QStringLiteral("创建这个目录失败了：\n") + path("bad.mp4") + "\n\n"));
    QVERIFY(!window.worker);
    QVERIFY(window.start_btn->isEnabled());
}

QTEST_MAIN(TestStartFlow)
#include "test_start_flow.moc"
