// Header-block texts: lines of "name: value" separated by CR LF.
//
// Thread safety: pure functions.
#pragma once

#include "core/text.h"

namespace tw {

/// The block with every header name capitalised word by word
/// (content-type -> Content-Type; letters after the first of each word keep
/// their case). Lines without ":" are dropped, so are empty lines; the
/// result has no trailing CR LF.
Text normaliseHeaderNames(const Text& block);

/// The text with its first byte upper-cased when it is an ASCII a-z.
Text capitaliseFirst(const Text& text);

/// The part of a line before its first ":", trimmed of ASCII spaces and
/// GBK full-width spaces; empty when the line has no ":".
Text headerLineName(const Text& line);

/// The part of a line after its first ":", trimmed like headerLineName;
/// empty when the line has no ":".
Text headerLineValue(const Text& line);

}  // namespace tw
