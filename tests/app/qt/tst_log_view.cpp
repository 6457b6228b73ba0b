// The log view on its own: line splitting, wrapping, selection, and the cost
// of a very long line.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <algorithm>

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
    void measureStopsAfterTheDeadline_data();
    void measureStopsAfterTheDeadline();
    void piecesCutWhereMeasuringStopped();
};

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

// Where measure() stops, over and over on what is left, with a deadline that
// has always passed: one look-up a call.
QList<qsizetype> measuringStops(LogView& view, const QString& text) {
    QList<qsizetype> stops;
    qsizetype at = 0;
    while (at < text.size() && stops.size() <= text.size()) {
        at += view.measure(QStringView(text).mid(at), QDeadlineTimer(0));
        stops << at;
    }
    return stops;
}

}  // namespace

// Past the deadline, measure() still looks one character up and then stops
// before the next unknown one, never inside a surrogate pair or after a CR;
// characters looked up once are known from then on (also in other texts).
void TestLogView::measureStopsAfterTheDeadline_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qsizetype>>("stops");
    const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600, a surrogate pair
    QTest::newRow("each new character") << QStringLiteral("abc") << QList<qsizetype>{1, 2, 3};
    QTest::newRow("known ones are passed over") << QStringLiteral("aab") << QList<qsizetype>{2, 3};
    QTest::newRow("Chinese") << QStringLiteral("中中文") << QList<qsizetype>{2, 3};
    QTest::newRow("not between CR and LF") << QStringLiteral("a\r\nb") << QList<qsizetype>{1, 3, 4};
    QTest::newRow("not after a lone CR") << QStringLiteral("\rxy") << QList<qsizetype>{2, 3};
    QTest::newRow("surrogate pairs whole, known once met") << grin + u'a' + grin << QList<qsizetype>{2, 5};
    QTest::newRow("lone surrogates") << QString(QChar(0xD800)) + u'a' + QChar(0xDC00) << QList<qsizetype>{1, 2, 3};
}

void TestLogView::measureStopsAfterTheDeadline() {
    QFETCH(QString, text);
    QFETCH(QList<qsizetype>, stops);
    LogView view;
    QCOMPARE(measuringStops(view, text), stops);
    // All known now: the same characters in another order go through at
    // once. (A pair reversed is two lone surrogates, characters not met.)
    QString reversed = text;
    std::reverse(reversed.begin(), reversed.end());
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); }))
        QCOMPARE(view.measure(reversed, QDeadlineTimer(0)), reversed.size());
    LogView fresh;
    QCOMPARE(fresh.measure(text, QDeadlineTimer(QDeadlineTimer::Forever)), text.size());
}

// Text appended in the pieces measure() cut it into (as the window does when
// a turn's time runs out) gives the same lines and rows as the text at once.
void TestLogView::piecesCutWhereMeasuringStopped() {
    QString text;
    const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");
    for (int i = 0; i < 300; ++i) {
        text += QChar(0x4E00 + i * 37 % 5000);            // Chinese, most of them new
        text += QChar(0x0391 + i % 25);                   // Greek
        if (i % 7 == 0) text += QStringLiteral(" \t");
        if (i % 11 == 0) text += QStringLiteral("\r\n");
        if (i % 13 == 0) text += grin;
        if (i % 17 == 0) text += QStringLiteral("\rx");
    }
    LogView whole, pieces;
    for (LogView* v : {&whole, &pieces}) {
        v->resize(300, 200);
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v));
    }
    whole.appendText(text);
    qsizetype at = 0;
    int cuts = 0;
    while (at < text.size()) {
        const qsizetype known = pieces.measure(QStringView(text).mid(at), QDeadlineTimer(0));
        QVERIFY(known > 0);
        pieces.appendText(text.mid(at, known));
        at += known;
        ++cuts;
    }
    QVERIFY2(cuts > 100, qPrintable(QString::number(cuts)));
    const auto rows = [](const LogView& v) {
        QStringList out;
        for (qint64 r = 0; r < v.rowCount(); ++r) out << v.rowText(r);
        return out;
    };
    QVERIFY(whole.rowCount() > 30);
    QCOMPARE(pieces.lineCount(), whole.lineCount());
    QCOMPARE(pieces.toPlainText(), whole.toPlainText());
    QCOMPARE(rows(pieces), rows(whole));
}

QTEST_MAIN(TestLogView)
#include "tst_log_view.moc"
