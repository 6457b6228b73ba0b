/*
 * Decides how a connection gets to its server: directly or through an HTTP proxy, and where a
 * redirect leads. chooseProxy is the entry for proxies; under the environment setting it finds a
 * variable, after the no_proxy list has had its say, and parses its value into a ProxyUrl.
 * redirectTarget works separately and resolves a Location against the address just used. The
 * functions keep no state: they report failure by returning false with an error text and write
 * their result only on success, except that chooseProxy clears its proxy first.
 */
#include "ws/reach.h"

#include <arpa/inet.h>

#include <algorithm>

#include "core/base64.h"

namespace tw::ws {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test must come first: std::equal is given no end for b and would read past a shorter
// one.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Returns a view into the caller's characters, so it is valid only as long as they are. Only
// spaces and tabs go; CR and LF stay.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An incomplete or invalid escape is kept as typed: "%41" becomes "A", while "%4" and "%zz" stay.
// The result may hold any byte, control characters included, so callers must check it after
// decoding.
std::string percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Expects the address without brackets; inet_pton refuses "[::1]". It also needs a terminated
// string, hence std::string and not a view.
bool isIpv6(const std::string& host) {
    in6_addr a{};
    return inet_pton(AF_INET6, host.c_str(), &a) == 1;
}

bool isIpAddress(const std::string& host) {
    in_addr a{};
    return isIpv6(host) || inet_pton(AF_INET, host.c_str(), &a) == 1;
}

std::string withoutBrackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
    return std::string(host);
}

}  // namespace

// The brackets keep the port apart from the address's own colons: "::1" with port 1080 gives
// "[::1]:1080".
std::string ProxyUrl::authority() const {
    return (isIpv6(host) ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ProxyUrl::authorization() const {
    if (!user) return {};
    return "Basic " + base64Encode(*user + ":" + password);
}

// Everything is gathered in out and moved to proxy at the end, so a refused text leaves the
// caller's proxy untouched.
bool parseProxyUrl(std::string_view text, ProxyUrl& proxy, std::string& error) {
    std::string_view rest = trim(text);
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) {
        if (!sameText(rest.substr(0, scheme), "http")) {
            error = "only http:// proxies are supported, not " + std::string(rest.substr(0, scheme)) + "://";
            return false;
        }
        rest.remove_prefix(scheme + 3);
    }
    // The cut comes before the user info is split off, so a "/", "?" or "#" in a password has to
    // be written percent-encoded.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    ProxyUrl out;
    // The last "@" ends the user info and the first ":" inside it ends the user. "u:p@ss@h:8080"
    // gives user "u", password "p@ss", host "h" and port 8080.
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view info = rest.substr(0, at);
        const std::size_t colon = info.find(':');
        out.user = percentDecoded(info.substr(0, colon));
        if (colon != std::string_view::npos) out.password = percentDecoded(info.substr(colon + 1));
        rest.remove_prefix(at + 1);
    }
    std::string_view portText;
    if (rest.starts_with("[")) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            error = "the proxy's IPv6 address lacks its ']'";
            return false;
        }
        out.host = std::string(rest.substr(1, close - 1));
        if (!isIpv6(out.host)) {
            error = "not an IPv6 address in the proxy's brackets";
            return false;
        }
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            error = "the proxy's address goes on after ']'";
            return false;
        }
        if (!after.empty()) portText = after.substr(1);
    } else {
        // Without a colon, rfind gives npos, the whole rest is the host and the port keeps its
        // default. "h:" leaves portText empty and keeps the default as well.
        const std::size_t colon = rest.rfind(':');
        out.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) portText = rest.substr(colon + 1);
    }
    if (out.host.empty()) {
        error = "the proxy has no host";
        return false;
    }
    // A colon is accepted only in a host that is a valid IPv6 address. An unbracketed "fe80::1"
    // was split at its last colon into "fe80:" and "1", and is refused here.
    if (out.host.find_first_of(isIpv6(out.host) ? " \t\r\n@" : " \t\r\n:@") != std::string::npos) {
        error = "not a proxy host name: " + out.host;
        return false;
    }
    if (!portText.empty()) {
        unsigned long port = 0;
        for (char c : portText) {
            // Testing port before the next digit is added stops long input early: the value never
            // exceeds 655359, so it cannot overflow however many digits follow. The exact range is
            // checked after the loop.
            if (c < '0' || c > '9' || port > 65535) {
                error = "not a proxy port: " + std::string(portText);
                return false;
            }
            port = port * 10 + static_cast<unsigned long>(c - '0');
        }
        if (port == 0 || port > 65535) {
            error = "not a proxy port: " + std::string(portText);
            return false;
        }
        out.port = static_cast<std::uint16_t>(port);
    }
    // Checked on the decoded values, since "%0D%0A" turns into a line break only then. The message
    // leaves out the values so that the password is not shown.
    if ((out.user && out.user->find_first_of("\r\n") != std::string::npos) ||
        out.password.find_first_of("\r\n") != std::string::npos) {
        error = "the proxy's user or password holds CR or LF";
        return false;
    }
    proxy = std::move(out);
    return true;
}

