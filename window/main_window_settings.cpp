/*
 * Builds the panel of split settings and keeps it in step with the user's choices. A radio button
 * that becomes checked leads to _mode_changed, which enables the fields of that mode and then has
 * _refresh_hint rewrite the warning text at the bottom. The chosen mode is not stored: _mode reads
 * it back from the buttons. Both _mode_changed and _refresh_hint do nothing until _built is set,
 * so the enabled states and the hint take shape only with a call made after that.
 */
#include "main_window.h"

#include "flow_layout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <exception>
#include <limits>

// The order here is the order of the radio buttons on screen. _build_settings makes buttons from
// this list alone, so a mode left out of it cannot be chosen.
const QList<std::pair<SplitMode, QString>> MainWindow::MODE_LABEL = {
    {SplitMode::duration, QStringLiteral("按时长")},
    {SplitMode::equal, QStringLiteral("等分")},
    {SplitMode::manual, QStringLiteral("手动时间点")},
    {SplitMode::size, QStringLiteral("按大小")},
    {SplitMode::scene, QStringLiteral("关键帧分段（智能场景检测）")},
};

namespace {

QSpinBox *whole_number_spin(QWidget *parent, int minimum, int maximum, int value)
{
    auto *spin = new QSpinBox(parent);
    // The range goes first because setValue clamps to the range in force, 0 to 99 by default: a
    // start of 150 set before this line would end as 99.
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    return spin;
}

// A label and its field, kept together when the row wraps.
QWidget *labelled(QWidget *parent, const QString &label, QWidget *field)
{
    auto *pair = new QWidget(parent);
    // _build_settings reaches this row again through layout(), to append the detect button and to
    // change a margin.
    auto *row = new QHBoxLayout(pair);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(label, pair));
    field->setParent(pair);
    row->addWidget(field);
    return pair;
}

} // namespace

QWidget *MainWindow::_build_settings()
{
    auto *group = new QGroupBox(QStringLiteral("分割设置"), this);
    auto *layout = new QVBoxLayout(group);

    // The rows wrap when the window is narrow, a label staying with its field.
    auto *modes = new FlowLayout;
    for (const auto &[key, text] : MODE_LABEL) {
        // Qt makes radio buttons with the same parent exclusive, so all of them belong to the
        // group itself; wrapped in separate widgets they could be checked together.
        auto *button = new QRadioButton(text, group);
        mode_btns.insert(key, button);
        // Connected before "duration" is selected below; _built keeps that first call inert.
        connect(button, &QRadioButton::toggled, this, [this, key = key](bool selected) {
            // A switch fires toggled twice, once for the button going off and once for the one
            // coming on; acting on the latter alone runs _mode_changed once.
            if (selected)
                _mode_changed(key);
        });
        modes->addWidget(button);
    }
    mode_btns.value(SplitMode::duration)->setChecked(true);
    layout->addLayout(modes);

    auto *params = new FlowLayout;
    seg_spin = whole_number_spin(group, 1, 99999, 60);
    params->addWidget(labelled(group, QStringLiteral("每段时长(秒)："), seg_spin));
    // Two is the minimum because one part would leave the file undivided.
    parts_spin = whole_number_spin(group, 2, 999, 2);
    params->addWidget(labelled(group, QStringLiteral("等分份数："), parts_spin));
    manual_edit = new QLineEdit(group);
    manual_edit->setPlaceholderText(QStringLiteral("如 10,30,60"));
    manual_edit->setMinimumWidth(160);
    // A pasted list may be long; the field's default cap would cut it without a word.
    manual_edit->setMaxLength(std::numeric_limits<int>::max());
    params->addWidget(labelled(group, QStringLiteral("手动时间点(逗号分隔)："), manual_edit));
    size_spin = whole_number_spin(group, 1, 99999, 50);
    params->addWidget(labelled(group, QStringLiteral("每段大小(MB)："), size_spin));
    sens = new QComboBox(group);
    sens->addItems({QStringLiteral("低"), QStringLiteral("中"), QStringLiteral("高"), QStringLiteral("自适应")});
    // Selects the item with this very text and changes nothing if none matches, so the string must
    // stay equal to one in the list; otherwise the first item would remain selected.
    sens->setCurrentText(QStringLiteral("中"));
    auto *scene_pair = labelled(group, QStringLiteral("灵敏度："), sens);
    detect_btn = new QPushButton(QStringLiteral("检测场景切点"), scene_pair);
    connect(detect_btn, &QPushButton::clicked, this, &MainWindow::_detect);
    scene_pair->layout()->addWidget(detect_btn);
    params->addWidget(scene_pair);
    layout->addLayout(params);

    auto *trims = new FlowLayout;
    trim_head = new QCheckBox(QStringLiteral("去片头"), group);
    trim_head_s = whole_number_spin(group, 0, 99999, 0);
    trim_head_s->setSuffix(QStringLiteral(" 秒"));
    trim_tail = new QCheckBox(QStringLiteral("去片尾"), group);
    trim_tail_s = whole_number_spin(group, 0, 99999, 0);
    trim_tail_s->setSuffix(QStringLiteral(" 秒"));
    // The check box carries its own text, so labelled is not used; the wrapper serves the same
    // end, keeping box and seconds on one line.
    for (const auto &[box, spin] : {std::pair{trim_head, trim_head_s}, std::pair{trim_tail, trim_tail_s}}) {
        auto *pair = new QWidget(group);
        auto *row = new QHBoxLayout(pair);
        row->setContentsMargins(0, 0, 0, 0);
        box->setParent(pair);
        spin->setParent(pair);
        row->addWidget(box);
        row->addWidget(spin);
        trims->addWidget(pair);
    }
    quality = new QComboBox(group);
    quality->addItems({QStringLiteral("高"), QStringLiteral("中"), QStringLiteral("低")});
    quality->setCurrentText(QStringLiteral("中"));
    auto *quality_pair = labelled(group, QStringLiteral("清晰度："), quality);
    // Replaces the zero margins set by labelled, leaving a 12 pixel gap before the label.
    quality_pair->layout()->setContentsMargins(12, 0, 0, 0);
    trims->addWidget(quality_pair);
    fast = new QCheckBox(QStringLiteral("快速模式（无损，几秒完成）"), group);
    fast->setChecked(true);
    trims->addWidget(fast);
    // Fast mode snaps cuts to keyframes unless this asks for the frames themselves.
    smart = new QCheckBox(QStringLiteral("精确到帧（只重编切点附近）"), group);
    smart->setToolTip(QStringLiteral("快速模式下每段也从要求的那一帧起：只重新编码切点到关键帧之间的几秒，其余直接复制。\n"
                                     "用于 MP4、MOV、MKV、TS 里的 H.264 和 HEVC 画面；别的文件照旧对齐关键帧。"));
    trims->addWidget(smart);
    layout->addLayout(trims);

    connect(trim_head, &QCheckBox::toggled, this, &MainWindow::_refresh_hint);
    connect(trim_tail, &QCheckBox::toggled, this, &MainWindow::_refresh_hint);
    connect(fast, &QCheckBox::toggled, this, &MainWindow::_refresh_hint);
    // This runs on changes only. The fast box is already ticked and smart starts enabled, so they
    // agree from the start; with fast initially unticked, smart would have to be disabled here as
    // well.
    connect(fast, &QCheckBox::toggled, smart, &QCheckBox::setEnabled);
    connect(quality, &QComboBox::currentIndexChanged, this, &MainWindow::_refresh_hint);

    hint_lbl = new QLabel(group);
    hint_lbl->setWordWrap(true);
    hint_lbl->setStyleSheet(QStringLiteral("color:#b36200;"));
    layout->addWidget(hint_lbl);
    return group;
}

