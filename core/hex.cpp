#include "core/hex.h"

#include <array>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace tw {
namespace {

// Value of a hexadecimal digit byte, or -1 for every other byte.
constexpr std::array<std::int8_t, 256> makeDigitTable() {
    std::array<std::int8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = -1;
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::int8_t>(c - 'a' + 10);
    return t;
}
constexpr std::array<std::int8_t, 256> kDigit = makeDigitTable();

inline int digitOf(char c) { return kDigit[static_cast<unsigned char>(c)]; }

// Full-width digits ０-９ are GBK A3 B0 .. A3 B9.
inline bool isFullWidthDigit(std::string_view s, std::size_t i) {
    return i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0xA3 &&
           static_cast<unsigned char>(s[i + 1]) >= 0xB0 && static_cast<unsigned char>(s[i + 1]) <= 0xB9;
}

// The leading decimal number of a list item, atoi-style (leading blanks and
// one sign allowed), full-width digits read as their half-width forms. Kept
// modulo 2^64, which leaves the low 8 bits exact however long the number.
std::uint8_t leadingNumber(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::uint64_t value = 0;
    while (i < s.size()) {
        unsigned digit;
        if (s[i] >= '0' && s[i] <= '9') {
            digit = static_cast<unsigned>(s[i] - '0');
            ++i;
        } else if (isFullWidthDigit(s, i)) {
            digit = static_cast<unsigned char>(s[i + 1]) - 0xB0u;
            i += 2;
        } else {
            break;
        }
        value = value * 10 + digit;
    }
    if (negative) value = 0 - value;
    return static_cast<std::uint8_t>(value & 0xFF);
}

// The character of utf8 at i for a message: a control as \xNN, any other
// as the terminal shows it.
std::string shownCharacter(std::string_view utf8, std::size_t i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x20 || b == 0x7F) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
        return escaped;
    }
    std::size_t end = i + 1;
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    std::string out;
    appendGbkAsTerminalUtf8(out, utf8ToGbk(utf8.substr(i, end - i)), LineBreaks::Escaped);
    return out;
}

}  // namespace

std::optional<std::string> readHexPairs(std::string_view utf8, std::string& problem) {
    const auto isSeparator = [](char c) { return c == ' ' || c == '\t' || c == ':'; };
    // "'x' at character n", n counted in characters from 1.
    const auto where = [&](std::string shown, std::size_t i) {
        std::size_t character = 0;
        for (std::size_t k = 0; k <= i; ++k)
            if ((static_cast<unsigned char>(utf8[k]) & 0xC0) != 0x80) ++character;
        return "'" + shown + "' at character " + std::to_string(character);
    };
    std::string digits;
    std::size_t i = 0;
    while (i < utf8.size()) {
        if (isSeparator(utf8[i])) {
            ++i;
            continue;
        }
        std::size_t pair = i;
        if (utf8[i] == '0' && i + 1 < utf8.size() && (utf8[i + 1] == 'x' || utf8[i + 1] == 'X')) {
            pair = i + 2;
            if (pair >= utf8.size() || digitOf(utf8[pair]) < 0) {
                problem = where(std::string(utf8.substr(i, 2)), i) + " is followed by no pair of hex digits";
                return std::nullopt;
            }
        }
        if (digitOf(utf8[pair]) < 0) {
            problem = where(shownCharacter(utf8, pair), pair) + " is not a hex digit";
            return std::nullopt;
        }
        const std::size_t second = pair + 1;
        if (second < utf8.size() && digitOf(utf8[second]) < 0 && !isSeparator(utf8[second])) {
            problem = where(shownCharacter(utf8, second), second) + " is not a hex digit";
            return std::nullopt;
        }
        if (second >= utf8.size() || digitOf(utf8[second]) < 0) {
            problem = "the hex digit " + where(std::string(1, utf8[pair]), pair) +
                      " has no pair (hex digits go two to a byte)";
            return std::nullopt;
        }
        digits.append(utf8.substr(pair, 2));
        i = pair + 2;
    }
    return digits;
}

std::uint64_t hexToNumber(std::string_view text) {
    std::uint64_t value = 0;
    int held = 0;
    for (std::size_t i = text.size(); i-- > 0 && held < 16;) {
        int d = digitOf(text[i]);
        if (d < 0) continue;
        value |= static_cast<std::uint64_t>(d) << (4 * held);
        ++held;
    }
    return value;
}

