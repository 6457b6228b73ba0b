// parseWsAddress: a ws:// or wss:// address into scheme, host, port, path
// and user info; the request target and the display form made from them.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"

namespace tw {

/// Splits a WebSocket address. The scheme test is byte-exact and
/// case-sensitive. The authority runs from the scheme to the first "/", "?"
/// or "#"; the path from there to the end (query and fragment kept, nothing
/// decoded or encoded), with a "/" put before a query or fragment that
/// follows the authority directly, and "/" when nothing follows it.
///
/// Everything up to the authority's last "@" is the user info (as typed,
/// percent-escapes and all; empty when there is no "@"); the rest is split
/// at ":" (empty pieces between colons count, an empty piece after a final
/// colon does not): with two or more pieces the first is the host and the
/// second the port, read like atoi after full-width digits become ASCII;
/// with one piece it is all host and the port is 443 for wss://, else 80.
/// A host part starting with "[" is an IPv6 address in brackets, optionally
/// followed by ":" and the port read the same way: the host keeps the
/// brackets ("[::1]"); anything else there (no "]", no IPv6 address inside,
/// more after "]") is refused.
///
/// Returns false for another scheme, an empty authority, or an address
/// holding a control character (CR, LF, NUL, DEL, ...) or a space, which
/// could split the request it would go into; the out parameters are
/// written only when the result is true.
bool parseWsAddress(std::string_view address, bool& secure, Text& host, std::int32_t& port, Text& path,
                    Text& userInfo);
/// The same without the user info.
bool parseWsAddress(std::string_view address, bool& secure, Text& host, std::int32_t& port, Text& path);

/// The port piece's number: GBK full-width digits (Ａ３Ｂ０.. = "０".."９")
/// become ASCII, then leading blanks, an optional sign and the digits count
/// as for atoi; no digits give 0. Values past the 32-bit range saturate.
std::int32_t parsePortPiece(std::string_view piece);

/// The request target that goes on the wire for a parsed path: the
/// fragment left out, and every character outside ASCII as the
/// percent-escapes of its UTF-8 bytes (RFC 3986 §2.1, upper-case digits, as
/// browsers send it). ASCII stays as typed, escapes already there included.
Text requestTarget(std::string_view path);

/// RFC 3986 percent-decoding of UTF-8: "%" and two hex digits become that
/// byte; a "%" without them stays as it is.
std::string percentDecode(std::string_view utf8);

/// An address (UTF-8) fit to be shown: the user info of what looks like
/// "scheme://userinfo@host" replaced by "***", so no password is printed.
/// Any other text comes back unchanged.
std::string maskedAddress(std::string_view utf8);

/// Host and port for a diagnostic (UTF-8): "host:port" ("[::1]:80" for an
/// IPv6 host in brackets), or host 'h:' port 80 when the host is empty or
/// holds a colon itself outside brackets, so that where the host ends is
/// never in doubt.
std::string describeTarget(const Text& host, std::int32_t port);

}  // namespace tw
