/*
 * Checks how the settings panel of MainWindow reacts to its own controls: which inputs are
 * enabled, what the hint label says and what _settings() reports. The tests get a fresh window
 * from init() and drive it through its widgets, without starting a batch or a detection. The
 * data-driven test names its expected hints and widget by number, resolved through HINTS and
 * mode_widgets(), so the order of those two lists is part of the test data.
 */
#include "main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

// QtTest stores the rows as QVariant, so a SplitMode column needs the type declared here.
Q_DECLARE_METATYPE(SplitMode)

namespace {

// The rows count these from 1: a 3 in a row means HINTS.at(2), the text about fast mode being off.
// A text inserted in the middle shifts the numbers after it.
const QStringList HINTS = {
    QStringLiteral("「关键帧分段」要先检测切点（点「开始分割」会询问并自动开始检测）；切的时候为保证准确会自动精确切割，比快速模式慢一些。"),
    QStringLiteral("⚠ 勾了「去片头/去片尾」后，为保证切点精确，本次会对全部片段重新压缩 —— 比不勾时慢得多（视频越长越明显）。只要不需要精确到秒，把「去片头/去片尾」取消勾选就是秒级完成。"),
    QStringLiteral("⚠ 已取消「快速模式」：会重新压缩，速度慢但切点帧级精确。"),
    QStringLiteral("「按大小分割」会重新压缩以控制文件体积。"),
    QStringLiteral("「手动时间点」会重新压缩以保证切点精确。"),
};

// The six widgets that follow the mode, in a fixed order.
QList<QWidget *> mode_widgets(const MainWindow &window)
{
    // Indexes 0 to 3 belong to the duration, equal, manual and size modes; 4 and 5 both belong to
    // the scene mode.
    return {window.seg_spin, window.parts_spin, window.manual_edit,
            window.size_spin, window.sens, window.detect_btn};
}

QList<bool> enabled_states(const MainWindow &window)
{
    QList<bool> states;
    for (const QWidget *widget : mode_widgets(window))
        states.append(widget->isEnabled());
    return states;
}

} // namespace

class TestSettingsPanel : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void start_up_state();
    void hint_and_enabled_widgets_data();
    void hint_and_enabled_widgets();
    void inputs_without_effect_on_the_hint();
    void smart_cut_beside_fast_mode();

private:
    MainWindow *window_ = nullptr;
};

void TestSettingsPanel::init()
{
    window_ = new MainWindow;
    // Drops whatever engine the constructor found, so the panel is tested alike on machines with
    // and without FFmpeg.
    window_->ffmpeg.reset();
}

void TestSettingsPanel::cleanup()
{
    // QtTest calls this after each data row as well, so a tick set by one row cannot reach the
    // next.
    delete window_;
    window_ = nullptr;
}

void TestSettingsPanel::start_up_state()
{
    MainWindow &window = *window_;
    QCOMPARE(window._mode(), SplitMode::duration);
    QVERIFY(window.mode_btns.value(SplitMode::duration)->isChecked());
    QCOMPARE(window.mode_btns.value(SplitMode::scene)->text(),
             QStringLiteral("关键帧分段（智能场景检测）"));
    QCOMPARE(enabled_states(window), (QList<bool>{true, false, false, false, false, false}));
    // isHidden() is asked because the window is not shown here: isVisible() would be false
    // whatever the hint does.
    QVERIFY(window.hint_lbl->isHidden());
    QCOMPARE(window.seg_spin->value(), 60);
    QCOMPARE(window.parts_spin->minimum(), 2);
    QCOMPARE(window.size_spin->value(), 50);
    QCOMPARE(window.sens->currentText(), QStringLiteral("中"));
    QCOMPARE(window.quality->itemText(0), QStringLiteral("高"));
    QCOMPARE(window.quality->currentText(), QStringLiteral("中"));
    QVERIFY(window.fast->isChecked());
    QVERIFY(!window.trim_head->isChecked() && !window.trim_tail->isChecked());
    QCOMPARE(window.trim_tail_s->suffix(), QStringLiteral(" 秒"));
}

