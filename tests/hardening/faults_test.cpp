// Fault injection: the program (bindAllHandlers, connectWs) against servers
// that close or reset at every stage of a connection, trickle one byte per
// write, never answer the upgrade; a thousand connect/stop cycles; reconnects
// while heartbeats send; the window closed during a flood. Every case ends in
// exactly the expected log lines and close line, within a deadline.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <array>
#include <optional>

#include "live/bilibili.h"
#include "tests/hardening/process_usage.h"
#include "tests/live/live_fixtures.h"
#include "tests/support/support.h"
#include "ws/send.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::closeLine;
using test::g;
using test::Program;
using test::RawConn;
using test::RawServer;
using test::reply;
using test::waitFor;
using test::wsFrame;

// One step of a misbehaving server.
struct Step {
    enum Kind {
        ReadHead,     // the upgrade request
        ReadRecord,   // one TLS record (the ClientHello)
        Upgrade,      // the 101 answer to the head read
        Write,        // bytes at once
        WriteSlowly,  // bytes, one per write
        AwaitLine,    // until the program has logged a message starting with text
        Close,        // FIN (half-close), then read until the client goes: no RST
        Reset,        // RST
        Hold,         // read until the client goes
    } kind;
    std::string bytes = {};
};

struct FaultRow {
    const char* name;
    bool secure;
    std::vector<Step> script;  // empty: nobody listens on the port
    std::vector<Text> lines;   // every message, the close line included
};
void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

const Text kConnected = gbk("事件_ws_连接成功");
const Text kHandshake = gbk("事件_ws_握手");
const Text kUpgraded = gbk("升级ws协议成功");
const Text kReceived = gbk("事件_ws_收到消息");

