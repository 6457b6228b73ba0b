// Why a connect failed, as one error, against real peers on loopback: for
// each stage's failure the error the terminal's diagnostics received (its
// category, value and message), the line it printed, the exit code, and the
// log line, which netlib's close event or the failed start wrote from the
// same value. The connect goes through the control model as a click does,
// with tidewell-cli's Diagnostics as the session's observer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include "app/connection_text.h"
#include "app/log_lines.h"
#include "app/script.h"
#include "cli/diagnostics.h"
#include "netlib/error.h"
#include "tests/support/program.h"
#include "tests/support/support.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using netlib::Stage;
using test::RawConn;
using test::RawServer;
using test::TestCa;

// Hears the failure members after Diagnostics has printed (a follower).
class FailureWatch : public ws::ConnectionObserver {
public:
    void connectFailed(const ws::Failure& f) override { take(f); }
    void tlsFailed(const ws::Failure& f) override { take(f); }
    void proxyFailed(const ws::Failure& f) override { take(f); }
    void notUpgraded(const ws::Failure& f) override { take(f); }

    std::optional<ws::Failure> wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, timeout, [this] { return m_failure.has_value(); });
        return m_failure;
    }

private:
    void take(const ws::Failure& f) {
        std::lock_guard lock(m_mutex);
        if (!m_failure) m_failure = f;
        m_cv.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<ws::Failure> m_failure;
};

// What a row's peer provides: the address to connect to and the session's
// reach options (the test CA, a proxy). The peers live as long as `keep`.
struct Peer {
    std::string address;
    ws::ReachOptions reach;
    std::vector<std::shared_ptr<void>> keep;
};

struct Row {
    const char* name;
    std::function<Peer(const std::string& dir)> peer;
    Stage stage;
    int value;            // the error's value, as its layout packs it
    std::string message;  // its message()
    std::string line;     // the diagnostic printed (its start, for lines with a resolver's or a port's words)
    std::string log;      // the last log line of the connect
    std::optional<std::errc> errc;  // the errno it compares equal to
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name; }

constexpr int pack(Stage s, int detail, int number) { return static_cast<int>(s) << 25 | detail << 12 | number; }

Peer direct(std::string address) { return {std::move(address), {}, {}}; }

template <typename T>
std::shared_ptr<void> kept(std::unique_ptr<T> p) {
    return std::shared_ptr<T>(std::move(p));
}

// A wss:// peer serving the test CA's leaf of `kind`; the CA is trusted.
Peer tlsPeer(const std::string& dir, TestCa::Leaf kind) {
    auto ca = std::make_unique<TestCa>(dir);
    const TestCa::Files leaf = ca->leaf(kind);
    auto peer = std::make_unique<test::PeerProcess>(std::vector<std::string>{
        test::pythonPath(), test::peerScript("ws_server.py"), "--cert", leaf.chain, "--key", leaf.key, "--lifetime",
        "60"});
    const int port = peer->port();
    Peer s{"wss://127.0.0.1:" + std::to_string(port) + "/", {}, {}};
    s.reach.tls.caPath = ca->rootFile();
    s.keep = {kept(std::move(ca)), kept(std::move(peer))};
    return s;
}

// A raw server that answers every connection with `answer` and keeps it open.
Peer rawServer(std::string answer, bool asProxy, bool hangUp = false) {
    auto server = std::make_unique<RawServer>([answer, hangUp](RawConn& conn) {
        conn.readHead();
        if (hangUp) return;  // closed without a word
        conn.write(answer);
        conn.readUntilClosed(20s);
    });
    const std::string port = std::to_string(server->port());
    Peer s;
    if (asProxy) {
        s.address = "ws://127.0.0.1:1/";
        s.reach.proxy = ws::ReachOptions::Proxy::Given;
        std::string error;
        EXPECT_TRUE(ws::parseProxyUrl("http://127.0.0.1:" + port, s.reach.givenProxy, error)) << error;
    } else {
        s.address = "ws://127.0.0.1:" + port + "/";
    }
    s.keep = {kept(std::move(server))};
    return s;
}

const int kUnused = test::unusedLoopbackPort();
const std::string kUnusedTarget = "127.0.0.1:" + std::to_string(kUnused);

