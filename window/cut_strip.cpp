/*
 * Keeps the cut times of several video files and shows them as one row per file, with a picture
 * pair and a tick box for each cut. The data lives in files_, and order_ holds the same paths in
 * display order; rows are thrown away and rebuilt from that data when cuts or pictures change.
 * Pictures are asked for by the pictures_wanted signal and come back later through set_pictures,
 * matched by time. Ticking a box or adding a cut reports the ticked times through cuts_changed,
 * while show_cuts does not. A file must have gone through show_cuts before cuts can be added to
 * it.
 */
#include "cut_strip.h"

#include "folders.h"
#include "text_util.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// Shown at half the width FFmpeg makes them: a strip of many cuts stays one row.
constexpr int shown_width = cut_thumbnail_width / 2;

// Two cuts closer than this are one cut: times are kept to hundredths.
constexpr double same_cut = 0.005;

QLabel *picture_label(const QPixmap &picture)
{
    auto *label = new QLabel;
    label->setFixedWidth(shown_width);
    // Holds a 16:9 space while there is no picture, since a cell is first built before its
    // pictures arrive.
    label->setMinimumHeight(shown_width * 9 / 16);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("background: #202020;"));
    if (!picture.isNull())
        label->setPixmap(picture.scaledToWidth(shown_width, Qt::SmoothTransformation));
    return label;
}

// Data that can't be decoded leaves a null pixmap, which picture_label draws as a plain dark box.
QPixmap pixmap_of(const QByteArray &png)
{
    QPixmap picture;
    picture.loadFromData(png, "PNG");
    return picture;
}

} // namespace

CutStrip::CutStrip(QWidget *parent) : QScrollArea(parent)
{
    auto *inner = new QWidget;
    rows_ = new QVBoxLayout(inner);
    rows_->setContentsMargins(0, 0, 0, 0);
    // The stretch stays last: rows go in before it, so they are packed at the top.
    rows_->addStretch(1);
    setWidget(inner);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVisible(false);
}

void CutStrip::drop_row(QWidget *row)
{
    // The row may hold the button whose click is being handled: it goes once that returns.
    if (!row)
        return;
    // Leaving the layout neither hides nor deletes a widget, so the two calls below are needed as
    // well.
    rows_->removeWidget(row);
    row->hide();
    row->deleteLater();
}

// Replaces what was known of the file: all given cuts start ticked, and earlier ticks and added
// cuts are lost. The times must be ascending, because add_cut searches them by halves. An empty
// list still gets a row, so that cuts can be typed in.
void CutStrip::show_cuts(const QString &path, const QList<double> &cuts, double duration)
{
    FileCuts &file = files_[path];
    if (!order_.contains(path))
        order_.append(path);
    file.duration = duration;
    file.cuts.clear();
    for (const double cut : cuts)
        file.cuts.append({cut, true, {}, {}, std::nullopt});
    rebuild(path);
    if (!cuts.isEmpty())
        emit pictures_wanted(path, cuts);
}

void CutStrip::set_pictures(const QString &path, const QList<CutPictures> &pictures)
{
    // The file may have been removed since its pictures were asked for; looking it up with []
    // would bring it back.
    const auto found = files_.find(path);
    if (found == files_.end())
        return;
    for (const CutPictures &picture : pictures) {
        for (Cut &cut : found->cuts) {
            if (std::abs(cut.time - picture.cut) < same_cut) {
                cut.before = pixmap_of(picture.before);
                cut.after = pixmap_of(picture.after);
                cut.score = picture.score;
            }
        }
    }
    rebuild(path);
}

// No rebuild is needed: the duration is not shown, it only bounds what add_cut accepts.
void CutStrip::set_duration(const QString &path, double duration)
{
    if (const auto found = files_.find(path); found != files_.end())
        found->duration = duration;
}

void CutStrip::remove_file(const QString &path)
{
    if (const auto found = files_.find(path); found != files_.end()) {
        // The row goes first, as the iterator to it is invalid after the erase.
        drop_row(found->row);
        files_.erase(found);
    }
    order_.removeAll(path);
    fit_height();
}

void CutStrip::clear_files()
{
    // Walks a copy, because remove_file takes paths out of order_.
    for (const QString &path : QStringList(order_))
        remove_file(path);
}

QList<double> CutStrip::ticked(const QString &path) const
{
    QList<double> times;
    for (const Cut &cut : files_.value(path).cuts) {
        if (cut.ticked)
            times.append(cut.time);
    }
    return times;
}

void CutStrip::set_ticked(const QString &path, double time, bool on)
{
    const auto found = files_.find(path);
    if (found == files_.end())
        return;
    for (Cut &cut : found->cuts) {
        // The check for a real change keeps cuts_changed from being sent when the box already
        // agrees with the data.
        if (std::abs(cut.time - time) < same_cut && cut.ticked != on) {
            cut.ticked = on;
            // The box itself may be what was clicked: it is found by its time and set quietly.
            for (QCheckBox *box : found->row->findChildren<QCheckBox *>()) {
                // Exact comparison works here: cut_cell stored this very value in the property.
                if (box->property("cut").toDouble() == cut.time) {
                    const QSignalBlocker quiet(box);
                    box->setChecked(on);
                }
            }
            emit cuts_changed(path, ticked(path));
        }
    }
}

