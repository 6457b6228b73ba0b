// The WebSocket frame decoder of the receive path: bytes in, in whatever
// pieces the reads bring them, and per frame a header, body pieces and a
// completion out to a FrameSink. With permessage-deflate accepted it also
// inflates the messages whose first frame has RSV1 set, so that the sink
// sees their bodies as if they had come uncompressed.
//
// It is our own rather than a library's frame layer because a testing tool
// must see what a library would refuse or hide: reserved bits, any opcode,
// control frames of any length, non-minimal length forms, masked server
// frames. Only what cannot be a frame at all is refused: a 64-bit length with
// its top bit set (RFC 6455 5.2). Body pieces are handed out straight from
// the caller's buffer (unmasked in place), as large as the read that brought
// them; inflated bodies in pieces of at most the output chunk size.
//
// Memory: at most a 14-byte partial header is kept; payloads are never
// gathered (only a compressed message's last piece, when it is at most 508
// bytes, is copied to go to zlib with the tail). A compressed message costs
// the inflater (its window) and one output chunk, made at the first
// compressed message; its inflated size is capped (kInflatedMessageCap).
//
// Thread safety: one decoder, one thread (the one that drives the
// connection); the sink is called on that thread, from inside feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "netlib/detail/upgrade.h"

namespace netlib::detail {

class Inflater;

/// A message that would inflate to more than this ends the connection.
inline constexpr std::uint64_t kInflatedMessageCap = 64u << 20;
/// Inflated bodies are handed out in pieces of at most this many bytes.
inline constexpr std::size_t kInflateChunk = 256 * 1024;

/// The frame as it came on the wire.
struct FrameHeader {
    bool final = false;
    std::uint8_t reserved = 0;  // RSV1..RSV3 as bits 2..0
    std::uint8_t opcode = 0;
    bool masked = false;
    std::uint8_t mask[4] = {0, 0, 0, 0};
    std::uint64_t length = 0;  // payload length on the wire
};

/// Why the decoder gave up; it takes nothing more after one.
enum class FrameError {
    LengthTopBit,  // a 64-bit length with its top bit set
    TooLarge,      // a compressed message inflates past the cap
    BadDeflate,    // a compressed message does not inflate
    NoMemory,      // the inflater could not be made
};

/// Where the decoder's results go. A false result stops the decoder: feed
/// returns false at once and takes nothing more. feed is a template on the
/// sink's type so that a final sink's calls are direct and inline (the read
/// loop of a flood makes three of them per frame).
class FrameSink {
public:
    virtual bool onFrameHeader(const FrameHeader& header) = 0;
    /// A piece of the payload (inflated when the frame is); never empty.
    virtual bool onFrameBody(const std::uint8_t* data, std::size_t size) = 0;
    virtual bool onFrameComplete() = 0;
    /// Raised once; feed returns false right after it.
    virtual void onFrameError(FrameError error, const char* what) = 0;

protected:
    ~FrameSink() = default;
};

class FrameDecoder {
public:
    /// No extension: RSV1 changes nothing.
    FrameDecoder() : FrameDecoder(std::nullopt) {}
    /// deflate: what the upgrade accepted.
    explicit FrameDecoder(std::optional<DeflateParams> deflate, std::uint64_t messageCap = kInflatedMessageCap,
                          std::size_t outputChunk = kInflateChunk);
    ~FrameDecoder();
    FrameDecoder(FrameDecoder&&) noexcept;
    FrameDecoder& operator=(FrameDecoder&&) noexcept;

    /// Decodes data, unmasking it in place. True when all of it was taken
    /// (a partial frame is kept for the next call); false when the sink said
    /// stop or an error was reported, and from then on. Sink: a FrameSink.
    template <class Sink>
    bool feed(std::uint8_t* data, std::size_t size, Sink& sink);

