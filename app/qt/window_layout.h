// Where the window's controls go at a given client size.
//
// The layout table gives every control's place at the start size. From
// there:
// - a control whose caption needs more room than the table gives is widened
//   (and made taller, as much above as below) to what it needs; the
//   controls to its right in the same row move along by as much, so that
//   they keep their order and their gaps;
// - a larger window widens the left column by a third of the extra width
//   (the address box, the send box and the tab control reach its new right
//   edge; the tab control also takes the extra height), and the log pane
//   takes everything else;
// - a smaller window takes its room from the log pane, which keeps a small
//   margin to the window's edges, and then from the tab control's height,
//   down to minimumClientSize(); on a screen too small for that (a laptop
//   at 200 %), from the address box, the send box and the tab control's
//   width, so that the log pane stays on the screen.
// Buttons, labels and single-line edit boxes keep their size. Hidden
// controls stay where the table puts them.
//
// Pure geometry on plain values: no widgets are touched here.
#pragma once

#include <QRect>
#include <QSize>
#include <vector>

#include "core/controls.h"

namespace tw::qt {

/// How a control takes part in a change of the window's size.
enum class Growth {
    Fixed,        // keeps its size (widened only for its caption)
    Width,        // its right edge follows the left column's (address box, send box)
    WidthHeight,  // and its bottom the window's (the tab control)
    Rest,         // the log pane: whatever the left column leaves
};

struct LayoutItem {
    QRect table;          // place and size from the layout table
    ControlPage page = ControlPage::Window;
    Growth growth = Growth::Fixed;
    QSize needed;         // the room its caption needs; empty when it has none
                          // (the tab control: the height of its tab bar)
    bool hidden = false;
};

/// The window's outer size in the table: up to this client size the table's
/// geometry holds as it is (the frame takes a few pixels of it); past it
/// the window grows.
inline constexpr QSize kTableWindowSize{1433, 660};
/// The smallest client size offered: with its frame the window fits a
/// 1366 x 768 screen with its panels, and the table's outer size holds under
/// any usual frame.
inline constexpr QSize kSmallestClientSize{1280, 600};
/// The log pane keeps at least this far from the window's right and bottom edges.
inline constexpr int kLogEdgeMargin = 6;
/// The narrowest the log pane is allowed to get.
inline constexpr int kMinLogWidth = 300;
/// The narrowest the address box and the send box get on a small screen.
inline constexpr int kMinStretchedWidth = 240;
/// The status line takes the bottom of the log pane's rectangle, below a
/// small gap (the pane is shorter by both).
inline constexpr int kStatusLineHeight = 22;
inline constexpr int kStatusLineGap = 2;
/// The room around a page's controls inside the tab control (its frame and a margin).
inline constexpr int kPageAllowance = 16;

/// The rectangles of `items` (in their order) for a client area of `client`:
/// window controls relative to the client area, page controls to their page.
std::vector<QRect> layOutControls(const std::vector<LayoutItem>& items, QSize client);

/// The log pane's rectangle split into the pane and the status line under it.
struct LogArea {
    QRect pane;
    QRect status;
};
LogArea splitLogArea(const QRect& area);

/// The smallest client size offered where the screen has room: the one at
/// which every control keeps its room as in the table and the log pane at
/// least kMinLogWidth: kSmallestClientSize, or more when captions widened
/// the left column.
QSize minimumClientSize(const std::vector<LayoutItem>& items);
/// The same, never larger than `available` (the client area the screen
/// offers; invalid: no limit). Below minimumClientSize(items) the left
/// column's stretched controls give way, down to leastClientSize(items).
QSize minimumClientSize(const std::vector<LayoutItem>& items, QSize available);
/// The smallest client size at which every control still keeps its room:
/// the stretched controls at kMinStretchedWidth or as far as a button
/// beside them reaches, the tab control as short as its pages allow. On a
/// screen smaller still the log pane keeps to the window's edges and the
/// left column is cut.
QSize leastClientSize(const std::vector<LayoutItem>& items);

}  // namespace tw::qt
