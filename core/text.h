// Texts of the program and their conversions.
//
// Every text the program handles is a byte string in GBK (code page 936):
// lengths and positions count bytes. The front ends (Qt window, terminal)
// speak UTF-8 and convert at their boundary only, through this module.
//
// Thread safety: every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

/// A GBK byte string.
using Text = std::string;
/// A counted byte array.
using Bytes = std::vector<std::uint8_t>;

/// UTF-8 bytes to GBK. Decoding stops at the first NUL character. Malformed
/// UTF-8 decodes to U+FFFD; characters without a GBK form become '?'.
Text utf8ToGbk(std::string_view utf8);

/// Appends the GBK form of utf8 to out, with the rules of utf8ToGbk. With
/// skipZeros every zero byte is left out first (a sequence cut by a zero
/// joins up again) and nothing stops the decoding; without it, decoding
/// stops at the first NUL. One pass, no intermediate copy.
void appendUtf8AsGbk(Text& out, std::string_view utf8, bool skipZeros = false);

/// GBK bytes to UTF-8. Conversion stops at the first NUL character. A byte
/// sequence that is not GBK becomes U+FFFD.
std::string gbkToUtf8(std::string_view gbk);

/// The GBK form of a UTF-8 literal written in the source, e.g. gbk("连接").
/// Meant for constant texts; hot paths keep the result in a static.
inline Text gbk(std::string_view utf8Literal) { return utf8ToGbk(utf8Literal); }

inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Text toText(const Bytes& b) { return Text(b.begin(), b.end()); }

}  // namespace tw
