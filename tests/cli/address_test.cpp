// tidewell-cli and the addresses people type: what the upgrade request
// carries (request line, Host, credentials, header values as typed), and
// diagnostics that name host and port as parsed and never show a password.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "tests/cli/cli_run.h"
#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using namespace tw::test::cli;
using tw::test::RawConn;
using tw::test::RawServer;
using tw::test::headLines;
using tw::test::withPort;



// Upgrades, then answers a close frame with its payload and closes.
void upgradeAndAnswerClose(RawConn& conn, const std::string& head) {
    conn.write(tw::test::upgradeAnswer(head));
    for (;;) {
        const std::string h = conn.readExact(2, 10s);
        if (h.size() < 2) return;
        std::size_t length = static_cast<unsigned char>(h[1]) & 0x7f;
        if (length == 126) {
            const std::string ext = conn.readExact(2, 5s);
            if (ext.size() < 2) return;
            length = static_cast<unsigned char>(ext[0]) << 8 | static_cast<unsigned char>(ext[1]);
        } else if (length == 127) {
            return;
        }
        const std::string key = (static_cast<unsigned char>(h[1]) & 0x80) ? conn.readExact(4, 5s) : std::string();
        std::string payload = conn.readExact(length, 5s);
        for (std::size_t i = 0; i < payload.size() && key.size() == 4; ++i) payload[i] ^= key[i % 4];
        if ((static_cast<unsigned char>(h[0]) & 0x0f) == 8) {
            conn.write(tw::test::wsFrame(0x88, payload));
            conn.readUntilClosed(2s);
            return;
        }
    }
}

struct Request {
    const char* name;
    std::vector<std::string> options;  // before the commands
    std::string address;               // "{P}" for the server's port
    std::vector<std::string> lines;    // lines the request must hold ("{P}" for the port)
    std::vector<std::string> absent;   // headers (name and colon) it must not hold
};

TEST(CliAddress, TheRequestCarriesWhatTheAddressAndOptionsSay) {
    const Request cases[] = {
        {"user and password", {}, "ws://user:secret@127.0.0.1:{P}/chat",
         {"GET /chat HTTP/1.1", "Host: 127.0.0.1:{P}", "Origin: http://127.0.0.1",
          "Authorization: Basic dXNlcjpzZWNyZXQ="},
         {}},
        {"escaped user info", {}, "ws://us%40er:se%3Acret@127.0.0.1:{P}/",
         {"GET / HTTP/1.1", "Authorization: Basic dXNAZXI6c2U6Y3JldA=="}, {}},
        {"an Authorization header wins", {"-H", "Authorization: Bearer t0k"}, "ws://user:secret@127.0.0.1:{P}/",
         {"GET / HTTP/1.1", "Authorization: Bearer t0k"}, {}},
        {"no user info, no credentials", {}, "ws://127.0.0.1:{P}/", {"GET / HTTP/1.1"}, {"Authorization:"}},
        {"query without a path", {}, "ws://127.0.0.1:{P}?x=1", {"GET /?x=1 HTTP/1.1", "Host: 127.0.0.1:{P}"}, {}},
        {"fragment never sent", {}, "ws://127.0.0.1:{P}/a%20b#frag", {"GET /a%20b HTTP/1.1"}, {}},
        {"non-ASCII as UTF-8 escapes", {}, "ws://127.0.0.1:{P}/中文?q=你好",
         {"GET /%E4%B8%AD%E6%96%87?q=%E4%BD%A0%E5%A5%BD HTTP/1.1"}, {}},
        {"header values as typed",
         {"-H", "X-Name: 中文 ☃", "-o", "http://例子.cn", "--user-agent", "测试/1.0"},
         "ws://127.0.0.1:{P}/",
         {"X-Name: 中文 ☃", "Origin: http://例子.cn", "User-Agent: 测试/1.0"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::string head;
        RawServer server([&](RawConn& conn) {
            const std::string got = conn.readHead();
            {
                std::lock_guard lock(mutex);
                head = got;
            }
            upgradeAndAnswerClose(conn, got);
        });
        std::vector<std::string> args = c.options;
        for (const std::string& a : {std::string("-c"), "connect " + withPort(c.address, server.port()),
                                     std::string("-c"), std::string("await 升级ws协议成功"), std::string("-c"),
                                     std::string("stop")})
            args.push_back(a);
        Result r = runCli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        server.join();
        std::lock_guard lock(mutex);
        const auto lines = headLines(head);
        for (const auto& want : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), withPort(want, server.port())), lines.end())
                << want << "\n" << head;
        for (const auto& name : c.absent)
            EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(name, 0) == 0; }))
                << name << "\n" << head;
        // Never two Authorization lines.
        EXPECT_LE(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("Authorization:", 0) == 0; }),
                  1) << head;
        EXPECT_FALSE(contains(head, "secret")) << head;
        EXPECT_FALSE(contains(r.out + r.err, "secret")) << r.out << r.err;
    }
}

