// The hex and byte-list tools: hexToNumber, hexToBytes, parseByteList, with
// the round trips through renderHex and renderByteList; readHexPairs.
#include <string_view>

#include "core/hex.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tw::hexToNumber(text);
    const tw::Bytes bytes = tw::hexToBytes(text);
    FUZZ_CHECK(bytes.size() == (size + 1) / 2);
    (void)tw::parseByteList(text);

    // Typed hex: either pairs of digits that hexToBytes reads one to a byte,
    // or a reason.
    std::string problem;
    if (const auto digits = tw::readHexPairs(text, problem)) {
        FUZZ_CHECK(digits->size() % 2 == 0 && digits->size() <= size);
        for (const char c : *digits) FUZZ_CHECK(tw::hexToNumber(std::string_view(&c, 1)) != 0 || c == '0');
        FUZZ_CHECK(tw::hexToBytes(*digits).size() * 2 == digits->size());
    } else {
        FUZZ_CHECK(!problem.empty());
    }

    // The input taken as bytes survives both renderings.
    const tw::Bytes raw(data, data + size);
    FUZZ_CHECK(tw::hexToBytes(tw::renderHex(raw)) == raw);
    if (!raw.empty()) FUZZ_CHECK(tw::parseByteList(tw::renderByteList(raw)) == raw);
    const std::uint64_t n = tw::hexToNumber(tw::renderHex(raw));
    if (size > 0 && size <= 8) {
        std::uint64_t want = 0;
        for (std::uint8_t b : raw) want = (want << 8) | b;
        FUZZ_CHECK(n == want);
    }
    return 0;
}
