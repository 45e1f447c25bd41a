/*
 * Fills, shows and empties the window's file list. Dialogs and drops end in _add, which opens up
 * folders and hands each file to _append; that enters the file in files, _paths and the table and
 * schedules its probe. An entry's index in files is also its table row, so both must grow and
 * shrink together. Clearing and removing also drop the cuts and waiting probes of the files
 * concerned, and are refused while a batch, a detection or a check before a batch is under way.
 */
#include "main_window.h"

#include "cut_strip.h"
#include "flow_layout.h"
#include "folders.h"
#include "job.h"
#include "platform/platform.h"
#include "probe.h"

#include <QDir>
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
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QUrl>
#include <algorithm>

QLayout *MainWindow::_build_top_bar()
{
    // It wraps when the window is narrow: the output folder then takes a line of its own.
    auto *row = new FlowLayout;
    auto *add_files = new QPushButton(QStringLiteral("添加文件"), this);
    auto *add_folder = new QPushButton(QStringLiteral("添加文件夹"), this);
    auto *clear = new QPushButton(QStringLiteral("清空列表"), this);
    remove_btn = new QPushButton(QStringLiteral("移除所选"), this);
    connect(add_files, &QPushButton::clicked, this, &MainWindow::_pick_files);
    connect(add_folder, &QPushButton::clicked, this, &MainWindow::_pick_folder);
    connect(clear, &QPushButton::clicked, this, &MainWindow::_clear);
    connect(remove_btn, &QPushButton::clicked, this, &MainWindow::_remove_selected);
    row->addWidget(add_files);
    row->addWidget(add_folder);
    row->addWidget(clear);
    row->addWidget(remove_btn);

    auto *output = new QWidget(this);
    // The expanding policy is what makes FlowLayout give this group the spare width of its line,
    // while the buttons keep their own size.
    output->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *output_row = new QHBoxLayout(output);
    output_row->setContentsMargins(0, 0, 0, 0);
    // The empty stretch takes part of the spare width, so the label and the field sit towards the
    // right instead of the field filling the whole line.
    output_row->addStretch(1);
    output_row->addWidget(new QLabel(QStringLiteral("输出目录："), output));
    out_edit = new QLineEdit(output);
    out_edit->setPlaceholderText(QStringLiteral("默认：与源文件同目录下的 _分割结果"));
    // This minimum counts towards the size hint of the group, which FlowLayout measures: a larger
    // value makes the group wrap onto its own line sooner.
    out_edit->setMinimumWidth(320);
    output_row->addWidget(out_edit, 2);
    auto *pick_outdir = new QPushButton(QStringLiteral("选择…"), output);
    connect(pick_outdir, &QPushButton::clicked, this, &MainWindow::_pick_outdir);
    output_row->addWidget(pick_outdir);
    row->addWidget(output);
    return row;
}

void MainWindow::_build_table()
{
    table = new QTableWidget(0, 5, this);
    // The labels stand in the order of FileColumn, and the 5 columns above match its values; a new
    // column has to be added in all three places.
    table->setHorizontalHeaderLabels({QStringLiteral("文件名"), QStringLiteral("时长"), QStringLiteral("大小"),
                                      QStringLiteral("状态"), QStringLiteral("所在文件夹")});
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(name_column, QHeaderView::Stretch);
    // Relies on the duration, size and state columns being neighbours in FileColumn.
    for (int column = duration_column; column <= state_column; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(folder_column, QHeaderView::Stretch);
    // Every change of a cell fits those columns again, by default to the first 1,000 rows:
    // a batch of thousands of files would spend the window's time on it. The rows in view
    // are what the columns fit.
    header->setResizeContentsPrecision(0);
    table->setTextElideMode(Qt::ElideMiddle);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab and Shift+Tab leave the table for the next control; the arrow keys move within it.
    table->setTabKeyNavigation(false);
    auto *remove_key = new QShortcut(QKeySequence::Delete, table);
    // Delete works only while the table or a child of it has the focus, so pressing it in the
    // output folder field still erases text there.
    remove_key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(remove_key, &QShortcut::activated, this, &MainWindow::_remove_selected);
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
        // Empty for a URL that is not a local file, such as a web link; those are left out.
        const QString local = url.toLocalFile();
        if (!local.isEmpty())
            paths.append(local);
    }
    _add(paths);
}

