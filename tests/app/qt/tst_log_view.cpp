// The log view on its own: line splitting, wrapping, selection, the cost of
// a very long line, following new lines, its bound, and its keys (find,
// clear, save) typed into its window.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/qt/log_view.h"

using tw::qt::LogView;

class TestLogView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splitsLines_data();
    void splitsLines();
    void wrapsOnlyWideLines();
    void rewrapsOnResize();
    void selectAllCopiesEverything();
    void mouseSelectsAcrossLines();
    void scrollsToNewestRow();
    void piecesWrapAsOneAppend_data();
    void piecesWrapAsOneAppend();
    void hugeLineStaysCheap();
    void appendStopsAfterTheDeadline_data();
    void appendStopsAfterTheDeadline();
    void appendsCutByTheDeadlineWrapAsOne();
    void followsOnlyAtTheEnd();
    void resizeKeepsTheTopLine();
    void rewrapAfterResizeEndsAsAFreshView();
    void dropsOldestLinesWithANote_data();
    void dropsOldestLinesWithANote();
    void longLineLaidOutInPartKeptWhole();
    void findBarKeys();
    void findHighlightsEveryMatch();
    void longSearchGoesOnOverTurns();
    void clearByKeyAndMenu();
    void saveWritesUtf8WithTheNote();
    void saveReportsFailure();
    void selectionBecomesPrimary();
};

namespace {

// A log view in a window of its own, shown and active: its keys are typed
// into the window, where the focused widget gets them.
struct ViewWindow {
    ViewWindow() {
        auto* layout = new QVBoxLayout(&window);
        view = new LogView(&window);
        layout->addWidget(view);
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        view->setFocus();
    }
    bool ready() { return QTest::qWaitForWindowActive(&window); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(window.windowHandle(), key, modifiers);
    }
    void type(const QString& text) {
        QWidget* focus = QApplication::focusWidget();
        if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; })) {
            QTest::keyClicks(focus, text);
            return;
        }
        // Chinese comes from an input method as a committed string.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(focus, &commit);
    }
    QWidget window;
    LogView* view = nullptr;
};

QString lines(int from, int to) {
    QString out;
    for (int i = from; i < to; ++i) out += QStringLiteral("line %1\r\n").arg(i);
    return out;
}

// Runs `act` on the modal widget or popup of class T once it is open.
template <class T>
void whenOpen(std::function<void(T*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* w = QApplication::activePopupWidget();
        if (!qobject_cast<T*>(w)) w = QApplication::activeModalWidget();
        if (auto* t = qobject_cast<T*>(w)) {
            timer->stop();
            timer->deleteLater();
            act(t);
        }
    });
    timer->start();
}

}  // namespace

void TestLogView::splitsLines_data() {
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("crlf ends a line") << QStringList{"a\r\nb\r\n"} << QStringList{"a", "b", ""};
    QTest::newRow("lf alone ends a line") << QStringList{"a\nb"} << QStringList{"a", "b"};
    QTest::newRow("open line continues") << QStringList{"ab", "c\r\n", "d"} << QStringList{"abc", "d"};
    QTest::newRow("empty line kept") << QStringList{"x\r\n\r\n"} << QStringList{"x", "", ""};
    QTest::newRow("lone cr stays in the line") << QStringList{"a\rb\r\n"} << QStringList{"a\rb", ""};
    QTest::newRow("nothing appended") << QStringList{""} << QStringList{""};
}

void TestLogView::splitsLines() {
    QFETCH(QStringList, appends);
    QFETCH(QStringList, lines);
    LogView view;
    for (const auto& a : appends) view.appendText(a);
    QStringList got;
    for (qsizetype i = 0; i < view.lineCount(); ++i) got << view.line(i);
    QCOMPARE(got, lines);
}

