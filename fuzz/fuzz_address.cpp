// parseWsAddress, the port piece reader, and the forms made from a parsed
// address: the request target, the Basic credentials, the display form.
#include <string_view>

#include "fuzz/check.h"
#include "ws/address.h"
#include "ws/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view address(reinterpret_cast<const char*>(data), size);
    bool secure = false;
    tw::Text host = "unchanged", path = "unchanged", userInfo = "unchanged";
    std::int32_t port = -7;
    if (tw::parseWsAddress(address, secure, host, port, path, userInfo)) {
        FUZZ_CHECK(address.starts_with(secure ? "wss://" : "ws://"));
        FUZZ_CHECK(!path.empty() && path.front() == '/');
        // User info, host and path come out of the address itself (a "/"
        // may be put before a query or fragment). (A "/" may sit in the host
        // as the second byte of a GBK character.)
        FUZZ_CHECK(userInfo.size() + host.size() + path.size() <= address.size() + 1);
        const std::string_view typed = address.ends_with(path) ? std::string_view(path) : std::string_view(path).substr(1);
        if (path != "/" || address.ends_with("/")) FUZZ_CHECK(address.ends_with(typed));
        // Nothing that could split a request line reaches the request.
        for (const char c : address) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != '\x7f');
        // What goes on the wire: ASCII without blanks or controls, no fragment.
        const tw::Text target = tw::requestTarget(path);
        FUZZ_CHECK(!target.empty() && target.front() == '/');
        for (const char c : target) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f && c != '#');
        const tw::Text credentials = tw::basicAuthorization(userInfo);
        FUZZ_CHECK(credentials.starts_with("Basic "));
    } else {
        FUZZ_CHECK(host == "unchanged" && path == "unchanged" && port == -7 && userInfo == "unchanged");
    }
    (void)tw::parsePortPiece(address);
    (void)tw::percentDecode(address);
    const std::string masked = tw::maskedAddress(address);
    FUZZ_CHECK(masked.size() <= address.size() + 3);
    (void)tw::describeTarget(tw::Text(address), port);
    return 0;
}
