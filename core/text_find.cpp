// The search built on the one rule for stepping over a character
// (characterLength, core/text.h).
#include "core/text.h"

namespace tw {
namespace {

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Whether needle is at text[pos], ASCII letters that are characters of
// their own compared without regard to case.
bool foldedMatchAt(std::string_view text, std::size_t pos, std::string_view needle) {
    if (text.size() - pos < needle.size()) return false;
    for (std::size_t j = 0; j < needle.size();) {
        const std::size_t n = characterLength(needle, j);
        if (n == 1) {
            if (fold(static_cast<unsigned char>(text[pos + j])) != fold(static_cast<unsigned char>(needle[j])))
                return false;
        } else if (text.compare(pos + j, n, needle, j, n) != 0) {
            return false;
        }
        j += n;
    }
    return true;
}

// The first occurrence that starts on a character boundary, boundaries
// counted from `from`: next(pos) gives the first occurrence at or after pos
// (npos when none). The boundaries are stepped over once, up to the
// occurrence looked at.
template <class Next>
std::size_t firstOnBoundary(std::string_view text, std::size_t from, Next next) {
    std::size_t boundary = from;
    for (std::size_t pos = next(from); pos != std::string_view::npos; pos = next(pos + 1)) {
        while (boundary < pos) boundary += characterLength(text, boundary);
        if (boundary == pos) return pos;
    }
    return std::string_view::npos;
}

}  // namespace

std::size_t findText(std::string_view text, std::string_view needle, std::size_t from, bool ignoreCase) {
    if (from > text.size()) return std::string_view::npos;
    if (needle.empty()) return from;
    if (ignoreCase) {
        for (std::size_t pos = from; pos + needle.size() <= text.size(); pos += characterLength(text, pos))
            if (foldedMatchAt(text, pos, needle)) return pos;
        return std::string_view::npos;
    }
    return firstOnBoundary(text, from, [&](std::size_t pos) { return text.find(needle, pos); });
}

TextSearch::TextSearch(std::string_view needle)
    : m_needle(needle), m_searcher(m_needle.begin(), m_needle.end()) {}

std::size_t TextSearch::find(std::string_view text, std::size_t from) const {
    if (from > text.size()) return std::string_view::npos;
    if (m_needle.empty()) return from;
    return firstOnBoundary(text, from, [&](std::size_t pos) {
        if (pos > text.size()) return std::string_view::npos;
        const auto hit = m_searcher(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end()).first;
        return hit == text.end() ? std::string_view::npos : static_cast<std::size_t>(hit - text.begin());
    });
}

}  // namespace tw