void TestLogView::wrapsOnlyWideLines() {
    LogView view;
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.appendText(QStringLiteral("short\r\n"));
    QCOMPARE(view.rowCount(), 2);  // "short" and the open empty line
    view.appendText(QString(2000, u'a') + QStringLiteral("\r\n"));
    const qint64 rows = view.rowCount();
    const int perRow = std::max(1, (view.viewport()->width() - 8) / view.fontMetrics().horizontalAdvance(u'a'));
    QVERIFY2(rows - 2 >= 2000 / perRow, qPrintable(QString::number(rows)));
    // Word wrap breaks after a space, so no word is cut in two.
    view.appendText(QString(30, u'b') + u' ' + QString(300, u'c') + QStringLiteral("\r\n"));
    QVERIFY(view.rowCount() > rows + 2);
}

void TestLogView::rewrapsOnResize() {
    LogView view;
    view.resize(800, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.appendText(QString(1000, u'x'));
    const qint64 wide = view.rowCount();
    view.resize(200, 200);
    QTRY_VERIFY(view.rowCount() > wide);
    view.resize(800, 200);
    QTRY_COMPARE(view.rowCount(), wide);
}

void TestLogView::selectAllCopiesEverything() {
    LogView view;
    view.resize(200, 100);
    const QString text = QStringLiteral("第一行\r\n") + QString(500, u'9') + QStringLiteral("\r\nlast");
    view.appendText(text);
    view.selectAll();
    QCOMPARE(view.selectedText(), QStringLiteral("第一行\n") + QString(500, u'9') + QStringLiteral("\nlast"));
    QCOMPARE(view.toPlainText(), view.selectedText());
}

void TestLogView::mouseSelectsAcrossLines() {
    LogView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.appendText(QStringLiteral("abc 中文\r\ndef ghi\r\n"));
    const int h = view.fontMetrics().lineSpacing();
    QWidget* vp = view.viewport();
    // From the left edge of the first row to the far right of the second.
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(1, h / 2));
    QTest::mouseMove(vp, QPoint(390, h + h / 2));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(390, h + h / 2));
    QCOMPARE(view.selectedText(), QStringLiteral("abc 中文\ndef ghi"));
    // A double click takes the word under the pointer.
    const int x = 4 + view.fontMetrics().horizontalAdvance(QStringLiteral("def g"));
    QTest::mouseDClick(vp, Qt::LeftButton, {}, QPoint(x, h + h / 2));
    QCOMPARE(view.selectedText(), QStringLiteral("ghi"));
}

void TestLogView::scrollsToNewestRow() {
    LogView view;
    view.resize(300, 100);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 200; ++i) view.appendText(QStringLiteral("line %1\r\n").arg(i));
    QScrollBar* bar = view.verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
}

void TestLogView::piecesWrapAsOneAppend_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pieceSize");
    QString words, word, mixed;
    for (int i = 0; i < 300; ++i) words += QStringLiteral("w%1 ").arg(i * 7919 % 1000);
    word = QString(3000, u'h');
    for (int i = 0; i < 400; ++i) mixed += i % 3 ? QStringLiteral("中文 ") : QStringLiteral("ab\tc");
    // Piece sizes that put seams inside words, right after spaces and
    // between a space and the break it allows.
    for (int size : {1, 7, 64, 1000}) {
        QTest::addRow("words, pieces of %d", size) << words << size;
        QTest::addRow("one long word, pieces of %d", size) << word << size;
        QTest::addRow("Chinese, tabs and spaces, pieces of %d", size) << mixed << size;
    }
}

// The open last line, appended in pieces, wraps into the same rows as the
// same text appended at once, also after a width change.
void TestLogView::piecesWrapAsOneAppend() {
    QFETCH(QString, text);
    QFETCH(int, pieceSize);
    LogView whole, pieces;
    for (LogView* v : {&whole, &pieces}) {
        v->resize(300, 200);
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v));
        v->appendText(QStringLiteral("first\r\n"));
    }
    whole.appendText(text + QStringLiteral("\r\n"));
    for (qsizetype at = 0; at < text.size(); at += pieceSize) pieces.appendText(text.mid(at, pieceSize));
    pieces.appendText(QStringLiteral("\r\n"));
    const auto rows = [](const LogView& v) {
        QStringList out;
        for (qint64 r = 0; r < v.rowCount(); ++r) out << v.rowText(r);
        return out;
    };
    QVERIFY(whole.rowCount() > 10);
    QCOMPARE(rows(pieces), rows(whole));
    QCOMPARE(pieces.toPlainText(), whole.toPlainText());
    for (LogView* v : {&whole, &pieces}) v->resize(170, 200);
    QTRY_COMPARE(pieces.rowCount(), whole.rowCount());
    QCOMPARE(rows(pieces), rows(whole));
}

