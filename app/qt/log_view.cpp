#include "app/qt/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace tw::qt {

namespace {
constexpr std::uint16_t kUnknown = 0xFFFF;
}

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent), m_advance(0x10000, kUnknown) {
    m_lines.emplace_back();
    m_firstRow.push_back(0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

int LogView::rowHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

int LogView::wrapWidth() const { return std::max(1, viewport()->width() - 2 * kMargin); }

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
    const bool open = &line == &m_lines.back();
    if (measured && line.width <= m_wrapWidth && !open) return true;
    line.width = 0;
    WrapState fresh;
    if (open) m_openWrap = fresh;
    return wrapOn(line, open ? m_openWrap : fresh, budget);
}

// Wraps line.text from state.wrapped to its end, going on from that state.
// With a budget, stops before a character not met before once its deadline
// has passed and a look-up was made; the state then holds where it stopped
// (false is returned), and going on from there wraps as if it had not.
bool LogView::wrapOn(Line& line, WrapState& state, LookUpBudget* budget) const {
    const qint64 avail = m_wrapWidth;
    const QString& s = line.text;
    const ushort* p = s.utf16();
    const qsizetype n = s.size();
    qint64 rowWidth = state.rowWidth;
    qsizetype rowStart = state.rowStart;
    qsizetype afterSpace = state.afterSpace;
    qint64 widthAtSpace = state.widthAtSpace;
    qint64 total = line.width;
    for (qsizetype i = state.wrapped; i < n;) {
        qsizetype step = 1;
        int w = m_advance[p[i]];
        if (w == kUnknown || (p[i] & 0xF800) == 0xD800) {
            if (budget && !isKnown(s, i, &step)) {
                if (budget->lookedUp && budget->deadline.hasExpired()) {
                    line.width = total;
                    state = {i, rowStart, rowWidth, afterSpace, widthAtSpace};
                    return false;
                }
                budget->lookedUp = true;
            }
            w = advance(s, i, &step);
        }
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
    state = {n, rowStart, rowWidth, afterSpace, widthAtSpace};
    return true;
}

void LogView::rebuildRowIndex(std::size_t fromLine) {
    m_firstRow.resize(m_lines.size());
    qint64 row = fromLine == 0 ? 0
                               : m_firstRow[fromLine - 1] +
                                     static_cast<qint64>(m_lines[fromLine - 1].breaks.size()) + 1;
    for (std::size_t i = fromLine; i < m_lines.size(); ++i) {
        m_firstRow[i] = row;
        row += static_cast<qint64>(m_lines[i].breaks.size()) + 1;
    }
}

qint64 LogView::rowCount() const {
    return m_firstRow.back() + static_cast<qint64>(m_lines.back().breaks.size()) + 1;
}

void LogView::rewrapAll(bool remeasure) {
    m_wrapWidth = wrapWidth();
    for (auto& line : m_lines) wrap(line, !remeasure);
    rebuildRowIndex(0);
}

void LogView::appendText(QString text) {
    const std::size_t firstTouched = m_lines.size() - 1;
    appendData(std::move(text), nullptr);
    finishAppend(firstTouched);
}

QString LogView::appendTexts(std::vector<QString>&& texts, QDeadlineTimer deadline) {
    const std::size_t firstTouched = m_lines.size() - 1;
    LookUpBudget budget{deadline};
    QString rest;
    for (QString& t : texts) {
        if (!rest.isEmpty())
            rest += t;
        else
            rest = appendData(std::move(t), &budget);
    }
    texts.clear();
    finishAppend(firstTouched);
    return rest;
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
            breakSize = text.size() >= 2 && text[text.size() - 2] == u'\r' ? 2 : 1;
            text.chop(breakSize);
        }
        Line& last = m_lines.back();
        last.text = std::move(text);
        if (!wrap(last, false, budget)) {
            QString rest = last.text.mid(m_openWrap.wrapped);
            rest += QStringView(u"\r\n").last(breakSize);
            last.text.truncate(m_openWrap.wrapped);
            return rest;
        }
        if (firstBreak >= 0) {
            m_lines.emplace_back();
            m_openWrap = {};
        }
        return {};
    }
    qsizetype pos = 0;
    for (;;) {
        const qsizetype nl = pos == 0 ? firstBreak : text.indexOf(u'\n', pos);
        qsizetype pieceEnd = nl < 0 ? text.size() : nl;
        if (nl >= 0 && pieceEnd > pos && text[pieceEnd - 1] == u'\r') --pieceEnd;
        if (pieceEnd > pos) {
            Line& last = m_lines.back();
            last.text.append(QStringView(text).mid(pos, pieceEnd - pos));
            if (!wrapOn(last, m_openWrap, budget)) {
                QString rest = last.text.mid(m_openWrap.wrapped);
                rest += QStringView(text).mid(pieceEnd);
                last.text.truncate(m_openWrap.wrapped);
                return rest;
            }
        }
        if (nl < 0) break;
        m_lines.emplace_back();
        m_openWrap = {};
        pos = nl + 1;
        if (pos == text.size()) break;
    }
    return {};
}

void LogView::finishAppend(std::size_t firstTouched) {
    rebuildRowIndex(firstTouched);
    updateScrollBar(true);  // the pane always scrolls to the newest line
    viewport()->update();
}

