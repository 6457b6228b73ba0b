// The receive path's events as a second observer beside the log pane's
// formatter hears them: every frame with its payload bytes as they came
// (a NUL among them), a text fragment as whole characters, the fragment
// index, the live mode, and, over a connection with permessage-deflate,
// whether a message arrived compressed. Each is told after the formatter
// has made the frame's lines.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/deflater.h"
#include "tests/support/program.h"
#include "tests/support/support.h"
#include "ws/receive.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Content = ws::ReceivedFrame::Content;
using test::g;
using test::reply;
using test::WsProgram;

struct Heard {
    std::uint8_t opcode;
    bool final;
    bool compressed;
    Content content;
    std::uint32_t fragment;
    ws::LiveMode mode;
    std::string payload;
    std::string text;
    bool operator==(const Heard&) const = default;
};
void PrintTo(const Heard& h, std::ostream* os) {
    *os << "{opcode " << int(h.opcode) << ", final " << h.final << ", compressed " << h.compressed << ", content "
        << int(h.content) << ", fragment " << h.fragment << ", mode " << int(h.mode) << ", payload "
        << ::testing::PrintToString(h.payload) << ", text " << ::testing::PrintToString(h.text) << "}";
}

class SecondObserver : public ws::ConnectionObserver {
public:
    explicit SecondObserver(const ControlModel& controls) : m_controls(controls) {}
    void frameReceived(const ws::ReceivedFrame& f) override {
        std::lock_guard lock(m_mutex);
        m_frames.push_back({f.opcode, f.final, f.compressed, f.content, f.fragment, f.mode, std::string(f.payload),
                            std::string(f.text)});
        m_linesWhenTold.push_back(m_controls.logLineCount());
    }
    void pongReceived(const std::uint8_t* data, std::size_t size) override {
        std::lock_guard lock(m_mutex);
        m_pongs.emplace_back(reinterpret_cast<const char*>(data), size);
    }
    std::vector<Heard> frames() const {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    std::vector<std::size_t> linesWhenTold() const {
        std::lock_guard lock(m_mutex);
        return m_linesWhenTold;
    }
    std::vector<std::string> pongs() const {
        std::lock_guard lock(m_mutex);
        return m_pongs;
    }

private:
    const ControlModel& m_controls;
    mutable std::mutex m_mutex;
    std::vector<Heard> m_frames;
    std::vector<std::size_t> m_linesWhenTold;
    std::vector<std::string> m_pongs;
};

// One frame in pieces of `piece` bytes, as netlib delivers it.
void deliver(ws::Session& session, std::uint8_t opcode, const std::string& payload, bool final = true,
             std::size_t piece = 1) {
    onWsMessageHeader(&session, nullptr, 1, final, 0, opcode, nullptr, payload.size());
    for (std::size_t at = 0; at < payload.size(); at += piece) {
        const std::size_t n = std::min(piece, payload.size() - at);
        onWsMessageBody(&session, nullptr, 1, reinterpret_cast<const std::uint8_t*>(payload.data() + at),
                        static_cast<int>(n));
    }
    completeWsFrame(session, nullptr, opcode, final);
}

TEST(ReceivedFrames, ASecondObserverHearsEveryFrameWithItsBytes) {
    WsProgram t;
    SecondObserver second(t.ctx.controls);
    t.ws.observers.push_back(&second);
    using ws::LiveMode;

    deliver(t.ws, HP_WS_TEXT, "ab\0cd"s);
    // 你好 cut inside 好, then 好's last two bytes.
    deliver(t.ws, HP_WS_TEXT, "\xe4\xbd\xa0\xe5", false);
    deliver(t.ws, HP_WS_CONTINUATION, "\xa5\xbd");
    // A binary message in three fragments, in Douyu's mode.
    t.ws.liveMode = LiveMode::Douyu;
    deliver(t.ws, HP_WS_BINARY, "\x00\x01"s, false);
    deliver(t.ws, HP_WS_CONTINUATION, "\x02\x00"s, false);
    deliver(t.ws, HP_WS_CONTINUATION, "\x03"s);
    deliver(t.ws, HP_WS_CONTINUATION, "orphan");
    deliver(t.ws, HP_WS_PONG, "p\0q"s);
    // Bilibili's messages are gathered for the live decoder.
    t.ws.liveMode = LiveMode::Bilibili;
    deliver(t.ws, HP_WS_BINARY, "live\0"s);

    const std::vector<Heard> want{
        {HP_WS_TEXT, true, false, Content::Text, 0, LiveMode::None, "ab\0cd"s, "ab\0cd"s},
        {HP_WS_TEXT, false, false, Content::Text, 0, LiveMode::None, "\xe4\xbd\xa0\xe5", "\xe4\xbd\xa0"},
        {HP_WS_CONTINUATION, true, false, Content::Text, 1, LiveMode::None, "\xa5\xbd", "\xe5\xa5\xbd"},
        {HP_WS_BINARY, false, false, Content::Binary, 0, LiveMode::Douyu, "\x00\x01"s, ""},
        {HP_WS_CONTINUATION, false, false, Content::Binary, 1, LiveMode::Douyu, "\x02\x00"s, ""},
        {HP_WS_CONTINUATION, true, false, Content::Binary, 2, LiveMode::Douyu, "\x03"s, ""},
        {HP_WS_CONTINUATION, true, false, Content::None, 0, LiveMode::Douyu, "orphan", ""},
        {HP_WS_PONG, true, false, Content::None, 0, LiveMode::Douyu, "p\0q"s, ""},
        {HP_WS_BINARY, true, false, Content::LiveBinary, 0, LiveMode::Bilibili, "live\0"s, ""},
    };
    EXPECT_EQ(second.frames(), want);
    EXPECT_EQ(second.pongs(), std::vector<std::string>{"p\0q"s});
    // Each was told once the formatter had put the frame's lines in.
    EXPECT_EQ(second.linesWhenTold(), (std::vector<std::size_t>{2, 4, 7, 10, 14, 18, 20, 22, 23}));
    // And the lines are the formatter's, as without the second observer.
    const std::vector<Text> lines{g("事件_ws_收到消息"), reply("ab"), g("事件_ws_收到消息"), reply(g("你")),
                                  g("事件_ws_收到消息"), g("续包_Continuation"), reply(g("好"))};
    const std::vector<Text> messages = t.messages();
    ASSERT_GE(messages.size(), lines.size());
    EXPECT_EQ(std::vector<Text>(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(lines.size())), lines);
}

// Over a real connection whose upgrade accepted permessage-deflate: the
// compressed message comes inflated and says so, the plain one does not.
TEST(ReceivedFrames, CompressedMessagesSaySo) {
    test::RawServer server([](test::RawConn& conn) {
        std::string answer = test::upgradeAnswer(conn.readHead());
        answer.insert(answer.size() - 2, "Sec-WebSocket-Extensions: permessage-deflate\r\n");
        conn.write(answer);
        test::Deflater deflater;
        conn.write(test::wsFrame(0xC1, deflater.message("你好 hello")) + test::wsFrame(0x82, "\x00plain"s) +
                   test::wsFrame(0x88, "\x03\xe8"s));
        conn.readUntilClosed(10s);
    });
    WsProgram t;
    SecondObserver second(t.ctx.controls);
    t.ws.observers.push_back(&second);
    ASSERT_TRUE(connectWs(t.ws, test::loopback("ws://", server.port()), false));
    ASSERT_TRUE(test::waitFor([&] { return t.closed(); }));
    const std::vector<Heard> frames = second.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], (Heard{HP_WS_TEXT, true, true, Content::Text, 0, ws::LiveMode::None, "你好 hello", "你好 hello"}));
    EXPECT_EQ(frames[1], (Heard{HP_WS_BINARY, true, false, Content::Binary, 0, ws::LiveMode::None, "\x00plain"s, ""}));
    EXPECT_EQ(frames[2].opcode, HP_WS_CLOSE);
    EXPECT_EQ(frames[2].payload, "\x03\xe8"s);
}

}  // namespace
}  // namespace tw
