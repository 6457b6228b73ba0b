// The client against an independent server with the settings it has out of
// the box (Python websockets: permessage-deflate on, keepalive pings every
// half second with a one-second time-out): what a new user meets first.
// Messages come back compressed and must show as they were sent; pings must
// be answered or the server drops the connection; fragmented messages must
// show every fragment; characters outside GBK must survive both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/hex.h"
#include "tests/support/program.h"
#include "tests/support/support.h"
#include "ws/connect.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::g;
using test::hexLine;
using test::PeerProcess;
using test::reply;
using test::waitFor;
using test::WsProgram;

const Text kReceived = gbk("事件_ws_收到消息");
std::string hexOf(const std::string& bytes) {
    return renderHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
const Text kContinuation = gbk("续包_Continuation");
const Text kPing = gbk("指令PING_Ping");

class OrdinaryServer : public ::testing::Test {
protected:
    // Connects to a websockets server run with its defaults in `mode`.
    void start(const std::string& mode = "echo") {
        peer = std::make_unique<PeerProcess>(std::vector<std::string>{
            test::pythonPath(), test::peerScript("ws_server.py"), "--lifetime", "60", "--defaults", "--mode", mode});
        ASSERT_GT(peer->port(), 0) << peer->output();
        ASSERT_TRUE(connectWs(t.ws, test::loopback("ws://", peer->port()), false));
        ASSERT_TRUE(waitFor([&] { return t.hasMessage(g("升级ws协议成功")); })) << peer->output();
        ASSERT_TRUE(peer->waitForOutput("EXTENSIONS permessage-deflate\n")) << peer->output();
        const auto all = t.messages();
        upgraded = static_cast<std::size_t>(std::find(all.begin(), all.end(), g("升级ws协议成功")) - all.begin()) + 1;
    }
    // The messages after the upgrade line, without the server's keepalive
    // pings (which come every half second, between any two messages).
    std::vector<Text> afterUpgrade() const {
        std::vector<Text> out;
        for (const Text& m : t.messages(upgraded)) {
            if (m == kPing && !out.empty() && out.back() == kReceived) {
                out.pop_back();
                continue;
            }
            out.push_back(m);
        }
        return out;
    }
    bool closed() const { return t.hasMessageStartingWith(g("事件_ws_断开连接  ")); }

    void sendText(const Text& text) {
        t.ws.controls.setText(ControlModel::kSendBox, text);
        ASSERT_TRUE(t.ws.controls.click(ControlModel::kSendTextButton));
    }
    void sendHex(const Text& hex) {
        t.ws.controls.setText(ControlModel::kSendBox, hex);
        ASSERT_TRUE(t.ws.controls.click(ControlModel::kSendBinaryButton));
    }

    WsProgram t;
    std::unique_ptr<PeerProcess> peer;
    std::size_t upgraded = 0;
};

// Regression: the compressed echo used to show the deflated bytes
// ("z?w??{2Rsr??" for 你好 hello).
TEST_F(OrdinaryServer, CompressedEchoOfChineseAndEmojiBothWays) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string utf8 = "你好 hello 😀 é ß ñ 𠀀";
    const Text text = utf8ToText(utf8);
    sendText(text);
    ASSERT_TRUE(peer->waitForOutput("RECV TEXT " + utf8 + "\n")) << peer->output();
    ASSERT_TRUE(waitFor([&] { return t.hasMessage(reply(text)); })) << peer->output();
    EXPECT_EQ(gbkToUtf8(text), utf8) << "the text box cannot hold the characters";
}

TEST_F(OrdinaryServer, CompressedBinaryEcho) {
    ASSERT_NO_FATAL_FAILURE(start());
    sendHex("01020304");
    ASSERT_TRUE(peer->waitForOutput("RECV BINARY 01020304\n")) << peer->output();
    ASSERT_TRUE(waitFor([&] { return t.hasMessage(hexLine("\x01\x02\x03\x04")); })) << peer->output();
    const std::string large = [] {
        std::string s;
        for (int i = 0; i < 4000; ++i) s.push_back(static_cast<char>("tidewell"[i % 8] + i % 3));
        return s;
    }();
    sendHex(renderHex(reinterpret_cast<const std::uint8_t*>(large.data()), large.size()));
    ASSERT_TRUE(waitFor([&] { return t.hasMessage(hexLine(large)); })) << peer->output();
}

// The server keeps its compression window across messages: each message is
// inflated with what the ones before it left.
TEST_F(OrdinaryServer, FiveCompressedMessagesShareOneWindow) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (int i = 0; i < 5; ++i) sendText(g("同一个窗口里的消息 the same words again and again #") + std::to_string(i));
    ASSERT_TRUE(waitFor([&] { return t.hasMessage(reply(g("同一个窗口里的消息 the same words again and again #4"))); }))
        << peer->output();
    std::vector<Text> replies;
    for (const Text& m : afterUpgrade())
        if (m.starts_with(reply(""))) replies.push_back(m);
    ASSERT_EQ(replies.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(replies[static_cast<std::size_t>(i)],
                  reply(g("同一个窗口里的消息 the same words again and again #") + std::to_string(i)));
}

// Regression: no pong was sent, so the server dropped the client after its
// first ping time-out. The server checks each pong's payload.
TEST_F(OrdinaryServer, PingsAnsweredAndTheConnectionHeld) {
    ASSERT_NO_FATAL_FAILURE(start("pingcheck"));
    EXPECT_TRUE(peer->waitForOutput("PONG " + hexOf("tw-check-1") + "\n")) << peer->output();
    EXPECT_TRUE(peer->waitForOutput("PONG \n")) << peer->output();
    std::string ramp;
    for (int i = 0; i < 125; ++i) ramp.push_back(static_cast<char>(i));
    EXPECT_TRUE(peer->waitForOutput("PONG " + hexOf(ramp) + "\n")) << peer->output();
    // Keepalive pings every half second, each with a one-second time-out:
    // three seconds are six of them.
    EXPECT_FALSE(waitFor([&] { return closed(); }, 3s)) << peer->output();
    sendText("still here");
    EXPECT_TRUE(waitFor([&] { return t.hasMessage(reply("still here")); })) << peer->output();
    EXPECT_FALSE(closed());
}

// Regression: everything after a message's first fragment was lost.
TEST_F(OrdinaryServer, FragmentedMessagesShowEveryFragment) {
    ASSERT_NO_FATAL_FAILURE(start("fragments"));
    // The package ends a message sent as a list of fragments with an empty
    // final continuation.
    const std::vector<Text> want{
        kReceived, reply("frag-one "), kReceived, kContinuation, reply("frag-two "), kReceived, kContinuation,
        reply("frag-three"), kReceived, kContinuation, reply(""),
        kReceived, hexLine("\x00\x41"s), reply("A"), kReceived, kContinuation, hexLine("\x42\xff"),
        reply(utf8ToText("\x42\xff")), kReceived, kContinuation, hexLine(""), reply(""),
        // 你 is cut between the two fragments: it shows whole where it ends.
        kReceived, reply("a"), kReceived, kContinuation, reply(g("你") + "b")};
    ASSERT_TRUE(waitFor([&] { return afterUpgrade().size() >= want.size(); })) << peer->output();
    const auto got = afterUpgrade();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << "line " << i << ": " << gbkToUtf8(got[i]);
}

}  // namespace
}  // namespace tw