std::vector<FaultRow> faultRows() {
    using S = Step;
    const std::vector<Text> sent{kConnected, kHandshake};  // ws://: both inside the synchronous start
    auto plus = [](std::vector<Text> a, const std::vector<Text>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Text> upgraded = plus(sent, {kUpgraded});
    const std::string partialAnswer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: webso";
    const std::string partialBody = "\x81\x0a" "hell"s;  // announces 10 bytes, sends 4
    const std::string frames = wsFrame(0x81, "hello") + wsFrame(0x82, "\x00\x41\xff"s) + wsFrame(0x89, "") +
                               wsFrame(0x88, "\x03\xe8"s);
    const std::vector<Text> frameLines{kReceived, reply("hello"),         kReceived,
                                       test::hexLine("\x00\x41\xff"s), reply(utf8ToText("\x41\xff"s)),
                                       kReceived, g("指令PING_Ping"),    kReceived};
    return {
        // During connect.
        {"NobodyListens", false, {}, {g("ws_启动失败")}},
        {"CloseBeforeTheRequest", false, {{S::Close}}, plus(sent, {closeLine(4, 0)})},
        // At the request and during the answer.
        {"CloseAfterTheRequest", false, {{S::ReadHead}, {S::Close}}, plus(sent, {closeLine(4, 0)})},
        {"ResetAfterTheRequest", false, {{S::ReadHead}, {S::Reset}}, plus(sent, {closeLine(4, ECONNRESET)})},
        {"CloseInTheAnswer", false, {{S::ReadHead}, {S::Write, partialAnswer}, {S::Close}},
         plus(sent, {closeLine(4, 0)})},
        {"ResetInTheAnswer", false, {{S::ReadHead}, {S::Write, partialAnswer}, {S::Reset}},
         plus(sent, {closeLine(4, ECONNRESET)})},
        {"NotHttpAtAll", false, {{S::ReadHead}, {S::Write, "SSH-2.0-OpenSSH_9.2\r\n\r\n"}, {S::Hold}},
         plus(sent, {closeLine(4, EBADMSG)})},
        // In a frame header and a frame body.
        {"CloseInAFrameHeader", false,
         {{S::ReadHead}, {S::Upgrade}, {S::AwaitLine, kUpgraded}, {S::Write, "\x81"}, {S::Close}},
         plus(upgraded, {closeLine(4, 0)})},
        {"ResetInAFrameHeader", false,
         {{S::ReadHead}, {S::Upgrade}, {S::AwaitLine, kUpgraded}, {S::Write, "\x82\x7e\x01"}, {S::Reset}},
         plus(upgraded, {closeLine(4, ECONNRESET)})},
        {"CloseInAFrameBody", false,
         {{S::ReadHead}, {S::Upgrade}, {S::AwaitLine, kUpgraded}, {S::Write, partialBody}, {S::Close}},
         plus(upgraded, {closeLine(4, 0)})},
        {"ResetInAFrameBody", false,
         {{S::ReadHead}, {S::Upgrade}, {S::AwaitLine, kUpgraded}, {S::Write, partialBody}, {S::Reset}},
         plus(upgraded, {closeLine(4, ECONNRESET)})},
        {"CloseAfterWholeFrames", false,
         {{S::ReadHead}, {S::Upgrade}, {S::Write, wsFrame(0x81, "hello")}, {S::AwaitLine, reply("hello")}, {S::Close}},
         plus(upgraded, {kReceived, reply("hello"), closeLine(4, 0)})},
        // One byte per write, the answer included.
        {"TrickleOneBytePerWrite", false, {{S::ReadHead}, {S::WriteSlowly, "%UPGRADE%" + frames}, {S::Hold}},
         plus(plus(upgraded, frameLines), {closeLine(4, 0)})},
        // During TLS: connected, then the handshake fails; no handshake event.
        // (A stream that ends inside the handshake is EIO: it is neither a
        // reset nor an answer OpenSSL could judge.)
        {"TlsCloseBeforeTheHello", true, {{S::Close}}, {kConnected, closeLine(2, EIO)}},
        {"TlsCloseAfterTheHello", true, {{S::ReadRecord}, {S::Close}}, {kConnected, closeLine(2, EIO)}},
        {"TlsResetAfterTheHello", true, {{S::ReadRecord}, {S::Reset}}, {kConnected, closeLine(2, ECONNRESET)}},
        {"TlsPlainHttpAnswer", true, {{S::ReadRecord}, {S::Write, "HTTP/1.1 400 Bad Request\r\n\r\n"}, {S::Hold}},
         {kConnected, closeLine(2, 267 /* SSL_R_WRONG_VERSION_NUMBER */)}},
    };
}

class ServerFaults : public ::testing::TestWithParam<FaultRow> {};

TEST_P(ServerFaults, EndInTheExpectedCloseLine) {
    const FaultRow& row = GetParam();
    Program program;
    std::optional<RawServer> server;
    std::atomic<bool> scriptDone{false};
    if (!row.script.empty()) {
        server.emplace([&](RawConn& conn) {
            std::string head;
            for (const Step& step : row.script) {
                switch (step.kind) {
                    case Step::ReadHead: head = conn.readHead(); break;
                    case Step::ReadRecord: {
                        const std::string header = conn.readExact(5, 10s);
                        if (header.size() == 5)
                            conn.readExact((std::size_t{static_cast<std::uint8_t>(header[3])} << 8) |
                                               static_cast<std::uint8_t>(header[4]),
                                           10s);
                        break;
                    }
                    case Step::Upgrade: conn.write(test::upgradeAnswer(head)); break;
                    case Step::Write: conn.write(step.bytes); break;
                    case Step::WriteSlowly: {
                        std::string bytes = step.bytes;
                        if (bytes.starts_with("%UPGRADE%")) bytes = test::upgradeAnswer(head) + bytes.substr(9);
                        conn.writeSlowly(bytes, 0us);
                        break;
                    }
                    case Step::AwaitLine:
                        waitFor([&] { return program.hasMessageStartingWith(step.bytes); });
                        break;
                    case Step::Close:
                        ::shutdown(conn.fd(), SHUT_WR);
                        conn.readUntilClosed(15s);
                        break;
                    case Step::Reset: conn.reset(); break;
                    case Step::Hold: conn.readUntilClosed(15s); break;
                }
            }
            scriptDone = true;
        });
    }
    const int port = server ? server->port() : test::unusedLoopbackPort();
    if (row.secure) program.ctx.controls.setText("组合框_ws地址", test::loopback("wss://", port));
    else program.ctx.controls.setText("组合框_ws地址", test::loopback("ws://", port));
    ASSERT_TRUE(program.ctx.controls.click("按钮_连接"));

    const Text& last = row.lines.back();
    ASSERT_TRUE(waitFor([&] { return program.hasMessageStartingWith(last); }, 20s))
        << "waited for " << gbkToUtf8(last) << "; the log:\n" << gbkToUtf8(program.ctx.controls.logText());
    // Nothing after the close line: the client neither retries nor logs on.
    program.ctx.controls.click("按钮_停止");
    ASSERT_TRUE(waitFor([&] { return program.hasMessageStartingWith(g("ws客户端关闭")); }));
    auto messages = program.messages();
    messages.pop_back();  // the stop button's own line
    std::vector<std::string> got, want;
    for (const auto& m : messages) got.push_back(gbkToUtf8(m));
    for (const auto& m : row.lines) want.push_back(gbkToUtf8(m));
    EXPECT_EQ(got, want);
    program.shutDown();
    if (server) {
        server->join();
        EXPECT_TRUE(scriptDone);
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, ServerFaults, ::testing::ValuesIn(faultRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerFaults, NeverAnsweredUpgradeWaitsUntilStopped) {
    Program program;
    std::atomic<bool> headRead{false};
    std::string after;
    RawServer server([&](RawConn& conn) {
        conn.readHead();
        headRead = true;
        after = conn.readUntilClosed(20s);
    });
    program.ctx.controls.setText("组合框_ws地址", test::loopback("ws://", server.port()));
    ASSERT_TRUE(program.ctx.controls.click("按钮_连接"));
    ASSERT_TRUE(waitFor([&] { return headRead.load(); }));
    // The connection stands without an answer: no upgrade line, no close.
    EXPECT_EQ(program.messages(), (std::vector<Text>{kConnected, kHandshake}));
    program.ctx.controls.click("按钮_停止");
    EXPECT_EQ(program.messages(), (std::vector<Text>{kConnected, kHandshake, closeLine(5, 0), g("ws客户端关闭成功")}));
    server.join();
    EXPECT_EQ(after, "");  // the client sent nothing more, and the stop closed the socket
}

// ---- growth ----------------------------------------------------------------------

// Under the sanitizers resident memory says nothing about leaks: AddressSanitizer
// holds freed memory back in its quarantine, ThreadSanitizer keeps the traces of
// every thread that ever ran. There the leak check (asan) stands in for it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// An upgrading server that takes its connections one after the other on one
// thread, so that the server itself neither adds threads nor keeps the stacks
// of finished ones while the client's growth is measured.
class SequentialServer {
public:
    explicit SequentialServer(int connections) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, connections] {
            for (int i = 0; i < connections; ++i) {
                pollfd p{m_listen, POLLIN, 0};
                if (::poll(&p, 1, 20000) <= 0) return;  // nobody came: give up
                int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                {
                    RawConn conn(fd);
                    conn.write(test::upgradeAnswer(conn.readHead()));
                    test::answerClientClose(conn);
                    conn.readUntilClosed(20s);
                }
                ++served;
            }
        });
    }
    ~SequentialServer() {
        if (m_thread.joinable()) m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }
    std::atomic<int> served{0};

private:
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

TEST(Growth, ThousandConnectStopCyclesHoldThreadsDescriptorsAndMemory) {
    constexpr int kCycles = 1000;
    Program program;
    SequentialServer server(kCycles);
    auto& served = server.served;
    const Text address = test::loopback("ws://", server.port());
    int threadsAt = 0, fdsAt = 0;
    long rssAt = 0;
    for (int i = 0; i < kCycles; ++i) {
        const std::size_t from = program.messages().size();
        ASSERT_TRUE(connectWs(program.ctx.ws, address, false)) << "cycle " << i;
        ASSERT_TRUE(waitFor([&] { return program.hasMessageStartingWith(kUpgraded, from); })) << "cycle " << i;
        stopWs(program.ctx.ws);
        ASSERT_TRUE(waitFor([&] { return program.hasMessageStartingWith(g("ws客户端关闭成功"), from); }))
            << "cycle " << i;
        ASSERT_EQ(program.messages(from),
                  (std::vector<Text>{kConnected, kHandshake, kUpgraded, g("事件_ws_收到消息"), closeLine(5, 0),
                                     g("ws客户端关闭成功")}))
            << "cycle " << i;
        // The server's script for this connection has seen it go.
        ASSERT_TRUE(waitFor([&] { return served == i + 1; })) << "cycle " << i;
        if (i == 49) {
            // Measured once the pools and caches of the first cycles are warm.
            threadsAt = test::threadCount();
            fdsAt = test::descriptorCount();
            rssAt = test::residentKiB();
        }
    }
    // Threads: this one and the server's.
    EXPECT_TRUE(waitFor([&] { return test::threadCount() <= threadsAt; }, 5s))
        << test::threadCount() << " threads, " << threadsAt << " after 50 cycles";
    EXPECT_EQ(test::descriptorCount(), fdsAt);
    const long grownKiB = test::residentKiB() - rssAt;
    std::printf("after %d cycles: %d threads, %d descriptors, resident memory %+ld KiB since cycle 50\n", kCycles,
                test::threadCount(), test::descriptorCount(), grownKiB);
    if (!kSanitized) {
        EXPECT_LT(grownKiB, 4 * 1024) << "resident memory grew over 950 cycles";
    }
}

// ---- live monitor --------------------------------------------------------------

TEST(LiveFaults, ReconnectFiftyTimesWhileHeartbeatsSendEveryMillisecond) {
    constexpr int kConnections = 50;
    Program program;
    program.ctx.live.settings.heartbeatInterval = 1ms;
    program.ctx.live.settings.bilibiliRoomConfigUrl = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()) + "/?id=";
    program.ctx.ws.liveMode = ws::LiveMode::Bilibili;
    const Bytes heartbeatBytes = hexToBytes(live::BILIBILI_HEARTBEAT_PACKET);
    const std::string heartbeat(heartbeatBytes.begin(), heartbeatBytes.end());
    std::array<std::atomic<int>, kConnections> heartbeats{};
    std::atomic<int> index{0};
    RawServer server(
        [&](RawConn& conn) {
            const int me = index++;
            conn.write(test::upgradeAnswer(conn.readHead()));
            if (me == 0) conn.write(wsFrame(0x82, test::joinReply("0")));
            while (auto frame = test::readClientFrame(conn, 20s))
                if (frame->payload == heartbeat) ++heartbeats[static_cast<std::size_t>(me)];
        },
        kConnections);
    const Text address = test::loopback("ws://", server.port());
    for (int i = 0; i < kConnections; ++i) {
        ASSERT_TRUE(connectWs(program.ctx.ws, address, false));
        // The one heartbeat thread moves on to each new client.
        ASSERT_TRUE(waitFor([&] { return heartbeats[static_cast<std::size_t>(i)] >= 2; }, 20s)) << "connection " << i;
    }
    auto runtime = program.ctx.live.runtime;
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->threadsStarted(), 1);
    program.shutDown();
    // The shutdown waits until no thread is inside a send; the thread then
    // ends on its own, holding only the runtime.
    EXPECT_TRUE(waitFor([&] { return runtime->threadsRunning() == 0; }, 5s)) << runtime->threadsRunning();
    server.join();
}

