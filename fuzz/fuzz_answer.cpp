// netlib's HTTP answer parser (and the frames after a 101), fed in pieces.
#include "fuzz/receive_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tw::fuzz::checkReceivePath(data, size, false);
    return 0;
}
