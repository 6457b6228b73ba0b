#include "http/cookies.h"

#include <algorithm>
#include <vector>

#include "http/text_search.h"

namespace tw {

using namespace http_detail;

const Text QUOTE_TOKEN = gbk("#引号");

namespace {
constexpr std::string_view kPieceSeparator = "; ";
constexpr std::string_view kDeletedMark = "=deleted";

// A trimmed cookie string; one that ends in ";" gets a space so that
// splitting at "; " does not keep the semicolon in the last piece.
void tidyCookieString(Text& s) {
    s = trimSpaces(s);
    if (!s.empty() && s.back() == ';') s.push_back(' ');
}
}  // namespace

Text collectResponseCookies(const Text& headerBlock) {
    static constexpr std::string_view kSetCookie = "Set-Cookie";
    static const Text kSetCookieColon = "Set-Cookie:";
    Text result;
    for (const Text& line : splitText(headerBlock, "\r\n")) {
        std::size_t colon = findText(line, ": ");
        if (colon == std::string_view::npos) continue;  // no header name
        if (std::string_view(line).substr(0, colon) != kSetCookie) continue;
        Text value;
        if (containsText(line, ";"))
            value = textBetween(line, kSetCookieColon, ";");
        else
            value = replaceAll(line, kSetCookieColon, "", /*ignoreCase=*/true);
        result += trimSpaces(value);
        result += kPieceSeparator;
    }
    if (endsWith(result, kPieceSeparator)) result.resize(result.size() - kPieceSeparator.size());
    return result;
}

Text textBetween(const Text& text, const Text& left, const Text& right, int start, bool ignoreCase) {
    const Text leftMarker = replaceAll(left, QUOTE_TOKEN, "\"");
    const Text rightMarker = replaceAll(right, QUOTE_TOKEN, "\"");
    std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    std::size_t hit = findText(text, leftMarker, from, ignoreCase);
    if (hit == std::string_view::npos) return {};
    std::size_t contentStart = hit + leftMarker.size();
    std::size_t end = findText(text, rightMarker, contentStart, ignoreCase);
    if (end == std::string_view::npos) return {};
    return text.substr(contentStart, end - contentStart);
}

Text cookieName(const Text& piece) {
    std::size_t eq = findText(piece, "=");
    return trimSpaces(eq == std::string_view::npos ? std::string_view(piece)
                                                    : std::string_view(piece).substr(0, eq));
}

Text mergeCookies(Text& oldCookies, Text& newCookies) {
    tidyCookieString(oldCookies);
    tidyCookieString(newCookies);
    const std::vector<Text> oldPieces = splitText(oldCookies, kPieceSeparator);
    std::vector<Text> merged = splitText(newCookies, kPieceSeparator);
    std::vector<Text> names;
    names.reserve(merged.size() + oldPieces.size());
    for (const Text& p : merged) names.push_back(cookieName(p));
    // merged grows while we go, so of two old pieces with one name only the
    // first is taken.
    for (const Text& p : oldPieces) {
        Text name = cookieName(p);
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        merged.push_back(p);
        names.push_back(std::move(name));
    }
    Text jar;
    for (const Text& p : merged) {
        if (endsWith(p, kDeletedMark)) continue;
        jar += p;
        jar += kPieceSeparator;
    }
    if (!jar.empty()) jar.resize(jar.size() >= 2 ? jar.size() - 2 : 0);
    oldCookies = removeDuplicateParts(jar, Text(kPieceSeparator));
    return oldCookies;
}

Text removeDuplicateParts(const Text& text, const Text& separator) {
    std::vector<Text> seen;
    Text result;
    for (Text& piece : splitText(text, separator)) {
        if (std::find(seen.begin(), seen.end(), piece) != seen.end()) continue;
        result += piece;
        result += separator;
        seen.push_back(std::move(piece));
    }
    result.resize(result.size() >= separator.size() ? result.size() - separator.size() : 0);
    return result;
}

}  // namespace tw
