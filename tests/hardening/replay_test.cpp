// The client cases of a WebSocket conformance suite, replayed byte for byte by
// a raw server on loopback: framing at the length boundaries, pings, reserved
// bits and opcodes, fragmentation, frames one byte per write, UTF-8 in text
// frames, close frames, large messages. The program (bindAllHandlers,
// connectWs) must give each case exactly its log lines, end in the close
// line, answer every ping with a pong of its payload and the close frame with
// one of its code (1002 for a code that may not be sent), send nothing else,
// and keep no payload in messageBuffer afterwards.
//
// What the cases expect is this program's receive path, not what a strict
// client would do: it passes reserved bits, reserved opcodes, long control
// frames and bad UTF-8 through to the log, and shows each fragment as it
// comes, in the form of its message's first frame; a close frame is answered
// and ends the connection from the client's side.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/hardening/process_usage.h"
#include "tests/support/support.h"
#include "ws/send.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::closeLine;
using test::g;
using test::hexLine;
using test::Program;
using test::RawConn;
using test::RawServer;
using test::reply;
using test::waitFor;
using test::wsFrame;

const Text kReceived = gbk("事件_ws_收到消息");
const Text kPing = gbk("指令PING_Ping");
const Text kPong = gbk("指令PONG_Pong");
const Text kContinuation = gbk("续包_Continuation");

