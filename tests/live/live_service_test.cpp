// The Bilibili monitor end to end against a fake live service on loopback:
// the HTTPS room configuration (a Python server with the test CA), and a
// WebSocket endpoint that checks the join packet byte for byte, answers it,
// records heartbeats and sends comment messages. Also the Douyu and
// Pinduoduo presets against a local wss server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/context.h"
#include "core/hex.h"
#include "app/program.h"
#include "app/startup.h"
#include "live/bilibili.h"
#include "live/presets.h"
#include "tests/live/fake_live_service.h"
#include "tests/live/live_fixtures.h"
#include "tests/live/log_capture.h"
#include "tests/support/support.h"
#include "ws/send.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using test::brotliBatch;
using test::danmuPacket;
using test::FakeLiveService;
using test::joinReply;
using test::livePacket;
using test::PeerProcess;
using test::TestCa;
using test::waitFor;
using test::zlibBatch;

// The test CA is made once; SSL_CERT_FILE points at its root for the whole
// process (set before any thread of the tests runs).
class TrustedTestCa : public ::testing::Environment {
public:
    void SetUp() override {
        dir = std::make_unique<test::TempDir>();
        ca = std::make_unique<TestCa>(dir->path());
        leaf = ca->leaf(TestCa::Leaf::Valid);
        ::setenv("SSL_CERT_FILE", ca->rootFile().c_str(), 1);
    }
    void TearDown() override {
        ca.reset();
        dir.reset();
    }
    static inline std::unique_ptr<test::TempDir> dir;
    static inline std::unique_ptr<TestCa> ca;
    static inline TestCa::Files leaf;
};
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TrustedTestCa);

const char* kMonitorButton = "按钮_哔哩哔哩弹屏一键监控";

std::string hex(const std::string& s) { return renderHex(Bytes(s.begin(), s.end())); }

// What the join packet must be for a body.
std::string joinPacketFor(const std::string& body) {
    std::string p = livePacket(1, 7, body);
    return p;  // length, header 16, version 1, operation 7, sequence 1, body
}

std::unique_ptr<PeerProcess> startConfigServer(const std::string& body) {
    return std::make_unique<PeerProcess>(std::vector<std::string>{
        test::pythonPath(), std::string(TIDEWELL_TEST_DIR) + "/config_server.py", "--cert",
        TrustedTestCa::leaf.chain, "--key", TrustedTestCa::leaf.key, "--body", body, "--lifetime", "120"});
}

class LiveServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx.ws.messageBuffer.init();
        ctx.ws.clientWrapper.setCallbackUser(&ctx);
        installLiveMonitor(ctx.live);
        runtime = ctx.live.runtime;
        ctx.controls.setText("编辑框_房间ID", "22296232");
    }
    void TearDown() override {
        exitCleanup(ctx);
        EXPECT_TRUE(waitFor([&] { return runtime->threadsRunning() == 0; }));
    }
    void useConfig(PeerProcess& config) {
        int port = config.port();
        ASSERT_GT(port, 0) << config.output();
        ctx.live.settings.bilibiliRoomConfigUrl =
            "https://127.0.0.1:" + std::to_string(port) + "/room/v1/Danmu/getConf?room_id=";
    }
    void useService(FakeLiveService& service) { ctx.live.settings.bilibiliDanmakuEndpoint = service.endpoint(); }
    bool logged(const char* utf8) const { return log.contains(gbk(utf8)); }

    AppContext ctx;
    test::LogCapture log{ctx.controls};
    std::shared_ptr<live::LiveRuntime> runtime;
};

const std::string kConfig = R"({"code":0,"data":{"token":"tok-ABC/+="}})";
const std::string kJoinBody =
    R"({"code":0,"data":{"token":"tok-ABC/+="},"uid":0,"roomid":22296232,"protover":2,"platform":"web",)"
    R"("clientver":"1.13.1","type":2,"key":"tok-ABC/+="})";

