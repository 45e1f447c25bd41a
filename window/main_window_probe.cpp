#include "main_window.h"

#include "cut_strip.h"
#include "folders.h"
#include "job.h"
#include "probe.h"
#include "text_util.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTimer>
#include <exception>

// The first probe of each added file: one at a time, in the order added, each on a job's
// thread; a row is found again by its path when the answer comes.

namespace {

void set_cell(QTableWidget *table, int row, int column, const QString &text)
{
    if (QTableWidgetItem *item = table->item(row, column))
        item->setText(text);
    else
        table->setItem(row, column, new QTableWidgetItem(text));
}

// A probe's word on the row's state stands only while the row still waits for it: a run or
// a detection that ended first has written its own result there.
void set_probed_state(QTableWidget *table, int row, const QString &text)
{
    const QTableWidgetItem *item = table->item(row, state_column);
    if (!item || item->text() == QStringLiteral("待检测"))
        set_cell(table, row, state_column, text);
}

} // namespace

void MainWindow::_schedule_probe(const QString &path)
{
    // The 50 ms let the rows and the summary line show first; the probes then run one
    // at a time, in the order the files were added, each on a thread of its own.
    _probe_queue.append(path);
    if (!_probe_scheduled && !_probe_job) {
        _probe_scheduled = true;
        QTimer::singleShot(50, this, &MainWindow::_probe_next);
    }
}

void MainWindow::_probe_next()
{
    _probe_scheduled = false;
    while (!_probe_job && !_probe_queue.isEmpty() && !_closing)
        _probe(_row_of(_probe_queue.takeFirst()));
}

void MainWindow::_probe(int idx)
{
    if (idx < 0 || idx >= files.size() || !ffmpeg || ffmpeg->isEmpty() || _probe_job)
        return;
    const QString path = files.at(idx).path;
    const QString tool = *ffmpeg;
    _probe_path = path;
    _probe_job = new Job([this, path, tool](Job &job) {
        const QFileInfo info(path);
        if (!info.exists()) {
            job.post([this, path] {
                _probed(path, [this](int row, const QString &name) {
                    set_probed_state(table, row, QStringLiteral("文件不存在"));
                    _log(QStringLiteral("  ") + name + QStringLiteral("：文件不存在"));
                });
            });
            return;
        }
        // FFmpeg would wait on a named pipe or a device until someone writes to it.
        if (!info.isFile() && !info.isDir()) {
            job.post([this, path] {
                _probed(path, [this](int row, const QString &name) {
                    set_probed_state(table, row, QStringLiteral("不是普通文件"));
                    _log(QStringLiteral("  ") + name + QStringLiteral("：不是普通文件（管道、设备之类），无法分割"));
                });
            });
            return;
        }
        QString failure;
        RobustDuration probed;
        try {
            probed = probe_duration_robust(path, tool, 0.0, job.stop_flag());
        } catch (const std::exception &error) {
            failure = left_chars(QString::fromUtf8(error.what()), 60);
        }
        job.post([this, path, probed, failure] {
            _probed(path, [&](int row, const QString &name) {
                if (!failure.isEmpty()) {
                    set_probed_state(table, row, QStringLiteral("探测失败"));
                    _log(QStringLiteral("  ") + name + QStringLiteral("：预探测失败（") + failure + QStringLiteral("）"));
                    return;
                }
                files[row].dur = probed.duration;
                // A detection that ended first showed its cuts without the file's length.
                cut_strip->set_duration(path, probed.duration);
                // The extension was a first guess; the streams say what the file holds.
                if (!probed.streams.isEmpty())
                    files[row].is_audio = is_audio_only(probed.streams);
                const bool readable = probed.duration > 0;
                set_cell(table, row, duration_column, readable ? format_time(probed.duration) : QStringLiteral("读不出"));
                set_probed_state(table, row, readable ? QStringLiteral("就绪") : QStringLiteral("读不出时长"));
                if (!probed.note.isEmpty())
                    _log(QStringLiteral("  ") + name + QStringLiteral("：") + probed.note);
            });
        });
    }, this);
}

void MainWindow::_probed(const QString &path, const std::function<void(int row, const QString &name)> &fill)
{
    _drop_probe_job();
    // The row is found by its path: rows before it may have been removed meanwhile.
    const int row = _row_of(path);
    if (row >= 0)
        fill(row, file_name_of(path));
    _probe_next();
}

void MainWindow::_drop_probe_job()
{
    if (_probe_job)
        _probe_job->deleteLater();
    _probe_job = nullptr;
    _probe_path.clear();
}
