// The window's keys as a display delivers them: focus set by a click or by
// Tab, every key given to the window and passed down the focus chain to the
// focused widget, against the echo peer on loopback. On the xcb platform
// (under Xvfb) the clicks and keys are real X events made with xdotool; on
// any other platform they go in as the platform's input events to the
// window (QWindowSystemInterface, through QTest's QWindow functions), never
// straight to a widget.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>
#include <memory>

#include "app/context.h"
#include "app/program.h"
#include "app/qt/main_window.h"
#include "app/qt/start_wait.h"
#include "app/startup.h"
#include "tests/app/qt/window_program.h"
#include "tests/support/support.h"

using tw::qt::MainWindow;

namespace {

QString q(const tw::Text& gbkText) { return QString::fromUtf8(tw::gbkToUtf8(gbkText)); }

qsizetype logged(const tw::ControlModel& model, const QString& text) {
    return q(model.logText()).count(QStringLiteral("：  ") + text + QStringLiteral("\r\n"));
}

// Clicks and keys the way the platform gets them from a user.
class Keyboard {
public:
    explicit Keyboard(QWidget* window) : m_window(window) {
        m_real = QGuiApplication::platformName() == QLatin1String("xcb");
        if (m_real) m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    }
    bool real() const { return m_real; }
    bool ready() const { return !m_real || !m_xdotool.isEmpty(); }

    void click(QWidget* w) {
        const QPoint centre = w->rect().center();
        if (m_real) {
            // X counts device pixels (the screen at the origin).
            const QPoint at = (QPointF(w->mapToGlobal(centre)) * w->devicePixelRatioF()).toPoint();
            run({QStringLiteral("mousemove"), QString::number(at.x()),
                 QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
        } else {
            QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, w->mapTo(m_window, centre));
        }
    }
    // One key with modifiers; xdotool's name of it for the real display.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& xName) {
        if (m_real) {
            run({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), xName});
        } else {
            QTest::keyClick(m_window->windowHandle(), key, modifiers);
        }
    }
    // ASCII text, a key per character.
    void type(const QString& text) {
        if (m_real) {
            run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("2"), text});
        } else {
            for (const QChar c : text) QTest::keyClick(m_window->windowHandle(), c.toLatin1());
        }
    }

private:
    void run(const QStringList& args) {
        QProcess p;
        p.start(m_xdotool, args);
        QVERIFY2(p.waitForFinished(10000), "xdotool did not finish");
        QCOMPARE(p.exitCode(), 0);
    }

    QWidget* m_window;
    bool m_real = false;
    QString m_xdotool;
};

}  // namespace

class TestWindowKeys : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void enterInAddressBoxConnects_data();
    void enterInAddressBoxConnects();
    void typedAddressConnectsAsTyped();
    void sendBoxKeys();

private:
    // Clicks into the address box, selects what it holds and types over it.
    void typeAddress(const QString& address);
    void connectTo(int port, const QString& path);
    QComboBox* addressBox() const { return qobject_cast<QComboBox*>(m_window->control("组合框_ws地址")); }
    QPlainTextEdit* sendBox() const { return qobject_cast<QPlainTextEdit*>(m_window->control("编辑框_发送内容")); }

    std::unique_ptr<tw::AppContext> m_ctx;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<Keyboard> m_keys;
};

void TestWindowKeys::init() {
    m_ctx = std::make_unique<tw::AppContext>();
    QVERIFY(tw::test::startWindowProgram(*m_ctx, m_window));
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_keys = std::make_unique<Keyboard>(m_window.get());
    if (!m_keys->ready()) QSKIP("xdotool is not installed (scripts/setup.sh test installs it)");
    qInfo("platform %s, %s", qPrintable(QGuiApplication::platformName()),
          m_keys->real() ? "real X events" : "window input events");
}

void TestWindowKeys::cleanup() {
    m_keys.reset();
    tw::test::stopWindowProgram(m_ctx, m_window);
}

void TestWindowKeys::typeAddress(const QString& address) {
    m_keys->click(addressBox());
    QTRY_VERIFY(addressBox()->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == addressBox());
    m_keys->key(Qt::Key_A, Qt::ControlModifier, QStringLiteral("ctrl+a"));
    m_keys->type(address);
    QTRY_COMPARE(addressBox()->currentText(), address);
    QCOMPARE(q(m_ctx->controls.text("组合框_ws地址")), address);
}

void TestWindowKeys::connectTo(int port, const QString& path) {
    typeAddress(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path));
    m_keys->key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("Return"));
    QTRY_COMPARE_WITH_TIMEOUT(logged(m_ctx->controls, QStringLiteral("升级ws协议成功")), qsizetype(1), 10000);
}

void TestWindowKeys::enterInAddressBoxConnects_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("xName");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << QStringLiteral("Return");
    QTest::newRow("Enter, keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << QStringLiteral("KP_Enter");
}

