// The cookie and header text functions. The input is cut at 0x01 bytes into
// up to four texts that play the roles of each function's arguments.
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "http/cookies.h"
#include "http/headers.h"

// Cuts the input into four texts, then runs the header functions on the first and the cookie
// functions on it with the others as arguments; a result that breaks a checked property aborts the
// run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<tw::Text> parts;
    std::size_t start = 0;
    // Three cuts at most, so the last text keeps any further 0x01: "a\x01b\x01c\x01d\x01e" ends in
    // "d\x01e".
    while (parts.size() < 3) {
        std::size_t cut = in.find('\x01', start);
        if (cut == std::string_view::npos) break;
        parts.emplace_back(in.substr(start, cut - start));
        start = cut + 1;
    }
    parts.emplace_back(in.substr(start));
    while (parts.size() < 4) parts.emplace_back();
    const tw::Text& whole = parts[0];

    // Header blocks.
    const tw::Text normalised = tw::normaliseHeaderNames(whole);
    FUZZ_CHECK(!normalised.ends_with("\r\n"));
    // Normalising must be idempotent: a second pass changes nothing.
    FUZZ_CHECK(tw::normaliseHeaderNames(normalised) == normalised);
    (void)tw::capitaliseFirst(whole);
    (void)tw::headerLineName(whole);
    (void)tw::headerLineValue(whole);
    (void)tw::collectResponseCookies(whole);

    // Cookie strings.
    const int startAt = parts[3].empty() ? 1 : static_cast<int>(static_cast<signed char>(parts[3][0])) * 7;
    // One byte of the fourth text drives both arguments: 'A' (65) gives start 455 and true, and
    // bytes from 0x80 up give negative starts down to -896.
    const tw::Text between = tw::textBetween(whole, parts[1], parts[2], startAt, !parts[3].empty() && parts[3][0] & 1);
    FUZZ_CHECK(between.size() <= whole.size());
    tw::Text oldCookies = parts[1], newCookies = parts[2];
    const tw::Text merged = tw::mergeCookies(oldCookies, newCookies);
    // The merged result must also be left in the first argument, hence the copies.
    FUZZ_CHECK(merged == oldCookies);
    (void)tw::cookieName(whole);
    if (!parts[1].empty()) {
        const tw::Text once = tw::removeDuplicateParts(whole, parts[1]);
        FUZZ_CHECK(once.size() <= whole.size());
    }
    return 0;
}
