// LogView: the read-only log pane. Append-only text shown as wrapped rows,
// laid out only where it is painted.
//
// A text widget lays out a whole paragraph whenever it changes or comes into
// view; a 16 MiB binary frame is logged as one 32 MiB hex line, which would
// stall the window for seconds at every append. This view keeps the lines
// as plain strings, measures each line once with a cached per-character
// advance table, and wraps only lines wider than the viewport (again on a
// width or font change). Text appended to the open last line is wrapped from
// where that line's wrapping stopped, so a huge line that arrives in pieces
// costs each piece only its own length. Painting touches only the visible
// rows.
//
// Selection with the mouse, Ctrl+A and Ctrl+C (and a context menu) copy text
// out; nothing edits it.
//
// Thread safety: a widget; use it on the GUI thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QDeadlineTimer>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tw::qt {

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    /// Appends text at the end. "\n" (with or without a "\r" before it)
    /// ends a line; the text after the last break stays open for the next
    /// append. Scrolls to show the newest row.
    void appendText(QString text);
    /// appendText() for each piece, with one scroll and repaint at the end.
    ///
    /// A character's first width look-up loads its glyph (outline, hinting
    /// and, for a bold face the font lacks, emboldening: about 40 us, mostly
    /// in FreeType), so a page of text in scripts not shown before costs the
    /// GUI thread hundreds of milliseconds. Once `deadline` has passed (and
    /// one look-up was made), the append stops before the next character not
    /// met before and returns the text left out, the pieces after it
    /// included, for a later call; empty when all went in. Appended in later
    /// calls, the text makes the same lines and rows as at once.
    QString appendTexts(std::vector<QString>&& texts,
                        QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

    /// The whole content, lines joined by "\n".
    QString toPlainText() const;
    /// Lines including the open last one (1 when empty).
    qsizetype lineCount() const { return static_cast<qsizetype>(m_lines.size()); }
    const QString& line(qsizetype index) const { return m_lines[static_cast<std::size_t>(index)].text; }
    /// Visual rows after wrapping.
    qint64 rowCount() const;
    /// The text of visual row `row` (0 <= row < rowCount()).
    QString rowText(qint64 row) const;

    void selectAll();
    QString selectedText() const;
    void copy() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Line {
        QString text;
        qint64 width = 0;                 // pixels, unwrapped
        std::vector<qsizetype> breaks;    // start offsets of rows 2..n
    };
    // Where wrapping a line stopped: the open last line goes on from there
    // when it grows.
    struct WrapState {
        qsizetype wrapped = 0;            // characters wrapped so far
        qsizetype rowStart = 0;
        qint64 rowWidth = 0;
        qsizetype afterSpace = -1;        // just after the last space of the row
        qint64 widthAtSpace = 0;
    };
    // How long an append may go on looking characters up.
    struct LookUpBudget {
        QDeadlineTimer deadline;
        bool lookedUp = false;
    };
    struct Pos {
        qsizetype line = 0;
        qsizetype col = 0;
        friend bool operator<(const Pos& a, const Pos& b) {
            return a.line < b.line || (a.line == b.line && a.col < b.col);
        }
        friend bool operator==(const Pos& a, const Pos& b) = default;
    };

    // The width of the character at s[i] (a surrogate pair is one, *step 2),
    // looked up once and cached; isKnown() tells whether it is cached.
    int advance(QStringView s, qsizetype i, qsizetype* step) const;
    bool isKnown(QStringView s, qsizetype i, qsizetype* step) const;
    QString appendData(QString&& text, LookUpBudget* budget);
    void finishAppend(std::size_t firstTouched);
    bool wrap(Line& line, bool measured, LookUpBudget* budget = nullptr);
    bool wrapOn(Line& line, WrapState& state, LookUpBudget* budget = nullptr) const;
    void rewrapAll(bool remeasure);
    void rebuildRowIndex(std::size_t fromLine);
    void updateScrollBar(bool toBottom);
    int wrapWidth() const;
    int rowHeight() const;
    // Row r -> line and [start, end) within it.
    void rowRange(qint64 row, qsizetype* line, qsizetype* start, qsizetype* end) const;
    Pos hitTest(const QPoint& point) const;

    std::vector<Line> m_lines;
    std::vector<qint64> m_firstRow;  // first visual row of each line
    WrapState m_openWrap;            // of the last line
    mutable std::vector<std::uint16_t> m_advance;  // BMP advance cache, 0xFFFF unknown
    mutable std::unordered_map<char32_t, int> m_wideAdvance;  // the other planes
    static constexpr std::size_t kWideAdvanceCap = 1u << 16;
    int m_wrapWidth = -1;
    Pos m_anchor;
    Pos m_cursor;
    bool m_selecting = false;
    static constexpr int kMargin = 4;
};

}  // namespace tw::qt
