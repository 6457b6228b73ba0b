// Text helpers for the HTTP texts, on the search of core/text.h
// (tw::findText): a marker is only found where a character starts, never
// inside one (a trail byte can be an ASCII letter: "\xB0\x41" is one
// character, not "\xB0" and "A"). Ignoring case folds ASCII letters only.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace tw::http_detail {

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
