#include "main_window.h"

#include "about_dialog.h"
#include "cut_strip.h"
#include "job.h"
#include "locate.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

MainWindow::MainWindow()
{
    setWindowTitle(QStringLiteral("岫剪 · 离线视频智能分切 %1").arg(VERSION));
    _place_on_screen();
    setAcceptDrops(true);

    ffmpeg = get_ffmpeg_path();

    _built = false;
    _build();
    _built = true;

    _mode_changed(_mode());
    _self_check();
}

MainWindow::~MainWindow()
{
    _stop_everything_for_exit();
}

void MainWindow::_place_on_screen()
{
    QSize size(1080, 760);
    if (const QScreen *screen = this->screen()) {
        // Room for the frame and title bar that the system puts around the window.
        size = size.boundedTo(screen->availableGeometry().size() - QSize(16, 48));
    }
    resize(size);
}

void MainWindow::_build()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    setCentralWidget(central);

    layout->addLayout(_build_top_bar(), 0);
    _build_table();
    layout->addWidget(table, 3);
    settings_box = _build_settings();
    layout->addWidget(settings_box, 0);
    cut_strip = new CutStrip(central);
    connect(cut_strip, &CutStrip::cuts_changed, this,
            [this](const QString &path, const QList<double> &ticked) { scene_cuts.insert(path, ticked); });
    connect(cut_strip, &CutStrip::pictures_wanted, this, &MainWindow::_want_pictures);
    layout->addWidget(cut_strip, 0);
    layout->addLayout(_build_action_row(), 0);

    log = new QPlainTextEdit(central);
    log->setReadOnly(true);
    log->setUndoRedoEnabled(false);
    log->setMaximumBlockCount(800);
    layout->addWidget(log, 2);
    _follow_log();

    show_cmds = new QCheckBox(QStringLiteral("显示命令"), this);
    show_cmds->setToolTip(QStringLiteral("在日志里显示每个片段运行的 FFmpeg 命令；复制日志时总会带上它们"));
    connect(show_cmds, &QCheckBox::toggled, this, &MainWindow::_show_commands);
    statusBar()->addPermanentWidget(show_cmds);
    auto *about_btn = new QPushButton(QStringLiteral("关于"), this);
    connect(about_btn, &QPushButton::clicked, this, [this] {
        AboutDialog dialog(ffmpeg, this);
        dialog.exec();
    });
    statusBar()->addPermanentWidget(about_btn);
}

void MainWindow::_follow_log()
{
    // The log keeps to its newest line unless the user has scrolled away from it, and
    // again once they are back at the bottom.
    QScrollBar *scroll = log->verticalScrollBar();
    connect(scroll, &QScrollBar::valueChanged, this, [this, scroll](int value) {
        if (!_log_writing)
            _log_at_bottom = value >= scroll->maximum();
    });
    connect(scroll, &QScrollBar::rangeChanged, this, [this, scroll](int, int maximum) {
        if (_log_at_bottom) {
            const bool writing = _log_writing;
            _log_writing = true;
            scroll->setValue(maximum);
            _log_writing = writing;
        }
    });
}

namespace {

// A command line of the log, as the engine words it ("    CMD: /usr/bin/ffmpeg …"). The text
// tells, as a block's user state does not survive the live line's removal below it.
bool is_command_block(const QTextBlock &block)
{
    return block.text().trimmed().startsWith(QLatin1String("CMD: "));
}

void fold_block(QTextDocument *document, QTextBlock block, bool visible)
{
    block.setVisible(visible);
    document->markContentsDirty(block.position(), block.length());
}

} // namespace

void MainWindow::_log(const QString &s, bool command)
{
    const QString activity = _activity;
    _set_activity(QString());
    _log_writing = true;
    // One block per line, so that the 800-block cap counts lines.
    log->appendPlainText(s);
    if (command && !show_cmds->isChecked())
        fold_block(log->document(), log->document()->lastBlock(), false);
    if (_log_at_bottom)
        log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    _log_writing = false;
    _set_activity(activity);
}

void MainWindow::_show_commands(bool show)
{
    for (QTextBlock block = log->document()->firstBlock(); block.isValid(); block = block.next()) {
        if (is_command_block(block))
            fold_block(log->document(), block, show);
    }
    log->viewport()->update();
}

void MainWindow::_set_activity(const QString &text)
{
    if (text == _activity)
        return;
    _log_writing = true;
    if (_activity.isEmpty()) {
        log->appendPlainText(text);
    } else {
        // The live line is always the last block.
        QTextCursor cursor(log->document());
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        if (text.isEmpty()) {
            cursor.removeSelectedText();
            cursor.deletePreviousChar();
        } else {
            cursor.insertText(text);
        }
    }
    _activity = text;
    if (_log_at_bottom)
        log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    _log_writing = false;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!_closing) {
        QString question;
        if (worker && worker->isRunning() && !_tasks.isEmpty())
            question = QStringLiteral("正在分割，确定要退出吗？未完成的片段会被删除。");
        else if ((worker && worker->isRunning()) || _check_job || _start_waits)
            question = QStringLiteral("正在准备分割，确定要退出吗？");
        else if (_detect_job)
            question = QStringLiteral("正在检测场景切点，确定要退出吗？");
        // "否" is the default: a reflex Enter must not end the batch and delete the piece at work.
        if (!question.isEmpty()
            && QMessageBox::question(this, QStringLiteral("确认退出"), question,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                   != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    _stop_everything_for_exit();
    QMainWindow::closeEvent(event);
}

void MainWindow::_stop_everything_for_exit()
{
    // Every FFmpeg child is ended (an unfinished piece removed) and every thread awaited;
    // what they still send is then dropped or ignored, and nothing new starts.
    _closing = true;
    delete _probe_job;
    _probe_job = nullptr;
    delete _detect_job;
    _detect_job = nullptr;
    delete _picture_job;
    _picture_job = nullptr;
    _picture_queue.clear();
    delete _check_job;
    _check_job = nullptr;
    delete _self_check_job;
    _self_check_job = nullptr;
    _start_waits = false;
    if (worker && worker->isRunning()) {
        worker->abort();
        worker->wait();
    }
    if (_poll_timer)
        _poll_timer->stop();
}
