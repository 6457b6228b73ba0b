/*
 * Builds the HTTP request that opens a WebSocket connection and reports netlib's verdict on it. On
 * connection ready, a fresh key and the session's address fill the header template, the text is
 * cut into name and value pairs, credentials from the address are added, and the session's
 * handshake settings are applied last so that they win. The upgrade callback then marks the
 * session upgraded and hands status, headers and subprotocol to observers before the hooks run.
 * Connections share no mutable state here except the atomic counter that goes into each key's
 * seed.
 */
#include "ws/handshake.h"

#include <atomic>
#include <chrono>
#include <random>
#include <string>

#include "core/base64.h"
#include "ws/address.h"
#include "ws/diagnostics.h"
#include "ws/session.h"

namespace tw {

namespace {

// Edits text in place, left to right. The placeholder must not be empty: find would match at every
// position and the loop would not end.
void replaceAll(Text& text, std::string_view placeholder, const Text& value) {
    std::size_t pos = 0;
    while ((pos = text.find(placeholder, pos)) != Text::npos) {
        text.replace(pos, placeholder.size(), value);
        pos += value.size();  // never rescan what was put in
    }
}

// Atomic because handshakes of different connections may run on different threads. It wraps after
// 2^32 calls, which only repeats a seed word.
std::atomic<std::uint32_t> g_reseedCounter{0};

// Folds only ASCII A to Z, so the result does not depend on the locale and bytes above 0x7F must
// match exactly.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Changes the first header of that name and keeps its position and spelling: putting "user-agent"
// over "User-Agent" leaves the template's capitals. A second header of the same name would stay as
// it was.
void putHeader(HeaderList& headers, const Text& name, const Text& value) {
    for (auto& [n, v] : headers) {
        if (sameName(n, name)) {
            v = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

}  // namespace

Text hostPlaceholder(const Text& host, std::int32_t port) {
    if (port == 80 || port == 443) return host;
    return host + ":" + std::to_string(port);
}

Text originPlaceholder(bool secure, const Text& host) { return (secure ? "https://" : "http://") + host; }

PlaceholderValues placeholderValues(const ws::Session& session, Text securityKey) {
    // The order must follow the members of PlaceholderValues: all four are Text, so two swapped
    // values would still compile.
    return PlaceholderValues{hostPlaceholder(session.wsHost, session.wsPort), Text(BROWSER_USER_AGENT),
                             std::move(securityKey), originPlaceholder(session.wsSecure, session.wsHost)};
}

Text fillPlaceholders(std::string_view templ, const PlaceholderValues& values) {
    Text text(templ);
    replaceAll(text, "[Host]", values.host);
    replaceAll(text, "[UA]", values.userAgent);
    replaceAll(text, "[securityKey]", values.securityKey);
    replaceAll(text, "[Origin]", values.origin);
    return text;
}

HeaderList splitHeaderBlock(std::string_view filled) {
    HeaderList headers;
    std::size_t start = 0;
    // The blank line that ends the block has no ": " and so yields no pair. For a last line
    // without CR LF, end is the size and start moves past it, which ends the loop.
    while (start < filled.size()) {
        std::size_t end = filled.find("\r\n", start);
        if (end == std::string_view::npos) end = filled.size();
        const std::string_view line = filled.substr(start, end - start);
        const std::size_t sep = line.find(": ");
        // A value needs at least one character: "A: b" has sep 1 and size 4, so 3 < 4 keeps it,
        // while "A: " has size 3 and is dropped.
        if (sep != std::string_view::npos && sep + 2 < line.size())
            headers.emplace_back(Text(line.substr(0, sep)), Text(line.substr(sep + 2)));
        start = end + 2;
    }
    return headers;
}

Text makeSecurityKey() {
    const auto tick = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    // Two calls within the same millisecond get the same tick; the counter still gives them
    // different seeds. Relaxed order is enough, as only the distinct value matters and no other
    // data depends on it.
    const std::uint32_t counter = g_reseedCounter.fetch_add(1, std::memory_order_relaxed);
    std::seed_seq seed{static_cast<std::uint32_t>(tick), static_cast<std::uint32_t>(tick >> 32), counter};
    std::mt19937 generator(seed);
    Bytes key(16);
    for (auto& b : key) b = static_cast<std::uint8_t>(generator() % 128);
    return base64Encode(key);
}

// The steps run from the specific settings to the free headers, so an extra header named "Origin"
// overrides shape.origin, and an extra Sec-WebSocket-Extensions header comes back even with
// noCompression set.
void shapeUpgradeHeaders(HeaderList& headers, const ws::HandshakeShape& shape) {
    if (shape.userAgent) putHeader(headers, "User-Agent", *shape.userAgent);
    if (shape.origin) putHeader(headers, "Origin", *shape.origin);
    if (shape.noCompression)
        std::erase_if(headers, [](const HeaderPair& h) { return sameName(h.first, "Sec-WebSocket-Extensions"); });
    if (!shape.protocols.empty()) {
        Text list;
        // The separator is chosen before the append, while list is still empty for the first name:
        // "a" and "b" give "a, b".
        for (const Text& p : shape.protocols) list += (list.empty() ? "" : ", ") + p;
        putHeader(headers, "Sec-WebSocket-Protocol", list);
    }
    for (const auto& [name, value] : shape.headers) putHeader(headers, name, value);
}

Text basicAuthorization(std::string_view userInfo) {
    const std::string utf8 = gbkToUtf8(userInfo);
    // The colon is looked for before percent-decoding, so an escaped one stays part of the user:
    // "a%3Ab:c" splits into "a%3Ab" and "c" and gives the credentials "a:b:c". Without a colon,
    // substr up to npos takes the whole text as the user.
    const std::size_t colon = utf8.find(':');
    std::string credentials = percentDecode(std::string_view(utf8).substr(0, colon)) + ":";
    if (colon != std::string::npos) credentials += percentDecode(std::string_view(utf8).substr(colon + 1));
    return "Basic " + base64Encode(credentials);
}

HeaderList buildUpgradeHeaders(const ws::Session& session, const Text& securityKey) {
    HeaderList headers =
        splitHeaderBlock(fillPlaceholders(UPGRADE_HEADER_TEMPLATE, placeholderValues(session, securityKey)));
    if (!session.wsUserInfo.empty()) headers.emplace_back("Authorization", basicAuthorization(session.wsUserInfo));
    shapeUpgradeHeaders(headers, session.handshake);
    return headers;
}

En_HP_HandleResult onWsHandShake(void* user, HP_HttpClient sender, HP_CONNID /*id*/) {
    auto& session = *static_cast<ws::Session*>(user);
    static const Text kGet = "GET";
    using Stage = ws::Handshake::Stage;
    session.tell([](ws::ConnectionObserver& o) { o.handshake({Stage::Sending}); });
    const HeaderList headers = buildUpgradeHeaders(session, makeSecurityKey());
    // The key goes only into these headers; nothing here keeps it for a later comparison with the
    // server's answer.
    if (!session.clientWrapper.sendRequest(sender, kGet, requestTarget(session.wsPath), headers)) {
        session.tell([](ws::ConnectionObserver& o) { o.handshake({Stage::Refused}); });
        return HR_ERROR;
    }
    return HR_OK;
}

En_HP_HandleResult onWsUpgrade(void* user, HP_HttpClient sender, HP_CONNID /*id*/, En_HP_HttpUpgradeType type) {
    auto& session = *static_cast<ws::Session*>(user);
    if (type == HUT_WEB_SOCKET) {
        // Set before any observer or hook is called, so that code they run already finds the
        // session upgraded.
        session.upgraded.store(true);
        const std::string protocol = gbkToUtf8(session.clientWrapper.getHeader(sender, "Sec-WebSocket-Protocol"));
        ws::UpgradeAnswer answer;
        answer.status = session.clientWrapper.getStatusCode(sender);
        HeaderList headers;
        // When the headers cannot be read, the answer still goes out with its status and an empty
        // list. Names and values are converted from GBK, so observers receive UTF-8.
        if (session.clientWrapper.getAllHeaders(sender, headers))
            for (const auto& [name, value] : headers) answer.headers.emplace_back(gbkToUtf8(name), gbkToUtf8(value));
        session.tell([&](ws::ConnectionObserver& o) { o.upgradeAnswer(answer); });
        session.tell([&](ws::ConnectionObserver& o) { o.upgraded(protocol); });
        if (session.upgradedHook) session.upgradedHook(session.wsAddress);
        // Comes last, after the observers and upgradedHook have run. Hooks are optional, so each
        // is tested before its call.
        if (session.liveMode.load() == ws::LiveMode::Bilibili && session.liveJoinHook) session.liveJoinHook(sender);
    } else {
        session.tell([&](ws::ConnectionObserver& o) { o.upgradedToOther({static_cast<int>(type)}); });
    }
    return HR_OK;
}

}  // namespace tw