// With the entry "example.com", the host "a.example.com" matches because the character before the
// suffix, at index 13 - 11 - 1 = 1, is a dot; "badexample.com" has a "d" there and does not.
bool noProxyMatches(std::string_view noProxy, std::string_view hostIn) {
    const std::string host = withoutBrackets(hostIn);
    // The star counts only when it is the whole list; within a longer list it is compared as
    // ordinary text.
    if (trim(noProxy) == "*") return true;
    while (!noProxy.empty()) {
        const std::size_t comma = noProxy.find(',');
        std::string entry = withoutBrackets(trim(noProxy.substr(0, comma)));
        noProxy = comma == std::string_view::npos ? std::string_view{} : noProxy.substr(comma + 1);
        if (entry.starts_with(".")) entry.erase(0, 1);
        // Empty entries come from ",," or a lone dot. Without this skip, an empty suffix would
        // match a host name that ends in a dot.
        if (entry.empty()) continue;
        if (sameText(host, entry)) return true;
        // A domain suffix at a label boundary; an address only as a whole.
        if (!isIpAddress(host) && host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
            sameText(std::string_view(host).substr(host.size() - entry.size()), entry))
            return true;
    }
    return false;
}

// The environment is read only through getEnv, which must hold a callable. name is written only
// when a proxy value is returned.
std::optional<std::string> proxyFromEnvironment(bool secure, std::string_view host, std::string& name,
                                                const std::function<const char*(const char*)>& getEnv) {
    // Copies the value at once, so nothing here depends on how long getEnv's pointer stays valid.
    const auto value = [&](const char* variable) -> std::optional<std::string> {
        const char* v = getEnv(variable);
        if (!v || !*v) return std::nullopt;
        return std::string(v);
    };
    // An empty no_proxy counts as unset, so NO_PROXY is then consulted.
    const auto noProxy = value("no_proxy") ? value("no_proxy") : value("NO_PROXY");
    if (noProxy && noProxyMatches(*noProxy, host)) return std::nullopt;
    const char* const secureNames[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    const char* const plainNames[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
    if (secure) {
        for (const char* n : secureNames)
            if (auto v = value(n)) {
                name = n;
                return v;
            }
    } else {
        for (const char* n : plainNames)
            if (auto v = value(n)) {
                name = n;
                return v;
            }
    }
    return std::nullopt;
}

bool chooseProxy(const ReachOptions& options, bool secure, std::string_view host, std::optional<ProxyUrl>& proxy,
                 std::string& error, const std::function<const char*(const char*)>& getEnv) {
    // Cleared first, so that the Off setting, an environment without a proxy and a failed parse
    // all leave no proxy from an earlier call.
    proxy.reset();
    switch (options.proxy) {
        case ReachOptions::Proxy::Off: return true;
        // A proxy given by the user is taken as it is; the no_proxy list is consulted only under
        // the Environment setting.
        case ReachOptions::Proxy::Given: proxy = options.givenProxy; return true;
        case ReachOptions::Proxy::Environment: break;
    }
    std::string name;
    const auto value = proxyFromEnvironment(secure, host, name, getEnv);
    if (!value) return true;
    ProxyUrl url;
    std::string why;
    if (!parseProxyUrl(*value, url, why)) {
        // The variable's name goes in front to show where the bad setting is, as in "https_proxy:
        // the proxy has no host".
        error = name + ": " + why;
        return false;
    }
    proxy = std::move(url);
    return true;
}

bool redirectTarget(std::string_view from, std::string_view location, std::string& to, std::string& error) {
    location = trim(location);
    if (location.empty()) {
        error = "an empty Location";
        return false;
    }
    const std::size_t colon = location.find(':');
    const std::size_t firstSlash = location.find('/');
    if (colon != std::string_view::npos && (firstSlash == std::string_view::npos || colon < firstSlash)) {
        const std::string_view scheme = location.substr(0, colon);
        const std::string_view rest = location.substr(colon);
        if (sameText(scheme, "ws") || sameText(scheme, "http")) {
            to = "ws" + std::string(rest);
        } else if (sameText(scheme, "wss") || sameText(scheme, "https")) {
            to = "wss" + std::string(rest);
        } else {
            error = "not a ws, wss, http or https address: " + std::string(location);
            return false;
        }
        return true;
    }
    const std::size_t schemeEnd = from.find("://");
    const std::string_view scheme = from.substr(0, schemeEnd == std::string_view::npos ? 0 : schemeEnd);
    // Must be tested before the single slash below, which would also match "//h/p" and take the
    // host for a path.
    if (location.starts_with("//")) {
        to = std::string(scheme) + ":" + std::string(location);
        return true;
    }
    // The search for the path starts after "://", or the slashes of the scheme would be taken for
    // its start. An address without a path gives npos, which min turns into the full length and so
    // an empty path.
    const std::size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const std::size_t pathStart = std::min(from.find_first_of("/?#", authorityStart), from.size());
    const std::string_view origin = from.substr(0, pathStart);
    if (location.starts_with("/")) {
        to = std::string(origin) + std::string(location);
        return true;
    }
    // Relative to the directory of from's path (RFC 3986 §5.2.3, without
    // removing dot segments, which servers undo themselves).
    std::string_view path = from.substr(pathStart);
    // The query is cut off first, so that a slash inside it cannot pass for the last slash of the
    // path.
    path = path.substr(0, path.find_first_of("?#"));
    const std::size_t lastSlash = path.rfind('/');
    const std::string directory = lastSlash == std::string_view::npos ? "/" : std::string(path.substr(0, lastSlash + 1));
    to = std::string(origin) + (location.starts_with("?") ? std::string(path) : directory) + std::string(location);
    return true;
}

}  // namespace tw::ws
