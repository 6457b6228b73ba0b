// tidewell-cli and its connections, as a user meets them: why a connection
// failed or ended (standard error), the exit codes that tell, direct mode,
// the ping and close commands on the wire, the options that shape the
// upgrade request, and the prompt under a pseudo-terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tests/cli/cli_run.h"
#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using namespace tw::test::cli;
using tw::test::PeerProcess;
using tw::test::RawConn;
using tw::test::RawServer;

// Runs the client as a child process and checks its exit code, its two output streams and the
// bytes it puts on the wire. Ordinary traffic goes to a PeerProcess, whose own output tells what
// it received; answers that must be exact come from a RawServer handler, which runs a few scripted
// steps and then reads until the client has gone. Handlers share captured locals with the test,
// guarded by a mutex or an atomic. Elapsed time on the steady clock separates an await that was
// cut short from one that ran out. The prompt test drives the program through a pseudo-terminal
// and waits for each effect before typing on.
std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

using tw::test::ClientFrame;

// A server that upgrades and then runs `after` on the connection.
RawServer upgradingServer(std::function<void(RawConn&)> after, std::string extraAnswerHeaders = {}) {
    // Both arguments move into the handler, which outlives this call. What `after` itself captures
    // by reference stays with the test, so those locals are declared before the server.
    return RawServer([after = std::move(after), extra = std::move(extraAnswerHeaders)](RawConn& conn) {
        std::string answer = tw::test::upgradeAnswer(conn.readHead());
        // The answer ends in a blank line, so inserting two bytes before its end puts the extra
        // headers ahead of that line. Each extra header needs its own CRLF.
        answer.insert(answer.size() - 2, extra);
        conn.write(answer);
        after(conn);
    });
}

std::string localAddress(int port, const std::string& path = "/") {
    return "ws://127.0.0.1:" + std::to_string(port) + path;
}

// ---- why a connect failed -----------------------------------------------------

struct FailedConnect {
    // Shown by SCOPED_TRACE when a check in this row fails.
    const char* name;
    std::string address;
    std::string line;  // the diagnostic, after "tidewell-cli: "
};

