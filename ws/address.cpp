#include "ws/address.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace tw {

namespace {

constexpr std::string_view kSecurePrefix = "wss://";
constexpr std::string_view kPlainPrefix = "ws://";

// Position of the first '/' at or after `from` that is a character of its
// own (never a byte inside a longer character).
std::size_t findSlash(std::string_view s, std::size_t from) { return findText(s, "/", from); }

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

bool parseWsAddress(std::string_view address, bool& secure, Text& host, std::int32_t& port, Text& path) {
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

    const std::size_t slash = findSlash(address, prefix);
    std::string_view authority;
    std::string_view target;
    if (slash != std::string_view::npos) {
        authority = address.substr(prefix, slash - prefix);
        target = address.substr(slash);
    } else {
        authority = address.substr(prefix);
        target = "/";
    }
    if (authority.empty()) return false;

    const auto pieces = splitAtColons(authority);
    secure = isSecure;
    if (pieces.size() >= 2) {
        host.assign(pieces[0]);
        port = parsePortPiece(pieces[1]);
    } else {
        host.assign(authority);
        port = isSecure ? 443 : 80;
    }
    path.assign(target);
    return true;
}

}  // namespace tw