void LogView::updateScrollBar(bool toBottom) {
    const int visibleRows = std::max(1, viewport()->height() / rowHeight());
    const qint64 rows = rowCount();
    const qint64 maxTop = std::max<qint64>(0, rows - visibleRows);
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, static_cast<int>(std::min<qint64>(maxTop, INT32_MAX)));
    bar->setPageStep(visibleRows);
    bar->setSingleStep(1);
    if (toBottom) bar->setValue(bar->maximum());
}

void LogView::rowRange(qint64 row, qsizetype* line, qsizetype* start, qsizetype* end) const {
    auto it = std::upper_bound(m_firstRow.begin(), m_firstRow.end(), row);
    const auto index = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (it - m_firstRow.begin()) - 1));
    const Line& l = m_lines[index];
    const auto k = static_cast<std::size_t>(row - m_firstRow[index]);
    *line = static_cast<qsizetype>(index);
    *start = k == 0 ? 0 : l.breaks[std::min(k, l.breaks.size()) - 1];
    *end = k < l.breaks.size() ? l.breaks[k] : l.text.size();
}

QString LogView::rowText(qint64 row) const {
    qsizetype line, start, end;
    rowRange(row, &line, &start, &end);
    return m_lines[static_cast<std::size_t>(line)].text.mid(start, end - start);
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
    for (int y = 0; y < viewport()->height() && top + y / h < rows; y += h) {
        qsizetype line, start, end;
        rowRange(top + y / h, &line, &start, &end);
        const QString& s = m_lines[static_cast<std::size_t>(line)].text;
        const QString rowText = s.mid(start, end - start);
        p.setPen(textColour);
        p.drawText(kMargin, y + ascent, rowText);
        if (!hasSelection) continue;
        // The selected part of this row, in columns of the line.
        if (line < selFrom.line || line > selTo.line) continue;
        const qsizetype a = std::max(start, line == selFrom.line ? selFrom.col : 0);
        const qsizetype b = std::min(end, line == selTo.line ? selTo.col : s.size());
        const bool lineEndSelected = line < selTo.line && end == s.size();
        if (a >= b && !lineEndSelected) continue;
        qint64 x0 = kMargin, x1;
        qsizetype step = 1;
        for (qsizetype i = start; i < a; i += step) x0 += advance(s, i, &step);
        x1 = x0;
        for (qsizetype i = a; i < b; i += step) x1 += advance(s, i, &step);
        if (lineEndSelected) x1 += fontMetrics().horizontalAdvance(QLatin1Char(' '));
        const QRect band(static_cast<int>(x0), y, static_cast<int>(x1 - x0), h);
        p.fillRect(band, palette().color(QPalette::Highlight));
        p.save();
        p.setClipRect(band);
        p.setPen(palette().color(QPalette::HighlightedText));
        p.drawText(kMargin, y + ascent, rowText);
        p.restore();
    }
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const bool atBottom = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    if (wrapWidth() != m_wrapWidth) rewrapAll(false);
    updateScrollBar(atBottom);
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        std::fill(m_advance.begin(), m_advance.end(), kUnknown);
        m_wideAdvance.clear();
        rewrapAll(true);
        updateScrollBar(true);
        viewport()->update();
    }
}

LogView::Pos LogView::hitTest(const QPoint& point) const {
    const qint64 rows = rowCount();
    qint64 row = verticalScrollBar()->value() + std::max(0, point.y()) / rowHeight();
    row = std::min(row, rows - 1);
    qsizetype line, start, end;
    rowRange(row, &line, &start, &end);
    const QString& s = m_lines[static_cast<std::size_t>(line)].text;
    qint64 x = kMargin;
    qsizetype step = 1;
    for (qsizetype i = start; i < end; i += step) {
        const int w = advance(s, i, &step);
        if (point.x() < x + w / 2) return {line, i};
        x += w;
    }
    return {line, end};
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
    if (pt.y() < 0) bar->setValue(bar->value() - 1);
    if (pt.y() > viewport()->height()) bar->setValue(bar->value() + 1);
    m_cursor = hitTest(pt);
    viewport()->update();
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_selecting = false;
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Selects the word (run of letters and digits) under the pointer.
    const Pos at = hitTest(event->position().toPoint());
    const QString& s = m_lines[static_cast<std::size_t>(at.line)].text;
    qsizetype a = at.col, b = at.col;
    while (a > 0 && s[a - 1].isLetterOrNumber()) --a;
    while (b < s.size() && s[b].isLetterOrNumber()) ++b;
    m_anchor = {at.line, a};
    m_cursor = {at.line, b};
    m_selecting = false;
    viewport()->update();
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
    copyAction->setEnabled(!(m_anchor == m_cursor));
    QAction* allAction = menu.addAction(tr("全选"));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copyAction) copy();
    if (chosen == allAction) selectAll();
}

void LogView::selectAll() {
    m_anchor = {0, 0};
    m_cursor = {lineCount() - 1, m_lines.back().text.size()};
    viewport()->update();
}

QString LogView::selectedText() const {
    const Pos from = std::min(m_anchor, m_cursor);
    const Pos to = std::max(m_anchor, m_cursor);
    QString out;
    for (qsizetype i = from.line; i <= to.line; ++i) {
        const QString& s = line(i);
        const qsizetype a = i == from.line ? from.col : 0;
        const qsizetype b = i == to.line ? to.col : s.size();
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

}  // namespace tw::qt