Bytes hexToBytes(std::string_view text) {
    // Each piece of two bytes is hexToNumber of that piece, low 8 bits: the
    // last hex digit of the piece is the low nibble, a lone digit the whole
    // value, no digit 0.
    Bytes out((text.size() + 1) / 2);
    const char* p = text.data();
    const std::size_t pairs = text.size() / 2;
    std::uint8_t* o = out.data();
    for (std::size_t k = 0; k < pairs; ++k, p += 2) {
        int hi = digitOf(p[0]);
        int lo = digitOf(p[1]);
        if ((hi | lo) >= 0) {
            o[k] = static_cast<std::uint8_t>((hi << 4) | lo);
        } else {
            // At most one of the two is a digit.
            int one = lo >= 0 ? lo : hi;
            o[k] = one >= 0 ? static_cast<std::uint8_t>(one) : 0;
        }
    }
    if (text.size() % 2) {
        int d = digitOf(p[0]);
        o[pairs] = d >= 0 ? static_cast<std::uint8_t>(d) : 0;
    }
    return out;
}

Text renderByteList(const Bytes& bytes) {
    Text out;
    out.reserve(2 + bytes.size() * 4);
    out.push_back('{');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(',');
        unsigned v = bytes[i];
        if (v >= 100) out.push_back(static_cast<char>('0' + v / 100));
        if (v >= 10) out.push_back(static_cast<char>('0' + v / 10 % 10));
        out.push_back(static_cast<char>('0' + v % 10));
    }
    out.push_back('}');
    return out;
}

Bytes parseByteList(std::string_view text) {
    Bytes out;
    if (text.empty()) return out;
    std::string_view rest = text.substr(1);
    std::size_t start = 0;
    while (true) {
        std::size_t comma = rest.find(',', start);
        if (comma == std::string_view::npos) {
            // The piece after the last comma counts only when it is not empty.
            if (start < rest.size()) out.push_back(leadingNumber(rest.substr(start)));
            break;
        }
        out.push_back(leadingNumber(rest.substr(start, comma - start)));
        start = comma + 1;
    }
    return out;
}

Text utf8ToText(std::string_view utf8) { return utf8ToGbk(utf8); }

Bytes textToUtf8(std::string_view text) {
    if (text.empty()) return {};
    return toBytes(gbkToUtf8(text));
}

void appendHex(Text& out, const std::uint8_t* data, std::size_t length) {
    // Both digits of a byte from one table entry.
    static constexpr auto kPairs = [] {
        constexpr char digits[] = "0123456789abcdef";
        std::array<std::array<char, 2>, 256> t{};
        for (int b = 0; b < 256; ++b) t[b] = {digits[b >> 4], digits[b & 0x0F]};
        return t;
    }();
    const std::size_t at = out.size();
    out.resize(at + 2 * length);
    char* o = out.data() + at;
    std::size_t i = 0;
#if defined(__SSE2__)
    // 16 bytes at a time: split into nibbles, turn each nibble into its
    // digit ('0' + n, plus 39 more for a-f), interleave high and low. What it
    // pays end to end: tidewell-cli printing ten binary messages of 16 MiB
    // (two 32 MiB hex lines each) takes 1.12x as long with the table loop
    // alone (median of 21 paired runs).
    const __m128i lowNibble = _mm_set1_epi8(0x0F);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zeroChar = _mm_set1_epi8('0');
    const __m128i letterGap = _mm_set1_epi8('a' - '0' - 10);
    auto digits = [&](__m128i n) {
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(n, nine), letterGap);
        return _mm_add_epi8(_mm_add_epi8(n, zeroChar), letters);
    };
    for (; i + 16 <= length; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i high = digits(_mm_and_si128(_mm_srli_epi16(v, 4), lowNibble));
        const __m128i low = digits(_mm_and_si128(v, lowNibble));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * i), _mm_unpacklo_epi8(high, low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * i + 16), _mm_unpackhi_epi8(high, low));
    }
#endif
    for (; i < length; ++i) std::memcpy(o + 2 * i, kPairs[data[i]].data(), 2);
}

Text renderHex(const std::uint8_t* data, std::size_t length) {
    Text out;
    appendHex(out, data, length);
    return out;
}

}  // namespace tw
