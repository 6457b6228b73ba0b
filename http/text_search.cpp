#include "http/text_search.h"

namespace tw::http_detail {

namespace {

bool isLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool isTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Does needle match hay at pos? Case folding applies to single-byte units
// of the needle only; the bytes of a two-byte character compare exactly.
bool matchesAt(std::string_view hay, std::size_t pos, std::string_view needle, bool ignoreCase) {
    if (hay.size() - pos < needle.size()) return false;
    if (!ignoreCase) return hay.compare(pos, needle.size(), needle) == 0;
    for (std::size_t j = 0; j < needle.size();) {
        std::size_t n = unitLength(needle, j);
        if (n == 2) {
            if (hay[pos + j] != needle[j] || hay[pos + j + 1] != needle[j + 1]) return false;
        } else if (fold(static_cast<unsigned char>(hay[pos + j])) !=
                   fold(static_cast<unsigned char>(needle[j]))) {
            return false;
        }
        j += n;
    }
    return true;
}

}  // namespace

std::size_t unitLength(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return 0;
    if (pos + 1 < s.size() && isLead(static_cast<unsigned char>(s[pos])) &&
        isTrail(static_cast<unsigned char>(s[pos + 1])))
        return 2;
    return 1;
}

std::size_t findText(std::string_view hay, std::string_view needle, std::size_t from, bool ignoreCase) {
    if (from > hay.size()) return std::string_view::npos;
    if (needle.empty()) return from;
    for (std::size_t pos = from; pos + needle.size() <= hay.size(); pos += unitLength(hay, pos)) {
        if (matchesAt(hay, pos, needle, ignoreCase)) return pos;
    }
    return std::string_view::npos;
}

Text replaceAll(std::string_view text, std::string_view what, std::string_view with, bool ignoreCase) {
    if (what.empty()) return Text(text);
    Text out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = findText(text, what, pos, ignoreCase);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(with);
        pos = hit + what.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::vector<Text> splitText(std::string_view text, std::string_view separator) {
    std::vector<Text> pieces;
    if (text.empty()) return pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = findText(text, separator, pos);
        if (hit == std::string_view::npos) break;
        pieces.emplace_back(text.substr(pos, hit - pos));
        pos = hit + separator.size();
    }
    if (pos < text.size()) pieces.emplace_back(text.substr(pos));
    return pieces;
}

Text trimSpaces(std::string_view s) {
    auto isSpaceAt = [&](std::size_t pos, std::size_t n) {
        return (n == 1 && s[pos] == ' ') || (n == 2 && s[pos] == '\xA1' && s[pos + 1] == '\xA1');
    };
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t n = unitLength(s, begin);
        if (!isSpaceAt(begin, n)) break;
        begin += n;
    }
    // Walk the rest unit by unit so that a trailing "A1 A1" that is really
    // the trail of one character and the lead of the next is not taken.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < s.size();) {
        std::size_t n = unitLength(s, pos);
        if (!isSpaceAt(pos, n)) end = pos + n;
        pos += n;
    }
    return Text(s.substr(begin, end - begin));
}

}  // namespace tw::http_detail
