/*
 * Places its items left to right and starts a new row when the next one would not fit. The height
 * asked for a width and the real placement both run through arrange(), so the height reported
 * agrees with the rows drawn; only the apply flag decides whether widgets move. Items that report
 * themselves empty, such as hidden widgets, take no space and no gap.
 */
#include "ui/page/flow_layout.h"

#include <QWidget>
#include <algorithm>
#include <vector>

namespace tembrel::ui {

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; takeAt() returns null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }
int FlowLayout::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* FlowLayout::itemAt(int index) const { return items_.value(index); }
QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}
Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// Takes the largest minimum width and height of single items, not their sum, because wrapping can
// give each item a row of its own.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// The preferred size is everything on one row: widths of 50 and 70 with a gap of 12 give 132, plus
// the margins.
QSize FlowLayout::sizeHint() const {
    int width = 0, height = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        width += item->sizeHint().width() + (width ? hSpacing_ : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    struct Row {
        std::vector<QLayoutItem*> items;
        int width = 0, height = 0;
    };
    std::vector<Row> rows(1);
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
        Row& row = rows.back();
        // With 200 available and a gap of 12, two items of 90 need 192 and share a row; a third
        // would need 294 and wraps. A row's first item is accepted whatever its width.
        const int needed = row.items.empty() ? hint.width() : row.width + hSpacing_ + hint.width();
        if (!row.items.empty() && needed > area.width()) {
            rows.push_back({});
            rows.back().items.push_back(item);
            rows.back().width = hint.width();
            rows.back().height = hint.height();
        } else {
            row.items.push_back(item);
            row.width = needed;
            row.height = std::max(row.height, hint.height());
        }
    }
    int y = area.y();
    for (const Row& row : rows) {
        if (row.items.empty()) continue;
        int flexible = 0;
        for (QLayoutItem* item : row.items)
            if (item->widget() && item->widget()->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag) ++flexible;
        // Room left over is split evenly among the row's expanding widgets: 108 spare between two
        // adds 54 to each.
        const int spare = std::max(0, area.width() - row.width);
        int x = area.x();
        if (apply) {
            for (QLayoutItem* item : row.items) {
                QSize hint = item->sizeHint().expandedTo(item->minimumSize());
                const bool grows =
                    item->widget() && item->widget()->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
                if (grows && flexible) hint.setWidth(hint.width() + spare / flexible);
                // An item wider than the whole area is cut to it, so it does not run past the
                // right margin.
                hint.setWidth(std::min(hint.width(), area.width()));
                // Centred on the row, as a toolbar's items are.
                item->setGeometry(QRect(QPoint(x, y + (row.height - hint.height()) / 2), hint));
                x += hint.width() + hSpacing_;
            }
        }
        y += row.height + vSpacing_;
    }
    // The loop adds a gap after the last row too, so it comes off here: two rows of 30 with a gap
    // of 10 give 70 before margins.
    return y - vSpacing_ - rect.y() + m.bottom();
}

}  // namespace tembrel::ui