// Returns the message to show when the cut is refused, or nothing when it was added.
std::optional<QString> CutStrip::add_cut(const QString &path, double seconds)
{
    const auto found = files_.find(path);
    if (found == files_.end())
        return QStringLiteral("这个文件还没有检测切点");
    // Rounding comes before the checks, so they judge the time that is stored: with a duration of
    // 10, 9.996 becomes 10.00 and is refused. A duration of 0 means no upper limit.
    const double time = round_decimals(seconds, 2);
    if (time <= 0 || (found->duration > 0 && time >= found->duration))
        return QStringLiteral("切点要在 0 到 %1 秒之间").arg(fixed_decimals(found->duration, 2));
    const auto same = [time](const Cut &cut) { return std::abs(cut.time - time) < same_cut; };
    if (std::any_of(found->cuts.begin(), found->cuts.end(), same))
        return QStringLiteral("%1 秒已经是切点").arg(fixed_decimals(time, 2));
    // Inserting before the first later cut keeps the list ascending: 12.5 goes between 10 and 20.
    const auto place = std::lower_bound(found->cuts.begin(), found->cuts.end(), time,
                                        [](const Cut &cut, double t) { return cut.time < t; });
    found->cuts.insert(place, Cut{time, true, {}, {}, std::nullopt});
    rebuild(path);
    emit cuts_changed(path, ticked(path));
    emit pictures_wanted(path, {time});
    return std::nullopt;
}

void CutStrip::add_typed(const QString &path, QLineEdit *edit)
{
    bool number = false;
    const double seconds = edit->text().trimmed().toDouble(&number);
    const std::optional<QString> problem =
        number ? add_cut(path, seconds) : std::optional(QStringLiteral("请输入秒数，例如 12.5"));
    // On a refusal the text stays in the box to be corrected.
    if (problem) {
        QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), *problem, edit);
        return;
    }
    // A successful add_cut has already replaced the row holding this box; the pointer is still
    // good only because drop_row defers the deletion.
    edit->clear();
}

QWidget *CutStrip::cut_cell(const QString &path, const Cut &cut)
{
    auto *cell = new QWidget;
    auto *layout = new QVBoxLayout(cell);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    auto *pictures = new QHBoxLayout;
    pictures->setSpacing(1);
    pictures->addWidget(picture_label(cut.before));
    pictures->addWidget(picture_label(cut.after));
    layout->addLayout(pictures);
    auto *box = new QCheckBox(fixed_decimals(cut.time, 2) + QStringLiteral(" 秒"));
    // Set before the connection below, so that building a cell doesn't count as a user's click.
    box->setChecked(cut.ticked);
    box->setProperty("cut", cut.time);
    box->setToolTip(QStringLiteral("左：切点前一帧　右：切点后一帧；不勾选则不在这里切")
                    + (cut.score ? QStringLiteral("\n前后两帧差异：") + fixed_decimals(*cut.score, 1) : QString()));
    // Path and time are captured by value, since the Cut may move or vanish when the list changes.
    connect(box, &QCheckBox::toggled, this, [this, path, time = cut.time](bool on) { set_ticked(path, time, on); });
    layout->addWidget(box, 0, Qt::AlignHCenter);
    return cell;
}

void CutStrip::rebuild(const QString &path)
{
    FileCuts &file = files_[path];
    // The old row must leave the layout first, or the index used for the insertion below would be
    // off by one.
    drop_row(file.row);
    file.row = new QWidget;
    auto *column = new QVBoxLayout(file.row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto *head = new QHBoxLayout;
    head->addWidget(new QLabel(QStringLiteral("%1：%2 个切点").arg(file_name_of(path)).arg(file.cuts.size())), 1);
    auto *edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("秒，例如 12.5"));
    edit->setMaximumWidth(120);
    auto *add = new QPushButton(QStringLiteral("添加切点"));
    connect(add, &QPushButton::clicked, this, [this, path, edit] { add_typed(path, edit); });
    connect(edit, &QLineEdit::returnPressed, this, [this, path, edit] { add_typed(path, edit); });
    head->addWidget(edit);
    head->addWidget(add);
    column->addLayout(head);

    auto *cells = new QWidget;
    auto *line = new QHBoxLayout(cells);
    line->setContentsMargins(0, 0, 0, 0);
    for (const Cut &cut : file.cuts)
        line->addWidget(cut_cell(path, cut));
    line->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidget(cells);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(cells->sizeHint().height() + 18);
    column->addWidget(scroll);

    // Rows stand in the layout in the order of order_, so a path's index there is also its row's
    // place.
    rows_->insertWidget(int(order_.indexOf(path)), file.row);
    fit_height();
}

void CutStrip::fit_height()
{
    // As tall as the rows, up to two of them; more scroll.
    int total = 0;
    // Relies on every path in order_ having a row in files_, which is why remove_file clears both
    // before calling this.
    for (qsizetype i = 0; i < order_.size() && i < 2; ++i)
        total += files_.value(order_[i]).row->sizeHint().height() + rows_->spacing();
    setFixedHeight(total + 2 * frameWidth());
    setVisible(!order_.isEmpty());
}
