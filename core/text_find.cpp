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

}  // namespace

std::size_t findText(std::string_view text, std::string_view needle, std::size_t from, bool ignoreCase) {
    if (from > text.size()) return std::string_view::npos;
    if (needle.empty()) return from;
    if (ignoreCase) {
        for (std::size_t pos = from; pos + needle.size() <= text.size(); pos += characterLength(text, pos))
            if (foldedMatchAt(text, pos, needle)) return pos;
        return std::string_view::npos;
    }
    // Each occurrence in turn; the character boundaries are stepped over
    // once, up to the occurrence looked at.
    std::size_t boundary = from;
    for (std::size_t pos = text.find(needle, from); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) {
        while (boundary < pos) boundary += characterLength(text, boundary);
        if (boundary == pos) return pos;
    }
    return std::string_view::npos;
}

}  // namespace tw
