// The client against raw scripted servers on loopback: the bytes it writes,
// and the log lines for the frames it is sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "app/startup.h"
#include "core/hex.h"
#include "tests/support/deflater.h"
#include "tests/support/program.h"
#include "tests/support/support.h"
#include "ws/connect.h"
#include "ws/handshake.h"
#include "ws/send.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::g;
using test::hexLine;
using test::RawConn;
using test::RawServer;
using test::reply;
using test::waitFor;
using test::WsProgram;

// What a script saw, handed to the test thread.
struct Seen {
    std::mutex mutex;
    std::string head;
    std::string rest;
    bool done = false;

    void setHead(const std::string& h) {
        std::lock_guard lock(mutex);
        head = h;
    }
    void finish(const std::string& r) {
        std::lock_guard lock(mutex);
        rest = r;
        done = true;
    }
    std::string getHead() {
        std::lock_guard lock(mutex);
        return head;
    }
    bool isDone() {
        std::lock_guard lock(mutex);
        return done;
    }
};

Text address(const char* scheme, int port, const char* path) {
    return std::string(scheme) + "127.0.0.1:" + std::to_string(port) + path;
}

std::vector<Text> connectedLines() { return {g("事件_ws_连接成功"), g("事件_ws_握手"), g("升级ws协议成功")}; }

TEST(UpgradeRequest, ByteForByteOnTheWire) {
    Seen seen;
    RawServer server([&](RawConn& conn) {
        const std::string head = conn.readHead();
        seen.setHead(head);
        conn.write(test::upgradeAnswer(head));
        seen.finish(conn.readUntilClosed(10s));
    });
    Seen second;
    RawServer server2([&](RawConn& conn) {
        const std::string h = conn.readHead();
        second.setHead(h);
        conn.write(test::upgradeAnswer(h));
        second.finish(conn.readUntilClosed(10s));
    });
    WsProgram t;
    ASSERT_TRUE(connectWs(t.ws, address("ws://", server.port(), "/chat?room=1&x=%41"), false));
    EXPECT_EQ(t.ws.wsAddress, address("ws://", server.port(), "/chat?room=1&x=%41"));  // for the upgrade's hook
    // ws://: connect and handshake come from inside the synchronous start
    // (the worker may already have logged the upgrade by the time it returns).
    const std::vector<Text> beforeReturn{g("事件_ws_连接成功"), g("事件_ws_握手")};
    const auto logged = t.messages();
    ASSERT_GE(logged.size(), beforeReturn.size());
    EXPECT_EQ(std::vector<Text>(logged.begin(), logged.begin() + 2), beforeReturn);
    ASSERT_TRUE(waitFor([&] { return t.hasMessage(g("升级ws协议成功")); }));

    const std::string head = seen.getHead();
    const std::string keyName = "\r\nSec-WebSocket-Key: ";
    const auto at = head.find(keyName);
    ASSERT_NE(at, std::string::npos) << head;
    const std::string key = head.substr(at + keyName.size(), 24);
    EXPECT_TRUE(key.ends_with("==")) << key;
    const std::string want =
        "GET /chat?room=1&x=%41 HTTP/1.1\r\n"
        "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
        "Connection: Upgrade\r\n"
        "Pragma: no-cache\r\n"
        "Cache-Control: no-cache\r\n"
        "User-Agent: " + std::string(BROWSER_USER_AGENT) + "\r\n"
        "Upgrade: websocket\r\n"
        "Origin: http://127.0.0.1\r\n"
        "Sec-WebSocket-Version: 13\r\n"
        "Accept-Language: zh-CN,zh;q=0.9\r\n"
        "Sec-WebSocket-Key: " + key + "\r\n"
        "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
        "\r\n";
    EXPECT_EQ(head, want);

    // Every connection gets a key of its own.
    ASSERT_TRUE(connectWs(t.ws, address("ws://", server2.port(), ""), false));
    ASSERT_TRUE(waitFor([&] { return !second.getHead().empty(); }));
    EXPECT_TRUE(second.getHead().starts_with("GET / HTTP/1.1\r\nHost: 127.0.0.1:"));
    EXPECT_EQ(second.getHead().find(key), std::string::npos);
    // The first connection was closed by the reconnect, without a close frame.
    ASSERT_TRUE(waitFor([&] { return seen.isDone(); }));
    EXPECT_EQ(seen.rest, "");
}