TEST(CliDiagnostics, AFailedConnectSaysWhyAndItsAwaitEndsAtOnceWith4) {
    // The refused rows count on nothing listening here, on IPv4 or on ::1.
    const int unused = tw::test::unusedLoopbackPort();
    const std::string target = "127.0.0.1:" + std::to_string(unused);
    const FailedConnect cases[] = {
        {"refused", localAddress(unused), "cannot connect to " + target + ": connection refused"},
        // .invalid never resolves (RFC 6761), with a network or without.
        {"unknown host", "ws://tidewell-test.invalid/", "cannot connect to tidewell-test.invalid:80: unknown host"},
        {"bad port", "ws://127.0.0.1:70000/", "cannot connect to 127.0.0.1:70000: bad port (not in 1-65535)"},
        {"letters for a port", "ws://127.0.0.1:http/", "cannot connect to 127.0.0.1:0: bad port (not in 1-65535)"},
        {"IPv6 literal refused", "ws://[::1]:" + std::to_string(unused) + "/",
         "cannot connect to [::1]:" + std::to_string(unused) + ": connection refused"},
        {"IPv6 literal unclosed", "ws://[::1:8080/",
         "cannot connect: not an IPv6 address in brackets, [ADDRESS] or [ADDRESS]:PORT: ws://[::1:8080/"},
        {"bad address", "http://127.0.0.1/", "cannot connect: not a ws:// or wss:// address: http://127.0.0.1/"},
        // The loopback network's broadcast address takes no TCP connect.
        {"unreachable", "ws://127.255.255.255:1/",
         "cannot connect to 127.255.255.255:1: unreachable (Network is unreachable)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        // The await is given a minute and the check below allows half of that, so a run that
        // merely timed out cannot pass; it would also exit with 3. The show at the end is a
        // marker: its value, 22296232, appears in the output only if the script went on.
        Result r = runCli({"-c", "connect " + c.address, "-c", "await 升级ws协议成功 60000", "-c", "show 编辑框_房间ID"});
        EXPECT_EQ(r.exitCode, 4) << r.err;
        // Tests for a prefix: the reason for the failure must come before the await's own line.
        EXPECT_EQ(r.err.rfind("tidewell-cli: " + c.line, 0), 0u) << r.err;
        EXPECT_TRUE(contains(r.err, "-c: await: '升级ws协议成功' not seen: the connection is gone\n")) << r.err;
        // The await did not wait out its time, and nothing ran after it.
        EXPECT_LT(since(start), 30s);
        EXPECT_FALSE(contains(r.out, "22296232")) << r.out;
    }
}

TEST(CliDiagnostics, TheRunsLastConnectDecidesWithoutAnAwait) {
    const std::string refused = localAddress(tw::test::unusedLoopbackPort());
    // With no await in the script, no command fails on its own account; the exit code has to come
    // from the connect itself.
    Result r = runCli({"-c", "connect " + refused});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(contains(r.out, "ws_启动失败")) << r.out;

    // A failed connect that a good one follows is no failure of the run.
    PeerProcess peer = startPeer();
    ASSERT_GT(peer.port(), 0) << peer.output();
    // The first connect is still reported on standard error, while the exit code follows the
    // second.
    r = runCli({"-c", "connect " + refused, "-c", "connect " + localAddress(peer.port()), "-c",
                "await 升级ws协议成功", "-c", "stop"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "connection refused")) << r.err;
}

struct BadCertificate {
    const char* name;
    tw::test::TestCa::Leaf leaf;
    // The TLS library's own wording for the verification error, compared as text.
    std::string reason;
    std::string subject;
};

TEST(CliDiagnostics, ACertificateThatDoesNotVerifySaysWhyAndWhose) {
    // Declared before the CA and the peers, so the directory is destroyed after them.
    tw::test::TempDir dir;
    tw::test::TestCa ca(dir.path());
    const BadCertificate cases[] = {
        {"names another host", tw::test::TestCa::Leaf::WrongHost, "IP address mismatch", "CN=wrong.example"},
        {"from a root nobody trusts", tw::test::TestCa::Leaf::UntrustedRoot, "unable to get local issuer certificate",
         "CN=localhost"},
        {"expired", tw::test::TestCa::Leaf::Expired, "certificate has expired", "CN=localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto leaf = ca.leaf(c.leaf);
        PeerProcess peer = startPeer({"--cert", leaf.chain, "--key", leaf.key});
        ASSERT_GT(peer.port(), 0) << peer.output();
        // SSL_CERT_FILE makes the test root trusted for this run. Without it the wrong host and
        // the expired certificate would fail for an unknown issuer, not for their own reasons.
        Result r = runCli({"-c", "connect wss://127.0.0.1:" + std::to_string(peer.port()) + "/", "-c",
                           "await 升级ws协议成功 60000"},
                          "", 30s, -1, {"SSL_CERT_FILE=" + ca.rootFile()});
        EXPECT_EQ(r.exitCode, 4) << r.err;
        // The reason and the end of the subject are checked apart, which leaves room for other
        // subject fields in between.
        EXPECT_TRUE(contains(r.err, "tidewell-cli: TLS handshake failed: " + c.reason + " (certificate subject: "))
            << r.err;
        EXPECT_TRUE(contains(r.err, c.subject + ")\n")) << r.err;
        // The log stays as it was: connected, then the close.
        EXPECT_TRUE(contains(r.out, "事件_ws_连接成功")) << r.out;
        // The match stops after the 2 and its separator; the field that follows is left open.
        EXPECT_TRUE(contains(r.out, "事件_ws_断开连接  2  ")) << r.out;
    }
}

struct NoUpgrade {
    const char* name;
    // Takes the request head and returns the complete answer, blank line included. The rows here
    // ignore the head and return fixed text.
    std::function<std::string(const std::string& head)> answer;
    // The diagnostic after "tidewell-cli: ": the status line and, where a header explains the
    // refusal, that header in parentheses.
    std::string line;
};

TEST(CliDiagnostics, AnAnswerThatIsNoUpgradeShowsItsStatusLine) {
    const NoUpgrade cases[] = {
        {"not found", [](const std::string&) { return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); },
         "the server did not upgrade the connection: HTTP/1.1 404 Not Found"},
        {"unauthorized",
         [](const std::string&) {
             // The two-byte body is there to be left out: the expected line ends with the header.
             return std::string("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic\r\nContent-Length: 2\r\n\r\nno");
         },
         "the server did not upgrade the connection: HTTP/1.0 401 Unauthorized (WWW-Authenticate: Basic)"},
        {"redirect without -L",
         [](const std::string&) {
             // The target is expected in the message, so the user can see where the server
             // pointed.
             return std::string("HTTP/1.1 302 Found\r\nLocation: ws://127.0.0.1:1/elsewhere\r\nContent-Length: 0\r\n\r\n");
         },
         "the server did not upgrade the connection: HTTP/1.1 302 Found (Location: ws://127.0.0.1:1/elsewhere)"},
        {"101 with a wrong accept",
         [](const std::string&) {
             // Status and upgrade headers are right, but the accept value is fixed and does not
             // follow from the request's key. A 101 alone must not count as an upgrade.
             return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n");
         },
         "the server did not upgrade the connection: HTTP/1.1 101 Switching Protocols (its upgrade headers do not "
         "match the request)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server([&](RawConn& conn) {
            conn.write(c.answer(conn.readHead()));
            conn.readUntilClosed(20s);  // the connection stays open, as after any answer
        });
        const auto start = std::chrono::steady_clock::now();
        Result r = runCli({"-c", "connect " + localAddress(server.port()), "-c", "await 升级ws协议成功 60000"});
        EXPECT_EQ(r.exitCode, 4) << r.err;
        // The line break belongs to the prefix, so nothing may follow the expected text on its
        // line.
        EXPECT_EQ(r.err.rfind("tidewell-cli: " + c.line + "\n", 0), 0u) << r.err;
        EXPECT_LT(since(start), 30s);
    }
}

