/*
 * Keeps a log as lines, wraps them to the viewport's width and draws the rows on screen. New text
 * enters through appendData(), which splits it at line feeds and wraps it on the open last line;
 * finishAppend() then corrects the size, numbers the rows, drops old lines over the limit and sets
 * the scroll bar. m_firstRow ties rows to lines: rowRange() goes from a row to its text and
 * rowOf() back, and painting, the mouse and find build on them. Rewrapping after a width change
 * and long searches run in short shares from timers.
 */
#include "app/qt/log_view.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tw::qt {

namespace {
// Marks a character not measured yet in m_advance; advance() caps real widths at 0xFFFE, so none
// can be taken for it.
constexpr std::uint16_t kUnknown = 0xFFFF;

// The X primary selection of the view: the text is made when another
// program asks for it, so a large selection costs nothing until pasted.
class SelectionData : public QMimeData {
public:
    explicit SelectionData(LogView* view) : m_view(view) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& format) const override { return format == QLatin1String("text/plain"); }

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override {
        // The clipboard owns this object and may keep it longer than the view lives; the QPointer
        // is then null and the answer empty. A living view gives its selection as it is at the
        // time of the request.
        if (!m_view || format != QLatin1String("text/plain")) return {};
        const QString text = m_view->selectedText();
        if (type.id() == QMetaType::QByteArray) return text.toUtf8();
        return text;
    }

private:
    QPointer<LogView> m_view;
};