// A port past 16 bits connects to its low 16 bits; the Host line keeps the
// number as typed.
TEST(UpgradeRequest, PortPast16BitsUsesLow16BitsButHostShowsAsParsed) {
    Seen seen;
    RawServer server([&](RawConn& conn) {
        const std::string head = conn.readHead();
        seen.setHead(head);
        conn.write(test::upgradeAnswer(head));
        seen.finish(conn.readUntilClosed(10s));
    });
    WsProgram t;
    const int typed = server.port() + 65536;
    ASSERT_TRUE(connectWs(t.ws, address("ws://", typed, "/"), false));
    ASSERT_TRUE(waitFor([&] { return t.hasMessage(g("升级ws协议成功")); }));
    EXPECT_TRUE(seen.getHead().starts_with("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(typed) + "\r\n"))
        << seen.getHead();
}

// A frame as a client sends it, read back by the server.
struct ClientFrame {
    std::uint8_t first = 0;
    std::uint8_t second = 0;  // mask bit and length form
    std::string mask;
    std::string payload;  // unmasked
};

struct FrameReader {
    std::mutex mutex;
    std::vector<ClientFrame> frames;

    std::size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }

    // Reads frames until `expected` have come or the connection ends.
    void run(RawConn& conn, std::size_t expected) {
        conn.write(test::upgradeAnswer(conn.readHead()));
        while (count() < expected) {
            const std::string h = conn.readExact(2);
            if (h.size() < 2) return;
            ClientFrame f;
            f.first = static_cast<std::uint8_t>(h[0]);
            f.second = static_cast<std::uint8_t>(h[1]);
            std::uint64_t n = f.second & 0x7F;
            if (n >= 126) {
                const std::string ext = conn.readExact(n == 126 ? 2 : 8);
                n = 0;
                for (unsigned char c : ext) n = (n << 8) | c;
            }
            if (f.second & 0x80) f.mask = conn.readExact(4);
            const std::string body = conn.readExact(n);
            if (body.size() != n) return;
            f.payload = body;
            for (std::size_t i = 0; i < n && f.mask.size() == 4; ++i) f.payload[i] ^= f.mask[i % 4];
            std::lock_guard lock(mutex);
            frames.push_back(std::move(f));
        }
        conn.readUntilClosed(10s);
    }
};

TEST(SendButtons, FramesOnTheWire) {
    struct Row {
        const char* button;
        Text sendBox;
        std::uint8_t first;
        std::string payload;
        std::uint8_t lengthForm;  // low 7 bits of the second byte
    };
    const std::string big(70000, '\xab');
    std::string bigHex;
    for (std::size_t i = 0; i < big.size(); ++i) bigHex += "ab";
    const std::vector<Row> rows{
        {"按钮_发送消息", g("你好"), 0x81, "\xe4\xbd\xa0\xe5\xa5\xbd", 6},
        {"按钮_发送消息", "\x94\x39\xFC\x36\x81\x30\x89\x38", 0x81, "\xf0\x9f\x98\x80\xc3\x9f", 6},  // 😀ß
        {"按钮_发送binary字节消息", "48656c6c6f", 0x82, "Hello", 5},
        {"按钮_发送消息", "", 0x81, "", 0},
        {"按钮_发送binary字节消息", "", 0x82, "", 0},
        {"按钮_发送消息", std::string(125, 'a'), 0x81, std::string(125, 'a'), 125},
        {"按钮_发送消息", std::string(126, 'b'), 0x81, std::string(126, 'b'), 126},
        {"按钮_发送binary字节消息", bigHex, 0x82, big, 127},
    };

    FrameReader reader;
    RawServer server([&](RawConn& conn) { reader.run(conn, rows.size()); });
    WsProgram t;
    auto& controls = t.ws.controls;
    ASSERT_TRUE(connectWs(t.ws, address("ws://", server.port(), "/"), false));
    ASSERT_TRUE(waitFor([&] { return t.hasMessage(g("升级ws协议成功")); }));
    for (const auto& row : rows) {
        controls.setText("编辑框_发送内容", row.sendBox);
        ASSERT_TRUE(controls.click(row.button));
    }
    ASSERT_TRUE(waitFor([&] { return reader.count() == rows.size(); })) << reader.count();
    const std::string key(FRAME_MASK_KEY.begin(), FRAME_MASK_KEY.end());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const auto& f = reader.frames[i];
        EXPECT_EQ(f.first, rows[i].first);
        EXPECT_EQ(f.second, 0x80 | rows[i].lengthForm);
        EXPECT_EQ(f.mask, key);
        EXPECT_EQ(f.payload, rows[i].payload);
    }
    // Sends log nothing on success.
    EXPECT_EQ(t.messages(), connectedLines());

    controls.click("按钮_停止");
    ASSERT_TRUE(waitFor([&] { return t.hasMessageStartingWith(g("事件_ws_断开连接  ")); }));
    EXPECT_TRUE(t.hasMessage(g("ws客户端关闭成功")));
    const auto before = t.messages().size();
    controls.setText("编辑框_发送内容", "abc");
    controls.click("按钮_发送消息");
    controls.click("按钮_发送binary字节消息");
    const std::vector<Text> failed{g("客户端发送消息失败"), g("客户端发送消息失败")};
    EXPECT_EQ(t.messages(before), failed);
}

