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
    void appendStopsAfterTheDeadline_data();
    void appendStopsAfterTheDeadline();
    void appendsCutByTheDeadlineWrapAsOne();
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

QTEST_MAIN(TestLogView)
#include "tst_log_view.moc"
