// tidewell-cli as a program: scripts run against the independent Python
// websockets peer and checked line by line, exit codes, errors, the command
// line, standard input, and a closed output pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/live/fake_live_service.h"
#include "tests/live/live_fixtures.h"
#include "tests/cli/cli_run.h"
#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using tw::test::PeerProcess;
using namespace tw::test::cli;

TEST(CliSession, ConnectSendEchoStopLineByLine) {
    PeerProcess peer = startPeer();
    const int port = peer.port();
    ASSERT_GT(port, 0) << peer.output();
    tw::test::TempDir dir;
    const std::string script = dir.file("session.tw");
    std::ofstream(script) << "# an echo session\n"
                             "connect ws://127.0.0.1:" << port << "/chat?room=1\n"
                             "await 升级ws协议成功\n"
                             "send 你好，tidewell\n"
                             "await 服务器返回消息成功: 你好\n"
                             "sendhex 48656c6c6f00\n"
                             "await 服务器返回消息成功: Hello\n"
                             "stop\n"
                             "await 断开连接\n";
    Result r = runCli({script});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> texts = logTexts(r);
    ASSERT_GE(texts.size(), 10u) << r.out;
    std::vector<std::string> head(texts.begin(), texts.begin() + 8);
    EXPECT_EQ(head, (std::vector<std::string>{
                        "事件_ws_连接成功",
                        "事件_ws_握手",
                        "升级ws协议成功",
                        "事件_ws_收到消息",
                        "服务器返回消息成功: 你好，tidewell",
                        "事件_ws_收到消息",
                        "服务器返回消息成功: 十六进制数据: 48656c6c6f00",
                        "服务器返回消息成功: Hello",
                    }));
    // The stop: the server's answer to its close frame, the close event and
    // the stop's own line.
    std::vector<std::string> tail(texts.begin() + 8, texts.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"事件_ws_收到消息", "事件_ws_断开连接  5  0", "ws客户端关闭成功"}))
        << r.out;

    // A clean close: the server recorded the client's close frame.
    EXPECT_TRUE(peer.waitForOutput("CLOSED 1000"));
    const std::string seen = peer.output();
    EXPECT_NE(seen.find("CONNECT /chat?room=1\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("RECV TEXT 你好，tidewell\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("RECV BINARY 48656c6c6f00\n"), std::string::npos) << seen;
}

