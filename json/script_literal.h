// Script string literals: how a text goes into a statement as data.
#pragma once

#include <string>
#include <string_view>

namespace tw::json {

/// The body of a single-quoted script string literal whose value is exactly
/// the given UTF-8 text. Escaped: backslash, apostrophe, double quote, CR,
/// LF (the script's short escapes), U+2028 and U+2029 (line terminators that
/// would end the literal), NUL. Bytes that are not well-formed UTF-8 become
/// U+FFFD, so that no stray byte can swallow the closing quote. Everything
/// else is copied as it is.
std::string scriptStringBody(std::string_view utf8);

}  // namespace tw::json
