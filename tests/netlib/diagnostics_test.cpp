// netlib's diagnostics hooks: the failed stage with its cause, raised before
// the start returns or the close event comes, and the parsed answer head.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "netlib/error.h"
#include "tests/netlib/recorder.h"

namespace tw::test {
namespace {

// Hooks may add lines from a client's thread while the test reads, so both go through the mutex,
// and all() returns a copy that stays valid after the lock is released.
struct Heard {
    std::mutex m;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard lk(m);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> all() {
        std::lock_guard lk(m);
        return lines;
    }
};
Heard g_heard;
// Hook calls whose stage and code are not what netlib::errorOf() gives
// during the call: the hook's numbers are made from that one value.
std::atomic<int> g_underived{0};

void stageError(void* user, HP_HttpClient sender, En_HP_DiagnosticStage stage, int code, const char* reason,
                const char*) {
    // The hook's user pointer is the listener's, so this cast holds only for listeners that belong
    // to a Recorder.
    auto* rec = static_cast<Recorder*>(user);
    // Mismatches are counted here and asserted in TearDown, since the comparison has to be made
    // while the hook is running.
    if (netlib::diagnosticOf(netlib::errorOf(sender)) != std::make_pair(stage, code)) ++g_underived;
    // The close count is taken at the moment of the call, so "closes before 0" in a line proves
    // that the hook came ahead of the close event.
    g_heard.add("stage " + std::to_string(stage) + " " + std::to_string(code) + " closes before " +
                std::to_string(rec->closeCount()) + (reason && *reason ? " with reason" : ""));
}

void answerHead(void*, HP_HttpClient, std::uint16_t status, const char* reason, int version,
                En_HP_HttpUpgradeType verdict) {
    g_heard.add("answer " + std::to_string(status) + " " + reason + " " + std::to_string(version) + " " +
                std::to_string(verdict));
}

// The listener is given this object's address, so it has static lifetime.
const HP_TDiagnostics kHooks{&stageError, &answerHead, nullptr};

class Diagnostics : public testing::Test {
protected:
    // The record and the counter are globals shared by the tests, so each test has to start by
    // emptying them.
    void SetUp() override {
        g_heard.lines.clear();
        g_underived = 0;
        HP_HttpClientListener_SetDiagnostics(rec.listener(), &kHooks);
    }
    void TearDown() override { EXPECT_EQ(g_underived.load(), 0); }
    Recorder rec;
};

TEST_F(Diagnostics, ARefusedConnectIsToldOnceBeforeTheStartFailsOrTheCloseComes) {
    const int port = unusedLoopbackPort();
    // A synchronous start reports the failure by its return value, an asynchronous one returns 1
    // and fails later through the close event. The hook's line must be the same for both.
    for (int async : {0, 1}) {
        SCOPED_TRACE(async);
        // The list is compared whole below, so the first round's line must not remain for the
        // second.
        g_heard.lines.clear();
        HP_HttpClient c = rec.makeClient();
        const int started =
            HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<std::uint16_t>(port), async, nullptr, 0);
        if (async) {
            EXPECT_EQ(started, 1);
            EXPECT_TRUE(rec.waitClosed());
        } else {
            EXPECT_EQ(started, 0);
        }
        // Comparing the full list also catches a second report of the same failure.
        EXPECT_EQ(g_heard.all(), std::vector<std::string>{"stage 2 " + std::to_string(ECONNREFUSED) +
                                                          " closes before 0 with reason"});
        // The last error is the value the hook reported, and its C number is made from it.
        const std::error_code last = netlib::errorOf(c);
        EXPECT_EQ(last, netlib::make_error_code(netlib::Stage::Connect, ECONNREFUSED)) << last.message();
        EXPECT_EQ(HP_Client_GetLastError(c), netlib::socketErrorOf(last));
        // The next round makes a new client on the same recorder.
        rec.destroyClient();
    }
}

TEST_F(Diagnostics, ANameThatDoesNotResolveIsTheResolveStage) {
    HP_HttpClient c = rec.makeClient();
    // The .invalid top-level domain is reserved and has no hosts, so the lookup fails on any
    // network.
    EXPECT_EQ(HP_Client_StartWithBindAddressAndLocalPort(c, "tidewell-test.invalid", 80, 0, nullptr, 0), 0);
    auto heard = g_heard.all();
    ASSERT_EQ(heard.size(), 1u);
    // Only the stage is compared, because the code depends on how the lookup failed. The space
    // after the 1 keeps a longer stage number from matching.
    EXPECT_EQ(heard[0].rfind("stage 1 ", 0), 0u) << heard[0];
}

TEST_F(Diagnostics, TheAnswerHeadComesWithItsVerdict) {
    RawServer server([](RawConn& conn) {
        const std::string head = conn.readHead();
        conn.write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        conn.readUntilClosed(5s);
    });
    HP_HttpClient c = rec.makeClient();
    // The request asks for an upgrade and the server answers with a plain 404, so the verdict in
    // the expected line is 0.
    rec.onHandShake = [](HP_HttpClient client) {
        const HP_THeader h[] = {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}};
        return HP_HttpClient_SendRequest(client, "GET", "/", h, 2, nullptr, 0) ? HR_OK : HR_ERROR;
    };
    ASSERT_EQ(HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<std::uint16_t>(server.port()), 0,
                                                         nullptr, 0),
              1);
    // The answer hook has run by the time this event is recorded, so the list can be read straight
    // after the wait.
    EXPECT_TRUE(rec.waitForEvent("headers-complete"));
    // The status line's HTTP/1.0 arrives as the number 256, and the last field is the verdict.
    EXPECT_EQ(g_heard.all(), std::vector<std::string>{"answer 404 Not Found 256 0"});
    rec.destroyClient();
}

}  // namespace
}  // namespace tw::test