// A 16 MiB binary frame is logged as one 32 MiB hex line. Appending it, and
// appending small lines after it, must not lay the whole line out again.
// The figures are printed, not asserted.
void TestLogView::hugeLineStaysCheap() {
    LogView view;
    view.resize(628, 618);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QString hex = QString(32 << 20, u'a');
    QElapsedTimer t;
    t.start();
    view.appendText(hex + QStringLiteral("\r\n"));
    const qint64 appendMs = t.elapsed();
    t.restart();
    view.repaint();
    const qint64 paintMs = t.elapsed();
    t.restart();
    for (int i = 0; i < 100; ++i) view.appendText(QStringLiteral("small line\r\n"));
    view.repaint();
    const qint64 smallMs = t.elapsed();
    t.restart();
    view.resize(400, 618);
    QCoreApplication::processEvents();
    const qint64 resizeMs = t.elapsed();
    qInfo("32 MiB line: append %lld ms, paint %lld ms; 100 small appends + paint after it %lld ms; "
          "rewrap on resize %lld ms",
          appendMs, paintMs, smallMs, resizeMs);
    QCOMPARE(view.line(0).size(), hex.size());
    QCOMPARE(view.line(view.lineCount() - 2), QStringLiteral("small line"));
}

namespace {

// Pieces of about `size` characters, cut as the window cuts a line: never
// inside a surrogate pair or a CR LF.
std::vector<QString> cut(const QString& text, qsizetype size) {
    std::vector<QString> pieces;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = std::min(text.size(), at + size);
        while (end < text.size() && (text[end].isLowSurrogate() || (text[end] == u'\n' && text[end - 1] == u'\r')))
            ++end;
        pieces.push_back(text.mid(at, end - at));
        at = end;
    }
    return pieces;
}

// Appends `pieces` with a deadline that has always passed (one look-up a
// call), then what was left out, and so on; returns how far into the text
// each call got.
QList<qsizetype> stopsPastTheDeadline(LogView& view, const QStringList& pieces, qsizetype pieceSize) {
    const QString text = pieces.join(QString());
    QList<qsizetype> stops;
    QString rest = view.appendTexts(std::vector<QString>(pieces.begin(), pieces.end()), QDeadlineTimer(0));
    stops << text.size() - rest.size();
    while (!rest.isEmpty() && stops.size() <= text.size()) {
        rest = view.appendTexts(cut(rest, pieceSize), QDeadlineTimer(0));
        stops << text.size() - rest.size();
    }
    return stops;
}

QStringList rowsOf(const LogView& v) {
    QStringList out;
    for (qint64 r = 0; r < v.rowCount(); ++r) out << v.rowText(r);
    return out;
}

}  // namespace

// Past the deadline, an append still looks one character up and then stops
// before the next one not met before (in the same piece or a later one);
// characters looked up once are known from then on. What is left out, when
// appended, completes the same lines as the text at once.
void TestLogView::appendStopsAfterTheDeadline_data() {
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QList<qsizetype>>("stops");
    const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600, a surrogate pair
    QTest::newRow("each new character") << QStringList{"abc"} << QList<qsizetype>{1, 2, 3};
    QTest::newRow("known ones are passed over") << QStringList{"aab"} << QList<qsizetype>{2, 3};
    QTest::newRow("Chinese") << QStringList{"中中文"} << QList<qsizetype>{2, 3};
    QTest::newRow("one look-up across pieces") << QStringList{"aa", "ab", "c"} << QList<qsizetype>{3, 4, 5};
    QTest::newRow("a line break goes with its line") << QStringList{"a\r\nb"} << QList<qsizetype>{3, 4};
    QTest::newRow("whole line, then the next") << QStringList{"ab\r\n", "c\r\n"} << QList<qsizetype>{1, 4, 7};
    QTest::newRow("lone CR") << QStringList{"\rxy"} << QList<qsizetype>{1, 2, 3};
    QTest::newRow("surrogate pairs whole, known once met") << QStringList{grin + u'a' + grin}
                                                           << QList<qsizetype>{2, 5};
    QTest::newRow("lone surrogates") << QStringList{QString(QChar(0xD800)) + u'a' + QChar(0xDC00)}
                                     << QList<qsizetype>{1, 2, 3};
}

void TestLogView::appendStopsAfterTheDeadline() {
    QFETCH(QStringList, pieces);
    QFETCH(QList<qsizetype>, stops);
    LogView view, atOnce;
    QCOMPARE(stopsPastTheDeadline(view, pieces, 1), stops);
    for (const QString& p : pieces) atOnce.appendText(p);
    QCOMPARE(view.toPlainText(), atOnce.toPlainText());
    QCOMPARE(view.lineCount(), atOnce.lineCount());
    // All known now: the same characters in another order go in at once.
    // (A pair reversed is two lone surrogates, characters not met.)
    QString reversed = pieces.join(QString());
    std::reverse(reversed.begin(), reversed.end());
    if (std::none_of(reversed.begin(), reversed.end(), [](QChar c) { return c.isSurrogate(); }))
        QCOMPARE(view.appendTexts({reversed}, QDeadlineTimer(0)), QString());
    LogView fresh;
    QCOMPARE(fresh.appendTexts(std::vector<QString>(pieces.begin(), pieces.end())), QString());
    QCOMPARE(fresh.toPlainText(), atOnce.toPlainText());
}

// Text appended as the deadline cuts it (as the window does when a turn's
// time runs out), in pieces of a few sizes, gives the same lines and rows as
// the text at once.
void TestLogView::appendsCutByTheDeadlineWrapAsOne() {
    QString text;
    const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");
    for (int i = 0; i < 300; ++i) {
        text += QChar(0x4E00 + i * 37 % 5000);  // Chinese, most of them new
        text += QChar(0x0391 + i % 25);         // Greek
        if (i % 7 == 0) text += QStringLiteral(" \t");
        if (i % 11 == 0) text += QStringLiteral("\r\n");
        if (i % 13 == 0) text += grin;
        if (i % 17 == 0) text += QStringLiteral("\rx");
        if (i % 19 == 0) text += QStringLiteral("\n\n");
    }
    LogView whole;
    whole.resize(300, 200);
    whole.show();
    QVERIFY(QTest::qWaitForWindowExposed(&whole));
    whole.appendText(text);
    QVERIFY(whole.rowCount() > 30);
    for (qsizetype pieceSize : {qsizetype(1), qsizetype(5), qsizetype(64), text.size()}) {
        LogView pieces;
        pieces.resize(300, 200);
        pieces.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pieces));
        const QList<qsizetype> stops = stopsPastTheDeadline(pieces, QStringList(text), pieceSize);
        QVERIFY2(stops.size() > 100, qPrintable(QString::number(stops.size())));
        QCOMPARE(stops.back(), text.size());
        QCOMPARE(pieces.lineCount(), whole.lineCount());
        QCOMPARE(pieces.toPlainText(), whole.toPlainText());
        QCOMPARE(rowsOf(pieces), rowsOf(whole));
    }
}

// Scrolled up (Ctrl+Home, PageUp), the view stays on the rows it shows while
// lines come, also while its oldest lines are dropped; scrolled to the end
// (Ctrl+End), it follows again.
void TestLogView::followsOnlyAtTheEnd() {
    ViewWindow w;
    QVERIFY(w.ready());
    LogView* view = w.view;
    view->setLimit(300 * (10 + LogView::kLineCost));  // about 300 lines
    view->appendText(lines(0, 100));
    QScrollBar* bar = view->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());  // at the end: follows
    w.key(Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(bar->value(), 0);
    view->appendText(lines(100, 200));
    QCOMPARE(bar->value(), 0);
    QCOMPARE(view->rowText(0), QStringLiteral("line 0"));
    w.key(Qt::Key_End, Qt::ControlModifier);
    w.key(Qt::Key_PageUp);
    const int top = bar->value();
    QVERIFY(top > 0 && top < bar->maximum());
    const QString shown = view->rowText(top);
    // The oldest lines go (the first 150 or so), not the ones on screen.
    view->appendText(lines(200, 400));
    QVERIFY(view->droppedLines() > 0);
    QCOMPARE(view->rowText(bar->value()), shown);
    QVERIFY(bar->value() < bar->maximum());
    w.key(Qt::Key_End, Qt::ControlModifier);
    view->appendText(lines(400, 410));
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(view->rowText(view->rowCount() - 2), QStringLiteral("line 409"));
}

// Scrolled up, a width change that wraps the lines anew keeps the line at
// the top of the view there.
void TestLogView::resizeKeepsTheTopLine() {
    ViewWindow w;
    QVERIFY(w.ready());
    LogView* view = w.view;
    for (int i = 0; i < 200; ++i) view->appendText(QStringLiteral("line %1 ").arg(i) + QString(60, u'x') + "\r\n");
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    qsizetype line = -1;
    for (qsizetype i = 0; i < view->lineCount() && line < 0; ++i)
        if (view->rowText(bar->value()) == view->line(i).left(view->rowText(bar->value()).size())) line = i;
    QVERIFY(line > 0);
    const qint64 rowsBefore = view->rowCount();
    w.window.resize(200, 300);
    QTRY_VERIFY(view->rowCount() > rowsBefore);
    QVERIFY(view->line(line).startsWith(view->rowText(bar->value())));
    QVERIFY(view->rowText(bar->value()).startsWith(QStringLiteral("line %1 ").arg(line)));
}

// A width change wraps the rows on screen at once and the other lines over
// later turns; in the end every row is as a view made at that width has it.
void TestLogView::rewrapAfterResizeEndsAsAFreshView() {
    QString text;
    for (int i = 0; i < 20000; ++i) text += QStringLiteral("row %1 ").arg(i) + QString(i % 90, u'w') + "\r\n";
    LogView resized, fresh;
    resized.resize(700, 200);
    fresh.resize(260, 200);
    for (LogView* v : {&resized, &fresh}) {
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v));
        v->appendText(text);
    }
    resized.resize(260, 200);
    QTRY_COMPARE(resized.rowCount(), fresh.rowCount());
    QCOMPARE(rowsOf(resized), rowsOf(fresh));
    QCOMPARE(resized.verticalScrollBar()->value(), resized.verticalScrollBar()->maximum());
}

void TestLogView::dropsOldestLinesWithANote_data() {
    QTest::addColumn<int>("limitLines");  // lines of "line N" the limit holds
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("pieces");      // appends the lines arrive in
    QTest::newRow("under the limit") << 100 << 50 << 1;
    QTest::newRow("over it at once") << 100 << 1000 << 1;
    QTest::newRow("over it line by line") << 100 << 1000 << 1000;
    QTest::newRow("room for one line") << 1 << 20 << 20;
}

// Beyond its limit the view drops its oldest whole lines, keeps the newest
// ones in order and says at its top how many went; clear() empties it and
// the note goes.
void TestLogView::dropsOldestLinesWithANote() {
    QFETCH(int, limitLines);
    QFETCH(int, appended);
    QFETCH(int, pieces);
    LogView view;
    view.resize(300, 200);
    const qsizetype perLine = QStringLiteral("line 1000").size() + LogView::kLineCost;
    view.setLimit(limitLines * perLine);
    const int step = appended / pieces;
    for (int i = 0; i < appended; i += step) view.appendText(lines(i + 1000, i + 1000 + step));
    const qint64 kept = view.lineCount() - 1;
    QCOMPARE(view.droppedLines() + kept, qint64(appended));
    QVERIFY2(kept <= std::max(limitLines, 1) + 1, qPrintable(QString::number(kept)));
    QVERIFY(kept >= 1);
    for (qint64 i = 0; i < kept; ++i)
        QCOMPARE(view.line(i), QStringLiteral("line %1").arg(1000 + view.droppedLines() + i));
    if (view.droppedLines() > 0) {
        QCOMPARE(view.rowText(0), view.droppedNote());
        QVERIFY(view.droppedNote().contains(QString::number(view.droppedLines())));
        QCOMPARE(view.rowText(1), view.line(0));
    } else {
        QCOMPARE(view.droppedNote(), QString());
        QCOMPARE(view.rowText(0), QStringLiteral("line 1000"));
    }
    QVERIFY(!view.toPlainText().contains(QStringLiteral("丢弃")));
    QCOMPARE(view.totalLineCount(), qint64(appended) + 1);
    view.clear();
    QCOMPARE(view.lineCount(), 1);
    QCOMPARE(view.droppedLines(), 0);
    QCOMPARE(view.rowCount(), 1);
    QCOMPARE(view.toPlainText(), QString());
}

// A line longer than the laid-out part: its rows stop there and a last row
// says how long it is; copy and find reach all of it.
void TestLogView::longLineLaidOutInPartKeptWhole() {
    LogView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QString hex(LogView::kLaidOutChars * 16, u'a');
    hex.replace(hex.size() - 6, 6, QStringLiteral("needle"));
    view.appendText(QStringLiteral("before\r\n"));
    view.appendText(hex.left(1000));  // in pieces, as the window sends a huge line
    view.appendText(hex.mid(1000));
    view.appendText(QStringLiteral("\r\nafter\r\n"));
    const int perRow = std::max(1, (view.viewport()->width() - 8) / view.fontMetrics().horizontalAdvance(u'a'));
    const qint64 hexRows = view.rowCount() - 3;  // before, after, the open line
    QVERIFY2(hexRows <= LogView::kLaidOutChars / perRow + 2, qPrintable(QString::number(hexRows)));
    QVERIFY(hexRows >= LogView::kLaidOutChars / perRow);
    const QString elided = view.rowText(hexRows);
    QVERIFY2(elided.contains(QString::number(hex.size())), qPrintable(elided));
    QCOMPARE(view.rowText(hexRows + 1), QStringLiteral("after"));
    QCOMPARE(view.line(1), hex);
    view.selectAll();
    QCOMPARE(view.selectedText(), QStringLiteral("before\n") + hex + QStringLiteral("\nafter\n"));
    // Found past the laid-out part: the row that stands for the rest shows it.
    view.openFind(QStringLiteral("needle"));
    QVERIFY(view.findNext());
    QCOMPARE(view.matchLine(), 1);
    QCOMPARE(view.matchColumn(), hex.size() - 6);
    QCOMPARE(view.selectedText(), QStringLiteral("needle"));
    const QScrollBar* bar = view.verticalScrollBar();
    QVERIFY(bar->value() <= hexRows && hexRows < bar->value() + bar->pageStep());
}