struct Case {
    std::string name;
    std::string frames;       // after the 101 answer
    std::vector<Text> lines;  // after the upgrade line, up to the close line
    bool slowly = false;      // one byte per write
    std::function<void(Case&)> build = {};  // fills frames and lines when run (the large cases)
    std::string answers = {};                // what the client sends back: its pongs
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string closeFrame(const std::string& payload = "\x03\xe8"s) { return wsFrame(0x88, payload); }
std::string withoutZeros(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return s;
}
std::string byteRamp(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 256);
    return s;
}
std::vector<Text> textLines(const std::string& utf8) { return {kReceived, reply(utf8ToText(utf8))}; }
std::vector<Text> binaryLines(const std::string& bytes) {
    return {kReceived, hexLine(bytes), reply(utf8ToText(withoutZeros(bytes)))};
}
std::vector<Text> join(std::initializer_list<std::vector<Text>> parts) {
    std::vector<Text> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A 64-bit length form for a short payload (not minimal, still a frame).
std::string longForm(std::uint8_t first, const std::string& payload) {
    std::string f{static_cast<char>(first), '\x7f'};
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xFF));
    return f + payload;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    const std::vector<Text> closed{kReceived};  // the close frame's own line
    const std::string after = wsFrame(0x81, "after");
    const std::vector<Text> afterLines = textLines("after");

    // 1: framing at the length boundaries.
    for (std::size_t n : {0, 125, 126, 127, 65535, 65536}) {
        const std::string text(n, 'a');
        out.push_back({"Text" + std::to_string(n), wsFrame(0x81, text) + closeFrame(), join({textLines(text), closed})});
    }
    for (std::size_t n : {125, 126, 65535, 65536}) {
        const std::string bytes = byteRamp(n);
        out.push_back(
            {"Binary" + std::to_string(n), wsFrame(0x82, bytes) + closeFrame(), join({binaryLines(bytes), closed})});
    }
    out.push_back({"TextInANonMinimalLengthForm", longForm(0x81, "hello") + closeFrame(),
                   join({textLines("hello"), closed})});

    // 2: pings and pongs. Each ping is answered with a pong of its payload
    // (not one too long for a control frame); the ping's payload never
    // shows up in the next message.
    const std::vector<std::pair<std::string, std::string>> pings{
        {"PingEmpty", ""},
        {"PingWithText", "Hello, world!"},
        {"PingWithBinary", "\x00\xff\xfe\xfd\xfc\xfb\x00\xff"s},
        {"Ping125", std::string(125, 'p')},
        {"Ping126TooLongForAControlFrame", std::string(126, 'p')},
    };
    for (const auto& [name, payload] : pings)
        out.push_back({name, wsFrame(0x89, payload) + after + closeFrame(),
                       join({{kReceived, kPing}, afterLines, closed}), false, {},
                       payload.size() <= 125 ? test::clientPong(payload) : ""});
    out.push_back({"UnsolicitedPong", wsFrame(0x8A, "unasked") + after + closeFrame(),
                   join({{kReceived, kPong}, afterLines, closed})});
    out.push_back({"TenPingsInARow", [&] {
                       std::string f;
                       for (int i = 0; i < 10; ++i) f += wsFrame(0x89, "ping" + std::to_string(i));
                       return f + closeFrame();
                   }(),
                   [&] {
                       std::vector<Text> l;
                       for (int i = 0; i < 10; ++i) l.insert(l.end(), {kReceived, kPing});
                       return join({l, closed});
                   }(),
                   false, {}, [] {
                       std::string a;
                       for (int i = 0; i < 10; ++i) a += test::clientPong("ping" + std::to_string(i));
                       return a;
                   }()});

    // 3: reserved bits change nothing.
    out.push_back({"Rsv1OnText", wsFrame(0xC1, "rsv1") + closeFrame(), join({textLines("rsv1"), closed})});
    out.push_back({"Rsv2OnBinary", wsFrame(0xA2, "\x00\x42"s) + closeFrame(), join({binaryLines("\x00\x42"s), closed})});
    out.push_back({"Rsv3OnPing", wsFrame(0x99, "p") + after + closeFrame(), join({{kReceived, kPing}, afterLines, closed}),
                   false, {}, test::clientPong("p")});
    out.push_back({"AllReservedBitsOnText", wsFrame(0xF1, "rsv") + closeFrame(), join({textLines("rsv"), closed})});

    // 4: reserved opcodes: the frame is named received and nothing more.
    for (std::uint8_t op : {3, 7, 0xB, 0xF}) {
        char name[32];
        std::snprintf(name, sizeof name, "ReservedOpcode%X", op);
        out.push_back({name, wsFrame(static_cast<std::uint8_t>(0x80 | op), "reserved") + after + closeFrame(),
                       join({{kReceived}, afterLines, closed})});
    }

    // 5: fragmentation: every fragment on its own lines, in the form of its
    // message's first frame.
    out.push_back({"TwoFragments", wsFrame(0x01, "fragment1") + wsFrame(0x80, "fragment2") + closeFrame(),
                   join({textLines("fragment1"), {kReceived, kContinuation, reply("fragment2")}, closed})});
    out.push_back({"PingBetweenFragments",
                   wsFrame(0x01, "frag1") + wsFrame(0x89, "ping") + wsFrame(0x80, "frag2") + closeFrame(),
                   join({textLines("frag1"), {kReceived, kPing, kReceived, kContinuation, reply("frag2")}, closed}),
                   false, {}, test::clientPong("ping")});
    out.push_back({"PingsAndPongBetweenManyFragments",
                   wsFrame(0x01, "a") + wsFrame(0x00, "b") + wsFrame(0x89, "") + wsFrame(0x00, "c") +
                       wsFrame(0x8A, "") + wsFrame(0x80, "d") + after + closeFrame(),
                   join({textLines("a"),
                         {kReceived, kContinuation, reply("b"), kReceived, kPing, kReceived, kContinuation, reply("c"),
                          kReceived, kPong, kReceived, kContinuation, reply("d")},
                         afterLines, closed}),
                   false, {}, test::clientPong("")});
    out.push_back({"BinaryFragments", wsFrame(0x02, "\x00\x01"s) + wsFrame(0x80, "\x02"s) + closeFrame(),
                   join({binaryLines("\x00\x01"s), {kReceived, kContinuation, hexLine("\x02"s), reply("\x02")},
                         closed})});
    // A new message before the last one finished: the continuation belongs
    // to the new one.
    out.push_back({"TextInterruptedByBinary",
                   wsFrame(0x01, "text") + wsFrame(0x02, "AB") + wsFrame(0x80, "CD") + closeFrame(),
                   join({textLines("text"), binaryLines("AB"), {kReceived, kContinuation, hexLine("CD"), reply("CD")},
                         closed})});
    out.push_back({"OrphanContinuation", wsFrame(0x80, "orphan") + after + closeFrame(),
                   join({{kReceived, kContinuation}, afterLines, closed})});
    out.push_back({"OrphanUnfinishedContinuation", wsFrame(0x00, "orphan") + after + closeFrame(),
                   join({{kReceived, kContinuation}, afterLines, closed})});
    out.push_back({"FragmentsOneBytePerWrite",
                   wsFrame(0x81, "hello") + wsFrame(0x02, "\x00\x41\xff"s) + wsFrame(0x89, "p") +
                       wsFrame(0x80, "tail") + wsFrame(0x81, std::string(300, 'q')) + closeFrame(),
                   join({textLines("hello"), binaryLines("\x00\x41\xff"s),
                         {kReceived, kPing, kReceived, kContinuation, hexLine("tail"), reply("tail")},
                         textLines(std::string(300, 'q')), closed}),
                   true, {}, test::clientPong("p")});

    // 6: UTF-8 in text frames. Chinese comes out as GBK; what cannot be
    // decoded still gives its line.
    out.push_back({"Utf8Chinese", wsFrame(0x81, "你好，世界") + closeFrame(),
                   join({{kReceived, reply(g("你好，世界"))}, closed})});
    const std::vector<std::pair<std::string, std::string>> badUtf8{
        {"Utf8InvalidInTheMiddle", "\xce\xba\xe1\xbd\xb9\xcf\x83\xce\xbc\xce\xb5\xed\xa0\x80" "edited"s},
        {"Utf8Overlong", "\xc0\xaf\xe0\x80\xaf"s},
        {"Utf8Surrogate", "\xed\xa0\x80\xed\xbf\xbf"s},
        {"Utf8TruncatedAtTheEnd", "abc\xe4\xbd"s},
        {"Utf8LoneContinuationBytes", "\x80\xbf\x80"s},
        {"Utf8Past10FFFF", "\xf4\x90\x80\x80"s},
    };
    for (const auto& [name, payload] : badUtf8)
        out.push_back({name, wsFrame(0x81, payload) + after + closeFrame(), join({textLines(payload), afterLines, closed})});
    // A character cut by a fragment's end is shown whole where it ends.
    out.push_back({"Utf8SplitAcrossFragments", wsFrame(0x01, "\xe4\xbd"s) + wsFrame(0x80, "\xa0"s) + closeFrame(),
                   join({textLines(""), {kReceived, kContinuation, reply(g("你"))}, closed})});
    out.push_back({"Utf8SplitOverThreeFragments",
                   wsFrame(0x01, "a\xf0\x9f"s) + wsFrame(0x00, "\x98"s) + wsFrame(0x80, "\x80" "b"s) + closeFrame(),
                   join({textLines("a"), {kReceived, kContinuation, reply(""), kReceived, kContinuation,
                                          reply(utf8ToText("\xf0\x9f\x98\x80"s) + "b")},
                         closed})});
    out.push_back({"Utf8TruncatedAtTheMessageEnd", wsFrame(0x01, "\xe4\xbd"s) + wsFrame(0x80, "x"s) + closeFrame(),
                   join({textLines(""), {kReceived, kContinuation, reply(utf8ToText("\xe4\xbdx"s))}, closed})});
    out.push_back({"Utf8OneBytePerWrite", wsFrame(0x81, "你好") + closeFrame(), join({{kReceived, reply(g("你好"))}, closed}),
                   true});

    // 7: close frames, valid and invalid: each ends the connection at once
    // (nothing after it is read), and the client sends no close of its own.
    const std::vector<std::pair<std::string, std::string>> closes{
        {"CloseEmpty", ""},
        {"Close1000", "\x03\xe8"s},
        {"Close1001WithReason", "\x03\xe9" "going away"s},
        {"Close3000", "\x0b\xb8"s},
        {"Close4999", "\x13\x87"s},
        {"CloseOneBytePayload", "\x03"s},
        {"CloseCode0", "\x00\x00"s},
        {"CloseCode999", "\x03\xe7"s},
        {"CloseCode1004", "\x03\xec"s},
        {"CloseCode1005", "\x03\xed"s},
        {"CloseCode1016", "\x03\xf8"s},
        {"CloseCode5000", "\x13\x88"s},
        {"CloseReasonBadUtf8", "\x03\xe8\xce\xba\xe1\xbd"s},
        {"Close125Bytes", "\x03\xe8" + std::string(123, 'r')},
    };
    for (const auto& [name, payload] : closes)
        out.push_back({name, closeFrame(payload) + after, closed});

    // 9: large messages, built when their case runs.
    out.push_back({"Text16MiB", "", {}, false, [closed](Case& c) {
                       const std::string big(16u << 20, 'M');
                       c.frames = wsFrame(0x81, big) + closeFrame();
                       c.lines = join({textLines(big), closed});
                   }});
    out.push_back({"Text4MiBIn64ByteFragments", "", {}, false, [](Case& c) {
        const std::string piece(64, 'f');
        constexpr std::size_t kPieces = (4u << 20) / 64;
        c.frames.reserve(kPieces * 66 + 8);
        c.frames += wsFrame(0x01, piece);
        for (std::size_t i = 1; i + 1 < kPieces; ++i) c.frames += wsFrame(0x00, piece);
        c.frames += wsFrame(0x80, piece) + closeFrame();
        c.lines = textLines(piece);
        for (std::size_t i = 1; i < kPieces; ++i) c.lines.insert(c.lines.end(), {kReceived, kContinuation, reply(piece)});
        c.lines.push_back(kReceived);
    }});
    return out;
}

