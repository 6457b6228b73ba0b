// The conversions between texts and UTF-8 / UTF-16, over the tables of
// core/cp936.h.
//
// Runs of ASCII are appended whole. Other characters go a block of input at
// a time: the output string is first given room for the most a block can
// give, written through a pointer, then cut to what was written, rather
// than grown character by character.
#include "core/text.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cp936.h"

namespace tw {
namespace {

// What a malformed sequence reads as. Written out as '?' (text) or U+FFFD
// (UTF-8, UTF-16): never as the code page's form of U+FFFD, which stands
// for a U+FFFD that was really there.
constexpr char32_t kMalformed = 0xFFFFFFFF;

// Input bytes per block: the room made for a block's worst case stays small.
constexpr std::size_t kBlock = 4096;

// Makes room for `most` more units at the end of out; returns where they go.
template <class String>
typename String::value_type* room(String& out, std::size_t most) {
    const std::size_t at = out.size();
    out.resize(at + most);
    return out.data() + at;
}

// Cuts out after what was written up to end.
template <class String>
void cut(String& out, const typename String::value_type* end) {
    out.resize(static_cast<std::size_t>(end - out.data()));
}

// End of the run of ASCII bytes other than NUL from p[i] on, at most end.
std::size_t asciiRunEnd(const unsigned char* p, std::size_t i, std::size_t end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: a set high bit or a zero byte stops it. The
    // floods' payloads and hex lines are long ASCII runs, on the receive
    // path and in the terminal's writer alike. Without it, a flood through
    // tidewell-cli takes (bench/cli/compare_builds.py): 2,000,000 x 64 B
    // text 1.44x the time, 500,000 x 1 KiB binary 2.8x, one 64 MiB binary
    // 1.31x.
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= end) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, zero))) != 0) break;
        i += 16;
    }
#endif
    while (i < end && p[i] != 0 && p[i] < 0x80) ++i;
    return i;
}

// ---- Reading texts

struct Character {
    char32_t codePoint;  // kMalformed when the bytes stand for none
    std::size_t length;
};

char32_t fourByteCharacter(const CodePageView& page, std::uint32_t linear) {
    if (linear >= kSupplementaryLinear) {
        const std::uint32_t cp = 0x10000 + (linear - kSupplementaryLinear);
        return cp <= 0x10FFFF ? cp : kMalformed;
    }
    if (linear > kLastBmpLinear) return kMalformed;
    const auto runs = page.runsByLinear;
    auto after = std::upper_bound(runs.begin(), runs.end(), linear,
                                  [](std::uint32_t l, const FourByteRun& r) { return l < r.linear; });
    if (after == runs.begin()) return kMalformed;
    const FourByteRun& run = *(after - 1);
    if (linear >= std::uint32_t{run.linear} + run.count) return kMalformed;  // a form without a character
    return run.codePoint + (linear - run.linear);
}

// The character that starts at text[i], a byte 80 or above.
Character readCharacter(const CodePageView& page, std::string_view text, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
    const std::size_t length = characterLength(text, i);
    if (length == 4) {
        const std::uint32_t linear = (((p[0] - 0x81u) * 10 + (p[1] - 0x30u)) * 126 + (p[2] - 0x81u)) * 10 + (p[3] - 0x30u);
        return {fourByteCharacter(page, linear), 4};
    }
    if (length == 2) {
        if (const char32_t u = page.decode[(p[0] << 8) | p[1]]) return {u, 2};
    }
    // A byte alone; also the lead of a two-byte form without a character,
    // whose trail is then read on its own.
    const char32_t u = page.decode[p[0]];
    return {u != 0 ? u : kMalformed, 1};
}

void putAscii(std::string& out, const unsigned char* begin, const unsigned char* end) {
    out.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
}

void putAscii(std::u16string& out, const unsigned char* begin, const unsigned char* end) {
    std::copy(begin, end, room(out, static_cast<std::size_t>(end - begin)));
}

char* put(char* w, char32_t cp, Utf8Form form) {
    if (cp == kMalformed) cp = 0xFFFD;
    if (cp >= 0x10000 && form == Utf8Form::SurrogatePairs) {
        w = put(w, 0xD800 + ((cp - 0x10000) >> 10), form);
        cp = 0xDC00 + ((cp - 0x10000) & 0x3FF);
    }
    if (cp < 0x80) {
        *w++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *w++ = static_cast<char>(0xC0 | (cp >> 6));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (cp >> 12));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (cp >> 18));
        *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return w;
}

char16_t* put(char16_t* w, char32_t cp, Utf8Form) {
    if (cp == kMalformed) cp = 0xFFFD;
    if (cp < 0x10000) {
        *w++ = static_cast<char16_t>(cp);
    } else {
        *w++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        *w++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    return w;
}

// Output units one input byte can give at the most: three UTF-8 bytes (a
// lone byte 80 is the euro sign; a two-byte form outside the BMP written
// as a surrogate pair is six), one UTF-16 unit.
template <class Char>
constexpr std::size_t kMostPerTextByte = sizeof(Char) == 1 ? 3 : 1;

template <class String>
std::size_t appendDecoded(String& out, std::string_view text, std::size_t limit, Utf8Form form = Utf8Form::Standard) {
    using Char = typename String::value_type;
    const CodePageView& page = codePage();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::size_t end = std::min(n, limit);
    std::size_t i = 0;
    while (i < end && p[i] != 0) {
        if (p[i] < 0x80) {
            const std::size_t ascii = asciiRunEnd(p, i, end);
            putAscii(out, p + i, p + ascii);
            i = ascii;
            continue;
        }
        // Characters that start with a byte 80 or above, a block at a time;
        // the last may run 3 bytes past the block.
        const std::size_t stop = std::min(end, i + kBlock);
        Char* w = room(out, kMostPerTextByte<Char> * (stop + 3 - i));
        while (i < stop && p[i] >= 0x80) {
            const Character c = readCharacter(page, text, i);
            w = put(w, c.codePoint, form);
            i += c.length;
        }
        cut(out, w);
    }
    return i;
}

// ---- Writing texts

char* putFourBytes(char* w, std::uint32_t linear) {
    *w++ = static_cast<char>(0x81 + linear / 12600);
    *w++ = static_cast<char>(0x30 + linear / 1260 % 10);
    *w++ = static_cast<char>(0x81 + linear / 10 % 126);
    *w++ = static_cast<char>(0x30 + linear % 10);
    return w;
}

char* putTwoBytes(char* w, std::uint16_t code) {
    *w++ = static_cast<char>(code >> 8);
    *w++ = static_cast<char>(code & 0xFF);
    return w;
}

// Writes the text form of cp: 936's, else GB18030's two-byte form, else its
// four-byte form; '?' for what is no character. At most 4 bytes.
char* putCharacter(char* w, const CodePageView& page, char32_t cp) {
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
        *w++ = '?';  // surrogates, and the few private-use characters neither form holds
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

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Reads the UTF-8 sequence whose lead byte (80 or above) is at s[i],
// advancing i. A malformed sequence reads as kMalformed and uses up its
// longest malformed prefix, at least one byte.
char32_t readUtf8(std::string_view s, std::size_t& i, Utf8Form form) {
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
        // A high surrogate followed by the three-byte form of a low one.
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

// Text bytes one UTF-8 byte can give at the most: a two-byte UTF-8 form
// may have a four-byte text form.
constexpr std::size_t kMostPerUtf8Byte = 2;

void appendUtf8Text(Text& out, std::string_view utf8, Utf8Form form) {
    const CodePageView& page = codePage();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n && p[i] != 0) {
        if (p[i] < 0x80) {
            const std::size_t ascii = asciiRunEnd(p, i, n);
            out.append(utf8.data() + i, ascii - i);
            i = ascii;
            continue;
        }
        // Sequences that start with a byte 80 or above, a block at a time;
        // the last may run 5 bytes past the block (a surrogate pair in two
        // three-byte forms).
        const std::size_t stop = std::min(n, i + kBlock);
        char* w = room(out, kMostPerUtf8Byte * (stop + 5 - i));
        while (i < stop && p[i] >= 0x80) w = putCharacter(w, page, readUtf8(utf8, i, form));
        cut(out, w);
    }
}

}  // namespace

Text utf8ToGbk(std::string_view utf8, Utf8Form form) {
    Text out;
    appendUtf8Text(out, utf8, form);
    return out;
}

void appendUtf8AsGbk(Text& out, std::string_view utf8, bool skipZeros) {
    if (!skipZeros || utf8.find('\0') == std::string_view::npos) {
        appendUtf8Text(out, utf8, Utf8Form::Standard);
        return;
    }
    std::string kept(utf8.size(), '\0');
    kept.resize(static_cast<std::size_t>(std::remove_copy(utf8.begin(), utf8.end(), kept.begin(), '\0') - kept.begin()));
    appendUtf8Text(out, kept, Utf8Form::Standard);
}

Text utf16ToGbk(std::u16string_view utf16) {
    const CodePageView& page = codePage();
    Text out;
    std::size_t i = 0;
    while (i < utf16.size() && utf16[i] != 0) {
        const std::size_t stop = std::min(utf16.size(), i + kBlock);
        char* w = room(out, 4 * (stop + 1 - i));  // a unit gives 4 bytes at the most
        for (; i < stop && utf16[i] != 0; ++i) {
            const char16_t u = utf16[i];
            char32_t cp = u;
            if (u >= 0xD800 && u <= 0xDFFF) {
                if (u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF)
                    cp = 0x10000 + ((u - 0xD800) << 10) + (utf16[++i] - 0xDC00);
                else
                    cp = kMalformed;
            }
            w = putCharacter(w, page, cp);
        }
        cut(out, w);
    }
    return out;
}

std::string gbkToUtf8(std::string_view text, Utf8Form form) {
    std::string out;
    appendDecoded(out, text, std::string_view::npos, form);
    return out;
}

std::size_t appendGbkAsUtf8(std::string& out, std::string_view text, std::size_t limit) {
    return appendDecoded(out, text, limit);
}

std::u16string gbkToUtf16(std::string_view text) {
    std::u16string out;
    appendDecoded(out, text, std::string_view::npos);
    return out;
}

std::size_t appendGbkAsUtf16(std::u16string& out, std::string_view text, std::size_t limit) {
    return appendDecoded(out, text, limit);
}

}  // namespace tw
