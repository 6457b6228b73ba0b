// WebSocket frames after the upgrade: a small decoder over the read buffer.
//
// It is our own rather than wslay's frame layer: wslay_frame_recv copies
// every payload byte through its 4 KiB internal buffer and hands it out in
// pieces of at most that size, while this decoder hands each body piece
// straight out of the read buffer (unmasked in place), as large as the read
// that brought it. It also passes through what a testing tool must show:
// reserved bits, any opcode, control frames of any length, non-minimal
// length forms. Only what cannot be a frame at all is refused: a 64-bit
// length with its top bit set (RFC 6455 5.2 forbids it).
//
// Memory: the decoder keeps at most a 14-byte partial header; payloads are
// never gathered, so an announced length costs nothing until bytes arrive.
#include <cerrno>
#include <cstring>

#include "netlib/detail/core.h"

using namespace netlib::detail;

namespace {

std::size_t headerSize(const std::uint8_t* head, std::size_t have) {
    if (have < 2) return 2;
    std::size_t size = 2;
    std::uint8_t len7 = head[1] & 0x7F;
    if (len7 == 126)
        size += 2;
    else if (len7 == 127)
        size += 8;
    if (head[1] & 0x80) size += 4;
    return size;
}

void unmask(std::uint8_t* p, std::size_t n, const std::uint8_t mask[4], std::size_t offset) {
    std::uint8_t rotated[8];
    for (int i = 0; i < 8; ++i) rotated[i] = mask[(offset + static_cast<std::size_t>(i)) & 3];
    std::uint64_t word;
    std::memcpy(&word, rotated, 8);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, 8);
        v ^= word;
        std::memcpy(p + i, &v, 8);
    }
    for (; i < n; ++i) p[i] ^= rotated[i & 7];
}

}  // namespace

bool hp_http_client::feedFrames(std::uint8_t* p, std::size_t n) {
    std::uint8_t* const end = p + n;
    hp_http_client_listener* const l = m_listener;
    while (p < end) {
        if (!m_inFrameBody) {
            for (;;) {
                std::size_t need = headerSize(m_frameHead, m_frameHeadLen);
                if (m_frameHeadLen >= need) break;
                std::size_t take = std::min<std::size_t>(need - m_frameHeadLen, static_cast<std::size_t>(end - p));
                std::memcpy(m_frameHead + m_frameHeadLen, p, take);
                m_frameHeadLen += take;
                p += take;
                if (m_frameHeadLen < need) return true;  // the rest of the header comes with a later read
            }
            const std::uint8_t* h = m_frameHead;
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
            if (length >> 63) {
                closeFor(SO_RECEIVE, EPROTO, SE_WS_FRAME, "frame length has its top bit set");
                return false;
            }
            FrameState& f = m_frame;
            f.valid = true;
            f.final = (h[0] & 0x80) != 0;
            f.reserved = static_cast<std::uint8_t>((h[0] >> 4) & 0x07);
            f.opcode = static_cast<std::uint8_t>(h[0] & 0x0F);
            f.masked = (h[1] & 0x80) != 0;
            if (f.masked) std::memcpy(f.mask, h + at, 4);
            f.length = length;
            f.remain = length;
            m_frameHeadLen = 0;
            if (!raise(l->onWsHeader, f.final ? 1 : 0, f.reserved, f.opcode,
                       static_cast<const std::uint8_t*>(f.masked ? f.mask : nullptr), length)) {
                closeAfterEvent(SO_RECEIVE);
                return false;
            }
            if (length == 0) {
                if (!raise(l->onWsComplete)) {
                    closeAfterEvent(SO_RECEIVE);
                    return false;
                }
                continue;
            }
            m_inFrameBody = true;
            if (p == end) break;  // the body comes with a later read: no empty body event
        }
        FrameState& f = m_frame;
        std::size_t avail = static_cast<std::size_t>(end - p);
        std::size_t take = f.remain < avail ? static_cast<std::size_t>(f.remain) : avail;
        if (f.masked) unmask(p, take, f.mask, static_cast<std::size_t>((f.length - f.remain) & 3));
        f.remain -= take;
        if (!raise(l->onWsBody, static_cast<const std::uint8_t*>(p), static_cast<int>(take))) {
            closeAfterEvent(SO_RECEIVE);
            return false;
        }
        p += take;
        if (f.remain == 0) {
            m_inFrameBody = false;
            if (!raise(l->onWsComplete)) {
                closeAfterEvent(SO_RECEIVE);
                return false;
            }
        }
    }
    return true;
}
