// The main window as a view of the control model: every control where the
// layout puts it, start-up texts, typing and clicks through the widgets,
// changes from other threads, and a flood of log lines.
#include <QComboBox>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "app/context.h"
#include "app/tools.h"
#include "core/hex.h"
#include "core/log.h"
#include "app/qt/log_view.h"
#include "app/qt/main_window.h"
#include "app/qt/window_layout.h"
#include "app/startup.h"

using tw::ControlFont;
using tw::ControlKind;
using tw::ControlModel;
using tw::ControlPage;
using tw::qt::MainWindow;

namespace {

QString q(const tw::Text& gbkText) { return QString::fromUtf8(tw::gbkToUtf8(gbkText)); }

// What a widget shows, in the model's line-break form.
QString shownText(QWidget* w) {
    if (auto* x = qobject_cast<QLabel*>(w)) return x->text();
    if (auto* x = qobject_cast<QPushButton*>(w)) return x->text();
    if (auto* x = qobject_cast<QLineEdit*>(w)) return x->text();
    if (auto* x = qobject_cast<QPlainTextEdit*>(w)) return x->toPlainText();
    if (auto* x = qobject_cast<QComboBox*>(w)) return x->currentText();
    if (auto* x = qobject_cast<tw::qt::LogView*>(w)) return x->toPlainText();
    return {};
}

bool isKind(QWidget* w, ControlKind kind, bool logPane) {
    switch (kind) {
        case ControlKind::Label: return qobject_cast<QLabel*>(w);
        case ControlKind::ComboBox: return qobject_cast<QComboBox*>(w) && static_cast<QComboBox*>(w)->isEditable();
        case ControlKind::Button: return qobject_cast<QPushButton*>(w);
        case ControlKind::EditSingle: return qobject_cast<QLineEdit*>(w);
        case ControlKind::EditMulti:
            return logPane ? qobject_cast<tw::qt::LogView*>(w) != nullptr : qobject_cast<QPlainTextEdit*>(w) != nullptr;
        case ControlKind::TabControl: return qobject_cast<QTabWidget*>(w);
    }
    return false;
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void controlsAsLaidOut_data();
    void controlsAsLaidOut();
    void tabPagesAndOuterSize();
    void tabOrderFollowsLayout();
    void startupFillsWindow();
    void hexButtonsLog_data();
    void hexButtonsLog();
    void typingUpdatesLengthLabel_data();
    void typingUpdatesLengthLabel();
    void modelChangesFromWorkerThread();
    void charactersOutsideGbkBothWays();
    void selectingPresetUpdatesModel();
    void logBurstFromWorkerThread();
    void hugeHexLineFromWorkerThread();
    void hugeLinesShownWhole_data();
    void hugeLinesShownWhole();
    void ctrlLClearsPaneAndModel();
    void logBoundedInModelAndPane();

private:
    std::unique_ptr<tw::AppContext> m_ctx;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindow::init() {
    m_ctx = std::make_unique<tw::AppContext>();
    m_window = std::make_unique<MainWindow>(m_ctx->controls);
    tw::bindToolHandlers(m_ctx->controls);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMainWindow::cleanup() {
    m_window.reset();
    m_ctx.reset();
}

void TestMainWindow::controlsAsLaidOut_data() {
    QTest::addColumn<int>("row");
    const auto& layout = ControlModel::layout();
    for (int i = 0; i < static_cast<int>(layout.size()); ++i) QTest::newRow(layout[i].name) << i;
}

void TestMainWindow::controlsAsLaidOut() {
    QFETCH(int, row);
    const tw::ControlSpec& layoutRow = ControlModel::layout()[static_cast<std::size_t>(row)];
    const bool logPane = layoutRow.name == std::string_view(ControlModel::kLogPane);
    QWidget* w = m_window->control(layoutRow.name);
    QVERIFY(w);
    QVERIFY(isKind(w, layoutRow.kind, logPane));
    // The table's place and size, or a caption's room beyond it, centred on
    // the same row (tst_window_layout checks which controls get it).
    QRect table(layoutRow.left, layoutRow.top, layoutRow.width, layoutRow.height);
    // The log pane's rectangle holds the pane and, at its bottom, the status line.
    if (logPane) {
        QCOMPARE(w->geometry().united(m_window->statusLine()->geometry()), table);
        table = tw::qt::splitLogArea(table).pane;
    }
    if (w->geometry() != table) {
        const QSize room = w->sizeHint().expandedTo(table.size());
        QCOMPARE(w->width(), room.width());
        QVERIFY(w->height() - room.height() == 0 || w->height() - room.height() == 1);  // taller by an even step
        QCOMPARE(w->geometry().center().y(), table.center().y());
        QVERIFY(w->x() >= table.x());
    }
    QWidget* expectedParent = layoutRow.page == ControlPage::Window ? m_window.get() : m_window->page(layoutRow.page);
    QCOMPARE(w->parentWidget(), expectedParent);
    QCOMPARE(!w->isVisibleTo(w->parentWidget()), layoutRow.hidden);
    // Start texts (labels show CR LF as a line break).
    QString start = QString::fromUtf8(layoutRow.startText);
    start.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (layoutRow.kind != ControlKind::TabControl) QCOMPARE(shownText(w), start);
    // Fonts: bold at the cell size asked for, from a Chinese family.
    if (layoutRow.font != ControlFont::Default) {
        const QFont f = layoutRow.kind == ControlKind::TabControl ? m_window->tabs()->tabBar()->font() : w->font();
        const int px = layoutRow.font == ControlFont::Kai16 ? 16 : layoutRow.font == ControlFont::Song14 ? 14 : 19;
        QCOMPARE(f.pixelSize(), px);
        QCOMPARE(f.weight(), QFont::Bold);
        const QString family = QFontInfo(f).family();
        QVERIFY2(family.contains(QLatin1String("Kai")) || family.contains(QLatin1String("WenQuanYi")) ||
                     family.contains(QLatin1String("Song")) || family.contains(QLatin1String("Ming")) ||
                     family.contains(u'楷') || family.contains(u'宋'),
                 qPrintable(family));
    }
    const QColor colour = w->palette().color(QPalette::Text);
    QCOMPARE(colour == QColor(64, 191, 185), layoutRow.coloured);
    QCOMPARE(w->focusPolicy() == Qt::NoFocus, layoutRow.kind == ControlKind::Label);
}

void TestMainWindow::tabPagesAndOuterSize() {
    QTabWidget* tabs = m_window->tabs();
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("功能"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("辅助"));
    QCOMPARE(tabs->currentIndex(), 1);
    QVERIFY(m_window->control("按钮_16进制转文本")->isVisible());
    QVERIFY(!m_window->control("按钮_拼多多直播人气")->isVisible());
    // The outer size counts the frame (the client area shrinks once the
    // platform reports one).
    QTRY_COMPARE(m_window->frameGeometry().size(), QSize(1433, 660));
    QCOMPARE(m_window->frameGeometry().topLeft(), QPoint(50, 50));
    qInfo("client area %dx%d", m_window->width(), m_window->height());
    // Switching pages reaches the model.
    tabs->setCurrentIndex(0);
    QCOMPARE(m_ctx->controls.currentPage(), 0);
}

void TestMainWindow::tabOrderFollowsLayout() {
    QStringList expected;
    for (const auto& layoutRow : ControlModel::layout())
        if (layoutRow.kind != ControlKind::Label && !layoutRow.hidden) expected << QString::fromUtf8(layoutRow.name);
    QStringList got;
    QWidget* first = m_window->control(ControlModel::layout()[1].name);  // the combo box
    QWidget* w = first;
    do {
        if (w->parentWidget() && !w->objectName().isEmpty() && m_window->control(w->objectName().toStdString()) == w &&
            w->focusPolicy() != Qt::NoFocus && w->isVisibleTo(m_window.get()) && !got.contains(w->objectName()))
            got << w->objectName();
        w = w->nextInFocusChain();
    } while (w != first);
    // Controls on the hidden page are skipped by visibility, the rest keep the layout order.
    QStringList visibleExpected;
    for (const auto& name : expected)
        if (m_window->control(name.toStdString())->isVisibleTo(m_window.get())) visibleExpected << name;
    QCOMPARE(got, visibleExpected);
}

void TestMainWindow::startupFillsWindow() {
    tw::onMainWindowCreated(*m_ctx, [](const tw::Text&) { QFAIL("no message expected"); });
    auto* combo = qobject_cast<QComboBox*>(m_window->control("组合框_ws地址"));
    QTRY_COMPARE(m_window->windowTitle(), QStringLiteral("Tidewell"));
    QTRY_COMPARE(combo->count(), 8);
    QCOMPARE(combo->currentIndex(), 7);
    QCOMPARE(combo->currentText(), q(m_ctx->controls.items("组合框_ws地址").back()));
    QVERIFY(combo->currentText().endsWith(QLatin1String("/iosWebSocket")));
    QCOMPARE(shownText(m_window->control("编辑框_房间ID")), QStringLiteral("22296232"));
    tw::onMainWindowDestroyed(*m_ctx);
}

void TestMainWindow::hexButtonsLog_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("hex to text, UTF-8 Chinese") << "按钮_16进制转文本" << "e4bda0e5a5bd" << "16进制转文本: 你好";
    QTest::newRow("hex to text, ASCII") << "按钮_16进制转文本" << "414243" << "16进制转文本: ABC";
    QTest::newRow("hex to text, outside GBK") << "按钮_16进制转文本" << "f09f9880c39f" << "16进制转文本: 😀ß";
    QTest::newRow("hex to byte list") << "按钮_16进制转字节集" << "0102ff" << "16进制转字节集: {1,2,255}";
    QTest::newRow("hex to byte list, odd length") << "按钮_16进制转字节集" << "abc" << "16进制转字节集: {171,12}";
}

void TestMainWindow::hexButtonsLog() {
    QFETCH(QString, button);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    auto* edit = qobject_cast<QPlainTextEdit*>(m_window->control("编辑框_发送内容"));
    edit->setPlainText(input);
    QCOMPARE(q(m_ctx->controls.text("编辑框_发送内容")), input);  // typing reached the model
    auto* b = qobject_cast<QPushButton*>(m_window->control(button.toStdString()));
    m_window->tabs()->setCurrentIndex(1);
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(m_ctx->controls.logLineCount(), std::size_t{1});
    tw::qt::LogView* log = m_window->logView();
    QTRY_COMPARE(log->lineCount(), 2);
    // "<date-time>：  <text>" then the open empty line.
    const QString line = log->line(0);
    QVERIFY2(line.endsWith(QStringLiteral("：  ") + expected), qPrintable(line));
    QCOMPARE(log->line(1), QString());
    QString modelLog = q(m_ctx->controls.logText());
    modelLog.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(log->toPlainText(), modelLog);
}

void TestMainWindow::typingUpdatesLengthLabel_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("label");
    // Lengths count GBK bytes: a Chinese character is two.
    QTest::newRow("byte list") << "{1,2,3}" << "文本长度：7\n字节长度：3";
    QTest::newRow("chinese, no list") << "你好" << "文本长度：4\n字节长度：0";
    // Outside GBK: GB18030's four-byte forms (é is GBK's A8 A6).
    QTest::newRow("emoji") << "😀" << "文本长度：4\n字节长度：0";
    QTest::newRow("latin letters") << "é ß" << "文本长度：7\n字节长度：0";
    QTest::newRow("empty") << "" << "文本长度：0\n字节长度：0";
}

void TestMainWindow::typingUpdatesLengthLabel() {
    QFETCH(QString, typed);
    QFETCH(QString, label);
    auto* edit = qobject_cast<QPlainTextEdit*>(m_window->control("编辑框_发送内容"));
    auto* lengthLabel = qobject_cast<QLabel*>(m_window->control("标签13"));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    if (typed.toLatin1() == typed.toUtf8()) {
        QTest::keyClicks(edit, typed);
    } else {
        // Chinese comes from an input method as a committed string.
        QInputMethodEvent commit;
        commit.setCommitString(typed);
        QCoreApplication::sendEvent(edit, &commit);
    }
    QCOMPARE(edit->toPlainText(), typed);
    QTRY_COMPARE(lengthLabel->text(), label);
    // The model's echo of what was typed neither rewrites the box nor moves the caret.
    QCOMPARE(edit->toPlainText(), typed);
    QCOMPARE(edit->textCursor().position(), typed.size());
}

void TestMainWindow::modelChangesFromWorkerThread() {
    std::thread worker([this] {
        m_ctx->controls.setText("编辑框_斗鱼房间ID", tw::gbk("斗鱼 9"));
        m_ctx->controls.setCaption("标签2", tw::gbk("状态\r\n两行"));
        m_ctx->controls.setWindowCaption(tw::gbk("标题"));
    });
    worker.join();
    QTRY_COMPARE(shownText(m_window->control("编辑框_斗鱼房间ID")), QStringLiteral("斗鱼 9"));
    QTRY_COMPARE(shownText(m_window->control("标签2")), QStringLiteral("状态\n两行"));
    QTRY_COMPARE(m_window->windowTitle(), QStringLiteral("标题"));
}

// The window's conversion both ways: GB18030's forms to and from UTF-16, a
// lone surrogate typed becomes '?'.
void TestMainWindow::charactersOutsideGbkBothWays() {
    m_ctx->controls.setText("编辑框_斗鱼房间ID", "\x94\x39\xFC\x36\x81\x30\x89\x38");
    QTRY_COMPARE(shownText(m_window->control("编辑框_斗鱼房间ID")), QStringLiteral("😀ß"));
    auto* edit = qobject_cast<QLineEdit*>(m_window->control("编辑框_房间ID"));
    edit->setText(QStringLiteral("𠀀") + QChar(0xD800) + QStringLiteral("é"));
    QCOMPARE(m_ctx->controls.text("编辑框_房间ID"), std::string("\x95\x32\x82\x36?\xA8\xA6"));
}

void TestMainWindow::selectingPresetUpdatesModel() {
    tw::ControlModel& model = m_ctx->controls;
    model.addItem("组合框_ws地址", "ws://127.0.0.1:1/a");
    model.addItem("组合框_ws地址", "ws://127.0.0.1:2/b");
    model.selectItem("组合框_ws地址", 1);
    auto* combo = qobject_cast<QComboBox*>(m_window->control("组合框_ws地址"));
    QTRY_COMPARE(combo->currentText(), QStringLiteral("ws://127.0.0.1:2/b"));
    // A user picking the first entry from the list.
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Up);
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(model.text("组合框_ws地址"), std::string("ws://127.0.0.1:1/a"));
    // Typing into the edit field.
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("wss://x/y"));
    QCOMPARE(model.text("组合框_ws地址"), std::string("wss://x/y"));
}

// 100,000 lines from a worker thread: all arrive, in order, and the event
// loop keeps turning meanwhile. The longest gap between timer ticks and the
// longest batch are printed, not asserted.
void TestMainWindow::logBurstFromWorkerThread() {
    constexpr int kLines = 100000;
    QElapsedTimer clock;
    qint64 lastTick = 0, longestGap = 0, ticks = 0;
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (ticks++) longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    std::atomic<bool> done{false};
    clock.start();
    ticker.start();
    std::thread worker([&] {
        for (int i = 0; i < kLines; ++i) tw::appendLog(m_ctx->controls, "burst " + std::to_string(i));
        done = true;
    });
    tw::qt::LogView* log = m_window->logView();
    QTRY_VERIFY_WITH_TIMEOUT(done && log->lineCount() == kLines + 1, 120000);
    const qint64 total = clock.elapsed();
    worker.join();
    ticker.stop();
    for (int i = 0; i < kLines; ++i) {
        const QString& line = log->line(i);
        const QString tail = QStringLiteral("：  burst %1").arg(i);
        if (!line.endsWith(tail)) QFAIL(qPrintable(QStringLiteral("line %1 is %2").arg(i).arg(line)));
    }
    QVERIFY(ticks > 1);
    qInfo("100000 lines: %lld ms to show all, %lld batches, longest batch %.1f ms, "
          "longest event-loop gap %.1f ms, %lld timer ticks",
          total, m_window->batchCount(), m_window->longestBatchMicros() / 1000.0, longestGap / 1e6, ticks);
}

