// parseWsAddress and the port piece reader.
#include <string_view>

#include "fuzz/check.h"
#include "ws/address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view address(reinterpret_cast<const char*>(data), size);
    bool secure = false;
    tw::Text host = "unchanged", path = "unchanged";
    std::int32_t port = -7;
    if (tw::parseWsAddress(address, secure, host, port, path)) {
        FUZZ_CHECK(address.starts_with(secure ? "wss://" : "ws://"));
        FUZZ_CHECK(!path.empty() && path.front() == '/');
        // Host and path come out of the address itself. (A "/" may sit in the
        // host as the second byte of a GBK character.)
        FUZZ_CHECK(host.size() + path.size() <= address.size());
        if (path != "/" || address.ends_with("/")) FUZZ_CHECK(address.ends_with(path));
        // Nothing that could split a request line reaches the request.
        for (const char c : address) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != '\x7f');
    } else {
        FUZZ_CHECK(host == "unchanged" && path == "unchanged" && port == -7);
    }
    (void)tw::parsePortPiece(address);
    return 0;
}