// Falls back to duration when no button is checked or a mode has no button yet.
SplitMode MainWindow::_mode() const
{
    for (const auto &[key, text] : MODE_LABEL) {
        const QRadioButton *button = mode_btns.value(key);
        if (button && button->isChecked())
            return key;
    }
    return SplitMode::duration;
}

void MainWindow::_mode_changed(SplitMode key)
{
    // The first selection happens while the panel is still being built, before the fields below
    // are created; going on would use pointers not yet set.
    if (!_built)
        return;
    // Each field is compared with the same key, so the others switch off as one switches on: equal
    // leaves parts_spin enabled and disables the rest, the detect button included.
    seg_spin->setEnabled(key == SplitMode::duration);
    parts_spin->setEnabled(key == SplitMode::equal);
    manual_edit->setEnabled(key == SplitMode::manual);
    size_spin->setEnabled(key == SplitMode::size);
    sens->setEnabled(key == SplitMode::scene);
    // A detection or planning at work keeps the button off until it ends.
    detect_btn->setEnabled(key == SplitMode::scene && !_detect_job && !_check_job && !_start_waits);
    _refresh_hint();
}

void MainWindow::_refresh_hint()
{
    if (!_built || !hint_lbl)
        return;
    try {
        const SplitMode mode = _mode();
        const bool scene = mode == SplitMode::scene;
        // The ticks decide, not the seconds, so only the check boxes are connected to this method.
        const bool trimming = trim_head->isChecked() || trim_tail->isChecked();
        const bool fast_on = fast->isChecked();
        QStringList messages;
        if (scene) {
            messages << QStringLiteral("「关键帧分段」要先检测切点（点「开始分割」会询问并自动开始检测）；"
                                       "切的时候为保证准确会自动精确切割，比快速模式慢一些。");
        }
        // With fast mode off the next message already announces re-encoding, so these two never
        // appear together, and scene mode replaces both with its own. Manual mode with fast on and
        // the head trimmed gives two lines: this one and the manual one.
        if (trimming && fast_on && !scene) {
            messages << QStringLiteral("⚠ 勾了「去片头/去片尾」后，为保证切点精确，本次会对全部片段重新压缩 —— "
                                       "比不勾时慢得多（视频越长越明显）。只要不需要精确到秒，"
                                       "把「去片头/去片尾」取消勾选就是秒级完成。");
        }
        if (!fast_on && !scene)
            messages << QStringLiteral("⚠ 已取消「快速模式」：会重新压缩，速度慢但切点帧级精确。");
        if (mode == SplitMode::size)
            messages << QStringLiteral("「按大小分割」会重新压缩以控制文件体积。");
        if (mode == SplitMode::manual)
            messages << QStringLiteral("「手动时间点」会重新压缩以保证切点精确。");
        hint_lbl->setText(messages.join(QLatin1Char('\n')));
        // Duration mode with fast on and no trimming yields no message, and the empty label is
        // hidden so that it takes no space.
        hint_lbl->setVisible(!messages.isEmpty());
    } catch (const std::exception &) {
        // The previous hint stays.
    }
}
