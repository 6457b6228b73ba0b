// A server that breaks RFC 6455, against tidewell-cli: each kind of
// violation gets its line on standard error and the connection goes on;
// with --strict the client fails the connection with the close code the
// RFC gives for it, and waits for the server's close. Raw scripted servers
// write the exact frames and read back what the client sends.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "tests/cli/cli_run.h"
#include "core/hex.h"
#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using tw::test::RawConn;
using tw::test::RawServer;
using tw::test::wsFrame;
using tw::test::cli::Result;
using tw::test::cli::runCli;
using tw::test::cli::localAddress;
using tw::test::cli::contains;

// A frame from the client, unmasked.
struct SentFrame {
    int firstByte = -1;  // -1: nothing came
    std::string payload;
    int code() const {
        return payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]))
                                   : -1;
    }
};

SentFrame readSentFrame(RawConn& conn, std::chrono::milliseconds timeout = 5s) {
    SentFrame f;
    const std::string head = conn.readExact(2, timeout);
    if (head.size() < 2) return f;
    f.firstByte = static_cast<unsigned char>(head[0]);
    std::size_t length = static_cast<unsigned char>(head[1]) & 0x7f;
    if (length >= 126) {
        const std::string ext = conn.readExact(length == 126 ? 2 : 8, 5s);
        length = 0;
        for (unsigned char c : ext) length = length << 8 | c;
    }
    const std::string key = (static_cast<unsigned char>(head[1]) & 0x80) ? conn.readExact(4, 5s) : "";
    f.payload = conn.readExact(length, 5s);
    for (std::size_t i = 0; i < f.payload.size() && key.size() == 4; ++i) f.payload[i] ^= key[i % 4];
    return f;
}

std::string closeFrame(int code) { return wsFrame(0x88, std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)}); }

// The head of a frame whose payload never comes (or comes later).
std::string frameHead(std::uint8_t first, std::uint64_t length) {
    std::string h(1, static_cast<char>(first));
    h.push_back(static_cast<char>(127));
    for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return h;
}

struct ViolationRow {
    const char* name;
    std::string frames;       // what breaks the rule
    std::string line;         // the diagnostic, after "protocol violation by the server: "
    int strictCode;           // the close code of --strict
    bool lenient = true;      // also a violation without --strict
    std::string extensions = {};  // the answer's Sec-WebSocket-Extensions
    // The strict client fails inside a frame: the server's close then
    // comes as that frame's payload, and only the end of the connection
    // shows.
    bool insideAFrame = false;
    // The exit status without --strict: 4 when the server's close is not
    // the normal one (a code other than 1000, or a malformed payload).
    int lenientExit = 0;
};

void PrintTo(const ViolationRow& row, std::ostream* os) { *os << row.name; }

std::vector<ViolationRow> violationRows() {
    const std::uint8_t mask[4] = {1, 2, 3, 4};
    return {
        {"Rsv2", wsFrame(0xA1, "x"), "RSV2 set without an extension", 1002},
        {"Rsv3", wsFrame(0x92, "x"), "RSV3 set without an extension", 1002},
        {"Rsv1WithoutDeflate", wsFrame(0xC1, "x"), "RSV1 set without an extension", 1002},
        {"Rsv1OnAContinuation", wsFrame(0x01, "a") + wsFrame(0xC0, "b"), "RSV1 set on a continuation frame", 1002,
         true, "permessage-deflate"},
        {"Rsv1OnAPing", wsFrame(0xC9, "p"), "RSV1 set on a ping frame", 1002, true, "permessage-deflate"},
        {"ReservedDataOpcode", wsFrame(0x83, "x"), "opcode 0x3 is reserved", 1002},
        {"ReservedControlOpcode", wsFrame(0x8B, ""), "opcode 0xB is reserved", 1002},
        {"LongPing", wsFrame(0x89, std::string(200, 'p')), "ping of 200 bytes", 1002},
        {"FragmentedPing", wsFrame(0x09, "p"), "fragmented ping", 1002},
        {"OrphanContinuation", wsFrame(0x80, "x"), "continuation with no message to continue", 1002},
        {"TextInsideAnUnfinishedMessage", wsFrame(0x01, "a") + wsFrame(0x81, "b"),
         "text frame inside an unfinished message", 1002},
        {"BinaryInsideAnUnfinishedMessage", wsFrame(0x02, "a") + wsFrame(0x82, "b"),
         "binary frame inside an unfinished message", 1002},
        {"MaskedFrame", wsFrame(0x81, "x", mask), "masked frame from the server", 1002},
        {"InvalidUtf8", wsFrame(0x81, "abcdefg\xff"), "invalid UTF-8 at byte 7", 1007},
        {"InvalidUtf8AcrossFragments", wsFrame(0x01, "ab\xce") + wsFrame(0x80, "\xba\xed\xa0\x80"),
         "invalid UTF-8 at byte 5", 1007},
        {"TextEndsInsideACharacter", wsFrame(0x81, "ab\xe4\xbd"),
         "invalid UTF-8 at byte 2: the message ends inside a character", 1007},
        {"CloseCodeNotAllowed", closeFrame(999), "close code 999 is not allowed", 1002, true, {}, false, 4},
        {"CloseReasonInvalidUtf8", wsFrame(0x88, "\x03\xe8\xff"s), "invalid UTF-8 in the close reason at byte 0", 1007},
        {"OneByteClose", wsFrame(0x88, "\x03"), "close frame of 1 byte", 1002, true, {}, false, 4},
        // Only the header of a message past the limit comes: the strict client
        // gives up before its payload.
        {"MessageOverTheLimit", frameHead(0x82, (64u << 20) + 1), "message of more than 64 MiB", 1009, false, {}, true},
    };
}

class Violations : public ::testing::TestWithParam<ViolationRow> {};

std::vector<std::string> commands(int port) {
    return {"-c", "connect " + localAddress(port), "-c", "await 升级ws协议成功", "-c", "await 事件_ws_断开连接 10000"};
}

std::string withExtensions(std::string answer, const std::string& extensions) {
    if (!extensions.empty()) answer.insert(answer.size() - 2, "Sec-WebSocket-Extensions: " + extensions + "\r\n");
    return answer;
}

// Without --strict: the line, and the connection goes on (the message after
// the violation is shown; the server's close ends it).
TEST_P(Violations, LenientShowsTheLineAndKeepsTheConnection) {
    const auto& row = GetParam();
    if (!row.lenient) GTEST_SKIP() << "not a violation without --strict";
    const bool endsWithClose = static_cast<unsigned char>(row.frames[0]) == 0x88;
    RawServer server([&](RawConn& conn) {
        conn.write(withExtensions(tw::test::upgradeAnswer(conn.readHead()), row.extensions));
        if (endsWithClose) {
            conn.write(row.frames);
        } else {
            conn.write(row.frames + wsFrame(0x81, "after") + closeFrame(1000));
        }
        conn.readUntilClosed(10s);
    });
    const Result r = runCli(commands(server.port()));
    const std::string line = "tidewell-cli: protocol violation by the server: " + row.line + "\n";
    EXPECT_TRUE(contains(r.err, line)) << r.err;
    EXPECT_FALSE(contains(r.err, "failing the connection")) << r.err;
    if (!endsWithClose) {
        EXPECT_TRUE(contains(r.out, "服务器返回消息成功: after")) << r.out;
    }
    EXPECT_TRUE(contains(r.err, endsWithClose ? "the server closed the connection"
                                              : "the server closed the connection: code 1000"))
        << r.err;
    EXPECT_EQ(r.exitCode, row.lenientExit) << r.err;
}

