// The program's code page as tables: code page 936 (GBK) for every character
// it holds, GB18030's forms for the characters it lacks.
//
// A character has one of three forms: one byte (00-7F ASCII, and 80 for the
// euro sign as 936 has it), two bytes (lead 81-FE, trail 40-7E or 80-FE), or
// four bytes b1 b2 b3 b4 (81-FE, 30-39, 81-FE, 30-39), counted by their
// linear index (((b1-0x81)*10 + (b2-0x30))*126 + (b3-0x81))*10 + (b4-0x30).
// Four-byte forms from index 0 (81 30 81 30) to 39419 (84 31 A4 39) hold BMP
// characters in runs; from 189000 (90 30 81 30) on, U+10000 + (index -
// 189000) up to U+10FFFF (E3 32 9A 35), a formula that needs no table.
//
// Reading accepts 936's form and GB18030's form of a character alike;
// writing gives 936's form where it has one, else GB18030's two-byte form,
// else its four-byte form. A few private-use characters have neither (the
// converter of glibc gives them none; GB18030-2005 moved their forms to
// other characters).
//
// Thread safety: the compiled-in tables are constant; buildCodePage() keeps
// no state.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tw {

/// One- and two-byte forms to Unicode: index the byte (00-FF) for one byte,
/// (lead << 8) | trail for two; 0 means no character (index 0 is NUL).
using CodePageDecodeTable = std::array<char32_t, 65536>;
/// BMP characters to their one- or two-byte form: the byte, or
/// (lead << 8) | trail; 0 means neither form.
using CodePageEncodeTable = std::array<std::uint16_t, 65536>;

/// `count` four-byte forms from linear index `linear` on, holding the BMP
/// characters from `codePoint` on, one after the other.
struct FourByteRun {
    std::uint16_t linear;
    std::uint16_t codePoint;
    std::uint16_t count;
    bool operator==(const FourByteRun&) const = default;
};

/// A character outside the BMP that has a two-byte form.
struct SupplementaryPair {
    char32_t codePoint;
    std::uint16_t code;  // (lead << 8) | trail
    bool operator==(const SupplementaryPair&) const = default;
};

/// Four-byte forms: the last linear index of the BMP runs, and where the
/// supplementary characters start.
inline constexpr std::uint32_t kLastBmpLinear = 39419;
inline constexpr std::uint32_t kSupplementaryLinear = 189000;

/// The compiled-in tables.
struct CodePageView {
    const CodePageDecodeTable& decode;
    const CodePageEncodeTable& encode;
    std::span<const FourByteRun> runsByLinear;     // sorted by linear index
    std::span<const FourByteRun> runsByCodePoint;  // the same runs, by code point
    std::span<const SupplementaryPair> pairs;      // sorted by code point
};

/// The tables made at build time (core/gen_cp936.cpp writes them).
const CodePageView& codePage();

/// The same tables, built from glibc's converters ("CP936" and "GB18030").
struct CodePage {
    CodePageDecodeTable decode{};
    CodePageEncodeTable encode{};
    std::vector<FourByteRun> runsByLinear;
    std::vector<FourByteRun> runsByCodePoint;
    std::vector<SupplementaryPair> pairs;
};

/// Fills `out`; false (with only ASCII mapped) when a converter is missing.
bool buildCodePage(CodePage& out);

}  // namespace tw
