// How tidewell-cli ends a connection, as a user meets it: every send accepted
// before a stop, quit, the end of input, a close command or Ctrl-C reaches
// the server ahead of a close frame; a server's close frame is answered with
// its code; the exit code of a server's close follows one rule; a reader of
// standard output that goes away ends the run with "going away".
//
// The servers are raw: they count every frame the client sends and record
// its close frame, and they never answer a close unless the row says so.
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <optional>

#include "tests/cli/cli_run.h"
#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace tw::test::cli;
using tw::test::ClientFrame;
using tw::test::RawConn;
using tw::test::RawServer;

std::string address(int port) { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }

// What a raw server saw of the client after the upgrade.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> texts;          // text messages, in order
    std::optional<std::string> closePayload;  // the client's close frame
    std::string after;                        // bytes after the close frame, up to the end
    bool done = false;

    void add(const ClientFrame& f) {
        std::lock_guard lock(mutex);
        if (f.opcode() == 0x1) texts.push_back(f.payload);
        if (f.opcode() == 0x8) closePayload = f.payload;
    }
};

// Upgrades; waits `pause` before reading (a busy server: the client's sends
// pile up in its queue); then reads every frame up to the close frame,
// answers that only when `answer` is set, and reads until the client has
// gone.
RawServer sinkServer(Seen& seen, std::chrono::milliseconds pause, bool answer = false) {
    return RawServer([&seen, pause, answer](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        std::this_thread::sleep_for(pause);
        while (auto f = tw::test::readClientFrame(conn, 20s)) {
            seen.add(*f);
            if (f->opcode() == 0x8) {
                if (answer) conn.write(tw::test::wsFrame(0x88, f->payload));
                break;
            }
        }
        std::string rest = conn.readUntilClosed(20s);
        std::lock_guard lock(seen.mutex);
        seen.after = std::move(rest);
        seen.done = true;
    });
}

