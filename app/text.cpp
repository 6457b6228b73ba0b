#include "app/text.h"

#include <iconv.h>

#include <array>
#include <cstring>
#include <memory>

#include "app/ascii_scan.h"

namespace tw {
namespace {

// Code page 936 as two lookup tables, built once from glibc's converter.
// A table walk is an order of magnitude faster than calling iconv per
// message and gives us the replacement rules we want in both directions.
struct Cp936Tables {
    // GBK -> UTF-16: index (lead << 8) | trail for two-byte forms, and the
    // single bytes 0x00-0xFF at their own index. 0 means "no mapping".
    std::array<std::uint16_t, 65536> decode{};
    // UTF-16 -> GBK: one or two bytes, 0 meaning "no form". Two-byte forms
    // are stored as (lead << 8) | trail; single bytes as the byte value.
    std::array<std::uint16_t, 65536> encode{};
};

std::uint16_t decodeWithIconv(iconv_t cd, const char* in, std::size_t len) {
    char out[8];
    char* ip = const_cast<char*>(in);
    char* op = out;
    std::size_t il = len, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return 0;
    if (op - out != 2) return 0;  // outside the BMP cannot happen for CP936
    return static_cast<std::uint16_t>(static_cast<unsigned char>(out[0]) |
                                      (static_cast<unsigned char>(out[1]) << 8));
}

std::unique_ptr<Cp936Tables> buildTables() {
    auto t = std::make_unique<Cp936Tables>();
    for (int c = 0; c < 0x80; ++c) {
        t->decode[c] = static_cast<std::uint16_t>(c);
        t->encode[c] = static_cast<std::uint16_t>(c);
    }
    iconv_t cd = iconv_open("UTF-16LE", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) return t;  // ASCII only
    for (int c = 0x80; c <= 0xFF; ++c) {
        char b = static_cast<char>(c);
        std::uint16_t u = decodeWithIconv(cd, &b, 1);
        if (u != 0) {
            t->decode[c] = u;
            if (t->encode[u] == 0) t->encode[u] = static_cast<std::uint16_t>(c);
        }
    }
    // One converter call per row of two-byte forms: a form without a
    // mapping stops the call; it is skipped and the row goes on.
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        char row[2 * 190];
        std::uint16_t codes[190];
        int count = 0;
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            row[2 * count] = static_cast<char>(lead);
            row[2 * count + 1] = static_cast<char>(trail);
            codes[count++] = static_cast<std::uint16_t>((lead << 8) | trail);
        }
        int at = 0;  // next form to convert
        while (at < count) {
            char out[2 * 190];
            char* ip = row + 2 * at;
            char* op = out;
            std::size_t il = static_cast<std::size_t>(2 * (count - at)), ol = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
            // Each form converted gives one UTF-16 unit; a form that
            // gives anything else ends the fast way for this row.
            const int done = static_cast<int>((ip - (row + 2 * at)) / 2);
            const bool aligned = (op - out) == 2 * done && (ip - (row + 2 * at)) % 2 == 0;
            if (!aligned) {
                for (int k = at; k < count; ++k) {
                    std::uint16_t u = decodeWithIconv(cd, row + 2 * k, 2);
                    if (u == 0) continue;
                    t->decode[codes[k]] = u;
                    if (t->encode[u] == 0) t->encode[u] = codes[k];
                }
                break;
            }
            for (int k = 0; k < done; ++k) {
                const auto u = static_cast<std::uint16_t>(static_cast<unsigned char>(out[2 * k]) |
                                                          (static_cast<unsigned char>(out[2 * k + 1]) << 8));
                const std::uint16_t code = codes[at + k];
                if (u == 0) continue;
                t->decode[code] = u;
                if (t->encode[u] == 0) t->encode[u] = code;
            }
            at += done;
            if (r == static_cast<std::size_t>(-1)) ++at;  // no mapping: skip the form
        }
    }
    iconv_close(cd);
    return t;
}

const Cp936Tables& tables() {
    // A function-local static: after the first call a plain load of its
    // guard, no call (std::call_once costs every conversion a call).
    static const std::unique_ptr<Cp936Tables> t = buildTables();
    return *t;
}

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
    const Cp936Tables& t = tables();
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
    const Cp936Tables& t = tables();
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
