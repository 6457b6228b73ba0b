#include "app/log_lines.h"

#include <string_view>

#include "core/hex.h"
#include "core/log.h"
#include "netlib/error.h"

namespace tw {

namespace {

using Content = ws::ReceivedFrame::Content;
using Form = LogLine::Payload;

// Binary payloads up to this size have all their lines appended in one go;
// a larger one shows its first lines before its hex line is made.
constexpr std::size_t kBatchedPayload = 64u << 10;
// Line buffers larger than this (a huge frame's hex line) are given back
// after use.
constexpr std::size_t kKeptCapacity = 1u << 20;
// The most lines one frame shows: received, continuation, hex, two decoded.
constexpr std::size_t kMostLines = 5;

// The buffers of one thread's frame lines, reused from frame to frame so
// that a flood allocates nothing per line.
struct LineBuffers {
    Text prefix;     // time prefix and "：  "
    Text replyHead;  // prefix and "服务器返回消息成功: "
    Text constants[2];
    Text hex;
};

LineBuffers& lineBuffers() {
    thread_local LineBuffers buffers;
    return buffers;
}

// The lines of one frame, all with the moment the frame was told.
class FrameLines {
public:
    explicit FrameLines(ControlModel& controls) : m_controls(controls), m_buffers(lineBuffers()) {
        beginLogLine(m_buffers.prefix);
    }
    ~FrameLines() {
        if (m_buffers.hex.capacity() > kKeptCapacity) Text().swap(m_buffers.hex);
    }
    FrameLines(const FrameLines&) = delete;
    FrameLines& operator=(const FrameLines&) = delete;

    void add(const Text& text) {
        Text& line = m_buffers.constants[m_constants++];
        line.assign(m_buffers.prefix).append(text);
        finishLogLine(line);
        push({line, {}, Form::None});
    }
    void hex(std::string_view payload) {
        static const Text head = gbk("服务器返回消息成功: 十六进制数据: ");
        Text& line = m_buffers.hex;
        line.reserve(m_buffers.prefix.size() + head.size() + 2 * payload.size() + 2);
        line.assign(m_buffers.prefix).append(head);
        appendHex(line, reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
        finishLogLine(line);
        push({line, {}, Form::None});
    }
    /// "服务器返回消息成功: " and the text of utf8, decoded as `form` says.
    void reply(std::string_view utf8, Form form) {
        static const Text reply = gbk("服务器返回消息成功: ");
        if (!m_replyHead) {
            m_buffers.replyHead.assign(m_buffers.prefix).append(reply);
            m_replyHead = true;
        }
        push({m_buffers.replyHead, utf8, form});
    }

    /// Hands the lines so far to the model.
    void flush() {
        if (m_count > m_flushed) m_controls.appendLog(m_lines + m_flushed, m_count - m_flushed);
        m_flushed = m_count;
    }

private:
    void push(LogLine line) { m_lines[m_count++] = line; }

    ControlModel& m_controls;
    LineBuffers& m_buffers;
    LogLine m_lines[kMostLines];
    std::size_t m_count = 0;
    std::size_t m_flushed = 0;
    std::size_t m_constants = 0;
    bool m_replyHead = false;  // m_buffers.replyHead holds this frame's
};

// A binary payload's lines: the hex line, then its text by live mode.
void binaryLines(FrameLines& lines, ws::LiveMode mode, std::string_view payload) {
    if (payload.size() > kBatchedPayload) lines.flush();
    lines.hex(payload);
    switch (mode) {
        case ws::LiveMode::Pinduoduo: {
            const live::PinduoduoMessage message = live::decodePinduoduo(payload);
            lines.reply(message.text, Form::Utf8);
            lines.reply(message.text, Form::Utf8WithoutZeros);
            break;
        }
        case ws::LiveMode::Douyu: lines.reply(live::decodeDouyu(payload).text, Form::Utf8WithoutZeros); break;
        // The continuation of a message that began before the mode became
        // Bilibili's goes on as it began.
        case ws::LiveMode::Bilibili:
        case ws::LiveMode::None:
        default: lines.reply(payload, Form::Utf8WithoutZeros); break;
    }
}

}  // namespace

void LogLines::connected() {
    static const Text text = gbk("事件_ws_连接成功");
    appendLog(m_controls, text);
}

void LogLines::closed(En_HP_SocketOperation operation, int errorCode) {
    static const Text prefix = gbk("事件_ws_断开连接  ");
    Text line = prefix;
    line.append(std::to_string(static_cast<int>(operation))).append("  ").append(std::to_string(errorCode));
    appendLog(m_controls, line);
}

const char* startFailureLogText(const std::error_code& error) {
    using netlib::Stage;
    switch (netlib::stageOf(error)) {
        case Stage::Address:
            // A port out of range is found only when the connect fails.
            return netlib::detailOf(error) == static_cast<int>(netlib::AddressProblem::Port) ? "ws_启动失败"
                                                                                              : "ws_地址错误";
        case Stage::Setup: {
            const bool client = netlib::detailOf(error) == static_cast<int>(netlib::Setting::Client);
            return client ? "ws_创建失败" : "ws_启动失败";
        }
        case Stage::TlsSetup: return "ws_初始化SSL失败";
        default: return "ws_启动失败";
    }
}

void LogLines::startFailed(const ws::StartFailed& event) {
    appendLog(m_controls, gbk(startFailureLogText(event.error)));
}

void LogLines::handshake(const ws::Handshake& event) {
    static const Text sending = gbk("事件_ws_握手"), refused = gbk("发送升级ws协议失败");
    appendLog(m_controls, event.stage == ws::Handshake::Stage::Sending ? sending : refused);
}

void LogLines::upgraded(const std::string&) {
    static const Text text = gbk("升级ws协议成功");
    appendLog(m_controls, text);
}

void LogLines::upgradedToOther(const ws::OtherUpgrade&) {
    static const Text text = gbk("升级ws协议失败");
    appendLog(m_controls, text);
}

void LogLines::stopped(const ws::StopResult& event) {
    static const Text stopped = gbk("ws客户端关闭成功"), failed = gbk("ws客户端关闭失败");
    appendLog(m_controls, event.stopped ? stopped : failed);
}

void LogLines::sendRefused() {
    static const Text text = gbk("客户端发送消息失败");
    appendLog(m_controls, text);
}

void LogLines::frameReceived(const ws::ReceivedFrame& frame) {
    static const Text received = gbk("事件_ws_收到消息"), continuation = gbk("续包_Continuation"),
                      ping = gbk("指令PING_Ping"), pong = gbk("指令PONG_Pong");
    FrameLines lines(m_controls);
    lines.add(received);
    switch (frame.opcode) {
        case HP_WS_CONTINUATION: lines.add(continuation); break;
        case HP_WS_PING: lines.add(ping); break;
        case HP_WS_PONG: lines.add(pong); break;
        default: break;
    }
    switch (frame.content) {
        case Content::Text: lines.reply(frame.text, Form::Utf8); break;
        case Content::Binary: binaryLines(lines, frame.mode, frame.payload); break;
        case Content::LiveBinary:  // its decoder reports what it shows
        case Content::None: break;
    }
    lines.flush();
}

void LogLines::comment(const live::Comment& comment) {
    Text line = comment.sender;
    line.append(":").append(comment.text).append("\r\n");
    appendLog(m_controls, line);
}

void LogLines::joinRefused() { sendRefused(); }

void LogLines::heartbeatRefused() {
    static const Text text = gbk("发送心跳失败");
    appendLog(m_controls, text);
}

}  // namespace tw
