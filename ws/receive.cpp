#include "ws/receive.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "core/helper_thread.h"
#include "core/hex.h"
#include "core/log.h"
#include "ws/diagnostics.h"
#include "ws/send.h"
#include "ws/session.h"

namespace tw {

namespace {

ws::Session& sessionOf(void* user) { return *static_cast<ws::Session*>(user); }

const Text& replyPrefix() {
    static const Text text = gbk("服务器返回消息成功: ");
    return text;
}

// Line buffers of the receiving thread, reused from frame to frame so that a
// flood allocates nothing per line. Lines larger than kKeptCapacity (a huge
// frame's) are given back after use.
constexpr std::size_t kKeptCapacity = 1u << 20;
// Binary payloads up to this size have their lines appended in one go with
// the "received" line; a larger one shows that line before the work starts.
constexpr std::size_t kBatchedPayload = 64u << 10;

// The longest payload a control frame may have.
constexpr std::size_t kMaxControlPayload = 125;
// The most lines one frame logs: received, continuation, hex, two decoded.
constexpr std::size_t kLineBuffers = 5;

struct LineBuffers {
    Text lines[kLineBuffers];
    void trim() {
        for (Text& line : lines)
            if (line.capacity() > kKeptCapacity) Text().swap(line);
    }
};

LineBuffers& lineBuffers() {
    thread_local LineBuffers buffers;
    return buffers;
}

// A frame's lines share the moment it completed: the first one reads the
// clock, the others copy its time prefix (a clock reading and the prefix
// cache cost more than the copy, twice or more per frame in a flood).
struct Moment {
    std::string_view prefix;  // empty: read the clock
    void begin(Text& line) const {
        if (prefix.empty())
            beginLogLine(line);
        else
            line.assign(prefix);
    }
};

// Starts `line` as a log line holding `text`, ended; returns the moment of
// its time prefix (valid while `line` is unchanged).
Moment constantLine(Text& line, const Text& text) {
    const std::size_t prefix = beginLogLine(line);
    line.append(text);
    finishLogLine(line);
    return Moment{std::string_view(line).substr(0, prefix)};
}

// Payload text at least this long is decoded in pairs of pieces, each pair
// of at most 2 * kMostPiece bytes (the back piece's text, held apart until
// it is appended, stays small beside a huge frame's lines).
constexpr std::size_t kHalvedPayload = 128u << 10;
constexpr std::size_t kMostPiece = 256u << 10;

// Appends the text of utf8 (core/text.h: appendUtf8AsGbk). A long payload
// takes two cores: the receiving thread's helper decodes the back piece of
// each pair while this thread decodes the front one into the line, and the
// back one's text follows it. The front one is the larger: the helper,
// which starts a moment later, is then done when it is. A text of printable
// ASCII is copied faster than a second thread wakes: it is decoded here
// alone. Without the helper, 5 x 16 MiB random binary through tidewell-cli
// take 1.08x and 1.12x the time in two comparisons of 11 runs
// (bench/cli/compare_builds.py); 1,000 x 256 KiB the same (there the
// terminal's writer is the slower end).
bool appendPayloadText(Text& line, std::string_view utf8, bool skipZeros) {
    if (utf8.size() >= kHalvedPayload) {
        // Without skipZeros, decoding stops at a NUL.
        if (!skipZeros) utf8 = utf8.substr(0, utf8.find('\0'));
        thread_local HelperThread helper;
        Text back;
        std::size_t used = 0;
        while (utf8.size() - used >= kHalvedPayload && costsMoreThanACopy(utf8.substr(used))) {
            const std::size_t pair = std::min(2 * kMostPiece, utf8.size() - used);
            const std::size_t middle = utf8CutPoint(utf8, used + pair / 16 * 9);
            if (middle == std::string_view::npos) break;
            std::size_t end = used + pair < utf8.size() ? utf8CutPoint(utf8, used + pair) : utf8.size();
            if (end == std::string_view::npos) end = utf8.size();
            helper.run([&back, part = utf8.substr(middle, end - middle), skipZeros] {
                back.clear();
                appendUtf8AsGbk(back, part, skipZeros);
            });
            appendUtf8AsGbk(line, utf8.substr(used, middle - used), skipZeros);
            helper.wait();
            line.append(back);
            used = end;
        }
        if (used > 0) {
            appendUtf8AsGbk(line, utf8.substr(used), skipZeros);
            return false;
        }
    }
    return appendUtf8AsGbk(line, utf8, skipZeros);
}

// Starts `line` as "服务器返回消息成功: " + the UTF-8 decoding of data[from..]
// (zero bytes removed first when skipZeros), ended. True when data[from..]
// is known to be valid UTF-8 from its decoding: all ASCII
// (appendUtf8AsGbk), or decoded whole (no NUL) into a text without a '?',
// the form of every malformed sequence. (A '?' of the text itself, or a
// character without a form, leaves it unknown.) Two scans at memchr's
// pace instead of reading every sequence again.
bool replyLine(Text& line, const std::uint8_t* data, std::size_t size, std::size_t from, bool skipZeros,
               Moment at = {}) {
    at.begin(line);
    // Room for the whole line at once, and a huge line must not grow again
    // for its CR LF: the text of most UTF-8 is no longer than it (only a
    // character of two bytes may take four, and a binary payload's line is
    // built in the hex line's buffer, twice as large).
    line.reserve(line.size() + replyPrefix().size() + (from < size ? size - from : 0) + 2);
    line.append(replyPrefix());
    const std::size_t start = line.size();
    bool known = from >= size ||
                 appendPayloadText(line, std::string_view(reinterpret_cast<const char*>(data) + from, size - from),
                                   skipZeros);
    if (!known && !skipZeros)
        known = std::memchr(data + from, 0, size - from) == nullptr &&
                std::memchr(line.data() + start, '?', line.size() - start) == nullptr;
    finishLogLine(line);
    return known;
}

// Starts `line` as the hex line of the payload, ended.
void hexLine(Text& line, const std::uint8_t* data, std::size_t size, Moment at = {}) {
    static const Text prefix = gbk("服务器返回消息成功: 十六进制数据: ");
    at.begin(line);
    line.reserve(line.size() + prefix.size() + 2 * size + 2);
    line.append(prefix);
    appendHex(line, data, size);
    finishLogLine(line);
}

// The lines after the hex line, by liveMode: each is built in the line that
// nextLine() gives, then handed to emit().
template <class NextLine, class Emit>
void decodedLines(std::int32_t liveMode, const std::uint8_t* data, std::size_t size, Moment at, NextLine nextLine,
                  Emit emit) {
    const auto reply = [&](std::size_t from, bool skipZeros) {
        Text& line = nextLine();
        replyLine(line, data, size, from, skipZeros, at);
        emit(line);
    };
    switch (liveMode) {
        case 2:
            reply(0, false);
            reply(0, true);
            break;
        case 3: reply(12, true); break;
        default: reply(0, true); break;
    }
}

}  // namespace

En_HP_HandleResult onWsConnect(void* user, HP_HttpClient, HP_CONNID) {
    static const Text text = gbk("事件_ws_连接成功");
    auto& session = sessionOf(user);
    appendLog(session.controls, text);
    // A new connection: no frame or message of an earlier one goes on. A
    // frame that a dropped connection cut off left its bytes in the buffer.
    {
        std::lock_guard lock(session.messageBufferMutex);
        if (session.messageBuffer.length() > 0) session.messageBuffer.clear();
    }
    session.message = ws::Session::Message{};
    session.protocol = ws::Session::Protocol{};
    if (session.observer) session.observer->connected();
    return HR_OK;
}

En_HP_HandleResult onWsClose(void* user, HP_HttpClient, HP_CONNID, En_HP_SocketOperation operation, int errorCode) {
    static const Text prefix = gbk("事件_ws_断开连接  ");
    Text line = prefix;
    line.append(std::to_string(static_cast<int>(operation))).append("  ").append(std::to_string(errorCode));
    ws::Session& session = sessionOf(user);
    appendLog(session.controls, line);
    if (session.observer) session.observer->closed(operation, errorCode);
    return HR_OK;
}

namespace {

using Failing = ws::Session::Protocol::Failing;

// A rule the server broke: told to the observer. A strict session fails the
// connection (RFC 6455 section 7.1.7): a close frame with the rule's code
// and the line as its reason, and from the end of this frame on only the
// server's close counts.
[[gnu::noinline, gnu::cold]] void violated(ws::Session& session, HP_HttpClient sender, const ws::Violation& v) {
    if (session.observer) session.observer->protocolViolation(v.what);
    ws::Session::Protocol& protocol = session.protocol;
    if (!session.strict || protocol.failing != Failing::No) return;
    protocol.failing = Failing::ThisFrame;
    // One close frame a connection: after a stop's or the answer to the
    // server's, the connection is ending already.
    using CloseSent = ws::Session::CloseSent;
    CloseSent none = CloseSent::None;
    if (!session.closeSent.compare_exchange_strong(none, CloseSent::ByCommand)) return;
    // The reason is ASCII; a close frame holds 123 bytes of it.
    const std::size_t reason = std::min<std::size_t>(v.what.size(), 123);
    Bytes payload(2 + reason);
    payload[0] = static_cast<std::uint8_t>(v.closeCode >> 8);
    payload[1] = static_cast<std::uint8_t>(v.closeCode & 0xff);
    std::copy_n(v.what.begin(), reason, payload.begin() + 2);
    if (session.observer) session.observer->failingConnection(v.closeCode);
    sendWsFrame(session.clientWrapper, sender, HP_WS_CLOSE, payload);
}

// The first frame of a connection: what the upgrade accepted decides what
// RSV1 means.
[[gnu::noinline, gnu::cold]] void startRulesNow(ws::Session& session, HP_HttpClient sender) {
    ws::Session::Protocol& protocol = session.protocol;
    protocol.started = true;
    // netlib upgrades only with an extensions answer it accepts:
    // permessage-deflate, or none.
    const bool deflate = sender != nullptr && !session.clientWrapper.getHeader(sender, "Sec-WebSocket-Extensions").empty();
    // A strict session checks UTF-8 as it comes, to fail at once; otherwise
    // a frame's text is checked once its line is built.
    protocol.rules.start(deflate, session.strict ? ws::MAX_MESSAGE : 0, session.strict);
}

inline void startRules(ws::Session& session, HP_HttpClient sender) {
    if (!session.protocol.started) startRulesNow(session, sender);
}

}  // namespace

En_HP_HandleResult onWsMessageHeader(void* user, HP_HttpClient sender, HP_CONNID, int final, std::uint8_t reserved,
                                     std::uint8_t opcode, const std::uint8_t* mask, std::uint64_t bodyLength) {
    auto& session = sessionOf(user);
    ws::Session::Protocol& protocol = session.protocol;
    startRules(session, sender);
    const auto v = protocol.rules.header(final != 0, reserved, opcode, mask != nullptr, bodyLength);
    if (protocol.failing == Failing::Yes) return HR_OK;  // only the server's close counts now
    if (v) violated(session, sender, *v);
    if (session.echo && protocol.rules.dataFrame() && opcode != HP_WS_CONTINUATION) {
        protocol.echoMessage.clear();
        protocol.echoDropped = false;
    }
    return HR_OK;
}

En_HP_HandleResult onWsMessageBody(void* user, HP_HttpClient sender, HP_CONNID, const std::uint8_t* data, int length) {
    if (data == nullptr || length <= 0) return HR_OK;
    auto& session = sessionOf(user);
    ws::Session::Protocol& protocol = session.protocol;
    if (protocol.failing == Failing::Yes && protocol.rules.opcode() != HP_WS_CLOSE) return HR_OK;  // dropped
    if (protocol.rules.dataFrame()) {
        if (auto v = protocol.rules.body(data, static_cast<std::size_t>(length))) violated(session, sender, *v);
        if (session.echo && !protocol.echoDropped) {
            if (protocol.echoMessage.size() + static_cast<std::size_t>(length) > ws::MAX_MESSAGE) {
                protocol.echoDropped = true;
                Bytes().swap(protocol.echoMessage);
            } else {
                protocol.echoMessage.insert(protocol.echoMessage.end(), data, data + length);
            }
        }
    }
    std::lock_guard lock(session.messageBufferMutex);
    session.messageBuffer.append(data, length);
    return HR_OK;
}

En_HP_HandleResult onWsMessageComplete(void* user, HP_HttpClient sender, HP_CONNID) {
    auto& session = sessionOf(user);
    bool final = true;
    std::uint8_t reserved = 0;
    // An opcode no frame has: when netlib cannot say, the frame is only
    // announced.
    std::uint8_t opcode = 0xFF;
    const std::uint8_t* mask = nullptr;
    std::uint64_t bodyLength = 0;
    std::uint64_t bodyRemain = 0;
    if (!session.clientWrapper.getWsMessageState(sender, final, reserved, opcode, mask, bodyLength, bodyRemain)) {
        opcode = 0xFF;
        final = true;
    }
    ws::Session::Protocol& protocol = session.protocol;
    if (protocol.failing == Failing::Yes) {
        // Failing: only the server's close, which ends the connection.
        if (opcode == HP_WS_CLOSE) return completeWsFrame(session, nullptr, opcode, final);
        std::lock_guard lock(session.messageBufferMutex);
        if (session.messageBuffer.length() > 0) session.messageBuffer.clear();
        return HR_OK;
    }
    if (opcode == HP_WS_CLOSE) {
        // What the close says is checked before the close ends the connection.
        std::optional<ws::Violation> v;
        {
            std::lock_guard lock(session.messageBufferMutex);
            const std::int32_t n = session.messageBuffer.length();
            v = ws::FrameRules::closePayload(n > 0 ? session.messageBuffer.pointerAt(0) : nullptr,
                                             static_cast<std::size_t>(std::max(n, 0)));
        }
        if (v) violated(session, sender, *v);
    }
    // The frame that made a strict session fail is shown, but answers
    // nothing (no pong after the close).
    const bool failing = protocol.failing != Failing::No;
    const En_HP_HandleResult result = completeWsFrame(session, failing ? nullptr : sender, opcode, final);
    // What the frame's text was found to be as its line was built
    // (textFragment), then the message's end.
    if (protocol.textViolation) violated(session, sender, *std::exchange(protocol.textViolation, std::nullopt));
    if (auto v = protocol.rules.complete()) violated(session, sender, *v);
    if (protocol.failing != Failing::No) {
        protocol.failing = Failing::Yes;
        return result;
    }
    if (session.echo && final && protocol.rules.dataFrame() && result == HR_OK) {
        if (!protocol.echoDropped)
            session.clientWrapper.sendWsMessage(sender, true, 0, protocol.rules.messageOpcode(), frameMaskKeyBytes(),
                                                protocol.echoMessage, 0);
        Bytes().swap(protocol.echoMessage);
    }
    return result;
}

namespace {

using Message = ws::Session::Message;

std::size_t incompleteUtf8Tail(const std::uint8_t* data, std::size_t size) {
    for (std::size_t k = 1; k <= 3 && k <= size; ++k) {
        const std::uint8_t b = data[size - k];
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        if (b < 0xC2 || b > 0xF4) return 0;
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return need > k ? k : 0;
    }
    return 0;
}

// The lines of one completed frame, built in the thread's line buffers and
// handed to the model in one call (a large payload's lines one by one). The
// first line's buffer is not used again within the frame: the others copy
// its time prefix.
class FrameLines {
public:
    explicit FrameLines(ws::Session& session) : m_session(session), m_buffers(lineBuffers()) {
        static const Text received = gbk("事件_ws_收到消息");
        m_now = constantLine(next(), received);
    }
    ~FrameLines() { m_buffers.trim(); }

