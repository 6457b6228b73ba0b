#include "live/packets.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

namespace tw::live {

std::uint32_t packetLength(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint16_t packetProtocol(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[6] << 8) | p[7]); }

namespace {

constexpr std::size_t kChunk = 64 * 1024;

struct Walk {
    const PacketVisitor& visit;
    std::size_t budget = MAX_INFLATED_BYTES;

    // Walks the packets of [data, data + size); returns whether at least one
    // packet had a sound length field.
    bool packets(const std::uint8_t* data, std::size_t size, int depth) {
        std::size_t offset = 0;
        bool any = false;
        while (size - offset >= PACKET_HEADER_LENGTH) {
            const std::uint8_t* p = data + offset;
            std::uint32_t length = packetLength(p);
            if (length < PACKET_HEADER_LENGTH || length > size - offset) break;
            any = true;
            packet(p, length, depth);
            offset += length;
        }
        return any;
    }

    void packet(const std::uint8_t* p, std::size_t length, int depth) {
        std::uint16_t protocol = packetProtocol(p);
        if (protocol != PROTOCOL_ZLIB && protocol != PROTOCOL_BROTLI) {
            visit(p, length);
            return;
        }
        if (depth >= MAX_COMPRESSION_DEPTH) return;
        const std::uint8_t* body = p + PACKET_HEADER_LENGTH;
        std::size_t bodySize = length - PACKET_HEADER_LENGTH;
        std::optional<Bytes> inner = protocol == PROTOCOL_ZLIB ? inflateZlib(body, bodySize, budget)
                                                               : inflateBrotli(body, bodySize, budget);
        if (!inner) return;
        budget -= inner->size();
        packets(inner->data(), inner->size(), depth + 1);
    }
};

}  // namespace

void forEachPacket(const std::uint8_t* message, std::size_t size, const PacketVisitor& visit) {
    Walk walk{visit};
    if (!walk.packets(message, size, 0)) visit(message, size);
}

std::optional<Bytes> inflateZlib(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::nullopt;
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    Bytes out;
    std::array<std::uint8_t, kChunk> chunk;
    std::size_t remaining = size;
    zs.next_in = const_cast<Bytef*>(data);
    for (;;) {
        if (zs.avail_in == 0 && remaining > 0) {
            uInt take = static_cast<uInt>(std::min<std::size_t>(remaining, UINT_MAX));
            zs.avail_in = take;
            remaining -= take;
        }
        zs.next_out = chunk.data();
        zs.avail_out = static_cast<uInt>(chunk.size());
        int rc = inflate(&zs, Z_NO_FLUSH);
        std::size_t produced = chunk.size() - zs.avail_out;
        if (produced > limit - out.size()) return std::nullopt;
        out.insert(out.end(), chunk.data(), chunk.data() + produced);
        if (rc == Z_STREAM_END) return out;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && remaining == 0) return std::nullopt;  // stream cut short
        if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
    }
}

std::optional<Bytes> inflateBrotli(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    Bytes out;
    std::array<std::uint8_t, kChunk> chunk;
    const std::uint8_t* nextIn = data;
    std::size_t availIn = size;
    for (;;) {
        std::uint8_t* nextOut = chunk.data();
        std::size_t availOut = chunk.size();
        BrotliDecoderResult rc =
            BrotliDecoderDecompressStream(state.get(), &availIn, &nextIn, &availOut, &nextOut, nullptr);
        std::size_t produced = chunk.size() - availOut;
        if (produced > limit - out.size()) return std::nullopt;
        out.insert(out.end(), chunk.data(), chunk.data() + produced);
        switch (rc) {
        case BROTLI_DECODER_RESULT_SUCCESS: return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
        default: return std::nullopt;  // error, or input ended before the stream did
        }
    }
}

}  // namespace tw::live
