#include "app/qt/window_layout.h"

#include <algorithm>
#include <numeric>

namespace tw::qt {

namespace {

// Edges one past the last pixel, so that widths add up.
int rightOf(const QRect& r) { return r.x() + r.width(); }
int bottomOf(const QRect& r) { return r.y() + r.height(); }
bool sameRow(const QRect& a, const QRect& b) { return a.y() < bottomOf(b) && b.y() < bottomOf(a); }

bool takesPart(const LayoutItem& item) { return !item.hidden && item.growth != Growth::Rest; }

// The controls at their table places with their captions given room: a
// widened control pushes the ones to its right in its row (same page, rows
// overlapping) by as much as it grew, keeping the table's gap to each.
std::vector<QRect> fitCaptions(const std::vector<LayoutItem>& items) {
    std::vector<QRect> fitted(items.size());
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return items[a].table.x() < items[b].table.x(); });
    std::vector<std::size_t> placed;
    for (const std::size_t i : order) {
        const LayoutItem& item = items[i];
        QRect r = item.table;
        if (takesPart(item)) {
            if (item.growth == Growth::Fixed) {
                r.setWidth(std::max(r.width(), item.needed.width()));
                // Taller by an even number of pixels, as much above as below:
                // a vertically centred caption stays where it was.
                const int taller = std::max(0, item.needed.height() - r.height());
                r.adjust(0, -(taller + 1) / 2, 0, (taller + 1) / 2);
            }
            int left = r.x();
            for (const std::size_t j : placed) {
                const LayoutItem& before = items[j];
                if (before.page != item.page || !sameRow(before.table, item.table) ||
                    rightOf(before.table) > item.table.x())
                    continue;
                left = std::max(left, rightOf(fitted[j]) + (item.table.x() - rightOf(before.table)));
            }
            r.moveLeft(left);
            placed.push_back(i);
        }
        fitted[i] = r;
    }
    return fitted;
}

struct Column {
    int tableRight = 0;      // the left column's right edge in the table
    int neededRight = 0;     // where it has to end at the start size
    int leastRight = 0;      // where it may end on a screen too small for that
    int logGap = 8;          // from the column to the log pane, as in the table
    int tabsMinHeight = 0;   // the tab control's captions and its pages' controls
};

Column leftColumn(const std::vector<LayoutItem>& items, const std::vector<QRect>& fitted) {
    Column c;
    const LayoutItem* tabs = nullptr;
    std::size_t tabsIndex = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const LayoutItem& item = items[i];
        if (item.page == ControlPage::Window && (item.growth == Growth::Width || item.growth == Growth::WidthHeight))
            c.tableRight = std::max(c.tableRight, rightOf(item.table));
        if (item.growth == Growth::WidthHeight) tabs = &item, tabsIndex = i;
    }
    c.neededRight = c.tableRight;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const LayoutItem& item = items[i];
        if (!takesPart(item)) continue;
        if (item.page == ControlPage::Window) {
            c.neededRight = std::max(c.neededRight, rightOf(fitted[i]));
            c.leastRight = std::max(c.leastRight, item.growth == Growth::Fixed ? rightOf(fitted[i])
                                                                                : fitted[i].x() + kMinStretchedWidth);
        } else if (tabs) {
            const int right = fitted[tabsIndex].x() + rightOf(fitted[i]) + kPageAllowance;
            c.neededRight = std::max(c.neededRight, right);
            c.leastRight = std::max(c.leastRight, right);
            c.tabsMinHeight = std::max(c.tabsMinHeight, tabs->needed.height() + bottomOf(fitted[i]) + kPageAllowance);
        }
    }
    for (const LayoutItem& item : items)
        if (item.growth == Growth::Rest) c.logGap = item.table.x() - c.tableRight;
    return c;
}

