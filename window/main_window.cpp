#include "main_window.h"

#include "about_dialog.h"
#include "locate.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>

MainWindow::MainWindow()
{
    setWindowTitle(QStringLiteral("岫剪 · 离线视频智能分切 %1").arg(VERSION));
    resize(1080, 760);
    setAcceptDrops(true);

    ffmpeg = get_ffmpeg_path();

    _built = false;
    _build();
    _built = true;

    _mode_changed(_mode());

    try {
        const HealthResult health = ffmpeg_health(ffmpeg);
        const QString message = health.usable
                                    ? health.message
                                    : QStringLiteral("⚠️ 未通过 —— ") + health.message;
        _log(QStringLiteral("引擎自检：") + message);
    } catch (const std::exception &error) {
        _log(QStringLiteral("引擎自检异常：") + QString::fromUtf8(error.what()));
    }
}

MainWindow::~MainWindow()
{
    _stop_batch_for_exit();
}

void MainWindow::_build()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    setCentralWidget(central);

    layout->addLayout(_build_top_bar(), 0);
    _build_table();
    layout->addWidget(table, 3);
    layout->addWidget(_build_settings(), 0);
    layout->addLayout(_build_action_row(), 0);

    log = new QPlainTextEdit(central);
    log->setReadOnly(true);
    log->setMaximumBlockCount(800);
    layout->addWidget(log, 2);

    auto *about_btn = new QPushButton(QStringLiteral("关于"), this);
    connect(about_btn, &QPushButton::clicked, this, [this] {
        AboutDialog dialog(this);
        dialog.exec();
    });
    statusBar()->addPermanentWidget(about_btn);
}

void MainWindow::_log(const QString &s)
{
    // One block per line, so that the 800-block cap counts lines.
    log->appendPlainText(s);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    _stop_batch_for_exit();
    QMainWindow::closeEvent(event);
}

void MainWindow::_stop_batch_for_exit()
{
    // Closing asks nothing: the FFmpeg child at work is ended and its piece removed,
    // and the window waits for the worker, whose late signals are then ignored.
    _closing = true;
    if (worker && worker->isRunning()) {
        worker->abort();
        worker->wait();
    }
}
