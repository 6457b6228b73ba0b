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

#include <algorithm>
#include <cstring>

#include "netlib/detail/inflater.h"

namespace netlib::detail {

namespace {

constexpr std::uint8_t kRsv1 = 0x4;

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
    m_tailInflated = false;
}

bool FrameDecoder::gatherHeader(std::uint8_t*& p, const std::uint8_t* end) {
    for (;;) {
        const std::size_t need = headerSize(m_head, m_headLen);
        if (m_headLen == need) return true;
        if (p == end) return false;
        const std::size_t take = std::min<std::size_t>(need - m_headLen, static_cast<std::size_t>(end - p));
        std::memcpy(m_head + m_headLen, p, take);
        m_headLen += take;
        p += take;
    }
}

bool FrameDecoder::trackMessage() {
    const FrameHeader& f = m_frame;
    if (!isDataOpcode(f.opcode) && f.opcode != 0) return true;
    if (isDataOpcode(f.opcode)) {
        if (m_inMessage && m_messageCompressed && m_inflater) m_inflater->reset();  // abandoned unfinished
        m_inMessage = true;
        m_messageCompressed = (f.reserved & kRsv1) != 0;
        m_inflated = 0;
    }
    m_frameInflated = m_inMessage && m_messageCompressed;
    if (m_frameInflated && !m_inflater) {
        m_inflater = Inflater::make();
        if (!m_inflater) return fault(FrameError::NoMemory, "cannot make the inflater");
        m_out.reset(new std::uint8_t[m_chunk]);
    }
    return true;
}

bool FrameDecoder::endsCompressedMessage() {
    if (!m_inMessage || !(isDataOpcode(m_frame.opcode) || m_frame.opcode == 0) || !m_frame.final) return false;
    m_inMessage = false;
    return m_frameInflated;
}

void FrameDecoder::afterCompressedMessage() {
    if (m_deflate->serverNoContextTakeover) m_inflater->reset();
}

FrameDecoder::InflateStep FrameDecoder::inflateStep(const std::uint8_t*& in, std::size_t& size) {
    // One byte of room past the cap tells a message that reaches it from
    // one that would pass it; only bytes within the cap are handed out.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(m_chunk, m_cap - m_inflated + 1));
    const Inflater::Step s = m_inflater->step(in, size, m_out.get(), room);
    in += s.used;
    size -= s.used;
    InflateStep out;
    const auto failed = [&](FrameError error, const char* what) {
        fault(error, what);
        out.fault = true;
        return out;
    };
    const bool over = m_inflated + s.produced > m_cap;
    out.give = over ? static_cast<std::size_t>(m_cap - m_inflated) : s.produced;
    m_inflated += out.give;
    if (over) return failed(FrameError::TooLarge, "a compressed message inflates past its size limit");
    if (s.status == Z_STREAM_END) {
        // A block with BFINAL ended the stream; whatever follows in the
        // message (at least the appended tail) starts a new one.
        m_inflater->reset();
    } else if (s.status == Z_MEM_ERROR) {
        return failed(FrameError::NoMemory, "out of memory while inflating");
    } else if (s.status != Z_OK && s.status != Z_BUF_ERROR) {
        return failed(FrameError::BadDeflate, m_inflater->message());
    }
    // Done when the input is used up and the output did not fill: zlib
    // has written everything that input allows.
    out.done = (size == 0 && s.produced < room) || (s.used == 0 && s.produced == 0 && s.status == Z_BUF_ERROR);
    return out;
}

}  // namespace netlib::detail
