// Packets of the Bilibili live protocol built for the tests, compressed ones
// with the real zlib and brotli encoders.
#pragma once

#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tw::test {

/// Header (length, 16, protocol, operation, sequence 1) and body.
inline std::string livePacket(std::uint16_t protocol, std::uint32_t operation, const std::string& body) {
    std::uint32_t length = static_cast<std::uint32_t>(16 + body.size());
    std::string p;
    auto be = [&p](std::uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) p.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    be(length, 4);
    be(16, 2);
    be(protocol, 2);
    be(operation, 4);
    be(1, 4);
    return p + body;
}

inline std::string zlibCompress(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

inline std::string brotliCompress(const std::string& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("BrotliEncoderCompress failed");
    out.resize(size);
    return out;
}

/// A notification batch: protocol 2 (zlib) or 3 (brotli), operation 5.
inline std::string zlibBatch(const std::string& packets) { return livePacket(2, 5, zlibCompress(packets)); }
inline std::string brotliBatch(const std::string& packets) { return livePacket(3, 5, brotliCompress(packets)); }

/// A comment notification as the service sends it (UTF-8 JSON).
inline std::string danmuJson(const std::string& name, const std::string& text, const std::string& cmd = "DANMU_MSG") {
    return "{\"cmd\":\"" + cmd + "\",\"info\":[[0,1,25],\"" + text + "\",[7,\"" + name + "\",0,0]]}";
}
inline std::string danmuPacket(const std::string& name, const std::string& text) {
    return livePacket(0, 5, danmuJson(name, text));
}

/// The join reply: operation 8, {"code":<code>}.
inline std::string joinReply(const std::string& code) { return livePacket(1, 8, "{\"code\":" + code + "}"); }

}  // namespace tw::test
