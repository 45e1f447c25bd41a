/*
 * Places widgets in lines from left to right and starts a new line when the next one no longer
 * fits. arrange does both the measuring and the placing: heightForWidth runs it without moving the
 * items, setGeometry runs it to move them, so the height asked for and the height used rest on the
 * same line breaks. Items that report themselves empty, such as hidden widgets, take no room. The
 * layout owns its items and deletes them when it goes.
 */
#include "flow_layout.h"

#include <QStyle>
#include <QWidget>
#include <algorithm>

FlowLayout::FlowLayout(QWidget *parent) : QLayout(parent) {}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    items_.append(item);
}

int FlowLayout::count() const
{
    return int(items_.size());
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return items_.value(index);
}

// An index out of range gives null, as QLayout expects; the destructor's loop ends on that null.
QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// Asks for no spare room from the layout around it, even when an item inside expands: such an item
// only shares what its own line leaves over.
Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

// The widest and the tallest single item decide, since every item can wrap onto a line of its own;
// the height of several lines comes from heightForWidth.
QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : items_) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // Everything on one line.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem *item : items_) {
        if (item->isEmpty())
            continue;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
        ++shown;
    }
    // Three items have two gaps; the max keeps a layout with nothing to show from subtracting one.
    width += std::max(0, shown - 1) * spacing_of(QStyle::PM_LayoutHorizontalSpacing);
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int across = spacing_of(QStyle::PM_LayoutHorizontalSpacing);
    const int down = spacing_of(QStyle::PM_LayoutVerticalSpacing);

    int y = area.y();
    QList<QLayoutItem *> line;
    int line_width = 0;
    const auto place_line = [&] {
        int line_height = 0;
        int growing = 0;
        for (const QLayoutItem *item : line) {
            line_height = std::max(line_height, item->sizeHint().height());
            growing += item->expandingDirections() & Qt::Horizontal ? 1 : 0;
        }
        if (apply) {
            int spare = std::max(0, area.width() - line_width);
            int x = area.x();
            for (QLayoutItem *item : line) {
                int width = std::min(item->sizeHint().width(), area.width());
                if (growing > 0 && item->expandingDirections() & Qt::Horizontal) {
                    // Dividing what is left by the items still to grow leaves no pixel over: 10
                    // spare pixels among three items go out as 3, 3 and 4.
                    const int share = spare / growing--;
                    width = std::min(width + share, item->maximumSize().width());
                    spare -= share;
                }
                const int height = std::min(line_height, item->maximumSize().height());
                item->setGeometry(QRect(x, y + (line_height - height) / 2, width, height));
                x += width + across;
            }
        }
        y += line_height + down;
        line.clear();
        line_width = 0;
    };
    for (QLayoutItem *item : items_) {
        if (item->isEmpty())
            continue;
        const int width = std::min(item->sizeHint().width(), area.width());
        const int needed = line.isEmpty() ? width : line_width + across + width;
        if (!line.isEmpty() && needed > area.width())
            place_line();
        // Worked out again because place_line may just have emptied the line. In an area 300 wide
        // with gaps of 6, items of 100 and 120 make 226; one of 90 would make 322, so it starts a
        // new line at 90.
        line_width = line.isEmpty() ? width : line_width + across + width;
        line.append(item);
    }
    if (!line.isEmpty())
        place_line();
    // Each placed line adds a gap below it, so the last one is taken off: lines of 30 and 24 with
    // gaps of 6 move y by 66 and use 60.
    const int used = y > area.y() ? y - down - area.y() : 0;
    return used + contentsMargins().top() + contentsMargins().bottom();
}

// A spacing set on this layout wins for both directions; then the style of the parent widget
// decides, or the spacing of the parent layout when this one is nested.
int FlowLayout::spacing_of(QStyle::PixelMetric metric) const
{
    if (spacing() >= 0)
        return spacing();
    if (const auto *owner = qobject_cast<const QWidget *>(parent()))
        return owner->style()->pixelMetric(metric, nullptr, owner);
    if (const auto *layout = qobject_cast<const QLayout *>(parent()))
        return layout->spacing();
    return 6;
}
