// The frame decoder (detail/frame_decoder.h).
//
// permessage-deflate (RFC 7692): a data message (text or binary) whose
// first frame has RSV1 set is one piece of a DEFLATE stream, split over its
// frames; its continuations are inflated as the same stream, control frames
// between them never. After the final frame's payload the four bytes
// 00 00 ff ff that the server stripped are inflated too. The window carries
// over to the next message unless the server said server_no_context_takeover.
//
// A new data message that starts while a compressed one is unfinished
// abandons it: its stream cannot go on, so the inflater starts afresh (and a
// later message that refers back into the lost window fails to inflate).
#include "netlib/detail/frame_decoder.h"

#include <cstring>

#include "netlib/detail/inflater.h"

namespace netlib::detail {

namespace {

constexpr std::uint8_t kRsv1 = 0x4;
constexpr std::uint8_t kTail[4] = {0x00, 0x00, 0xff, 0xff};

std::size_t headerSize(const std::uint8_t* head, std::size_t have) {
    if (have < 2) return 2;
    std::size_t size = 2;
    const std::uint8_t len7 = head[1] & 0x7F;
    if (len7 == 126)
        size += 2;
    else if (len7 == 127)
        size += 8;
    if (head[1] & 0x80) size += 4;
    return size;
}

void unmask(std::uint8_t* p, std::size_t n, const std::uint8_t mask[4], std::size_t offset) {
    for (std::size_t i = 0; i < n; ++i) p[i] ^= mask[(offset + i) & 3];
}

bool isDataOpcode(std::uint8_t op) { return op == 1 || op == 2; }

}  // namespace

FrameDecoder::FrameDecoder(std::optional<DeflateParams> deflate, std::uint64_t messageCap, std::size_t outputChunk)
    : m_deflate(deflate), m_cap(messageCap), m_chunk(outputChunk ? outputChunk : 1) {}

FrameDecoder::~FrameDecoder() = default;
FrameDecoder::FrameDecoder(FrameDecoder&&) noexcept = default;
FrameDecoder& FrameDecoder::operator=(FrameDecoder&&) noexcept = default;

void FrameDecoder::releaseInflater() {
    m_inflater.reset();
    m_out.reset();
    m_inMessage = false;
}

bool FrameDecoder::fail(FrameSink& sink, FrameError error, const char* what) {
    m_done = true;
    sink.onFrameError(error, what);
    return false;
}

bool FrameDecoder::feed(std::uint8_t* p, std::size_t n, FrameSink& sink) {
    if (m_done) return false;
    std::uint8_t* const end = p + n;
    while (p < end) {
        if (!m_inBody) {
            const std::size_t need = headerSize(m_head, m_headLen);
            const std::size_t take = std::min<std::size_t>(need - m_headLen, static_cast<std::size_t>(end - p));
            std::memcpy(m_head + m_headLen, p, take);
            m_headLen += take;
            p += take;
            if (m_headLen < headerSize(m_head, m_headLen)) continue;  // more of the header (or none yet)
            if (!startFrame(sink)) return false;
            if (m_remain == 0) {
                if (!endFrame(sink)) return false;
                continue;
            }
            if (p == end) break;  // the body comes with a later read: no empty body event
        }
        const std::size_t avail = static_cast<std::size_t>(end - p);
        const std::size_t take = m_remain < avail ? static_cast<std::size_t>(m_remain) : avail;
        if (m_frame.masked) unmask(p, take, m_frame.mask, static_cast<std::size_t>((m_frame.length - m_remain) & 3));
        m_remain -= take;
        if (m_frameInflated ? !inflateBody(p, take, sink) : !sink.onFrameBody(p, take)) return stop();
        p += take;
        if (m_remain == 0 && !endFrame(sink)) return false;
    }
    return true;
}

bool FrameDecoder::startFrame(FrameSink& sink) {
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
    if (length >> 63) return fail(sink, FrameError::LengthTopBit, "frame length has its top bit set");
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
    if (m_deflate && (isDataOpcode(f.opcode) || f.opcode == 0)) {
        if (isDataOpcode(f.opcode)) {
            if (m_inMessage && m_messageCompressed && m_inflater) m_inflater->reset();  // abandoned unfinished
            m_inMessage = true;
            m_messageCompressed = (f.reserved & kRsv1) != 0;
            m_inflated = 0;
        }
        m_frameInflated = m_inMessage && m_messageCompressed;
        if (m_frameInflated && !m_inflater) {
            m_inflater = Inflater::make();
            if (!m_inflater) return fail(sink, FrameError::NoMemory, "cannot make the inflater");
            m_out.reset(new std::uint8_t[m_chunk]);
        }
    }
    return sink.onFrameHeader(f) || stop();
}

bool FrameDecoder::endFrame(FrameSink& sink) {
    m_inBody = false;
    if (m_inMessage && (isDataOpcode(m_frame.opcode) || m_frame.opcode == 0) && m_frame.final) {
        m_inMessage = false;
        if (m_frameInflated) {
            if (!inflateBody(kTail, sizeof kTail, sink)) return stop();
            if (m_deflate->serverNoContextTakeover) m_inflater->reset();
        }
    }
    return sink.onFrameComplete() || stop();
}

bool FrameDecoder::inflateBody(const std::uint8_t* in, std::size_t size, FrameSink& sink) {
    for (;;) {
        // One byte of room past the cap tells a message that reaches it from
        // one that would pass it; only bytes within the cap are handed out.
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(m_chunk, m_cap - m_inflated + 1));
        const Inflater::Step s = m_inflater->step(in, size, m_out.get(), room);
        in += s.used;
        size -= s.used;
        const bool over = m_inflated + s.produced > m_cap;
        const std::size_t give = over ? static_cast<std::size_t>(m_cap - m_inflated) : s.produced;
        m_inflated += give;
        if (give > 0 && !sink.onFrameBody(m_out.get(), give)) return false;
        if (over) return fail(sink, FrameError::TooLarge, "a compressed message inflates past its size limit");
        if (s.status == Z_STREAM_END) {
            // A block with BFINAL ended the stream; whatever follows in the
            // message (at least the appended tail) starts a new one.
            m_inflater->reset();
        } else if (s.status == Z_MEM_ERROR) {
            return fail(sink, FrameError::NoMemory, "out of memory while inflating");
        } else if (s.status != Z_OK && s.status != Z_BUF_ERROR) {
            return fail(sink, FrameError::BadDeflate, m_inflater->message());
        }
        // Done when the input is used up and the output did not fill: zlib
        // has written everything that input allows.
        if (size == 0 && s.produced < room) return true;
        if (s.used == 0 && s.produced == 0 && s.status == Z_BUF_ERROR) return true;
    }
}

}  // namespace netlib::detail
