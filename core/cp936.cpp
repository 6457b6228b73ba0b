// Code page 936 tables from glibc's converter. The build runs this once
// (core/gen_cp936.cpp) and compiles the tables into the program; the tests
// run it again to check that what was compiled in is what the converter says.
#include "core/cp936.h"

#include <iconv.h>

namespace tw {
namespace {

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

}  // namespace

bool buildCp936Tables(Cp936Table& decode, Cp936Table& encode) {
    decode.fill(0);
    encode.fill(0);
    for (int c = 0; c < 0x80; ++c) {
        decode[c] = static_cast<std::uint16_t>(c);
        encode[c] = static_cast<std::uint16_t>(c);
    }
    iconv_t cd = iconv_open("UTF-16LE", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;  // ASCII only
    for (int c = 0x80; c <= 0xFF; ++c) {
        char b = static_cast<char>(c);
        std::uint16_t u = decodeWithIconv(cd, &b, 1);
        if (u != 0) {
            decode[c] = u;
            if (encode[u] == 0) encode[u] = static_cast<std::uint16_t>(c);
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
                    decode[codes[k]] = u;
                    if (encode[u] == 0) encode[u] = codes[k];
                }
                break;
            }
            for (int k = 0; k < done; ++k) {
                const auto u = static_cast<std::uint16_t>(static_cast<unsigned char>(out[2 * k]) |
                                                          (static_cast<unsigned char>(out[2 * k + 1]) << 8));
                const std::uint16_t code = codes[at + k];
                if (u == 0) continue;
                decode[code] = u;
                if (encode[u] == 0) encode[u] = code;
            }
            at += done;
            if (r == static_cast<std::size_t>(-1)) ++at;  // no mapping: skip the form
        }
    }
    iconv_close(cd);
    return true;
}

}  // namespace tw
