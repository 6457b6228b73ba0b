// The upgrade verdict: whether a 101 answer makes the connection a WebSocket
// (RFC 6455 4.1: Upgrade, Connection and a Sec-WebSocket-Accept that matches
// the key sent), and what its Sec-WebSocket-Extensions accepted of the offer
// (RFC 7692 7: permessage-deflate and its four parameters, nothing else).
//
// Thread safety: pure functions over their arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "netlib/detail/text.h"

namespace netlib::detail {

/// What the last upgrade request offered: its Sec-WebSocket-Key and its
/// Sec-WebSocket-Extensions values (several lines joined by ", ").
struct UpgradeOffer {
    std::string key;
    std::string extensions;
};

/// permessage-deflate as the server's answer set it up.
struct DeflateParams {
    int serverMaxWindowBits = 15;  // the window the server compresses with
    bool serverNoContextTakeover = false;
    int clientMaxWindowBits = 15;  // the window it allows for what we send (we send uncompressed)
    bool clientNoContextTakeover = false;
    bool operator==(const DeflateParams&) const = default;
};

/// The answer's Sec-WebSocket-Extensions judged against the offer.
struct ExtensionVerdict {
    bool ok = true;                        // false: the upgrade fails
    std::optional<DeflateParams> deflate;  // accepted, with its parameters
    std::string why;                       // what was wrong, when !ok
};

/// offered: the request's Sec-WebSocket-Extensions; answered: the answer's
/// (joined as for the offer; empty when it had none).
ExtensionVerdict judgeExtensions(std::string_view offered, std::string_view answered);

struct UpgradeVerdict {
    bool webSocket = false;
    std::optional<DeflateParams> deflate;
};

/// The verdict on an answer with this status and these header fields.
UpgradeVerdict judgeUpgrade(int status, const Fields& fields, const UpgradeOffer& offer);

/// Sec-WebSocket-Accept for a key: base64 of SHA-1 of key + the RFC's GUID
/// (empty if OpenSSL fails).
std::string websocketAccept(std::string_view key);

/// Every value of the fields named name, joined by ", ".
std::string joinedValues(const Fields& fields, std::string_view name);

}  // namespace netlib::detail
