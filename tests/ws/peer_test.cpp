// The client against an independent WebSocket server (Python websockets),
// plain and over TLS with a test certificate authority.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "tests/support/program.h"
#include "tests/support/support.h"
#include "ws/connect.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using test::g;
using test::PeerProcess;
using test::reply;
using test::TestCa;
using test::waitFor;
using test::WsProgram;


std::vector<std::string> peerArgs(std::vector<std::string> extra) {
    std::vector<std::string> argv{test::pythonPath(), test::peerScript("ws_server.py"), "--lifetime", "60"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// Echoes a GBK message typed into the send box and waits for it to come back.
void expectEcho(WsProgram& t, PeerProcess& peer, const Text& message) {
    auto& controls = t.ws.controls;
    controls.setText("编辑框_发送内容", message);
    ASSERT_TRUE(controls.click("按钮_发送消息"));
    ASSERT_TRUE(waitFor([&] { return t.hasMessage(reply(message)); })) << peer.output();
    EXPECT_TRUE(peer.waitForOutput("RECV TEXT " + gbkToUtf8(message)));
}

TEST(IndependentServer, ConnectUpgradeAndChineseEcho) {
    PeerProcess peer(peerArgs({}));
    const int port = peer.port();
    ASSERT_GT(port, 0) << peer.output();
    WsProgram t;
    t.ws.controls.setText("组合框_ws地址", "ws://127.0.0.1:" + std::to_string(port) + "/echo?room=1");
    ASSERT_TRUE(t.ws.controls.click("按钮_连接"));
    ASSERT_TRUE(waitFor([&] { return t.hasMessage(g("升级ws协议成功")); })) << peer.output();
    EXPECT_TRUE(peer.waitForOutput("CONNECT /echo?room=1"));
    expectEcho(t, peer, g("你好，世界！中文消息"));

    // Binary echo: the hex line and the text around the zero byte.
    t.ws.controls.setText("编辑框_发送内容", "e4bda000e5a5bd");
    ASSERT_TRUE(t.ws.controls.click("按钮_发送binary字节消息"));
    ASSERT_TRUE(waitFor([&] { return t.hasMessage(reply(g("你好"))); })) << peer.output();
    EXPECT_TRUE(t.hasMessage(g("服务器返回消息成功: 十六进制数据: e4bda000e5a5bd")));

    ASSERT_TRUE(t.ws.controls.click("按钮_停止"));
    ASSERT_TRUE(waitFor([&] { return t.hasMessageStartingWith(g("事件_ws_断开连接  ")); }));
    EXPECT_TRUE(t.hasMessage(g("ws客户端关闭成功")));
}

TEST(IndependentServer, ServerPingAndCloseFrameAreLogged) {
    PeerProcess pinger(peerArgs({"--mode", "ping"}));
    PeerProcess closer(peerArgs({"--mode", "close"}));
    ASSERT_GT(pinger.port(), 0) << pinger.output();
    ASSERT_GT(closer.port(), 0) << closer.output();
    WsProgram t;
    ASSERT_TRUE(connectWs(t.ws, "ws://127.0.0.1:" + std::to_string(pinger.port()) + "/", false));
    ASSERT_TRUE(waitFor([&] { return t.hasMessage(g("指令PING_Ping")); })) << pinger.output();

    const auto mark = t.messages().size();
    ASSERT_TRUE(connectWs(t.ws, "ws://127.0.0.1:" + std::to_string(closer.port()) + "/", false));
    // The pinger's connection closes when it is replaced; then the closer
    // upgrades, sends its close frame, and the client closes.
    const Text closeLine = g("事件_ws_断开连接  ");
    auto closerLines = [&] {
        const auto m = t.messages(mark);
        const auto up = std::find(m.begin(), m.end(), g("升级ws协议成功"));
        return up == m.end() ? std::vector<Text>{} : std::vector<Text>(up, m.end());
    };
    ASSERT_TRUE(waitFor([&] {
        const auto m = closerLines();
        return !m.empty() && m.back().starts_with(closeLine);
    })) << closer.output();
    const auto m = closerLines();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[1], g("事件_ws_收到消息"));
}

// Points the system trust store at the test root for one test.
class TrustStore {
public:
    explicit TrustStore(const std::string& file) {
        if (const char* old = std::getenv("SSL_CERT_FILE")) m_old = old;
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~TrustStore() {
        if (m_old)
            ::setenv("SSL_CERT_FILE", m_old->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
    }

private:
    std::optional<std::string> m_old;
};

class SecureServer : public ::testing::Test {
protected:
    test::TempDir dir;
    TestCa ca{dir.path()};
    TrustStore trust{ca.rootFile()};

    std::unique_ptr<PeerProcess> start(TestCa::Leaf leaf) {
        const auto files = ca.leaf(leaf);
        return std::make_unique<PeerProcess>(peerArgs({"--cert", files.chain, "--key", files.key}));
    }
};

TEST_F(SecureServer, VerifiedChainUpgradesAndEchoes) {
    auto peer = start(TestCa::Leaf::Valid);
    const int port = peer->port();
    ASSERT_GT(port, 0) << peer->output();
    // By address, then by name; the second connect replaces the open TLS
    // connection of the first.
    WsProgram t;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const auto mark = t.logSize();
        ASSERT_TRUE(connectWs(t.ws, std::string("wss://") + host + ":" + std::to_string(port) + "/tls", false));
        ASSERT_TRUE(waitFor([&] { return t.countSince(mark, g("升级ws协议成功")) == 1; })) << peer->output();
        expectEcho(t, *peer, g("加密的你好") + host);
    }
    EXPECT_TRUE(peer->waitForOutput("CONNECT /tls"));
}

// A certificate that fails verification ends in the close line: no handshake
// line, no upgrade, no hang.
class RejectedCertificate : public SecureServer, public ::testing::WithParamInterface<TestCa::Leaf> {};

TEST_P(RejectedCertificate, EndsInTheCloseLine) {
    auto peer = start(GetParam());
    const int port = peer->port();
    ASSERT_GT(port, 0) << peer->output();
    WsProgram t;
    EXPECT_TRUE(connectWs(t.ws, "wss://127.0.0.1:" + std::to_string(port) + "/", false));
    ASSERT_TRUE(waitFor([&] { return t.hasMessageStartingWith(g("事件_ws_断开连接  ")); }, 15s)) << peer->output();
    EXPECT_TRUE(t.hasMessage(g("事件_ws_连接成功")));
    EXPECT_FALSE(t.hasMessage(g("事件_ws_握手")));
    EXPECT_FALSE(t.hasMessage(g("升级ws协议成功")));
    EXPECT_EQ(peer->output().find("CONNECT"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Leaves, RejectedCertificate,
                         ::testing::Values(TestCa::Leaf::WrongHost, TestCa::Leaf::SelfSigned,
                                           TestCa::Leaf::Expired, TestCa::Leaf::UntrustedRoot,
                                           TestCa::Leaf::ClientOnlyEku),
                         [](const auto& info) {
                             switch (info.param) {
                                 case TestCa::Leaf::WrongHost: return "WrongHost";
                                 case TestCa::Leaf::SelfSigned: return "SelfSigned";
                                 case TestCa::Leaf::Expired: return "Expired";
                                 case TestCa::Leaf::UntrustedRoot: return "UntrustedRoot";
                                 case TestCa::Leaf::ClientOnlyEku: return "ClientOnlyEku";
                                 default: return "Other";
                             }
                         });

}  // namespace
}  // namespace tw
