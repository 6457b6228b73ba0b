// The log pane's formatter alone: each event of the WebSocket client and the
// live monitors against the exact lines it makes, how they reach the model
// (one call per frame, a received payload kept in its bytes with the form
// of its decoding), and a second observer of the live monitors beside it.
#include "app/log_lines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/startup.h"
#include "core/hex.h"
#include "core/log.h"
#include "live/bilibili.h"
#include "tests/support/support.h"

namespace tw {
namespace {

using namespace std::string_literals;
using Form = LogLine::Payload;
using Content = ws::ReceivedFrame::Content;
using ws::LiveMode;

// Raises the events of LogLines one at a time and compares what reaches the observers of
// ControlModel with exact expected lines. Each row of eventRows pairs a function that raises an
// event with the calls it should cause; the table test attaches a Calls recorder to a fresh model,
// runs the function and compares. The small builders make the input frames and the expected lines,
// with Chinese text turned from UTF-8 into the GBK the log uses. A last test sends a whole
// Bilibili message through an AppContext to check that a second observer is told after the log
// line is in.
Text g(const char* utf8) { return gbk(utf8); }

// One line as the model was handed it.
struct Handed {
    Text message;         // the line's text without its time prefix and CR LF
    Form form = Form::None;
    std::string payload;  // the bytes a payload line carries
    bool operator==(const Handed&) const = default;
};
// GoogleTest finds this by its name and argument type when a comparison fails. The text is cut to
// 80 bytes and the payload to 40, so a failure with the 64 KiB payload stays readable.
void PrintTo(const Handed& h, std::ostream* os) {
    *os << "{" << gbkToUtf8(h.message.substr(0, 80)) << ", form " << static_cast<int>(h.form) << ", payload "
        << renderHex(reinterpret_cast<const std::uint8_t*>(h.payload.data()), std::min<std::size_t>(h.payload.size(), 40))
        << "}";
}

// Records every call that appends log lines, line by line, and checks that
// the lines of one call share one time prefix.
class Calls : public ControlModelObserver {
public:
    // The lines are copied into strings of the recorder's own, so the comparison after the call
    // does not depend on the life of the model's buffers.
    void logLinesAppended(const LogLine* lines, std::size_t count) override {
        std::vector<Handed> call;
        Text prefix;
        for (std::size_t i = 0; i < count; ++i) {
            const Text text = lines[i].text();
            // The time prefix ends at the full-width colon (A3 BA in GBK) followed by two spaces.
            // In a text without this separator the whole text counts as the prefix.
            const Text linePrefix = text.substr(0, text.find("\xA3\xBA  "));
            if (i == 0) prefix = linePrefix;
            // EXPECT rather than ASSERT, so a wrong prefix is reported and the call is still
            // recorded in full.
            EXPECT_EQ(linePrefix, prefix) << "line " << i << " of one call has another moment";
            call.push_back({test::logMessage(text), lines[i].form, std::string(lines[i].payload)});
            // Released at the end of each round. std::mutex is not recursive, so a lock held over
            // the whole function would block on the second one after the loop.
            std::lock_guard lock(m_mutex);
            m_texts += text;
        }
        std::lock_guard lock(m_mutex);
        // One entry per call, so the grouping of the lines is kept and not just their order.
        m_calls.push_back(std::move(call));
    }
    // A line that arrives through this callback is recorded as a call of one line without payload,
    // so a row does not tell which of the two callbacks brought it.
    void logAppended(const Text& line) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({{test::logMessage(line), Form::None, ""}});
        m_texts += line;
    }
    // Returns a copy made under the lock, which the caller can compare without holding it.
    std::vector<std::vector<Handed>> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    /// Every line's text, in order.
    Text texts() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::vector<Handed>> m_calls;
    // Unlike m_calls, this keeps the time prefixes and line ends, so it can be compared with the
    // model's whole text.
    Text m_texts;
};

Handed line(const Text& message) { return {message, Form::None, ""}; }
Handed line(const char* utf8) { return line(g(utf8)); }
// payload is the raw bytes the line must carry, shown is their decoding as it stands in the line.
// The two differ when zeros are cut off or dropped: "ab\0cd" as payload is shown as "ab".
Handed replyLine(const std::string& payload, Form form, const Text& shown) {
    return {g("服务器返回消息成功: ") + shown, form, payload};
}
// The hex line is plain text, with no form and no payload. Its digits come from renderHex(), so
// the rows check the text around them and the bytes chosen, not the hex format itself.
Handed hexLine(const std::string& payload) {
    return line(g("服务器返回消息成功: 十六进制数据: ") +
                renderHex(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

// text starts out equal to payload; rows about a cut character change it afterwards. The frame
// refers to the string passed in, so a temporary is good only when the frame is used in the same
// expression, as in frameReceived(frame(...)). A frame kept in a variable needs a string that
// lives longer.
ws::ReceivedFrame frame(std::uint8_t opcode, Content content, const std::string& payload, LiveMode mode = LiveMode::None) {
    ws::ReceivedFrame f;
    f.opcode = opcode;
    f.content = content;
    f.payload = payload;
    f.text = payload;
    f.mode = mode;
    return f;
}

struct EventRow {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    std::function<void(LogLines&)> raise;
    // The outer list has one entry per call to the model, the inner one the lines of that call:
    // {{a, b}} is one call with two lines, {{a}, {b}} two calls.
    std::vector<std::vector<Handed>> calls;
};
// Prints the name alone; without this GoogleTest would dump the bytes of the struct.
void PrintTo(const EventRow& row, std::ostream* os) { *os << row.name; }

// Payloads live as long as the table (events point into them).
const std::string kNulText = "ab\0cd"s;
const std::string kCutFragment = "\xe4\xbd\xa0\xe5";  // 你 and the first byte of 好
// The s suffix keeps the length: as a plain literal this text would end at its first byte and be
// empty.
const std::string kBinary = "\x00\x41\xff"s;
// The zero in the middle tells the two decodings apart: one stops there and shows "hi", the other
// drops it and shows "hithere".
const std::string kPinduoduo = "hi\0there"s;
// Twelve bytes, which the Douyu rows expect to be left out of the decoded line but kept in the hex
// line.
const std::string kDouyuHead = "\x12\x00\x00\x00\x12\x00\x00\x00\xb1\x02\x00\x00"s;
const std::string kDouyu = kDouyuHead + "type@=chatmsg/\0"s;
// Three bytes, fewer than the twelve of the Douyu header; the row expects an empty decoded line,
// not a failure.
const std::string kShort = "abc";
// 64 * 1024 + 1 = 65537 bytes, one more than 64 KiB. At this size the row expects the arrival line
// in a call of its own.
const std::string kLarge((64u << 10) + 1, 'z');

std::vector<EventRow> eventRows() {
    // Opens the expected lines of each frame row, whatever the opcode; a continuation frame adds
    // the second line below right after it.
    const Handed received = line("事件_ws_收到消息");
    const Handed continuation = line("续包_Continuation");
    using Stage = ws::Handshake::Stage;
    // Different causes can share a text: a bad port and a refused connection both give ws_启动失败,
    // while a bad scheme, a client setting and the TLS setup each have their own. The closed rows
    // show the operation and the error as numbers, so SO_RECEIVE with 104 reads "4  104".
    return {
        {"Connected", [](LogLines& l) { l.connected(); }, {{line("事件_ws_连接成功")}}},
        {"Closed", [](LogLines& l) { l.closed(SO_RECEIVE, 104); }, {{line("事件_ws_断开连接  4  104")}}},
        {"ClosedByClose", [](LogLines& l) { l.closed(SO_CLOSE, 0); }, {{line("事件_ws_断开连接  5  0")}}},
        {"BadAddress", [](LogLines& l) { l.startFailed({netlib::make_error_code(netlib::AddressProblem::Scheme)}); },
         {{line("ws_地址错误")}}},
        {"BadPort", [](LogLines& l) { l.startFailed({netlib::make_error_code(netlib::AddressProblem::Port)}); },
         {{line("ws_启动失败")}}},
        {"NotCreated", [](LogLines& l) { l.startFailed({netlib::make_error_code(netlib::Setting::Client)}); },
         {{line("ws_创建失败")}}},
        {"TlsSetup", [](LogLines& l) { l.startFailed({netlib::make_error_code(netlib::Stage::TlsSetup)}); },
         {{line("ws_初始化SSL失败")}}},
        {"ConnectRefused",
         [](LogLines& l) { l.startFailed({netlib::make_error_code(netlib::Stage::Connect, ECONNREFUSED)}); },
         {{line("ws_启动失败")}}},
        {"HandshakeSending", [](LogLines& l) { l.handshake({Stage::Sending}); }, {{line("事件_ws_握手")}}},
        {"HandshakeRefused", [](LogLines& l) { l.handshake({Stage::Refused}); }, {{line("发送升级ws协议失败")}}},
        {"Upgraded", [](LogLines& l) { l.upgraded("chat"); }, {{line("升级ws协议成功")}}},
        {"UpgradedToOther", [](LogLines& l) { l.upgradedToOther({HUT_HTTP_TUNNEL}); }, {{line("升级ws协议失败")}}},
        {"Stopped", [](LogLines& l) { l.stopped({true}); }, {{line("ws客户端关闭成功")}}},
        {"NothingToStop", [](LogLines& l) { l.stopped({false}); }, {{line("ws客户端关闭失败")}}},
        {"SendRefused", [](LogLines& l) { l.sendRefused(); }, {{line("客户端发送消息失败")}}},

        {"Text", [](LogLines& l) { l.frameReceived(frame(HP_WS_TEXT, Content::Text, "hello")); },
         {{received, replyLine("hello", Form::Utf8, "hello")}}},
        {"TextEndsAtItsNul", [](LogLines& l) { l.frameReceived(frame(HP_WS_TEXT, Content::Text, kNulText)); },
         {{received, replyLine(kNulText, Form::Utf8, "ab")}}},
        {"TextShowsItsWholeCharacters",
         [](LogLines& l) {
             ws::ReceivedFrame f = frame(HP_WS_TEXT, Content::Text, kCutFragment);
             f.final = false;
             // The first three bytes are 你; the fourth begins a character that is still
             // incomplete. The expected line carries these three bytes as its payload, not the
             // four of the frame.
             f.text = std::string_view(kCutFragment).substr(0, 3);
             l.frameReceived(f);
         },
         {{received, replyLine("\xe4\xbd\xa0", Form::Utf8, g("你"))}}},
        {"TextContinued",
         [](LogLines& l) {
             // A named string, because f is used in later statements; a temporary made from "lo"
             // would be gone before frameReceived() reads it.
             static const std::string lo = "lo";
             ws::ReceivedFrame f = frame(HP_WS_CONTINUATION, Content::Text, lo);
             f.fragment = 1;
             l.frameReceived(f);
         },
         {{received, continuation, replyLine("lo", Form::Utf8, "lo")}}},
        {"NothingToContinue", [](LogLines& l) { l.frameReceived(frame(HP_WS_CONTINUATION, Content::None, "orphan")); },
         {{received, continuation}}},
        {"BinaryNoMode", [](LogLines& l) { l.frameReceived(frame(HP_WS_BINARY, Content::Binary, kBinary)); },
         {{received, hexLine(kBinary), replyLine(kBinary, Form::Utf8WithoutZeros, utf8ToText("\x41\xff"))}}},
        {"BinaryPinduoduo",
         [](LogLines& l) { l.frameReceived(frame(HP_WS_BINARY, Content::Binary, kPinduoduo, LiveMode::Pinduoduo)); },
         {{received, hexLine(kPinduoduo), replyLine(kPinduoduo, Form::Utf8, "hi"),
           replyLine(kPinduoduo, Form::Utf8WithoutZeros, "hithere")}}},
        {"BinaryDouyu", [](LogLines& l) { l.frameReceived(frame(HP_WS_BINARY, Content::Binary, kDouyu, LiveMode::Douyu)); },
         {{received, hexLine(kDouyu), replyLine("type@=chatmsg/\0"s, Form::Utf8WithoutZeros, "type@=chatmsg/")}}},
        {"BinaryDouyuHeaderOnly",
         [](LogLines& l) { l.frameReceived(frame(HP_WS_BINARY, Content::Binary, kDouyuHead, LiveMode::Douyu)); },
         {{received, hexLine(kDouyuHead), replyLine("", Form::Utf8WithoutZeros, "")}}},
        {"BinaryDouyuShorterThanItsHeader",
         [](LogLines& l) { l.frameReceived(frame(HP_WS_BINARY, Content::Binary, kShort, LiveMode::Douyu)); },
         {{received, hexLine(kShort), replyLine("", Form::Utf8WithoutZeros, "")}}},
        {"BinaryBilibiliShowsOnlyItsArrival",
         [](LogLines& l) { l.frameReceived(frame(HP_WS_BINARY, Content::LiveBinary, kBinary, LiveMode::Bilibili)); },
         {{received}}},
        // A binary message begun before the Bilibili preset goes on as it began.
        {"BinaryContinuedIntoBilibiliMode",
         [](LogLines& l) {
             // The content kind decides here, not the mode: with Content::Binary the hex and
             // decoded lines appear even in Bilibili mode, while the row above with
             // Content::LiveBinary shows the arrival alone.
             ws::ReceivedFrame f = frame(HP_WS_CONTINUATION, Content::Binary, kBinary, LiveMode::Bilibili);
             f.fragment = 1;
             l.frameReceived(f);
         },
         {{received, continuation, hexLine(kBinary), replyLine(kBinary, Form::Utf8WithoutZeros, utf8ToText("\x41\xff"))}}},
        {"BinaryUnknownModeAsNone",
         [](LogLines& l) {
             // The same payload in Pinduoduo mode gives one more line, "hi"; its absence here
             // shows that a mode value of 7 is handled like no mode.
             l.frameReceived(frame(HP_WS_BINARY, Content::Binary, kPinduoduo, static_cast<LiveMode>(7)));
         },
         {{received, hexLine(kPinduoduo), replyLine(kPinduoduo, Form::Utf8WithoutZeros, "hithere")}}},
        // A large payload shows its arrival before its hex line is made.
        {"LargeBinaryInTwoCalls", [](LogLines& l) { l.frameReceived(frame(HP_WS_BINARY, Content::Binary, kLarge)); },
         {{received}, {hexLine(kLarge), replyLine(kLarge, Form::Utf8WithoutZeros, kLarge)}}},
        {"Ping", [](LogLines& l) { l.frameReceived(frame(HP_WS_PING, Content::None, "p")); },
         {{received, line("指令PING_Ping")}}},
        {"Pong", [](LogLines& l) { l.frameReceived(frame(HP_WS_PONG, Content::None, "")); },
         {{received, line("指令PONG_Pong")}}},
        {"Close", [](LogLines& l) { l.frameReceived(frame(HP_WS_CLOSE, Content::None, "\x03\xe8")); }, {{received}}},
        {"ReservedOpcode", [](LogLines& l) { l.frameReceived(frame(3, Content::None, "zz")); }, {{received}}},
        {"UnknownOpcode", [](LogLines& l) { l.frameReceived(frame(0xFF, Content::None, "")); }, {{received}}},

        {"Comment", [](LogLines& l) { l.comment({"alice", g("你好")}); }, {{line("alice:" + g("你好") + "\r\n")}}},
        {"JoinRefused", [](LogLines& l) { l.joinRefused(); }, {{line("客户端发送消息失败")}}},
        {"HeartbeatRefused", [](LogLines& l) { l.heartbeatRefused(); }, {{line("发送心跳失败")}}},
    };
}

class LogLinesTable : public ::testing::TestWithParam<EventRow> {};

TEST_P(LogLinesTable, MakesTheLinesAndHandsThemOver) {
    const EventRow& row = GetParam();
    ControlModel controls;
    Calls calls;
    controls.addObserver(&calls);
    LogLines lines(controls);
    row.raise(lines);
    // calls is declared after controls and so destroyed before it; taking it out first leaves the
    // model no pointer to a dead observer.
    controls.removeObserver(&calls);
    // Compares the grouping too: the right lines spread over the wrong number of calls fail.
    EXPECT_EQ(calls.calls(), row.calls);
    // The pane's own text holds the same lines.
    EXPECT_EQ(controls.logText(), calls.texts());
}

INSTANTIATE_TEST_SUITE_P(Table, LogLinesTable, ::testing::ValuesIn(eventRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The live monitors tell every observer of theirs, the formatter first: a
// second one hears the comment with its texts, after its line is in.
TEST(LiveObservers, ASecondObserverHearsTheCommentAfterItsLine) {
    // Notes how many lines the model holds at the moment the comment arrives, which is what shows
    // the order of the observers.
    struct Heard : live::Observer {
        ControlModel* controls = nullptr;
        std::vector<live::Comment> comments;
        std::size_t linesBefore = 0;
        void comment(const live::Comment& c) override {
            comments.push_back(c);
            linesBefore = controls->logLineCount();
        }
    };
    AppContext ctx;
    Heard heard;
    heard.controls = &ctx.controls;
    // Appended behind the observers already in the list, so it is told after them.
    ctx.live.observers.push_back(&heard);
    const std::string body = R"({"cmd":"DANMU_MSG","info":[[0],"你好",[7,"小明"]]})";
    // Sixteen header bytes and then the JSON. The s suffix is needed, as the header starts with
    // zeros.
    std::string message = "\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00\x05\x00\x00\x00\x01"s + body;
    // The total length goes into the last byte of the first four: 16 + 54 = 70. One byte holds up
    // to 255, so a much longer body would need the byte before it as well.
    message[3] = static_cast<char>(message.size());
    decodeBilibiliMessage(ctx.live, Bytes(message.begin(), message.end()));
    // ASSERT, since the next lines index the first comment and must not run on an empty list.
    ASSERT_EQ(heard.comments.size(), 1u);
    // The JSON is UTF-8, yet the observer is handed GBK: sender and text are converted before the
    // observers are told.
    EXPECT_EQ(heard.comments[0].sender, g("小明"));
    EXPECT_EQ(heard.comments[0].text, g("你好"));
    // Exactly 1: with 0 the observer would have been told before the line was in.
    EXPECT_EQ(heard.linesBefore, 1u);
    // The comment's text brings its own CR LF, which remains after logMessage() has taken off the
    // line's.
    EXPECT_EQ(test::logMessage(ctx.controls.logText()), g("小明") + ":" + g("你好") + "\r\n");
    exitCleanup(ctx);
}

}  // namespace
}  // namespace tw
