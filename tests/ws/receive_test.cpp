// The receive path driven event by event, as netlib delivers a frame: header,
// body pieces, completion. The opcode is handed to completeWsFrame directly
// (onWsMessageComplete only reads it from netlib first; the wire tests cover
// that part).
#include "ws/receive.h"

#include <gtest/gtest.h>

#include <random>

#include "core/hex.h"
#include "tests/support/program.h"

namespace tw {
namespace {

using test::g;
using test::reply;
using test::WsProgram;

// Delivers one frame in pieces of `piece` bytes (0: one piece).
En_HP_HandleResult deliver(ws::Session& session, std::uint8_t opcode, const std::string& payload, std::size_t piece = 0,
                           bool final = true) {
    EXPECT_EQ(onWsMessageHeader(&session, nullptr, 1, final, 0, opcode, nullptr, payload.size()), HR_OK);
    const std::size_t step = piece == 0 ? payload.size() : piece;
    for (std::size_t at = 0; at < payload.size(); at += step) {
        const std::size_t n = std::min(step, payload.size() - at);
        EXPECT_EQ(onWsMessageBody(&session, nullptr, 1, reinterpret_cast<const std::uint8_t*>(payload.data() + at),
                                  static_cast<int>(n)),
                  HR_OK);
    }
    return completeWsFrame(session, nullptr, opcode, final);
}

struct FrameRow {
    const char* name;
    ws::LiveMode liveMode;
    std::uint8_t opcode;
    std::string payload;
    std::vector<Text> lines;  // after "事件_ws_收到消息"
    En_HP_HandleResult result = HR_OK;
};

void PrintTo(const FrameRow& row, std::ostream* os) { *os << row.name; }

Text hexLine(const char* hex) { return g("服务器返回消息成功: 十六进制数据: ") + hex; }

std::vector<FrameRow> frameRows() {
    using namespace std::string_literals;
    const std::string douyuHead = "\x12\x00\x00\x00\x12\x00\x00\x00\xb1\x02\x00\x00"s;
    return {
        {"TextHello", ws::LiveMode::None, HP_WS_TEXT, "hello", {reply("hello")}},
        {"EmptyText", ws::LiveMode::None, HP_WS_TEXT, "", {reply("")}},
        {"ChineseTextBecomesGbk", ws::LiveMode::None, HP_WS_TEXT, "你好，世界", {reply(g("你好，世界"))}},
        {"TextOutsideGbkTakesGb18030Forms", ws::LiveMode::None, HP_WS_TEXT, "😀 ß", {reply("\x94\x39\xFC\x36 \x81\x30\x89\x38")}},
        {"TextEndsAtFirstZero", ws::LiveMode::None, HP_WS_TEXT, "ab\0cd"s, {reply("ab")}},
        {"TextInLiveModeIsStillText", ws::LiveMode::Douyu, HP_WS_TEXT, "hi", {reply("hi")}},
        {"BinaryMode0", ws::LiveMode::None, HP_WS_BINARY, "\x00\x41\xff"s, {hexLine("0041ff"), reply(utf8ToText("\x41\xff"s))}},
        {"BinaryMode0Chinese", ws::LiveMode::None, HP_WS_BINARY, "\x00中\x00文"s,
         {hexLine("00e4b8ad00e69687"), reply(g("中文"))}},
        {"BinaryUnknownModeAsMode0", static_cast<ws::LiveMode>(7), HP_WS_BINARY, "a\0b"s, {hexLine("610062"), reply("ab")}},
        {"EmptyBinary", ws::LiveMode::None, HP_WS_BINARY, "", {hexLine(""), reply("")}},
        {"BinaryMode2", ws::LiveMode::Pinduoduo, HP_WS_BINARY, "hi\0there"s, {hexLine("6869007468657265"), reply("hi"), reply("hithere")}},
        {"BinaryMode3", ws::LiveMode::Douyu, HP_WS_BINARY, douyuHead + "type@=loginres/\0"s,
         {hexLine("1200000012000000b1020000" "74797065403d6c6f67696e7265732f00"), reply("type@=loginres/")}},
        {"BinaryMode3TwelveBytes", ws::LiveMode::Douyu, HP_WS_BINARY, douyuHead, {hexLine("1200000012000000b1020000"), reply("")}},
        {"BinaryMode3ShortPayload", ws::LiveMode::Douyu, HP_WS_BINARY, "abc", {hexLine("616263"), reply("")}},
        {"Ping", ws::LiveMode::None, HP_WS_PING, "tw-ping", {g("指令PING_Ping")}},
        {"Pong", ws::LiveMode::None, HP_WS_PONG, "", {g("指令PONG_Pong")}},
        {"Continuation", ws::LiveMode::None, HP_WS_CONTINUATION, "lo", {g("续包_Continuation")}},
        {"CloseEndsTheConnection", ws::LiveMode::None, HP_WS_CLOSE, "\x03\xe8"s, {}, HR_ERROR},
        {"ReservedOpcodeOnlyAnnounced", ws::LiveMode::None, 3, "zz", {}},
    };
}

class CompletedFrame : public ::testing::TestWithParam<FrameRow> {};

TEST_P(CompletedFrame, LogsItsLinesAtEverySplit) {
    const auto& row = GetParam();
    std::vector<Text> want{g("事件_ws_收到消息")};
    want.insert(want.end(), row.lines.begin(), row.lines.end());
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
        SCOPED_TRACE("piece size " + std::to_string(piece));
        WsProgram t;
        t.ws.liveMode = row.liveMode;
        EXPECT_EQ(deliver(t.ws, row.opcode, row.payload, piece), row.result);
        EXPECT_EQ(t.messages(), want);
        std::lock_guard lock(t.ws.messageBufferMutex);
        EXPECT_EQ(t.ws.messageBuffer.length(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CompletedFrame, ::testing::ValuesIn(frameRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Regression: a continuation frame's payload used to be dropped, so that
// everything after a message's first fragment was lost.
TEST(ReceivePath, FragmentedTextLogsEveryFragment) {
    WsProgram t;
    EXPECT_EQ(deliver(t.ws, HP_WS_TEXT, "Hel", 0, false), HR_OK);
    EXPECT_EQ(deliver(t.ws, HP_WS_CONTINUATION, "lo"), HR_OK);
    EXPECT_EQ(deliver(t.ws, HP_WS_TEXT, "next"), HR_OK);
    const std::vector<Text> want{g("事件_ws_收到消息"), reply("Hel"),           g("事件_ws_收到消息"),
                                 g("续包_Continuation"), reply("lo"), g("事件_ws_收到消息"), reply("next")};
    EXPECT_EQ(t.messages(), want);
}

// Binary fragments by live mode: modes 0, 2 and 3 show each fragment as a
// binary frame; mode 1 hands the whole message to the decoder once, when its
// final frame is in, and never decodes the first fragment alone.
TEST(ReceivePath, FragmentedBinaryByLiveMode) {
    {
        WsProgram t;
        t.ws.liveMode = ws::LiveMode::Douyu;
        deliver(t.ws, HP_WS_BINARY, std::string(12, 'h') + "AB", 0, false);
        deliver(t.ws, HP_WS_CONTINUATION, std::string(12, 'h') + "CD");
        const std::vector<Text> want{g("事件_ws_收到消息"), test::hexLine(std::string(12, 'h') + "AB"), reply("AB"),
                                     g("事件_ws_收到消息"), g("续包_Continuation"),
                                     test::hexLine(std::string(12, 'h') + "CD"), reply("CD")};
        EXPECT_EQ(t.messages(), want);
    }
    {
        WsProgram t;
        t.ws.liveMode = ws::LiveMode::Bilibili;
        std::vector<Bytes> decoded;
        t.ws.liveDecodeHook = [&](const Bytes& payload) { decoded.push_back(payload); };
        deliver(t.ws, HP_WS_BINARY, "one,", 2, false);
        EXPECT_TRUE(decoded.empty()) << "the first fragment was decoded alone";
        deliver(t.ws, HP_WS_PING, "p");
        deliver(t.ws, HP_WS_CONTINUATION, "two,", 0, false);
        deliver(t.ws, HP_WS_CONTINUATION, "three");
        deliver(t.ws, HP_WS_BINARY, "alone");
        ASSERT_EQ(decoded.size(), 2u);
        EXPECT_EQ(decoded[0], toBytes("one,two,three"));
        EXPECT_EQ(decoded[1], toBytes("alone"));
        const std::vector<Text> want{g("事件_ws_收到消息"), g("事件_ws_收到消息"), g("指令PING_Ping"),
                                     g("事件_ws_收到消息"), g("续包_Continuation"), g("事件_ws_收到消息"),
                                     g("续包_Continuation"), g("事件_ws_收到消息")};
        EXPECT_EQ(t.messages(), want);
    }
}

// A UTF-8 character cut by a fragment's end shows whole, with the fragment
// where it ends; a continuation with no message to continue shows nothing
// of its bytes, and a new connection starts with no unfinished message.
TEST(ReceivePath, Utf8CutBetweenFragmentsAndOrphanContinuations) {
    WsProgram t;
    deliver(t.ws, HP_WS_TEXT, "\xe4\xbd\xa0\xe5", 0, false);
    deliver(t.ws, HP_WS_CONTINUATION, "\xa5\xbd");
    deliver(t.ws, HP_WS_CONTINUATION, "orphan");
    deliver(t.ws, HP_WS_TEXT, "\xe4\xbd", 0, false);
    onWsConnect(&t.ws, nullptr, 2);
    deliver(t.ws, HP_WS_CONTINUATION, "\xa0");
    const std::vector<Text> want{g("事件_ws_收到消息"), reply(g("你")), g("事件_ws_收到消息"),
                                 g("续包_Continuation"), reply(g("好")), g("事件_ws_收到消息"),
                                 g("续包_Continuation"), g("事件_ws_收到消息"), reply(""),
                                 g("事件_ws_连接成功"), g("事件_ws_收到消息"), g("续包_Continuation")};
    EXPECT_EQ(t.messages(), want);
}

// Bytes of frames that are not shown (control frames, continuations) and of
// a frame cut off by a dropped connection never show up in a later message.
TEST(ReceivePath, EarlierPayloadsNeverLeakIntoTheNextMessage) {
    WsProgram t;
    auto& session = t.ws;
    deliver(session, HP_WS_PING, "PING");
    deliver(session, HP_WS_CONTINUATION, "CONT");
    // A binary frame whose connection closed after part of its payload.
    onWsMessageHeader(&session, nullptr, 1, 1, 0, HP_WS_BINARY, nullptr, 100);
    onWsMessageBody(&session, nullptr, 1, reinterpret_cast<const std::uint8_t*>("CUT"), 3);
    onWsClose(&session, nullptr, 1, SO_RECEIVE, 104);
    onWsConnect(&session, nullptr, 2);
    deliver(session, HP_WS_TEXT, "hello");
    const auto messages = t.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), reply("hello"));
}

// Long payloads: their lines are the whole payload's text, among
// characters, zero bytes inside a character's sequence (left out, the
// sequence joins up), runs of continuations, and, in a text message, a NUL
// that ends it.
TEST(ReceivePath, LongPayloadsDecodeAsAWhole) {
    using namespace std::string_literals;
    const std::vector<std::string> words = {"中文", "\xe4\x00\xb8\xad"s, "\xc3"s, "\x00"s, "\xf0\x9f\x98\x80", "a", "\xff"};
    std::mt19937 rng(1252);
    for (int round = 0; round < 24; ++round) {
        const bool text = round % 2 == 1;
        std::string payload;
        const std::size_t length = (128u << 10) + rng() % (3u << 20);
        while (payload.size() < length) {
            const unsigned pick = rng() % 8192;
            if (pick == 0) {
                payload.append(rng() % 8000, '\x80');  // no cut in it
            } else if (pick < 256) {
                // No zero, and no CR (the pane's lines end in CR LF).
                for (std::size_t k = rng() % 200; k > 0; --k) {
                    const auto b = static_cast<char>(rng() % 255 + 1);
                    payload.push_back(b == '\r' ? 'r' : b);
                }
            } else {
                const std::string& word = words[rng() % words.size()];
                if (text && word.find('\0') != std::string::npos) continue;
                payload += word;
            }
        }
        // Now and then no cut at all in the back half.
        if (round % 6 == 4) payload.append(length, '\x80');
        // A text message ends at a NUL: every fourth holds one, anywhere.
        if (round % 8 == 1) payload[rng() % payload.size()] = '\0';
        WsProgram t;
        t.ws.liveMode = text ? ws::LiveMode::None : ws::LiveMode::Pinduoduo;
        EXPECT_EQ(deliver(t.ws, text ? HP_WS_TEXT : HP_WS_BINARY, payload), HR_OK);
        std::vector<Text> want{g("事件_ws_收到消息")};
        if (!text) want.push_back(g("服务器返回消息成功: 十六进制数据: ") + renderHex(toBytes(payload)));
        for (const bool skipZeros : text ? std::vector<bool>{false} : std::vector<bool>{false, true}) {
            Text decoded;
            appendUtf8AsGbk(decoded, payload, skipZeros);
            want.push_back(reply(decoded));
        }
        const auto messages = t.messages();
        ASSERT_EQ(messages.size(), want.size()) << "round " << round;
        for (std::size_t k = 0; k < want.size(); ++k) EXPECT_TRUE(messages[k] == want[k]) << "round " << round << " line " << k;
    }
}

TEST(ReceivePath, LiveMode1HandsTheWholePayloadToTheDecoder) {
    WsProgram t;
    auto& session = t.ws;
    session.liveMode = ws::LiveMode::Bilibili;
    std::vector<Bytes> decoded;
    session.liveDecodeHook = [&](const Bytes& payload) {
        decoded.push_back(payload);
    };
    const std::string packet("\x00\x00\x00\x1a\x00\x10\x00\x01\x00\x00\x00\x08\x00\x00\x00\x01{\"code\":0}", 26);
    EXPECT_EQ(deliver(session, HP_WS_BINARY, packet, 3), HR_OK);
    EXPECT_EQ(deliver(session, HP_WS_TEXT, "text"), HR_OK);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], toBytes(packet));
    const std::vector<Text> want{g("事件_ws_收到消息"), g("事件_ws_收到消息"), reply("text")};
    EXPECT_EQ(t.messages(), want);
}

TEST(ReceivePath, LiveMode1WithoutDecoderLogsOnlyTheArrival) {
    WsProgram t;
    t.ws.liveMode = ws::LiveMode::Bilibili;
    EXPECT_EQ(deliver(t.ws, HP_WS_BINARY, "abc"), HR_OK);
    EXPECT_EQ(t.messages(), std::vector<Text>{g("事件_ws_收到消息")});
}

TEST(ConnectionEvents, ConnectAndCloseLines) {
    WsProgram t;
    EXPECT_EQ(onWsConnect(&t.ws, nullptr, 1), HR_OK);
    EXPECT_EQ(onWsClose(&t.ws, nullptr, 1, SO_RECEIVE, 104), HR_OK);
    EXPECT_EQ(onWsClose(&t.ws, nullptr, 1, SO_CLOSE, 0), HR_OK);
    const std::vector<Text> want{g("事件_ws_连接成功"), g("事件_ws_断开连接  4  104"), g("事件_ws_断开连接  5  0")};
    EXPECT_EQ(t.messages(), want);
}

}  // namespace
}  // namespace tw
