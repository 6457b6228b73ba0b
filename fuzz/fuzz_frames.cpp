// netlib's WebSocket frame decoder without an extension, fed in pieces.
#include "fuzz/receive_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tw::fuzz::checkReceivePath(data, size, netlib::ReceiveProbe::Start::Frames);
    return 0;
}