TEST_F(LiveServiceTest, JoinsWithTheRoomTokenThenDecodesEveryKindOfMessage) {
    auto config = startConfigServer(kConfig);
    useConfig(*config);
    const std::vector<std::string> messages = {
        joinReply("0"),
        danmuPacket("alice", "hello"),
        danmuPacket("a", "1") + danmuPacket("b", "2"),
        zlibBatch(danmuPacket("z1", "压缩") + danmuPacket("z2", "two") + danmuPacket("z3", "three")),
        brotliBatch(danmuPacket("br", "otli")),
        danmuPacket("t", "kept") + danmuPacket("cut", "off").substr(0, 40),
        danmuPacket("last", "one"),
    };
    FakeLiveService service(1, [&](int, const std::string&) { return messages; });
    useService(service);

    ASSERT_TRUE(ctx.controls.click(kMonitorButton));
    EXPECT_EQ(ctx.ws.liveMode.load(), ws::LiveMode::Bilibili);
    EXPECT_EQ(ctx.controls.text("组合框_ws地址"), service.endpoint());

    ASSERT_TRUE(waitFor([&] { return logged("last:one\r\n"); }, 20s)) << config->output();
    EXPECT_TRUE(config->waitForOutput("GET /room/v1/Danmu/getConf?room_id=22296232&platform=pc&player=web\n"))
        << config->output();

    // The join: one masked binary frame holding the packet, byte for byte.
    auto conn = service.connection(0);
    ASSERT_EQ(conn.joins.size(), 1u);
    const auto& join = conn.joins[0];
    EXPECT_EQ(join.first, 0x82);
    EXPECT_TRUE(join.masked);
    EXPECT_EQ(join.mask, FRAME_MASK_KEY);
    EXPECT_EQ(hex(join.payload), hex(joinPacketFor(kJoinBody)));
    EXPECT_EQ(join.payload.substr(0, 16),
              std::string("\0\0\0", 3) + static_cast<char>(16 + kJoinBody.size()) +
                  std::string("\0\x10\0\x01\0\0\0\x07\0\0\0\x01", 12));
    EXPECT_EQ(ctx.live.liveToken, "tok-ABC/+=");

    // Comments in order, compressed batches included, the cut-off packet lost.
    std::vector<Text> comments;
    for (auto& m : log.messages())
        if (m.size() >= 2 && m.compare(m.size() - 2, 2, "\r\n") == 0) comments.push_back(m);
    std::vector<Text> expected;
    for (const char* line : {"alice:hello", "a:1", "b:2", "z1:压缩", "z2:two", "z3:three", "br:otli", "t:kept",
                             "last:one"})
        expected.push_back(gbk(line) + "\r\n");
    EXPECT_EQ(comments, expected);
    // Mode 1 renders no hex lines.
    for (auto& m : log.messages()) EXPECT_EQ(m.find(gbk("十六进制数据")), Text::npos) << m;

    // The join reply started one heartbeat thread; its first heartbeat went at once.
    ASSERT_TRUE(waitFor([&] { return service.heartbeats(0) >= 1; }));
    EXPECT_EQ(runtime->threadsStarted(), 1);
    auto hb = service.connection(0).heartbeats[0];
    EXPECT_EQ(hb.first, 0x82);
    EXPECT_EQ(hb.mask, FRAME_MASK_KEY);
    EXPECT_EQ(hex(hb.payload), live::BILIBILI_HEARTBEAT_PACKET);
    EXPECT_EQ(hb.payload.size(), 31u);
}

TEST_F(LiveServiceTest, RejectedJoinStartsNoHeartbeat) {
    auto config = startConfigServer(kConfig);
    useConfig(*config);
    FakeLiveService service(1, [](int, const std::string&) {
        return std::vector<std::string>{joinReply("-101"), danmuPacket("after", "reply")};
    });
    useService(service);
    ASSERT_TRUE(ctx.controls.click(kMonitorButton));
    // The comment after the reply is decoded after it, on the same thread.
    ASSERT_TRUE(waitFor([&] { return logged("after:reply\r\n"); }, 20s)) << config->output();
    EXPECT_EQ(runtime->threadsStarted(), 0);
    EXPECT_EQ(service.heartbeats(0), 0u);
}

struct JoinFailureCase {
    const char* name;
    std::optional<std::string> config;  // nullopt: nothing listens
    const char* room;
    std::string body;  // the join body expected
};
void PrintTo(const JoinFailureCase& c, std::ostream* os) { *os << c.name; }

class JoinFailures : public LiveServiceTest, public ::testing::WithParamInterface<JoinFailureCase> {};

TEST_P(JoinFailures, JoinIsSentAllTheSame) {
    const auto& c = GetParam();
    std::unique_ptr<PeerProcess> config;
    if (c.config) {
        config = startConfigServer(*c.config);
        useConfig(*config);
    } else {
        // A port that was just closed again: the request is refused at once.
        int port;
        {
            test::RawServer gone([](test::RawConn&) {}, 0);
            port = gone.port();
        }
        ctx.live.settings.bilibiliRoomConfigUrl =
            "https://127.0.0.1:" + std::to_string(port) + "/room/v1/Danmu/getConf?room_id=";
    }
    ctx.controls.setText("编辑框_房间ID", c.room);
    FakeLiveService service(1, [](int, const std::string&) { return std::vector<std::string>{}; });
    useService(service);
    ASSERT_TRUE(ctx.controls.click(kMonitorButton));
    ASSERT_TRUE(waitFor([&] { return service.connection(0).joins.size() == 1; }, 20s));
    EXPECT_EQ(service.connection(0).joins[0].payload, joinPacketFor(c.body));
    EXPECT_FALSE(logged("客户端发送消息失败"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JoinFailures,
    ::testing::Values(
        JoinFailureCase{"ConfigRequestFails", std::nullopt, "22296232", "null"},
        JoinFailureCase{"ConfigNotJson", std::string("<html>busy</html>"), "22296232", "null"},
        JoinFailureCase{"NoToken", std::string(R"({"code":0})"), "22296232",
                        R"({"code":0,"uid":0,"roomid":22296232,"protover":2,"platform":"web","clientver":"1.13.1",)"
                        R"("type":2,"key":""})"},
        JoinFailureCase{"RoomNotANumber", std::string(R"({"code":0,"data":{"token":"t"}})"), "abc",
                        R"({"code":0,"data":{"token":"t"},"uid":0,"protover":2,"platform":"web",)"
                        R"("clientver":"1.13.1","type":2,"key":"t"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two successful joins leave two threads, which both send on the current
// client: two heartbeats per interval.
TEST_F(LiveServiceTest, TwoJoinsTwoHeartbeatsPerInterval) {
    constexpr auto interval = 300ms;
    ctx.live.settings.heartbeatInterval = interval;
    auto config = startConfigServer(kConfig);
    useConfig(*config);
    FakeLiveService service(2, [](int, const std::string&) { return std::vector<std::string>{joinReply("0")}; });
    useService(service);

    ASSERT_TRUE(ctx.controls.click(kMonitorButton));
    ASSERT_TRUE(waitFor([&] { return service.heartbeats(0) >= 1; }, 20s));
    ASSERT_TRUE(ctx.controls.click(kMonitorButton));  // reconnects: a second join
    ASSERT_TRUE(waitFor([&] { return runtime->threadsStarted() == 2 && service.heartbeats(1) >= 2; }, 20s));
    EXPECT_EQ(runtime->threadsRunning(), 2);

    // From any moment on, eight heartbeats take between three and four
    // intervals with two threads (seven with one).
    const std::size_t from = service.heartbeats(1);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return service.heartbeats(1) >= from + 8; }, 20s));
    const auto elapsed = service.connection(1).heartbeats[from + 7].at - start;
    EXPECT_GT(elapsed, 2.5 * interval);
    EXPECT_LT(elapsed, 6.0 * interval);
    for (auto& hb : service.connection(1).heartbeats) EXPECT_EQ(hex(hb.payload), live::BILIBILI_HEARTBEAT_PACKET);
}

// Reconnecting again and again while a heartbeat thread sends every few
// milliseconds: every send lands on a live client, the last connection
// receives the heartbeats, and nothing races (run under ThreadSanitizer).
TEST_F(LiveServiceTest, ReconnectWhileHeartbeatsRun) {
    ctx.live.settings.heartbeatInterval = 5ms;
    constexpr int kConnections = 8;
    auto config = startConfigServer(kConfig);
    useConfig(*config);
    FakeLiveService service(kConnections, [](int index, const std::string&) {
        return std::vector<std::string>{joinReply(index == 0 ? "0" : "-101")};
    });
    useService(service);

    ASSERT_TRUE(ctx.controls.click(kMonitorButton));
    ASSERT_TRUE(waitFor([&] { return service.heartbeats(0) >= 3; }, 20s));
    for (int i = 1; i < kConnections; ++i) {
        ASSERT_TRUE(ctx.controls.click(kMonitorButton));
        ASSERT_TRUE(waitFor([&] { return service.heartbeats(static_cast<std::size_t>(i)) >= 3; }, 20s)) << i;
    }
    EXPECT_EQ(runtime->threadsStarted(), 1);
    // Earlier connections were closed by the reconnects.
    EXPECT_TRUE(waitFor([&] { return service.connection(kConnections - 2).closed; }));
    std::size_t now = service.heartbeats(kConnections - 1);
    EXPECT_TRUE(waitFor([&] { return service.heartbeats(kConnections - 1) >= now + 3; }));
}

// The heartbeat keeps going after a stop, and says so when it cannot send.
TEST_F(LiveServiceTest, HeartbeatAfterStopReportsFailure) {
    ctx.live.settings.heartbeatInterval = 20ms;
    bindAllHandlers(ctx);
    auto config = startConfigServer(kConfig);
    useConfig(*config);
    FakeLiveService service(1, [](int, const std::string&) { return std::vector<std::string>{joinReply("0")}; });
    useService(service);
    ASSERT_TRUE(ctx.controls.click(kMonitorButton));
    ASSERT_TRUE(waitFor([&] { return service.heartbeats(0) >= 1; }, 20s));
    ASSERT_TRUE(ctx.controls.click("按钮_停止"));
    EXPECT_TRUE(waitFor([&] { return log.count(gbk("发送心跳失败")) >= 2; }));
    EXPECT_EQ(runtime->threadsRunning(), 1);
}

// ---- Douyu and Pinduoduo ---------------------------------------------------

class PresetTest : public LiveServiceTest {
protected:
    std::unique_ptr<PeerProcess> startWss() {
        return std::make_unique<PeerProcess>(std::vector<std::string>{
            test::pythonPath(), test::peerScript("ws_server.py"), "--cert", TrustedTestCa::leaf.chain, "--key",
            TrustedTestCa::leaf.key, "--lifetime", "120"});
    }
    // Sends bytes through the binary send button; the peer echoes them.
    void sendBinary(const std::string& hexText) {
        ctx.controls.setText("编辑框_发送内容", hexText);
        ASSERT_TRUE(ctx.controls.click("按钮_发送binary字节消息"));
    }
};

TEST_F(PresetTest, DouyuConnectsInModeThreeAndRendersAfterTwelveBytes) {
    bindAllHandlers(ctx);
    auto peer = startWss();
    int port = peer->port();
    ASSERT_GT(port, 0) << peer->output();
    ctx.live.settings.douyuDanmakuEndpoint = "wss://localhost:" + std::to_string(port) + "/";
    ctx.controls.setText("编辑框_斗鱼房间ID", gbk("不是房间号 {\"x\"}"));

    ASSERT_TRUE(ctx.controls.click("按钮_哔哩哔哩弹屏一键监控1"));
    EXPECT_EQ(ctx.ws.liveMode.load(), ws::LiveMode::Douyu);
    EXPECT_EQ(ctx.controls.text("组合框_ws地址"), ctx.live.settings.douyuDanmakuEndpoint);
    ASSERT_TRUE(waitFor([&] { return logged("升级ws协议成功"); })) << peer->output();
    EXPECT_TRUE(peer->waitForOutput("CONNECT /\n"));

    // 20 bytes: 12 dropped, the last 8 decoded with the zero bytes removed.
    sendBinary("000102030405060708090a0b" "4400790075000000");
    ASSERT_TRUE(waitFor([&] { return logged("服务器返回消息成功: Dyu"); })) << peer->output();
    EXPECT_TRUE(logged("服务器返回消息成功: 十六进制数据: 000102030405060708090a0b4400790075000000"));
    // Nothing of ours went to the server but the message we sent.
    std::string out = peer->output();
    EXPECT_EQ(out.find("RECV"), out.rfind("RECV")) << out;
    EXPECT_EQ(runtime->threadsStarted(), 0);
}

TEST_F(PresetTest, PinduoduoConnectsInModeTwoAndKeepsItForManualConnections) {
    bindAllHandlers(ctx);
    auto peer = startWss();
    int port = peer->port();
    ASSERT_GT(port, 0) << peer->output();
    ctx.live.settings.pinduoduoLiveEndpoint = "wss://localhost:" + std::to_string(port) + "/";

    ASSERT_TRUE(ctx.controls.click("按钮_拼多多直播人气"));
    EXPECT_EQ(ctx.ws.liveMode.load(), ws::LiveMode::Pinduoduo);
    EXPECT_EQ(ctx.controls.text("组合框_ws地址"), ctx.live.settings.pinduoduoLiveEndpoint);
    ASSERT_TRUE(waitFor([&] { return logged("升级ws协议成功"); })) << peer->output();

    sendBinary("50440044");  // "PD\0D"
    ASSERT_TRUE(waitFor([&] { return logged("服务器返回消息成功: PDD"); })) << peer->output();
    EXPECT_TRUE(logged("服务器返回消息成功: 十六进制数据: 50440044"));
    EXPECT_TRUE(logged("服务器返回消息成功: PD"));

    // A manual connection afterwards keeps mode 2.
    ctx.controls.setText("组合框_ws地址", "wss://127.0.0.1:" + std::to_string(port) + "/manual");
    ASSERT_TRUE(ctx.controls.click("按钮_连接"));
    EXPECT_TRUE(peer->waitForOutput("CONNECT /manual\n")) << peer->output();
    EXPECT_EQ(ctx.ws.liveMode.load(), ws::LiveMode::Pinduoduo);
}

}  // namespace
}  // namespace tw
