#include "ws/frame_rules.h"

#include <algorithm>
#include <cstdio>

#include "netlib/hp_netlib.h"

namespace tw::ws {

namespace {

constexpr std::uint16_t kProtocolError = 1002;
constexpr std::uint16_t kInvalidPayload = 1007;
constexpr std::uint16_t kTooBig = 1009;

// The longest payload of a control frame (RFC 6455 section 5.5).
constexpr std::uint64_t kMaxControlPayload = 125;

bool isControl(std::uint8_t opcode) { return opcode >= 8; }
bool isKnown(std::uint8_t opcode) { return opcode <= 2 || (opcode >= 8 && opcode <= 10); }

const char* frameName(std::uint8_t opcode) {
    switch (opcode) {
        case HP_WS_CONTINUATION: return "continuation";
        case HP_WS_TEXT: return "text";
        case HP_WS_BINARY: return "binary";
        case HP_WS_CLOSE: return "close";
        case HP_WS_PING: return "ping";
        case HP_WS_PONG: return "pong";
        default: return "reserved";
    }
}

Violation protocolError(std::string what) { return {std::move(what), kProtocolError}; }

std::string bytes(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string limitText(std::uint64_t limit) {
    if (limit % (1u << 20) == 0) return std::to_string(limit >> 20) + " MiB";
    return bytes(limit);
}

// The codes a close frame may carry (RFC 6455 section 7.4: the defined ones
// that an endpoint may send, and the ranges for libraries and applications).
bool closeCodeAllowed(std::uint16_t code) {
    if (code >= 3000 && code <= 4999) return true;
    switch (code) {
        case 1000: case 1001: case 1002: case 1003: case 1007: case 1008: case 1009: case 1010: case 1011:
        case 1012: case 1013: case 1014:
            return true;
        default: return false;
    }
}

}  // namespace

void FrameRules::start(bool deflate, std::uint64_t limit, bool eachPiece) {
    *this = FrameRules();
    m_deflate = deflate;
    m_limit = limit;
    m_eachPiece = eachPiece;
}

const Violation* FrameRules::checkHeader(bool final, std::uint8_t reserved, std::uint8_t opcode, bool masked,
                                            std::uint64_t length) {
    m_opcode = opcode;
    m_final = final;
    m_frameIsData = false;
    const Violation* broken = nullptr;
    const auto tell = [this, &broken](Violation v) {
        if (!broken) broken = found(std::move(v));
    };

    if (masked) tell(protocolError("masked frame from the server"));
    // RSV1 on the first frame of a data message is how a compressed
    // message starts; every other reserved bit is wrong.
    const bool compressedStart = m_deflate && (opcode == HP_WS_TEXT || opcode == HP_WS_BINARY);
    if (reserved != 0 && !(reserved == kRsv1 && compressedStart)) {
        for (int bit = 0; bit < 3; ++bit) {
            const std::uint8_t flag = static_cast<std::uint8_t>(kRsv1 >> bit);
            if (!(reserved & flag)) continue;
            const std::string name = "RSV" + std::to_string(bit + 1);
            if (flag != kRsv1 || !m_deflate)
                tell(protocolError(name + " set without an extension"));
            else if (!compressedStart)
                tell(protocolError(name + " set on a " + frameName(opcode) + " frame"));
        }
    }
    if (!isKnown(opcode)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%X", opcode);
        tell(protocolError(std::string("opcode ") + hex + " is reserved"));
        return broken;  // nothing more is known of such a frame
    }
    if (isControl(opcode)) {
        if (length > kMaxControlPayload) tell(protocolError(std::string(frameName(opcode)) + " of " + bytes(length)));
        if (!final) tell(protocolError(std::string("fragmented ") + frameName(opcode)));
        return broken;
    }

    if (opcode == HP_WS_CONTINUATION) {
        if (!m_open) {
            tell(protocolError("continuation with no message to continue"));
            return broken;
        }
    } else {
        if (m_open) tell(protocolError(std::string(frameName(opcode)) + " frame inside an unfinished message"));
        // A new message, also after an unfinished one (as it is shown).
        m_messageOpcode = opcode;
        m_size = 0;
        m_told = false;
        m_utf8.reset();
        m_messageCompressed = m_deflate && (reserved & kRsv1);
    }
    m_frameIsData = true;
    m_open = !final;
    m_frameLeft = length;
    m_deferred = 0;
    // An uncompressed message's size is known from its headers: too long
    // is told before its payload comes.
    const bool compressed = m_deflate && opcode != HP_WS_CONTINUATION && (reserved & kRsv1);
    if (m_limit != 0 && !compressed && !m_told && length > m_limit - std::min(m_size, m_limit)) {
        m_told = true;
        tell({"message of more than " + limitText(m_limit), kTooBig});
    }
    return broken;
}

const Violation* FrameRules::badUtf8() {
    m_told = true;
    return found({"invalid UTF-8 at byte " + std::to_string(m_utf8.badAt()), kInvalidPayload});
}

const Violation* FrameRules::checkBody(const std::uint8_t* data, std::size_t size) {
    m_size += size;
    if (m_limit != 0 && m_size > m_limit) {
        m_told = true;
        return found({"message of more than " + limitText(m_limit), kTooBig});
    }
    if (!m_eachPiece || m_messageOpcode != HP_WS_TEXT) return nullptr;
    if (!m_messageCompressed && size == m_frameLeft) {
        m_frameLeft = 0;
        m_deferred = size;
        return nullptr;
    }
    m_frameLeft -= std::min<std::uint64_t>(size, m_frameLeft);
    if (!m_utf8.feed(std::string_view(reinterpret_cast<const char*>(data), size))) return badUtf8();
    return nullptr;
}

const Violation* FrameRules::checkText(const std::uint8_t* data, std::size_t size) {
    if (!m_utf8.feed(std::string_view(reinterpret_cast<const char*>(data), size))) return badUtf8();
    return nullptr;
}

const Violation* FrameRules::unfinishedCharacter() {
    m_told = true;
    return found({"invalid UTF-8 at byte " + std::to_string(m_utf8.badAt()) + ": the message ends inside a character",
                  kInvalidPayload});
}

std::optional<Violation> FrameRules::closePayload(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return std::nullopt;
    if (size == 1) return protocolError("close frame of 1 byte");
    const auto code = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    if (!closeCodeAllowed(code)) return protocolError("close code " + std::to_string(code) + " is not allowed");
    Utf8Checker reason;
    if (!reason.feed(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2)) || !reason.complete())
        return Violation{"invalid UTF-8 in the close reason at byte " + std::to_string(reason.badAt()), kInvalidPayload};
    return std::nullopt;
}

}  // namespace tw::ws
