// tidewell-cli's outputs for programs and for grepping: --output messages
// (each message whole, nothing else) and --output jsonl (an object per
// event), against raw servers that write exact frames (fragments, compressed,
// invalid UTF-8, controls, 16 MiB) and against a Python websockets peer; and
// the log output's --no-pings, --pretty and --timestamps ms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using tw::test::PeerProcess;
using tw::test::RawConn;
using tw::test::RawServer;
using tw::test::wsFrame;
using tw::test::cli::Result;
using tw::test::cli::runCli;
using tw::test::cli::localAddress;
using tw::test::cli::contains;

// The answer ends with an empty line, so its last two bytes are that line's CRLF; inserting before
// them places the header after the last one and still inside the head. Empty extensions leave the
// answer untouched.
std::string withExtensions(std::string answer, const std::string& extensions) {
    if (!extensions.empty()) answer.insert(answer.size() - 2, "Sec-WebSocket-Extensions: " + extensions + "\r\n");
    return answer;
}

// The payload is the code as two bytes, high byte first, then the reason: 1000 is 0x03e8, so the
// bytes are 03 e8 and "bye". The first byte 0x88 is FIN with the close opcode.
std::string closeFrame(int code) {
    return wsFrame(0x88, std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} + "bye");
}

// A frame with a 64-bit length (wsFrame's forms stop at 16 bits).
std::string bigFrame(std::uint8_t first, const std::string& payload) {
    // 127 in the second byte announces a 64-bit length; its mask bit is clear, as a server's
    // frames must be.
    std::string f{static_cast<char>(first), static_cast<char>(127)};
    // Network order, highest byte first: 16 MiB is 0x01000000, written as 00 00 00 00 01 00 00 00.
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
    return f + payload;
}

// Lower case, two digits a byte, the form the messages output gives binary. The loop variable must
// be unsigned: a negative char would index before the digits.
std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// Collects six bits a character and emits a byte whenever eight are there. "AAE=" gives 0, 0, 4:
// the second character completes byte 00 with four bits over, the third completes 01, and the two
// bits left at the padding are dropped. The input must hold only alphabet characters before the
// padding.
std::string base64Decode(const std::string& in) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        // Bits already emitted are never cleared; they move up and fall off the top, which
        // unsigned arithmetic allows, and the mask below takes only the eight wanted.
        value = value << 6 | static_cast<unsigned>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xff));
        }
    }
    return out;
}

// One message as the server sent it, and how.
struct Sent {
    // False means binary, which the tests expect as hex in messages and as base64 in jsonl.
    bool text;
    std::string payload;  // joined, decompressed
    // Data frames only: a ping between two fragments does not count, so the Fragmented case has 3
    // although four frames are written up to the end of its first message.
    unsigned fragments;
    bool compressed;
};