// ---- window closed during a flood ------------------------------------------------

TEST(FloodFaults, WindowClosedDuringAFloodEndsCleanly) {
    auto program = std::make_unique<Program>();
    std::atomic<bool> stopped{false};
    RawServer server([&](RawConn& conn) {
        conn.write(test::upgradeAnswer(conn.readHead()));
        const std::string burst = [] {
            std::string b;
            for (int i = 0; i < 64; ++i) b += wsFrame(0x81, "flood line " + std::to_string(i)) + wsFrame(0x82, std::string(300, 'b'));
            return b;
        }();
        while (conn.write(burst)) {
        }
        stopped = true;  // the client went: its socket refused our writes
    });
    program->ctx.controls.setText("组合框_ws地址", test::loopback("ws://", server.port()));
    ASSERT_TRUE(program->ctx.controls.click("按钮_连接"));
    ASSERT_TRUE(waitFor([&] { return program->lineCount() > 2000; }, 20s));
    program->shutDown();  // buffer released, then the exit clean-up, mid-flood
    const auto messages = program->messages();
    EXPECT_EQ(messages.back(), closeLine(5, 0)) << gbkToUtf8(messages.back());
    const std::size_t lines = program->lineCount();
    program.reset();
    EXPECT_TRUE(waitFor([&] { return stopped.load(); }, 20s));
    server.join();
    EXPECT_GT(lines, 2000u);
}