// Gives the heap's free pages back to the system: glibc keeps freed memory
// of small blocks for reuse, which after a flood is hundreds of MiB.
void releaseFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent), m_advance(0x10000, kUnknown) {
    // From here on m_lines holds at least one line, and the last one is open: later text is added
    // to it. The calls of back() need no check because of this.
    m_lines.emplace_back();
    m_firstRow.push_back(0);
    // The size counts kLineCost for a line besides its characters, so a flood of empty lines
    // reaches the limit too.
    m_size = kLineCost;
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that came and went would change the viewport's width, and with it the wrapping.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);

    // The pane's keys work anywhere in its window, as a text editor's do.
    const auto addKey = [this](const QKeySequence& keys, auto slot) {
        auto* action = new QAction(this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
    };
    addKey(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { openFind(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_L), [this] { clearByUser(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { save(); });
    addKey(QKeySequence(Qt::Key_F3), [this] {
        if (m_findEdit && !m_findEdit->text().isEmpty()) findNext(false); else openFind();
    });
    addKey(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] {
        if (m_findEdit && !m_findEdit->text().isEmpty()) findNext(true); else openFind();
    });

    m_rewrapTimer = new QTimer(this);
    m_rewrapTimer->setSingleShot(true);
    connect(m_rewrapTimer, &QTimer::timeout, this, &LogView::rewrapSome);
    m_trimTimer = new QTimer(this);
    m_trimTimer->setSingleShot(true);
    connect(m_trimTimer, &QTimer::timeout, this, [this] {
        m_trimWanted = false;
        releaseFreeMemory();
    });
}

// At least 1, since heights are divided by it to count rows.
int LogView::rowHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

int LogView::wrapWidth() const { return std::max(1, viewport()->width() - 2 * kMargin); }

// One row more than there are breaks, and one for the note under a line cut at kLaidOutChars: 3
// breaks make 4 rows, or 5 with the note.
qint64 LogView::rowsOf(const Line& line) {
    return static_cast<qint64>(line.breaks.size()) + 1 + (line.text.size() > kLaidOutChars ? 1 : 0);
}

// Gives the width of the character at i from a cache filled on first use; *step is the number of
// UTF-16 units to move on. A surrogate pair takes 2 and is kept by code point in m_wideAdvance;
// anything else, a lone surrogate too, takes 1 and has its slot in m_advance.
int LogView::advance(QStringView s, qsizetype i, qsizetype* step) const {
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        *step = 2;
        const char32_t code = QChar::surrogateToUcs4(c, s[i + 1]);
        auto it = m_wideAdvance.find(code);
        if (it == m_wideAdvance.end()) {
            // Each entry cost a glyph look-up, so the map grows slowly; the
            // cap bounds it all the same (the widths come back the same).
            if (m_wideAdvance.size() >= kWideAdvanceCap) m_wideAdvance.clear();
            it = m_wideAdvance.emplace(code, fontMetrics().horizontalAdvance(s.mid(i, 2).toString())).first;
        }
        return it->second;
    }
    *step = 1;
    std::uint16_t& cached = m_advance[c.unicode()];
    if (cached == kUnknown) {
        const int w = c == u'\t' ? fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 4
                                 : fontMetrics().horizontalAdvance(c);
        cached = static_cast<std::uint16_t>(std::clamp(w, 0, 0xFFFE));
    }
    return cached;
}

// Must tell pairs from single units just as advance() does: wrapOn() asks here whether advance()
// would have to measure.
bool LogView::isKnown(QStringView s, qsizetype i, qsizetype* step) const {
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        *step = 2;
        return m_wideAdvance.count(QChar::surrogateToUcs4(c, s[i + 1])) != 0;
    }
    *step = 1;
    return m_advance[c.unicode()] != kUnknown;
}

// Greedy wrap: break after the last space of a row when there is one, else
// between characters; every row holds at least one character. Measures the
// line on the way (one pass over a huge line). A line already measured that
// fits is left alone, except the open last line, whose wrap state later
// appends go on from.
bool LogView::wrap(Line& line, bool measured, LookUpBudget* budget) {
    line.breaks.clear();
    line.wrappedAt = m_wrapWidth;
    const bool open = &line == &m_lines.back();
    // The stored width does not depend on the wrapping, so comparing it is enough; with its breaks
    // just cleared, the line is one row.
    if (measured && line.width <= m_wrapWidth && !open) return true;
    line.width = 0;
    WrapState fresh;
    // The open line's state is kept for later appends; a finished line gets no more text, so a
    // local one does.
    if (open) m_openWrap = fresh;
    return wrapOn(line, open ? m_openWrap : fresh, budget);
}

// Wraps line.text from state.wrapped to its end (to kLaidOutChars at most),
// going on from that state. With a budget, stops before a character not met
// before once its deadline has passed and a look-up was made; the state then
// holds where it stopped (false is returned), and going on from there wraps
// as if it had not.
bool LogView::wrapOn(Line& line, WrapState& state, LookUpBudget* budget) const {
    const qint64 avail = m_wrapWidth;
    const QString& s = line.text;
    const ushort* p = s.utf16();
    const qsizetype n = std::min(s.size(), kLaidOutChars);
    qint64 rowWidth = state.rowWidth;
    qsizetype rowStart = state.rowStart;
    qsizetype afterSpace = state.afterSpace;
    qint64 widthAtSpace = state.widthAtSpace;
    qint64 total = line.width;
    qsizetype i = state.wrapped;
    for (; i < n;) {
        qsizetype step = 1;
        int w = m_advance[p[i]];
        // A filled slot is used directly. Surrogates, D800 to DFFF, go through advance() even
        // then, because their slots hold the width of a lone one, not of a pair.
        if (w == kUnknown || (p[i] & 0xF800) == 0xD800) {
            if (budget && !isKnown(s, i, &step)) {
                // The deadline counts only after one look-up, so a call gets past at least one new
                // character even when its time is already up, and repeated calls come to an end.
                if (budget->lookedUp && budget->deadline.hasExpired()) {
                    line.width = total;
                    state = {i, rowStart, rowWidth, afterSpace, widthAtSpace};
                    return false;
                }
                budget->lookedUp = true;
            }
            w = advance(s, i, &step);
        }
        // With 50 to fill and characters 10 wide, "ab cdef" overflows at e and breaks after the
        // space, at 3, which leaves 20 for "cd"; "abcdef" has no space and breaks at 5. Without i
        // > rowStart, a character wider than the view would get an empty row before it.
        if (rowWidth + w > avail && i > rowStart) {
            if (afterSpace > rowStart && afterSpace <= i) {
                line.breaks.push_back(afterSpace);
                rowStart = afterSpace;
                rowWidth -= widthAtSpace;
            } else {
                line.breaks.push_back(i);
                rowStart = i;
                rowWidth = 0;
            }
            // widthAtSpace is measured from the old row's start, so the space is forgotten with
            // that row.
            afterSpace = -1;
        }
        rowWidth += w;
        total += w;
        if (p[i] == u' ') {
            afterSpace = i + 1;
            widthAtSpace = rowWidth;
        }
        i += step;
    }
    line.width = total;
    // Past the laid-out part (a surrogate pair may end one beyond it) the
    // text is only kept: later appends to the line wrap nothing.
    state = {std::max(i, s.size()), rowStart, rowWidth, afterSpace, widthAtSpace};
    return true;
}

// Lines before fromLine must be numbered already. Dropping lines at the front does not renumber
// the rest, so users subtract m_firstRow.front(): with a front of 10, row 13 is the fourth one
// kept.
void LogView::rebuildRowIndex(std::size_t fromLine) {
    m_firstRow.resize(m_lines.size());
    qint64 row = fromLine == 0 ? 0 : m_firstRow[fromLine - 1] + rowsOf(m_lines[fromLine - 1]);
    for (std::size_t i = fromLine; i < m_lines.size(); ++i) {
        m_firstRow[i] = row;
        row += rowsOf(m_lines[i]);
    }
}

// Taken from the index without walking the lines: a front of 10, a last line at 40 with 2 rows and
// one note row give 1 + 30 + 2 = 33.
qint64 LogView::rowCount() const {
    return noteRows() + m_firstRow.back() - m_firstRow.front() + rowsOf(m_lines.back());
}

void LogView::rewrapAll(bool remeasure) {
    m_wrapWidth = wrapWidth();
    for (auto& line : m_lines) wrap(line, !remeasure);
    rebuildRowIndex(0);
}

// Also true when all rows fit and both values are 0. Appending asks this first, since new rows
// move the maximum away from the value.
bool LogView::isFollowing() const { return verticalScrollBar()->value() >= verticalScrollBar()->maximum(); }

void LogView::appendText(QString text) {
    // The open line may grow, so counting starts at it and not behind it.
    const std::size_t firstTouched = m_lines.size() - 1;
    const qsizetype openBefore = m_lines.back().text.size();
    const bool follow = isFollowing();
    appendData(std::move(text), nullptr);
    finishAppend(firstTouched, openBefore, follow);
}

QString LogView::appendTexts(std::vector<QString>&& texts, QDeadlineTimer deadline) {
    const std::size_t firstTouched = m_lines.size() - 1;
    const qsizetype openBefore = m_lines.back().text.size();
    const bool follow = isFollowing();
    LookUpBudget budget{deadline};
    QString rest;
    for (QString& t : texts) {
        // Once a text is cut short, the later ones are only joined to the rest, which keeps the
        // order. The caller has to append the returned rest before anything newer.
        if (!rest.isEmpty())
            rest += t;
        else
            rest = appendData(std::move(t), &budget);
    }
    texts.clear();
    finishAppend(firstTouched, openBefore, follow);
    return rest;
}

void LogView::openLine() {
    // This finishes the line before it: m_openWrap now belongs to the new one. An empty line is
    // one row at any width, so it counts as wrapped.
    m_lines.emplace_back().wrappedAt = m_wrapWidth;
    m_openWrap = {};
}

// Appends text; returns the part a budget left out (empty when all went in).
QString LogView::appendData(QString&& text, LookUpBudget* budget) {
    if (text.isEmpty()) return {};
    if (m_wrapWidth < 0) m_wrapWidth = wrapWidth();
    // The common case, one whole line: keep its storage (a huge line is not
    // copied again).
    const qsizetype firstBreak = text.indexOf(u'\n');
    if (m_lines.back().text.isEmpty() && (firstBreak < 0 || firstBreak == text.size() - 1)) {
        qsizetype breakSize = 0;  // of the CR LF or LF taken off
        if (firstBreak >= 0) {
            // For "abc" with CR LF, 2 units come off. The number is kept because a rest needs its
            // line break back: last(breakSize) below gives CR LF, LF or nothing.
            breakSize = text.size() >= 2 && text[text.size() - 2] == u'\r' ? 2 : 1;
            text.chop(breakSize);
        }
        Line& last = m_lines.back();
        last.text = std::move(text);
        if (!wrap(last, false, budget)) {
            QString rest = last.text.mid(m_openWrap.wrapped);
            rest += QStringView(u"\r\n").last(breakSize);
            // Only the wrapped text stays, so that the line and m_openWrap agree when the rest is
            // appended.
            last.text.truncate(m_openWrap.wrapped);
            return rest;
        }
        if (firstBreak >= 0) openLine();
        return {};
    }
    qsizetype pos = 0;
    for (;;) {
        const qsizetype nl = pos == 0 ? firstBreak : text.indexOf(u'\n', pos);
        qsizetype pieceEnd = nl < 0 ? text.size() : nl;
        // A CR belongs to the line break only right before the LF and within this piece; any other
        // stays in the text.
        if (nl >= 0 && pieceEnd > pos && text[pieceEnd - 1] == u'\r') --pieceEnd;
        if (pieceEnd > pos) {
            Line& last = m_lines.back();
            last.text.append(QStringView(text).mid(pos, pieceEnd - pos));
            // Goes on where the last append stopped, so a line that arrives in many pieces is not
            // measured anew for each.
            if (!wrapOn(last, m_openWrap, budget)) {
                QString rest = last.text.mid(m_openWrap.wrapped);
                // From pieceEnd, not pos: the piece's own tail is already in rest, and the CR left
                // out comes back with its LF.
                rest += QStringView(text).mid(pieceEnd);
                last.text.truncate(m_openWrap.wrapped);
                return rest;
            }
        }
        if (nl < 0) break;
        openLine();
        pos = nl + 1;
        if (pos == text.size()) break;
    }
    return {};
}

void LogView::finishAppend(std::size_t firstTouched, qsizetype openBefore, bool follow) {
    // The open line's old share is taken out, then the lines from it on are counted afresh: one of
    // 5 characters that grew to 8 and was finished adds 3, plus kLineCost for the new open line.
    m_size -= openBefore + kLineCost;
    for (std::size_t i = firstTouched; i < m_lines.size(); ++i) m_size += m_lines[i].text.size() + kLineCost;
    rebuildRowIndex(firstTouched);
    const QScrollBar* bar = verticalScrollBar();
    const qint64 top = bar->value();
    const int notesBefore = noteRows();
    const qint64 droppedRows = dropOldLines();
    // Freed memory goes back to the system once the lines pause: giving it
    // back costs up to a tenth of a second after a flood, and during one the
    // new lines reuse it anyway.
    if (m_trimWanted) m_trimTimer->start(kTrimAfterQuietMs);
    // The range comes first, as the bar cuts a value to its range. For the value below, top row
    // 100 with 30 rows dropped and a new note gives 100 - 30 + 1 = 71.
    updateScrollBar(follow);
    // Not following: the rows on screen stay where they are.
    if (!follow) verticalScrollBar()->setValue(static_cast<int>(std::max<qint64>(0, top - droppedRows + noteRows() - notesBefore)));
    viewport()->update();
}

// Takes lines off the front until the size fits and returns how many rows went, the note not
// counted. The selection, the match, a running search and the rewrap position hold line numbers,
// so they are moved by the same count.
qint64 LogView::dropOldLines() {
    if (m_size <= m_limit) return 0;
    const qint64 frontRow = m_firstRow.front();
    qsizetype dropped = 0;
    // The newest complete line stays, however long, and the open one.
    while (m_size > m_limit && m_lines.size() > 2) {
        m_size -= m_lines.front().text.size() + kLineCost;
        m_lines.pop_front();
        m_firstRow.pop_front();
        ++dropped;
    }
    if (dropped == 0) return 0;
    m_dropped += dropped;
    const auto shift = [dropped](Pos& p) { p = p.line >= dropped ? Pos{p.line - dropped, p.col} : Pos{}; };
    shift(m_anchor);
    shift(m_cursor);
    if (m_match.line >= 0) m_match.line = m_match.line >= dropped ? m_match.line - dropped : -1;
    if (m_search.active) {
        if (m_search.line >= dropped) {
            m_search.line -= dropped;
        } else if (m_search.backwards) {  // past the oldest line: round to the newest
            m_search.line = lineCount() - 1;
            m_search.col = m_lines.back().text.size();
        } else {
            m_search.line = m_search.col = 0;
        }
    }
    m_trimWanted = true;
    m_rewrapNext = std::max<qsizetype>(0, m_rewrapNext - dropped);
    // The rows left keep their numbers here, so the difference of the fronts is what was dropped.
    return m_firstRow.front() - frontRow;
}

void LogView::addDropped(qint64 lines) {
    if (lines <= 0) return;
    const bool follow = isFollowing();
    const bool hadNote = noteRows() > 0;
    m_dropped += lines;
    m_trimWanted = true;
    m_trimTimer->start(kTrimAfterQuietMs);
    updateScrollBar(follow);
    // The note that just appeared is a new first row; one row further down shows the same text as
    // before.
    if (!follow && !hadNote) verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    viewport()->update();
}

QString LogView::droppedNote() const {
    if (m_dropped == 0) return {};
    return tr("…… 较早的 %1 行已丢弃（日志只保留最近约 %2 MiB）……").arg(m_dropped).arg(m_limit >> 20);
}

// Back to one empty open line with rows counted from 0. Selection, match and search go as well,
// because their line numbers would point at lines that are gone.
void LogView::clear() {
    m_lines.clear();
    m_firstRow.clear();
    m_lines.emplace_back();
    m_firstRow.push_back(0);
    m_openWrap = {};
    m_size = kLineCost;
    m_dropped = 0;
    m_anchor = m_cursor = {};
    m_selecting = false;
    m_match = {};
    m_search = {};
    updateScrollBar(true);
    viewport()->update();
    scheduleTrim();
}

void LogView::clearByUser() {
    clear();
    Q_EMIT clearedByUser();
}

void LogView::scheduleTrim() { m_trimTimer->start(0); }

void LogView::updateScrollBar(bool toBottom) {
    const int visibleRows = std::max(1, viewport()->height() / rowHeight());
    const qint64 rows = rowCount();
    // The bar's value is the top row: 100 rows with 30 visible give a range of 0 to 70. The bar
    // takes an int, hence the cap. searchStep() reads the page step as the number of visible rows.
    const qint64 maxTop = std::max<qint64>(0, rows - visibleRows);
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, static_cast<int>(std::min<qint64>(maxTop, INT32_MAX)));
    bar->setPageStep(visibleRows);
    bar->setSingleStep(1);
    if (toBottom) bar->setValue(bar->maximum());
}

