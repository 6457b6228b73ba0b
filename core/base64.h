// Standard Base64 (RFC 4648 alphabet, "=" fill, no line breaks), over
// OpenSSL's encoder.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <string_view>

#include "core/text.h"

namespace tw {

Text base64Encode(const Bytes& data);
Text base64Encode(std::string_view data);

}  // namespace tw