void MainWindow::_pick_files()
{
    // Qt reads the patterns inside the brackets as separated by spaces, and ";;" as the border
    // between two filters. The second filter lets the user choose a file of any extension.
    const QStringList chosen = QFileDialog::getOpenFileNames(
        this, QStringLiteral("选择视频/音频"), QString(),
        QStringLiteral("视频音频 (%1);;所有文件 (*.*)").arg(media_file_patterns().join(QLatin1Char(' '))));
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

// Counts only what _append accepted, so files already listed do not show in the total. A path that
// is not a folder goes to _append whatever its extension. What the folder walk left out gets one
// log line each, with its reason and its folder.
void MainWindow::_add(const QStringList &paths)
{
    int added = 0;
    for (const QString &path : paths) {
        if (QFileInfo(path).isDir()) {
            QList<LeftOut> left_out;
            for (const QString &file : collect_media_files(path, &left_out))
                added += _append(file) ? 1 : 0;
            for (const LeftOut &item : std::as_const(left_out)) {
                _log(QStringLiteral("  ") + file_name_of(item.path)
                     + (item.unreadable ? QStringLiteral("：无法读取这个文件夹（没有权限），里面的文件已略过")
                        : item.folder   ? QStringLiteral("：文件夹名不是有效的 UTF-8 编码，里面的文件无法打开，已略过")
                                        : QStringLiteral("：文件名不是有效的 UTF-8 编码，无法打开，已略过"))
                     + QStringLiteral("（") + QDir::toNativeSeparators(folder_of(item.path)) + QStringLiteral("）"));
            }
        } else {
            added += _append(path) ? 1 : 0;
        }
    }
    _log(QStringLiteral("已添加 %1 个文件，共 %2 个").arg(added).arg(files.size()));
    // The running batch took its list when it started: what comes now waits for the next one.
    if (added > 0 && worker && worker->isRunning()) {
        // Adds up over several additions during one batch, while the log line below names only the
        // latest.
        _added_during_batch += added;
        _log(QStringLiteral("分割正在进行：新加入的 %1 个文件不在本次任务中，等本次结束后再点「开始分割」处理。").arg(added));
    }
}

// Returns false for a path already listed. Paths are compared as text, so two spellings of the
// same file make two entries. A path that does not exist is still listed, with size 0.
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

    // Taken before the insertion, so it is the index of the new last row and equals the index of
    // the entry just appended to files.
    const int row = table->rowCount();
    table->insertRow(row);
    auto *name = new QTableWidgetItem(file_name_of(path));
    name->setToolTip(QDir::toNativeSeparators(path));
    table->setItem(row, name_column, name);
    table->setItem(row, duration_column, new QTableWidgetItem(QStringLiteral("—")));
    table->setItem(row, size_column, new QTableWidgetItem(format_size(entry.size)));
    if (ffmpeg) {
        table->setItem(row, state_column, new QTableWidgetItem(QStringLiteral("待检测")));
    } else {
        // Without FFmpeg nothing can read the file: say so rather than wait forever.
        const platform::MissingFfmpegText missing = platform::missing_ffmpeg_text();
        auto *state = new QTableWidgetItem(missing.row_state);
        state->setToolTip(missing.log_line);
        table->setItem(row, state_column, state);
    }
    auto *folder = new QTableWidgetItem(QDir::toNativeSeparators(folder_of(path)));
    folder->setToolTip(folder->text());
    table->setItem(row, folder_column, folder);
    // Comes last, when the entry and its row are both in place for the result.
    _schedule_probe(path);
    return true;
}

int MainWindow::_row_of(const QString &path) const
{
    // Asked for every event of a batch: the rows are looked up in an index, which is built
    // anew whenever it is found out of date (a row removed, the list cleared).
    const auto known = [&] {
        // A remembered row counts only if files still holds this path there. After row 2 is
        // removed, the file remembered at row 5 is at 4, the check fails and the index is built
        // again. A path no longer listed gives -1, after a rebuild at each call.
        const int row = _rows.value(path, -1);
        return row >= 0 && row < files.size() && files.at(row).path == path ? row : -1;
    };
    if (const int row = known(); row >= 0)
        return row;
    _rows.clear();
    for (int row = 0; row < files.size(); ++row)
        _rows.insert(files.at(row).path, row);
    return known();
}

// Returns true when the action must not go on, after telling the user why. A running probe does
// not count as a task here: the callers end it themselves.
bool MainWindow::_refuse_during_task(const QString &text)
{
    if ((worker && worker->isRunning()) || _detect_job || _check_job || _start_waits) {
        QMessageBox::information(this, QStringLiteral("提示"), text);
        return true;
    }
    return false;
}

void MainWindow::_clear()
{
    if (_refuse_during_task(QStringLiteral("任务进行中，无法清空。")))
        return;
    // Deleting the job waits for its work to return and drops results still on their way, so none
    // arrives for the emptied list.
    delete _probe_job;
    _probe_job = nullptr;
    _probe_path.clear();
    _probe_queue.clear();
    files.clear();
    _paths.clear();
    table->setRowCount(0);
    scene_cuts.clear();
    cut_strip->clear_files();
    _picture_queue.clear();
    // Emptied directly because log->clear() takes the live line away with the rest. If the old
    // text stayed, the next _set_activity would treat the last line of the log as the live one and
    // replace or delete it.
    _activity.clear();
    log->clear();
    bar->setValue(0);
    count_lbl->clear();
}

void MainWindow::_remove_selected()
{
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows.append(index.row());
    // Comes before the refusal, so pressing Delete with nothing selected shows no message even
    // during a task.
    if (rows.isEmpty())
        return;
    if (_refuse_during_task(QStringLiteral("任务进行中，无法移除。")))
        return;
    // From the bottom up, so that each removal leaves the rows still to come where they are: with
    // rows 1 and 3 selected, removing 1 first would move 3 to 2.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (const int row : std::as_const(rows)) {
        const QString path = files.at(row).path;
        // Only the file being probed costs the running job; the probe of a file that stays goes
        // on.
        if (path == _probe_path) {
            delete _probe_job;
            _probe_job = nullptr;
            _probe_path.clear();
        }
        _probe_queue.removeAll(path);
        scene_cuts.remove(path);
        cut_strip->remove_file(path);
        _paths.remove(path);
        files.removeAt(row);
        table->removeRow(row);
    }
    _log(QStringLiteral("已移除 %1 个文件，共 %2 个").arg(rows.size()).arg(files.size()));
    // If the probed file was removed, its job is gone and the queue needs a new start, unless one
    // is already scheduled. This is also reached while the probe of another file still runs.
    if (!_probe_scheduled)
        _probe_next();
}
