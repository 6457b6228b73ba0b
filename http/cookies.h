// Cookie strings: the cookies a response sets, cutting text between two
// markers, and merging a new cookie string into an old one so that one text
// variable works as a cookie jar across requests.
//
// A cookie string is pieces name=value joined by "; ", as a browser sends
// them. All texts are GBK byte strings; comparisons are exact byte
// comparisons unless a flag says otherwise.
//
// Thread safety: pure functions.
#pragma once

#include "core/text.h"

namespace tw {

/// "#引号" (GBK). Inside a marker given to textBetween it stands for one
/// double quote, so that callers can write markers containing quotes.
extern const Text QUOTE_TOKEN;

/// The cookie string of the Set-Cookie lines of a response header block
/// (lines separated by CR LF): each cookie's name=value, attributes cut off,
/// in the order of the lines. Only lines named exactly "Set-Cookie" count.
Text collectResponseCookies(const Text& headerBlock);

/// The text between the first `left` found from the 1-based byte position
/// `start` (below 1 counts as 1) and the first `right` after it; empty when
/// either marker is missing. QUOTE_TOKEN in a marker means '"'.
Text textBetween(const Text& text, const Text& left, const Text& right, int start = 1,
                 bool ignoreCase = false);

/// Merges newCookies into oldCookies: the new pieces first, then the old
/// pieces whose names the new string does not set, without pieces ending in
/// "=deleted" and without exact repeats. Both variables change: newCookies
/// is trimmed (a final ";" gets a space), oldCookies receives the result,
/// which is also returned.
Text mergeCookies(Text& oldCookies, Text& newCookies);

/// The name of a cookie piece: the text before its first "=", trimmed, or
/// the whole piece trimmed when it has no "=".
Text cookieName(const Text& piece);

/// The text with every piece (split at `separator`) that already came
/// earlier removed.
Text removeDuplicateParts(const Text& text, const Text& separator);

}  // namespace tw
