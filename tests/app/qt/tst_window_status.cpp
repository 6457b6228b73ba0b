// The status line under the log pane: what a connection came to and why,
// in the terminal front end's words, against loopback servers (refused,
// unknown host, a connect that times out, a certificate that does not
// verify, a 404, the server's close frame, a connection dropped or reset
// without one, the echo peer), and what was sent. The log keeps its own
// lines. Offscreen.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/context.h"
#include "app/program.h"
#include "app/qt/connection_status.h"
#include "app/qt/log_view.h"
#include "app/qt/main_window.h"
#include "app/qt/start_wait.h"
#include "app/startup.h"
#include "tests/app/qt/window_program.h"
#include "tests/support/support.h"

using tw::qt::MainWindow;
using tw::test::RawConn;
using tw::test::RawServer;
using namespace std::chrono_literals;

namespace {

QString q(const tw::Text& gbkText) { return QString::fromUtf8(tw::gbkToUtf8(gbkText)); }

const QString kDash = QStringLiteral(" \u2014 ");

bool logged(const tw::ControlModel& model, const QString& text) {
    return q(model.logText()).contains(QStringLiteral("：  ") + text);
}

// A server that upgrades, then runs `after` on the connection.
std::unique_ptr<RawServer> upgradingServer(std::function<void(RawConn&)> after) {
    return std::make_unique<RawServer>([after = std::move(after)](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        after(conn);
    });
}

enum class Failure { Refused, UnknownHost, TimedOut, BadCertificate, NotFound, ServerClose, Dropped, Reset };

}  // namespace

Q_DECLARE_METATYPE(Failure)

class TestWindowStatus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void startsWithNoConnection();
    void failureShowsItsReason_data();
    void failureShowsItsReason();
    void statesAndSends();
    void statusLineUnderTheLogPane();

private:
    void connectTo(const QString& address);
    void click(const char* button);
    QString status() const { return m_window->statusText(); }

    std::unique_ptr<tw::AppContext> m_ctx;
    std::unique_ptr<tw::qt::ConnectionStatus> m_status;
    std::unique_ptr<MainWindow> m_window;
};

// The program's order: the status observer with the context, the window,
// the connect's wait, the handlers, the created event.
void TestWindowStatus::init() {
    m_ctx = std::make_unique<tw::AppContext>();
    m_status = std::make_unique<tw::qt::ConnectionStatus>(m_ctx->controls);
    m_ctx->ws.observer = m_status.get();
    QVERIFY(tw::test::startWindowProgram(*m_ctx, m_window,
                                         [this](MainWindow& window) { window.showStatusOf(m_status.get()); }));
}

void TestWindowStatus::cleanup() {
    tw::test::stopWindowProgram(m_ctx, m_window);
    m_status.reset();
}

void TestWindowStatus::connectTo(const QString& address) {
    m_window->typeInto("组合框_ws地址", address.toStdString());
    click("按钮_连接");
}

void TestWindowStatus::click(const char* button) {
    auto* b = qobject_cast<QPushButton*>(m_window->control(button));
    QVERIFY2(b && b->isVisible(), button);
    QTest::mouseClick(b, Qt::LeftButton);
}

void TestWindowStatus::startsWithNoConnection() {
    QCOMPARE(status(), QStringLiteral("not connected"));
    QCOMPARE(m_window->statusLine()->text(), QStringLiteral("not connected"));
}

void TestWindowStatus::failureShowsItsReason_data() {
    QTest::addColumn<Failure>("failure");
    QTest::newRow("refused") << Failure::Refused;
    QTest::newRow("unknown host") << Failure::UnknownHost;
    QTest::newRow("timed out") << Failure::TimedOut;
    QTest::newRow("certificate for another host") << Failure::BadCertificate;
    QTest::newRow("404") << Failure::NotFound;
    QTest::newRow("server closes with 4001 go away") << Failure::ServerClose;
    QTest::newRow("server drops the connection, no close frame") << Failure::Dropped;
    QTest::newRow("server resets the connection") << Failure::Reset;
}

