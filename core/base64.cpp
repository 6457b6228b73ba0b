#include "core/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace tw {

namespace {

// OpenSSL's encoder writes the RFC 4648 form (standard alphabet, "=" fill,
// no line breaks) and a terminating NUL, which the text does not keep.
Text encode(const std::uint8_t* p, std::size_t n) {
    Text out((n + 2) / 3 * 4 + 1, '\0');
    std::size_t written = 0;
    // EVP_EncodeBlock takes an int length: encode in blocks well inside it,
    // each a multiple of 3 bytes so that only the last one has fill.
    constexpr std::size_t kBlock = 3u << 28;
    for (std::size_t at = 0; at < n; at += kBlock) {
        const std::size_t size = std::min(kBlock, n - at);
        written += static_cast<std::size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()) + written, p + at, static_cast<int>(size)));
    }
    out.resize(written);
    return out;
}

}  // namespace

Text base64Encode(const Bytes& data) { return encode(data.data(), data.size()); }

Text base64Encode(std::string_view data) {
    return encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

}  // namespace tw