struct ServerClose {
    const char* name;
    // The code in two bytes, high byte first, then the reason: 0x0f 0xa1 is 15 * 256 + 161 = 4001.
    // Empty means a close without a code.
    std::string payload;
    std::string line;
};

TEST(CliDiagnostics, TheServersCloseFrameShowsItsCodeAndReason) {
    // In the last row the bad byte is number 15 of the reason, counted from zero after the two
    // code bytes: a is 0, the C1 character 1-2, 31m 3-5, the override 6-8, b 9, CR 10, LF 11, c
    // 12, NUL 13, d 14. The literals are split because a hex escape would swallow a following
    // digit or b, and the NUL is added as a string of length one because a plain literal would end
    // there. That row expects two diagnostics, so its text carries the second program prefix
    // itself.
    const ServerClose cases[] = {
        {"code and reason", std::string("\x0f\xa1", 2) + "bye now", "the server closed the connection: code 4001, reason 'bye now'"},
        {"code alone", std::string("\x03\xe8", 2), "the server closed the connection: code 1000"},
        {"nothing", "", "the server closed the connection without a code"},
        // A reason is the server's text: nothing in it acts on the terminal.
        {"reason with an escape", std::string("\x03\xe9", 2) + "\x1b]0;owned\x07", "the server closed the connection: code 1001, reason '\\x1b]0;owned\\x07'"},
        // The log's own rule: C1, the reading-order overrides, a line break
        // and a NUL escaped, bytes that are no UTF-8 as "?" (and said to
        // break the rules first).
        {"reason with C1, an override, a break and a NUL",
         std::string("\x03\xe9", 2) + "a\xc2\x9b" "31m\xe2\x80\xae" "b\r\nc" + std::string(1, '\0') + "d\xff",
         "protocol violation by the server: invalid UTF-8 in the close reason at byte 15\n"
         "tidewell-cli: the server closed the connection: code 1001, reason 'a\\u009b31m\\u202eb\\r\\nc\\x00d?'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server = upgradingServer([&](RawConn& conn) {
            // 0x88 is the final-frame bit 0x80 plus opcode 8, a close. Reading on afterwards keeps
            // the connection open until the client has finished with it.
            conn.write(tw::test::wsFrame(0x88, c.payload));
            conn.readUntilClosed(20s);
        });
        const auto start = std::chrono::steady_clock::now();
        // The server sends no message, so the second await cannot succeed. That is why even the
        // row with the normal code 1000 exits with 4.
        Result r = runCli({"-c", "connect " + localAddress(server.port()), "-c", "await 升级ws协议成功", "-c",
                           "await 服务器返回消息成功 60000"});
        EXPECT_EQ(r.exitCode, 4) << r.err;
        // All of standard error is compared, which also fixes the order: first the close, then the
        // await that it ended.
        EXPECT_EQ(r.err, "tidewell-cli: " + c.line +
                             "\ntidewell-cli: -c: await: '服务器返回消息成功' not seen: the connection is gone\n");
        EXPECT_LT(since(start), 30s);
    }
}

