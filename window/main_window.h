#pragma once

#include "file_list.h"
#include "segment_plan.h"
#include "split_worker.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <optional>
#include <utility>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class QWidget;

inline const QString VERSION = QStringLiteral("v7.0.4");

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
    QHash<QString, QList<double>> scene_cuts;
    std::optional<QString> ffmpeg;

    QPlainTextEdit *log = nullptr;
    QLineEdit *out_edit = nullptr;
    QTableWidget *table = nullptr;
    QHash<SplitMode, QRadioButton *> mode_btns;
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
    QLabel *hint_lbl = nullptr;
    QPushButton *start_btn = nullptr;
    QPushButton *cancel_btn = nullptr;
    QProgressBar *bar = nullptr;
    QLabel *count_lbl = nullptr;
    QList<SplitTask> _tasks;
    QTimer *_poll_timer = nullptr;

    // Appends one line per line-feed-separated piece of `s` to the log panel.
    void _log(const QString &s);

    void _pick_files();
    void _pick_folder();
    void _pick_outdir();
    void _add(const QStringList &paths);
    bool _append(const QString &path);
    void _probe(int idx);
    void _clear();

    SplitMode _mode() const;
    void _mode_changed(const SplitMode &key);
    void _refresh_hint();

    void _start();
    void _detect();
    int _detect_run();

    void _poll();
    void _one_done(int index, const QString &summary);
    void _all_done(bool cancelled, const QString &summary);
    void _cancel();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void _build();
    QHBoxLayout *_build_top_bar();
    void _build_table();
    QWidget *_build_settings();
    QHBoxLayout *_build_action_row();
    void _schedule_probe(int idx);
    void _probe_next();
    void _start_batch(const QList<SplitTask> &tasks);
    SplitSettings _settings() const;
    void _stop_batch_for_exit();

    bool _built = false;
    // True while _start or _detect runs: the one event pass of a detection can deliver
    // a second click, which must not run the flow again inside the first.
    bool _busy = false;
    bool _closing = false;
    QList<int> _probe_queue;
    bool _probe_scheduled = false;
    QSet<QString> _paths;
};