const Row kRows[] = {
    {"unknown_host", [](const std::string&) { return direct("ws://tidewell-test.invalid/"); }, Stage::Resolve,
     pack(Stage::Resolve, 0, EHOSTUNREACH), "name resolution: No route to host",
     "cannot connect to tidewell-test.invalid:80: unknown host", "ws_启动失败", std::errc::host_unreachable},
    {"refused", [](const std::string&) { return direct("ws://" + kUnusedTarget + "/"); }, Stage::Connect,
     pack(Stage::Connect, 0, ECONNREFUSED), "TCP connect: Connection refused",
     "cannot connect to " + kUnusedTarget + ": connection refused", "ws_启动失败", std::errc::connection_refused},
    {"timeout",
     [](const std::string&) {
         auto silent = std::make_unique<test::UnansweredListener>();
         Peer s = direct("ws://127.0.0.1:" + std::to_string(silent->port()) + "/");
         s.keep = {kept(std::move(silent))};
         return s;
     },
     Stage::Connect, pack(Stage::Connect, 0, ETIMEDOUT), "TCP connect: Connection timed out",
     "cannot connect to 127.0.0.1:", "ws_启动失败", std::errc::timed_out},
    // The loopback network's broadcast address: no TCP connect can go there.
    {"unreachable", [](const std::string&) { return direct("ws://127.255.255.255:1/"); }, Stage::Connect,
     pack(Stage::Connect, 0, ENETUNREACH), "TCP connect: Network is unreachable",
     "cannot connect to 127.255.255.255:1: unreachable (Network is unreachable)", "ws_启动失败",
     std::errc::network_unreachable},
    {"bad_port", [](const std::string&) { return direct("ws://127.0.0.1:70000/"); }, Stage::Address,
     pack(Stage::Address, 2, EINVAL), "bad address: the port is not in 1-65535",
     "cannot connect to 127.0.0.1:70000: bad port (not in 1-65535)", "ws_启动失败", std::errc::invalid_argument},
    {"bad_address", [](const std::string&) { return direct("http://127.0.0.1/"); }, Stage::Address,
     pack(Stage::Address, 1, EINVAL), "bad address: not a ws:// or wss:// address",
     "cannot connect: not a ws:// or wss:// address: http://127.0.0.1/", "ws_地址错误", std::errc::invalid_argument},
    {"tls_unknown_ca", [](const std::string& dir) { return tlsPeer(dir, TestCa::Leaf::UntrustedRoot); }, Stage::Tls,
     pack(Stage::Tls, 20, 0), "TLS handshake: certificate verification failed: unable to get local issuer certificate",
     "TLS handshake failed: unable to get local issuer certificate (certificate subject: ", "事件_ws_断开连接  2  20",
     std::nullopt},
    {"tls_hostname_mismatch", [](const std::string& dir) { return tlsPeer(dir, TestCa::Leaf::WrongHost); },
     Stage::Tls, pack(Stage::Tls, 64, 0), "TLS handshake: certificate verification failed: IP address mismatch",
     "TLS handshake failed: IP address mismatch (certificate subject: ", "事件_ws_断开连接  2  64", std::nullopt},
    {"tls_expired", [](const std::string& dir) { return tlsPeer(dir, TestCa::Leaf::Expired); }, Stage::Tls,
     pack(Stage::Tls, 10, 0), "TLS handshake: certificate verification failed: certificate has expired",
     "TLS handshake failed: certificate has expired (certificate subject: ", "事件_ws_断开连接  2  10",
     std::nullopt},
    {"proxy_407",
     [](const std::string&) {
         return rawServer("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", true);
     },
     Stage::Proxy, pack(Stage::Proxy, 407, ECONNREFUSED), "proxy tunnel: refused with status 407",
     "the proxy 127.0.0.1:", "事件_ws_断开连接  2  111", std::errc::connection_refused},
    {"proxy_closed", [](const std::string&) { return rawServer({}, true, true); }, Stage::Proxy,
     pack(Stage::Proxy, 0, ECONNRESET), "proxy tunnel: Connection reset by peer", "the proxy 127.0.0.1:",
     "事件_ws_断开连接  2  104", std::errc::connection_reset},
    {"not_101",
     [](const std::string&) { return rawServer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false); },
     Stage::Upgrade, pack(Stage::Upgrade, 404, 0), "upgrade: status 404",
     "the server did not upgrade the connection: HTTP/1.1 404 Not Found", "事件_ws_握手", std::nullopt},
    {"bad_accept_key",
     [](const std::string&) {
         return rawServer("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n",
                          false);
     },
     Stage::Upgrade, pack(Stage::Upgrade, 101, 0),
     "upgrade: status 101, its upgrade headers do not match the request",
     "the server did not upgrade the connection: HTTP/1.1 101 Switching Protocols (its upgrade headers do not match "
     "the request)",
     "升级ws协议失败", std::nullopt},
};

