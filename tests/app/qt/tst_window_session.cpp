// A WebSocket session through the window's own widgets, against the
// independent echo peer (Python websockets) on loopback: the address typed
// into the combo box, 连接 / 停止 / 发送消息 clicked, the message typed into the
// send box, and every result read both from the model's log and from what
// the log pane shows. Offscreen.
#include <QAbstractButton>
#include <QApplication>
#include <QScrollBar>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTextCursor>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <memory>
#include <string>

#include "app/context.h"
#include "app/program.h"
#include "app/qt/log_view.h"
#include "app/qt/main_window.h"
#include "app/qt/start_wait.h"
#include "app/startup.h"
#include "tests/app/qt/window_program.h"
#include "tests/support/support.h"

using tw::qt::MainWindow;

namespace {

QString q(const tw::Text& gbkText) { return QString::fromUtf8(tw::gbkToUtf8(gbkText)); }

// Log lines are "<date-time>：  <text>"; these match on the text part.
const QString kSeparator = QStringLiteral("：  ");

// The model's log as lines (its CR LF line ends taken off).
QStringList modelLines(const tw::ControlModel& model) {
    QStringList lines = q(model.logText()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

qsizetype countEnding(const QStringList& lines, const QString& text) {
    qsizetype n = 0;
    for (const QString& line : lines)
        if (line.endsWith(kSeparator + text)) ++n;
    return n;
}

QStringList viewLines(const tw::qt::LogView* view) {
    QStringList lines;
    for (qsizetype i = 0; i < view->lineCount(); ++i) lines << view->line(i);
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();  // the open last line
    return lines;
}

// The text both in the model's log and in the log pane, `times` times each.
bool loggedAndShown(const tw::ControlModel& model, const tw::qt::LogView* view, const QString& text,
                    qsizetype times = 1) {
    return countEnding(modelLines(model), text) == times && countEnding(viewLines(view), text) == times;
}

}  // namespace

class TestWindowSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void echoSession_data();
    void echoSession();
    void reconnectWhileConnected();
    void enterConnectsCtrlEnterSends_data();
    void enterConnectsCtrlEnterSends();
    void closeWindowDuringFlood();
    void neverAnsweredConnectKeepsWindowLive();
    void logStaysWhereScrolledWhileServerTicks();

private:
    // Typing and clicking as a user would.
    void typeAddress(const QString& address);
    void typeMessage(const QString& message);
    void click(const char* button);
    tw::qt::LogView* logView() const { return m_window->logView(); }

    std::unique_ptr<tw::AppContext> m_ctx;
    std::unique_ptr<MainWindow> m_window;
};

// The program's start-up order: window, the connect's wait, all handlers,
// the created event.
void TestWindowSession::init() {
    m_ctx = std::make_unique<tw::AppContext>();
    QVERIFY(tw::test::startWindowProgram(*m_ctx, m_window));
}

// And its shut-down order: destroyed event, window gone, exit clean-up
// (which stops and destroys a client still running).
void TestWindowSession::cleanup() {
    tw::test::stopWindowProgram(m_ctx, m_window);
}

void TestWindowSession::typeAddress(const QString& address) {
    auto* combo = qobject_cast<QComboBox*>(m_window->control("组合框_ws地址"));
    QVERIFY(combo);
    combo->setFocus();
    combo->lineEdit()->selectAll();
    QTest::keyClick(combo->lineEdit(), Qt::Key_Delete);
    QTest::keyClicks(combo->lineEdit(), address);
    QCOMPARE(combo->currentText(), address);
    QCOMPARE(q(m_ctx->controls.text("组合框_ws地址")), address);
}

void TestWindowSession::typeMessage(const QString& message) {
    auto* edit = qobject_cast<QPlainTextEdit*>(m_window->control("编辑框_发送内容"));
    QVERIFY(edit);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    // Chinese comes from an input method as a committed string.
    QInputMethodEvent commit;
    commit.setCommitString(message);
    QCoreApplication::sendEvent(edit, &commit);
    QCOMPARE(edit->toPlainText(), message);
    QCOMPARE(q(m_ctx->controls.text("编辑框_发送内容")), message);
}

void TestWindowSession::click(const char* button) {
    auto* b = qobject_cast<QPushButton*>(m_window->control(button));
    QVERIFY2(b, button);
    QVERIFY2(b->isVisible() && b->isEnabled(), button);
    QTest::mouseClick(b, Qt::LeftButton);
}

void TestWindowSession::echoSession_data() {
    QTest::addColumn<QString>("message");
    QTest::newRow("chinese") << QStringLiteral("你好，世界");
    QTest::newRow("chinese, ascii and full-width") << QStringLiteral("中文 tidewell 123 ！（测试）");
}

// Connect, upgrade, echo, stop, and a send after the stop.
void TestWindowSession::echoSession() {
    QFETCH(QString, message);
    tw::test::PeerProcess peer({tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--lifetime", "60"});
    const int port = peer.port();
    QVERIFY(port > 0);
    const tw::ControlModel& model = m_ctx->controls;

    typeAddress(QStringLiteral("ws://127.0.0.1:%1/session").arg(port));
    click("按钮_连接");
    QTRY_VERIFY_WITH_TIMEOUT(loggedAndShown(model, logView(), QStringLiteral("升级ws协议成功")), 10000);
    QVERIFY(loggedAndShown(model, logView(), QStringLiteral("事件_ws_连接成功")));
    QVERIFY(peer.waitForOutput("CONNECT /session"));
    // Connected before upgraded, and no failure line on the way.
    {
        const QStringList lines = modelLines(model);
        qsizetype connected = -1, upgraded = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].endsWith(kSeparator + QStringLiteral("事件_ws_连接成功"))) connected = i;
            if (lines[i].endsWith(kSeparator + QStringLiteral("升级ws协议成功"))) upgraded = i;
            QVERIFY2(!lines[i].contains(QStringLiteral("失败")) && !lines[i].contains(QStringLiteral("错误")),
                     qPrintable(lines[i]));
        }
        QVERIFY(connected >= 0 && upgraded > connected);
    }

    typeMessage(message);
    click("按钮_发送消息");
    const QString echo = QStringLiteral("服务器返回消息成功: ") + message;
    QTRY_VERIFY_WITH_TIMEOUT(loggedAndShown(model, logView(), echo), 10000);
    // The peer got the UTF-8 text (it prints what it received).
    QVERIFY(peer.waitForOutput("RECV TEXT " + message.toStdString()));
    // The pane shows exactly the model's log.
    QString modelLog = q(model.logText());
    modelLog.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QTRY_COMPARE(logView()->toPlainText(), modelLog);

    click("按钮_停止");
    QTRY_VERIFY_WITH_TIMEOUT(loggedAndShown(model, logView(), QStringLiteral("ws客户端关闭成功")), 10000);
    QVERIFY(peer.waitForOutput("CLOSED"));

    const QString failed = QStringLiteral("客户端发送消息失败");
    QCOMPARE(countEnding(modelLines(model), failed), 0);
    click("按钮_发送消息");
    QTRY_VERIFY_WITH_TIMEOUT(loggedAndShown(model, logView(), failed), 10000);
    // The send box still holds the message, and nothing more was echoed.
    QCOMPARE(qobject_cast<QPlainTextEdit*>(m_window->control("编辑框_发送内容"))->toPlainText(), message);
    QCOMPARE(countEnding(modelLines(model), echo), 1);
}

// 连接 clicked again while connected: the old connection goes, the new one
// upgrades, and a message is echoed once (by the new connection only).
void TestWindowSession::reconnectWhileConnected() {
    tw::test::PeerProcess peer({tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--lifetime", "60"});
    const int port = peer.port();
    QVERIFY(port > 0);
    const tw::ControlModel& model = m_ctx->controls;
    typeAddress(QStringLiteral("ws://127.0.0.1:%1/first").arg(port));
    click("按钮_连接");
    QTRY_VERIFY_WITH_TIMEOUT(loggedAndShown(model, logView(), QStringLiteral("升级ws协议成功")), 10000);

    typeAddress(QStringLiteral("ws://127.0.0.1:%1/second").arg(port));
    click("按钮_连接");
    QTRY_VERIFY_WITH_TIMEOUT(loggedAndShown(model, logView(), QStringLiteral("升级ws协议成功"), 2), 10000);
    QVERIFY(peer.waitForOutput("CONNECT /second"));

    const QString message = QStringLiteral("重连以后 again");
    typeMessage(message);
    click("按钮_发送消息");
    const QString echo = QStringLiteral("服务器返回消息成功: ") + message;
    QTRY_VERIFY_WITH_TIMEOUT(loggedAndShown(model, logView(), echo), 10000);
    // The first connection was closed by the reconnect, the second still stands.
    const std::string out = peer.output();
    const auto second = out.find("CONNECT /second");
    QVERIFY(out.find("CLOSED") != std::string::npos);
    QVERIFY(out.find("RECV TEXT " + message.toStdString(), second) != std::string::npos);
    click("按钮_停止");
    QTRY_VERIFY_WITH_TIMEOUT(loggedAndShown(model, logView(), QStringLiteral("ws客户端关闭成功")), 10000);
}

void TestWindowSession::enterConnectsCtrlEnterSends_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter, keypad") << int(Qt::Key_Enter);
}

// Enter in the address box connects as 连接 does; Ctrl+Enter in the send box
// sends it as 发送消息 does, while a plain Enter there is a line break: the
// peer gets one message holding both lines.
void TestWindowSession::enterConnectsCtrlEnterSends() {
    QFETCH(int, key);
    tw::test::PeerProcess peer({tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--lifetime", "60"});
    const int port = peer.port();
    QVERIFY(port > 0);
    const tw::ControlModel& model = m_ctx->controls;
    typeAddress(QStringLiteral("ws://127.0.0.1:%1/keys").arg(port));
    auto* combo = qobject_cast<QComboBox*>(m_window->control("组合框_ws地址"));
    const Qt::KeyboardModifiers keypad = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    // Keys go to the window, which hands them to the focused widget.
    QWindow* window = m_window->windowHandle();
    QTest::keyClick(window, Qt::Key(key), keypad);
    QTRY_VERIFY_WITH_TIMEOUT(loggedAndShown(model, logView(), QStringLiteral("升级ws协议成功")), 10000);
    QVERIFY(peer.waitForOutput("CONNECT /keys"));
    QCOMPARE(countEnding(modelLines(model), QStringLiteral("事件_ws_连接成功")), 1);  // one key, one connect
    QCOMPARE(combo->currentText(), QStringLiteral("ws://127.0.0.1:%1/keys").arg(port));  // the typed text stays

    auto* edit = qobject_cast<QPlainTextEdit*>(m_window->control("编辑框_发送内容"));
    typeMessage(QStringLiteral("第一行"));
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(window, Qt::Key(key), keypad);
    for (const char c : std::string("second")) QTest::keyClick(window, c);
    QCOMPARE(edit->toPlainText(), QStringLiteral("第一行\nsecond"));
    QCOMPARE(model.text("编辑框_发送内容"), tw::gbk("第一行\r\nsecond"));
    QTest::keyClick(window, Qt::Key(key), keypad | Qt::ControlModifier);
    QVERIFY(peer.waitForOutput("RECV TEXT 第一行\\r\\nsecond"));
    QCOMPARE(edit->toPlainText(), QStringLiteral("第一行\nsecond"));  // Ctrl+Enter adds no line break
    const std::string out = peer.output();
    std::size_t received = 0;
    for (std::size_t at = out.find("RECV TEXT"); at != std::string::npos; at = out.find("RECV TEXT", at + 1))
        ++received;
    QCOMPARE(received, std::size_t{1});
    click("按钮_停止");
    QTRY_VERIFY_WITH_TIMEOUT(loggedAndShown(model, logView(), QStringLiteral("ws客户端关闭成功")), 10000);
}

// The window closed and destroyed while a flood comes in: the client keeps
// logging into the model without it, every message arrives, and a new window
// on the same model shows the whole log.
void TestWindowSession::closeWindowDuringFlood() {
    constexpr int kCount = 50000;
    tw::test::PeerProcess peer({tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--mode", "flood",
                                "--count", std::to_string(kCount), "--size", "64", "--lifetime", "120"});
    const int port = peer.port();
    QVERIFY(port > 0);
    tw::ControlModel& model = m_ctx->controls;
    typeAddress(QStringLiteral("ws://127.0.0.1:%1/flood").arg(port));
    click("按钮_连接");
    // Some of the flood is shown, far from all of it.
    QTRY_VERIFY_WITH_TIMEOUT(logView()->lineCount() > 1000, 20000);
    // 事件_ws_连接成功, 事件_ws_握手, 升级ws协议成功, then two lines a message.
    const std::size_t expected = 3 + 2 * static_cast<std::size_t>(kCount);
    QVERIFY2(model.logLineCount() < expected, "the flood ended before the window was closed");
    m_window->close();
    m_window.reset();
    QVERIFY(tw::test::waitFor([&] { return model.logLineCount() >= expected; }, std::chrono::seconds(60)));
    QCOMPARE(model.logLineCount(), expected);
    const QStringList lines = modelLines(model);
    QCOMPARE(countEnding(lines, QStringLiteral("服务器返回消息成功: ") + QString(64, u'x')), qsizetype(kCount));

    m_window = std::make_unique<MainWindow>(model);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(logView()->lineCount(), qsizetype(expected) + 1);
    QVERIFY(logView()->line(qsizetype(expected) - 1).endsWith(kSeparator + QStringLiteral("服务器返回消息成功: ") +
                                                              QString(64, u'x')));
    // The connection still works through the new window.
    typeMessage(QStringLiteral("洪水之后"));
    click("按钮_发送消息");
    QTRY_VERIFY_WITH_TIMEOUT(
        loggedAndShown(model, logView(), QStringLiteral("服务器返回消息成功: ") + QStringLiteral("洪水之后")), 10000);
}

namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// 连接 to a peer that never answers: while the connect waits, the window
// paints and takes clicks; 停止 ends the connect at once, and the start fails
// after the stop's line, as it would from a stop inside the start.
void TestWindowSession::neverAnsweredConnectKeepsWindowLive() {
    tw::test::UnansweredListener silent;
    const tw::ControlModel& model = m_ctx->controls;
    typeAddress(QStringLiteral("ws://127.0.0.1:%1/").arg(silent.port()));
    PaintCounter counter;
    m_window->installEventFilter(&counter);
    int paintsWhileWaiting = -1;
    QTimer::singleShot(300, m_window.get(), [&] {
        counter.paints = 0;
        m_window->update();
    });
    QTimer::singleShot(700, m_window.get(), [&] {
        paintsWhileWaiting = counter.paints;
        click("按钮_停止");
    });
    QElapsedTimer clock;
    clock.start();
    click("按钮_连接");  // returns when the start is decided
    const qint64 took = clock.elapsed();
    m_window->removeEventFilter(&counter);
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    QVERIFY2(paintsWhileWaiting > 0, "the window did not paint during the connect");
    QTRY_VERIFY(loggedAndShown(model, logView(), QStringLiteral("ws_启动失败")));
    const QStringList lines = modelLines(model);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].endsWith(kSeparator + QStringLiteral("ws客户端关闭成功")));
    QVERIFY(lines[1].endsWith(kSeparator + QStringLiteral("ws_启动失败")));
}

// Scrolled up to read while a server ticks (five messages a second, two log
// lines each), the pane stays where the user put it for 10 s; scrolled back
// to its end it follows again. The keys go to the window, which hands them
// to the focused pane, as under a display.
void TestWindowSession::logStaysWhereScrolledWhileServerTicks() {
    tw::test::PeerProcess peer({tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--mode", "tick",
                                "--interval", "0.2", "--count", "100000", "--lifetime", "60"});
    const int port = peer.port();
    QVERIFY(port > 0);
    typeAddress(QStringLiteral("ws://127.0.0.1:%1/ticks").arg(port));
    click("按钮_连接");
    tw::qt::LogView* view = logView();
    QScrollBar* bar = view->verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() >= 5, 20000);  // more rows than the pane shows
    m_window->activateWindow();  // no window manager under a bare X server
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(QApplication::focusWidget(), view);
    QTest::keyClick(m_window->windowHandle(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(bar->value(), 0);
    const QString top = view->rowText(0);
    const qsizetype before = view->lineCount();
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 10000) {
        QTest::qWait(100);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(view->rowText(0), top);
    }
    QVERIFY2(view->lineCount() >= before + 60, qPrintable(QString::number(view->lineCount() - before)));
    QTest::keyClick(m_window->windowHandle(), Qt::Key_End, Qt::ControlModifier);
    for (int more = 0; more < 3; ++more) {
        const qsizetype now = view->lineCount();
        QTRY_VERIFY_WITH_TIMEOUT(view->lineCount() > now, 5000);
        QCOMPARE(bar->value(), bar->maximum());
    }
    click("按钮_停止");
}

QTEST_MAIN(TestWindowSession)
#include "tst_window_session.moc"