// The lowest edge of the window's controls, the tab control as short as its
// pages allow.
int columnBottom(const std::vector<LayoutItem>& items, const std::vector<QRect>& fitted, const Column& column) {
    int bottom = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const LayoutItem& item = items[i];
        if (!takesPart(item) || item.page != ControlPage::Window) continue;
        bottom = std::max(bottom, item.growth == Growth::WidthHeight ? fitted[i].y() + column.tabsMinHeight
                                                                     : bottomOf(fitted[i]));
    }
    return bottom;
}

}  // namespace

std::vector<QRect> layOutControls(const std::vector<LayoutItem>& items, QSize client) {
    std::vector<QRect> rects = fitCaptions(items);
    const Column column = leftColumn(items, rects);
    const int extraWidth = client.width() - kTableWindowSize.width();
    const int extraHeight = client.height() - kTableWindowSize.height();
    int columnRight = column.neededRight + std::max(0, extraWidth / 3);
    // Narrower than the smallest size (a small or scaled screen): the
    // column gives way too, down to its buttons, so that the log pane keeps
    // its width on the screen.
    const int roomForColumn = client.width() - kLogEdgeMargin - kMinLogWidth - column.logGap;
    if (columnRight > roomForColumn) columnRight = std::max(std::min(columnRight, column.leastRight), roomForColumn);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const LayoutItem& item = items[i];
        if (item.hidden) continue;
        QRect& r = rects[i];
        switch (item.growth) {
            case Growth::Fixed: break;
            case Growth::WidthHeight: {
                // Taller with the window; short of the start size it gives
                // way after the log pane, down to what its pages hold.
                const int bottom = extraHeight > 0 ? bottomOf(item.table) + extraHeight
                                                   : std::min(bottomOf(item.table), client.height() - kLogEdgeMargin);
                r.setHeight(std::max(bottom - r.y(), column.tabsMinHeight));
                [[fallthrough]];
            }
            case Growth::Width: r.setWidth(std::max(0, columnRight - r.x())); break;
            case Growth::Rest: {
                // Grows with the window's edges past the start size; short of
                // it, stays as in the table while it fits and then gives way.
                const int left = columnRight + column.logGap;
                const int right = extraWidth > 0 ? rightOf(item.table) + extraWidth
                                                 : std::min(rightOf(item.table), client.width() - kLogEdgeMargin);
                const int bottom = extraHeight > 0 ? bottomOf(item.table) + extraHeight
                                                   : std::min(bottomOf(item.table), client.height() - kLogEdgeMargin);
                r = QRect(left, item.table.y(), std::max(0, right - left), std::max(0, bottom - item.table.y()));
                break;
            }
        }
    }
    return rects;
}

LogArea splitLogArea(const QRect& area) {
    const int status = std::min(kStatusLineHeight, area.height());
    const int pane = std::max(0, area.height() - status - kStatusLineGap);
    return {QRect(area.x(), area.y(), area.width(), pane),
            QRect(area.x(), area.y() + area.height() - status, area.width(), status)};
}

QSize minimumClientSize(const std::vector<LayoutItem>& items, QSize available) {
    const QSize preferred = minimumClientSize(items);
    return available.isValid() ? preferred.boundedTo(available) : preferred;
}

QSize leastClientSize(const std::vector<LayoutItem>& items) {
    const std::vector<QRect> fitted = fitCaptions(items);
    const Column column = leftColumn(items, fitted);
    return QSize(column.leastRight + column.logGap + kMinLogWidth + kLogEdgeMargin,
                 columnBottom(items, fitted, column) + kLogEdgeMargin);
}

QSize minimumClientSize(const std::vector<LayoutItem>& items) {
    const std::vector<QRect> fitted = fitCaptions(items);
    const Column column = leftColumn(items, fitted);
    return QSize(std::max(kSmallestClientSize.width(),
                          column.neededRight + column.logGap + kMinLogWidth + kLogEdgeMargin),
                 std::max(kSmallestClientSize.height(), columnBottom(items, fitted, column) + kLogEdgeMargin));
}

}  // namespace tw::qt
