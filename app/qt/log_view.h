// LogView: the read-only log pane. Append-only text shown as wrapped rows,
// laid out only where it is painted, with a find bar of its own.
//
// A text widget lays out a whole paragraph whenever it changes or comes into
// view; a 16 MiB binary frame is logged as one 32 MiB hex line, which would
// stall the window for seconds at every append. This view keeps the lines
// as plain strings, measures each line once with a cached per-character
// advance table, and wraps only lines wider than the viewport (again on a
// width or font change). Text appended to the open last line is wrapped from
// where that line's wrapping stopped, so a huge line that arrives in pieces
// costs each piece only its own length. Only the first kLaidOutChars of a
// line are laid out: a longer line (a large binary message's hex) ends in a
// row that says so, and is kept whole for copy, find and save. Painting
// touches only the visible rows.
//
// Memory is bounded: the view holds about limit() characters (each line
// also counts kLineCost for its bookkeeping), drops its oldest lines beyond
// that and says at its top how many went. Clearing and dropping give the
// memory back to the system.
//
// Reading: the view follows new lines while it is scrolled to its end and
// stays where it is otherwise (as terminals do). Selection with the mouse
// (which also becomes the X primary selection), Ctrl+A and Ctrl+C copy text
// out; Ctrl+F opens the find bar (Enter / F3 next, Shift+Enter / Shift+F3
// previous, Esc closes), Ctrl+L clears, Ctrl+S saves as UTF-8 text; the
// context menu has the same. The keys work anywhere in the view's window.
// Nothing edits the text.
//
// Thread safety: a widget; use it on the GUI thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QDeadlineTimer>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace tw::qt {

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    /// The default bound of the text held, in characters, and what each line
    /// adds to it.
    static constexpr qsizetype kDefaultLimit = qsizetype(64) << 20;
    static constexpr qsizetype kLineCost = 48;
    /// Characters of a line that are wrapped and painted.
    static constexpr qsizetype kLaidOutChars = 32 * 1024;

    explicit LogView(QWidget* parent = nullptr);

    /// Appends text at the end. "\n" (with or without a "\r" before it)
    /// ends a line; the text after the last break stays open for the next
    /// append. Scrolls to show the newest row when the view was at its end.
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

    /// Removes every line (and the note of dropped ones).
    void clear();
    /// The bound of the text held (see kDefaultLimit); the oldest lines go
    /// at the next append.
    void setLimit(qsizetype characters) { m_limit = characters; }
    qsizetype limit() const { return m_limit; }
    /// Counts lines that were dropped before they reached the view (the
    /// window's backlog beyond the bound).
    void addDropped(qint64 lines);
    /// Lines dropped since the start or the last clear().
    qint64 droppedLines() const { return m_dropped; }
    /// The note the view shows at its top once lines were dropped (empty
    /// before).
    QString droppedNote() const;
    /// Lines ever held since the last clear(), the dropped ones included.
    qint64 totalLineCount() const { return m_dropped + lineCount(); }

    /// The whole content, lines joined by "\n" (without the note).
    QString toPlainText() const;
    /// Lines including the open last one (1 when empty).
    qsizetype lineCount() const { return static_cast<qsizetype>(m_lines.size()); }
    const QString& line(qsizetype index) const { return m_lines[static_cast<std::size_t>(index)].text; }
    /// Visual rows: the note, the wrapped rows of each line and the row that
    /// ends a line longer than kLaidOutChars.
    qint64 rowCount() const;
    /// The text of visual row `row` (0 <= row < rowCount()).
    QString rowText(qint64 row) const;
    /// Whether new lines scroll the view (it is at its end).
    bool isFollowing() const;

    void selectAll();
    QString selectedText() const;
    void copy() const;

    /// Writes the note (when lines were dropped) and the lines to `path` as
    /// UTF-8, lines ended by "\n". False with `error` set when it fails.
    bool saveTo(const QString& path, QString* error = nullptr) const;
    /// Asks for a file name and saves there (Ctrl+S).
    void save();

    /// Opens the find bar with `text` (the current one when null) and puts
    /// the keyboard focus there (Ctrl+F).
    void openFind(const QString& text = QString());
    void closeFind();
    bool isFindOpen() const;
    /// Moves to the next (previous) match of the find bar's text from the
    /// current match, or from the top of the view; selects it and scrolls it
    /// into view. True when found at once; a search through much text goes
    /// on over later event-loop turns (false meanwhile; isSearching()).
    bool findNext(bool backwards = false);
    bool isSearching() const { return m_search.active; }
    /// The current match: line and column (line -1 when none).
    qsizetype matchLine() const { return m_match.line; }
    qsizetype matchColumn() const { return m_match.col; }