// Ctrl+F opens the bar with the focus in it; typing finds (case-insensitive
// unless asked), Enter and F3 go to the next match, Shift+Enter and
// Shift+F3 to the previous one, round the ends; Esc closes the bar.
void TestLogView::findBarKeys() {
    ViewWindow w;
    QVERIFY(w.ready());
    LogView* view = w.view;
    view->appendText(QStringLiteral("alpha\r\nBeta one\r\nalpha beta\r\ngamma\r\n中文测试\r\n"));
    QVERIFY(!view->isFindOpen());
    w.key(Qt::Key_F, Qt::ControlModifier);
    QVERIFY(view->isFindOpen());
    auto* field = view->findChild<QLineEdit*>(QStringLiteral("logFindText"));
    QVERIFY(field);
    QCOMPARE(QApplication::focusWidget(), field);
    w.type(QStringLiteral("beta"));
    const auto at = [view] { return std::pair<qsizetype, qsizetype>(view->matchLine(), view->matchColumn()); };
    using P = std::pair<qsizetype, qsizetype>;
    QCOMPARE(at(), P(1, 0));
    QCOMPARE(view->selectedText(), QStringLiteral("Beta"));
    w.key(Qt::Key_Return);
    QCOMPARE(at(), P(2, 6));
    w.key(Qt::Key_Return);
    QCOMPARE(at(), P(1, 0));  // round the end
    w.key(Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(at(), P(2, 6));  // and back
    w.key(Qt::Key_F3);
    QCOMPARE(at(), P(1, 0));
    w.key(Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(at(), P(2, 6));
    // Case-sensitive: "Beta" is no longer a match.
    auto* matchCase = view->findChild<QCheckBox*>();
    QVERIFY(matchCase);
    QTest::mouseClick(matchCase, Qt::LeftButton);
    QVERIFY(matchCase->isChecked());
    w.key(Qt::Key_Return);
    QCOMPARE(at(), P(2, 6));
    w.key(Qt::Key_Return);
    QCOMPARE(at(), P(2, 6));
    // Chinese, and a text that is not there.
    field->selectAll();
    w.type(QStringLiteral("测试"));
    QCOMPARE(at(), P(4, 2));
    w.type(QStringLiteral("x"));
    QCOMPARE(view->matchLine(), -1);
    auto* status = view->findChildren<QLabel*>().value(0);
    QVERIFY(status && !status->text().isEmpty());
    w.key(Qt::Key_Escape);
    QVERIFY(!view->isFindOpen());
    QCOMPARE(QApplication::focusWidget(), view);
    // Opened again: the same text, selected for typing over.
    w.key(Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(field->text(), QStringLiteral("测试x"));
    QCOMPARE(field->selectedText(), field->text());
}

// While the bar is open every match on screen has the match colour behind
// it; rows without one have none.
void TestLogView::findHighlightsEveryMatch() {
    ViewWindow w;
    QVERIFY(w.ready());
    LogView* view = w.view;
    view->appendText(QStringLiteral("xx key xx key\r\nnothing here\r\nkey\r\n"));
    w.key(Qt::Key_F, Qt::ControlModifier);
    w.type(QStringLiteral("KEY"));
    QCOMPARE(view->matchLine(), 0);
    const QImage image = view->viewport()->grab().toImage();
    const int h = view->fontMetrics().lineSpacing();
    const auto highlighted = [&](int row) {
        int n = 0;
        for (int y = row * h; y < (row + 1) * h; ++y)
            for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == QColor(255, 214, 64);
        return n;
    };
    // Row 0: the current match (selected) and one more; row 2: one.
    QVERIFY(highlighted(0) > 0);
    QCOMPARE(highlighted(1), 0);
    QVERIFY(highlighted(2) > 0);
    w.key(Qt::Key_Escape);
    QCOMPARE(view->viewport()->grab().toImage().pixelColor(image.width() / 2, 2 * h + h / 2) == QColor(255, 214, 64),
             false);
}

// A search through a full pane (case-insensitive, the slow kind) is done a
// slice at a time over event-loop turns, and ends on the match or on
// "not found".
void TestLogView::longSearchGoesOnOverTurns() {
    ViewWindow w;
    QVERIFY(w.ready());
    LogView* view = w.view;
    const QString filler = QString(1 << 20, u'a') + QStringLiteral("\r\n");
    for (int i = 0; i < 60; ++i) view->appendText(filler);
    view->appendText(QStringLiteral("the Needle\r\n"));
    QCOMPARE(view->droppedLines(), 0);
    w.key(Qt::Key_Home, Qt::ControlModifier);  // the search starts at the top row shown
    w.key(Qt::Key_F, Qt::ControlModifier);
    w.type(QStringLiteral("needle"));
    QVERIFY(view->isSearching());
    QTRY_VERIFY_WITH_TIMEOUT(!view->isSearching(), 20000);
    QCOMPARE(view->matchLine(), 60);
    QCOMPARE(view->matchColumn(), 4);
    QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    w.type(QStringLiteral("s"));
    QTRY_VERIFY_WITH_TIMEOUT(!view->isSearching(), 20000);
    QCOMPARE(view->matchLine(), -1);
    auto* status = view->findChildren<QLabel*>().value(0);
    QCOMPARE(status->text(), QStringLiteral("找不到"));
}

// Ctrl+L and the context menu's 清空日志 clear the view and tell its owner.
void TestLogView::clearByKeyAndMenu() {
    ViewWindow w;
    QVERIFY(w.ready());
    LogView* view = w.view;
    QSignalSpy cleared(view, &LogView::clearedByUser);
    view->setLimit(20 * (10 + LogView::kLineCost));
    view->appendText(lines(0, 100));
    QVERIFY(view->droppedLines() > 0);
    w.key(Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(view->lineCount(), 1);
    QCOMPARE(view->droppedLines(), 0);
    QCOMPARE(cleared.count(), 1);
    view->appendText(lines(0, 10));
    whenOpen<QMenu>([](QMenu* menu) {
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("清空日志")) menu->setActiveAction(a);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    const QPoint at(20, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
    QCOMPARE(view->lineCount(), 1);
    QCOMPARE(cleared.count(), 2);
}

// Ctrl+S asks for a file and writes the note and the lines as UTF-8, a line
// each.
void TestLogView::saveWritesUtf8WithTheNote() {
    ViewWindow w;
    QVERIFY(w.ready());
    LogView* view = w.view;
    const QString chinese = QStringLiteral("中文 ") + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral(" é");
    view->setLimit(5 * (chinese.size() + LogView::kLineCost));
    for (int i = 0; i < 9; ++i) view->appendText(chinese + QString::number(i) + QStringLiteral("\r\n"));
    QVERIFY(view->droppedLines() > 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved log.txt"));
    whenOpen<QFileDialog>([path](QFileDialog* dialog) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) return dialog->reject();
        name->setText(path);
        // The name as typed (key by key, the completer's list would open
        // over the dialog), then what its Save button does (offscreen, a
        // click can come before the dialog has set itself up).
        QMetaObject::invokeMethod(dialog, "accept");
    });
    w.key(Qt::Key_S, Qt::ControlModifier);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    QByteArray expected = view->droppedNote().toUtf8() + '\n';
    for (qsizetype i = view->droppedLines(); i < 9; ++i) expected += (chinese + QString::number(i)).toUtf8() + '\n';
    QCOMPARE(saved, expected);
    QVERIFY(saved.startsWith(QStringLiteral("…… 较早的 %1 行已丢弃").arg(view->droppedLines()).toUtf8()));
}

void TestLogView::saveReportsFailure() {
    LogView view;
    view.appendText(QStringLiteral("x\r\n"));
    QTemporaryDir dir;
    QString error;
    QVERIFY(!view.saveTo(dir.filePath(QStringLiteral("no such folder/log.txt")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(view.saveTo(dir.filePath(QStringLiteral("log.txt")), &error));
    QFile file(dir.filePath(QStringLiteral("log.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("x\n"));
}

// A selection made with the mouse is offered as the X primary selection
// (where the platform has one: under X, not offscreen).
void TestLogView::selectionBecomesPrimary() {
    if (!QApplication::clipboard()->supportsSelection()) QSKIP("this platform has no primary selection");
    ViewWindow w;
    QVERIFY(w.ready());
    LogView* view = w.view;
    view->appendText(QStringLiteral("first line\r\nsecond line\r\n"));
    const int h = view->fontMetrics().lineSpacing();
    QWidget* vp = view->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(1, h / 2));
    QTest::mouseMove(vp, QPoint(390, h + h / 2));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(390, h + h / 2));
    QTRY_COMPARE(QApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("first line\nsecond line"));
}

QTEST_MAIN(TestLogView)
#include "tst_log_view.moc"
