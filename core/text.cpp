#include "core/text.h"

#include <cstring>

#include "core/ascii_scan.h"
#include "core/cp936.h"

namespace tw {
namespace {

// Code page 936 from the tables made at build time (core/cp936.h): a table
// walk is an order of magnitude faster than calling iconv per message and
// gives us the replacement rules we want in both directions, and building
// the tables when the program starts cost about a millisecond.
struct Cp936Tables {
    const Cp936Table& decode;
    const Cp936Table& encode;
};

Cp936Tables tables() { return {cp936Decode(), cp936Encode()}; }

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Position of the next byte at or after j, stepping over zero bytes when
// they are skipped; n when there is none.
template <bool SkipZeros>
inline std::size_t nextByte(const char* p, std::size_t j, std::size_t n) {
    if constexpr (SkipZeros)
        while (j < n && p[j] == 0) ++j;
    return j;
}

// Decodes one UTF-8 sequence whose lead byte is at p[i], advancing i.
// Malformed input yields U+FFFD and consumes the maximal invalid prefix (at
// least one byte). With SkipZeros the sequence is read as if the zero bytes
// were not there.
template <bool SkipZeros>
char32_t nextUtf8(const char* p, std::size_t n, std::size_t& i) {
    auto b0 = static_cast<unsigned char>(p[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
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
        return 0xFFFD;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        j = nextByte<SkipZeros>(p, j, n);
        if (j >= n) {
            i = j;
            return 0xFFFD;
        }
        auto b = static_cast<unsigned char>(p[j]);
        if ((b & 0xC0) != 0x80) {
            i = j;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

template <bool SkipZeros>
void decodeUtf8ToGbk(Text& out, std::string_view utf8) {
    const Cp936Tables t = tables();
    const char* p = utf8.data();
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        // Plain ASCII runs are the common case: copy them whole.
        std::size_t j = asciiRunEnd(p, i, n);
        if (j > i) {
            out.append(p + i, j - i);
            i = j;
            if (i >= n) break;
        }
        if (p[i] == 0) {
            if constexpr (!SkipZeros) break;
            ++i;
            continue;
        }
        char32_t cp = nextUtf8<SkipZeros>(p, n, i);
        std::uint16_t code = cp < 0x10000 ? t.encode[cp] : 0;
        if (code == 0) {
            out.push_back('?');
        } else if (code < 0x100) {
            out.push_back(static_cast<char>(code));
        } else {
            const char two[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
            out.append(two, 2);
        }
    }
}

}  // namespace

Text utf8ToGbk(std::string_view utf8) {
    Text out;
    out.reserve(utf8.size());
    decodeUtf8ToGbk<false>(out, utf8);
    return out;
}

void appendUtf8AsGbk(Text& out, std::string_view utf8, bool skipZeros) {
    // GBK is never longer than the UTF-8 it came from ('?' for a 4-byte
    // sequence, two bytes for three): one reservation is enough.
    out.reserve(out.size() + utf8.size());
    if (skipZeros)
        decodeUtf8ToGbk<true>(out, utf8);
    else
        decodeUtf8ToGbk<false>(out, utf8);
}

std::string gbkToUtf8(std::string_view gbkText) {
    const Cp936Tables t = tables();
    std::string out;
    out.reserve(gbkText.size() + gbkText.size() / 2);
    std::size_t i = 0;
    while (i < gbkText.size()) {
        auto b = static_cast<unsigned char>(gbkText[i]);
        if (b == 0) break;
        if (b < 0x80) {
            std::size_t j = i + 1;
            while (j < gbkText.size() && static_cast<unsigned char>(gbkText[j]) < 0x80 && gbkText[j] != 0) ++j;
            out.append(gbkText.data() + i, j - i);
            i = j;
            continue;
        }
        if (b >= 0x81 && b <= 0xFE && i + 1 < gbkText.size()) {
            auto trail = static_cast<unsigned char>(gbkText[i + 1]);
            std::uint16_t u = t.decode[(b << 8) | trail];
            if (u != 0) {
                appendUtf8(out, u);
                i += 2;
                continue;
            }
        }
        std::uint16_t single = t.decode[b];
        appendUtf8(out, single != 0 ? single : 0xFFFD);
        ++i;
    }
    return out;
}

}  // namespace tw
