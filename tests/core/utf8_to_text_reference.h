// The UTF-8 to text conversion as it was written first: one sequence at a
// time, each read and written on its own. Kept as the reference that the
// fast conversion in core/text.cpp must match byte for byte (the text test
// holds them together over random inputs, the text benchmark measures both).
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "core/cp936.h"
#include "core/text.h"

namespace tw::reference {

inline char* putFourBytes(char* w, std::uint32_t linear) {
    *w++ = static_cast<char>(0x81 + linear / 12600);
    *w++ = static_cast<char>(0x30 + linear / 1260 % 10);
    *w++ = static_cast<char>(0x81 + linear / 10 % 126);
    *w++ = static_cast<char>(0x30 + linear % 10);
    return w;
}

inline char* putTwoBytes(char* w, std::uint16_t code) {
    *w++ = static_cast<char>(code >> 8);
    *w++ = static_cast<char>(code & 0xFF);
    return w;
}

inline char* putCharacter(char* w, const CodePageView& page, char32_t cp) {
    if (cp < 0x80) {
        *w++ = static_cast<char>(cp);
    } else if (cp < 0x10000) {
        if (const std::uint16_t code = page.encode[cp]) {
            if (code < 0x100) {
                *w++ = static_cast<char>(code);
                return w;
            }
            return putTwoBytes(w, code);
        }
        const auto runs = page.runsByCodePoint;
        auto after = std::upper_bound(runs.begin(), runs.end(), cp,
                                      [](char32_t c, const FourByteRun& r) { return c < r.codePoint; });
        if (after != runs.begin() && cp < char32_t{(after - 1)->codePoint} + (after - 1)->count)
            return putFourBytes(w, (after - 1)->linear + (cp - (after - 1)->codePoint));
        *w++ = '?';
    } else if (cp <= 0x10FFFF) {
        const auto pairs = page.pairs;
        auto at = std::lower_bound(pairs.begin(), pairs.end(), cp,
                                   [](const SupplementaryPair& p, char32_t c) { return p.codePoint < c; });
        if (at != pairs.end() && at->codePoint == cp) return putTwoBytes(w, at->code);
        return putFourBytes(w, kSupplementaryLinear + (cp - 0x10000));
    } else {
        *w++ = '?';
    }
    return w;
}

constexpr char32_t kMalformed = 0xFFFFFFFF;

inline bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

inline char32_t readUtf8(std::string_view s, std::size_t& i, Utf8Form form) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = at(i);
    int need;
    char32_t cp;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kMalformed;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size() || !isContinuation(at(j))) {
            i = j;
            return kMalformed;
        }
        cp = (cp << 6) | (at(j) & 0x3F);
    }
    i = j;
    if (cp < min || cp > 0x10FFFF) return kMalformed;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
        if (form == Utf8Form::SurrogatePairs && cp <= 0xDBFF && i + 2 < s.size() && at(i) == 0xED &&
            at(i + 1) >= 0xB0 && at(i + 1) <= 0xBF && isContinuation(at(i + 2))) {
            const char32_t low = 0xDC00 | ((at(i + 1) & 0x0F) << 6) | (at(i + 2) & 0x3F);
            i += 3;
            return 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        return kMalformed;
    }
    return cp;
}

/// utf8ToGbk's rules, one sequence at a time: stops at the first NUL,
/// malformed sequences become '?'.
inline void appendUtf8Text(Text& out, std::string_view utf8, Utf8Form form = Utf8Form::Standard) {
    const CodePageView& page = codePage();
    std::size_t i = 0;
    while (i < utf8.size() && utf8[i] != 0) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        char w[8];
        const char32_t cp = readUtf8(utf8, i, form);
        out.append(w, static_cast<std::size_t>(putCharacter(w, page, cp) - w));
    }
}

/// appendUtf8AsGbk's rules: with skipZeros the zero bytes are removed first.
inline void appendUtf8AsGbk(Text& out, std::string_view utf8, bool skipZeros = false) {
    if (!skipZeros) return appendUtf8Text(out, utf8);
    std::string kept;
    std::remove_copy(utf8.begin(), utf8.end(), std::back_inserter(kept), '\0');
    appendUtf8Text(out, kept);
}

}  // namespace tw::reference