// ---- exit codes -----------------------------------------------------------------

TEST(CliExitCodes, AStopAfterTheServerClosedIsNoFailureButASendIs) {
    PeerProcess peer = startPeer({"--mode", "close"});
    ASSERT_GT(peer.port(), 0) << peer.output();
    const std::string connect = "connect " + localAddress(peer.port());
    // The close with 1000 is seen before the stop runs, so the stop finds no connection left and
    // must still count as success.
    Result r = runCli({"-c", connect, "-c", "await 升级ws协议成功", "-c", "await 断开连接", "-c", "stop"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "tidewell-cli: the server closed the connection: code 1000\n");

    // The same close, but now a send follows it. The exit code 4 comes from that send, since the
    // close alone gave 0 above.
    r = runCli({"-c", connect, "-c", "await 升级ws协议成功", "-c", "await 断开连接", "-c", "send too late", "-c",
                "show 编辑框_房间ID"});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(contains(r.out, "客户端发送消息失败")) << r.out;
    // A failed send does not end the script.
    EXPECT_TRUE(contains(r.out, "22296232\n")) << r.out;

    // The text awaited came before the close: the await is satisfied.
    r = runCli({"-c", connect, "-c", "await 升级ws协议成功", "-c", "wait 300", "-c", "await 断开连接 60000"});
    // The wait gives the close time to be logged before the await starts, so the await has to find
    // its text in what is already there.
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(CliExitCodes, HelpListsThem) {
    Result r = runCli({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    // The two spaces are part of the help's layout and are matched literally.
    for (const char* text : {"0  success", "2  a usage error", "3  an await timed out", "4  the connection failed"})
        EXPECT_TRUE(contains(r.out, text)) << text;
    r = runCli({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    // regex_match takes the whole output: one line, three numbers, nothing else.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(tidewell-cli \d+\.\d+\.\d+\n)"))) << r.out;
}

// ---- direct mode --------------------------------------------------------------------

TEST(CliDirectMode, PipedLinesAreMessagesAndSlashLinesAreCommands) {
    PeerProcess peer = startPeer();
    ASSERT_GT(peer.port(), 0) << peer.output();
    // One line for each rule: plain text is sent as it stands, /hex sends binary, a doubled slash
    // sends a text with one slash, and a backslash followed by n stays two characters rather than
    // becoming a line break.
    Result r = runCli({localAddress(peer.port(), "/direct")},
                      "hello\n/hex 00ff41\n//slash\n/send 你好\na\\nb\n/ping\nlast\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The peer is a process of its own, and its last line may come after the client has exited;
    // its output is read only once that line is there.
    EXPECT_TRUE(peer.waitForOutput("CLOSED 1000"));
    const std::string seen = peer.output();
    // One unbroken text proves the order and that nothing came in between; the ping leaves no line
    // in it. The peer prints a backslash doubled, hence the four in this literal against two in
    // the client's log below.
    EXPECT_TRUE(contains(seen,
                         "CONNECT /direct\nEXTENSIONS -\nRECV TEXT hello\nRECV BINARY 00ff41\nRECV TEXT /slash\n"
                         "RECV TEXT 你好\nRECV TEXT a\\\\nb\nRECV TEXT last\nCLOSED 1000\n"))
        << seen;
    // Every answer was shown before the end.
    std::vector<std::string> texts = logTexts(r);
    // Only presence is checked here, not order. The pong is included, so the end of input must not
    // cut off the answer to a ping sent just before.
    for (const char* echo : {"服务器返回消息成功: hello", "服务器返回消息成功: /slash", "服务器返回消息成功: 你好",
                             "服务器返回消息成功: a\\nb", "服务器返回消息成功: last", "指令PONG_Pong"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), echo), texts.end()) << echo << "\n" << r.out;
    // The close at the end of input got its normal answer: nothing to say.
    EXPECT_EQ(r.err, "");
}

TEST(CliDirectMode, TheEndOfInputAfterTheServerClosedIsNoFailure) {
    PeerProcess peer = startPeer({"--mode", "close"});
    ASSERT_GT(peer.port(), 0) << peer.output();
    // Standard input ends only once the server has closed.
    Result r = runCli({localAddress(peer.port())}, "/await 断开连接\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Had the input ended earlier, the client's own close could have gone out first and the line
    // would speak of an answer to it.
    EXPECT_EQ(r.err, "tidewell-cli: the server closed the connection: code 1000\n");
}

TEST(CliDirectMode, AnAddressThatFailsEndsWith4AndTakesNoInput) {
    Result r = runCli({localAddress(tw::test::unusedLoopbackPort())}, "hello\n");
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "connection refused")) << r.err;
    // No failed send in the log shows that the piped line was never tried.
    EXPECT_FALSE(contains(r.out, "客户端发送消息失败")) << r.out;

    // An address together with -c is a usage error. The code 2 rather than 4 shows that it is
    // found before any connection is tried.
    r = runCli({"ws://127.0.0.1:1/", "-c", "quit"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.err, "an address runs on its own")) << r.err;
}

// ---- ping and close ---------------------------------------------------------------

TEST(CliFrames, PingAndCloseGoOutMaskedAsGiven) {
    std::mutex mutex;
    std::vector<ClientFrame> frames;
    RawServer server = upgradingServer([&](RawConn& conn) {
        // Two pings, the text and the close, in script order. If one is missing the handler
        // returns early, and the count checked after the join is short.
        for (int i = 0; i < 4; ++i) {
            auto f = tw::test::readClientFrame(conn, 5s);
            if (!f) return;
            std::lock_guard lock(mutex);
            frames.push_back(*f);
        }
        // Sent only after the client's close has been read, so it counts as the answer to it. Its
        // code 1000 differs from the client's 4000 on purpose: the diagnostic must name the
        // server's.
        conn.write(tw::test::wsFrame(0x88, std::string("\x03\xe8", 2)));
        conn.readUntilClosed(10s);
    });
    Result r = runCli({"-c", "connect " + localAddress(server.port()), "-c", "await 升级ws协议成功", "-c", "ping abc",
                       "-c", "ping", "-c", "send x", "-c", "close 4000 再见", "-c", "await 断开连接"});
    // The client chose 4000 itself; a close it asked for and got answered is no failure.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "tidewell-cli: the server answered the close: code 1000\n");
    // After the join the handler has finished, so the list is complete.
    server.join();
    std::lock_guard lock(mutex);
    ASSERT_EQ(frames.size(), 4u);
    // The first byte is the final-frame bit 0x80 plus the opcode: 9 for a ping, 1 for text, 8 for
    // a close. The close carries 0x0f 0xa0, which is 4000, and then the reason in UTF-8.
    const std::pair<int, std::string> expected[] = {
        {0x89, "abc"}, {0x89, ""}, {0x81, "x"}, {0x88, std::string("\x0f\xa0", 2) + "再见"}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].first, expected[i].first);
        EXPECT_TRUE(frames[i].masked);
        EXPECT_EQ(frames[i].mask, frames[0].mask);  // one key for every frame
        EXPECT_EQ(frames[i].payload, expected[i].second);
    }
}

TEST(CliFrames, ControlFramePayloadsAreChecked) {
    // The code takes two bytes of a close payload, so a reason of 124 makes 126, one over the
    // limit, just as a ping of 126 does.
    const std::pair<std::string, std::string> cases[] = {
        {"close 65536", "close: CODE must be a number from 0 to 65535: '65536'"},
        {"close bye", "close: CODE must be a number from 0 to 65535: 'bye'"},
        {"ping " + std::string(126, 'p'), "ping: the payload is 126 bytes, a control frame holds at most 125"},
        {"close 1000 " + std::string(124, 'r'), "close: the payload is 126 bytes, a control frame holds at most 125"},
    };
    for (const auto& [command, error] : cases) {
        Result r = runCli({"-c", command});
        // There is no connection in these runs, so 2 instead of 4 shows that the arguments are
        // checked before one is needed.
        EXPECT_EQ(r.exitCode, 2) << command;
        EXPECT_EQ(r.err, "tidewell-cli: -c: " + error + "\n");
    }
    // Well-formed, but there is no connection: the send path's failure line.
    Result r = runCli({"-c", "ping " + std::string(125, 'p')});
    // 125 bytes is the longest payload allowed, so this ping passes the check and fails later,
    // with a different code.
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(contains(r.out, "客户端发送消息失败")) << r.out;
}

// ---- shaping the handshake --------------------------------------------------------

// The request the template makes for 127.0.0.1:port, line by line, with
// the key as KEY.
std::vector<std::string> templateRequest(int port) {
    // The order is part of what is tested. The extensions line must stay last: the row without
    // compression removes the last line, and new headers are expected after it.
    return {"GET /shaped HTTP/1.1",
            "Host: 127.0.0.1:" + std::to_string(port),
            "Connection: Upgrade",
            "Pragma: no-cache",
            "Cache-Control: no-cache",
            "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/70.0.3538.25 Safari/537.36 Core/1.70.3742.400 QQBrowser/10.5.3866.400",
            "Upgrade: websocket",
            "Origin: http://127.0.0.1",
            "Sec-WebSocket-Version: 13",
            "Accept-Language: zh-CN,zh;q=0.9",
            "Sec-WebSocket-Key: KEY",
            "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits"};
}

struct Shaping {
    const char* name;
    // Placed ahead of the script's -c commands.
    std::vector<std::string> args;
    std::function<void(std::vector<std::string>&)> change;  // of the template's lines
};

// Replaces matching lines where they stand, with the case of letters counting. If none matches the
// list stays as it was, and a mistyped prefix then shows as a difference in the request.
void replaceLine(std::vector<std::string>& lines, const std::string& prefix, const std::string& line) {
    for (auto& l : lines)
        if (l.rfind(prefix, 0) == 0) l = line;
}

TEST(CliHandshake, OptionsShapeTheRequestAndWithoutThemItIsTheTemplate) {
    // Each row starts from a fresh template and states only its difference. Subprotocols from
    // several options and from a comma list are expected merged into one header, in the order
    // given.
    const Shaping cases[] = {
        {"none", {}, [](auto&) {}},
        {"a new header goes last", {"-H", "X-Token: abc def"}, [](auto& l) { l.push_back("X-Token: abc def"); }},
        {"a known header keeps its place",
         {"--header", "accept-language:en", "--header=Pragma: x"},
         [](auto& l) {
             // The option was typed in lower case and without a space; the request keeps the
             // template's spelling and place and takes just the value.
             replaceLine(l, "Accept-Language:", "Accept-Language: en");
             replaceLine(l, "Pragma:", "Pragma: x");
         }},
        {"origin", {"-o", "https://example.org"}, [](auto& l) { replaceLine(l, "Origin:", "Origin: https://example.org"); }},
        {"user agent", {"--user-agent", "tidewell-test/1"}, [](auto& l) { replaceLine(l, "User-Agent:", "User-Agent: tidewell-test/1"); }},
        {"subprotocols", {"-s", "chat", "--protocol", "v2, v3"},
         [](auto& l) { l.push_back("Sec-WebSocket-Protocol: chat, v2, v3"); }},
        {"no compression", {"--no-compression"}, [](auto& l) { l.pop_back(); }},
        {"a header given after an option wins",
         {"-o", "https://a.example", "-H", "Origin: https://b.example"},
         [](auto& l) { replaceLine(l, "Origin:", "Origin: https://b.example"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::string head;
        RawServer server([&](RawConn& conn) {
            std::string got = conn.readHead();
            {
                // Held for the copy alone, not while the handler waits for the client to leave.
                std::lock_guard lock(mutex);
                head = got;
            }
            std::string answer = tw::test::upgradeAnswer(got);
            // Just the subprotocol row gets a choice back, and v2 is one of those it offered; a
            // client has to refuse a subprotocol it did not ask for.
            if (contains(got, "Sec-WebSocket-Protocol: chat")) answer.insert(answer.size() - 2, "Sec-WebSocket-Protocol: v2\r\n");
            conn.write(answer);
            conn.readUntilClosed(10s);
        });
        std::vector<std::string> args = c.args;
        for (const char* a : {"-c", "", "-c", "await 升级ws协议成功", "-c", "stop"}) args.push_back(a);
        // Fills the empty string left after the first -c. With no options that is index 1, with
        // two it is index 3.
        args[c.args.size() + 1] = "connect " + localAddress(server.port(), "/shaped");
        Result r = runCli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> expected = templateRequest(server.port());
        c.change(expected);
        std::string want;
        for (const auto& line : expected) want += line + "\r\n";
        want += "\r\n";
        std::lock_guard lock(mutex);
        // The key differs from run to run, so it is replaced before the comparison; everything
        // else must match byte for byte, the blank line included.
        EXPECT_EQ(std::regex_replace(head, std::regex("Sec-WebSocket-Key: [A-Za-z0-9+/=]+"), "Sec-WebSocket-Key: KEY"),
                  want);
        // The subprotocol the server chose is said.
        EXPECT_EQ(r.err, contains(want, "Sec-WebSocket-Protocol") ? "tidewell-cli: subprotocol: v2\n" : "");
    }
}

TEST(CliHandshake, ValuesThatWouldBreakTheRequestAreRefused) {
    const std::string breaks = ": the value holds CR, LF or NUL, which would break the request";
    // CR and LF are tried together, alone, and at the very end of a value, across the options that
    // put text into the request. The first row shows what is at stake: let through, it would add a
    // second Host line. The last three rows are malformed without any line break.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-H", "X-Evil: a\r\nHost: elsewhere"}, "--header" + breaks},
        {{"--header", "X-Evil: a\nb"}, "--header" + breaks},
        {{"-o", "http://a\rb"}, "--origin" + breaks},
        {{"--user-agent", "ua\n"}, "--user-agent" + breaks},
        {{"-s", "chat\r\n"}, "--protocol" + breaks},
        {{"-H", "no colon here"}, "--header wants 'Name: value', got 'no colon here'"},
        {{"-H", "Bad Name: x"}, "--header wants 'Name: value', got 'Bad Name: x'"},
        {{"-s", "a b"}, "--protocol: not a subprotocol name: 'a b'"},
    };
    // args[1], the refused value, labels a failure, so each row needs an option and a value.
    for (const auto& [args, error] : cases) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-c", "show 编辑框_房间ID"});
        Result r = runCli(all);
        EXPECT_EQ(r.exitCode, 2) << args[1];
        EXPECT_EQ(r.out, "") << args[1];  // refused before anything ran
        EXPECT_EQ(r.err, "tidewell-cli: " + error + " (try --help)\n");
    }
}

// ---- the prompt -----------------------------------------------------------------------

// tidewell-cli on a pseudo-terminal, as a person at a terminal runs it.
class Terminal {
public:
    explicit Terminal(const std::vector<std::string>& env) {
        // The child gets the terminal as its standard input, output and error; the parent keeps
        // the master side. If this fails m_pid stays negative and started() is false.
        m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            // The kernel kills the child should the test process die first, so no prompt is left
            // running.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // putenv keeps the pointer instead of copying, so the strings must last until execv;
            // they do, as the child does not leave this scope.
            for (const auto& kv : env) putenv(const_cast<char*>(kv.c_str()));
            char exe[] = TIDEWELL_CLI_PATH;
            char* argv[] = {exe, nullptr};
            execv(exe, argv);
            // Reached only when execv fails. _exit keeps the child from running the test program's
            // own exit handlers.
            _exit(127);
        }
    }
    ~Terminal() {
        // A child that wait() has already collected is left alone, since its process id may belong
        // to another process by then.
        if (m_pid > 0 && !m_ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0) close(m_master);
    }
    bool started() const { return m_pid > 0; }
    void type(const std::string& keys) {
        // The result is dropped: keys that did not arrive show up as a timeout in the next
        // readUntil.
        ssize_t n = write(m_master, keys.data(), keys.size());
        (void)n;
    }
    // Reads until `text` appears after `from` in what the terminal got.
    bool readUntil(const std::string& text, std::size_t from = 0) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        // All output is kept, so old text would match again; callers pass the size of seen() from
        // before they typed. The poll is cut into slices of 100 ms so that the deadline is looked
        // at even when the terminal is silent.
        while (m_seen.find(text, from) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd fd{m_master, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = read(m_master, buf, sizeof buf);
            // On Linux reading the master fails once the other side is closed, so an ended program
            // stops the loop before the deadline.
            if (n <= 0) break;
            m_seen.append(buf, static_cast<std::size_t>(n));
        }
        return m_seen.find(text, from) != std::string::npos;
    }
    const std::string& seen() const { return m_seen; }
    int wait() {
        int status = 0;
        // Polls without blocking, so a program that hangs gives -1 after 20 seconds and is left
        // for the destructor to kill. An end by a signal gives -1 too.
        m_ended = tw::test::waitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, 20s);
        return m_ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_master = -1;
    bool m_ended = false;
    // Only ever appended to, so an offset taken earlier stays valid.
    std::string m_seen;
};

TEST(CliPrompt, HistoryAndTheLineBeingTypedRedrawnBelowALogLine) {
    tw::test::TempDir state;
    // Set by the test and read in the server's handler. It holds the message back until half a
    // line is on the screen.
    std::atomic<bool> sendNow{false};
    RawServer server = upgradingServer([&](RawConn& conn) {
        tw::test::waitFor([&] { return sendNow.load(); }, 20s);
        conn.write(tw::test::wsFrame(0x81, "while you type"));
        conn.readUntilClosed(20s);
    });
    // The C locale of a bare environment: the prompt reads UTF-8 all the same.
    Terminal term({"XDG_STATE_HOME=" + state.path(), "TERM=xterm", "LANG=C", "LC_ALL="});
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.readUntil("tidewell> ")) << term.seen();

    // \r is the Enter key. 41 42 43 are the bytes of ABC, a text that the echo of the typed line
    // does not contain, so finding it proves that the command ran.
    term.type("hex2text 414243\r");
    ASSERT_TRUE(term.readUntil("16进制转文本: ABC")) << term.seen();
    {
        // Kept as soon as it is entered, not only at a clean exit.
        std::stringstream early;
        early << std::ifstream(state.file("tidewell/history")).rdbuf();
        // The history file writes a space as the octal escape \040; the digits after it are the
        // argument.
        EXPECT_TRUE(contains(early.str(), "hex2text\\040414243")) << early.str();
    }
    // Up brings the line back; Enter runs it again.
    std::size_t mark = term.seen().size();
    // ESC [ A is the up arrow. The search starts at the mark, so the first echo of the same line
    // does not count.
    term.type("\x1b[A");
    ASSERT_TRUE(term.readUntil("hex2text 414243", mark)) << term.seen();
    // Taken again before Enter, so that the ABC of the first run cannot satisfy the next check.
    mark = term.seen().size();
    term.type("\r");
    ASSERT_TRUE(term.readUntil("16进制转文本: ABC", mark)) << term.seen();

    term.type("connect " + localAddress(server.port()) + "\r");
    ASSERT_TRUE(term.readUntil("升级ws协议成功")) << term.seen();
    // Half a line typed, then a message arrives: it is printed on a line of
    // its own, and the prompt with the half line comes back below it.
    ASSERT_TRUE(term.readUntil("tidewell> ", term.seen().rfind("升级ws协议成功")));
    mark = term.seen().size();
    term.type("show 编辑框_房");
    // The half line must be on the screen before the message is released; otherwise there would be
    // nothing to clear and redraw.
    ASSERT_TRUE(term.readUntil("show 编辑框_房", mark)) << term.seen();
    mark = term.seen().size();
    sendNow = true;
    ASSERT_TRUE(term.readUntil("服务器返回消息成功: while you type", mark)) << term.seen();
    // The position splits the output: the clearing is looked for before it, the redrawn prompt
    // after it.
    const std::size_t message = term.seen().find("服务器返回消息成功: while you type", mark);
    // The line was cleared before the message went on it.
    EXPECT_NE(term.seen().substr(mark, message - mark).find("\r\x1b[K"), std::string::npos) << term.seen().substr(mark);
    EXPECT_TRUE(term.readUntil("tidewell> show 编辑框_房", message)) << term.seen().substr(message);
    // The line goes on where it was.
    mark = term.seen().size();
    // Only the rest of the name is typed. The value appears only if the program still held the
    // first half and joined the two.
    term.type("间ID\r");
    EXPECT_TRUE(term.readUntil("22296232", mark)) << term.seen().substr(mark);
    term.type("quit\r");
    // The program has ended before the file is examined and a second one started on it.
    EXPECT_EQ(term.wait(), 0);

    const std::string path = state.file("tidewell/history");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file type bits; what is left must be read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::stringstream history;
    history << std::ifstream(path).rdbuf();
    for (const char* line : {"hex2text\\040414243", "show\\040编辑框_房间ID", "quit"})
        EXPECT_TRUE(contains(history.str(), line)) << history.str();

    // The next run starts with that history: Up gives the last line.
    Terminal again({"XDG_STATE_HOME=" + state.path(), "TERM=xterm"});
    ASSERT_TRUE(again.readUntil("tidewell> ")) << again.seen();
    mark = again.seen().size();
    // Up twice: the first gives quit, the last line entered, the second the show before it.
    again.type("\x1b[A\x1b[A");
    EXPECT_TRUE(again.readUntil("show 编辑框_房间ID", mark)) << again.seen();
    again.type("\x15quit\r");  // Ctrl-U clears the line
    EXPECT_EQ(again.wait(), 0);
}

}  // namespace