class ConnectFailure : public testing::TestWithParam<Row> {};

TEST_P(ConnectFailure, OneErrorGivesTheLineTheExitCodeAndTheLog) {
    const Row& row = GetParam();
    test::TempDir dir;
    Peer setup = row.peer(dir.path());

    std::mutex printedMutex;
    std::vector<std::string> printed;
    cli::Diagnostics diag(
        [&](const std::string& line) {
            std::lock_guard lock(printedMutex);
            printed.push_back(line);
        },
        false);
    FailureWatch watch;
    diag.setFollowers({&watch});
    {
        test::WsProgram t;
        t.ws.observer = &diag;
        t.ws.reach = setup.reach;
        t.ws.controls.setText("组合框_ws地址", gbk(setup.address.c_str()));
        ASSERT_TRUE(t.ws.controls.click("按钮_连接"));
        const std::optional<ws::Failure> heard = watch.wait(30s);
        ASSERT_TRUE(heard.has_value());
        // A failure's last log line comes after the observer was told.
        const Text logLine = gbk(row.log.c_str());
        EXPECT_TRUE(test::waitFor([&] { return t.hasMessageStartingWith(logLine); }, 10s));
        const std::vector<Text> messages = t.messages();
        t.shutDown();
        t.ws.observer = nullptr;

        const std::error_code e = diag.lastFailure();
        EXPECT_EQ(e, heard->error);
        EXPECT_STREQ(e.category().name(), "tidewell");
        EXPECT_EQ(&e.category(), &netlib::category());
        EXPECT_EQ(e.value(), row.value) << std::hex << e.value();
        EXPECT_EQ(e.message(), row.message);
        EXPECT_TRUE(e == row.stage);
        if (row.errc) {
            EXPECT_TRUE(e == *row.errc);
        }
        for (Stage other : {Stage::Resolve, Stage::Connect, Stage::Tls, Stage::Proxy, Stage::Upgrade}) {
            if (other != row.stage) {
                EXPECT_FALSE(e == other) << static_cast<int>(other);
            }
        }

        // The diagnostic: one line, from the error and its words alone.
        {
            std::lock_guard lock(printedMutex);
            ASSERT_EQ(printed.size(), 1u);
            EXPECT_EQ(printed[0].rfind(row.line, 0), 0u) << printed[0];
            EXPECT_EQ(printed[0], failureText(*heard, false));
        }
        // The exit code.
        EXPECT_EQ(cli::Diagnostics::exitCodeOf(e), ScriptRunner::kExitConnection);
        EXPECT_EQ(diag.exitCode(), ScriptRunner::kExitConnection);
        EXPECT_TRUE(diag.lastConnectFailed());

        // The log line that says so, which the start or netlib's close event
        // wrote from the value that the error is.
        ASSERT_FALSE(messages.empty());
        const auto said = std::find_if(messages.begin(), messages.end(),
                                       [&](const Text& m) { return m.starts_with(logLine); });
        ASSERT_NE(said, messages.end());
        if (row.log.starts_with("ws_")) {
            EXPECT_EQ(*said, gbk(startFailureLogText(e)));
        } else if (row.log.starts_with("事件_ws_断开连接")) {
            const auto [operation, number] = netlib::closeEventOf(e);
            EXPECT_EQ(*said, gbk("事件_ws_断开连接  ") + std::to_string(operation) + "  " + std::to_string(number));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectFailure, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// No error, and an end nobody need explain (a stop, the peer's close), exit
// 0; another category's error is a failure all the same.
TEST(ConnectFailure, TheExitCodeOfNoFailureIsZero) {
    EXPECT_EQ(cli::Diagnostics::exitCodeOf({}), ScriptRunner::kExitOk);
    EXPECT_EQ(cli::Diagnostics::exitCodeOf(netlib::make_error_code(Stage::Closed, 0, SO_CLOSE)), ScriptRunner::kExitOk);
    EXPECT_EQ(cli::Diagnostics::exitCodeOf(netlib::make_error_code(Stage::Closed, 0, SO_RECEIVE)),
              ScriptRunner::kExitOk);
    EXPECT_EQ(cli::Diagnostics::exitCodeOf(std::make_error_code(std::errc::connection_refused)),
              ScriptRunner::kExitConnection);
}

}  // namespace
}  // namespace tw