LogView::RowKind LogView::rowRange(qint64 row, qsizetype* line, qsizetype* start, qsizetype* end) const {
    if (row < noteRows()) {
        *line = -1;
        *start = *end = 0;
        return RowKind::Note;
    }
    const qint64 absolute = row - noteRows() + m_firstRow.front();
    auto it = std::upper_bound(m_firstRow.begin(), m_firstRow.end(), absolute);
    const auto index = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (it - m_firstRow.begin()) - 1));
    const Line& l = m_lines[index];
    const auto k = static_cast<std::size_t>(absolute - m_firstRow[index]);
    const qsizetype laidOut = std::min(l.text.size(), kLaidOutChars);
    *line = static_cast<qsizetype>(index);
    // Row k runs from break k - 1 to break k, so k equal to the number of breaks is the last text
    // row, and one more is the note. The note's columns are where the shown text stops, which
    // rowOf() turns back into the same row.
    if (k > l.breaks.size()) {
        *start = *end = laidOut;
        return RowKind::Elided;
    }
    *start = k == 0 ? 0 : l.breaks[k - 1];
    *end = k < l.breaks.size() ? l.breaks[k] : laidOut;
    return RowKind::Text;
}

// The inverse of rowRange(). A column at a break belongs to the row it begins: with breaks at 40
// and 80, column 39 is in row 0 and column 40 in row 1. Columns past the laid-out part share the
// note row.
qint64 LogView::rowOf(qsizetype line, qsizetype col) const {
    const Line& l = m_lines[static_cast<std::size_t>(line)];
    qint64 k = col >= kLaidOutChars && l.text.size() > kLaidOutChars
                   ? static_cast<qint64>(l.breaks.size()) + 1
                   : std::upper_bound(l.breaks.begin(), l.breaks.end(), col) - l.breaks.begin();
    return noteRows() + m_firstRow[static_cast<std::size_t>(line)] - m_firstRow.front() + k;
}

QString LogView::elisionText(const Line& line) const {
    return tr("…… 本行共 %1 个字符，只显示前 %2 个；复制或保存可得全文").arg(line.text.size()).arg(kLaidOutChars);
}

QString LogView::rowText(qint64 row) const {
    qsizetype line, start, end;
    switch (rowRange(row, &line, &start, &end)) {
        case RowKind::Note: return droppedNote();
        case RowKind::Elided: return elisionText(m_lines[static_cast<std::size_t>(line)]);
        case RowKind::Text: break;
    }
    return m_lines[static_cast<std::size_t>(line)].text.mid(start, end - start);
}

// The result includes the left margin, so paintEvent() takes one kMargin off when it adds two of
// them.
qint64 LogView::xOf(QStringView s, qsizetype from, qsizetype to) const {
    qint64 x = kMargin;
    qsizetype step = 1;
    for (qsizetype i = from; i < to; i += step) x += advance(s, i, &step);
    return x;
}

void LogView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const int h = rowHeight();
    const int ascent = fontMetrics().ascent();
    const qint64 top = verticalScrollBar()->value();
    const qint64 rows = rowCount();
    const Pos selFrom = std::min(m_anchor, m_cursor);
    const Pos selTo = std::max(m_anchor, m_cursor);
    const bool hasSelection = !(selFrom == selTo);
    const QColor textColour = palette().color(QPalette::Text);
    const QColor quietColour = palette().color(QPalette::PlaceholderText);
    const QString needle = isFindOpen() ? m_findEdit->text() : QString();
    const Qt::CaseSensitivity cs = findCase();
    const QColor matchColour(255, 214, 64);
    for (int y = 0; y < viewport()->height() && top + y / h < rows; y += h) {
        qsizetype line, start, end;
        const RowKind kind = rowRange(top + y / h, &line, &start, &end);
        if (kind != RowKind::Text) {
            p.setPen(quietColour);
            p.drawText(kMargin, y + ascent, rowText(top + y / h));
            continue;
        }
        const QString& s = m_lines[static_cast<std::size_t>(line)].text;
        const QString rowText = s.mid(start, end - start);
        // Every match of the find bar's text on this row, under the text.
        if (!needle.isEmpty()) {
            // Only matches that start before the row's end: the search must
            // not run on through the rest of a huge line.
            const QStringView sv = QStringView(s).first(std::min(s.size(), end + needle.size() - 1));
            // For columns 40 to 80 and a needle of 5, the search starts at 36, so a match that
            // began on the row above is found, and the text ends at 84, so one that starts at 79
            // is whole. The box is then cut to this row.
            qsizetype at = std::max<qsizetype>(0, start - needle.size() + 1);
            while ((at = sv.indexOf(needle, at, cs)) >= 0 && at < end) {
                const qsizetype a = std::max(at, start), b = std::min(at + needle.size(), end);
                const qint64 x0 = xOf(sv, start, a), x1 = x0 + xOf(sv, a, b) - kMargin;
                p.fillRect(QRect(static_cast<int>(x0), y, static_cast<int>(x1 - x0), h), matchColour);
                at += needle.size();
            }
        }
        p.setPen(textColour);
        p.drawText(kMargin, y + ascent, rowText);
        if (!hasSelection) continue;
        // The selected part of this row, in columns of the line.
        if (line < selFrom.line || line > selTo.line) continue;
        const qsizetype a = std::max(start, line == selFrom.line ? selFrom.col : 0);
        const qsizetype b = std::min(end, line == selTo.line ? selTo.col : s.size());
        // A selected line break shows as a band one space wide after the line's last row; on an
        // empty line it is all there is to see.
        const bool lineEndSelected = line < selTo.line && end == s.size();
        if (a >= b && !lineEndSelected) continue;
        const qint64 x0 = xOf(s, start, a);
        qint64 x1 = x0 + xOf(s, a, b) - kMargin;
        if (lineEndSelected) x1 += fontMetrics().horizontalAdvance(QLatin1Char(' '));
        const QRect band(static_cast<int>(x0), y, static_cast<int>(x1 - x0), h);
        p.fillRect(band, palette().color(QPalette::Highlight));
        p.save();
        // The whole row is drawn again, clipped to the band, so the glyphs stay exactly where they
        // were.
        p.setClipRect(band);
        p.setPen(palette().color(QPalette::HighlightedText));
        p.drawText(kMargin, y + ascent, rowText);
        p.restore();
    }
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    placeFindBar();
    const bool atBottom = isFollowing();
    // Scrolled up, the line at the top stays at the top.
    qsizetype topLine, start, end;
    // The top is remembered as line and column, because its row number means other text once lines
    // are wrapped anew.
    const RowKind topKind = rowRange(verticalScrollBar()->value(), &topLine, &start, &end);
    if (wrapWidth() != m_wrapWidth) {
        // The rows around the view and the open line now, the rest a share
        // per event-loop turn (a full pane is tens of millions of
        // characters): a line not wrapped again yet keeps its old rows.
        m_wrapWidth = wrapWidth();
        const qsizetype page = std::max(1, viewport()->height() / rowHeight());
        const qsizetype from = std::max<qsizetype>(0, (topKind == RowKind::Note ? 0 : topLine) - page);
        const qsizetype last = atBottom ? lineCount() - 1 : std::min(lineCount() - 1, topLine + 2 * page);
        // A line has at least one row, so a page of lines covers a page of rows.
        const qsizetype first = atBottom ? std::max<qsizetype>(0, last - 2 * page) : from;
        for (qsizetype i = first; i <= last; ++i) wrap(m_lines[static_cast<std::size_t>(i)], true);
        // Later appends go on from m_openWrap, so it must be made for the new width at once.
        wrap(m_lines.back(), true);
        rebuildRowIndex(0);
        m_rewrapNext = 0;
        m_rewrapTimer->start(0);
    }
    updateScrollBar(atBottom);
    if (!atBottom && topKind != RowKind::Note) verticalScrollBar()->setValue(static_cast<int>(rowOf(topLine, start)));
}

