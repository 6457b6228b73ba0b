#include "ws/receive.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "ws/diagnostics.h"
#include "ws/send.h"
#include "ws/session.h"

namespace tw {

namespace {

ws::Session& sessionOf(void* user) { return *static_cast<ws::Session*>(user); }

// The longest payload a control frame may have.
constexpr std::size_t kMaxControlPayload = 125;

}  // namespace

En_HP_HandleResult onWsConnect(void* user, HP_HttpClient, HP_CONNID) {
    auto& session = sessionOf(user);
    // A new connection: no frame or message of an earlier one goes on. A
    // frame that a dropped connection cut off left its bytes in the buffer.
    {
        std::lock_guard lock(session.messageBufferMutex);
        if (session.messageBuffer.length() > 0) session.messageBuffer.clear();
    }
    session.message = ws::Session::Message{};
    session.protocol = ws::Session::Protocol{};
    session.tell([](ws::ConnectionObserver& o) { o.connected(); });
    return HR_OK;
}

En_HP_HandleResult onWsClose(void* user, HP_HttpClient, HP_CONNID, En_HP_SocketOperation operation, int errorCode) {
    sessionOf(user).tell([&](ws::ConnectionObserver& o) { o.closed(operation, errorCode); });
    return HR_OK;
}

namespace {

using Failing = ws::Session::Protocol::Failing;

// A rule the server broke: told to the observer. A strict session fails the
// connection (RFC 6455 section 7.1.7): a close frame with the rule's code
// and the line as its reason, and from the end of this frame on only the
// server's close counts.
[[gnu::noinline, gnu::cold]] void violated(ws::Session& session, HP_HttpClient sender, const ws::Violation& v) {
    session.tell([&](ws::ConnectionObserver& o) { o.protocolViolation(v.what); });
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
    session.tell([&](ws::ConnectionObserver& o) { o.failingConnection(v.closeCode); });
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
    // a frame's text is checked once the frame is complete.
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
    // The frame that made a strict session fail is still reported, but answers
    // nothing (no pong after the close).
    const bool failing = protocol.failing != Failing::No;
    const En_HP_HandleResult result = completeWsFrame(session, failing ? nullptr : sender, opcode, final);
    // What the frame's text was found to be (completeWsFrame), then the
    // message's end.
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
using Content = ws::ReceivedFrame::Content;

std::size_t incompleteUtf8Tail(std::string_view data) {
    for (std::size_t k = 1; k <= 3 && k <= data.size(); ++k) {
        const auto b = static_cast<std::uint8_t>(data[data.size() - k]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        if (b < 0xC2 || b > 0xF4) return 0;
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return need > k ? k : 0;
    }
    return 0;
}

// A text fragment as whole characters: the character the last fragment cut
// goes first (joined then holds the bytes), one this fragment cuts is kept
// for the next.
std::string_view wholeCharacters(Message& message, std::string_view payload, bool final, std::string& joined) {
    std::string_view text = payload;
    if (!message.utf8Tail.empty()) {
        joined = std::exchange(message.utf8Tail, {});
        joined.append(payload);
        text = joined;
    }
    const std::size_t tail = final ? 0 : incompleteUtf8Tail(text);
    if (tail > 0) message.utf8Tail.assign(text.substr(text.size() - tail));
    return text.substr(0, text.size() - tail);
}

Content contentOf(Message::Kind kind) {
    switch (kind) {
        case Message::Kind::Text: return Content::Text;
        case Message::Kind::Binary: return Content::Binary;
        case Message::Kind::LiveBinary: return Content::LiveBinary;
        case Message::Kind::None:
        case Message::Kind::Dropped: break;  // nothing to continue: the bytes never reach the next message
    }
    return Content::None;
}

// The message a frame starts or goes on with, and what its payload is part of.
Content startOrContinue(ws::Session& session, std::uint8_t opcode, bool final) {
    Message& message = session.message;
    switch (opcode) {
        case HP_WS_TEXT:
            // A new message, also when the last one never finished.
            message.reset(final ? Message::Kind::None : Message::Kind::Text);
            return Content::Text;
        case HP_WS_BINARY:
            if (session.liveMode.load() == ws::LiveMode::Bilibili) {
                message.reset(Message::Kind::LiveBinary);
                return Content::LiveBinary;
            }
            message.reset(final ? Message::Kind::None : Message::Kind::Binary);
            return Content::Binary;
        case HP_WS_CONTINUATION: return contentOf(message.kind);
        default: return Content::None;
    }
}

// LiveMode::Bilibili gathers a binary message's fragments; the decoder gets
// it whole.
void gatherForDecoder(ws::Session& session, std::string_view payload, bool final) {
    Message& message = session.message;
    if (message.liveMessage.size() + payload.size() > ws::MAX_GATHERED_MESSAGE) {
        // Past the limit the message is dropped: its further fragments are
        // only announced, and nothing of it is decoded.
        message.kind = Message::Kind::Dropped;
        Bytes().swap(message.liveMessage);
        return;
    }
    message.liveMessage.insert(message.liveMessage.end(), payload.begin(), payload.end());
    if (!final) return;
    const Bytes whole = std::exchange(message.liveMessage, {});
    if (session.liveDecodeHook) session.liveDecodeHook(whole);
}

// The payload of the frame that has just completed, taken out of
// messageBuffer (which is empty afterwards).
ByteBuffer::Storage takePayload(ws::Session& session) {
    std::lock_guard lock(session.messageBufferMutex);
    return session.messageBuffer.takeStorage();
}

// What a close from the server asks of this client.
En_HP_HandleResult serverClose(ws::Session& session, HP_HttpClient sender, std::string_view payload) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(payload.data());
    session.tell([&](ws::ConnectionObserver& o) { o.serverClosed(ws::parseCloseFrame(data, payload.size())); });
    using CloseSent = ws::Session::CloseSent;
    CloseSent sent = CloseSent::None;
    if (session.closeSent.compare_exchange_strong(sent, CloseSent::Answer)) {
        // The server began the close: it gets its answer, which netlib
        // writes before the connection ends.
        if (sender != nullptr)
            sendWsFrame(session.clientWrapper, sender, HP_WS_CLOSE, ws::closeAnswerPayload(data, payload.size()));
        return HR_ERROR;
    }
    // The answer to a stop's close frame: the stop ends the connection.
    if (sent == CloseSent::ByStop && sender != nullptr && session.clientWrapper.stop(sender)) return HR_OK;
    return HR_ERROR;
}

}  // namespace

En_HP_HandleResult completeWsFrame(ws::Session& session, HP_HttpClient sender, std::uint8_t opcode, bool final) {
    Message& message = session.message;
    const ByteBuffer::Storage storage = takePayload(session);
    const std::string_view payload(reinterpret_cast<const char*>(storage.data()), storage.size());

    ws::ReceivedFrame frame;
    frame.opcode = opcode;
    frame.final = final;
    frame.payload = payload;
    frame.content = startOrContinue(session, opcode, final);
    frame.mode = session.liveMode.load();
    if (frame.content != Content::None) {
        frame.fragment = message.frames++;
        frame.compressed = session.protocol.rules.dataFrame() && session.protocol.rules.messageCompressed();
    }
    std::string joined;
    if (frame.content == Content::Text) frame.text = wholeCharacters(message, payload, final, joined);
    session.tell([&](ws::ConnectionObserver& o) { o.frameReceived(frame); });

    En_HP_HandleResult result = HR_OK;
    switch (opcode) {
        case HP_WS_PING:
            // Answered at once with the same payload, as every ping must be;
            // a failed send is not reported (the connection is going anyway).
            // A ping too long for a control frame gets no answer: its pong
            // would be no frame either.
            if (sender != nullptr && payload.size() <= kMaxControlPayload)
                sendWsFrame(session.clientWrapper, sender, HP_WS_PONG, Bytes(payload.begin(), payload.end()));
            break;
        case HP_WS_PONG:
            session.tell([&](ws::ConnectionObserver& o) { o.pongReceived(storage.data(), storage.size()); });
            break;
        case HP_WS_CLOSE: result = serverClose(session, sender, payload); break;
        default: break;
    }
    switch (frame.content) {
        case Content::Text:
            // The frame's own bytes against the rules.
            if (auto v = session.protocol.rules.textFrame(storage.data(), storage.size()))
                session.protocol.textViolation = *v;
            break;
        case Content::LiveBinary: gatherForDecoder(session, payload, final); break;
        default: break;
    }
    if (final && (opcode == HP_WS_CONTINUATION || frame.content == Content::LiveBinary))
        message.reset(Message::Kind::None);
    return result;
}

}  // namespace tw