Q_SIGNALS:
    /// The user cleared the view (Ctrl+L or the context menu): the owner
    /// clears what it holds of the log too.
    void clearedByUser();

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
    bool eventFilter(QObject* watched, QEvent* event) override;  // the find field's keys

private:
    struct Line {
        QString text;
        qint64 width = 0;                 // pixels, unwrapped (of the laid-out part)
        std::vector<qsizetype> breaks;    // start offsets of rows 2..n
        int wrappedAt = -1;               // the wrap width the breaks are for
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
    enum class RowKind { Note, Text, Elided };
    struct Match {
        qsizetype line = -1;
        qsizetype col = 0;
        qsizetype length = 0;
    };
    // A search under way: where it stands and how many line visits are left.
    struct Search {
        bool active = false;
        bool backwards = false;
        qsizetype line = 0;
        qsizetype col = 0;
        qsizetype remaining = 0;
        QString needle;
        Qt::CaseSensitivity cs = Qt::CaseInsensitive;
    };
    enum class SearchResult { Found, NotFound, Searching };

    // The width of the character at s[i] (a surrogate pair is one, *step 2),
    // looked up once and cached; isKnown() tells whether it is cached.
    int advance(QStringView s, qsizetype i, qsizetype* step) const;
    bool isKnown(QStringView s, qsizetype i, qsizetype* step) const;
    QString appendData(QString&& text, LookUpBudget* budget);
    void finishAppend(std::size_t firstTouched, qsizetype openBefore, bool follow);
    // Drops the oldest lines beyond the limit; returns the rows they took.
    qint64 dropOldLines();
    bool wrap(Line& line, bool measured, LookUpBudget* budget = nullptr);
    bool wrapOn(Line& line, WrapState& state, LookUpBudget* budget = nullptr) const;
    void rewrapAll(bool remeasure);
    void rewrapSome();
    void openLine();
    void rebuildRowIndex(std::size_t fromLine);
    void updateScrollBar(bool toBottom);
    int wrapWidth() const;
    int rowHeight() const;
    int noteRows() const { return m_dropped > 0 ? 1 : 0; }
    static qint64 rowsOf(const Line& line);
    // Row r -> its kind, line and [start, end) within it.
    RowKind rowRange(qint64 row, qsizetype* line, qsizetype* start, qsizetype* end) const;
    // The visual row that shows column `col` of line `line`.
    qint64 rowOf(qsizetype line, qsizetype col) const;
    qint64 xOf(QStringView s, qsizetype from, qsizetype to) const;
    Pos hitTest(const QPoint& point) const;
    QString elisionText(const Line& line) const;
    void clearByUser();
    void selectionChanged();
    void scheduleTrim();
    void buildFindBar();
    void placeFindBar();
    Qt::CaseSensitivity findCase() const;
    void showFindResult(bool found);
    SearchResult searchStep();

    std::deque<Line> m_lines;
    std::deque<qint64> m_firstRow;   // first visual row of each line, counted from the front line's
    WrapState m_openWrap;            // of the last line
    mutable std::vector<std::uint16_t> m_advance;  // BMP advance cache, 0xFFFF unknown
    mutable std::unordered_map<char32_t, int> m_wideAdvance;  // the other planes
    static constexpr std::size_t kWideAdvanceCap = 1u << 16;
    int m_wrapWidth = -1;
    Pos m_anchor;
    Pos m_cursor;
    bool m_selecting = false;
    static constexpr int kMargin = 4;

    qsizetype m_limit = kDefaultLimit;
    qsizetype m_size = 0;            // characters held plus kLineCost a line
    qint64 m_dropped = 0;
    QTimer* m_rewrapTimer = nullptr;
    qsizetype m_rewrapNext = 0;      // lines before it are wrapped at m_wrapWidth
    QTimer* m_trimTimer = nullptr;
    bool m_trimWanted = false;       // lines were dropped since memory was last given back
    static constexpr int kTrimAfterQuietMs = 2000;

    QWidget* m_findBar = nullptr;
    QLineEdit* m_findEdit = nullptr;
    QCheckBox* m_findCase = nullptr;
    QLabel* m_findStatus = nullptr;
    Match m_match;
    Search m_search;
    QTimer* m_searchTimer = nullptr;
};

}  // namespace tw::qt
