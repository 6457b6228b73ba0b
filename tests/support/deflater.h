// Compressed payloads as a permessage-deflate server makes them (RFC 7692
// 7.2.1): raw DEFLATE, each message ended with a sync flush whose trailing
// 00 00 ff ff is stripped. The window carries over from message to message
// unless the deflater was made for no context takeover.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <zlib.h>

namespace tw::test {

class Deflater {
public:
    explicit Deflater(int windowBits = 15, bool noContextTakeover = false) : m_reset(noContextTakeover) {
        if (deflateInit2(&m_z, Z_BEST_COMPRESSION, Z_DEFLATED, -windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
    }
    ~Deflater() { deflateEnd(&m_z); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    /// The payload of one compressed message carrying text.
    std::string message(std::string_view text) {
        std::string out;
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        m_z.avail_in = static_cast<uInt>(text.size());
        char buf[16384];
        do {
            m_z.next_out = reinterpret_cast<Bytef*>(buf);
            m_z.avail_out = sizeof buf;
            if (deflate(&m_z, Z_SYNC_FLUSH) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
            out.append(buf, sizeof buf - m_z.avail_out);
        } while (m_z.avail_out == 0);
        if (out.size() < 4 || out.compare(out.size() - 4, 4, std::string("\0\0\xff\xff", 4)) != 0)
            throw std::runtime_error("no sync flush marker");
        out.resize(out.size() - 4);
        if (m_reset) deflateReset(&m_z);
        return out;
    }

private:
    z_stream m_z{};
    bool m_reset;
};

}  // namespace tw::test
