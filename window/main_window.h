#pragma once

#include "file_list.h"
#include "locate.h"
#include "segment_plan.h"
#include "batch_progress.h"
#include "split_worker.h"
#include "version.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class CutStrip;
class QCheckBox;
class QComboBox;
class Job;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class QWidget;


// The one window: file list, split settings, action row and log. Fields and the
// underscore operations are open so that the tests can drive them as a user would.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // Mode key to its radio button's text, in the order of the buttons.
    static const QList<std::pair<SplitMode, QString>> MODE_LABEL;

    QList<FileEntry> files;
    SplitWorker *worker = nullptr;
    // The cuts each file is cut at in the scene mode: those of its detection still ticked
    // in the strip, and those added there.
    QHash<QString, QList<double>> scene_cuts;
    std::optional<QString> ffmpeg;

    QPlainTextEdit *log = nullptr;
    QPushButton *remove_btn = nullptr;
    QLineEdit *out_edit = nullptr;
    QTableWidget *table = nullptr;
    QMap<SplitMode, QRadioButton *> mode_btns;
    QSpinBox *seg_spin = nullptr;
    QSpinBox *parts_spin = nullptr;
    QLineEdit *manual_edit = nullptr;
    QSpinBox *size_spin = nullptr;
    QComboBox *sens = nullptr;
    QPushButton *detect_btn = nullptr;
    QCheckBox *trim_head = nullptr;
    QSpinBox *trim_head_s = nullptr;
    QCheckBox *trim_tail = nullptr;
    QSpinBox *trim_tail_s = nullptr;
    QComboBox *quality = nullptr;
    QCheckBox *fast = nullptr;
    QCheckBox *smart = nullptr; // fast mode on the frames asked for
    QLabel *hint_lbl = nullptr;
    QWidget *settings_box = nullptr; // the group of every split setting
    QPushButton *start_btn = nullptr;
    QPushButton *cancel_btn = nullptr;
    QProgressBar *bar = nullptr;
    QLabel *count_lbl = nullptr;
    QCheckBox *show_cmds = nullptr;
    CutStrip *cut_strip = nullptr; // the detected cuts of each file, with their pictures
    QList<SplitTask> _tasks; // the files the latest batch cuts
    QTimer *_poll_timer = nullptr;

    // Appends one line per line-feed-separated piece of `s` to the log panel. A `command`
    // line (the FFmpeg command of a piece) stays folded away unless "显示命令" is ticked;
    // a copy of the log holds it either way.
    void _log(const QString &s, bool command = false);
    void _show_commands(bool show);
    // The live line at the foot of the log (what runs right now); empty removes it.
    void _set_activity(const QString &text);

    void _pick_files();
    void _pick_folder();
    void _pick_outdir();
    void _add(const QStringList &paths);
    bool _append(const QString &path);
    void _probe(int idx);
    void _clear();
    void _remove_selected();

    SplitMode _mode() const;
    // The choices of the settings panel as the planner takes them.
    SplitSettings _settings() const;
    void _mode_changed(SplitMode key);
    void _refresh_hint();

    void _start();
    void _detect();
    // Detects scene changes of every listed file off the window's thread; `then` hears the
    // number of cut points found and whether the detection was cancelled.
    void _detect_run(std::function<void(int total, bool cancelled)> then = {});
    // Makes the pictures of these cuts of `path` off the window's thread, one file at a
    // time, and hands them to the strip.
    void _want_pictures(const QString &path, const QList<double> &cuts);
    // Whether pictures are being made or wait to be.
    bool _making_pictures() const { return _picture_job != nullptr; }

    void _poll();
    void _on_batch_event(const BatchEvent &event);
    // The batch's events wait in _pending_events and are taken in turn, a slice at a time.
    void _queue_batch_event(const BatchEvent &event);
    void _take_batch_events();
    void _one_done(int index, const QString &summary);
    void _all_done(bool cancelled, const QString &summary);
    void _cancel();
    // Opens the folders a batch wrote into in the file manager: the one folder; with several,
    // the folder that holds them all, or when only a disk's root does, the one the user picks.
    void _open_output(const QStringList &folders);
    // Whether the self-check that every start of the window runs has yet to end.
    bool _self_checking() const { return _self_check_job != nullptr; }

signals:
    // The start's self-check has ended and written the first log line.
    void self_checked();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void _build();
    QLayout *_build_top_bar();
    void _build_table();
    QWidget *_build_settings();
    QHBoxLayout *_build_action_row();
    void _follow_log();
    void _place_on_screen();

    int _row_of(const QString &path) const;
    bool _refuse_during_task(const QString &text);
    void _schedule_probe(const QString &path);
    void _probe_next();
    void _probed(const QString &path, const std::function<void(int row, const QString &name)> &fill);
    void _drop_probe_job();

    void _self_check();
    void _self_check_ended(const QString &line);
    void _check_before_start();
    void _engine_checked(const HealthResult &health, bool cancelled);
    void _start_after_detection();
    void _preparing(bool on);
    void _start_batch(const BatchRequest &request);
    void _show_row_state(const FileSummary &file);
    void _show_end_box(const BatchSummary &result);
    QString _left_for_next_batch() const;

    void _show_progress();
    // `done` of `total` in whole percent, for the bar while files are detected or planned.
    static int share_percent(qsizetype done, qsizetype total);
    void _stop_everything_for_exit();

    bool _built = false;
    // True from a click on "开始分割" or "检测场景切点" until that flow has ended, so that a
    // second click cannot start it again while the first still detects or plans.
    bool _busy = false;
    // Set once the window has agreed to close: nothing may start after it.
    bool _closing = false;
    QSet<QString> _paths;
    mutable QHash<QString, int> _rows; // row by path, as _row_of last found them

    QStringList _probe_queue; // paths waiting for their first probe, in the order added
    bool _probe_scheduled = false;
    Job *_probe_job = nullptr;
    QString _probe_path; // the file _probe_job is probing
    Job *_detect_job = nullptr;
    Job *_picture_job = nullptr;
    QList<std::pair<QString, QList<double>>> _picture_queue; // (file, cuts) waiting for pictures
    void _next_pictures();
    Job *_check_job = nullptr; // the engine's self-check before a batch
    Job *_self_check_job = nullptr; // the self-check at the window's start
    bool _start_waits = false;      // "开始分割" was clicked during the start's self-check
    std::function<void(int total, bool cancelled)> _after_detect;
    int _detect_total = 0;
    qsizetype _detect_done = 0; // files the detection has gone through, of _detect_files
    qsizetype _detect_files = 0;

    QString _activity;
    bool _log_at_bottom = true;
    bool _log_writing = false;

    int _added_during_batch = 0; // files added while the latest batch ran: not in it
    QElapsedTimer _batch_clock;
    BatchTracker _tracker;                // the latest batch as its events tell it
    std::optional<BatchSummary> _summary; // how it ended, once it has
    QList<BatchEvent> _pending_events;    // sent by the worker, not yet taken
};
