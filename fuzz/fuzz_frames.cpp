// netlib's WebSocket frame decoder, fed in pieces.
#include "fuzz/receive_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tw::fuzz::checkReceivePath(data, size, true);
    return 0;
}
