// parseWsAddress: a ws:// or wss:// address into scheme, host, port and path.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text.h"

namespace tw {

/// Splits a WebSocket address. The scheme test is byte-exact and
/// case-sensitive; the path runs from the first "/" after the scheme to the
/// end (query and fragment kept, nothing decoded), "/" when there is none.
/// The authority is split at ":" (empty pieces between colons count, an
/// empty piece after a final colon does not): with two or more pieces the
/// first is the host and the second the port, read like atoi after
/// full-width digits become ASCII; with one piece it is all host and the port
/// is 443 for wss://, else 80. No user-info, IPv6 brackets or decoding.
///
/// Returns false for another scheme, an empty authority, or an address
/// holding a control character (CR, LF, NUL, DEL, ...) or a space, which
/// could split the request it would go into; the out
/// parameters are written only when the result is true.
bool parseWsAddress(std::string_view address, bool& secure, Text& host, std::int32_t& port, Text& path);

/// The port piece's number: GBK full-width digits (Ａ３Ｂ０.. = "０".."９")
/// become ASCII, then leading blanks, an optional sign and the digits count
/// as for atoi; no digits give 0. Values past the 32-bit range saturate.
std::int32_t parsePortPiece(std::string_view piece);

}  // namespace tw
