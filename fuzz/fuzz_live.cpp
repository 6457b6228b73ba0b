// The Bilibili message decoder: the packet walk, zlib and brotli batches and
// the comment decoding, on a context with no live runtime (so a join reply
// starts no heartbeat thread) and no client.
//
// Byte 0 picks a wrapping, so that the fuzzer reaches the packet walk inside
// compressed bodies without having to make valid zlib or brotli itself:
// 0 the rest as it is, 1 the rest as the body of one zlib packet (version 2),
// 2 of one brotli packet (version 3), 3 zlib inside zlib.
#include <brotli/encode.h>
#include <zlib.h>

#include "app/context.h"
#include "fuzz/check.h"
#include "live/bilibili.h"
#include "live/packets.h"

namespace {

tw::Bytes packet(std::uint16_t version, const tw::Bytes& body) {
    const std::uint32_t length = static_cast<std::uint32_t>(16 + body.size());
    tw::Bytes p = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                   static_cast<std::uint8_t>(length >> 8),  static_cast<std::uint8_t>(length),
                   0, 16, static_cast<std::uint8_t>(version >> 8), static_cast<std::uint8_t>(version),
                   0, 0, 0, 5, 0, 0, 0, 0};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

tw::Bytes zlibPacket(const tw::Bytes& body) {
    uLongf n = compressBound(static_cast<uLong>(body.size()));
    tw::Bytes out(n);
    if (compress(out.data(), &n, body.data(), static_cast<uLong>(body.size())) != Z_OK) return {};
    out.resize(n);
    return packet(tw::live::PROTOCOL_ZLIB, out);
}

tw::Bytes brotliPacket(const tw::Bytes& body) {
    std::size_t n = BrotliEncoderMaxCompressedSize(body.size());
    tw::Bytes out(n);
    if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(), body.data(), &n,
                               out.data()))
        return {};
    out.resize(n);
    return packet(tw::live::PROTOCOL_BROTLI, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const tw::Bytes rest(data + 1, data + size);
    tw::Bytes message;
    switch (data[0] & 3) {
        case 0: message = rest; break;
        case 1: message = zlibPacket(rest); break;
        case 2: message = brotliPacket(rest); break;
        case 3: message = zlibPacket(zlibPacket(rest)); break;
    }

    // Every packet the walk hands out lies inside the message or inside
    // what a compressed body inflated to, and is never shorter than a header
    // unless it is the whole message.
    std::size_t total = 0;
    tw::live::forEachPacket(message, [&](const std::uint8_t* p, std::size_t n) {
        FUZZ_CHECK(p != nullptr || n == 0);
        FUZZ_CHECK(n >= tw::live::PACKET_HEADER_LENGTH || n == message.size());
        total += n;
    });
    FUZZ_CHECK(total <= message.size() + tw::live::MAX_INFLATED_BYTES);

    tw::AppContext ctx;
    tw::decodeBilibiliMessage(ctx.live, message);
    return 0;
}
