// netlib's frame decoder with permessage-deflate accepted, fed in pieces.
// The first byte picks what the upgrade accepted; the rest is as for the
// other receive-path targets (chunk sizes, then the frames).
#include <iterator>

#include "fuzz/receive_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kAccepted[] = {
        "permessage-deflate",
        "permessage-deflate; server_no_context_takeover",
        "permessage-deflate; server_max_window_bits=9",
        "permessage-deflate; server_max_window_bits=8; server_no_context_takeover",
    };
    if (size == 0) return 0;
    const char* accepted = kAccepted[data[0] % std::size(kAccepted)];
    tw::fuzz::checkReceivePath(data + 1, size - 1, netlib::ReceiveProbe::Start::Frames, accepted);
    return 0;
}
