// Hex and length tools, and the byte/text conversions the other modules share.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/text.h"

namespace tw {

struct AppContext;

/// Up to 16 hex digits scanned from the end; other bytes skipped.
std::uint64_t hexToNumber(std::string_view text);
/// Two bytes of text per byte (a last odd byte alone); (len + 1) / 2 bytes.
Bytes hexToBytes(std::string_view text);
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

/// Click handlers of 按钮_16进制转字节集 and 按钮_16进制转文本, and the
/// content-changed handler of 编辑框_发送内容.
void onHexToByteListClicked(AppContext& ctx);
void onHexToTextClicked(AppContext& ctx);
void updateLengthLabel(AppContext& ctx);

/// Binds the three handlers above on ctx.controls.
void bindToolHandlers(AppContext& ctx);

}  // namespace tw