class Replay : public ::testing::TestWithParam<Case> {};

// Calls each(first byte, payload) for the server frames of f (unmasked, as
// wsFrame makes them).
template <class Each>
void forEachFrame(const std::string& f, Each each) {
    std::size_t at = 0;
    while (at + 2 <= f.size()) {
        const auto first = static_cast<std::uint8_t>(f[at]);
        std::uint64_t n = static_cast<std::uint8_t>(f[at + 1]) & 0x7F;
        at += 2;
        if (n >= 126) {
            const int bytes = n == 126 ? 2 : 8;
            n = 0;
            for (int i = 0; i < bytes; ++i) n = (n << 8) | static_cast<std::uint8_t>(f[at + static_cast<std::size_t>(i)]);
            at += static_cast<std::size_t>(bytes);
        }
        each(first, std::string_view(f).substr(at, n));
        at += n;
    }
}

// The largest payload among server frames.
std::size_t largestPayload(const std::string& f) {
    std::size_t largest = 0;
    forEachFrame(f, [&](std::uint8_t, std::string_view payload) { largest = std::max(largest, payload.size()); });
    return largest;
}

// The client's answer to the case's close frame: its code, or 1002 for one
// that may not be sent (RFC 6455 7.4), nothing after an empty one.
std::string closeAnswer(const std::string& f) {
    std::string answer;
    forEachFrame(f, [&](std::uint8_t first, std::string_view payload) {
        if ((first & 0x0F) != 0x08) return;
        std::string code;
        if (!payload.empty()) {
            code = "\x03\xea"s;
            if (payload.size() >= 2) {
                const int theirs = static_cast<std::uint8_t>(payload[0]) << 8 | static_cast<std::uint8_t>(payload[1]);
                const bool sendable = (theirs >= 1000 && theirs <= 1003) || (theirs >= 1007 && theirs <= 1011) ||
                                      (theirs >= 3000 && theirs <= 4999);
                if (sendable) code = std::string(payload.substr(0, 2));
            }
        }
        answer = wsFrame(0x88, code, FRAME_MASK_KEY.data());
    });
    return answer;
}

