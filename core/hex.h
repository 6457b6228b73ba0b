// Hex conversions and the byte/text conversions the other modules share:
// pure functions of their arguments, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"

namespace tw {

/// Up to 16 hex digits scanned from the end; other bytes skipped.
std::uint64_t hexToNumber(std::string_view text);
/// Two bytes of text per byte (a last odd byte alone); (len + 1) / 2 bytes.
Bytes hexToBytes(std::string_view text);
/// Hex as a person types it (UTF-8): pairs of hex digits, with blanks
/// (space, tab), ':' and a "0x" or "0X" before a pair allowed between pairs
/// and skipped. Returns the digits of the pairs in order ("41 0x42:43" gives
/// "414243", which hexToBytes reads as the bytes meant), or nullopt with
/// `problem` saying what cannot be read and where (UTF-8, one line, safe
/// for a terminal). No pairs at all is an empty result, not a problem.
std::optional<std::string> readHexPairs(std::string_view utf8, std::string& problem);
/// "{1,2,255}".
Text renderByteList(const Bytes& bytes);
/// "{1,2,3}" -> 1 2 3 (first byte dropped, split at ",", atoi-like items).
Bytes parseByteList(std::string_view text);
/// UTF-8 bytes -> GBK text, ending at the first NUL.
Text utf8ToText(std::string_view utf8);
inline Text utf8ToText(const Bytes& utf8) {
    return utf8ToText(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}
/// GBK text -> UTF-8 bytes, ending at the first NUL; empty text gives no bytes.
Bytes textToUtf8(std::string_view text);
/// Two lower-case hex digits per byte, no separators.
Text renderHex(const std::uint8_t* data, std::size_t length);
/// Appends renderHex(data, length) to out, without an intermediate text.
void appendHex(Text& out, const std::uint8_t* data, std::size_t length);
inline Text renderHex(const Bytes& bytes) { return renderHex(bytes.data(), bytes.size()); }

}  // namespace tw
