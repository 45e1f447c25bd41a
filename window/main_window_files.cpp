#include "main_window.h"

#include "folders.h"

#include "probe.h"
#include "text_util.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <exception>

namespace {

void set_cell(QTableWidget *table, int row, int column, const QString &text)
{
    if (QTableWidgetItem *item = table->item(row, column))
        item->setText(text);
    else
        table->setItem(row, column, new QTableWidgetItem(text));
}

} // namespace

QHBoxLayout *MainWindow::_build_top_bar()
{
    auto *row = new QHBoxLayout;
    auto *add_files = new QPushButton(QStringLiteral("添加文件"), this);
    auto *add_folder = new QPushButton(QStringLiteral("添加文件夹"), this);
    auto *clear = new QPushButton(QStringLiteral("清空列表"), this);
    connect(add_files, &QPushButton::clicked, this, &MainWindow::_pick_files);
    connect(add_folder, &QPushButton::clicked, this, &MainWindow::_pick_folder);
    connect(clear, &QPushButton::clicked, this, &MainWindow::_clear);
    row->addWidget(add_files);
    row->addWidget(add_folder);
    row->addWidget(clear);
    row->addStretch(1);

    row->addWidget(new QLabel(QStringLiteral("输出目录："), this));
    out_edit = new QLineEdit(this);
    out_edit->setPlaceholderText(QStringLiteral("默认：与源文件同目录下的 _分割结果"));
    out_edit->setMinimumWidth(320);
    row->addWidget(out_edit);
    auto *pick_outdir = new QPushButton(QStringLiteral("选择…"), this);
    connect(pick_outdir, &QPushButton::clicked, this, &MainWindow::_pick_outdir);
    row->addWidget(pick_outdir);
    return row;
}

void MainWindow::_build_table()
{
    table = new QTableWidget(0, 4, this);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("文件名"), QStringLiteral("时长"), QStringLiteral("大小"), QStringLiteral("状态")});
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls()) {
        const QString local = url.toLocalFile();
        if (!local.isEmpty())
            paths.append(local);
    }
    _add(paths);
}

void MainWindow::_pick_files()
{
    const QStringList chosen = QFileDialog::getOpenFileNames(
        this, QStringLiteral("选择视频/音频"), QString(),
        QStringLiteral("视频音频 (*.mp4 *.mov *.mkv *.avi *.flv *.wmv *.webm *.ts *.mp3 *.wav *.flac "
                       "*.aac *.m4a *.ogg *.wma);;所有文件 (*.*)"));
    if (!chosen.isEmpty())
        _add(chosen);
}

void MainWindow::_pick_folder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择文件夹"));
    if (!folder.isEmpty())
        _add({folder});
}

void MainWindow::_pick_outdir()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择输出目录"));
    if (!folder.isEmpty())
        out_edit->setText(folder);
}

void MainWindow::_add(const QStringList &paths)
{
    int added = 0;
    for (const QString &path : paths) {
        if (QFileInfo(path).isDir()) {
            for (const QString &file : collect_media_files(path))
                added += _append(file) ? 1 : 0;
        } else {
            added += _append(path) ? 1 : 0;
        }
    }
    _log(QStringLiteral("已添加 %1 个文件，共 %2 个").arg(added).arg(files.size()));
}

bool MainWindow::_append(const QString &path)
{
    if (_paths.contains(path))
        return false;
    const QFileInfo info(path);
    FileEntry entry;
    entry.path = path;
    entry.size = info.exists() ? info.size() : 0;
    entry.is_audio = AUDIO_EXT.contains(path_extension(path));
    files.append(entry);
    _paths.insert(path);

    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(file_name_of(path)));
    table->setItem(row, 1, new QTableWidgetItem(QStringLiteral("—")));
    table->setItem(row, 2, new QTableWidgetItem(format_size(entry.size)));
    table->setItem(row, 3, new QTableWidgetItem(QStringLiteral("待检测")));
    _schedule_probe(row);
    return true;
}

void MainWindow::_schedule_probe(int idx)
{
    // Rows are probed one per turn of the event loop, so that with thousands of files
    // added at once the window still answers between two probes; a timer per row
    // would fire them all in one go.
    _probe_queue.append(idx);
    if (!_probe_scheduled) {
        _probe_scheduled = true;
        QTimer::singleShot(50, this, &MainWindow::_probe_next);
    }
}

void MainWindow::_probe_next()
{
    if (_probe_queue.isEmpty()) {
        _probe_scheduled = false;
        return;
    }
    _probe(_probe_queue.takeFirst());
    if (_probe_queue.isEmpty())
        _probe_scheduled = false;
    else
        QTimer::singleShot(0, this, &MainWindow::_probe_next);
}

void MainWindow::_probe(int idx)
{
    if (idx >= files.size() || !ffmpeg || ffmpeg->isEmpty())
        return;
    const QString path = files.at(idx).path;
    const QString name = file_name_of(path);
    try {
        const RobustDuration probed = probe_duration_robust(path, *ffmpeg);
        files[idx].dur = probed.duration;
        const bool readable = probed.duration > 0;
        set_cell(table, idx, 1, readable ? format_time(probed.duration) : QStringLiteral("读不出"));
        set_cell(table, idx, 3, readable ? QStringLiteral("就绪") : QStringLiteral("读不出时长"));
        if (!probed.note.isEmpty())
            _log(QStringLiteral("  ") + name + QStringLiteral("：") + probed.note);
    } catch (const std::exception &error) {
        set_cell(table, idx, 3, QStringLiteral("探测失败"));
        _log(QStringLiteral("  ") + name + QStringLiteral("：预探测失败（")
             + left_chars(QString::fromUtf8(error.what()), 60) + QStringLiteral("）"));
    }
}

void MainWindow::_clear()
{
    if (worker && worker->isRunning()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("任务进行中，无法清空。"));
        return;
    }
    files.clear();
    _paths.clear();
    table->setRowCount(0);
    scene_cuts.clear();
    log->clear();
}
