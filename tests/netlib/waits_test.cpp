// netlib never waits on a peer for ever: a synchronous start that is never
// answered ends at its deadline or as soon as another thread stops it, a
// start waiter keeps the caller's thread free while the worker connects,
// and a request whose head holds a line break is refused before anything is
// written. The silent peer is a listener whose accept queue is full, so the
// kernel drops the SYNs (loopback only).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/netlib/recorder.h"

namespace tw::test {
namespace {

using Clock = std::chrono::steady_clock;

// Generous: the deadline under test is far shorter, and a hang is minutes.
constexpr auto kPrompt = std::chrono::seconds(5);

int startSync(HP_HttpClient c, int port) {
    return HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<std::uint16_t>(port), 0, nullptr, 0);
}

TEST(SyncConnect, NeverAnsweredConnectFailsAtItsDeadline) {
    UnansweredListener silent;
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    EXPECT_EQ(HP_Client_GetSyncConnectTimeout(c), 10000u);
    HP_Client_SetSyncConnectTimeout(c, 300);
    const auto t0 = Clock::now();
    EXPECT_EQ(startSync(c, silent.port()), 0);
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, kPrompt);
    EXPECT_EQ(HP_Client_GetLastError(c), SE_CONNECT_SERVER);
    EXPECT_NE(std::string(HP_Client_GetLastErrorDesc(c)).find("no answer within 300 ms"), std::string::npos);
    // As any failed start: no connect event, no close event, stopped.
    EXPECT_TRUE(rec.eventsStartingWith("connect").empty());
    EXPECT_EQ(rec.closeCount(), 0);
    EXPECT_EQ(HP_Client_GetState(c), SS_STOPPED);
}