// Each failure: its reason in the status line (and the whole of it shown
// where it fits), while the log says what it always said.
void TestWindowStatus::failureShowsItsReason() {
    QFETCH(Failure, failure);
    std::unique_ptr<RawServer> server;
    std::unique_ptr<tw::test::UnansweredListener> silent;
    std::unique_ptr<tw::test::TempDir> dir;
    std::unique_ptr<tw::test::PeerProcess> peer;
    QString expected, logLine;
    bool prefixOnly = false;
    switch (failure) {
        case Failure::Refused: {
            const int port = tw::test::unusedLoopbackPort();
            connectTo(QStringLiteral("ws://127.0.0.1:%1/").arg(port));
            expected = QStringLiteral("failed") + kDash +
                       QStringLiteral("cannot connect to 127.0.0.1:%1: connection refused").arg(port);
            logLine = QStringLiteral("ws_启动失败");
            break;
        }
        case Failure::UnknownHost:
            // .invalid never resolves (RFC 6761).
            connectTo(QStringLiteral("ws://tidewell-test.invalid/"));
            expected = QStringLiteral("failed") + kDash +
                       QStringLiteral("cannot connect to tidewell-test.invalid:80: unknown host");
            prefixOnly = true;  // the resolver may add its own words in brackets
            logLine = QStringLiteral("ws_启动失败");
            break;
        case Failure::TimedOut:
            silent = std::make_unique<tw::test::UnansweredListener>();
            connectTo(QStringLiteral("ws://127.0.0.1:%1/").arg(silent->port()));  // returns after the wait
            expected = QStringLiteral("failed") + kDash +
                       QStringLiteral("cannot connect to 127.0.0.1:%1: timed out").arg(silent->port());
            logLine = QStringLiteral("ws_启动失败");
            break;
        case Failure::BadCertificate: {
            dir = std::make_unique<tw::test::TempDir>();
            tw::test::TestCa ca(dir->path());
            const auto leaf = ca.leaf(tw::test::TestCa::Leaf::WrongHost);
            ::setenv("SSL_CERT_FILE", ca.rootFile().c_str(), 1);
            peer = std::make_unique<tw::test::PeerProcess>(std::vector<std::string>{
                tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--cert", leaf.chain, "--key", leaf.key,
                "--lifetime", "60"});
            QVERIFY(peer->port() > 0);
            connectTo(QStringLiteral("wss://127.0.0.1:%1/").arg(peer->port()));
            expected = QStringLiteral("failed") + kDash +
                       QStringLiteral("TLS handshake failed: IP address mismatch (certificate subject: ");
            prefixOnly = true;
            logLine = QStringLiteral("事件_ws_断开连接  2  ");
            break;
        }
        case Failure::NotFound:
            server = std::make_unique<RawServer>([](RawConn& conn) {
                conn.readHead();
                conn.write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                conn.readUntilClosed(20s);
            });
            connectTo(QStringLiteral("ws://127.0.0.1:%1/nothing-here").arg(server->port()));
            expected = QStringLiteral("failed") + kDash +
                       QStringLiteral("the server did not upgrade the connection: HTTP/1.1 404 Not Found");
            logLine = QStringLiteral("事件_ws_握手");  // the server keeps the connection open
            break;
        case Failure::ServerClose:
            server = upgradingServer([](RawConn& conn) {
                conn.write(tw::test::wsFrame(0x88, std::string("\x0f\xa1", 2) + "go away"));
                conn.readUntilClosed(20s);
            });
            connectTo(QStringLiteral("ws://127.0.0.1:%1/").arg(server->port()));
            expected = QStringLiteral("closed") + kDash +
                       QStringLiteral("the server closed the connection: code 4001, reason 'go away'");
            logLine = QStringLiteral("事件_ws_断开连接");
            break;
        case Failure::Dropped:
        case Failure::Reset: {
            const bool reset = failure == Failure::Reset;
            server = upgradingServer([reset](RawConn& conn) {
                conn.readExact(1, 300ms);  // the upgrade is read by then
                reset ? conn.reset() : conn.close();
            });
            connectTo(QStringLiteral("ws://127.0.0.1:%1/").arg(server->port()));
            expected = QStringLiteral("closed") + kDash +
                       (reset ? QStringLiteral("receiving failed: Connection reset by peer")
                              : QStringLiteral("the server ended the TCP connection"));
            logLine = QStringLiteral("事件_ws_断开连接  4  ");
            break;
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(prefixOnly ? status().startsWith(expected) : status() == expected, 20000);
    if (failure == Failure::BadCertificate) {
        QVERIFY2(status().endsWith(QStringLiteral("CN=wrong.example)")), qPrintable(status()));
        ::unsetenv("SSL_CERT_FILE");
    }
    QTRY_VERIFY2_WITH_TIMEOUT(logged(m_ctx->controls, logLine), qPrintable(q(m_ctx->controls.logText())), 20000);
    // What the line shows is the reason, cut only where it does not fit.
    const QString shown = m_window->statusLine()->text();
    QVERIFY2(shown == status() || (shown.endsWith(u'\u2026') && status().startsWith(shown.chopped(1))),
             qPrintable(shown));
    QCOMPARE(m_window->statusLine()->toolTip(), status());
    // Nothing later replaces the reason with a plain "closed".
    QTest::qWait(200);
    QVERIFY2(prefixOnly ? status().startsWith(expected) : status() == expected, qPrintable(status()));
}

// Through a session with the echo peer: connecting, upgraded, each send
// with its bytes (the hex rule's bytes, not the typed digits), a send after
// the stop refused.
void TestWindowStatus::statesAndSends() {
    tw::test::PeerProcess peer({tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--lifetime", "60"});
    const int port = peer.port();
    QVERIFY(port > 0);
    // The address as typed, but for its password.
    connectTo(QStringLiteral("ws://user:secret@127.0.0.1:%1/status").arg(port));
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("upgraded") + kDash +
                                            QStringLiteral("ws://***@127.0.0.1:%1/status").arg(port),
                              10000);

    auto* sendBox = qobject_cast<QPlainTextEdit*>(m_window->control("编辑框_发送内容"));
    sendBox->setPlainText(QStringLiteral("48 65 6c"));
    click("按钮_发送binary字节消息");
    QTRY_COMPARE(status(), QStringLiteral("upgraded") + kDash + QStringLiteral("sent 4 bytes: 48 06 05 6c"));
    QVERIFY(peer.waitForOutput("RECV BINARY 4806056c"));

    sendBox->setPlainText(QStringLiteral("48656c6c6f"));
    click("按钮_发送binary字节消息");
    QTRY_COMPARE(status(), QStringLiteral("upgraded") + kDash + QStringLiteral("sent 5 bytes: 48 65 6c 6c 6f"));

    sendBox->setPlainText(QStringLiteral("你好"));  // UTF-8: six bytes
    click("按钮_发送消息");
    QTRY_COMPARE(status(), QStringLiteral("upgraded") + kDash + QStringLiteral("sent 6 bytes of text"));
    QVERIFY(peer.waitForOutput("RECV TEXT 你好"));

    // A long binary message shows its first bytes.
    sendBox->setPlainText(QString(200, u'a'));
    click("按钮_发送binary字节消息");
    QTRY_VERIFY(status().startsWith(QStringLiteral("upgraded") + kDash + QStringLiteral("sent 100 bytes: aa aa")));
    QVERIFY(status().endsWith(QStringLiteral(" aa ...")));

    // 停止 sends a close frame; the peer's answer is the stop's.
    click("按钮_停止");
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("closed") + kDash +
                                            QStringLiteral("stopped; the server answered the close: code 1000"),
                              10000);
    QVERIFY(peer.waitForOutput("CLOSED 1000"));
    click("按钮_发送消息");
    QTRY_COMPARE(status().section(kDash, 1), QStringLiteral("nothing sent: no open connection"));
    QVERIFY(logged(m_ctx->controls, QStringLiteral("客户端发送消息失败")));
}

// The line takes the bottom of the log pane's place at every size: the
// pane and the line together fill the rectangle the pane had alone.
void TestWindowStatus::statusLineUnderTheLogPane() {
    for (const QSize client : {QSize(1433, 660), QSize(1800, 1000), QSize(1280, 600)}) {
        m_window->setClientSize(client);
        QCoreApplication::processEvents();
        const QRect pane = m_window->logView()->geometry();
        const QRect line = m_window->statusLine()->geometry();
        QCOMPARE(line.left(), pane.left());
        QCOMPARE(line.width(), pane.width());
        QCOMPARE(line.top(), pane.bottom() + 1 + tw::qt::kStatusLineGap);
        QVERIFY(m_window->rect().contains(line));
        QVERIFY(m_window->statusLine()->isVisible());
        QVERIFY(m_window->statusLine()->fontMetrics().height() <= m_window->statusLine()->contentsRect().height());
    }
}

QTEST_MAIN(TestWindowStatus)
#include "tst_window_status.moc"
