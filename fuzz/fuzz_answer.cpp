// netlib's HTTP answer parser, upgrade verdict and the frames after a 101,
// fed in pieces; the request offered what the program's upgrade offers.
#include "fuzz/receive_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tw::fuzz::checkReceivePath(data, size, netlib::ReceiveProbe::Start::Answer, netlib::ReceiveProbe::kProgramOffer);
    return 0;
}