TEST(FloodFaults, ClientDestroyedByAReconnectDuringAFloodRaisesNothingAfterwards) {
    Program program;
    std::atomic<bool> stopped{false};
    RawServer server([&](RawConn& conn) {
        conn.write(test::upgradeAnswer(conn.readHead()));
        const std::string burst = [] {
            std::string b;
            for (int i = 0; i < 64; ++i) b += wsFrame(0x81, "flood line " + std::to_string(i));
            return b;
        }();
        while (conn.write(burst)) {
        }
        stopped = true;
    });
    program.ctx.controls.setText("组合框_ws地址", test::loopback("ws://", server.port()));
    ASSERT_TRUE(program.ctx.controls.click("按钮_连接"));
    ASSERT_TRUE(waitFor([&] { return program.lineCount() > 2000; }, 20s));
    // A rejected address destroys the flooded client first.
    EXPECT_FALSE(connectWs(program.ctx.ws, "not an address", false));
    const std::size_t lines = program.lineCount();
    EXPECT_EQ(program.messages().back(), g("ws_地址错误"));
    ASSERT_TRUE(waitFor([&] { return stopped.load(); }, 20s)) << "the flooded connection stayed open";
    server.join();
    EXPECT_EQ(program.lineCount(), lines) << "an event ran after the client was destroyed";
}

}  // namespace
}  // namespace tw