struct ScriptRow {
    const char* name;
    ws::LiveMode liveMode;
    std::string frames;      // written after the 101 answer; ends with a close frame
    bool slowly;             // one byte per write
    std::vector<Text> lines;  // after the connected lines, before the close line
    std::string answers = {};  // what the client sends back: its pongs
};

void PrintTo(const ScriptRow& row, std::ostream* os) { *os << row.name; }

std::vector<ScriptRow> scriptRows() {
    using test::wsFrame;
    const std::string douyuHead = "\x12\x00\x00\x00\x12\x00\x00\x00\xb1\x02\x00\x00"s;
    const std::string close = test::wsFrame(0x88, "\x03\xe8"s);
    const std::string big(70000, 'z');
    const Text received = g("事件_ws_收到消息");
    return {
        {"Mode0Frames", ws::LiveMode::None,
         wsFrame(0x81, "hello") + wsFrame(0x81, "") + wsFrame(0x82, "\x00\x41\xff"s) + wsFrame(0x89, "p") +
             wsFrame(0x01, "Hel") + wsFrame(0x80, "lo") + wsFrame(0x8A, "") + wsFrame(0x81, "你好") + close,
         false,
         {received, reply("hello"), received, reply(""), received, hexLine("\x00\x41\xff"s),
          reply(utf8ToText("\x41\xff"s)), received, g("指令PING_Ping"), received, reply("Hel"), received,
          g("续包_Continuation"), reply("lo"), received, g("指令PONG_Pong"), received, reply(g("你好")), received},
         test::clientPong("p")},
        {"Mode2Binary", ws::LiveMode::Pinduoduo, wsFrame(0x82, "hi\0there"s) + close, false,
         {received, hexLine("hi\0there"s), reply("hi"), reply("hithere"), received}},
        {"Mode3Binary", ws::LiveMode::Douyu,
         wsFrame(0x82, douyuHead + "type@=chatmsg/txt@=hi/\0"s) + wsFrame(0x82, douyuHead) + close, false,
         {received, hexLine(douyuHead + "type@=chatmsg/txt@=hi/\0"s), reply("type@=chatmsg/txt@=hi/"), received,
          hexLine(douyuHead), reply(""), received}},
        {"SplitIntoSingleBytes", ws::LiveMode::None,
         wsFrame(0x81, "hello") + wsFrame(0x82, "\x00\x41\xff"s) + wsFrame(0x81, std::string(300, 'q')) + close,
         true,
         {received, reply("hello"), received, hexLine("\x00\x41\xff"s), reply(utf8ToText("\x41\xff"s)), received,
          reply(std::string(300, 'q')), received}},
        {"LongLengthForm", ws::LiveMode::None, wsFrame(0x82, big) + close, false, {received, hexLine(big), reply(big), received}},
    };
}

