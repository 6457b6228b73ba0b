// The search built on the one rule for stepping over a character
// (characterLength, core/text.h).
#include "core/text.h"

#include <cstring>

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

std::size_t TextSearch::find(std::string_view text, std::size_t from) const {
    if (from > text.size()) return std::string_view::npos;
    const std::size_t n = m_needle.size();
    if (n == 0) return from;
    const char last = m_needle.back();
    // The first occurrence at or after pos: each place of the last byte in
    // turn, the bytes before it compared.
    const auto occurrence = [&](std::size_t pos) {
        if (text.size() - pos < n) return std::string_view::npos;
        for (std::size_t end = pos + n - 1; end < text.size(); ++end) {
            const void* hit = std::memchr(text.data() + end, last, text.size() - end);
            if (!hit) break;
            end = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
            const std::size_t start = end + 1 - n;
            if (std::memcmp(text.data() + start, m_needle.data(), n - 1) == 0) return start;
        }
        return std::string_view::npos;
    };
    return firstOnBoundary(text, from, occurrence);
}

}  // namespace tw
