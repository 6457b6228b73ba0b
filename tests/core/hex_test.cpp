// The hex and byte-list rules, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "core/hex.h"

namespace tw {
namespace {

// Checks the conversions between hex text, decimal byte lists and raw bytes, mostly through tables
// of named cases fed to parameterised tests. Each row holds an input and its expected result, and
// the lambda closing each table turns the row's name into the test's name. The helper here narrows
// ints to bytes, so that rows can be written with hex, decimal or character values. The plain
// tests sweep whole ranges and hold the routines against each other: hexToBytes against
// hexToNumber, parseByteList against renderByteList, renderHex against hexToBytes.
Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

// The name becomes part of a GoogleTest name, so it must be unique within its table and hold only
// letters, digits and underscores. The same goes for the other case structs.
struct NumberCase {
    const char* name;
    std::string text;
    std::uint64_t value;
};

class HexToNumber : public testing::TestWithParam<NumberCase> {};

// The last digit is the lowest four bits and each digit before it counts 16 times more, whatever
// lies between: in "1 2" the 2 gives 2 and the 1 gives 0x10, together 0x12.
TEST_P(HexToNumber, ScansDigitsFromTheEnd) { EXPECT_EQ(hexToNumber(GetParam().text), GetParam().value); }

// The GBK row splits its literal before the final 2 because a \x escape takes in every hex digit
// that follows; unsplit, it would read \xE32 as one character.
INSTANTIATE_TEST_SUITE_P(
    Rules, HexToNumber,
    testing::Values(NumberCase{"lower", "ff", 0xff}, NumberCase{"upper", "FF", 0xff},
                    NumberCase{"prefix0x", "0xff", 0xff}, NumberCase{"spaceBetween", "1 2", 0x12},
                    NumberCase{"empty", "", 0}, NumberCase{"noDigits", "xyz-!", 0},
                    NumberCase{"mixedCase", "aB3", 0xab3},
                    // G and g are not digits; only a-f / A-F.
                    NumberCase{"letterAfterF", "gG1", 0x1},
                    NumberCase{"sixteenDigits", "123456789abcdef0", 0x123456789abcdef0ull},
                    // Only the last 16 digits are kept.
                    NumberCase{"seventeenDigits", "f123456789abcdef0", 0x123456789abcdef0ull},
                    NumberCase{"allF", "ffffffffffffffff", 0xffffffffffffffffull},
                    // The bytes of 你 (GBK C4 E3) are skipped like any other non-digit.
                    NumberCase{"gbkBytesSkipped", "1\xC4\xE3" "2", 0x12},
                    NumberCase{"digitsAroundPunctuation", "de:ad,be-ef", 0xdeadbeef}),
    [](const auto& info) { return std::string(info.param.name); });

struct BytesCase {
    const char* name;
    std::string text;
    Bytes bytes;
};

class HexToBytes : public testing::TestWithParam<BytesCase> {};

// Pairs are cut by position before digits are looked for, so a pair without a digit still yields a
// zero byte: "zz" gives 00.
TEST_P(HexToBytes, TwoTextBytesPerByte) {
    Bytes got = hexToBytes(GetParam().text);
    EXPECT_EQ(got, GetParam().bytes);
    // The size rounds up, since a lone last character makes a byte of its own: "414" has 3
    // characters, (3 + 1) / 2 = 2, giving 41 and 04.
    EXPECT_EQ(got.size(), (GetParam().text.size() + 1) / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, HexToBytes,
    testing::Values(BytesCase{"empty", "", {}}, BytesCase{"oddLength", "414", B({0x41, 0x04})},
                    BytesCase{"noDigit", "zz", B({0})}, BytesCase{"hello", "48656c6c6f", B({'H', 'e', 'l', 'l', 'o'})},
                    BytesCase{"upper", "DEADBEEF", B({0xde, 0xad, 0xbe, 0xef})},
                    // Separators are not special: "0A 0B" is 0A, " 0"->0, "B".
                    BytesCase{"separatorShiftsPairs", "0A 0B", B({0x0a, 0x00, 0x0b})},
                    BytesCase{"digitThenJunk", "a ", B({0x0a})}, BytesCase{"junkThenDigit", " a", B({0x0a})},
                    BytesCase{"single", "f", B({0x0f})},
                    BytesCase{"gbkCharIsOnePiece", "\xC4\xE3" "41", B({0x00, 0x41})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexToBytes, AgreesWithHexToNumberOnEveryPiece) {
    // Every two-byte piece over a set of interesting bytes.
    const std::string alphabet = std::string("09afAFgGxX ,{}\x00\x80\xA3\xFF", 19);
    // Both loops run over the same 19 bytes, NUL and high bytes included, which makes 19 * 19 =
    // 361 pieces.
    for (char a : alphabet)
        for (char b : alphabet) {
            // The braces matter: they build a string of the two characters, while parentheses
            // would select the count-and-fill constructor.
            std::string piece{a, b};
            Bytes got = hexToBytes(piece);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], static_cast<std::uint8_t>(hexToNumber(piece) & 0xFF))
                << "piece " << int(static_cast<unsigned char>(a)) << "," << int(static_cast<unsigned char>(b));
        }
}

// The values sit on both sides of each change in length (9 and 10, 99 and 100), to show that
// numbers are written without padding.
TEST(RenderByteList, DecimalsInBraces) {
    EXPECT_EQ(renderByteList(B({1, 2, 255})), "{1,2,255}");
    EXPECT_EQ(renderByteList({}), "{}");
    EXPECT_EQ(renderByteList(B({0, 9, 10, 99, 100, 200})), "{0,9,10,99,100,200}");
}

struct ListCase {
    const char* name;
    std::string text;
    Bytes bytes;
};

class ParseByteList : public testing::TestWithParam<ListCase> {};

TEST_P(ParseByteList, ItemsAsBytes) { EXPECT_EQ(parseByteList(GetParam().text), GetParam().bytes); }

// An item is read from its front up to the first character that is no digit, so "2x" is 2 but "x2"
// is 0. Only the low eight bits stay: 1000 - 3 * 256 = 232, and -1 becomes 255. A comma with
// nothing before it yields a 0 item, but nothing after the last comma yields none.
INSTANTIATE_TEST_SUITE_P(
    Rules, ParseByteList,
    testing::Values(ListCase{"threeItems", "{1,2,3}", B({1, 2, 3})}, ListCase{"emptyText", "", {}},
                    ListCase{"braceOnly", "{", {}},
                    // The first byte is dropped whatever it is.
                    ListCase{"firstByteDropped", "71,2", B({1, 2})},
                    ListCase{"emptyBetweenCommas", "{1,,3}", B({1, 0, 3})},
                    ListCase{"trailingCommaNoExtraItem", "{1,2,", B({1, 2})},
                    ListCase{"leadingComma", "{,5}", B({0, 5})}, ListCase{"notANumber", "{a,2x,x2}", B({0, 2, 0})},
                    ListCase{"lowEightBits", "{256,257,1000}", B({0, 1, 232})},
                    ListCase{"veryLongNumber", "{99999999999999999999999}", B({static_cast<int>(
                                                                                 // 10^23 - 1 mod 256
                                                                                 0xFF)})},
                    ListCase{"negative", "{-1}", B({255})}, ListCase{"leadingBlank", "{1, 2}", B({1, 2})},
                    // ０１２ are GBK A3 B0, A3 B1, A3 B2.
                    ListCase{"fullWidthDigits", "{\xA3\xB1\xA3\xB2,\xA3\xB0}", B({12, 0})},
                    ListCase{"fullWidthMixed", "{1\xA3\xB5}", B({15})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseByteList, RoundTripsRenderByteList) {
    Bytes all;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the
    // loop.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    // Only this direction can hold for all input, as different texts parse to the same bytes: "{1,
    // 2}" and "{1,2}" both give 1 and 2.
    EXPECT_EQ(parseByteList(renderByteList(all)), all);
}

TEST(RenderHex, LowerCaseNoSeparators) {
    EXPECT_EQ(renderHex(B({0x00, 0x41, 0xff})), "0041ff");
    EXPECT_EQ(renderHex(Bytes{}), "");
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    Text hex = renderHex(all);
    ASSERT_EQ(hex.size(), 512u);
    // Byte 0x9a has its digits at offsets 308 and 309; two different digits also show up a swapped
    // pair.
    EXPECT_EQ(hex.substr(0x9a * 2, 2), "9a");
    EXPECT_EQ(hexToBytes(hex), all);  // the two directions agree
}


// Hex typed by a person: what is read, and what is refused with the reason.
struct TypedHexCase {
    const char* name;
    // A std::string rather than a pointer, because one row contains a NUL that has to be part of
    // the input.
    std::string text;     // UTF-8
    const char* digits;   // nullptr: refused
    const char* problem;  // when refused
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a case would be printed as raw bytes, pointer values included.
void PrintTo(const TypedHexCase& c, std::ostream* os) { *os << c.name; }

class ReadHexPairs : public testing::TestWithParam<TypedHexCase> {};

TEST_P(ReadHexPairs, ReadsPairsOrSaysWhatItCannotRead) {
    const auto& c = GetParam();
    // A marker instead of an empty string, so that a success which clears the message is told
    // apart from one which leaves it alone.
    std::string problem = "untouched";
    const auto digits = readHexPairs(c.text, problem);
    // A null pointer means refusal; an empty string is a success with no bytes, as for blank
    // input.
    if (c.digits) {
        ASSERT_TRUE(digits) << problem;
        EXPECT_EQ(*digits, c.digits);
        EXPECT_EQ(problem, "untouched");
        // What the send button then reads from the box is the bytes meant.
        EXPECT_EQ(hexToBytes(*digits).size() * 2, digits->size());
    } else {
        // The dereference is evaluated only when the expectation fails, which is exactly when
        // there is a value to show.
        EXPECT_FALSE(digits) << *digits;
        EXPECT_EQ(problem, c.problem);
    }
}

// A prefix counts only where a pair could start: in "410x42" the 0x follows the whole pair 41 and
// is skipped, while in "00x41" the pair 00 uses up the zero and the x at character 3 is refused.
// After one prefix a pair must follow, so "0x0x41" fails at its second x, character 4.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReadHexPairs,
    testing::Values(
        TypedHexCase{"plain", "00ff41", "00ff41", ""},
        TypedHexCase{"spacesBetweenPairs", "41 42 43", "414243", ""},
        TypedHexCase{"tabsAndRunsOfBlanks", " \t41  42\t", "4142", ""},
        TypedHexCase{"colons", "41:42:43", "414243", ""},
        TypedHexCase{"prefix", "0x41", "41", ""},
        TypedHexCase{"prefixBeforeEveryPair", "0x41 0X42:0x43", "414243", ""},
        TypedHexCase{"prefixBeforeARun", "0x414243", "414243", ""},
        TypedHexCase{"prefixBetweenPairs", "410x42", "4142", ""},
        TypedHexCase{"caseKept", "DEADbeef", "DEADbeef", ""},
        TypedHexCase{"zeroPairsIsEmpty", "", "", ""},
        TypedHexCase{"blanksAlone", " : ", "", ""},
        TypedHexCase{"zeroPair", "00", "00", ""},
        TypedHexCase{"prefixedZero", "0x00", "00", ""},
        TypedHexCase{"oddCount", "414", nullptr, "the hex digit '4' at character 3 has no pair (hex digits go two to a byte)"},
        TypedHexCase{"pairSplitByBlank", "4 1", nullptr,
                     "the hex digit '4' at character 1 has no pair (hex digits go two to a byte)"},
        TypedHexCase{"notHex", "zz", nullptr, "'z' at character 1 is not a hex digit"},
        TypedHexCase{"secondDigitNotHex", "4g", nullptr, "'g' at character 2 is not a hex digit"},
        TypedHexCase{"comma", "41,42", nullptr, "',' at character 3 is not a hex digit"},
        TypedHexCase{"prefixAlone", "0x", nullptr, "'0x' at character 1 is followed by no pair of hex digits"},
        TypedHexCase{"prefixThenBlank", "41 0x 42", nullptr, "'0x' at character 4 is followed by no pair of hex digits"},
        TypedHexCase{"twoPrefixes", "0x0x41", nullptr, "'x' at character 4 is not a hex digit"},
        TypedHexCase{"xInsideAPair", "00x41", nullptr, "'x' at character 3 is not a hex digit"},
        // Positions count characters; the character is shown whole.
        TypedHexCase{"chinese", "41你好", nullptr, "'你' at character 3 is not a hex digit"},
        TypedHexCase{"afterChinese", "你", nullptr, "'你' at character 1 is not a hex digit"},
        TypedHexCase{"fullWidthDigits", "４１", nullptr, "'４' at character 1 is not a hex digit"},
        // Controls are shown escaped, so the message acts on no terminal.
        TypedHexCase{"lineFeed", "41\n42", nullptr, "'\\x0a' at character 3 is not a hex digit"},
        TypedHexCase{"escape", "\x1b[2J", nullptr, "'\\x1b' at character 1 is not a hex digit"},
        TypedHexCase{"nul", std::string("41\0", 3), nullptr, "'\\x00' at character 3 is not a hex digit"},
        TypedHexCase{"bidiOverride", "\u202e41", nullptr, "'\\u202e' at character 1 is not a hex digit"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw
