// The window reaching servers as the terminal front end does: the proxy
// variables of the environment and IPv6 literals typed into the address
// box, through the window's own widgets, against loopback peers. Offscreen.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The separator in front and the CR LF behind pin the match to the whole text part of one finished
// line, so a longer message that merely contains the text does not count.
bool logged(const tw::ControlModel& model, const QString& text) {
    return q(model.logText()).contains(QStringLiteral("：  ") + text + QStringLiteral("\r\n"));
}

// Two lower-case digits a byte, high half first: "CO" gives "434f". The loop variable is unsigned
// so that bytes from 0x80 up cannot index the table with a negative number.
std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

int proxiedRequests(const tw::test::PeerProcess& proxy) {
    int n = 0;
    const std::string out = proxy.output();
    // The step of 6 is the length of "PROXY ", so each search starts just behind the last hit.
    for (std::size_t at = 0; (at = out.find("PROXY ", at)) != std::string::npos; at += 6) ++n;
    return n;
}


}  // namespace

// Qt Test runs init() and cleanup() around every test and every data row, so each row gets its own
// context and window.
class TestWindowReach : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void proxyVariables_data();
    void proxyVariables();
    void ipv6Literal();

private:
    void connectTo(const QString& address);
    // Declared before the window, so on destruction the window goes first.
    std::unique_ptr<tw::AppContext> m_ctx;
    std::unique_ptr<MainWindow> m_window;
};

void TestWindowReach::init() {
    m_ctx = std::make_unique<tw::AppContext>();
    QVERIFY(tw::test::startWindowProgram(*m_ctx, m_window));
}

void TestWindowReach::cleanup() {
    tw::test::stopWindowProgram(m_ctx, m_window);
    // The environment belongs to the whole process: an http_proxy left over from the first row
    // would send the https_proxy row through a proxy and break its expected count of 0.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}) qunsetenv(name);
}

// The address typed into the combo box, then 连接 clicked.
void TestWindowReach::connectTo(const QString& address) {
    auto* combo = qobject_cast<QComboBox*>(m_window->control("组合框_ws地址"));
    QVERIFY(combo);
    combo->setFocus();
    // Clears whatever the box already holds, as keyClicks would otherwise add to it.
    combo->lineEdit()->selectAll();
    QTest::keyClick(combo->lineEdit(), Qt::Key_Delete);
    QTest::keyClicks(combo->lineEdit(), address);
    auto* connect = qobject_cast<QPushButton*>(m_window->control("按钮_连接"));
    QVERIFY(connect);
    QTest::mouseClick(connect, Qt::LeftButton);
}

void TestWindowReach::proxyVariables_data() {
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<bool>("throughProxy");
    QTest::newRow("http_proxy") << QByteArray("http_proxy") << QByteArray() << true;
    QTest::newRow("all_proxy") << QByteArray("all_proxy") << QByteArray() << true;
    QTest::newRow("https_proxy is for wss only") << QByteArray("https_proxy") << QByteArray() << false;
    QTest::newRow("no_proxy names the host") << QByteArray("http_proxy") << QByteArray("localhost,127.0.0.1")
                                             << false;
}

void TestWindowReach::proxyVariables() {
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, noProxy);
    QFETCH(bool, throughProxy);
    tw::test::PeerProcess peer({tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--lifetime", "60"});
    QVERIFY(peer.port() > 0);
    tw::test::PeerProcess proxy({tw::test::pythonPath(), tw::test::peerScript("http_proxy.py"), "--lifetime", "60"});
    QVERIFY(proxy.port() > 0);
    // init() has already started the program, so the proxied rows pass only if the variable is
    // read after start-up.
    qputenv(variable.constData(), QByteArray("http://127.0.0.1:") + QByteArray::number(proxy.port()));
    if (!noProxy.isEmpty()) qputenv("no_proxy", noProxy);

    connectTo(QStringLiteral("ws://127.0.0.1:%1/window").arg(peer.port()));
    QTRY_VERIFY_WITH_TIMEOUT(logged(m_ctx->controls, QStringLiteral("升级ws协议成功")), 10000);
    QVERIFY(peer.waitForOutput("CONNECT /window"));
    // Counted once the peer has seen the connection, so a 0 means it came directly and not that
    // the proxy is still to be asked.
    QCOMPARE(proxiedRequests(proxy), throughProxy ? 1 : 0);
    // The proxy prints requests in hex, so the expected text is encoded too: "CONNECT" becomes
    // 434f4e4e454354.
    if (throughProxy)
        QVERIFY(proxy.output().find("PROXY " + hexOf("CONNECT 127.0.0.1:" + std::to_string(peer.port()))) !=
                std::string::npos);
}

void TestWindowReach::ipv6Literal() {
    if (!tw::test::haveIpv6Loopback()) QSKIP("no IPv6 loopback (::1) on this machine");
    tw::test::PeerProcess peer({tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--lifetime", "60",
                                "--host", "::1", "--show-host"});
    QVERIFY(peer.port() > 0);
    // The brackets keep the colons of the address apart from the one before the port.
    connectTo(QStringLiteral("ws://[::1]:%1/v6").arg(peer.port()));
    QTRY_VERIFY_WITH_TIMEOUT(logged(m_ctx->controls, QStringLiteral("升级ws协议成功")), 10000);
    // The closing line break makes the port match in full: 5000 would not pass for 50001.
    QVERIFY(peer.waitForOutput("CONNECT /v6\nHOST [::1]:" + std::to_string(peer.port()) + "\n"));
}

QTEST_MAIN(TestWindowReach)
#include "tst_window_reach.moc"
