// What a connect does against a peer that never answers, and against an
// address made to split the upgrade request: the synchronous connect fails
// at its 10 s deadline as any failed start does, 停止 from another thread
// ends it at once, and an address with CR LF never reaches the network.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "tests/support/program.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::g;
using test::WsProgram;

Text address(int port) { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }

TEST(InjectedAddress, IsMalformedAndNothingIsSent) {
    test::RawServer server([](test::RawConn& conn) { conn.readUntilClosed(5s); });
    WsProgram t;
    for (const Text& injected : {"ws://127.0.0.1:" + std::to_string(server.port()) + "/a\r\nX-Injected: 1",
                                 "ws://127.0.0.1:" + std::to_string(server.port()) + "/a\nX-Injected: 1",
                                 "ws://127.0.0.1:" + std::to_string(server.port()) + "/a b"}) {
        t.ws.controls.setText("组合框_ws地址", injected);
        EXPECT_TRUE(t.ws.controls.click("按钮_连接"));
        EXPECT_EQ(t.ws.wsClient, nullptr);
        EXPECT_EQ(t.messages().back(), g("ws_地址错误"));
    }
    EXPECT_EQ(t.messages().size(), 3u);
    std::this_thread::sleep_for(100ms);  // a connect, had one been made, would have been accepted by now
    EXPECT_EQ(server.accepted(), 0);
}

TEST(NeverAnsweredConnect, FailsAfterTheDeadlineAsAFailedStart) {
    test::UnansweredListener silent;
    WsProgram t;
    t.ws.controls.setText("组合框_ws地址", address(silent.port()));
    const auto t0 = Clock::now();
    EXPECT_TRUE(t.ws.controls.click("按钮_连接"));
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(HP_SYNC_CONNECT_TIMEOUT_MS - 500));
    EXPECT_LT(took, 60s);  // far below the system's own 2 minutes and more
    EXPECT_EQ(t.messages(), std::vector<Text>{g("ws_启动失败")});
    EXPECT_NE(t.ws.wsClient, nullptr);  // kept, not started
}

// 停止 on another thread (as a terminal's input thread would send it) ends
// the connect: the stop succeeds and the start fails. The two threads log in
// either order.
TEST(NeverAnsweredConnect, StopEndsItAtOnce) {
    test::UnansweredListener silent;
    WsProgram t;
    t.ws.controls.setText("组合框_ws地址", address(silent.port()));
    auto connect = std::async(std::launch::async, [&] { return t.ws.controls.click("按钮_连接"); });
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard lock(t.ws.clientMutex);
        return t.ws.wsClient && t.ws.clientWrapper.getState(t.ws.wsClient) == SS_STARTING;
    }));
    std::this_thread::sleep_for(100ms);  // into the connect itself
    const auto t0 = Clock::now();
    EXPECT_TRUE(t.ws.controls.click("按钮_停止"));
    ASSERT_EQ(connect.wait_for(5s), std::future_status::ready);
    EXPECT_LT(Clock::now() - t0, 5s);
    std::vector<Text> logged = t.messages();
    std::sort(logged.begin(), logged.end());
    std::vector<Text> want{g("ws客户端关闭成功"), g("ws_启动失败")};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(logged, want);
}

}  // namespace
}  // namespace tw
