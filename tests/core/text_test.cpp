// GBK <-> UTF-8 at the program's boundary, and the two conversions built on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/cp936.h"
#include "core/hex.h"
#include "core/text.h"

namespace tw {
namespace {

const std::string kNiHaoGbk = "\xC4\xE3\xBA\xC3";               // 你好
const std::string kNiHaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";       // 你好

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::string gbk;
};

class Utf8ToText : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToText, DecodesToGbk) {
    EXPECT_EQ(utf8ToText(GetParam().utf8), GetParam().gbk);
    EXPECT_EQ(utf8ToText(toBytes(GetParam().utf8)), GetParam().gbk);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Utf8ToText,
    testing::Values(Utf8Case{"ascii", "hello", "hello"}, Utf8Case{"empty", "", ""},
                    Utf8Case{"chinese", kNiHaoUtf8, kNiHaoGbk},
                    Utf8Case{"fullWidthColon", "\xEF\xBC\x9A", "\xA3\xBA"},
                    Utf8Case{"stopsAtNul", std::string("ab\0cd", 5), "ab"},
                    Utf8Case{"nulFirst", std::string("\0ab", 3), ""},
                    // No GBK form: the default character.
                    Utf8Case{"emojiHasNoGbkForm", "a\xF0\x9F\x98\x80" "b", "a?b"},
                    Utf8Case{"hangulHasNoGbkForm", "\xED\x95\x9C", "?"},
                    Utf8Case{"malformedByte", "a\xFF" "b", "a?b"},
                    Utf8Case{"truncatedSequence", "a\xE4\xBD", "a?"},
                    Utf8Case{"overlongSlash", "\xC0\xAF", "??"},
                    Utf8Case{"surrogateEncoded", "\xED\xA0\x80", "?"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextToUtf8, GbkToUtf8Bytes) {
    EXPECT_EQ(textToUtf8(kNiHaoGbk), toBytes(kNiHaoUtf8));
    EXPECT_TRUE(textToUtf8("").empty());
    EXPECT_EQ(textToUtf8("abc"), toBytes("abc"));
    // The terminator and anything after it are not part of the result.
    EXPECT_EQ(textToUtf8(std::string("ab\0\xC4\xE3", 5)), toBytes("ab"));
    // A lone lead byte at the end is not GBK: U+FFFD.
    EXPECT_EQ(textToUtf8("a\x81"), toBytes("a\xEF\xBF\xBD"));
}

TEST(TextConversion, RoundTripsEveryTwoByteGbkCharacter) {
    // Every GBK two-byte form the converter knows survives GBK -> UTF-8 -> GBK.
    int mapped = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            std::string g{static_cast<char>(lead), static_cast<char>(trail)};
            std::string u = gbkToUtf8(g);
            if (u.find("\xEF\xBF\xBD") != std::string::npos) continue;  // unassigned in GBK
            ++mapped;
            ASSERT_EQ(utf8ToGbk(u), g) << std::hex << lead << " " << trail;
        }
    EXPECT_GT(mapped, 21000);  // GBK has 21886 two-byte characters
}

// The tables compiled in were made by the build from glibc's converter; they
// must be what that converter says on the machine that runs the tests.
TEST(TextConversion, CompiledInTablesAreWhatTheConverterSays) {
    auto decode = std::make_unique<Cp936Table>();
    auto encode = std::make_unique<Cp936Table>();
    ASSERT_TRUE(buildCp936Tables(*decode, *encode));
    EXPECT_TRUE(*decode == cp936Decode());
    EXPECT_TRUE(*encode == cp936Encode());
    EXPECT_EQ(cp936Decode()[0xC4E3], 0x4F60);  // 你
    EXPECT_EQ(cp936Encode()[0x597D], 0xBAC3);  // 好
}

TEST(TextConversion, GbkLiteralHelper) {
    EXPECT_EQ(gbk("你好"), kNiHaoGbk);
    EXPECT_EQ(gbk("字节长度："), "\xD7\xD6\xBD\xDA\xB3\xA4\xB6\xC8\xA3\xBA");
}

}  // namespace
}  // namespace tw