// Another thread ends a start that waits on the silent peer, by a stop or a
// destroy; the start fails at once instead of at its 10 s deadline.
struct EndCase {
    const char* name;
    bool destroy;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
class ConnectEndedFromAnotherThread : public ::testing::TestWithParam<EndCase> {};

TEST_P(ConnectEndedFromAnotherThread, ReturnsAtOnce) {
    UnansweredListener silent;
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    auto start = std::async(std::launch::async, [&] { return startSync(c, silent.port()); });
    ASSERT_TRUE(waitFor([&] { return !rec.eventsStartingWith("prepare").empty(); }));
    const auto t0 = Clock::now();
    if (GetParam().destroy) {
        rec.destroyClient();  // the start holds its own reference meanwhile
    } else {
        EXPECT_EQ(HP_Client_Stop(c), 1);
    }
    EXPECT_LT(Clock::now() - t0, kPrompt);
    ASSERT_EQ(start.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(start.get(), 0);
    EXPECT_EQ(rec.closeCount(), 0);
    if (!GetParam().destroy) {
        EXPECT_EQ(HP_Client_GetState(c), SS_STOPPED);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ConnectEndedFromAnotherThread,
                         ::testing::Values(EndCase{"Stop", false}, EndCase{"Destroy", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the start waiter --------------------------------------------------------------

// What the waiter does while it waits, on the caller's thread.
struct Waiting {
    std::function<void()> meanwhile;  // once, after the first turn
    bool giveUp = false;              // return before the start is decided
    std::atomic<int> turns{0};
    std::thread::id thread;
};

void waiter(void* user, int (*finished)(void*), void* probe) {
    auto& w = *static_cast<Waiting*>(user);
    w.thread = std::this_thread::get_id();
    if (w.giveUp) return;
    while (!finished(probe)) {
        if (w.turns++ == 1 && w.meanwhile) w.meanwhile();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST(StartWaiter, WorkerConnectsAndRaisesTheFirstEventsBeforeStartReturns) {
    std::promise<std::string> head;
    RawServer server([&](RawConn& conn) {
        head.set_value(conn.readHead());
        conn.readUntilClosed();
    });
    Recorder rec;
    Waiting w;
    HP_HttpClientListener_SetStartWaiter(rec.listener(), &waiter, &w);
    HP_HttpClient c = rec.makeClient();
    std::atomic<bool> startReturned{false};
    std::atomic<bool> sentInsideStart{false};
    rec.onHandShake = [&](HP_HttpClient client) {
        return sendUpgrade(client, "h") ? HR_OK : HR_ERROR;
    };
    rec.onSendHook = [&](HP_HttpClient, const std::string&) {
        if (!startReturned) sentInsideStart = true;
    };
    ASSERT_EQ(startSync(c, server.port()), 1);
    startReturned = true;
    EXPECT_TRUE(sentInsideStart);
    const auto caller = std::this_thread::get_id();
    EXPECT_EQ(w.thread, caller);
    EXPECT_NE(rec.threadOf("prepare"), caller);
    EXPECT_NE(rec.threadOf("connect"), caller);
    EXPECT_EQ(rec.threadOf("handshake"), rec.threadOf("connect"));
    const std::vector<std::string> first = rec.events();
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0].rfind("prepare", 0), 0u);
    EXPECT_EQ(first[1], "connect");
    EXPECT_EQ(first[2], "handshake");
    auto got = head.get_future();
    ASSERT_EQ(got.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(got.get().rfind("GET / HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(HP_Client_Stop(c), 1);
    EXPECT_EQ(rec.closeCount(), 1);
}

// The caller's own work while it waits may stop or destroy the client (a
// click of 停止 or 连接); a waiter may also give up. Each ends the start at once.
struct WaiterCase {
    const char* name;
    enum { Stop, Destroy, GiveUp } what;
};
void PrintTo(const WaiterCase& c, std::ostream* os) { *os << c.name; }
class StartWaiterEnds : public ::testing::TestWithParam<WaiterCase> {};

TEST_P(StartWaiterEnds, TheConnectAtOnce) {
    UnansweredListener silent;
    Recorder rec;
    Waiting w;
    HP_HttpClientListener_SetStartWaiter(rec.listener(), &waiter, &w);
    HP_HttpClient c = rec.makeClient();
    const auto what = GetParam().what;
    w.giveUp = what == WaiterCase::GiveUp;
    w.meanwhile = [&] {
        ASSERT_TRUE(waitFor([&] { return !rec.eventsStartingWith("prepare").empty(); }));
        if (what == WaiterCase::Stop) {
            EXPECT_EQ(HP_Client_Stop(c), 1);
        }
        if (what == WaiterCase::Destroy) rec.destroyClient();
    };
    const auto t0 = Clock::now();
    EXPECT_EQ(startSync(c, silent.port()), 0);
    EXPECT_LT(Clock::now() - t0, kPrompt);
    if (what != WaiterCase::GiveUp) {
        EXPECT_GE(w.turns.load(), 2);
    }
    EXPECT_EQ(rec.closeCount(), 0);
    EXPECT_TRUE(rec.eventsStartingWith("connect").empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, StartWaiterEnds,
                         ::testing::Values(WaiterCase{"StopMeanwhile", WaiterCase::Stop},
                                           WaiterCase{"DestroyMeanwhile", WaiterCase::Destroy},
                                           WaiterCase{"WaiterGivesUp", WaiterCase::GiveUp}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- request heads ------------------------------------------------------------------

struct SplitCase {
    const char* name;
    const char* method;
    const char* path;
    HP_THeader header;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
class LineBreakInRequest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineBreakInRequest, IsRefusedAndNothingIsWritten) {
    std::promise<std::string> received;
    RawServer server([&](RawConn& conn) { received.set_value(conn.readHead()); });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    ASSERT_EQ(startSync(c, server.port()), 1);
    const auto& row = GetParam();
    EXPECT_EQ(HP_HttpClient_SendRequest(c, row.method, row.path, &row.header, 1, nullptr, 0), 0);
    EXPECT_EQ(HP_Client_GetLastError(c), SE_INVALID_PARAM);
    // The next request is the first bytes the server sees.
    HP_THeader host{"Host", "h"};
    ASSERT_EQ(HP_HttpClient_SendRequest(c, "GET", "/ok", &host, 1, nullptr, 0), 1);
    auto got = received.get_future();
    ASSERT_EQ(got.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(got.get(), "GET /ok HTTP/1.1\r\nHost: h\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LineBreakInRequest,
    ::testing::Values(SplitCase{"HeaderInPath", "GET", "/a\r\nX-Injected: 1", {"Host", "h"}},
                      SplitCase{"LineFeedInPath", "GET", "/a\nX: 1", {"Host", "h"}},
                      SplitCase{"CarriageReturnInMethod", "GET\r", "/", {"Host", "h"}},
                      SplitCase{"LineFeedInHeaderValue", "GET", "/", {"X-A", "1\nX-B: 2"}},
                      SplitCase{"CarriageReturnInHeaderName", "GET", "/", {"X-A\r", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::test