    /// The frame being delivered (the last one once it is complete); null
    /// before the first header.
    const FrameHeader* current() const { return m_seen ? &m_frame : nullptr; }
    /// Payload bytes of the current frame still to come on the wire.
    std::uint64_t remain() const { return m_remain; }
    /// Whether the current frame's body is inflated.
    bool inflating() const { return m_frameInflated; }
    /// Frees the inflater (a message in progress cannot go on after this).
    void releaseInflater();

private:
    // What a step that does not call the sink found wrong.
    struct Fault {
        FrameError error = FrameError::LengthTopBit;
        const char* what = "";
    };
    // One call of the inflater: its output waits in m_out.
    struct InflateStep {
        std::size_t give = 0;  // bytes of m_out to hand out
        bool fault = false;    // m_fault is set: hand out `give`, then report
        bool done = false;     // the input is used up and all its output given
    };

    bool stop() {
        m_done = true;
        return false;
    }
    bool fault(FrameError error, const char* what) {
        m_fault = Fault{error, what};
        return false;
    }
    template <class Sink>
    bool report(Sink& sink) {
        m_done = true;
        sink.onFrameError(m_fault.error, m_fault.what);
        return false;
    }
    // The header's size once its first two bytes are in (2 before).
    static std::size_t headerSize(const std::uint8_t* head, std::size_t have) {
        if (have < 2) return 2;
        const std::uint8_t len7 = head[1] & 0x7F;
        return 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + (head[1] & 0x80 ? 4 : 0);
    }
    // Takes header bytes from p on; true once the header is whole.
    bool takeHeader(std::uint8_t*& p, const std::uint8_t* end);
    bool gatherHeader(std::uint8_t*& p, const std::uint8_t* end);  // a header split over reads
    // Reads the whole header into m_frame; false on a fault.
    bool startFrame();
    bool trackMessage();  // with deflate: the data message a frame starts or goes on with
    bool endsCompressedMessage();
    void afterCompressedMessage();
    InflateStep inflateStep(const std::uint8_t*& in, std::size_t& size);
    template <class Sink>
    bool endFrame(Sink& sink);
    template <class Sink>
    bool inflatePiece(const std::uint8_t* data, std::size_t size, Sink& sink);
    template <class Sink>
    bool inflateBody(const std::uint8_t* data, std::size_t size, Sink& sink);

    // The four bytes that end every compressed message.
    static constexpr std::uint8_t kTail[4] = {0x00, 0x00, 0xff, 0xff};
    // A message's last piece up to this size is inflated together with the
    // tail, copied behind it.
    static constexpr std::size_t kJoinedPiece = 508;
    // The longest header: two bytes, a 64-bit length and a mask.
    static constexpr std::size_t kMaxHeader = 14;

    std::optional<DeflateParams> m_deflate;
    std::uint64_t m_cap;
    std::size_t m_chunk;

    std::uint8_t m_head[14] = {};
    std::size_t m_headLen = 0;
    bool m_inBody = false;
    bool m_seen = false;
    bool m_done = false;
    Fault m_fault;
    FrameHeader m_frame;
    std::uint64_t m_remain = 0;