    void add(const Text& constant) { constantLine(next(), constant); }
    bool reply(const std::uint8_t* data, std::size_t size, std::size_t from, bool skipZeros) {
        return replyLine(next(), data, size, from, skipZeros, m_now);
    }
    /// The hex line and the decoded lines of a binary payload outside live
    /// mode 1.
    void binary(std::int32_t mode, const std::uint8_t* data, std::size_t size) {
        if (size <= kBatchedPayload) {
            hexLine(next(), data, size, m_now);
            decodedLines(mode, data, size, m_now, [this]() -> Text& { return next(); }, [](const Text&) {});
            return;
        }
        // A large payload: the lines so far show before the work starts, and
        // its lines are built one after the other in one buffer, each handed
        // over as soon as it is built, so that one line of its size is held
        // at a time.
        flush();
        Text& line = next();
        hexLine(line, data, size, m_now);
        flush();
        decodedLines(mode, data, size, m_now, [&line]() -> Text& { return line; },
                     [this](const Text& built) { m_session.controls.appendLogLine(built); });
    }
    /// Hands the lines built so far to the model.
    void flush() {
        const Text* batch[kLineBuffers];
        std::size_t n = 0;
        for (; m_flushed < m_count; ++m_flushed) batch[n++] = &m_buffers.lines[m_flushed];
        if (n > 0) m_session.controls.appendLogLines(batch, n);
    }

private:
    Text& next() { return m_buffers.lines[m_count++]; }
    ws::Session& m_session;
    LineBuffers& m_buffers;
    Moment m_now;
    std::size_t m_count = 0;    // lines built
    std::size_t m_flushed = 0;  // lines handed to the model
};

// The payload of the frame that has just completed, taken out of
// messageBuffer (which is empty afterwards).
ByteBuffer::Storage takePayload(ws::Session& session) {
    std::lock_guard lock(session.messageBufferMutex);
    return session.messageBuffer.takeStorage();
}

// A text frame or a continuation of a text message: the reply line of its
// UTF-8, an unfinished character at its end kept for the next fragment.
void textFragment(ws::Session& session, FrameLines& lines, bool final) {
    Message& message = session.message;
    std::lock_guard lock(session.messageBufferMutex);
    const std::int32_t length = session.messageBuffer.length();
    const std::uint8_t* data = length > 0 ? session.messageBuffer.pointerAt(0) : nullptr;
    std::size_t size = data ? static_cast<std::size_t>(length) : 0;
    // The character the last fragment cut goes first. Otherwise the line is
    // decoded straight from the buffer.
    std::string joined;
    if (!message.utf8Tail.empty()) {
        joined = std::exchange(message.utf8Tail, {});
        if (size > 0) joined.append(reinterpret_cast<const char*>(data), size);
        data = reinterpret_cast<const std::uint8_t*>(joined.data());
        size = joined.size();
    }
    const std::size_t tail = final ? 0 : incompleteUtf8Tail(data, size);
    const bool known = lines.reply(data, size - tail, 0, false);
    if (tail > 0) message.utf8Tail.assign(reinterpret_cast<const char*>(data) + size - tail, tail);
    // The frame's own bytes against the rules, unless they were checked as
    // they came: the decoding just read them, and what it found valid
    // needs no more.
    const std::uint8_t* frame = length > 0 ? session.messageBuffer.pointerAt(0) : nullptr;
    if (auto v = session.protocol.rules.textFrame(frame, frame ? static_cast<std::size_t>(length) : 0,
                                                  known && joined.empty() && tail == 0))
        session.protocol.textViolation = *v;
    if (length > 0) session.messageBuffer.clear();
}

// Mode 1 gathers a binary message's fragments; the decoder gets it whole.
void liveFragment(ws::Session& session, FrameLines& lines, bool final) {
    Message& message = session.message;
    const ByteBuffer::Storage payload = takePayload(session);
    lines.flush();
    if (message.liveMessage.size() + payload.size() > ws::MAX_GATHERED_MESSAGE) {
        // Past the limit the message is dropped: its further fragments are
        // only announced, and nothing of it is decoded.
        message.kind = Message::Kind::Dropped;
        Bytes().swap(message.liveMessage);
        return;
    }
    message.liveMessage.insert(message.liveMessage.end(), payload.data(), payload.data() + payload.size());
    if (!final) return;
    const Bytes whole = std::exchange(message.liveMessage, {});
    if (session.liveDecodeHook) session.liveDecodeHook(whole);
}

}  // namespace

En_HP_HandleResult completeWsFrame(ws::Session& session, HP_HttpClient sender, std::uint8_t opcode, bool final) {
    // Every path below empties messageBuffer.
    static const Text continuation = gbk("续包_Continuation");
    static const Text ping = gbk("指令PING_Ping");
    static const Text pong = gbk("指令PONG_Pong");
    Message& message = session.message;
    FrameLines lines(session);

    switch (opcode) {
        case HP_WS_TEXT:
            // A new message, also when the last one never finished.
            message.reset(final ? Message::Kind::None : Message::Kind::Text);
            textFragment(session, lines, final);
            break;
        case HP_WS_BINARY: {
            const std::int32_t mode = session.liveMode.load();
            if (mode == 1) {
                message.reset(Message::Kind::LiveBinary);
                liveFragment(session, lines, final);
                if (final) message.reset(Message::Kind::None);
                return HR_OK;
            }
            message.reset(final ? Message::Kind::None : Message::Kind::Binary);
            const ByteBuffer::Storage payload = takePayload(session);
            lines.binary(mode, payload.data(), payload.size());
            break;
        }
        case HP_WS_CONTINUATION:
            lines.add(continuation);
            switch (message.kind) {
                case Message::Kind::Text: textFragment(session, lines, final); break;
                case Message::Kind::Binary: {
                    const ByteBuffer::Storage payload = takePayload(session);
                    lines.binary(session.liveMode.load(), payload.data(), payload.size());
                    break;
                }
                case Message::Kind::LiveBinary: liveFragment(session, lines, final); break;
                case Message::Kind::None:
                case Message::Kind::Dropped:
                    // Nothing to continue: the bytes never reach the next message.
                    takePayload(session);
                    break;
            }
            if (final) message.reset(Message::Kind::None);
            break;
        case HP_WS_PING: {
            lines.add(ping);
            lines.flush();
            // Answered at once with the same payload, as every ping must be;
            // a failed send is not reported (the connection is going anyway).
            // A ping too long for a control frame gets no answer: its pong
            // would be no frame either.
            const ByteBuffer::Storage payload = takePayload(session);
            if (sender != nullptr && payload.size() <= kMaxControlPayload)
                sendWsFrame(session.clientWrapper, sender, HP_WS_PONG, Bytes(payload.data(), payload.data() + payload.size()));
            return HR_OK;
        }
        case HP_WS_PONG: {
            const ByteBuffer::Storage payload = takePayload(session);
            lines.add(pong);
            lines.flush();
            if (session.observer) session.observer->pongReceived(payload.data(), payload.size());
            return HR_OK;
        }
        case HP_WS_CLOSE: {
            const ByteBuffer::Storage payload = takePayload(session);
            lines.flush();
            if (session.observer) session.observer->serverClosed(ws::parseCloseFrame(payload.data(), payload.size()));
            using CloseSent = ws::Session::CloseSent;
            CloseSent sent = CloseSent::None;
            if (session.closeSent.compare_exchange_strong(sent, CloseSent::Answer)) {
                // The server began the close: it gets its answer, which
                // netlib writes before the connection ends.
                if (sender != nullptr)
                    sendWsFrame(session.clientWrapper, sender, HP_WS_CLOSE,
                                ws::closeAnswerPayload(payload.data(), payload.size()));
                return HR_ERROR;
            }
            // The answer to a stop's close frame: the stop ends the connection.
            if (sent == CloseSent::ByStop && sender != nullptr && session.clientWrapper.stop(sender)) return HR_OK;
            return HR_ERROR;
        }
        default:
            takePayload(session);
            break;
    }
    lines.flush();
    return HR_OK;
}

}  // namespace tw
