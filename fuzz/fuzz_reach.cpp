// How a connection reaches its server: proxy URLs, no_proxy lists and
// redirect Locations. The first byte picks what the rest is fed to; a
// newline splits the rest into two texts where two are needed.
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "ws/reach.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t nl = all.find('\n');
    const std::string_view first = all.substr(0, nl);
    const std::string_view second = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
    switch (data[0] % 3) {
        case 0: {
            tw::ws::ProxyUrl url;
            std::string error;
            if (tw::ws::parseProxyUrl(all, url, error)) {
                FUZZ_CHECK(!url.host.empty() && url.port != 0);
                const std::string authorization = url.authorization();
                FUZZ_CHECK(authorization.empty() == !url.user.has_value());
                // Nothing that could split the CONNECT request's head.
                FUZZ_CHECK(authorization.find_first_of("\r\n") == std::string::npos);
                FUZZ_CHECK(url.host.find_first_of("\r\n@ ") == std::string::npos);
                FUZZ_CHECK(url.authority().find(url.host) != std::string::npos);
            } else {
                FUZZ_CHECK(!error.empty());
            }
            break;
        }
        case 1: {
            // A list that names the host still does with one more entry
            // ("*" counts only as the whole list, as curl has it).
            const bool star = first.find_first_not_of(" \t*") == std::string_view::npos && first.find('*') != std::string_view::npos;
            const bool named = tw::ws::noProxyMatches(first, second);
            if (named && !star) FUZZ_CHECK(tw::ws::noProxyMatches(std::string(first) + ",tidewell.invalid", second));
            FUZZ_CHECK(tw::ws::noProxyMatches("*", second));
            break;
        }
        case 2: {
            std::string to, error;
            // From a ws:// or wss:// address a redirect leads to one again.
            const bool fromWs = first.starts_with("ws://") || first.starts_with("wss://");
            if (tw::ws::redirectTarget(first, second, to, error))
                FUZZ_CHECK(!fromWs || to.starts_with("ws:") || to.starts_with("wss:"));
            else
                FUZZ_CHECK(!error.empty());
            break;
        }
    }
    return 0;
}