// One 32 MiB hex line (a 16 MiB binary frame) and small lines after it.
void TestMainWindow::hugeHexLineFromWorkerThread() {
    const std::string hex(32u << 20, 'f');
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] {
        tw::appendLog(m_ctx->controls, hex);
        for (int i = 0; i < 1000; ++i) tw::appendLog(m_ctx->controls, "after " + std::to_string(i));
    });
    tw::qt::LogView* log = m_window->logView();
    QTRY_VERIFY_WITH_TIMEOUT(log->lineCount() == 1002, 60000);
    worker.join();
    const qint64 shown = clock.elapsed();
    QElapsedTimer paint;
    paint.start();
    m_window->repaint();
    qInfo("32 MiB line + 1000 lines: shown after %lld ms, longest batch %.1f ms, full repaint %lld ms",
          shown, m_window->longestBatchMicros() / 1000.0, paint.elapsed());
    QVERIFY(log->line(0).endsWith(QString::fromLatin1(hex.data(), 64)));
    QCOMPARE(log->line(0).size(), qsizetype(hex.size()) + log->line(0).indexOf(u'f'));
    QVERIFY(log->line(1000).endsWith(QLatin1String("after 999")));
}

// Huge lines reach the pane a piece at a time over several event-loop turns
// (or all at once through flushPending(), also when a line is half shown):
// the pane ends up with every line once, in order, converted exactly as if
// each line had been converted whole. The shapes put the piece cuts in hex,
// in two-byte characters with and without ASCII between them, in bytes that
// are not valid pairs, and before a NUL.
void TestMainWindow::hugeLinesShownWhole_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("how");
    constexpr std::size_t kSize = 3u << 20;
    std::string hex(kSize, 'a'), chinese, chineseAscii, chineseSingle, rough, nul;
    for (std::size_t i = 0; i < hex.size(); i += 7) hex[i] = "0123456789abcdef"[i % 16];
    const std::string zw = tw::gbk("中文"), one = tw::gbk("字");
    while (chinese.size() < kSize) chinese += zw;  // no cut between characters is certain
    while (chineseAscii.size() < kSize) chineseAscii += zw + "ab" + one + " ";
    while (chineseSingle.size() < kSize) chineseSingle += one + "a";  // a lead may follow each ASCII byte
    // Arbitrary bytes but NUL and LF: leads before ASCII, lone leads, 0x80,
    // 0xFF, lone CRs.
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < kSize; ++i) {
        seed = seed * 1103515245u + 12345u;
        const char c = static_cast<char>(1 + (seed >> 16) % 255);
        rough += c == '\n' ? '\r' : c;
    }
    nul = std::string(kSize / 2, 'x') + tw::gbk("尾") + '\0' + std::string(kSize / 2, 'y');
    // Four-byte characters (😀 94 39 FC 36, ß 81 30 89 38) alone and after
    // single ASCII bytes; a lead byte alone before a digit and a letter.
    std::string fourByte, fourByteSingle, leadDigit;
    while (fourByte.size() < kSize) fourByte += "\x94\x39\xFC\x36\x81\x30\x89\x38";
    while (fourByteSingle.size() < kSize) fourByteSingle += "\x94\x39\xFC\x36" "a";
    while (leadDigit.size() < kSize) leadDigit += "\x81\x31\x41";
    const std::pair<const char*, const std::string*> shapes[] = {
        {"hex", &hex}, {"two-byte characters only", &chinese}, {"characters with ASCII pairs", &chineseAscii},
        {"characters with single ASCII bytes", &chineseSingle}, {"arbitrary bytes", &rough}, {"NUL inside", &nul},
        {"four-byte characters", &fourByte}, {"four-byte characters with single ASCII bytes", &fourByteSingle},
        {"lead bytes before a digit", &leadDigit}};
    for (const auto& [name, text] : shapes) {
        for (const char* how : {"turns", "flush", "turn then flush"}) {
            QTest::addRow("%s, %s", name, how) << QByteArray::fromStdString(*text + "\r\n") << QString::fromLatin1(how);
        }
    }
}

void TestMainWindow::hugeLinesShownWhole() {
    QFETCH(QByteArray, line);
    QFETCH(QString, how);
    const std::vector<std::string> lines = {tw::gbk("前一行\r\n"), line.toStdString(), tw::gbk("后一行\r\n"),
                                            line.toStdString(), "last\r\n"};
    tw::qt::LogView* log = m_window->logView();
    for (const auto& l : lines) m_ctx->controls.appendLogLine(l);
    // Each line on its own: the conversion stops at a NUL, the line break stays.
    QString expected;
    for (const auto& l : lines) {
        expected += q(l);
        if (l.find('\0') != std::string::npos) expected += u'\n';
    }
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const qsizetype lineCount = expected.count(u'\n') + 1;
    if (how == QLatin1String("turns")) {
        QTRY_VERIFY_WITH_TIMEOUT(log->lineCount() == lineCount, 60000);
    } else {
        if (how == QLatin1String("turn then flush")) QTRY_VERIFY(log->lineCount() > 1);
        m_window->flushPending();
        QCOMPARE(log->lineCount(), lineCount);
    }
    QCOMPARE(log->toPlainText().size(), expected.size());
    QVERIFY(log->toPlainText() == expected);
    if (line.indexOf('\0') < 0) {
        QString modelLog = q(m_ctx->controls.logText());
        modelLog.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QVERIFY(log->toPlainText() == modelLog);
    }
    // Nothing left over for a later turn.
    QTest::qWait(20);
    QCOMPARE(log->lineCount(), lineCount);
}

