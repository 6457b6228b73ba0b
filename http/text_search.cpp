#include "http/text_search.h"

namespace tw::http_detail {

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
        std::size_t n = characterLength(s, begin);
        if (!isSpaceAt(begin, n)) break;
        begin += n;
    }
    // Walk the rest unit by unit so that a trailing "A1 A1" that is really
    // the trail of one character and the lead of the next is not taken.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < s.size();) {
        std::size_t n = characterLength(s, pos);
        if (!isSpaceAt(pos, n)) end = pos + n;
        pos += n;
    }
    return Text(s.substr(begin, end - begin));
}

}  // namespace tw::http_detail
