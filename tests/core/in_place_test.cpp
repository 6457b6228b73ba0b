// The in-place forms the receive path builds its lines with: each must give
// exactly what the plain routine gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/controls.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/text.h"

namespace tw {
namespace {

// Holds the routines that append to an existing text against plain ones or against results built
// by hand. For decoding, one helper strips zeros beforehand and the other lets appendUtf8AsGbk
// skip them, and both ways must agree on fixed cases and on random payloads. Hex output is
// compared at several starting offsets, and log lines built in place are followed through the
// model to its observer and its stored text.
std::string withoutZeros(const std::string& s) {
    std::string kept;
    for (char c : s)
        if (c != 0) kept.push_back(c);
    return kept;
}

// Starting from a non-empty text shows that decoding appends and leaves what was there before.
std::string decoded(const std::string& utf8, bool skipZeros, const std::string& before = "") {
    Text out = before;
    appendUtf8AsGbk(out, utf8, skipZeros);
    return out;
}

struct ZeroCase {
    const char* name;
    std::string utf8;
};

class SkipZeros : public testing::TestWithParam<ZeroCase> {};

// Leaving the zeros out while decoding is the same as removing them first.
TEST_P(SkipZeros, MatchesRemovingTheZerosFirst) {
    const std::string& in = GetParam().utf8;
    // Skipping must rejoin a character that zeros have split: E4 00 BD 00 A0 has to decode as E4
    // BD A0, which is 你. The expected side comes from utf8ToGbk, so this proves agreement between
    // the two and not the GBK bytes themselves.
    EXPECT_EQ(decoded(in, true), utf8ToGbk(withoutZeros(in)));
    EXPECT_EQ(decoded(in, false), utf8ToGbk(in));
    EXPECT_EQ(decoded(in, true, "pre:"), "pre:" + utf8ToGbk(withoutZeros(in)));
}

// Rows with zeros pass an explicit length, since a string made from a bare literal ends at its
// first NUL. When editing such a row, adjust the count too.
INSTANTIATE_TEST_SUITE_P(
    Rules, SkipZeros,
    testing::Values(ZeroCase{"empty", ""}, ZeroCase{"onlyZeros", std::string(5, '\0')},
                    ZeroCase{"asciiAroundZeros", std::string("\0A\0\0BC\0", 7)},
                    ZeroCase{"zeroInsideThreeByteForm", std::string("\xE4\x00\xBD\x00\xA0!", 6)},
                    ZeroCase{"zeroAfterLead", std::string("\xE5\x00\xA5\xBD", 4)},
                    ZeroCase{"cutFormBeforeZeroThenAscii", std::string("\xE4\xBD\x00" "A", 4)},
                    ZeroCase{"cutFormAtTheEnd", std::string("ok\xE4\xBD\x00\x00", 6)},
                    ZeroCase{"strayContinuation", std::string("\x80\x00\xBF", 3)},
                    ZeroCase{"outsideGbk", std::string("\xF0\x9F\x98\x80\x00x", 6)},
                    ZeroCase{"longAsciiRunsPastAWord", std::string("abcdefghij\0klmnopqrstuvwxyz0123", 31)}),
    [](const testing::TestParamInfo<ZeroCase>& info) { return std::string(info.param.name); });

// Random payloads, rich in zeros, high bytes and UTF-8 lead bytes.
TEST(SkipZeros, RandomPayloadsMatchRemovingTheZerosFirst) {
    // The fixed seed gives the same payloads on every run, so a failure can be repeated.
    std::mt19937 rng(20260101);
    const unsigned char pool[] = {0x00, 0x00, 'a', 'Z', 0x7F, 0x80, 0xA0, 0xBD, 0xBF, 0xC2, 0xC3,
                                  0xDF, 0xE4, 0xE5, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x9F};
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 39, so empty payloads and forms cut off at the end both occur.
        std::string in(rng() % 40, '\0');
        for (char& c : in) c = static_cast<char>(pool[rng() % sizeof pool]);
        ASSERT_EQ(decoded(in, true), utf8ToGbk(withoutZeros(in))) << testing::PrintToString(in);
        ASSERT_EQ(decoded(in, false), utf8ToGbk(in)) << testing::PrintToString(in);
    }
}

TEST(AppendHex, AppendsWhatRenderHexGives) {
    const Bytes bytes = {0x00, 0x41, 0xFF, 0x10, 0xAB};
    Text out = "hex: ";
    appendHex(out, bytes.data(), bytes.size());
    EXPECT_EQ(out, "hex: 0041ff10ab");
    EXPECT_EQ(renderHex(bytes), "0041ff10ab");
    appendHex(out, bytes.data(), 0);
    EXPECT_EQ(out, "hex: 0041ff10ab");
    // Every byte value, at every offset of a block of 16 and in the tail.
    Bytes all;
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
    // One more byte makes 513, which is 32 blocks of 16 and a tail of 1. The skips below then
    // leave tails of 1, 0, 10 and 2 bytes.
    all.push_back(0x5A);
    std::string want;
    // The expected digits are worked out here without renderHex, so a mistake shared by both
    // routines would still show.
    for (std::uint8_t b : all) {
        want.push_back("0123456789abcdef"[b >> 4]);
        want.push_back("0123456789abcdef"[b & 15]);
    }
    for (std::size_t skip : {0u, 1u, 7u, 15u}) {
        Text got;
        appendHex(got, all.data() + skip, all.size() - skip);
        EXPECT_EQ(got, want.substr(2 * skip)) << skip;
    }
}

TEST(AppendLogLines, StoresAndAnnouncesEachLineInOrder) {
    ControlModel model;
    struct Seen : ControlModelObserver {
        std::vector<Text> lines;
        // Keeps a copy of each line, to be compared after the calls have returned.
        void logAppended(const Text& line) override { lines.push_back(line); }
    } seen;
    model.addObserver(&seen);
    model.appendLogLine("a\r\n");
    Text one, two;
    // The content goes between the two calls: it lands after the separator, and finishLogLine
    // closes the line with CR LF.
    beginLogLine(one);
    one += "first";
    finishLogLine(one);
    beginLogLine(two);
    finishLogLine(two);
    const Text* batch[] = {&one, &two};
    model.appendLogLines(batch, 2);
    // A batch still announces its lines one by one, in array order, after the line appended
    // earlier.
    EXPECT_EQ(seen.lines, (std::vector<Text>{"a\r\n", one, two}));
    EXPECT_EQ(model.logText(), "a\r\n" + one + two);
    EXPECT_EQ(model.logLineCount(), 3u);
    // A line built in place has the form appendLog gives it.
    const Text separator = "\xA3\xBA  ";
    // Only the ending is compared, because the start of a line carries the time.
    EXPECT_TRUE(one.ends_with(separator + "first\r\n")) << one;
    EXPECT_TRUE(two.ends_with(separator + "\r\n")) << two;
    // The observer is declared after the model and so is destroyed first; it is taken off before
    // that happens.
    model.removeObserver(&seen);
}

}  // namespace
}  // namespace tw