// One share of the wrapping a width change left: lines wrapped at another
// width, oldest first, for a few milliseconds; the view keeps its top line
// (or its end).
void LogView::rewrapSome() {
    const QDeadlineTimer deadline(5);
    const bool atBottom = isFollowing();
    qsizetype topLine, start, end;
    const RowKind topKind = rowRange(verticalScrollBar()->value(), &topLine, &start, &end);
    qsizetype i = m_rewrapNext;
    for (int n = 1; i < lineCount(); ++i, ++n) {
        Line& line = m_lines[static_cast<std::size_t>(i)];
        // Lines near the view and those added since the change have this width already and are
        // passed over.
        if (line.wrappedAt != m_wrapWidth) wrap(line, true);
        if (n % 256 == 0 && deadline.hasExpired()) break;
    }
    // After a break line i is done, so the next share starts behind it; after a full pass the
    // number is past the end and the timer is not started again.
    m_rewrapNext = i + 1;
    rebuildRowIndex(0);
    updateScrollBar(atBottom);
    if (!atBottom && topKind != RowKind::Note) verticalScrollBar()->setValue(static_cast<int>(rowOf(topLine, start)));
    viewport()->update();
    if (m_rewrapNext < lineCount()) m_rewrapTimer->start(0);
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        std::fill(m_advance.begin(), m_advance.end(), kUnknown);
        m_wideAdvance.clear();
        // Stored line widths belong to the old font like the two caches, so even lines that fit
        // are measured again.
        rewrapAll(true);
        updateScrollBar(true);
        viewport()->update();
    }
}

