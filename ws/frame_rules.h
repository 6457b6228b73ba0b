// What RFC 6455 (and RFC 7692's permessage-deflate, when the upgrade
// accepted it) asks of the frames a server sends, checked frame by frame as
// netlib delivers them. netlib hands every frame on as it came, however
// wrong (netlib/detail/frame_decoder.h says why); this says what was wrong
// with it, so that a front end can show it and a strict client can fail the
// connection with the close code RFC 6455 section 7.4.1 gives for it.
//
// Each check runs once per frame header, except the UTF-8 check of text
// messages, which reads every payload byte as it comes (in runs of ASCII
// where it can), so that a strict client gives up at the first bad byte.
//
// Thread safety: one FrameRules per session, used only on the thread that
// delivers the current client's events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/text.h"

namespace tw::ws {

/// One rule a server's frame or message broke.
struct Violation {
    std::string what;         // one line, e.g. "opcode 0x3 is reserved"
    std::uint16_t closeCode;  // what a strict client closes with: 1002, 1007 or 1009
};

/// The longest message a strict client takes, and the longest one --echo
/// sends back; the inflated size for a compressed message.
inline constexpr std::uint64_t MAX_MESSAGE = 64u << 20;

class FrameRules {
public:
    /// A new connection. deflate: permessage-deflate is in use (RSV1 marks
    /// a compressed message). limit: the longest message taken, 0 for none.
    /// eachPiece: a text message's UTF-8 is checked piece by piece as it
    /// comes (body), to give up at the first bad byte; otherwise frame by
    /// frame once it is whole (textFrame).
    void start(bool deflate, std::uint64_t limit, bool eachPiece);

    // Each check returns the rule broken, or null; the Violation stays valid
    // until the next call. Their common case is inline: a flood's frames
    // pay a few compares each.

    /// A frame's header: the first rule it breaks. Also follows the
    /// message the frame starts or goes on with.
    const Violation* header(bool final, std::uint8_t reserved, std::uint8_t opcode, bool masked,
                            std::uint64_t length) {
        // Most frames: a whole unmasked text or binary message, compressed
        // where deflate is on, within the limit.
        if (!masked && final && !m_open && (opcode == 1 || opcode == 2) &&
            (reserved == 0 || (reserved == kRsv1 && m_deflate)) && (m_limit == 0 || length <= m_limit)) {
            m_opcode = opcode;
            m_final = true;
            m_frameIsData = true;
            m_messageOpcode = opcode;
            m_told = false;
            m_utf8.reset();
            m_size = 0;
            m_messageCompressed = reserved != 0;
            m_frameLeft = length;
            m_deferred = 0;
            return nullptr;
        }
        return checkHeader(final, reserved, opcode, masked, length);
    }
    /// A payload piece of the current frame (inflated when the message is
    /// compressed): the message's size limit and, with eachPiece, a text
    /// message's UTF-8. Each is told once per message. The piece that ends
    /// an uncompressed frame is left to textFrame: the frame is complete
    /// right after it, and textFrame reads it then.
    const Violation* body(const std::uint8_t* data, std::size_t size) {
        if (!m_frameIsData || m_told || (m_limit == 0 && !m_eachPiece)) return nullptr;
        return checkBody(data, size);
    }
    /// Without eachPiece: the whole payload of the current frame of a text
    /// message. With eachPiece, only the frame's last piece is checked here
    /// (see body).
    const Violation* textFrame(const std::uint8_t* data, std::size_t size) {
        if (!m_frameIsData || m_told || m_messageOpcode != 1) return nullptr;
        if (m_eachPiece) {
            if (m_deferred == 0 || m_deferred > size) return nullptr;
            data += size - m_deferred;
            size = m_deferred;
            m_deferred = 0;
        }
        return checkText(data, size);
    }
    /// The current frame is complete (after textFrame): a text message that
    /// ends inside a character.
    const Violation* complete() {
        if (!m_frameIsData || !m_final || m_told || m_messageOpcode != 1 || m_utf8.complete()) return nullptr;
        return unfinishedCharacter();
    }

    /// Whether the current frame belongs to a data message (a text or
    /// binary frame, or a continuation of one), and the message's opcode.
    bool dataFrame() const { return m_frameIsData; }
    std::uint8_t opcode() const { return m_opcode; }
    std::uint8_t messageOpcode() const { return m_messageOpcode; }
    /// Whether the current data message arrived compressed.
    bool messageCompressed() const { return m_messageCompressed; }

    /// A close frame's payload: its length, code and reason (RFC 6455
    /// sections 5.5.1 and 7.4).
    static std::optional<Violation> closePayload(const std::uint8_t* data, std::size_t size);

private:
    static constexpr std::uint8_t kRsv1 = 0x4;  // RSV1 to RSV3 as bits 2 to 0
    const Violation* checkHeader(bool final, std::uint8_t reserved, std::uint8_t opcode, bool masked,
                                 std::uint64_t length);
    const Violation* checkBody(const std::uint8_t* data, std::size_t size);
    const Violation* checkText(const std::uint8_t* data, std::size_t size);
    const Violation* unfinishedCharacter();
    const Violation* badUtf8();
    const Violation* found(Violation v) {
        m_found = std::move(v);
        return &m_found;
    }

    Violation m_found;  // the last rule broken

    bool m_deflate = false;
    std::uint64_t m_limit = 0;
    bool m_eachPiece = false;

    // The current frame.
    std::uint8_t m_opcode = 0;
    bool m_final = true;
    bool m_frameIsData = false;

    // The data message in progress.
    bool m_open = false;            // a message whose final frame has not come
    std::uint8_t m_messageOpcode = 0;
    std::uint64_t m_size = 0;       // payload bytes of the message so far (inflated)
    bool m_told = false;            // a violation of the message's payload was told
    bool m_messageCompressed = false;
    std::uint64_t m_frameLeft = 0;  // wire bytes of the current frame's payload still to come
    std::size_t m_deferred = 0;     // the frame's last piece, left to textFrame
    Utf8Checker m_utf8;
};

}  // namespace tw::ws
