// The code page tables from glibc's converters. The build runs this once
// (core/gen_cp936.cpp) and compiles the tables into the program; the tests
// run it again to check that what was compiled in is what the converters
// say.
#include "core/cp936.h"

#include <iconv.h>

#include <algorithm>

namespace tw {
namespace {

class Decoder {
public:
    explicit Decoder(const char* from) : m_cd(iconv_open("UTF-32LE", from)) {}
    ~Decoder() {
        if (ok()) iconv_close(m_cd);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    /// The one character the bytes stand for; 0 when they are none (or
    /// more than one).
    char32_t character(const unsigned char* in, std::size_t length) const {
        unsigned char out[8];
        char* ip = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
        char* op = reinterpret_cast<char*>(out);
        std::size_t il = length, ol = sizeof out;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(m_cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return 0;
        if (op - reinterpret_cast<char*>(out) != 4) return 0;
        return static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24));
    }

private:
    iconv_t m_cd;
};

// Every two-byte form: lead 81-FE, trail 40-7E or 80-FE.
template <class F>
void forEachPair(F f) {
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            if (trail != 0x7F) f(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
}

}  // namespace

bool buildCodePage(CodePage& page) {
    page = CodePage{};
    for (char16_t c = 0; c < 0x80; ++c) {
        page.decode[c] = c;
        page.encode[c] = c;
    }
    const Decoder cp936("CP936"), gb18030("GB18030");
    if (!cp936.ok() || !gb18030.ok()) return false;  // ASCII only

    // A character with several forms is written with the first one met:
    // 936's before GB18030's, in byte order.
    const auto add = [&](std::uint16_t code, char32_t u) {
        page.decode[code] = u;
        if (u >= 0x10000)
            page.pairs.push_back({u, code});
        else if (page.encode[u] == 0)
            page.encode[u] = code;
    };
    for (int b = 0x80; b <= 0xFF; ++b) {
        const unsigned char one = static_cast<unsigned char>(b);
        if (const char32_t u = cp936.character(&one, 1)) add(one, u);
    }
    forEachPair([&](unsigned char lead, unsigned char trail) {
        const unsigned char two[2] = {lead, trail};
        if (const char32_t u = cp936.character(two, 2)) add(static_cast<std::uint16_t>((lead << 8) | trail), u);
    });
    forEachPair([&](unsigned char lead, unsigned char trail) {
        const auto code = static_cast<std::uint16_t>((lead << 8) | trail);
        const unsigned char two[2] = {lead, trail};
        if (page.decode[code] != 0) return;
        if (const char32_t u = gb18030.character(two, 2)) add(code, u);
    });
    std::sort(page.pairs.begin(), page.pairs.end(),
              [](const SupplementaryPair& a, const SupplementaryPair& b) { return a.codePoint < b.codePoint; });

    // The four-byte forms of BMP characters, gathered into runs.
    for (std::uint32_t linear = 0; linear <= kLastBmpLinear; ++linear) {
        const unsigned char four[4] = {static_cast<unsigned char>(0x81 + linear / 12600),
                                       static_cast<unsigned char>(0x30 + linear / 1260 % 10),
                                       static_cast<unsigned char>(0x81 + linear / 10 % 126),
                                       static_cast<unsigned char>(0x30 + linear % 10)};
        const char32_t u = gb18030.character(four, 4);
        if (u == 0 || u >= 0x10000) continue;
        std::vector<FourByteRun>& runs = page.runsByLinear;
        if (!runs.empty() && runs.back().linear + runs.back().count == linear &&
            runs.back().codePoint + runs.back().count == u)
            ++runs.back().count;
        else
            runs.push_back({static_cast<std::uint16_t>(linear), static_cast<std::uint16_t>(u), 1});
    }
    page.runsByCodePoint = page.runsByLinear;
    std::sort(page.runsByCodePoint.begin(), page.runsByCodePoint.end(),
              [](const FourByteRun& a, const FourByteRun& b) { return a.codePoint < b.codePoint; });
    return true;
}

}  // namespace tw