// tidewell-cli as a running process whose standard input stays open and
// whose output is read on the side, for what runCli cannot do: signal it
// midway, or close its output early.
class Running {
public:
    explicit Running(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) return;
        m_pid = fork();
        if (m_pid == 0) execCli(args, in[0], out[1], open("/dev/null", O_WRONLY), env);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Running() {
        if (m_in >= 0) close(m_in);
        if (m_out >= 0) close(m_out);
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    void write(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            ssize_t n = ::write(m_in, bytes.data() + at, bytes.size() - at);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }
    /// Reads standard output until it holds `text` or the deadline passes.
    bool readUntil(const std::string& text, std::chrono::milliseconds deadline = 30s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (m_output.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[65536];
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) return false;
            m_output.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    void closeOutput() {
        close(m_out);
        m_out = -1;
    }
    void signal(int sig) { kill(m_pid, sig); }
    /// The exit code, or -1 when it had not ended by the deadline (then killed).
    int wait(std::chrono::milliseconds deadline = 30s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) != m_pid) {
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(2ms);
        }
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    bool m_reaped = false;
    std::string m_output;
};

constexpr int kSends = 10000;

// The sends of a row: each a line of about 1 KiB, numbered, so that the
// queue holds megabytes when the run ends.
std::string sendLines(const char* form) {
    std::string lines;
    const std::string pad(1000, 'p');
    for (int i = 1; i <= kSends; ++i) lines += std::string(form) + std::to_string(i) + " " + pad + "\n";
    return lines;
}

void expectAllInOrder(Seen& seen, const char* prefix) {
    std::lock_guard lock(seen.mutex);
    ASSERT_EQ(seen.texts.size(), static_cast<std::size_t>(kSends));
    for (int i = 1; i <= kSends; ++i)
        if (!seen.texts[static_cast<std::size_t>(i - 1)].starts_with(prefix + std::to_string(i) + " ")) {
            ADD_FAILURE() << "message " << i << " is " << seen.texts[static_cast<std::size_t>(i - 1)].substr(0, 20);
            return;
        }
}

struct EndingRow {
    const char* name;
    std::string last;           // the input's last line after the sends
    std::string closePayload;   // what the client's close frame carries
};

class CliEndings : public ::testing::TestWithParam<EndingRow> {};

// The sends are accepted into the queue while the server is busy; then the
// run ends. Everything accepted arrives, in order, then the close frame; the
// server never answers it, so the client ends the connection after its wait.
TEST_P(CliEndings, EverySendArrivesThenTheCloseFrame) {
    const EndingRow& row = GetParam();
    Seen seen;
    RawServer server = sinkServer(seen, 300ms);
    Result r = runCli({"-c", "connect " + address(server.port()), "-c", "await 升级ws协议成功", "-"},
                      sendLines("send m") + row.last, 60s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    server.join();
    expectAllInOrder(seen, "m");
    std::lock_guard lock(seen.mutex);
    ASSERT_TRUE(seen.closePayload.has_value()) << "no close frame";
    EXPECT_EQ(*seen.closePayload, row.closePayload);
    EXPECT_EQ(seen.after, "") << "the client sent something after its close frame";
}

INSTANTIATE_TEST_SUITE_P(Table, CliEndings,
                         ::testing::Values(EndingRow{"Stop", "stop\n", "\x03\xe8"s},
                                           EndingRow{"Quit", "quit\n", "\x03\xe8"s},
                                           EndingRow{"EndOfInput", "", "\x03\xe8"s},
                                           EndingRow{"CloseCommand", "close 1000 x\n", "\x03\xe8x"s}),
                         [](const auto& info) { return std::string(info.param.name); });

// Direct mode: every line typed is a message; the end of input closes.
TEST(CliEndings, DirectModeEndOfInput) {
    Seen seen;
    RawServer server = sinkServer(seen, 300ms);
    Result r = runCli({address(server.port())}, sendLines("m"), 60s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    server.join();
    expectAllInOrder(seen, "m");
    std::lock_guard lock(seen.mutex);
    ASSERT_TRUE(seen.closePayload.has_value()) << "no close frame";
    EXPECT_EQ(*seen.closePayload, "\x03\xe8"s);
}

// Ctrl-C once the script has accepted every send: they still arrive, then
// the close frame; the exit code says the run was interrupted.
TEST(CliEndings, CtrlCOnce) {
    Seen seen;
    RawServer server = sinkServer(seen, 300ms);
    Running cli({"-c", "connect " + address(server.port()), "-c", "await 升级ws协议成功", "-"});
    cli.write(sendLines("send m") + "show 编辑框_房间ID\n");
    ASSERT_TRUE(cli.readUntil("22296232\n"));  // every send before it was accepted
    cli.signal(SIGINT);
    EXPECT_EQ(cli.wait(), 130);
    server.join();
    expectAllInOrder(seen, "m");
    std::lock_guard lock(seen.mutex);
    ASSERT_TRUE(seen.closePayload.has_value()) << "no close frame";
    EXPECT_EQ(*seen.closePayload, "\x03\xe8"s);
}

// A second Ctrl-C does not wait for the close: a server that takes a byte
// now and then keeps the first one's drain going for minutes.
TEST(CliEndings, CtrlCTwiceEndsAtOnce) {
    std::atomic<bool> release{false};
    RawServer server([&](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!release && std::chrono::steady_clock::now() < end) {
            conn.readExact(1, 10ms);
            std::this_thread::sleep_for(10ms);
        }
    });
    Running cli({"-c", "connect " + address(server.port()), "-c", "await 升级ws协议成功", "-"}, unjoinedThreadsAllowed());
    cli.write(sendLines("send m") + "show 编辑框_房间ID\n");
    ASSERT_TRUE(cli.readUntil("22296232\n"));
    cli.signal(SIGINT);
    cli.signal(SIGINT);
    EXPECT_EQ(cli.wait(10s), 130);
    release = true;
}

// A server that stops taking bytes: the close gives up on the sends left
// and says how many; the run fails.
TEST(CliEndings, SendsLeftAtTheBoundAreCountedAndFailTheRun) {
    std::atomic<bool> release{false};
    RawServer server([&](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        tw::test::waitFor([&] { return release.load(); }, 60s);
    });
    // 500 messages of 64 KiB: more than the sockets hold.
    std::string lines;
    const std::string pad(65536, 'q');
    for (int i = 0; i < 500; ++i) lines += "send " + pad + "\n";
    Result r = runCli({"-c", "connect " + address(server.port()), "-c", "await 升级ws协议成功", "-"}, lines + "stop\n",
                      60s);
    release = true;
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(tidewell-cli: \d+ messages were not sent)"))) << r.err;
    // The log lines stay: the stop itself succeeded.
    EXPECT_NE(r.out.find("ws客户端关闭成功"), std::string::npos) << r.out.substr(0, 2000);
    server.join();
}

// ---- a server's close --------------------------------------------------------------

struct ServerCloseRow {
    const char* name;
    std::string payload;  // of the server's close frame
    std::string answer;   // of the client's
    int exitCode;
};

class CliServerClose : public ::testing::TestWithParam<ServerCloseRow> {};

// The server closes while the script still runs: the client answers with the
// same code (1002 for one that may not be sent), and the exit code is 4 for
// any close but the normal one.
TEST_P(CliServerClose, IsAnsweredWithItsCode) {
    const ServerCloseRow& row = GetParam();
    std::mutex mutex;
    std::optional<ClientFrame> answer;
    RawServer server([&](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        conn.write(tw::test::wsFrame(0x88, row.payload));
        auto f = tw::test::readClientFrame(conn, 10s);
        std::lock_guard lock(mutex);
        answer = f;
        conn.readUntilClosed(10s);
    });
    Result r = runCli({"-c", "connect " + address(server.port()), "-c", "await 升级ws协议成功", "-c", "await 断开连接"});
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    // The close event as before: the handler ended the connection.
    EXPECT_NE(r.out.find("事件_ws_断开连接  4  0"), std::string::npos) << r.out;
    server.join();
    std::lock_guard lock(mutex);
    ASSERT_TRUE(answer.has_value()) << "no answer";
    EXPECT_EQ(answer->first, 0x88);
    EXPECT_TRUE(answer->masked);
    EXPECT_EQ(answer->payload, row.answer);
}

INSTANTIATE_TEST_SUITE_P(Table, CliServerClose,
                         ::testing::Values(ServerCloseRow{"Normal", "\x03\xe8"s, "\x03\xe8"s, 0},
                                           ServerCloseRow{"GoingAway", "\x03\xe9" "bye"s, "\x03\xe9"s, 4},
                                           ServerCloseRow{"Application4000", "\x0f\xa0"s, "\x0f\xa0"s, 4},
                                           ServerCloseRow{"NoCode", "", "", 0},
                                           ServerCloseRow{"Reserved1005", "\x03\xed"s, "\x03\xea"s, 4},
                                           ServerCloseRow{"OneByte", "\x03"s, "\x03\xea"s, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rule holds over repeated runs, whether the server's close comes before
// the input has been read or after the client's own close went out.
TEST(CliExitCodes, AServerClosingWith4000IsExit4EveryTime) {
    for (bool afterFirstMessage : {false, true}) {
        RawServer server(
            [afterFirstMessage](RawConn& conn) {
                conn.write(tw::test::upgradeAnswer(conn.readHead()));
                if (afterFirstMessage) tw::test::readClientFrame(conn, 10s);
                conn.write(tw::test::wsFrame(0x88, "\x0f\xa0"s));
                conn.readUntilClosed(10s);
            },
            20);
        for (int run = 0; run < 20; ++run) {
            Result r = runCli({address(server.port())}, "hi\n");
            EXPECT_EQ(r.exitCode, 4) << (afterFirstMessage ? "after the first message" : "at once") << ", run " << run
                                     << ": " << r.err;
        }
        server.join();
    }
}

// ---- the reader of standard output goes away ----------------------------------------

// Like `tidewell-cli ws://… | head -1`: once the reader has gone, the client
// sends nothing more but a close frame "going away" and ends.
TEST(CliOutput, AReaderThatGoesAwayEndsTheRunGoingAway) {
    Seen seen;
    RawServer server = sinkServer(seen, 0ms, true);
    Running cli({address(server.port())});
    ASSERT_TRUE(cli.readUntil("升级ws协议成功"));
    cli.closeOutput();
    EXPECT_NE(cli.wait(10s), -1) << "still running after its reader went";
    server.join();
    std::lock_guard lock(seen.mutex);
    EXPECT_TRUE(seen.texts.empty());
    ASSERT_TRUE(seen.closePayload.has_value()) << "no close frame";
    EXPECT_EQ(*seen.closePayload, "\x03\xe9"s);
}

}  // namespace
