#pragma once

#include "cut_thumbnails.h"

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QScrollArea>
#include <optional>

class QLineEdit;
class QVBoxLayout;

// The detected cuts of each file, shown before cutting: per cut the frame before and
// the frame after it, small, with its time and a tick. The user unticks a false cut or
// adds one by its time; the pieces follow what is ticked. The pictures come later
// than the cuts, from a thread of their own (see MainWindow::_want_pictures). Hidden
// while it shows no file.
class CutStrip : public QScrollArea {
    Q_OBJECT

public:
    explicit CutStrip(QWidget *parent = nullptr);

    // Shows the cuts of `path` (a file `duration` seconds long), every one ticked, in
    // place of what was shown for it.
    void show_cuts(const QString &path, const QList<double> &cuts, double duration);
    // Puts the pictures of some cuts of `path` beside them.
    void set_pictures(const QString &path, const QList<CutPictures> &pictures);
    // The length of `path`, once it is known: a cut is added only inside it.
    void set_duration(const QString &path, double duration);
    void remove_file(const QString &path);
    void clear_files();

    QList<double> ticked(const QString &path) const;
    // Ticks or unticks the cut at `cut` seconds, as a click on its box does.
    void set_ticked(const QString &path, double cut, bool on);
    // Adds a ticked cut at `seconds`, rounded to hundredths: why not, when it cannot be
    // added (outside the file, or a cut is there already).
    std::optional<QString> add_cut(const QString &path, double seconds);

    // The files shown, in the order they came.
    QStringList files() const { return order_; }

signals:
    // The ticked cuts of `path` have changed.
    void cuts_changed(const QString &path, const QList<double> &ticked);
    // These cuts of `path` have no pictures yet.
    void pictures_wanted(const QString &path, const QList<double> &cuts);

private:
    struct Cut {
        double time = 0.0;
        bool ticked = true;
        QPixmap before;
        QPixmap after;
        std::optional<double> score; // how much the two differ, once the pictures came
    };
    struct FileCuts {
        double duration = 0.0;
        QList<Cut> cuts;
        QWidget *row = nullptr;
    };

    void rebuild(const QString &path);
    void drop_row(QWidget *row);
    void fit_height();
    QWidget *cut_cell(const QString &path, const Cut &cut);
    void add_typed(const QString &path, QLineEdit *edit);

    QVBoxLayout *rows_ = nullptr;
    QStringList order_;
    QHash<QString, FileCuts> files_;
};