LogView::Pos LogView::hitTest(const QPoint& point) const {
    const qint64 rows = rowCount();
    // A point above the view counts as its top row, and one below the text as the last row, so a
    // drag outside still gives a position.
    qint64 row = verticalScrollBar()->value() + std::max(0, point.y()) / rowHeight();
    row = std::min(row, rows - 1);
    qsizetype line, start, end;
    switch (rowRange(row, &line, &start, &end)) {
        case RowKind::Note: return {0, 0};
        // The note row stands for the part not shown: a selection drawn to it reaches the line's
        // real end, and a copy has all of it.
        case RowKind::Elided: return {line, m_lines[static_cast<std::size_t>(line)].text.size()};
        case RowKind::Text: break;
    }
    const QString& s = m_lines[static_cast<std::size_t>(line)].text;
    qint64 x = kMargin;
    qsizetype step = 1;
    for (qsizetype i = start; i < end; i += step) {
        const int w = advance(s, i, &step);
        // The left half of a character gives the place before it, the right half the one after:
        // for one from x 20 to 30, x 24 is before and 25 after.
        if (point.x() < x + w / 2) return {line, i};
        x += w;
    }
    // The end of the last laid-out row of a long line stands for the rest.
    return {line, end == std::min(s.size(), kLaidOutChars) ? s.size() : end};
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    m_cursor = hitTest(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier)) m_anchor = m_cursor;
    m_selecting = true;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting) return;
    const QPoint pt = event->position().toPoint();
    QScrollBar* bar = verticalScrollBar();
    // One row for each move event outside the view. The position is taken afterwards, so the
    // selection reaches into the row that came into sight.
    if (pt.y() < 0) bar->setValue(bar->value() - 1);
    if (pt.y() > viewport()->height()) bar->setValue(bar->value() + 1);
    m_cursor = hitTest(pt);
    viewport()->update();
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_selecting) return;
    m_selecting = false;
    selectionChanged();
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Selects the word (run of letters and digits) under the pointer.
    const Pos at = hitTest(event->position().toPoint());
    const QString& s = m_lines[static_cast<std::size_t>(at.line)].text;
    // A word of hex runs on for megabytes: look as far as a line is laid out.
    qsizetype a = at.col, b = at.col;
    const qsizetype lowest = std::max<qsizetype>(0, at.col - kLaidOutChars);
    const qsizetype highest = std::min(s.size(), at.col + kLaidOutChars);
    while (a > lowest && s[a - 1].isLetterOrNumber()) --a;
    while (b < highest && s[b].isLetterOrNumber()) ++b;
    m_anchor = {at.line, a};
    m_cursor = {at.line, b};
    // The release that follows the double click then finds no drag and returns.
    m_selecting = false;
    viewport()->update();
    selectionChanged();
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) return copy();
    if (event->matches(QKeySequence::SelectAll)) return selectAll();
    QScrollBar* bar = verticalScrollBar();
    if (event->matches(QKeySequence::MoveToStartOfDocument)) return bar->setValue(0);
    if (event->matches(QKeySequence::MoveToEndOfDocument)) return bar->setValue(bar->maximum());
    QAbstractScrollArea::keyPressEvent(event);
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("复制"));
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(!(m_anchor == m_cursor));
    QAction* allAction = menu.addAction(tr("全选"));
    allAction->setShortcut(QKeySequence::SelectAll);
    menu.addSeparator();
    QAction* findAction = menu.addAction(tr("查找…"));
    findAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    QAction* saveAction = menu.addAction(tr("保存日志…"));
    saveAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    QAction* clearAction = menu.addAction(tr("清空日志"));
    clearAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // Null when the menu is dismissed, which matches none of the actions.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copyAction) copy();
    if (chosen == allAction) selectAll();
    if (chosen == findAction) openFind();
    if (chosen == saveAction) save();
    if (chosen == clearAction) clearByUser();
}

void LogView::selectAll() {
    m_anchor = {0, 0};
    m_cursor = {lineCount() - 1, m_lines.back().text.size()};
    viewport()->update();
    selectionChanged();
}

// A new selection becomes the X primary selection (middle-click pastes it
// elsewhere), as in terminals and editors.
void LogView::selectionChanged() {
    if (m_anchor == m_cursor) return;
    QClipboard* clipboard = QApplication::clipboard();
    // The clipboard takes the object over. A mere click returned above, so it does not replace
    // another program's primary selection.
    if (clipboard->supportsSelection()) clipboard->setMimeData(new SelectionData(this), QClipboard::Selection);
}

QString LogView::selectedText() const {
    const Pos from = std::min(m_anchor, m_cursor);
    const Pos to = std::max(m_anchor, m_cursor);
    QString out;
    for (qsizetype i = from.line; i <= to.line && i < lineCount(); ++i) {
        const QString& s = line(i);
        const qsizetype a = std::min(s.size(), i == from.line ? from.col : 0);
        const qsizetype b = std::min(s.size(), i == to.line ? to.col : s.size());
        out += QStringView(s).mid(a, b - a);
        if (i != to.line) out += u'\n';
    }
    return out;
}