// Enter and keypad Enter in the address box connect once, to what it shows.
void TestWindowKeys::enterInAddressBoxConnects() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, xName);
    tw::test::PeerProcess peer({tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--lifetime", "60"});
    const int port = peer.port();
    QVERIFY(port > 0);
    const QString address = QStringLiteral("ws://127.0.0.1:%1/enter").arg(port);
    typeAddress(address);
    m_keys->key(Qt::Key(key), Qt::KeyboardModifiers(modifiers), xName);
    QTRY_COMPARE_WITH_TIMEOUT(logged(m_ctx->controls, QStringLiteral("升级ws协议成功")), qsizetype(1), 10000);
    QVERIFY(peer.waitForOutput("CONNECT /enter"));
    QCOMPARE(logged(m_ctx->controls, QStringLiteral("事件_ws_连接成功")), qsizetype(1));  // one key, one connect
    QCOMPARE(addressBox()->currentText(), address);
}

// An item of the list that begins with what is typed is not completed
// into the box: the typed address connects.
void TestWindowKeys::typedAddressConnectsAsTyped() {
    tw::test::PeerProcess peer({tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--lifetime", "60"});
    const int port = peer.port();
    QVERIFY(port > 0);
    const QString typed = QStringLiteral("ws://127.0.0.1:%1/").arg(port);
    m_ctx->controls.addItem("组合框_ws地址", (typed + QStringLiteral("p12")).toStdString());
    m_window->flushPending();
    QTRY_COMPARE(addressBox()->count(), 9);
    typeAddress(typed);
    QCOMPARE(addressBox()->lineEdit()->selectedText(), QString());  // nothing completed after the caret
    m_keys->key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("Return"));
    QTRY_COMPARE_WITH_TIMEOUT(logged(m_ctx->controls, QStringLiteral("升级ws协议成功")), qsizetype(1), 10000);
    QVERIFY(peer.waitForOutput("CONNECT /\n"));
    QVERIFY(peer.output().find("/p12") == std::string::npos);
    QCOMPARE(addressBox()->currentText(), typed);
}

// In the send box: Tab and Shift+Tab leave it without typing anything,
// Ctrl+Tab types a tab character, Enter a line break, Ctrl+Enter sends.
void TestWindowKeys::sendBoxKeys() {
    tw::test::PeerProcess peer({tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--lifetime", "60"});
    const int port = peer.port();
    QVERIFY(port > 0);
    connectTo(port, QStringLiteral("/send"));

    QPlainTextEdit* box = sendBox();
    m_keys->click(box);
    QTRY_COMPARE(QApplication::focusWidget(), box);
    m_keys->key(Qt::Key_A, Qt::ControlModifier, QStringLiteral("ctrl+a"));
    m_keys->type(QStringLiteral("one"));
    QTRY_COMPARE(box->toPlainText(), QStringLiteral("one"));

    m_keys->key(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("Tab"));
    QTRY_COMPARE(QApplication::focusWidget(), m_window->control("按钮_发送消息"));
    QCOMPARE(box->toPlainText(), QStringLiteral("one"));
    m_keys->key(Qt::Key_Backtab, Qt::ShiftModifier, QStringLiteral("shift+Tab"));
    QTRY_COMPARE(QApplication::focusWidget(), box);
    m_keys->key(Qt::Key_Backtab, Qt::ShiftModifier, QStringLiteral("shift+Tab"));
    QTRY_COMPARE(QApplication::focusWidget(), m_window->control("按钮_停止"));
    QCOMPARE(box->toPlainText(), QStringLiteral("one"));

    // Back by Tab (focus puts the caret where it was: at the end).
    m_keys->key(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("Tab"));
    QTRY_COMPARE(QApplication::focusWidget(), box);
    box->moveCursor(QTextCursor::End);
    m_keys->key(Qt::Key_Tab, Qt::ControlModifier, QStringLiteral("ctrl+Tab"));
    m_keys->type(QStringLiteral("two"));
    m_keys->key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("Return"));
    m_keys->type(QStringLiteral("three"));
    QTRY_COMPARE(box->toPlainText(), QStringLiteral("one\ttwo\nthree"));
    QCOMPARE(QApplication::focusWidget(), box);

    m_keys->key(Qt::Key_Return, Qt::ControlModifier, QStringLiteral("ctrl+Return"));
    // The event loop turns while waiting: real keys arrive through it.
    QTRY_VERIFY2_WITH_TIMEOUT(peer.output().find("RECV TEXT one\ttwo\\r\\nthree\n") != std::string::npos,
                              peer.output().c_str(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(logged(m_ctx->controls, QStringLiteral("服务器返回消息成功: one\ttwo\r\nthree")),
                              qsizetype(1), 10000);
    QCOMPARE(box->toPlainText(), QStringLiteral("one\ttwo\nthree"));  // Ctrl+Enter adds no line break
    const std::string out = peer.output();
    std::size_t received = 0;
    for (std::size_t at = out.find("RECV TEXT"); at != std::string::npos; at = out.find("RECV TEXT", at + 1))
        ++received;
    QCOMPARE(received, std::size_t{1});
}

QTEST_MAIN(TestWindowKeys)
#include "tst_window_keys.moc"