// With --strict: the line, a close frame with the rule's code (the reason
// says what), nothing after the violation shown, and the server's close
// answers it.
TEST_P(Violations, StrictFailsTheConnectionWithItsCode) {
    const auto& row = GetParam();
    std::mutex mutex;
    SentFrame sent;
    RawServer server([&](RawConn& conn) {
        conn.write(withExtensions(tw::test::upgradeAnswer(conn.readHead()), row.extensions));
        conn.write(row.frames + wsFrame(0x81, "after"));
        SentFrame f = readSentFrame(conn);
        {
            std::lock_guard lock(mutex);
            sent = f;
        }
        // As servers do (RFC 6455 section 7.1.1): the close answered, the
        // server ends the TCP connection.
        if (f.code() > 0) conn.write(closeFrame(f.code()));
    });
    std::vector<std::string> args{"--strict"};
    for (auto& a : commands(server.port())) args.push_back(a);
    const Result r = runCli(args);
    std::lock_guard lock(mutex);
    EXPECT_EQ(sent.firstByte, 0x88);
    EXPECT_EQ(sent.code(), row.strictCode);
    EXPECT_EQ(sent.payload.substr(std::min<std::size_t>(2, sent.payload.size())), row.line.substr(0, 123));
    EXPECT_TRUE(contains(r.err, "tidewell-cli: protocol violation by the server: " + row.line + "\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "failing the connection: close frame with code " + std::to_string(row.strictCode)))
        << r.err;
    EXPECT_FALSE(contains(r.out, "服务器返回消息成功: after")) << r.out;
    const bool closedByTheViolation = static_cast<unsigned char>(row.frames[0]) == 0x88;
    if (!closedByTheViolation && !row.insideAFrame) {
        EXPECT_TRUE(contains(r.err, "the server answered the close: code " + std::to_string(row.strictCode))) << r.err;
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, Violations, ::testing::ValuesIn(violationRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Invalid UTF-8 fails fast: the strict client closes at the first bad byte,
// while the rest of the frame has not come.
TEST(StrictUtf8, FailsAtTheFirstBadByteBeforeTheFrameEnds) {
    std::mutex mutex;
    SentFrame sent;
    RawServer server([&](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        // A text message in two fragments; the second's payload stops after
        // its bad byte (a surrogate's second byte), 90 bytes short.
        conn.write(wsFrame(0x01, "\xce\xba\xe1\xbd\xb9") + frameHead(0x80, 100) + "\xed\xa0");
        SentFrame f = readSentFrame(conn);
        {
            std::lock_guard lock(mutex);
            sent = f;
        }
        conn.write(closeFrame(1007));
    });
    const Result r = runCli({"--strict", "-c", "connect " + localAddress(server.port()), "-c", "await 升级ws协议成功",
                             "-c", "await 事件_ws_断开连接 10000"});
    std::lock_guard lock(mutex);
    EXPECT_EQ(sent.firstByte, 0x88);
    EXPECT_EQ(sent.code(), 1007);
    EXPECT_TRUE(contains(r.err, "protocol violation by the server: invalid UTF-8 at byte 6\n")) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// What keeps the rules is no violation: valid fragments, control frames
// between them, compressed messages where deflate is on, close codes of
// the allowed ranges.
TEST(StrictValid, NoLineAndNoCloseForFramesThatKeepTheRules) {
    RawServer server([&](RawConn& conn) {
        conn.write(withExtensions(tw::test::upgradeAnswer(conn.readHead()), "permessage-deflate"));
        // "Hello" compressed (RFC 7692 section 7.2.3.1's example), 😀 cut
        // over three fragments with a ping between, an empty text, a pong.
        conn.write(wsFrame(0xC1, "\xf2\x48\xcd\xc9\xc9\x07\x00"s) + wsFrame(0x01, "\xf0\x9f") + wsFrame(0x89, "") +
                   wsFrame(0x00, "\x98") + wsFrame(0x80, "\x80") + wsFrame(0x81, "") + wsFrame(0x8A, "x") +
                   closeFrame(4000));
        conn.readUntilClosed(10s);
    });
    const Result r = runCli({"--strict", "-c", "connect " + localAddress(server.port()), "-c", "await 升级ws协议成功",
                             "-c", "await 事件_ws_断开连接 10000"});
    EXPECT_FALSE(contains(r.err, "protocol violation")) << r.err;
    EXPECT_TRUE(contains(r.out, "服务器返回消息成功: Hello")) << r.out;
    EXPECT_TRUE(contains(r.err, "the server closed the connection: code 4000")) << r.err;
    EXPECT_EQ(r.exitCode, 4) << r.err;  // a close other than 1000 fails the run
}


// ---- --echo ------------------------------------------------------------------------

// Every text and binary message comes back whole, with its opcode, in one
// frame; pings are answered as always; standard input is not read: the
// program ends when the server closes.
TEST(Echo, SendsEachMessageBackWholeUntilTheServerCloses) {
    std::mutex mutex;
    std::vector<SentFrame> back;
    const std::string big(100000, '\x07');
    RawServer server([&](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        conn.write(wsFrame(0x81, "hello") + wsFrame(0x02, "\x01\x02"s) + wsFrame(0x89, "p") + wsFrame(0x80, "\x03") +
                   wsFrame(0x01, "\xe4\xbd") + wsFrame(0x80, "\xa0") + wsFrame(0x81, "") + wsFrame(0x82, big));
        for (int i = 0; i < 6; ++i) {
            SentFrame f = readSentFrame(conn);
            std::lock_guard lock(mutex);
            back.push_back(f);
        }
        conn.write(closeFrame(1000));
        conn.readUntilClosed(5s);
    });
    // Standard input holds a line that must not be sent.
    const Result r = runCli({"--echo", localAddress(server.port())}, "not sent\n", 20s);
    std::lock_guard lock(mutex);
    ASSERT_EQ(back.size(), 6u) << r.err;
    EXPECT_EQ(back[0].firstByte, 0x81);
    EXPECT_EQ(back[0].payload, "hello");
    EXPECT_EQ(back[1].firstByte, 0x8A);  // the ping's pong comes before the message it interrupted
    EXPECT_EQ(back[1].payload, "p");
    EXPECT_EQ(back[2].firstByte, 0x82);
    EXPECT_EQ(back[2].payload, "\x01\x02\x03"s);
    EXPECT_EQ(back[3].firstByte, 0x81);
    EXPECT_EQ(back[3].payload, "\xe4\xbd\xa0");
    EXPECT_EQ(back[4].firstByte, 0x81);
    EXPECT_EQ(back[4].payload, "");
    EXPECT_EQ(back[5].firstByte, 0x82);
    EXPECT_EQ(back[5].payload.size(), big.size());
    EXPECT_TRUE(back[5].payload == big);
    EXPECT_TRUE(contains(r.err, "the server closed the connection: code 1000")) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// With --strict, a message that breaks a rule is not sent back: the close
// comes instead.
TEST(Echo, StrictSendsNothingOfAMessageThatBreaksARule) {
    std::mutex mutex;
    std::vector<SentFrame> back;
    RawServer server([&](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        conn.write(wsFrame(0x81, "ok") + wsFrame(0x01, "bad\xc0") + wsFrame(0x80, "\x80"));
        for (int i = 0; i < 2; ++i) {
            SentFrame f = readSentFrame(conn);
            std::lock_guard lock(mutex);
            back.push_back(f);
        }
        conn.write(closeFrame(1007));
    });
    const Result r = runCli({"--strict", "--echo", localAddress(server.port())}, "", 20s);
    std::lock_guard lock(mutex);
    ASSERT_EQ(back.size(), 2u) << r.err;
    EXPECT_EQ(back[0].firstByte, 0x81);
    EXPECT_EQ(back[0].payload, "ok");
    EXPECT_EQ(back[1].firstByte, 0x88);
    EXPECT_EQ(back[1].code(), 1007);
    EXPECT_TRUE(contains(r.err, "invalid UTF-8 at byte 3")) << r.err;
}

// A server that never answers the strict client's close: the client waits
// for it as for any close, about a second, and ends the connection.
TEST(Echo, StrictGivesUpOnAServerThatNeverAnswersTheClose) {
    std::mutex mutex;
    SentFrame sent;
    bool ended = false;
    RawServer server([&](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        conn.write(wsFrame(0x83, ""));
        SentFrame f = readSentFrame(conn);
        const std::string rest = conn.readUntilClosed(20s);
        std::lock_guard lock(mutex);
        sent = f;
        ended = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const Result r = runCli({"--strict", "--echo", localAddress(server.port())}, "", 20s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 8s);
    EXPECT_GE(took, 1s);
    server.join();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ended);
    EXPECT_EQ(sent.code(), 1002);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// ---- frames a tester crafts --------------------------------------------------

// The client's masking key (ws/send.h FRAME_MASK_KEY).
const std::uint8_t kKey[4] = {0x3a, 0x9c, 0x51, 0xe7};

std::string clientFrame(std::uint8_t first, const std::string& payload) { return wsFrame(first, payload, kKey); }

std::string bytesOf(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct CraftRow {
    const char* name;
    std::vector<std::string> commands;
    std::string wire;                    // the bytes the server reads, frame by frame
    std::vector<std::string> warnings;   // after "warning: the frame breaks the protocol: "
    std::string error = {};              // an error line's start after "tidewell-cli: -c: " (exit 2)
};

void PrintTo(const CraftRow& row, std::ostream* os) { *os << row.name; }

std::string g_bigFile;  // written by the test before the rows run

std::vector<CraftRow> craftRows() {
    const std::string big(70000, '\x5a');
    return {
        {"PlainFrame", {"frame 48656c6c6f"}, clientFrame(0x81, "Hello"), {}},
        {"BlanksBetweenPairs", {"frame op=binary 00 ff 10"}, clientFrame(0x82, "\x00\xff\x10"s), {}},
        {"FragmentsByHand", {"frame fin=0 op=binary 0102", "frame op=continuation 03"},
         clientFrame(0x02, "\x01\x02") + clientFrame(0x80, "\x03"), {}},
        {"EverythingWrong", {"frame rsv=2 op=3 mask=none len=16 41"}, bytesOf("a37e000141"),
         {"RSV2 set without an extension", "opcode 0x3 is reserved", "unmasked frame (a client masks every frame)",
          "length 1 in the 16-bit form (the shortest form is required)"}},
        {"OwnKeyOnAFragmentedPing", {"frame op=ping fin=0 mask=01020304 00ff"}, bytesOf("098201020304" "01fd"),
         {"fragmented ping"}},
        {"SixtyFourBitForm", {"frame len=64 41"}, bytesOf("81ff0000000000000001" "3a9c51e7" "7b"),
         {"length 1 in the 64-bit form (the shortest form is required)"}},
        {"LongPing", {"frame op=ping " + std::string(400, 'a')}, clientFrame(0x89, std::string(200, '\xaa')),
         {"ping of 200 bytes"}},
        {"OneByteClose", {"frame op=close 03"}, clientFrame(0x88, "\x03"), {"close frame of 1 byte"}},
        {"RsvOneAndOpcodeNumber", {"frame rsv=4 op=9 70"}, clientFrame(0xC9, "p"),
         {"RSV1 set: valid only on the first frame of a compressed message"}},
        {"FragmentText", {"fragment 3 héllo"},
         clientFrame(0x01, "h\xc3") + clientFrame(0x00, "\xa9l") + clientFrame(0x80, "lo"), {}},
        {"FragmentMoreThanBytes", {"fragment 3 ab"}, clientFrame(0x01, "a") + clientFrame(0x00, "b") + clientFrame(0x80, ""),
         {}},
        {"FragmentHex", {"fragmenthex 2 0102030405"}, clientFrame(0x02, "\x01\x02\x03") + clientFrame(0x80, "\x04\x05"),
         {}},
        {"TextHexInvalid", {"texthex 61ff"}, clientFrame(0x81, "a\xff"), {"invalid UTF-8 at byte 1"}},
        {"TextHexValid", {"texthex e4bda0"}, clientFrame(0x81, "\xe4\xbd\xa0"), {}},
        {"SendFile", {"sendfile " + g_bigFile}, clientFrame(0x82, big), {}},
        {"LenTooShort", {"frame len=7 " + std::string(252, '0')}, "", {}, "frame: len=7 cannot hold 126 bytes"},
        {"OpcodePast15", {"frame op=16 00"}, "", {}, "frame: op must be"},
        {"BadKey", {"frame mask=0102 00"}, "", {}, "frame: mask must be 4 bytes of hex or none: '0102'"},
        {"BadFin", {"frame fin=2 00"}, "", {}, "frame: fin must be 0 or 1: '2'"},
        {"UnknownSetting", {"frame foo=1 00"}, "", {}, "frame: unknown setting 'foo=1'"},
        {"SettingAfterHex", {"frame 00 op=ping"}, "", {}, "frame: settings come before HEX: 'op=ping'"},
        {"OddHex", {"frame 414"}, "", {}, "frame: the hex digit '4' at character 3 has no pair"},
        {"GivenTwice", {"frame op=text op=ping 00"}, "", {}, "frame: op= given twice"},
        {"NoFragments", {"fragment 0 x"}, "", {}, "fragment: N must be a number from 1 to 65536: '0'"},
        {"FragmentHexNotHex", {"fragmenthex 2 zz"}, "", {}, "fragmenthex: 'z' at character 1 is not a hex digit"},
        {"NoFile", {"sendfile /nonexistent/tidewell"}, "", {}, "sendfile: cannot read /nonexistent/tidewell: "},
        {"NoPath", {"sendfile"}, "", {}, "sendfile: missing PATH"},
    };
}

// What the server read before the client's ping "end", which it answers.
struct Wire {
    std::mutex mutex;
    std::string bytes;
    bool ended = false;
};

void readCrafted(RawConn& conn, Wire& wire) {
    conn.write(tw::test::upgradeAnswer(conn.readHead()));
    std::string raw;
    for (;;) {
        const std::string h = conn.readExact(2);
        if (h.size() < 2) return;
        std::string frame = h;
        std::uint64_t n = static_cast<unsigned char>(h[1]) & 0x7F;
        if (n >= 126) {
            const std::string ext = conn.readExact(n == 126 ? 2 : 8);
            frame += ext;
            n = 0;
            for (unsigned char c : ext) n = n << 8 | c;
        }
        const std::string key = (static_cast<unsigned char>(h[1]) & 0x80) ? conn.readExact(4) : "";
        std::string body = conn.readExact(n);
        if (body.size() != n) return;
        frame += key + body;
        for (std::size_t i = 0; i < body.size() && key.size() == 4; ++i) body[i] ^= key[i % 4];
        if ((static_cast<unsigned char>(h[0]) & 0x0F) == 9 && body == "end") {
            {
                std::lock_guard lock(wire.mutex);
                wire.bytes = raw;
                wire.ended = true;
            }
            conn.write(wsFrame(0x8A, "end"));
            // A close that follows is answered, and the connection ends.
            const std::string next = conn.readExact(2, 10s);
            if (next.size() == 2 && static_cast<unsigned char>(next[0]) == 0x88) conn.write(closeFrame(1000));
            return;
        }
        raw += frame;
    }
}

class Crafted : public ::testing::TestWithParam<CraftRow> {};

TEST_P(Crafted, FramesOnTheWire) {
    const auto& row = GetParam();
    Wire wire;
    RawServer server([&](RawConn& conn) { readCrafted(conn, wire); });
    std::vector<std::string> args{"-c", "connect " + localAddress(server.port()), "-c", "await 升级ws协议成功"};
    for (const auto& c : row.commands) args.insert(args.end(), {"-c", c});
    // The ping's answer says every frame before it is out.
    args.insert(args.end(), {"-c", "ping end", "-c", "await 指令PONG_Pong"});
    const Result r = runCli(args);
    {
        std::lock_guard lock(wire.mutex);
        ASSERT_TRUE(wire.ended) << r.err;
        EXPECT_EQ(tw::renderHex(tw::toBytes(wire.bytes)), tw::renderHex(tw::toBytes(row.wire)));
    }
    const std::string warning = "tidewell-cli: -c: warning: the frame breaks the protocol: ";
    for (const auto& w : row.warnings) EXPECT_TRUE(contains(r.err, warning + w + "\n")) << r.err;
    std::size_t warnings = 0;
    for (std::size_t at = r.err.find(warning); at != std::string::npos; at = r.err.find(warning, at + 1)) ++warnings;
    EXPECT_EQ(warnings, row.warnings.size()) << r.err;
    if (row.error.empty()) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
    } else {
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(contains(r.err, "tidewell-cli: -c: " + row.error)) << r.err;
    }
}

// Direct mode takes them as / commands, between the messages typed.
TEST(CraftedDirect, SlashCommandsSendTheirFrames) {
    Wire wire;
    RawServer server([&](RawConn& conn) { readCrafted(conn, wire); });
    const Result r = runCli({localAddress(server.port())}, "hi\n/texthex 61ff\n/fragment 2 abc\n/ping end\n");
    std::lock_guard lock(wire.mutex);
    ASSERT_TRUE(wire.ended) << r.err;
    EXPECT_EQ(tw::renderHex(tw::toBytes(wire.bytes)),
              tw::renderHex(tw::toBytes(clientFrame(0x81, "hi") + clientFrame(0x81, "a\xff") + clientFrame(0x01, "ab") +
                                        clientFrame(0x80, "c"))));
    EXPECT_TRUE(contains(r.err, "tidewell-cli: stdin:2: warning: the frame breaks the protocol: invalid UTF-8 at byte 1\n"))
        << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, Crafted, ::testing::ValuesIn(craftRows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    // The file of the sendfile row: 70,000 bytes of 'Z', so that the frame
    // takes the 64-bit length form.
    tw::test::TempDir dir;
    g_bigFile = dir.file("big.bin");
    {
        std::FILE* f = std::fopen(g_bigFile.c_str(), "wb");
        const std::string big(70000, '\x5a');
        std::fwrite(big.data(), 1, big.size(), f);
        std::fclose(f);
    }
    // The rows are made when the tests are registered, here.
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