void TestSettingsPanel::hint_and_enabled_widgets_data()
{
    QTest::addColumn<SplitMode>("mode");
    QTest::addColumn<bool>("head");
    QTest::addColumn<bool>("tail");
    QTest::addColumn<bool>("fast_on");
    QTest::addColumn<QList<int>>("hints");
    QTest::addColumn<int>("enabled"); // index in mode_widgets(); the scene mode adds the button

    QTest::newRow("duration, fast") << SplitMode::duration << false << false << true << QList<int>{} << 0;
    QTest::newRow("duration, fast off") << SplitMode::duration << false << false << false << QList<int>{3} << 0;
    // The tick alone brings hint 2; the seconds beside it are left as they start.
    QTest::newRow("equal, head at 0 s counts as trimming") << SplitMode::equal << true << false << true << QList<int>{2} << 1;
    // Both a trim and fast mode off apply here, and hint 3 alone is expected.
    QTest::newRow("equal, trim and fast off exclude each other") << SplitMode::equal << true << true << false << QList<int>{3} << 1;
    QTest::newRow("manual, fast off") << SplitMode::manual << false << false << false << QList<int>{3, 5} << 2;
    QTest::newRow("manual, fast") << SplitMode::manual << false << false << true << QList<int>{5} << 2;
    QTest::newRow("size, tail, fast") << SplitMode::size << false << true << true << QList<int>{2, 4} << 3;
    QTest::newRow("scene alone, whatever else") << SplitMode::scene << true << true << false << QList<int>{1} << 4;
}

void TestSettingsPanel::hint_and_enabled_widgets()
{
    QFETCH(SplitMode, mode);
    QFETCH(bool, head);
    QFETCH(bool, tail);
    QFETCH(bool, fast_on);
    QFETCH(QList<int>, hints);
    QFETCH(int, enabled);

    MainWindow &window = *window_;
    // The mode comes first and the ticks after it, so the hint has to follow changes made once a
    // mode is chosen.
    window.mode_btns.value(mode)->click();
    window.trim_head->setChecked(head);
    window.trim_tail->setChecked(tail);
    window.fast->setChecked(fast_on);

    QCOMPARE(window._mode(), mode);
    // For the scene row, enabled is 4, which gives four times false and then true, true.
    QList<bool> expected(6, false);
    expected[enabled] = true;
    if (mode == SplitMode::scene)
        expected[5] = true;
    QCOMPARE(enabled_states(window), expected);

    QStringList texts;
    // Hints {3, 5} become HINTS 2 and 4 joined by a line break; an empty list becomes an empty
    // text and a hidden label.
    for (int hint : hints)
        texts.append(HINTS.at(hint - 1));
    QCOMPARE(window.hint_lbl->text(), texts.join(QLatin1Char('\n')));
    QCOMPARE(window.hint_lbl->isHidden(), hints.isEmpty());

    // Trim spin boxes and the other controls never follow the mode.
    QVERIFY(window.trim_head_s->isEnabled() && window.quality->isEnabled() && window.fast->isEnabled());
}

void TestSettingsPanel::inputs_without_effect_on_the_hint()
{
    MainWindow &window = *window_;
    window.mode_btns.value(SplitMode::size)->click();
    window.fast->setChecked(false);
    // Taken after both changes above, so the comparison covers just the controls touched from here
    // on.
    const QString hint = window.hint_lbl->text();

    window.sens->setCurrentIndex(2);
    window.size_spin->setValue(7);
    window.manual_edit->setText(QStringLiteral("1,2"));
    window.quality->setCurrentIndex(0);
    // A second click on the radio button already chosen must leave both mode and hint alone.
    window.mode_btns.value(SplitMode::size)->click();
    QCOMPARE(window.hint_lbl->text(), hint);
    QCOMPARE(window._mode(), SplitMode::size);

    window.fast->setChecked(true);
    window.mode_btns.value(SplitMode::duration)->click();
    QVERIFY(window.hint_lbl->isHidden());
}

// Cutting on the frames asked for is a choice inside fast mode, off unless asked.
void TestSettingsPanel::smart_cut_beside_fast_mode()
{
    MainWindow &window = *window_;
    QCOMPARE(window.smart->text(), QStringLiteral("精确到帧（只重编切点附近）"));
    QVERIFY(!window.smart->isChecked() && window.smart->isEnabled());
    QVERIFY(!window._settings().smart);
    window.smart->setChecked(true);
    QVERIFY(window._settings().smart && window._settings().fast_mode);
    // The tick in the box is not removed, but _settings() must report smart as off while fast mode
    // is off. Once fast mode returns, smart is true again without another click.
    window.fast->setChecked(false);
    QVERIFY(!window.smart->isEnabled());
    QVERIFY(!window._settings().smart);
    window.fast->setChecked(true);
    QVERIFY(window.smart->isEnabled() && window._settings().smart);
}

QTEST_MAIN(TestSettingsPanel)
#include "test_settings_panel.moc"
