/*
 * Both overloads hand their raw bytes to one encoder, which turns each three bytes into four
 * characters and pads a shorter tail; empty input gives empty text.
 */
#include "ws/base64.h"

namespace tw {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

Text encode(const std::uint8_t* p, std::size_t n) {
    Text out;
    // Rounds up to whole groups, so 4 bytes reserve 8 characters.
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // One byte left: 0x4D gives indexes 19 and 16, so "TQ==".
    if (n - i == 1) {
        std::uint32_t v = p[i] << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (n - i == 2) {
        std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}
}  // namespace

Text base64Encode(const Bytes& data) { return encode(data.data(), data.size()); }

// Read as unsigned, or bytes from 0x80 up would sign-extend over their neighbours' bits.
Text base64Encode(std::string_view data) {
    return encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

}  // namespace tw
