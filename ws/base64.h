// Standard Base64 (RFC 4648 alphabet, "=" fill, no line breaks).
#pragma once

#include <string_view>

#include "app/text.h"

namespace tw {

Text base64Encode(const Bytes& data);
Text base64Encode(std::string_view data);

}  // namespace tw