class ServerFrames : public ::testing::TestWithParam<ScriptRow> {};

TEST_P(ServerFrames, LogLinesThenCloseLine) {
    const auto& row = GetParam();
    Seen seen;
    RawServer server([&](RawConn& conn) {
        conn.write(test::upgradeAnswer(conn.readHead()));
        // The closing frame waits for the pongs, so that what the client
        // sends comes in a known order: pongs, then its close answer.
        const std::string close = test::wsFrame(0x88, "\x03\xe8"s);
        const bool awaitPongs = !row.answers.empty() && row.frames.ends_with(close);
        const std::string frames = awaitPongs ? row.frames.substr(0, row.frames.size() - close.size()) : row.frames;
        if (row.slowly)
            conn.writeSlowly(frames, 0us);
        else
            conn.write(frames);
        std::string sent;
        if (awaitPongs) {
            sent = conn.readExact(row.answers.size());
            conn.write(close);
        }
        // What the client writes after the head: its pongs and its close answer.
        seen.finish(sent + conn.readUntilClosed(10s));
    });
    WsProgram t;
    t.ws.liveMode = row.liveMode;
    ASSERT_TRUE(connectWs(t.ws, address("ws://", server.port(), "/"), false));
    const Text closeLine = g("事件_ws_断开连接  ");
    ASSERT_TRUE(waitFor([&] { return t.hasMessageStartingWith(closeLine); }, 20s));
    auto messages = t.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.back().starts_with(closeLine)) << gbkToUtf8(messages.back());
    messages.pop_back();
    auto want = connectedLines();
    want.insert(want.end(), row.lines.begin(), row.lines.end());
    ASSERT_EQ(messages.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(messages[i], want[i]) << "line " << i << ": " << gbkToUtf8(messages[i].substr(0, 200));
    ASSERT_TRUE(waitFor([&] { return seen.isDone(); }));
    // A close frame of the server is answered with its code.
    const std::string close = test::wsFrame(0x88, "\x03\xe8"s);
    const std::string closeAnswer = row.frames.ends_with(close) ? test::wsFrame(0x88, "\x03\xe8"s, FRAME_MASK_KEY.data()) : "";
    EXPECT_EQ(seen.rest, row.answers + closeAnswer);
}

