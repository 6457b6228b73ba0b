// Byte-string search helpers for the HTTP texts (GBK).
//
// Searching steps over GBK two-byte characters as units, so a marker is
// never found across the two bytes of one character (a trail byte can be an
// ASCII letter: "\xB0\x41" is one character, not "\xB0" and "A").
// Ignoring case folds ASCII letters only.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace tw::http_detail {

/// 2 when the bytes at pos form a GBK two-byte character (lead 81-FE, trail
/// 40-7E or 80-FE), otherwise 1; 0 at the end.
std::size_t unitLength(std::string_view s, std::size_t pos);

/// Byte position of the first occurrence of needle that starts on a
/// character boundary, counting boundaries from `from`; npos when there is
/// none or `from` is past the end. An empty needle is found at `from`.
std::size_t findText(std::string_view hay, std::string_view needle, std::size_t from = 0,
                     bool ignoreCase = false);

inline bool containsText(std::string_view hay, std::string_view needle, bool ignoreCase = false) {
    return findText(hay, needle, 0, ignoreCase) != std::string_view::npos;
}

/// Every occurrence of `what` replaced by `with` (left to right, without
/// rescanning the replacement). An empty `what` changes nothing.
Text replaceAll(std::string_view text, std::string_view what, std::string_view with,
                bool ignoreCase = false);

/// The pieces between separators, empty pieces included; a trailing empty
/// piece is dropped and an empty text gives no pieces. An empty separator
/// gives the whole text as one piece.
std::vector<Text> splitText(std::string_view text, std::string_view separator);

/// Removes ASCII spaces and the GBK full-width space (A1 A1) at both ends;
/// tabs, CR and LF stay.
Text trimSpaces(std::string_view s);

inline bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace tw::http_detail