// The messages stand in the order sent and list data messages only, since the tests walk them in
// step with the output. The close frame is not part of the frames: run() appends it. The name
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct Case {
    const char* name;
    std::string frames;      // what the server writes after its answer
    std::string extensions;  // of its answer
    std::vector<Sent> messages;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Case; without it a
// failure would print the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The multiple of 7 repeats every 256 bytes, and the shifted term adds one per 8 KiB, so lost or
// moved blocks show: byte 0 is 0, but byte 8192 is 1. The whole pattern repeats only after 2 MiB.
const std::string kBig = [] {
    std::string s(16u << 20, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + (i >> 13));
    return s;
}();

// Literals holding a NUL need the s suffix, or the string would end at it. The first bytes choose
// the framing: 0x01 starts a text, 0x00 continues it, 0x80 ends it, and 0xC1 is a whole text with
// RSV1 set, which marks it as compressed. The emoji's four bytes are cut two and two, so neither
// fragment is valid UTF-8 alone while the joined message is.
std::vector<Case> cases() {
    return {
        {"Fragmented",
         wsFrame(0x01, "{\"a\":") + wsFrame(0x89, "pp") + wsFrame(0x00, "[1,") + wsFrame(0x80, "2]}") +
             wsFrame(0x02, "\x00\x01"s) + wsFrame(0x80, "\xff"),
         "",
         {{true, "{\"a\":[1,2]}", 3, false}, {false, "\x00\x01\xff"s, 2, false}}},
        {"Compressed", wsFrame(0xC1, "\xf2\x48\xcd\xc9\xc9\x07\x00"s), "permessage-deflate",
         {{true, "Hello", 1, true}}},
        {"EmojiCutBetweenFragments", wsFrame(0x01, "smile \xf0\x9f") + wsFrame(0x80, "\x98\x80!"), "",
         {{true, "smile \xf0\x9f\x98\x80!", 2, false}}},
        {"InvalidUtf8", wsFrame(0x81, "bad \xff\xfe end"), "", {{true, "bad \xff\xfe end", 1, false}}},
        {"ControlsAndLineBreaks", wsFrame(0x81, "red \x1b[31mX\x07\r\nline two\nthree\x00nul"s), "",
         {{true, "red \x1b[31mX\x07\r\nline two\nthree\x00nul"s, 1, false}}},
        {"Binary16MiB", bigFrame(0x82, kBig), "", {{false, kBig, 1, false}}},
    };
}

class Outputs : public testing::TestWithParam<Case> {
protected:
    // Runs the CLI once against a server that plays the current case. The server is a local whose
    // handler refers to the case, so it must live until runCli returns.
    Result run(const std::vector<std::string>& options) {
        const Case& c = GetParam();
        RawServer server([&](RawConn& conn) {
            conn.write(withExtensions(tw::test::upgradeAnswer(conn.readHead()), c.extensions));
            // All frames and the close go out in one write, so the client may find several frames,
            // or part of one, in a single read.
            conn.write(c.frames + closeFrame(1000));
            conn.readUntilClosed(20s);
        });
        std::vector<std::string> args = options;
        for (const char* a : {"-c", "await 升级ws协议成功", "-c", "await 事件_ws_断开连接 20000"}) args.push_back(a);
        // The two awaits are four arguments, so inserting before the last four puts the connect
        // after the options and ahead of both awaits.
        args.insert(args.end() - 4, {"-c", "connect " + localAddress(server.port())});
        return runCli(args, "", 60s);
    }
};

// Not a terminal, --raw: each message's bytes, joined, one per line.
TEST_P(Outputs, MessagesRawAreWhatTheServerSentJoined) {
    const Result r = run({"--output", "messages", "--raw"});
    std::string expected;
    // Even with --raw a binary message is hex; only texts pass byte for byte. The Fragmented case
    // expects its JSON text on one line and 0001ff on the next. A text may hold line breaks
    // itself, so output lines cannot be counted as messages.
    for (const Sent& m : GetParam().messages) expected += (m.text ? m.payload : hexOf(m.payload)) + "\n";
    EXPECT_EQ(r.out.size(), expected.size());
    // A plain comparison with a short excerpt, because EXPECT_EQ would print both strings, which
    // for the 16 MiB case are 32 MiB of hex each.
    EXPECT_TRUE(r.out == expected) << r.out.substr(0, 300);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Every line parses; the messages hold the same bytes, their length, form,
// fragments and compression; the connection's events are there in order.
TEST_P(Outputs, JsonlLinesParseAndHoldThePayloads) {
    const Result r = run({"--output", "jsonl"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<nlohmann::json> events;
    for (const std::string& line : r.lines()) {
        // Checked first because parse throws on bad input; the assertion ends the test with the
        // start of the offending line instead.
        ASSERT_TRUE(nlohmann::json::accept(line)) << line.substr(0, 300);
        events.push_back(nlohmann::json::parse(line));
    }
    std::vector<std::string> names;
    std::size_t next = 0;
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    for (const auto& e : events) {
        EXPECT_TRUE(std::regex_match(e.at("t").get<std::string>(), stamp)) << e.dump();
        names.push_back(e.at("dir").get<std::string>() + " " + e.at("event").get<std::string>());
        const std::string kind = e.at("event");
        // Only incoming data messages use up an expected entry; all other events just add their
        // name to the order checked below.
        if (e.at("dir") != "in" || (kind != "text" && kind != "binary")) continue;
        // Stops an unexpected extra message from indexing past the end; the count after the loop
        // catches missing ones.
        ASSERT_LT(next, GetParam().messages.size());
        const Sent& m = GetParam().messages[next++];
        EXPECT_EQ(kind, m.text ? "text" : "binary");
        // The length counts the bytes received, not those of the JSON text: the InvalidUtf8
        // payload is 10 bytes, while its text with replacements is 14.
        EXPECT_EQ(e.at("length").get<std::size_t>(), m.payload.size());
        EXPECT_EQ(e.at("fragments").get<unsigned>(), m.fragments);
        EXPECT_EQ(e.at("compressed").get<bool>(), m.compressed);
        if (!m.text) {
            EXPECT_TRUE(base64Decode(e.at("base64")) == m.payload);
        } else if (e.contains("invalid_utf8")) {
            // JSON strings cannot carry invalid UTF-8, so ff and fe each become U+FFFD (ef bf bd).
            // The literal belongs to the InvalidUtf8 case; another case with invalid bytes would
            // need its own expected text.
            EXPECT_EQ(e.at("text").get<std::string>(), "bad \xef\xbf\xbd\xef\xbf\xbd end");
        } else {
            EXPECT_EQ(e.at("text").get<std::string>(), m.payload);
        }
    }
    EXPECT_EQ(next, GetParam().messages.size());
    // Guards the fixed indexes below. Names and events grow together, so the second name belongs
    // to events[1].
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "in open");
    EXPECT_EQ(names[1], "in upgrade");
    EXPECT_NE(std::find(names.begin(), names.end(), "in close"), names.end());
    const auto& upgrade = events[1];
    EXPECT_EQ(upgrade.at("status"), 101);
    EXPECT_TRUE(upgrade.at("headers").dump().find("Sec-WebSocket-Accept") != std::string::npos) << upgrade.dump();
}

// Each case runs through both parameterized tests, under names such as
// Hostile/Outputs.JsonlLinesParseAndHoldThePayloads/Fragmented.
INSTANTIATE_TEST_SUITE_P(Hostile, Outputs, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Standard output that is no terminal, without --raw: controls escaped as
// the log escapes them, line breaks kept, a NUL shown.
TEST(MessagesOutput, EscapedWithoutRaw) {
    RawServer server([&](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        // The ping is there to be left out: without --pings the expected output has no trace of
        // it.
        conn.write(wsFrame(0x81, "red \x1b[31mX\x07\r\nline two\nthree\x00nul"s) + wsFrame(0x89, "\x01\x02"s) +
                   closeFrame(1000));
        conn.readUntilClosed(10s);
    });
    const std::string connect = "connect " + localAddress(server.port());
    const Result plain = runCli({"--output", "messages", "-c", connect, "-c", "await 事件_ws_断开连接 10000"});
    // The bytes 1b, 07 and 00 each turn into four visible characters, while CR LF and LF pass
    // unchanged. The last line break is the one that ends the message.
    EXPECT_EQ(plain.out, "red \\x1b[31mX\\x07\r\nline two\nthree\\x00nul\n");
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
}

// Pings and pongs: in the messages output only with --pings, as their hex;
// --no-pings leaves them out of it and of the log output.
TEST(MessagesOutput, PingsWhenAskedAndNoPingsLeavesThemOut) {
    struct Row {
        std::vector<std::string> options;
        // Compared exactly in the messages rows; the log rows leave it empty and it is not read
        // for them.
        std::string out;  // what standard output must be (messages) or hold
        bool pingLines;   // log: 指令PING_Ping shown
    };
    // The third row shows that --no-pings wins over --pings. In the second, 6f6b is the pong's
    // "ok", and the lines follow the order on the wire.
    const std::vector<Row> rows = {
        {{"--output", "messages"}, "hi\n", false},
        {{"--output", "messages", "--pings"}, "ping: 0102\nhi\npong: 6f6b\n", false},
        {{"--output", "messages", "--pings", "--no-pings"}, "hi\n", false},
        {{}, "", true},
        {{"--no-pings"}, "", false},
    };
    for (const Row& row : rows) {
        RawServer server([&](RawConn& conn) {
            conn.write(tw::test::upgradeAnswer(conn.readHead()));
            conn.write(wsFrame(0x89, "\x01\x02"s) + wsFrame(0x81, "hi") + wsFrame(0x8A, "ok") + closeFrame(1000));
            conn.readUntilClosed(10s);
        });
        std::vector<std::string> args = row.options;
        // The s suffixes make every element a std::string, since the list's type is deduced and
        // must be the same throughout.
        for (const std::string& a : {"-c"s, "connect " + localAddress(server.port()), "-c"s,
                                     "await 指令PONG_Pong 10000"s, "-c"s, "await 事件_ws_断开连接 10000"s})
            args.push_back(a);
        const Result r = runCli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;  // await sees the pong's line whatever the output shows
        // The first option decides how a row is checked, so a messages row must begin with
        // --output. The empty test comes first because the bare log row has no first option.
        if (!row.options.empty() && row.options[0] == "--output") {
            EXPECT_EQ(r.out, row.out) << row.options.back();
        } else {
            EXPECT_EQ(contains(r.out, "指令PING_Ping"), row.pingLines) << r.out;
            EXPECT_EQ(contains(r.out, "指令PONG_Pong"), row.pingLines) << r.out;
            EXPECT_TRUE(contains(r.out, "服务器返回消息成功: hi\n")) << r.out;
        }
    }
}

// --pretty: a JSON object or array indented by the library, in messages and
// log output; invalid JSON and scalars as they came; await matches the
// message as it came.
TEST(Pretty, JsonIndentedOtherTextsAsTheyCame) {
    // Valid JSON nested 100000 deep, which must come back unindented: at two spaces a level it
    // would grow to about 20 GB. Its 200000 bytes exceed a 16-bit length, hence bigFrame.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The 2 passed after the handler goes with the two runs below, which both connect to this
    // server.
    RawServer server(
        [&](RawConn& conn) {
            conn.write(tw::test::upgradeAnswer(conn.readHead()));
            conn.write(wsFrame(0x81, "{\"a\":[1,\"x\"],\"b\":{}}") + wsFrame(0x81, "{\"a\":1,") + wsFrame(0x81, "42") +
                       bigFrame(0x81, deep) + closeFrame(1000));
            conn.readUntilClosed(10s);
        },
        2);
    const std::string connect = "connect " + localAddress(server.port());
    // The awaited text is compact, so it occurs in the message as received but not in its indented
    // form, which breaks the line after the brace.
    const std::vector<std::string> script = {"-c", connect, "-c", "await {\"a\":[1,\"x\"]", "-c",
                                             "await 事件_ws_断开连接 10000"};
    std::vector<std::string> args = {"--output", "messages", "--pretty"};
    args.insert(args.end(), script.begin(), script.end());
    const Result messages = runCli(args);
    EXPECT_EQ(messages.out, "{\n  \"a\": [\n    1,\n    \"x\"\n  ],\n  \"b\": {}\n}\n{\"a\":1,\n42\n" + deep + "\n");
    EXPECT_EQ(messages.exitCode, 0) << messages.err;

    args = {"--pretty"};
    args.insert(args.end(), script.begin(), script.end());
    const Result log = runCli(args);
    // Continuation lines in the log begin with a bar prefix, and the JSON's own indentation
    // follows it: two spaces before "a", four before the 1.
    EXPECT_TRUE(contains(log.out, "服务器返回消息成功: {\n  |   \"a\": [\n  |     1,\n")) << log.out.substr(0, 2000);
    EXPECT_TRUE(contains(log.out, "服务器返回消息成功: {\"a\":1,\n")) << log.out.substr(0, 2000);
    EXPECT_EQ(log.exitCode, 0) << log.err;
}

// --timestamps ms: every log line begins with the local time to the
// millisecond; without it, the pane's form.
TEST(Timestamps, MillisecondsInLogLines) {
    RawServer server([&](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        conn.write(wsFrame(0x81, "hi") + closeFrame(1000));
        conn.readUntilClosed(10s);
    }, 2);
    const std::vector<std::string> script = {"-c", "connect " + localAddress(server.port()), "-c",
                                             "await 事件_ws_断开连接 10000"};
    std::vector<std::string> args = {"--timestamps", "ms"};
    args.insert(args.end(), script.begin(), script.end());
    const Result ms = runCli(args);
    const std::regex msLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}：  .*)");
    // Keeps the loop below from passing on empty or nearly empty output.
    ASSERT_GE(ms.lines().size(), 5u) << ms.out;
    for (const std::string& line : ms.lines()) EXPECT_TRUE(std::regex_match(line, msLine)) << line;
    const Result plain = runCli(script);
    ASSERT_FALSE(plain.lines().empty());
    // Four digits and the three UTF-8 bytes of 年 end at byte 7, within the 12 searched. Cutting a
    // later character in half does not disturb a search by bytes.
    for (const std::string& line : plain.lines()) EXPECT_TRUE(contains(line.substr(0, 12), "年")) << line;
    // A unit other than ms is refused with exit code 2; no address is needed to see it.
    EXPECT_EQ(runCli({"--timestamps", "us"}).exitCode, 2);
}

// A real server (Python websockets, compression on): what direct mode sends
// comes back; messages shows the echoes, jsonl both directions with the
// compression the server used.
TEST(RealServer, EchoesInMessagesAndJsonl) {
    // Three input lines, three messages: two texts, then /hex, which sends the bytes 00 ff 10 as
    // binary.
    const std::string input = "plain\n{\"k\":\"\xe2\x9c\x93\"}\n/hex 00ff10\n";
    for (const std::string mode : {"messages", "jsonl"}) {
        PeerProcess peer(std::vector<std::string>{tw::test::pythonPath(), tw::test::peerScript("ws_server.py"),
                                                  "--defaults", "--lifetime", "30"});
        ASSERT_GT(peer.port(), 0);
        const Result r = runCli({"--output", mode, localAddress(peer.port())}, input);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (mode == "messages") {
            // Each payload appears once, so the sends themselves are not shown; the binary echo is
            // hex again.
            EXPECT_EQ(r.out, "plain\n{\"k\":\"\xe2\x9c\x93\"}\n00ff10\n");
            continue;
        }
        // Sends and echoes interleave as the network has it: each direction in order.
        std::vector<std::string> seen;
        for (const std::string& line : r.lines()) {
            ASSERT_TRUE(nlohmann::json::accept(line)) << line;
            const auto e = nlohmann::json::parse(line);
            const std::string kind = e.at("event");
            if (kind != "text" && kind != "binary") continue;
            // Decoding the binary lets both directions be compared with the same expected bytes.
            const std::string payload = kind == "text" ? e.at("text").get<std::string>() : base64Decode(e.at("base64"));
            seen.push_back(e.at("dir").get<std::string>() + " " + payload);
            if (e.at("dir") == "in") {
                EXPECT_TRUE(e.at("compressed").get<bool>()) << line;
            }
        }
        std::vector<std::string> out, in;
        // Splits by direction and keeps each one's order. The cut is at the first space, the one
        // added after the direction, so spaces within a payload would survive.
        for (const std::string& s : seen) (s.rfind("out ", 0) == 0 ? out : in).push_back(s.substr(s.find(' ') + 1));
        const std::vector<std::string> expected = {"plain", "{\"k\":\"\xe2\x9c\x93\"}", "\x00\xff\x10"s};
        EXPECT_EQ(out, expected) << r.out;
        EXPECT_EQ(in, expected) << r.out;
    }
}

// Failures and violations are error events carrying the line standard error
// gave for them; standard output stays all JSON.
TEST(JsonlOutput, ErrorsCarryTheirDiagnostic) {
    const int unused = tw::test::unusedLoopbackPort();
    const Result refused = runCli({"--output", "jsonl", "ws://127.0.0.1:" + std::to_string(unused) + "/"});
    RawServer server([&](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        // 0x83 is FIN with opcode 3, which the WebSocket protocol reserves.
        conn.write(wsFrame(0x83, "x") + closeFrame(1000));
        conn.readUntilClosed(10s);
    });
    const Result violation = runCli({"--output", "jsonl", "-c", "connect " + localAddress(server.port()), "-c",
                                     "await 事件_ws_断开连接 10000"});
    struct Row {
        // A reference, so both results must outlive the loop, as the locals above do.
        const Result& r;
        std::string diagnostic;  // a line of standard error
    };
    for (const Row& row : {Row{refused, "connection refused"}, Row{violation, "opcode 0x3 is reserved"}}) {
        std::vector<std::string> diagnostics;
        for (const std::string& line : row.r.lines()) {
            ASSERT_TRUE(nlohmann::json::accept(line)) << line;
            const auto e = nlohmann::json::parse(line);
            if (e.at("event") == "error") diagnostics.push_back(e.at("diagnostic"));
        }
        ASSERT_EQ(diagnostics.size(), 1u) << row.r.out;
        EXPECT_TRUE(contains(diagnostics[0], row.diagnostic)) << diagnostics[0];
        // The added line break requires the diagnostic to reach the end of its line on standard
        // error, not just to occur within one.
        EXPECT_TRUE(contains(row.r.err, diagnostics[0] + "\n")) << row.r.err;
    }
}

// jq, as a user's pipeline reads it.
TEST(JsonlOutput, JqParsesEveryLine) {
    RawServer server([&](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        conn.write(wsFrame(0x81, "bad \xff \x1b\x00 end"s) + wsFrame(0x82, "\x00\x01"s) + wsFrame(0x89, "\xfe") +
                   closeFrame(1000));
        conn.readUntilClosed(10s);
    });
    tw::test::TempDir dir;
    const Result r = runCli({"--output", "jsonl", "-c", "connect " + localAddress(server.port()), "-c",
                             "send caf\xc3\xa9", "-c", "await 事件_ws_断开连接 10000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string file = dir.path() + "/out.jsonl";
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Written by size in binary mode, so neither a NUL nor newline translation can alter what jq
    // gets; closing the file flushes it before jq opens it.
    std::fwrite(r.out.data(), 1, r.out.size(), f);
    std::fclose(f);
    // The // operator takes the first value that is neither null nor false: the text for texts,
    // base64 for binary and pings, the code for the close. With -c each event is one line, as the
    // expected strings need, and jq's own errors join the output for the failure message.
    const std::string command = "jq -c '[.dir, .event, (.text // .base64 // .code)]' < " + file + " 2>&1";
    FILE* jq = popen(command.c_str(), "r");
    ASSERT_NE(jq, nullptr);
    std::string out;
    char buf[4096];
    // Read to the end before pclose, so that jq cannot block on a full pipe while it is waited
    // for.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, jq)) > 0;) out.append(buf, n);
    // Zero means jq parsed everything; a line it rejects, or no jq on the path, gives a nonzero
    // status.
    EXPECT_EQ(pclose(jq), 0) << out;
    EXPECT_TRUE(contains(out, "[\"out\",\"text\",\"café\"]")) << out;
    EXPECT_TRUE(contains(out, "[\"in\",\"text\",\"bad \xef\xbf\xbd \\u001b\\u0000 end\"]")) << out;
    EXPECT_TRUE(contains(out, "[\"in\",\"binary\",\"AAE=\"]")) << out;
    EXPECT_TRUE(contains(out, "[\"in\",\"ping\",\"/g==\"]")) << out;
    EXPECT_TRUE(contains(out, "[\"in\",\"close\",1000]")) << out;
}

}  // namespace