INSTANTIATE_TEST_SUITE_P(Table, ServerFrames, ::testing::ValuesIn(scriptRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// permessage-deflate as the server's answer sets it up: what it accepts is
// judged by netlib (an answer the client cannot accept fails the upgrade),
// compressed messages show as if they had come uncompressed, and a message
// that would inflate past the cap ends the connection with nothing of it
// logged.
struct CompressionRow {
    const char* name;
    const char* extensions;  // the answer's Sec-WebSocket-Extensions, or null for none
    std::function<std::string(test::Deflater&)> frames;  // written after the answer, before the close
    std::vector<Text> lines;                             // after the handshake line, up to the close line
    const char* closeLine;                               // the disconnect line's codes
};

void PrintTo(const CompressionRow& row, std::ostream* os) { *os << row.name; }

std::string withExtensions(std::string answer, const char* extensions) {
    if (extensions) answer.insert(answer.size() - 2, std::string("Sec-WebSocket-Extensions: ") + extensions + "\r\n");
    return answer;
}

std::vector<CompressionRow> compressionRows() {
    const Text received = g("事件_ws_收到消息");
    const Text up = g("升级ws协议成功");
    const Text notUp = g("升级ws协议失败");
    const std::string close = test::wsFrame(0x88, "\x03\xe8"s);
    return {
        {"TextAndBinaryInflated", "permessage-deflate; server_max_window_bits=12",
         [](test::Deflater& d) {
             return test::wsFrame(0xC1, d.message("你好 hello")) + test::wsFrame(0xC2, d.message("\x01\x02\x03\x04"s));
         },
         {up, received, reply(g("你好 hello")), received, hexLine("\x01\x02\x03\x04"s),
          reply(utf8ToText("\x01\x02\x03\x04"s)), received},
         "4  0"},
        {"ExtensionNotOffered", "x-webkit-deflate-frame", [](test::Deflater&) { return ""s; }, {notUp}, nullptr},
        {"UnknownParameter", "permessage-deflate; max_window_bits=10", [](test::Deflater&) { return ""s; }, {notUp},
         nullptr},
        {"WindowOutOfRange", "permessage-deflate; server_max_window_bits=16", [](test::Deflater&) { return ""s; },
         {notUp}, nullptr},
        // 100 MiB of zeros in about 100 KB: past the 64 MiB cap.
        {"DeflateBombEndsTheConnection", "permessage-deflate",
         [](test::Deflater& d) { return test::wsFrame(0xC2, d.message(std::string(100u << 20, '\0'))); }, {up},
         "4  90"},
        {"Rsv1WithoutTheExtensionIsRaw", nullptr, [](test::Deflater&) { return test::wsFrame(0xC1, "plain"); },
         {up, received, reply("plain"), received}, "4  0"},
    };
}

class Compression : public ::testing::TestWithParam<CompressionRow> {};

TEST_P(Compression, AsTheAnswerSetsItUp) {
    const auto& row = GetParam();
    Seen seen;
    RawServer server([&](RawConn& conn) {
        conn.write(withExtensions(test::upgradeAnswer(conn.readHead()), row.extensions));
        test::Deflater deflater;
        conn.write(row.frames(deflater) + test::wsFrame(0x88, "\x03\xe8"s));
        seen.finish(conn.readUntilClosed(10s));
    });
    WsProgram t;
    ASSERT_TRUE(connectWs(t.ws, address("ws://", server.port(), "/"), false));
    const Text upgraded = g("升级ws协议成功"), failed = g("升级ws协议失败");
    ASSERT_TRUE(waitFor([&] { return t.hasMessage(upgraded) || t.hasMessage(failed); }));
    if (row.closeLine) {
        // Generous: under the sanitizers the bomb's 64 MiB of exact-size
        // appends copy gigabytes (their realloc always moves), ~20 s here.
        ASSERT_TRUE(waitFor([&] { return t.hasMessageStartingWith(g("事件_ws_断开连接  ")); }, 90s));
    } else {
        // A failed upgrade leaves the connection open and reads no frames:
        // stop it, and nothing more shows.
        ASSERT_TRUE(t.ws.controls.click(ControlModel::kStopButton));
        ASSERT_TRUE(waitFor([&] { return t.hasMessageStartingWith(g("事件_ws_断开连接  ")); }));
    }
    auto messages = t.messages();
    if (!row.closeLine) {
        // the stop's own two lines: its result and the disconnect
        ASSERT_GE(messages.size(), 2u);
        messages.erase(std::remove(messages.begin(), messages.end(), g("ws客户端关闭成功")), messages.end());
    } else {
        EXPECT_EQ(messages.back(), g("事件_ws_断开连接  ") + row.closeLine);
    }
    messages.pop_back();
    std::vector<Text> want{g("事件_ws_连接成功"), g("事件_ws_握手")};
    want.insert(want.end(), row.lines.begin(), row.lines.end());
    ASSERT_EQ(messages.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(messages[i], want[i]) << "line " << i << ": " << gbkToUtf8(messages[i].substr(0, 200));
}

INSTANTIATE_TEST_SUITE_P(Table, Compression, ::testing::ValuesIn(compressionRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lifecycle, RejectedAddressDiscardsTheOpenClient) {
    Seen seen;
    RawServer server([&](RawConn& conn) {
        conn.write(test::upgradeAnswer(conn.readHead()));
        seen.finish(conn.readUntilClosed(10s));
    });
    WsProgram t;
    ASSERT_TRUE(connectWs(t.ws, address("ws://", server.port(), "/"), false));
    ASSERT_TRUE(waitFor([&] { return t.hasMessage(g("升级ws协议成功")); }));
    EXPECT_FALSE(connectWs(t.ws, "wss:///nothing", false));
    EXPECT_EQ(t.ws.wsClient, nullptr);
    ASSERT_TRUE(waitFor([&] { return seen.isDone(); }));  // the server saw the connection end
    t.ws.controls.click("按钮_停止");
    EXPECT_EQ(t.messages().back(), g("ws客户端关闭失败"));
    EXPECT_TRUE(t.hasMessage(g("ws_地址错误")));
}

TEST(Lifecycle, UnreachablePortFailsToStartAndKeepsTheClient) {
    const int port = test::unusedLoopbackPort();
    WsProgram t;
    // A closed port, and an empty host (the address parses; the start fails).
    for (const Text& where : {address("ws://", port, "/"), Text("ws://:" + std::to_string(port) + "/")}) {
        SCOPED_TRACE(where);
        EXPECT_FALSE(connectWs(t.ws, where, false));
        EXPECT_NE(t.ws.wsClient, nullptr);
        EXPECT_EQ(t.messages().back(), g("ws_启动失败"));
    }
    t.ws.controls.click("按钮_发送消息");
    EXPECT_EQ(t.messages().back(), g("客户端发送消息失败"));
}

// A server that sends text frames as fast as it can until the client goes.
void flood(RawConn& conn, const std::string& tag) {
    conn.write(test::upgradeAnswer(conn.readHead()));
    const std::string frame = test::wsFrame(0x81, tag + std::string(60, 'x'));
    std::string batch;
    for (int i = 0; i < 256; ++i) batch += frame;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline && conn.write(batch)) {
    }
}

// Reconnecting while a flood comes in, with a second thread sending on the
// client under clientMutex as the live monitor's heartbeat does, and the
// context going away mid-flood (the window closing).
TEST(Lifecycle, ReconnectAndTeardownDuringFlood) {
    RawServer a([](RawConn& conn) { flood(conn, "A"); }, 3);
    RawServer b([](RawConn& conn) { flood(conn, "B"); }, 3);
    auto t = std::make_unique<WsProgram>();
    auto& session = t->ws;
    std::atomic<bool> stop{false};
    std::atomic<int> heartbeats{0};
    std::thread heartbeat([&] {
        const Bytes payload = toBytes("hb");
        while (!stop) {
            {
                std::lock_guard lock(session.clientMutex);
                if (sendWsFrame(session.clientWrapper, session.wsClient, HP_WS_TEXT, payload)) ++heartbeats;
            }
            std::this_thread::yield();
        }
    });
    const Text fromA = reply("A" + std::string(60, 'x'));
    const Text fromB = reply("B" + std::string(60, 'x'));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto mark = t->logSize();
        ASSERT_TRUE(connectWs(session, address("ws://", a.port(), "/"), false));
        ASSERT_TRUE(waitFor([&] { return t->countSince(mark, fromA) >= 50; }));
        const auto markB = t->logSize();
        ASSERT_TRUE(connectWs(session, address("ws://", b.port(), "/"), false));
        ASSERT_TRUE(waitFor([&] { return t->countSince(markB, fromB) >= 50; }));
    }
    stop = true;
    heartbeat.join();
    EXPECT_GT(heartbeats.load(), 0);
    // The window closes while B is still flooding: the buffer goes first,
    // with frames still arriving, then the exit clean-up destroys the client.
    onMainWindowDestroyed(t->ctx);
    const auto released = t->logSize();
    // Frames keep coming; with no buffer their text is empty.
    ASSERT_TRUE(waitFor([&] { return t->countSince(released, reply("")) >= 10; }));
    exitCleanup(t->ctx);
    EXPECT_EQ(session.wsClient, nullptr);
    t.reset();
}

}  // namespace
}  // namespace tw