TEST_P(Replay, LogLinesThenCloseLine) {
    Case c = GetParam();
    if (c.build) c.build(c);
    Program program;
    std::string clientSent;
    std::atomic<bool> done{false};
    RawServer server([&](RawConn& conn) {
        conn.write(test::upgradeAnswer(conn.readHead()));
        // With pongs to come, the closing frame waits for them, so that what
        // the client sends comes in a known order: pongs, then its close
        // answer.
        const std::string close = closeFrame();
        const bool awaitPongs = !c.answers.empty() && c.frames.ends_with(close);
        const std::string frames = awaitPongs ? c.frames.substr(0, c.frames.size() - close.size()) : c.frames;
        if (c.slowly)
            conn.writeSlowly(frames, 0us);
        else
            conn.write(frames);
        if (awaitPongs) {
            clientSent = conn.readExact(c.answers.size());
            conn.write(close);
        }
        clientSent += conn.readUntilClosed(60s);
        done = true;
    });
    program.ctx.controls.setText("组合框_ws地址", test::loopback("ws://", server.port()));
    ASSERT_TRUE(program.ctx.controls.click("按钮_连接"));
    ASSERT_TRUE(waitFor([&] { return program.closed(); }, 120s)) << "no close line";
    server.join();
    ASSERT_TRUE(done);

    auto messages = program.messages();
    const std::vector<Text> head{g("事件_ws_连接成功"), g("事件_ws_握手"), g("升级ws协议成功")};
    ASSERT_GE(messages.size(), head.size() + 1);
    EXPECT_EQ(std::vector<Text>(messages.begin(), messages.begin() + 3), head);
    EXPECT_EQ(messages.back(), closeLine(4, 0));
    const std::vector<Text> body(messages.begin() + 3, messages.end() - 1);
    ASSERT_EQ(body.size(), c.lines.size());
    for (std::size_t i = 0; i < body.size(); ++i)
        if (body[i] != c.lines[i]) {
            ADD_FAILURE() << "line " << i << ": got " << gbkToUtf8(body[i]).substr(0, 200) << "\n  want "
                          << gbkToUtf8(c.lines[i]).substr(0, 200);
            break;
        }
    EXPECT_EQ(clientSent, c.answers + closeAnswer(c.frames))
        << "the client sent something other than its pongs and its close answer";
    std::lock_guard lock(program.ctx.ws.messageBufferMutex);
    EXPECT_EQ(program.ctx.ws.messageBuffer.length(), 0) << "payload left behind in messageBuffer";
    // The buffer never held more than one frame: fragments are not gathered.
    const auto* block = program.ctx.ws.messageBuffer.controlBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_LE(static_cast<std::size_t>(block->capacity), 2 * largestPayload(c.frames) + 4096);
}

INSTANTIATE_TEST_SUITE_P(ClientCases, Replay, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tw