// An independent server takes what the client sends. (Raw GBK bytes in the
// path made Python websockets answer 500.)
TEST(CliAddress, PythonWebsocketsTakesTheEscapedPathAndTheCredentials) {
    PeerProcess peer = startPeer();
    ASSERT_GT(peer.port(), 0) << peer.output();
    Result r = runCli({"ws://user:secret@127.0.0.1:" + std::to_string(peer.port()) + "/中文?q=你好#frag"}, "hi\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(peer.waitForOutput("RECV TEXT hi")) << peer.output();
    EXPECT_TRUE(contains(peer.output(), "CONNECT /%E4%B8%AD%E6%96%87?q=%E4%BD%A0%E5%A5%BD\n")) << peer.output();
    EXPECT_FALSE(contains(r.out + r.err, "secret")) << r.out << r.err;
}

struct Failure {
    const char* name;
    std::vector<std::string> args;  // "{P}" for a port nothing listens on
    std::vector<std::string> errLines;
};

TEST(CliAddress, DiagnosticsNameHostAndPortAsParsedAndNoPassword) {
    const int unused = tw::test::unusedLoopbackPort();
    const Failure cases[] = {
        // The host keeps its colon (an empty port piece after it is dropped):
        // the line must not read as 127.0.0.1::80.
        {"empty port piece", {"-c", "connect ws://127.0.0.1:/p", "-c", "await 升级ws协议成功"},
         {"tidewell-cli: cannot connect to host '127.0.0.1:' port 80: unknown host",
          "tidewell-cli: -c: await: '升级ws协议成功' not seen: the connection is gone"}},
        {"credentials, refused", {"-c", "connect ws://user:secret@127.0.0.1:{P}/", "-c", "await 升级ws协议成功"},
         {"tidewell-cli: cannot connect to 127.0.0.1:{P}: connection refused",
          "tidewell-cli: -c: await: '升级ws协议成功' not seen: the connection is gone"}},
        {"credentials, bad address", {"-c", "connect http://user:secret@127.0.0.1/"},
         {"tidewell-cli: cannot connect: not a ws:// or wss:// address: http://***@127.0.0.1/"}},
        {"credentials, direct mode", {"ws://user:secret@127.0.0.1:{P}/"},
         {"tidewell-cli: cannot connect to 127.0.0.1:{P}: connection refused",
          "tidewell-cli: ws://***@127.0.0.1:{P}/: await: '升级ws协议成功' not seen: the connection is gone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(withPort(a, unused));
        Result r = runCli(args, "hello\n");
        EXPECT_EQ(r.exitCode, 4) << r.err;
        std::string want;
        for (const auto& line : c.errLines) want += withPort(line, unused) + "\n";
        // The resolver may add its reason in brackets to the first line.
        EXPECT_EQ(std::regex_replace(r.err, std::regex(" \\([^\n]*\\)\n"), "\n"), want) << r.err;
        EXPECT_FALSE(contains(r.out + r.err, "secret")) << r.out << r.err;
    }
    // Two addresses on the command line: the usage error shows neither password.
    Result r = runCli({"ws://a:secret@h/", "ws://b:secret@h/"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "tidewell-cli: only one address: ws://***@h/ and ws://***@h/ (try --help)\n");
}

}  // namespace
