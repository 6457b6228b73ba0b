// The request object's limits on a whole request: a deadline that holds
// against an answer that drips, a body limit that fails a longer answer
// (announced or not) without holding more of it, and a cancel signal that
// ends a request from another thread at once. Raw scripted servers on
// loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/cancel.h"
#include "http/request_object.h"
#include "tests/support/support.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RawConn;
using test::RawServer;

constexpr auto kLifetime = 20s;

// Writes a few bytes every 100 ms until the client goes or the lifetime ends.
void drip(RawConn& conn) {
    conn.readHead();
    if (!conn.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
    for (auto until = Clock::now() + kLifetime; Clock::now() < until;) {
        if (!conn.write("1234")) return;
        std::this_thread::sleep_for(100ms);
    }
}

std::string url(const RawServer& server) { return "http://127.0.0.1:" + std::to_string(server.port()) + "/c"; }

// The web request's own time-outs: 15 s for each phase.
void open(RequestObject& req, const RawServer& server) {
    req.setTimeouts(15000, 15000, 15000, 15000);
    req.open("GET", url(server));
}

TEST(RequestDeadline, EndsAnAnswerThatKeepsDripping) {
    RawServer server(drip);
    RequestObject req;
    req.setDeadline(500);
    open(req, server);
    const auto t0 = Clock::now();
    EXPECT_FALSE(req.send({}));
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(req.responseBody().empty());
    EXPECT_EQ(req.status(), 0);
}

struct LimitCase {
    const char* name;
    std::string head;  // after the status line
    std::size_t bodyBytes;
    bool ok;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
class BodyLimit : public ::testing::TestWithParam<LimitCase> {};

constexpr std::size_t kLimit = 1000;

TEST_P(BodyLimit, FailsALongerAnswer) {
    const LimitCase& c = GetParam();
    RawServer server([&](RawConn& conn) {
        conn.readHead();
        std::string body(c.bodyBytes, 'x');
        if (c.head.find("chunked") != std::string::npos) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx", body.size());
            body = std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
        }
        conn.write("HTTP/1.1 200 OK\r\n" + c.head + "\r\n" + body);
        if (c.head.find("close") != std::string::npos) conn.close();
        conn.readUntilClosed(kLifetime);
    });
    RequestObject req;
    req.setBodyLimit(kLimit);
    open(req, server);
    EXPECT_EQ(req.send({}), c.ok);
    EXPECT_EQ(req.responseBody().size(), c.ok ? c.bodyBytes : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BodyLimit,
    ::testing::Values(LimitCase{"LengthAtTheLimit", "Content-Length: 1000\r\n", kLimit, true},
                      LimitCase{"LengthPastTheLimit", "Content-Length: 1001\r\n", kLimit + 1, false},
                      LimitCase{"ChunkedPastTheLimit", "Transfer-Encoding: chunked\r\n", 5 * kLimit, false},
                      LimitCase{"UntilCloseAtTheLimit", "Connection: close\r\n", kLimit, true},
                      LimitCase{"UntilClosePastTheLimit", "Connection: close\r\n", 100 * kLimit, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A request waiting on a silent server, or a dripping one, ends as soon as
// another thread cancels; a signal cancelled before the send fails it at once.
struct CancelCase {
    const char* name;
    bool silent;
    bool cancelFirst;
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }
class Cancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(Cancel, EndsTheRequestAtOnce) {
    const CancelCase& c = GetParam();
    std::atomic<bool> requested{false};
    RawServer server([&](RawConn& conn) {
        if (c.silent) {
            conn.readHead();
            requested = true;
            conn.readUntilClosed(kLifetime);
        } else {
            requested = true;
            drip(conn);
        }
    });
    CancelSignal signal;
    RequestObject req;
    req.setCancelSignal(&signal);
    open(req, server);
    if (c.cancelFirst) signal.cancel();
    auto sent = std::async(std::launch::async, [&] { return req.send({}); });
    if (!c.cancelFirst) {
        ASSERT_TRUE(test::waitFor([&] { return requested.load(); }));
        std::this_thread::sleep_for(50ms);  // well inside the wait
        signal.cancel();
    }
    const auto t0 = Clock::now();
    ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
    EXPECT_LT(Clock::now() - t0, 5s);
    EXPECT_FALSE(sent.get());
    EXPECT_TRUE(req.responseBody().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, Cancel,
                         ::testing::Values(CancelCase{"SilentServer", true, false},
                                           CancelCase{"DrippingServer", false, false},
                                           CancelCase{"CancelledBeforeTheSend", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw
