// The room-configuration request of the Bilibili join never holds the
// program hostage: against a configuration server that drips its answer or
// never answers, 停止, a new connect and the exit clean-up each return at
// once (the join blocks the client's event thread, which they wait for); and
// an answer far past the real 2 KB is cut off without being held. The
// configuration servers are raw scripted HTTP servers on loopback; the
// WebSocket endpoint is the fake live service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "app/context.h"
#include "app/program.h"
#include "app/startup.h"
#include "live/bilibili.h"
#include "live/presets.h"
#include "tests/live/fake_live_service.h"
#include "tests/live/live_fixtures.h"
#include "tests/live/log_capture.h"
#include "tests/support/support.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FakeLiveService;
using test::RawConn;
using test::RawServer;
using test::waitFor;

const char* kMonitorButton = "按钮_哔哩哔哩弹屏一键监控";

// Generous: what is measured is milliseconds, a hang is the whole answer.
constexpr auto kPrompt = 5s;
constexpr auto kServerLifetime = 30s;

// How the configuration server answers, once it has read the request.
enum class Answer { Drip, Silent, HugeWithLength, HugeUntilClose };

// 50 MiB, written in pieces of 64 KiB until the client gives up.
constexpr std::size_t kHugeBytes = 50u << 20;

void answer(RawConn& conn, Answer how, std::atomic<bool>& requested) {
    if (conn.readHead().empty()) return;
    requested = true;
    const auto until = Clock::now() + kServerLifetime;
    switch (how) {
        case Answer::Drip:
            // 10 bytes a second: far above curl's 1 byte/s low-speed limit.
            if (!conn.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n"))
                return;
            while (Clock::now() < until && conn.write(std::string(10, ' '))) {
                for (int i = 0; i < 20 && !test::peerClosed(conn); ++i) std::this_thread::sleep_for(50ms);
                if (test::peerClosed(conn)) return;
            }
            return;
        case Answer::Silent:
            conn.readUntilClosed(kServerLifetime);
            return;
        case Answer::HugeWithLength:
        case Answer::HugeUntilClose: {
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
            head += how == Answer::HugeWithLength ? "Content-Length: " + std::to_string(kHugeBytes) + "\r\n\r\n"
                                                  : std::string("Connection: close\r\n\r\n");
            if (!conn.write(head + "[")) return;
            const std::string piece(64 * 1024, '1');
            for (std::size_t sent = 1; sent < kHugeBytes && Clock::now() < until; sent += piece.size())
                if (!conn.write(piece)) return;
            return;
        }
    }
}

// Peak resident memory since the last resetPeak(), in KiB.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

class RoomConfigLimits : public ::testing::Test {
protected:
    void SetUp() override {
        ctx.ws.messageBuffer.init();
        bindAllHandlers(ctx);
        ctx.controls.setText("编辑框_房间ID", "22296232");
    }
    void TearDown() override { exitCleanup(ctx); }

    /// Points the join at a configuration server that answers `how`, and
    /// the button at the fake live service; clicks the button and waits
    /// until the join's request has reached the server.
    void joinAgainst(Answer how, FakeLiveService& service) {
        config = std::make_unique<RawServer>([this, how](RawConn& conn) { answer(conn, how, requested); }, 2);
        ctx.live.settings.bilibiliRoomConfigUrl =
            "http://127.0.0.1:" + std::to_string(config->port()) + "/room/v1/Danmu/getConf?room_id=";
        ctx.live.settings.bilibiliDanmakuEndpoint = service.endpoint();
        ASSERT_TRUE(ctx.controls.click(kMonitorButton));
        ASSERT_TRUE(waitFor([&] { return requested.load(); }, 10s));
    }
    bool logged(const char* utf8) const { return log.contains(gbk(utf8)); }

    AppContext ctx;
    test::LogCapture log{ctx.controls};
    std::atomic<bool> requested{false};
    std::unique_ptr<RawServer> config;
};

FakeLiveService::Answer noMessages() {
    return [](int, const std::string&) { return std::vector<std::string>{}; };
}

// ---- stop, reconnect and exit while the request waits --------------------------------

enum class End { Stop, Reconnect, Exit };
struct WaitCase {
    const char* name;
    Answer server;
    End end;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
class WaitingJoin : public RoomConfigLimits, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitingJoin, EndsAtOnce) {
    const WaitCase& c = GetParam();
    FakeLiveService service(2, noMessages());
    joinAgainst(c.server, service);
    const auto t0 = Clock::now();
    switch (c.end) {
        case End::Stop:
            ASSERT_TRUE(ctx.controls.click("按钮_停止"));
            EXPECT_TRUE(logged("ws客户端关闭成功"));
            break;
        case End::Reconnect:
            ASSERT_TRUE(ctx.controls.click("按钮_连接"));
            EXPECT_TRUE(waitFor([&] { return service.connectionCount() == 2; }, kPrompt));
            break;
        case End::Exit:
            exitCleanup(ctx);
            EXPECT_EQ(ctx.ws.wsClient, nullptr);
            break;
    }
    EXPECT_LT(Clock::now() - t0, kPrompt);
}

INSTANTIATE_TEST_SUITE_P(Rows, WaitingJoin,
                         ::testing::Values(WaitCase{"DripThenStop", Answer::Drip, End::Stop},
                                           WaitCase{"DripThenReconnect", Answer::Drip, End::Reconnect},
                                           WaitCase{"DripThenExit", Answer::Drip, End::Exit},
                                           WaitCase{"SilentThenStop", Answer::Silent, End::Stop},
                                           WaitCase{"SilentThenReconnect", Answer::Silent, End::Reconnect},
                                           WaitCase{"SilentThenExit", Answer::Silent, End::Exit}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- an answer far past the real one ------------------------------------------------------

struct HugeCase {
    const char* name;
    Answer server;
};
void PrintTo(const HugeCase& c, std::ostream* os) { *os << c.name; }
class HugeAnswer : public RoomConfigLimits, public ::testing::WithParamInterface<HugeCase> {};

// The request fails as a failed request does: the join goes out with the
// body "null". Memory stays far below the 50 MiB answer.
TEST_P(HugeAnswer, FailsTheRequestWithoutHoldingIt) {
    FakeLiveService service(1, noMessages());
    const long before = statusKiB("VmRSS:");
    resetPeak();
    joinAgainst(GetParam().server, service);
    ASSERT_TRUE(waitFor([&] { return service.connection(0).joins.size() == 1; }, 20s));
    const long peak = statusKiB("VmHWM:");
    EXPECT_EQ(service.connection(0).joins[0].payload, test::livePacket(1, 7, "null"));
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, 64 * 1024) << "KiB over the resident memory before the join";
}

INSTANTIATE_TEST_SUITE_P(Rows, HugeAnswer,
                         ::testing::Values(HugeCase{"FiftyMebibytesWithLength", Answer::HugeWithLength},
                                           HugeCase{"FiftyMebibytesUntilClose", Answer::HugeUntilClose}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw
