#include "json/script_literal.h"

#include <cstdint>

namespace tw::json {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF count as malformed).
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
    const std::size_t left = s.size() - i;
    const std::uint8_t lead = b(0);
    const auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (lead == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (lead == 0xED && b(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (lead == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (lead == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

std::string scriptStringBody(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8 + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        switch (c) {
            case '\\': out += "\\\\"; ++i; continue;
            case '\'': out += "\\'"; ++i; continue;
            case '"': out += "\\\""; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\0': out += "\\x00"; ++i; continue;
            default: break;
        }
        const std::size_t n = utf8SequenceLength(s, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
        } else if (n == 3 && static_cast<std::uint8_t>(s[i]) == 0xE2 &&
                   static_cast<std::uint8_t>(s[i + 1]) == 0x80 &&
                   (static_cast<std::uint8_t>(s[i + 2]) == 0xA8 ||
                    static_cast<std::uint8_t>(s[i + 2]) == 0xA9)) {
            out += static_cast<std::uint8_t>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 3;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace tw::json