// Ctrl+L typed into the window clears the pane and the model's log, the
// lines still on their way to the pane included; lines logged after it show.
void TestMainWindow::ctrlLClearsPaneAndModel() {
    m_window->activateWindow();  // no window manager under a bare X server
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    tw::qt::LogView* log = m_window->logView();
    for (int i = 0; i < 100; ++i) tw::appendLog(m_ctx->controls, "shown " + std::to_string(i));
    QTRY_COMPARE(log->lineCount(), 101);
    for (int i = 0; i < 20000; ++i) tw::appendLog(m_ctx->controls, "on the way " + std::to_string(i));
    QTest::keyClick(m_window->windowHandle(), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(m_ctx->controls.logText(), tw::Text());
    tw::appendLog(m_ctx->controls, "after");
    QTRY_COMPARE(log->lineCount(), 2);
    m_window->flushPending();
    QCOMPARE(log->lineCount(), 2);
    QVERIFY2(log->line(0).endsWith(QStringLiteral("：  after")), qPrintable(log->line(0)));
    QCOMPARE(log->droppedLines(), 0);
    QVERIFY(q(m_ctx->controls.logText()).endsWith(QStringLiteral("：  after\r\n")));
    QCOMPARE(q(m_ctx->controls.logText()).count(QStringLiteral("\r\n")), 1);
}

// The window's log holds a bounded amount, in the model and in the pane:
// 96 lines of 1 MiB leave about 64 MiB in each, the newest lines whole, and
// the pane says at its top how many lines it dropped.
void TestMainWindow::logBoundedInModelAndPane() {
    const std::string mib(1u << 20, 'b');
    for (int i = 0; i < 96; ++i) tw::appendLog(m_ctx->controls, std::to_string(i) + " " + mib);
    tw::qt::LogView* log = m_window->logView();
    QTRY_VERIFY_WITH_TIMEOUT(log->totalLineCount() == 97, 60000);
    const std::size_t modelBytes = m_ctx->controls.logText().size();
    QVERIFY2(modelBytes >= (60u << 20) && modelBytes <= (74u << 20), qPrintable(QString::number(modelBytes)));
    qsizetype held = 0;
    for (qsizetype i = 0; i < log->lineCount(); ++i) held += log->line(i).size();
    QVERIFY2(held >= (60 << 20) && held <= tw::qt::LogView::kDefaultLimit, qPrintable(QString::number(held)));
    QCOMPARE(log->droppedLines() + log->lineCount() - 1, 96);
    QCOMPARE(log->rowText(0), log->droppedNote());
    for (qsizetype i = 0; i + 1 < log->lineCount(); ++i) {
        const QString& line = log->line(i);
        const QString number = QString::number(96 - (log->lineCount() - 1) + i);
        QVERIFY(line.endsWith(QString::fromStdString(" " + mib)));
        QVERIFY2(line.contains(QStringLiteral("：  ") + number + u' '), qPrintable(line.left(60)));
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