// The fault: a server's text reached the terminal raw, so that any server
// could retitle (ESC ] 0 ; ... BEL) or recolour (ESC [ 31 m) the terminal of
// whoever watched, turn the reading order around (U+202E), or start a line
// that passed for one of the program's own.
TEST(CliSession, ServerTextsReachTheTerminalEscaped) {
    PeerProcess peer = startPeer();
    const int port = peer.port();
    ASSERT_GT(port, 0) << peer.output();
    const std::string hostile = "\x1b]0;owned\x07\x1b[31mred\xe2\x80\xae\x7f\xc2\x85\\r\\n2026年1月1日：  fake\\rx\\ty";
    Result r = runCli({"-c", "connect ws://127.0.0.1:" + std::to_string(port) + "/",
                       "-c", "await 升级ws协议成功",
                       "-c", "send " + hostile,
                       "-c", "await fake",
                       "-c", "show 编辑框_日志"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string echoed =
        "：  服务器返回消息成功: \\x1b]0;owned\\x07\\x1b[31mred\\u202e\\x7f\\u0085\n  | 2026年1月1日：  fake\\rx\ty\n";
    EXPECT_NE(r.out.find(echoed), std::string::npos) << r.out;
    // show keeps the entry on one line, escaped the same way.
    EXPECT_NE(r.out.find("服务器返回消息成功: \\x1b]0;owned\\x07\\x1b[31mred\\u202e\\x7f\\u0085\\r\\n2026年1月1日：  "
                         "fake\\rx\ty\\r\\n"),
              std::string::npos)
        << r.out;
    // Nothing a terminal acts on, and every line is a log line, a further
    // line of one, or the show line.
    for (char c : r.out) EXPECT_TRUE(c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20) << r.out;
    EXPECT_EQ(r.out.find("\xe2\x80\xae"), std::string::npos);
    for (const auto& line : r.lines())
        EXPECT_TRUE(std::regex_search(line, kLogLine) || line.starts_with("  | ") || line.find("\\r\\n") != std::string::npos)
            << line;
}

TEST(CliSession, SetPointsTheBilibiliPresetAtAFakeLiveService) {
    // The room configuration over HTTPS from a test CA that the child trusts.
    tw::test::TempDir dir;
    tw::test::TestCa ca(dir.path());
    auto leaf = ca.leaf(tw::test::TestCa::Leaf::Valid);
    PeerProcess config({tw::test::pythonPath(), std::string(TIDEWELL_SOURCE_DIR) + "/tests/live/config_server.py",
                        "--cert", leaf.chain, "--key", leaf.key, "--body", R"({"code":0,"data":{"token":"tok-cli"}})",
                        "--lifetime", "60"});
    const int configPort = config.port();
    ASSERT_GT(configPort, 0) << config.output();
    tw::test::FakeLiveService service(1, [](int, const std::string&) {
        return std::vector<std::string>{tw::test::joinReply("0"), tw::test::danmuPacket("alice", "你好")};
    });
    const std::string configUrl =
        "https://127.0.0.1:" + std::to_string(configPort) + "/room/v1/Danmu/getConf?room_id=";

    Result r = runCli({"--set", "BILIBILI_DANMAKU_ENDPOINT=" + service.endpoint(), "--set=BILIBILI_ROOM_CONFIG_URL=" + configUrl,
                       "-c", "room 4242", "-c", "bilibili", "-c", "show 组合框_ws地址", "-c", "await alice:你好 20000"},
                      "", 30s, -1, {"SSL_CERT_FILE=" + ca.rootFile()});
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    // The preset put the replaced endpoint in the address box; the comment
    // line's own CR LF gives an empty further line of the entry after it.
    EXPECT_NE(r.out.find(service.endpoint() + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("：  alice:你好\n  | \n"), std::string::npos) << r.out;
    EXPECT_TRUE(config.waitForOutput("GET /room/v1/Danmu/getConf?room_id=4242&platform=pc&player=web\n"))
        << config.output();
    auto conn = service.connection(0);
    ASSERT_EQ(conn.joins.size(), 1u);
    EXPECT_NE(conn.joins[0].payload.find("\"roomid\":4242"), std::string::npos) << conn.joins[0].payload;
    EXPECT_NE(conn.joins[0].payload.find("\"key\":\"tok-cli\""), std::string::npos) << conn.joins[0].payload;
}

TEST(CliSession, FloodArrivesWhole) {
    constexpr int kCount = 3000;
    PeerProcess peer = startPeer({"--mode", "flood", "--count", std::to_string(kCount), "--size", "300"});
    const int port = peer.port();
    ASSERT_GT(port, 0) << peer.output();
    // The last message of the flood is awaited; the output must hold all.
    Result r = runCli({"-c", "connect ws://127.0.0.1:" + std::to_string(port) + "/",
                       "-c", "await 升级ws协议成功",
                       "-c", "wait 1",
                       "-c", "send last",
                       "-c", "await 服务器返回消息成功: last 20000"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    int messages = 0, replies = 0;
    const std::string body = "服务器返回消息成功: " + std::string(300, 'x');
    for (const auto& t : logTexts(r)) {
        ASSERT_NE(t.substr(0, 1), "!") << "not a log line: " << t.substr(0, 80);
        messages += t == "事件_ws_收到消息";
        replies += t == body;
    }
    EXPECT_EQ(replies, kCount);
    // The flood, the echo of "last" and the server's answer to the close at
    // the end.
    EXPECT_EQ(messages, kCount + 2);
}

TEST(CliSession, AwaitTimeOutEndsWithCode3AndRunsNothingAfter) {
    auto start = std::chrono::steady_clock::now();
    Result r = runCli({"-c", "await 永远不会出现 150", "-c", "show 编辑框_房间ID"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tidewell-cli: -c: await: '永远不会出现' not seen within 150 ms\n");
}

TEST(CliSession, ErrorsNameWhatIsWrongAndTheScriptGoesOn) {
    // Start-up ran as for the window: the room box shows its created text.
    Result r = runCli({"-c", "teleport", "-c", "click 按钮_不存在", "-c", "wait 1x",
                       "-c", "show 编辑框_房间ID\nshow 标签13"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "22296232\n文本长度：\\r\\n字节长度：\n");
    EXPECT_EQ(r.err,
              "tidewell-cli: -c: unknown command: teleport\n"
              "tidewell-cli: -c: unknown control: 按钮_不存在\n"
              "tidewell-cli: -c: wait: malformed number of milliseconds: '1x'\n");
}

TEST(CliSession, CommandsFromStandardInputWithoutAPrompt) {
    Result r = runCli({}, "room 42\r\nshow 编辑框_房间ID\nhex2text 414243\nquit\nshow 编辑框_房间ID\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = r.lines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "42");
    EXPECT_EQ(logTexts(r)[1], "16进制转文本: ABC");
}

// The log pane's text is the lines so far, whichever thread keeps it; a set
// replaces it in order with the lines around it.
TEST(CliSession, ShowLogPaneGivesTheLinesSoFarAndASetReplacesThem) {
    Result r = runCli({"-c", "hex2text 414243", "-c", "show 编辑框_日志", "-c", "set 编辑框_日志 清空了",
                       "-c", "hex2text 4445", "-c", "show 编辑框_日志", "-c", "set 编辑框_日志", "-c", "show 编辑框_日志"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Log line, show, log line, show, show; a show line keeps its CR LF
    // escaped.
    std::vector<std::string> lines = r.lines();
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d{4}年[^\\]*：  16进制转文本: ABC\\r\\n)"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(清空了\d{4}年[^\\]*：  16进制转文本: DE\\r\\n)"))) << lines[3];
    EXPECT_EQ(lines[4], "");
}

TEST(CliSession, PromptsWhenStandardInputIsATerminal) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        char exe[] = TIDEWELL_CLI_PATH;
        char* argv[] = {exe, nullptr};
        execv(exe, argv);
        _exit(127);
    }
    std::string seen;
    auto readUntil = [&](const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd fd{master, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        return seen.find(text) != std::string::npos;
    };
    EXPECT_TRUE(readUntil("tidewell> ")) << seen;
    const std::string command = "show 编辑框_房间ID\n";
    ASSERT_EQ(write(master, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    EXPECT_TRUE(readUntil("22296232\r\ntidewell> ")) << seen;
    ASSERT_EQ(write(master, "quit\n", 5), 5);
    int status = 0;
    bool ended = tw::test::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CliSession, CommandLineErrorsComeBeforeAnythingRuns) {
    Result r = runCli({"--set", "BILIBILI_SECRET=1", "-c", "show 编辑框_房间ID"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("unknown setting BILIBILI_SECRET"), std::string::npos) << r.err;

    r = runCli({"--bogus"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("unknown option --bogus"), std::string::npos) << r.err;

    r = runCli({"/nonexistent/script.tw", "-c", "show 编辑框_房间ID"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "22296232\n");
    EXPECT_NE(r.err.find("cannot read /nonexistent/script.tw"), std::string::npos) << r.err;

    r = runCli({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* word : {"-c COMMAND", "--set NAME=VALUE", "BILIBILI_DANMAKU_ENDPOINT", "await TEXT [MS]", "sendhex"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST(CliSession, ClosedOutputPipeEndsQuietly) {
    // More output than a pipe holds; the reader goes away after 100 bytes,
    // while tidewell-cli still writes.
    tw::test::TempDir dir;
    const std::string script = dir.file("many.tw");
    {
        std::ofstream f(script);
        for (int i = 0; i < 20000; ++i) f << "hex2text 41424344\n";
        f << "await never 60000\n";
    }
    auto start = std::chrono::steady_clock::now();
    Result r = runCli({script}, "", 30s, 100);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // It ended on the closed pipe, not at the await's deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
