// The opening handshake: the upgrade request sent when netlib reports the
// connection ready, and netlib's upgrade verdict.
//
// Threads: onWsHandShake runs on the window thread inside a synchronous
// start for ws://, on the client's worker thread for wss:// (after TLS);
// onWsUpgrade runs on the worker thread. Both only read the connection
// state of the context and take no lock on the client.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text.h"
#include "net/client_wrapper.h"
#include "netlib/hp_netlib.h"

namespace tw {

namespace ws {
struct Session;
struct HandshakeShape;
}

/// Eleven header lines, each ended by CR LF, then an empty line: 300 bytes.
inline constexpr std::string_view UPGRADE_HEADER_TEMPLATE =
    "Host: [Host]\r\n"
    "Connection: Upgrade\r\n"
    "Pragma: no-cache\r\n"
    "Cache-Control: no-cache\r\n"
    "User-Agent: [UA]\r\n"
    "Upgrade: websocket\r\n"
    "Origin: [Origin]\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "Accept-Language: zh-CN,zh;q=0.9\r\n"
    "Sec-WebSocket-Key: [securityKey]\r\n"
    "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
    "\r\n";
static_assert(UPGRADE_HEADER_TEMPLATE.size() == 300);

inline constexpr std::string_view BROWSER_USER_AGENT =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/70.0.3538.25 "
    "Safari/537.36 Core/1.70.3742.400 QQBrowser/10.5.3866.400";
static_assert(BROWSER_USER_AGENT.size() == 151);

/// What the four placeholders of the template stand for on one connection.
struct PlaceholderValues {
    Text host;         // [Host]
    Text userAgent;    // [UA]
    Text securityKey;  // [securityKey]
    Text origin;       // [Origin]
};

/// [Host]: the host, then ":" and the port unless the port is 80 or 443
/// (whatever the scheme).
Text hostPlaceholder(const Text& host, std::int32_t port);
/// [Origin]: "https://" or "http://" and the host; never a port.
Text originPlaceholder(bool secure, const Text& host);
/// The values for the context's connection state, with the given key.
PlaceholderValues placeholderValues(const ws::Session& session, Text securityKey);

/// Replaces every "[Host]", then every "[UA]", "[securityKey]" and
/// "[Origin]" (case-sensitive). Text put in by one replacement is not
/// searched again by the same replacement.
Text fillPlaceholders(std::string_view templ, const PlaceholderValues& values);

/// Cuts a header block at CR LF into (name, value) pairs split at the first
/// ": "; lines without ": " or with nothing after it are skipped.
HeaderList splitHeaderBlock(std::string_view filled);

/// A fresh Sec-WebSocket-Key: 16 values below 0x80 from a generator reseeded
/// at every call (millisecond tick and a counter), Base64: 24 characters
/// ending in "==".
Text makeSecurityKey();

/// Applies what the user asked for (session.handshake) to the template's
/// pairs: the User-Agent and Origin values, no Sec-WebSocket-Extensions
/// line, the subprotocols as a Sec-WebSocket-Protocol line, then each extra
/// header, which replaces the value of a header of the same name (ignoring
/// case) where it stands or else goes last. Nothing given: unchanged.
void shapeUpgradeHeaders(HeaderList& headers, const ws::HandshakeShape& shape);

/// The Authorization value for an address's user info (as typed):
/// "Basic " and the Base64 of user ":" password (RFC 7617), each
/// percent-decoded, in UTF-8. A user info without ":" is a user with an
/// empty password.
Text basicAuthorization(std::string_view userInfo);

/// The header pairs of the upgrade request for the context's state: the
/// template's eleven, then Authorization when the address has user info,
/// shaped by session.handshake (so that a header the user gives replaces
/// the Authorization made from the address).
HeaderList buildUpgradeHeaders(const ws::Session& session, const Text& securityKey);

/// Connection ready: observers hear handshake(Sending), then GET goes out
/// with the request target of wsPath (requestTarget: no fragment, UTF-8
/// escapes) and the header pairs. HR_ERROR (after handshake(Refused)) when
/// netlib refuses it.
En_HP_HandleResult onWsHandShake(void* user, HP_HttpClient sender, HP_CONNID id);

/// Upgrade verdict: observers hear upgraded() with the subprotocol chosen
/// for a WebSocket upgrade (then session.upgradedHook and, in
/// LiveMode::Bilibili, the live monitor's join hook), else upgradedToOther().
/// HR_OK.
En_HP_HandleResult onWsUpgrade(void* user, HP_HttpClient sender, HP_CONNID id, En_HP_HttpUpgradeType type);

}  // namespace tw