void LogView::copy() const {
    if (m_anchor == m_cursor) return;
    QApplication::clipboard()->setText(selectedText());
}

QString LogView::toPlainText() const {
    QString out;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (i) out += u'\n';
        out += m_lines[i].text;
    }
    return out;
}

bool LogView::saveTo(const QString& path, QString* error) const {
    // QSaveFile replaces the target only in commit(), so a failure leaves an existing file as it
    // was. A failed write makes commit() fail, which is why the writes are not checked one by one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    // A line at a time: a full pane is never copied whole.
    if (m_dropped > 0) file.write(droppedNote().toUtf8() + '\n');
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        QByteArray bytes = m_lines[i].text.toUtf8();
        if (i + 1 < m_lines.size()) bytes += '\n';
        file.write(bytes);
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

void LogView::save() {
    const QString suggested = QDir::home().filePath(
        QStringLiteral("tidewell-%1.txt").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path = QFileDialog::getSaveFileName(this, tr("保存日志"), suggested, tr("文本文件 (*.txt);;所有文件 (*)"));
    if (path.isEmpty()) return;
    QString error;
    if (!saveTo(path, &error)) QMessageBox::warning(this, tr("保存日志"), tr("无法保存 %1：%2").arg(path, error));
}

// --- find ------------------------------------------------------------------

void LogView::buildFindBar() {
    // Built on the first openFind(); methods that can run earlier test the members set here for
    // null. The bar is a child of the pane, not of the viewport, as it stands in the margin below
    // it.
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("logFindBar"));
    bar->setFrameShape(QFrame::StyledPanel);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    bar->setFont(QApplication::font());  // the controls' own size, not the pane's
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(4);
    m_findEdit = new QLineEdit(bar);
    m_findEdit->setObjectName(QStringLiteral("logFindText"));
    m_findEdit->setPlaceholderText(tr("查找日志"));
    m_findEdit->setClearButtonEnabled(true);
    m_findEdit->installEventFilter(this);
    auto* previous = new QToolButton(bar);
    previous->setText(tr("上一个"));
    previous->setToolTip(tr("上一个 (Shift+Enter, Shift+F3)"));
    auto* next = new QToolButton(bar);
    next->setText(tr("下一个"));
    next->setToolTip(tr("下一个 (Enter, F3)"));
    m_findCase = new QCheckBox(tr("区分大小写"), bar);
    m_findStatus = new QLabel(bar);
    auto* close = new QToolButton(bar);
    close->setText(QStringLiteral("✕"));
    close->setToolTip(tr("关闭 (Esc)"));
    // A click on the bar's buttons leaves the keyboard in the find field.
    for (QWidget* w : std::initializer_list<QWidget*>{previous, next, m_findCase, close}) w->setFocusPolicy(Qt::NoFocus);
    bar->setFocusPolicy(Qt::ClickFocus);
    bar->setFocusProxy(m_findEdit);
    layout->addWidget(m_findEdit, 1);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(m_findCase);
    layout->addWidget(m_findStatus);
    layout->addWidget(close);
    connect(previous, &QToolButton::clicked, this, [this] { findNext(true); });
    connect(next, &QToolButton::clicked, this, [this] { findNext(false); });
    connect(close, &QToolButton::clicked, this, &LogView::closeFind);
    connect(m_findCase, &QCheckBox::toggled, this, [this] {
        // The old match may not be one under the new setting, and the highlights drawn on the rows
        // depend on it too.
        m_match = {};
        viewport()->update();
    });
    // Typing looks again from where the current match starts.
    connect(m_findEdit, &QLineEdit::textEdited, this, [this] {
        // Length 0 makes findNext() try the match's own column again: with a match at 10, typing
        // one more letter starts at 10, while F3 would start at 11.
        if (m_match.line >= 0) m_match.length = 0;
        if (m_findEdit->text().isEmpty()) {
            m_match = {};
            m_findStatus->clear();
            viewport()->update();
        } else {
            findNext(false);
        }
    });
    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    connect(m_searchTimer, &QTimer::timeout, this, [this] {
        if (m_search.active) searchStep();
    });
    bar->hide();
    m_findBar = bar;
}

void LogView::placeFindBar() {
    if (!m_findBar || m_findBar->isHidden()) return;
    const QRect vp = viewport()->geometry();
    const int h = m_findBar->sizeHint().height();
    // bottom() is the last pixel row inside the viewport, so the bar starts one below, in the
    // margin openFind() made.
    m_findBar->setGeometry(vp.left(), vp.bottom() + 1, vp.width(), h);
}

bool LogView::isFindOpen() const { return m_findBar && m_findBar->isVisible(); }

Qt::CaseSensitivity LogView::findCase() const {
    return m_findCase && m_findCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

void LogView::openFind(const QString& text) {
    if (!m_findBar) buildFindBar();
    if (!text.isNull()) m_findEdit->setText(text);
    if (m_findBar->isHidden()) {
        // The bar takes the bottom rows of the pane; the text stays above it.
        const bool follow = isFollowing();
        // The margin shrinks the viewport, so whether it was at the end is asked before. The bar
        // is shown before it is placed, as placeFindBar() does nothing for a hidden one.
        setViewportMargins(0, 0, 0, m_findBar->sizeHint().height());
        m_findBar->show();
        placeFindBar();
        updateScrollBar(follow);
    }
    m_findEdit->setFocus(Qt::ShortcutFocusReason);
    m_findEdit->selectAll();
    viewport()->update();
}

void LogView::closeFind() {
    if (!m_findBar || m_findBar->isHidden()) return;
    const bool follow = isFollowing();
    // The field's text and the match are kept, so F3 goes on from there with the bar closed.
    m_findBar->hide();
    setViewportMargins(0, 0, 0, 0);
    updateScrollBar(follow);
    m_findStatus->clear();
    setFocus(Qt::OtherFocusReason);
    viewport()->update();
}

// Replaces a search still running. True means found within the first share of time; false can also
// mean that the search goes on from the timer and may still find something.
bool LogView::findNext(bool backwards) {
    const QString needle = m_findEdit ? m_findEdit->text() : QString();
    if (needle.isEmpty()) return false;
    const qsizetype lines = lineCount();
    Search& q = m_search;
    q = {};
    q.backwards = backwards;
    q.needle = needle;
    q.cs = findCase();
    // From the current match, or from the top row shown; round the lines
    // once, back to where it began.
    if (m_match.line >= 0 && m_match.line < lines) {
        q.line = m_match.line;
        // Forwards it starts one column after the match, so overlapping ones are found: "aa" in
        // "aaa" at 0 and at 1. Backwards the column can be -1; searchStep() then goes on to the
        // line above.
        q.col = backwards ? m_match.col - 1 : m_match.col + (m_match.length > 0 ? 1 : 0);
    } else {
        qsizetype start, end;
        if (rowRange(verticalScrollBar()->value(), &q.line, &start, &end) == RowKind::Note) q.line = 0, start = 0;
        q.col = backwards ? start - 1 : start;
    }
    q.remaining = lines + 1;
    q.active = true;
    return searchStep() == SearchResult::Found;
}

// Searches on from where m_search stands, a slice of the text at a time,
// until the deadline: a case-insensitive look through a full pane takes a
// few hundred milliseconds, so a long search goes on over event-loop turns.
LogView::SearchResult LogView::searchStep() {
    constexpr qsizetype kSlice = qsizetype(1) << 20;  // characters looked through between two looks at the clock
    const QDeadlineTimer deadline(20);
    Search& q = m_search;
    const qsizetype n = q.needle.size();
    qsizetype sinceClock = 0;
    while (q.remaining > 0) {
        if (sinceClock >= kSlice) {
            if (deadline.hasExpired()) {
                if (m_findStatus) m_findStatus->setText(tr("查找中…"));
                m_searchTimer->start(0);
                return SearchResult::Searching;
            }
            sinceClock = 0;
        }
        const QStringView s(m_lines[static_cast<std::size_t>(q.line)].text);
        qsizetype at = -1;
        bool lineDone = true;
        if (!q.backwards) {
            // A slice holds kSlice starts and n - 1 characters more, so a match across its end is
            // seen whole. The line is done when the next start would be past s.size() - n, the
            // last place the needle fits.
            const qsizetype length = std::min(s.size() - q.col, kSlice + n - 1);
            if (length >= n) {
                at = s.mid(q.col, length).indexOf(q.needle, 0, q.cs);
                if (at >= 0) at += q.col;
                lineDone = at >= 0 || q.col + kSlice > s.size() - n;
                if (!lineDone) q.col += kSlice;
            }
            // At least 64 for a line, so that a great many empty ones also bring on a look at the
            // clock.
            sinceClock += std::max<qsizetype>(length, 64);
        } else {
            // In a line of 10 with a needle of 3 the last start is 7. A negative value means the
            // needle does not fit, or the start was before column 0.
            const qsizetype last = std::min(q.col, s.size() - n);  // the last start looked at
            if (last >= 0) {
                const qsizetype first = std::max<qsizetype>(0, last - kSlice + 1);
                at = s.mid(first, last - first + n).lastIndexOf(q.needle, -1, q.cs);
                if (at >= 0) at += first;
                lineDone = at >= 0 || first == 0;
                if (!lineDone) q.col = first - 1;
                sinceClock += last - first + n;
            }
            sinceClock += 64;
        }
        if (at >= 0) {
            q.active = false;
            m_match = {q.line, at, n};
            m_anchor = {q.line, at};
            m_cursor = {q.line, at + n};
            const qint64 row = rowOf(q.line, at);
            QScrollBar* bar = verticalScrollBar();
            // A match on screen moves nothing; any other goes to the middle: row 500 with 30 rows
            // visible makes 485 the top.
            if (row < bar->value() || row >= bar->value() + bar->pageStep())
                bar->setValue(static_cast<int>(std::max<qint64>(0, row - bar->pageStep() / 2)));
            showFindResult(true);
            return SearchResult::Found;
        }
        if (!lineDone) continue;
        --q.remaining;
        const qsizetype lines = lineCount();
        if (q.backwards) {
            // Past the oldest line it goes round to the newest. The column is the line's end,
            // which the next step cuts to the last start that fits.
            q.line = q.line == 0 ? lines - 1 : q.line - 1;
            q.col = m_lines[static_cast<std::size_t>(q.line)].text.size();
        } else {
            q.line = q.line + 1 >= lines ? 0 : q.line + 1;
            q.col = 0;
        }
    }
    q.active = false;
    // Without a match the next search starts from the top row shown; the selection stays as it
    // was.
    m_match = {};
    showFindResult(false);
    return SearchResult::NotFound;
}

void LogView::showFindResult(bool found) {
    if (m_findStatus) m_findStatus->setText(found ? QString() : tr("找不到"));
    viewport()->update();
}

bool LogView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_findEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            findNext(key->modifiers() & Qt::ShiftModifier);
            // True keeps the key from the field, which would otherwise handle it as well.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            closeFind();
            return true;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

}  // namespace tw::qt