    // The data message in progress (only tracked with deflate accepted).
    bool m_inMessage = false;
    bool m_messageCompressed = false;
    std::uint64_t m_inflated = 0;  // what the message has inflated to so far
    bool m_frameInflated = false;
    bool m_tailInflated = false;  // the message's tail went with its last piece
    std::uint8_t m_joined[kJoinedPiece + sizeof kTail] = {};
    std::unique_ptr<Inflater> m_inflater;
    std::unique_ptr<std::uint8_t[]> m_out;
};

// The per-frame path is here, inline, so that a read loop compiles into one
// piece with its sink.

inline bool FrameDecoder::takeHeader(std::uint8_t*& p, const std::uint8_t* end) {
    if (m_headLen == 0 && static_cast<std::size_t>(end - p) >= kMaxHeader) {
        // The whole header is in this read: one copy of fixed size.
        std::memcpy(m_head, p, kMaxHeader);
        m_headLen = headerSize(m_head, kMaxHeader);
        p += m_headLen;
        return true;
    }
    return gatherHeader(p, end);
}

inline bool FrameDecoder::startFrame() {
    const std::uint8_t* h = m_head;
    std::uint64_t length = h[1] & 0x7F;
    std::size_t at = 2;
    if (length == 126) {
        length = (std::uint64_t{h[2]} << 8) | h[3];
        at = 4;
    } else if (length == 127) {
        length = 0;
        for (int i = 0; i < 8; ++i) length = (length << 8) | h[2 + i];
        at = 10;
    }
    m_headLen = 0;
    if (length >> 63) return fault(FrameError::LengthTopBit, "frame length has its top bit set");
    FrameHeader& f = m_frame;
    f.final = (h[0] & 0x80) != 0;
    f.reserved = static_cast<std::uint8_t>((h[0] >> 4) & 0x07);
    f.opcode = static_cast<std::uint8_t>(h[0] & 0x0F);
    f.masked = (h[1] & 0x80) != 0;
    if (f.masked)
        std::memcpy(f.mask, h + at, 4);
    else
        std::memset(f.mask, 0, 4);
    f.length = length;
    m_remain = length;
    m_seen = true;
    m_inBody = true;
    m_frameInflated = false;
    return !m_deflate || trackMessage();
}

template <class Sink>
bool FrameDecoder::feed(std::uint8_t* p, std::size_t n, Sink& sink) {
    if (m_done) return false;
    std::uint8_t* const end = p + n;
    while (p < end) {
        if (!m_inBody) {
            if (!takeHeader(p, end)) break;  // the rest of the header comes with a later read
            if (!startFrame()) return report(sink);
            if (!sink.onFrameHeader(m_frame)) return stop();
            if (m_remain == 0) {
                if (!endFrame(sink)) return false;
                continue;
            }
            if (p == end) break;  // the body comes with a later read: no empty body event
        }
        const std::size_t avail = static_cast<std::size_t>(end - p);
        const std::size_t take = m_remain < avail ? static_cast<std::size_t>(m_remain) : avail;
        if (m_frame.masked) {
            const std::size_t offset = static_cast<std::size_t>(m_frame.length - m_remain);
            for (std::size_t i = 0; i < take; ++i) p[i] ^= m_frame.mask[(offset + i) & 3];
        }
        m_remain -= take;
        if (m_frameInflated ? !inflatePiece(p, take, sink) : !sink.onFrameBody(p, take)) return stop();
        p += take;
        if (m_remain == 0 && !endFrame(sink)) return false;
    }
    return true;
}

template <class Sink>
bool FrameDecoder::endFrame(Sink& sink) {
    m_inBody = false;
    if (endsCompressedMessage()) {
        if (!m_tailInflated && !inflateBody(kTail, sizeof kTail, sink)) return stop();
        m_tailInflated = false;
        afterCompressedMessage();
    }
    return sink.onFrameComplete() || stop();
}

template <class Sink>
bool FrameDecoder::inflatePiece(const std::uint8_t* data, std::size_t size, Sink& sink) {
    // The last piece of a message, when short, goes to zlib in one call with
    // the tail: one call less per message, and zlib's fast loop (which wants
    // six bytes of input ahead) then decodes nearly all of the piece. On the
    // compressed flood of 2,000,000 short texts: 12 % fewer instructions on
    // the receiving thread, 1.10x the speed of two calls.
    if (m_remain == 0 && m_frame.final && size <= kJoinedPiece) {
        std::memcpy(m_joined, data, size);
        std::memcpy(m_joined + size, kTail, sizeof kTail);
        m_tailInflated = true;
        return inflateBody(m_joined, size + sizeof kTail, sink);
    }
    return inflateBody(data, size, sink);
}

template <class Sink>
bool FrameDecoder::inflateBody(const std::uint8_t* in, std::size_t size, Sink& sink) {
    for (;;) {
        const InflateStep s = inflateStep(in, size);
        if (s.give > 0 && !sink.onFrameBody(m_out.get(), s.give)) return false;
        if (s.fault) return report(sink);
        if (s.done) return true;
    }
}

}  // namespace netlib::detail
