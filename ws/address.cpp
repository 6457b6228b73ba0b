#include "ws/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace tw {

namespace {

constexpr std::string_view kSecurePrefix = "wss://";
constexpr std::string_view kPlainPrefix = "ws://";

// Position of the first character of `stops` at or after `from` that is a
// character of its own (never a byte inside a longer character: a GBK trail
// byte may be '@'); npos when there is none.
std::size_t findFirstOf(std::string_view s, std::string_view stops, std::size_t from) {
    for (std::size_t i = from; i < s.size(); i += characterLength(s, i))
        if (stops.find(s[i]) != std::string_view::npos) return i;
    return std::string_view::npos;
}

// The same for the last one.
std::size_t findLast(std::string_view s, char c) {
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i < s.size(); i += characterLength(s, i))
        if (s[i] == c) found = i;
    return found;
}

// Pieces between colons; the empty piece after a final colon is dropped.
std::vector<std::string_view> splitAtColons(std::string_view s) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = s.find(':', start);
        if (colon == std::string_view::npos) {
            if (start < s.size()) pieces.push_back(s.substr(start));
            return pieces;
        }
        pieces.push_back(s.substr(start, colon - start));
        start = colon + 1;
    }
}

bool isAtoiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A control character (CR and LF among them) or a space would end the
// request line or split it into header lines on the wire. Bytes of two- and
// four-byte characters are never below 0x30, so a byte test is enough.
bool holdsControlOrSpace(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7F;
    });
}

// "[v6]" or "[v6]:port", the form RFC 3986 gives an IPv6 host. The host
// keeps its brackets, which the Host and Origin lines need.
bool splitBracketed(std::string_view authority, bool secure, Text& host, std::int32_t& port) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    const std::string inner(authority.substr(1, close - 1));
    in6_addr parsed{};
    if (inet_pton(AF_INET6, inner.c_str(), &parsed) != 1) return false;
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    host.assign(authority.substr(0, close + 1));
    port = rest.size() > 1 ? parsePortPiece(rest.substr(1)) : (secure ? 443 : 80);
    return true;
}

}  // namespace

std::int32_t parsePortPiece(std::string_view piece) {
    // Full-width digits (A3 B0-B9) to ASCII first; other characters stay
    // whole.
    std::string ascii;
    ascii.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size();) {
        const std::size_t n = characterLength(piece, i);
        const auto t = static_cast<unsigned char>(piece[i + n - 1]);
        if (n == 2 && piece[i] == '\xA3' && t >= 0xB0 && t <= 0xB9)
            ascii.push_back(static_cast<char>('0' + (t - 0xB0)));
        else
            ascii.append(piece.substr(i, n));
        i += n;
    }

    std::size_t i = 0;
    while (i < ascii.size() && isAtoiSpace(ascii[i])) ++i;
    bool negative = false;
    if (i < ascii.size() && (ascii[i] == '+' || ascii[i] == '-')) negative = ascii[i++] == '-';
    // Accumulate as a magnitude and saturate: atoi's overflow is undefined,
    // here it stops at the 32-bit limits.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (; i < ascii.size() && ascii[i] >= '0' && ascii[i] <= '9'; ++i) {
        value = value * 10 + (ascii[i] - '0');
        if (value > kLimit) value = kLimit;
    }
    if (negative) return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(value >= kLimit ? kLimit - 1 : value);
}

namespace {

// Host and port from the authority without its user info. (The one place
// that reads the host's form: an IPv6 literal in brackets would go here.)
void splitHostAndPort(std::string_view hostPort, bool secure, Text& host, std::int32_t& port) {
    const auto pieces = splitAtColons(hostPort);
    if (pieces.size() >= 2) {
        host.assign(pieces[0]);
        port = parsePortPiece(pieces[1]);
    } else {
        host.assign(hostPort);
        port = secure ? 443 : 80;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool parseWsAddress(std::string_view address, bool& secure, Text& host, std::int32_t& port, Text& path,
                    Text& userInfo) {
    bool isSecure;
    std::size_t prefix;
    if (address.starts_with(kSecurePrefix)) {
        isSecure = true;
        prefix = kSecurePrefix.size();
    } else if (address.starts_with(kPlainPrefix)) {
        isSecure = false;
        prefix = kPlainPrefix.size();
    } else {
        return false;
    }
    if (holdsControlOrSpace(address)) return false;

    const std::size_t end = findFirstOf(address, "/?#", prefix);
    std::string_view authority = address.substr(prefix, end == std::string_view::npos ? address.npos : end - prefix);
    const std::string_view rest = end == std::string_view::npos ? std::string_view{} : address.substr(end);
    if (authority.empty()) return false;

    const std::size_t at = findLast(authority, '@');
    const std::string_view info = at == std::string_view::npos ? std::string_view{} : authority.substr(0, at);
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);

    if (authority.starts_with("[")) {
        Text bracketed;
        std::int32_t bracketedPort = 0;
        if (!splitBracketed(authority, isSecure, bracketed, bracketedPort)) return false;
        host = std::move(bracketed);
        port = bracketedPort;
    } else {
        splitHostAndPort(authority, isSecure, host, port);
    }
    secure = isSecure;
    if (rest.starts_with("/"))
        path.assign(rest);
    else
        path.assign("/").append(rest);
    userInfo.assign(info);
    return true;
}

bool parseWsAddress(std::string_view address, bool& secure, Text& host, std::int32_t& port, Text& path) {
    Text userInfo;
    return parseWsAddress(address, secure, host, port, path, userInfo);
}

Text requestTarget(std::string_view path) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::string utf8 = gbkToUtf8(path);
    const std::string_view sent = std::string_view(utf8).substr(0, utf8.find('#'));
    Text target;
    target.reserve(sent.size());
    for (char c : sent) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            target.push_back(c);
        } else {
            target.push_back('%');
            target.push_back(kDigits[b >> 4]);
            target.push_back(kDigits[b & 0xF]);
        }
    }
    return target;
}

std::string percentDecode(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '%' && i + 2 < utf8.size() && hexValue(utf8[i + 1]) >= 0 && hexValue(utf8[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(utf8[i + 1]) << 4 | hexValue(utf8[i + 2])));
            i += 2;
        } else {
            out.push_back(utf8[i]);
        }
    }
    return out;
}

std::string maskedAddress(std::string_view utf8) {
    const std::size_t scheme = utf8.find("://");
    if (scheme == std::string_view::npos) return std::string(utf8);
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(utf8.find_first_of("/?#", start), utf8.size());
    const std::size_t at = utf8.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(utf8);
    std::string out(utf8.substr(0, start));
    out += "***";
    out += utf8.substr(start + at);
    return out;
}

std::string describeTarget(const Text& host, std::int32_t port) {
    const std::string utf8 = gbkToUtf8(host);
    const bool bracketed = utf8.starts_with("[") && utf8.ends_with("]");  // an IPv6 address, unambiguous
    if (utf8.empty() || (!bracketed && utf8.find(':') != std::string::npos))
        return "host '" + utf8 + "' port " + std::to_string(port);
    return utf8 + ":" + std::to_string(port);
}

}  // namespace tw
