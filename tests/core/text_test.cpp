// Texts: the code page (936, with GB18030's forms for what 936 lacks) through
// every conversion, held to the system's converters; the character-step rule
// and the search built on it.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/cp936.h"
#include "core/hex.h"
#include "core/text.h"
#include "tests/core/utf8_to_text_reference.h"

namespace tw {
namespace {

constexpr std::size_t npos = std::string_view::npos;

const std::string kNiHaoGbk = "\xC4\xE3\xBA\xC3";          // 你好
const std::string kNiHaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";  // 你好
const std::string kEmojiText = "\x94\x39\xFC\x36";          // 😀 U+1F600: digits in second and fourth place
const std::string kEmojiUtf8 = "\xF0\x9F\x98\x80";

// UTF-8 and UTF-16 of a code point, written here from the definitions.
std::string utf8Of(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

std::u16string utf16Of(char32_t cp) {
    if (cp < 0x10000) return std::u16string(1, static_cast<char16_t>(cp));
    return {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)), static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
}

// ---- UTF-8 to text -------------------------------------------------------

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
                    // No GBK form: GB18030's four-byte form (they were '?').
                    Utf8Case{"emojiTakesItsFourByteForm", "a" + kEmojiUtf8 + "b", "a" + kEmojiText + "b"},
                    Utf8Case{"hangulTakesItsFourByteForm", "\xED\x95\x9C", "\x83\x36\x84\x33"},
                    // Malformed UTF-8 stays '?', never the form of U+FFFD.
                    Utf8Case{"malformedByte", "a\xFF" "b", "a?b"},
                    Utf8Case{"truncatedSequence", "a\xE4\xBD", "a?"},
                    Utf8Case{"overlongSlash", "\xC0\xAF", "??"},
                    Utf8Case{"pastU10FFFF", "\xF4\x90\x80\x80", "?"},
                    Utf8Case{"surrogateEncoded", "\xED\xA0\x80", "?"},
                    Utf8Case{"surrogatePairEncodedIsTwoMalformed", "\xED\xA0\xBD\xED\xB8\x80", "??"},
                    // A U+FFFD that was really there is a character like any other.
                    Utf8Case{"genuineReplacementCharacter", "\xEF\xBF\xBD", "\x84\x31\xA4\x37"}),
    [](const auto& info) { return std::string(info.param.name); });

// The script engine's strings: a surrogate pair in two three-byte forms is
// the one character; anything else made of surrogates stays malformed.
class ScriptUtf8ToText : public testing::TestWithParam<Utf8Case> {};

TEST_P(ScriptUtf8ToText, JoinsSurrogatePairs) {
    EXPECT_EQ(utf8ToGbk(GetParam().utf8, Utf8Form::SurrogatePairs), GetParam().gbk);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ScriptUtf8ToText,
    testing::Values(Utf8Case{"pair", "<\xED\xA0\xBD\xED\xB8\x80>", "<" + kEmojiText + ">"},
                    Utf8Case{"fourByteForm", kEmojiUtf8, kEmojiText},
                    Utf8Case{"highestPair", "\xED\xAF\xBF\xED\xBF\xBF", "\xE3\x32\x9A\x35"},
                    Utf8Case{"loneHigh", "\xED\xA0\xBDx", "?x"},
                    Utf8Case{"loneLow", "\xED\xB8\x80", "?"},
                    Utf8Case{"lowBeforeHigh", "\xED\xB8\x80\xED\xA0\xBD", "??"},
                    Utf8Case{"lowBeforeLow", "\xED\xB8\x80\xED\xB8\x80", "??"},
                    Utf8Case{"highBeforeCutLow", "\xED\xA0\xBD\xED\xB8", "??"},
                    Utf8Case{"highBeforeHigh", "\xED\xA0\xBD\xED\xA0\xBD", "??"},
                    Utf8Case{"plainText", kNiHaoUtf8, kNiHaoGbk}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16ToText, LoneSurrogatesAreMalformed) {
    EXPECT_EQ(utf16ToGbk(u"a\xD800" u"b"), "a?b");
    EXPECT_EQ(utf16ToGbk(u"\xDC00"), "?");
    EXPECT_EQ(utf16ToGbk(u"\xDE00\xD83D"), "??");
    EXPECT_EQ(utf16ToGbk(u"\xD83D"), "?");
    EXPECT_EQ(utf16ToGbk(u"\xD83D\xDE00"), kEmojiText);
    EXPECT_EQ(utf16ToGbk(std::u16string(u"ab\0cd", 5)), "ab");  // up to the first zero unit
}

// ---- Every kind of character through every conversion ---------------------

struct RangeCase {
    const char* name;
    char32_t codePoint;
    std::string text;
};

class EveryConversion : public testing::TestWithParam<RangeCase> {};

// The routes: the receive path and the live decoder (UTF-8 in), the JSON
// object's results, the window (UTF-16 both ways), the send path and the
// terminal (UTF-8 out).
TEST_P(EveryConversion, BothWays) {
    const RangeCase& c = GetParam();
    const std::string utf8 = utf8Of(c.codePoint);
    const std::u16string utf16 = utf16Of(c.codePoint);
    EXPECT_EQ(utf8ToGbk(utf8), c.text);
    EXPECT_EQ(utf8ToText(utf8), c.text);
    EXPECT_EQ(utf8ToGbk(utf8, Utf8Form::SurrogatePairs), c.text);
    Text line = "x";
    appendUtf8AsGbk(line, "<" + utf8 + ">");
    EXPECT_EQ(line, "x<" + c.text + ">");
    EXPECT_EQ(utf16ToGbk(utf16), c.text);

    EXPECT_EQ(textToUtf8(c.text), toBytes(utf8));
    EXPECT_EQ(gbkToUtf8(c.text), utf8);
    EXPECT_EQ(gbkToUtf16("<" + c.text + ">"), u"<" + utf16 + u">");
    std::string pairs;
    for (char16_t u : utf16) pairs += utf8Of(u);
    EXPECT_EQ(gbkToUtf8(c.text, Utf8Form::SurrogatePairs), pairs);
    EXPECT_EQ(utf8ToGbk(pairs, Utf8Form::SurrogatePairs), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Gb18030Ranges, EveryConversion,
    testing::Values(RangeCase{"ascii", U'A', "A"},
                    // Code page 936's own forms.
                    RangeCase{"cjk936", U'你', "\xC4\xE3"}, RangeCase{"eAcute936", U'é', "\xA8\xA6"},
                    RangeCase{"euroKeeps936sByte", U'€', "\x80"},
                    // GB18030's two-byte forms of characters 936 lacks.
                    RangeCase{"verticalComma", U'\xFE10', "\xA6\xD9"}, RangeCase{"privateUse", U'\xE000', "\xAA\xA1"},
                    // Four-byte forms of BMP characters.
                    RangeCase{"sharpS", U'ß', "\x81\x30\x89\x38"}, RangeCase{"nTilde", U'ñ', "\x81\x30\x8A\x39"},
                    RangeCase{"hangul", U'한', "\x83\x36\x84\x33"}, RangeCase{"firstFourByte", 0x80, "\x81\x30\x81\x30"},
                    RangeCase{"outOfOrderRun", 0xE7C7, "\x81\x35\xF4\x37"},
                    RangeCase{"replacementCharacter", 0xFFFD, "\x84\x31\xA4\x37"},
                    RangeCase{"lastBmp", 0xFFFF, "\x84\x31\xA4\x39"},
                    // Outside the BMP.
                    RangeCase{"emoji", 0x1F600, kEmojiText}, RangeCase{"extensionB", 0x20000, "\x95\x32\x82\x36"},
                    RangeCase{"supplementaryTwoByte", 0x20087, "\xFE\x51"},
                    RangeCase{"firstSupplementary", 0x10000, "\x90\x30\x81\x30"},
                    RangeCase{"lastSupplementary", 0x10FFFF, "\xE3\x32\x9A\x35"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The fast UTF-8 reader against the reference -------------------------

// Inputs of the kinds a receive path sees: random bytes (binary payloads),
// mostly ASCII, mostly Chinese, both cut at random places, and a soup of
// the sequences that are hard to get right.
enum class Mix { Random, MostlyAscii, MostlyChinese, Soup };

std::string randomUtf8(std::mt19937& rng, Mix mix, std::size_t size) {
    static const std::vector<std::string> soup = {
        "\xC2", "\xDF\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\xA0\x80", "\xED\xA0\x80", "\xED\xB0\x80",
        "\xED\x9F\xBF", "\xEF\xBF\xBD", "\xEF\xBF", "\xF0\x8F\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\x80\x80\x80", "\xBF", "\x00", "a", "\r\n", "\xC2\x80",
        "\xE2\x82\xAC", "\xE4\xBD\xA0", "\xF0\x9F\x98\x80", "\xF0\xA0\x82\x87", "\xEE\x80\x80", "\xC3\xA9"};
    std::string s;
    while (s.size() < size) {
        const unsigned r = rng();
        switch (mix) {
            case Mix::Random: s += static_cast<char>(r); break;
            case Mix::MostlyAscii:
                if (r % 50 == 0)
                    s += static_cast<char>(0x80 + r / 50 % 128);
                else if (r % 97 == 0)
                    s += '\0';
                else
                    s += static_cast<char>(0x20 + r / 50 % 95);
                break;
            case Mix::MostlyChinese:
                if (r % 10 == 0)
                    s += utf8Of(static_cast<char32_t>(r / 10 % 0x110000));  // any code point, surrogates too
                else if (r % 10 == 1)
                    s += static_cast<char>('0' + r / 10 % 10);
                else
                    s += utf8Of(0x4E00 + r / 10 % 0x5200);
                break;
            case Mix::Soup: s += soup[r % soup.size()]; break;
        }
    }
    s.resize(size);  // may cut the last sequence
    return s;
}

TEST(FastUtf8Reader, WritesWhatTheReferenceWrites) {
    std::mt19937 rng(20261230);
    int cases = 0;
    for (Mix mix : {Mix::Random, Mix::MostlyAscii, Mix::MostlyChinese, Mix::Soup}) {
        for (int round = 0; round < 600; ++round) {
            // Mostly short inputs (every end condition), now and then one
            // longer than the reader's blocks.
            const std::size_t size = round % 50 == 0 ? 20000 + rng() % 50000 : rng() % 200;
            std::string utf8 = randomUtf8(rng, mix, size);
            // Cut: a piece out of the middle, as a fragment boundary does.
            if (round % 3 == 0 && utf8.size() > 2) {
                const std::size_t from = rng() % utf8.size();
                utf8 = utf8.substr(from, rng() % (utf8.size() - from + 1));
            }
            for (bool skipZeros : {false, true}) {
                Text expected = "head:";
                reference::appendUtf8AsGbk(expected, utf8, skipZeros);
                Text got = "head:";
                appendUtf8AsGbk(got, utf8, skipZeros);
                ASSERT_EQ(got, expected) << "mix " << static_cast<int>(mix) << " round " << round << " skipZeros "
                                         << skipZeros << " input " << renderHex(toBytes(utf8));
            }
            Text pairsExpected;
            reference::appendUtf8Text(pairsExpected, utf8, Utf8Form::SurrogatePairs);
            ASSERT_EQ(utf8ToGbk(utf8, Utf8Form::SurrogatePairs), pairsExpected) << renderHex(toBytes(utf8));
            ++cases;
        }
    }
    EXPECT_EQ(cases, 2400);
}

// Every BMP character and every character outside it that has a two-byte
// form: alone, in a short text, and in a long one (the reader's paths for
// one sequence, for a few, and its windows with the table of forms).
TEST(FastUtf8Reader, EveryCharacterAsTheReferenceWritesIt) {
    const std::string tail(300, 'z');
    const auto check = [&](char32_t cp) {
        const std::string one = utf8Of(cp);
        for (const std::string& utf8 : {one, one + one + one + "abc", "x" + one + std::string(40, 'y') + one + tail}) {
            Text expected, got;
            reference::appendUtf8AsGbk(expected, utf8);
            appendUtf8AsGbk(got, utf8);
            ASSERT_EQ(got, expected) << std::hex << static_cast<std::uint32_t>(cp);
        }
    };
    for (char32_t cp = 1; cp < 0x10000; ++cp) check(cp);
    for (const SupplementaryPair& pair : codePage().pairs) check(pair.codePoint);
    check(0x10000);
    check(0x10FFFF);
}

// Zeros that cut a sequence, and runs of them where the gathering buffer of
// the zero-skipping reader ends.
TEST(FastUtf8Reader, ZerosCuttingSequencesAtEveryPlace) {
    const std::string chinese = "\xE4\xBD\xA0\xE5\xA5\xBD\xF0\x9F\x98\x80";
    for (std::size_t lead = 16380; lead < 16390; ++lead) {
        for (std::size_t cut = 0; cut <= chinese.size(); ++cut) {
            std::string utf8(lead, 'a');
            utf8 += chinese.substr(0, cut) + std::string(cut % 3 + 1, '\0') + chinese.substr(cut);
            Text expected, got;
            reference::appendUtf8AsGbk(expected, utf8, true);
            appendUtf8AsGbk(got, utf8, true);
            ASSERT_EQ(got, expected) << lead << " " << cut;
            ASSERT_TRUE(got.ends_with("\xC4\xE3\xBA\xC3" + kEmojiText));
        }
    }
}

// The fault: characters outside GBK reached the server as '?' ("😀 é ß ñ"
// went out as "? é ? ?").
TEST(TextToUtf8, CharactersOutsideGbkAreNotLostOnTheWayOut) {
    const std::string typed = utf8Of(0x1F600) + " é ß ñ " + utf8Of(0x20000);
    const Text text = utf8ToGbk(typed);
    EXPECT_EQ(text.find('?'), Text::npos);
    EXPECT_EQ(textToUtf8(text), toBytes(typed));
}

TEST(TextToUtf8, GbkToUtf8Bytes) {
    EXPECT_EQ(textToUtf8(kNiHaoGbk), toBytes(kNiHaoUtf8));
    EXPECT_TRUE(textToUtf8("").empty());
    EXPECT_EQ(textToUtf8("abc"), toBytes("abc"));
    // The terminator and anything after it are not part of the result.
    EXPECT_EQ(textToUtf8(std::string("ab\0\xC4\xE3", 5)), toBytes("ab"));
    // A lone lead byte at the end is not GBK: U+FFFD.
    EXPECT_EQ(textToUtf8("a\x81"), toBytes("a\xEF\xBF\xBD"));
}

// Long texts are converted in parts: a part ends after the character that
// reaches the limit, never inside one; a NUL ends the text.
TEST(TextToUtf8, PartsEndAfterWholeCharacters) {
    const std::string text = "ab" + kNiHaoGbk.substr(0, 2) + kEmojiText + "c";  // ends: 1 2 4 8 9
    const std::size_t ends[] = {0, 1, 2, 4, 4, 8, 8, 8, 8, 9, 9};
    for (std::size_t limit = 0; limit <= text.size() + 1; ++limit) {
        std::string utf8 = "<";
        std::u16string utf16 = u"<";
        const std::size_t used = appendGbkAsUtf8(utf8, text, limit);
        EXPECT_EQ(used, ends[limit]) << limit;
        EXPECT_EQ(appendGbkAsUtf16(utf16, text, limit), used) << limit;
        EXPECT_EQ(utf8, "<" + gbkToUtf8(text.substr(0, used))) << limit;
        EXPECT_EQ(utf16, u"<" + gbkToUtf16(text.substr(0, used))) << limit;
    }
    std::string sink;
    EXPECT_EQ(appendGbkAsUtf8(sink, std::string("ab\0cd", 5)), 2u);  // at the NUL
    EXPECT_EQ(sink, "ab");
}

// Reading takes 936's form and GB18030's form of a character alike;
// writing gives 936's form, or the two-byte one.
TEST(ReadingTexts, AcceptsBothFormsOfACharacter) {
    const std::string euro = utf8Of(U'€'), ideograph = utf8Of(0x20087);
    EXPECT_EQ(gbkToUtf8("\x80" "\xA2\xE3"), euro + euro);
    EXPECT_EQ(gbkToUtf8("\xFE\x51" "\x95\x32\x90\x31"), ideograph + ideograph);
    EXPECT_EQ(utf8ToGbk(gbkToUtf8("\xA2\xE3" "\x95\x32\x90\x31" "\xC4\xE3")), "\x80" "\xFE\x51" "\xC4\xE3");
}

struct MalformedCase {
    const char* name;
    std::string text;
    std::u16string utf16;  // the same as UTF-8 is checked too
};

class MalformedText : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedText, BecomesReplacementCharacters) {
    const MalformedCase& c = GetParam();
    EXPECT_EQ(gbkToUtf16(c.text), c.utf16);
    std::string utf8;
    for (char16_t u : c.utf16) utf8 += utf8Of(u);
    EXPECT_EQ(gbkToUtf8(c.text), utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MalformedText,
    testing::Values(MalformedCase{"loneLeadAtTheEnd", "a\x81", u"a\xFFFD"},
                    MalformedCase{"leadBeforeADigitAlone", "\x81\x31\x41", u"\xFFFD" u"1A"},
                    MalformedCase{"leadBeforeNoTrail", "\x81\x7F", u"\xFFFD\x7F"},
                    MalformedCase{"byteFF", "\xFF", u"\xFFFD"},
                    MalformedCase{"cutFourByteForm", "\x81\x30\x81", u"\xFFFD" u"0" u"\xFFFD"},
                    // One character by the step rule, so one U+FFFD (they
                    // were two, with the digits shown between).
                    MalformedCase{"fourByteFormWithoutCharacter", "\x84\x31\x82\x36", u"\xFFFD"},
                    MalformedCase{"pastTheBmpForms", "\x84\x31\xA5\x30", u"\xFFFD"},
                    MalformedCase{"pastTheLastCharacter", "\xE3\x32\x9A\x36", u"\xFFFD"},
                    MalformedCase{"highestFourByteForm", "\xFE\x39\xFE\x39", u"\xFFFD"},
                    MalformedCase{"nulAsTrail", std::string("\x81\0x", 3), u"\xFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Held to the system's converters --------------------------------------

// glibc's converter between UTF-32 and a code page, one character at a time.
class SystemConverter {
public:
    SystemConverter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~SystemConverter() {
        if (ok()) iconv_close(m_cd);
    }
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    // The whole input converted, or nothing when the converter refuses it.
    std::optional<std::string> operator()(const std::string& in) const {
        char out[16];
        char* ip = const_cast<char*>(in.data());
        char* op = out;
        std::size_t il = in.size(), ol = sizeof out;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(m_cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return std::nullopt;
        return std::string(out, static_cast<std::size_t>(op - out));
    }

private:
    iconv_t m_cd;
};

std::string utf32Of(char32_t cp) {
    return {static_cast<char>(cp >> 24), static_cast<char>(cp >> 16), static_cast<char>(cp >> 8), static_cast<char>(cp)};
}

char32_t fromUtf32(const std::string& s) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[0]) << 24 | static_cast<unsigned char>(s[1]) << 16 |
                                 static_cast<unsigned char>(s[2]) << 8 | static_cast<unsigned char>(s[3]));
}

// Every character there is (BMP and supplementary planes): 936's bytes where
// 936 holds it (so those stay exactly as they were), else GB18030's form,
// else '?'.
TEST(SystemConverters, EveryCharacterIsWrittenAs936ElseAsGb18030) {
    const SystemConverter cp936("CP936", "UTF-32BE"), gb18030("GB18030", "UTF-32BE");
    ASSERT_TRUE(cp936.ok() && gb18030.ok());
    std::size_t in936 = 0, fourByte = 0;
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string utf32 = utf32Of(cp);
        std::optional<std::string> form = cp < 0x10000 ? cp936(utf32) : std::nullopt;
        if (form && !form->empty())
            ++in936;
        else
            form = gb18030(utf32);
        const std::string expected = form ? *form : "?";
        fourByte += expected.size() == 4;
        ASSERT_EQ(utf8ToGbk(utf8Of(cp)), expected) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
        ASSERT_EQ(utf16ToGbk(utf16Of(cp)), expected) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    }
    EXPECT_GT(in936, 21000u);          // 936 holds 21,886 characters, ASCII included
    EXPECT_GT(fourByte, 0x100000u);    // every supplementary character but a few two-byte ones
}

// Every one-, two- and four-byte form: the character 936 reads there, else
// the one GB18030 reads, else U+FFFD.
TEST(SystemConverters, EveryFormIsReadAs936ElseAsGb18030) {
    const SystemConverter cp936("UTF-32BE", "CP936"), gb18030("UTF-32BE", "GB18030");
    ASSERT_TRUE(cp936.ok() && gb18030.ok());
    const auto check = [&](const std::string& form) {
        std::optional<std::string> u = cp936(form);
        if (!u) u = gb18030(form);
        const char32_t expected = u && u->size() == 4 ? fromUtf32(*u) : 0xFFFD;
        return gbkToUtf16(form) == utf16Of(expected) && gbkToUtf8(form) == utf8Of(expected);
    };
    for (int b = 0x80; b <= 0xFF; ++b) ASSERT_TRUE(check(std::string(1, static_cast<char>(b)))) << b;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            if (trail != 0x7F) {
                ASSERT_TRUE(check({static_cast<char>(lead), static_cast<char>(trail)})) << lead << " " << trail;
            }
    for (int b1 = 0x81; b1 <= 0xFE; ++b1)
        for (int b2 = 0x30; b2 <= 0x39; ++b2)
            for (int b3 = 0x81; b3 <= 0xFE; ++b3)
                for (int b4 = 0x30; b4 <= 0x39; ++b4)
                    ASSERT_TRUE(check({static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
                                       static_cast<char>(b4)}))
                        << std::hex << b1 << " " << b2 << " " << b3 << " " << b4;
}

TEST(TextConversion, RoundTripsEveryTwoByteCharacter) {
    // Every two-byte form the converter knows survives text -> UTF-8 -> text,
    // but for GB18030's form of the euro sign, which 936 writes as 80.
    int mapped = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            std::string g{static_cast<char>(lead), static_cast<char>(trail)};
            std::string u = gbkToUtf8(g);
            if (u.find("\xEF\xBF\xBD") != std::string::npos) continue;  // unassigned
            ++mapped;
            ASSERT_EQ(utf8ToGbk(u), g == "\xA2\xE3" ? "\x80" : g) << std::hex << lead << " " << trail;
        }
    EXPECT_GT(mapped, 21000);  // GBK has 21886 two-byte characters, GB18030 23940
}

// The tables compiled in were made by the build from glibc's converters;
// they must be what those converters say on the machine that runs the tests.
TEST(TextConversion, CompiledInTablesAreWhatTheConverterSays) {
    auto page = std::make_unique<CodePage>();
    ASSERT_TRUE(buildCodePage(*page));
    const CodePageView& compiled = codePage();
    EXPECT_TRUE(page->decode == compiled.decode);
    EXPECT_TRUE(page->encode == compiled.encode);
    EXPECT_TRUE(std::ranges::equal(page->runsByLinear, compiled.runsByLinear));
    EXPECT_TRUE(std::ranges::equal(page->runsByCodePoint, compiled.runsByCodePoint));
    EXPECT_TRUE(std::ranges::equal(page->pairs, compiled.pairs));
    EXPECT_EQ(compiled.decode[0xC4E3], U'你');
    EXPECT_EQ(compiled.encode[U'好'], 0xBAC3);
    EXPECT_EQ(compiled.encode[U'€'], 0x80);
    EXPECT_EQ(compiled.decode[0xA2E3], U'€');
}

TEST(TextConversion, GbkLiteralHelper) {
    EXPECT_EQ(gbk("你好"), kNiHaoGbk);
    EXPECT_EQ(gbk("字节长度："), "\xD7\xD6\xBD\xDA\xB3\xA4\xB6\xC8\xA3\xBA");
}

// ---- The character-step rule and the search -------------------------------

struct StepCase {
    const char* name;
    std::string text;
    std::vector<std::size_t> lengths;  // of the characters from the start
};

class CharacterStep : public testing::TestWithParam<StepCase> {};

TEST_P(CharacterStep, StepsOverWholeCharacters) {
    const std::string& text = GetParam().text;
    std::vector<std::size_t> lengths;
    for (std::size_t pos = 0; pos < text.size(); pos += lengths.back()) lengths.push_back(characterLength(text, pos));
    EXPECT_EQ(lengths, GetParam().lengths);
    EXPECT_EQ(characterLength(text, text.size()), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, CharacterStep,
    testing::Values(StepCase{"ascii", "ab", {1, 1}}, StepCase{"twoByte", kNiHaoGbk, {2, 2}},
                    StepCase{"letterTrail", "\x81\x41", {2}}, StepCase{"trail7E", "\x81\x7E", {2}},
                    StepCase{"no7FTrail", "\x81\x7F", {1, 1}}, StepCase{"trail80", "\x81\x80", {2}},
                    StepCase{"trailFE", "\xFE\xFE", {2}}, StepCase{"noFFTrail", "\x81\xFF", {1, 1}},
                    StepCase{"FFIsNoLead", "\xFF\x41", {1, 1}}, StepCase{"80IsNoLead", "\x80\x41", {1, 1}},
                    StepCase{"leadAtTheEnd", "a\x81", {1, 1}},
                    StepCase{"leadDigitLetter", "\x81\x31\x41", {1, 1, 1}},
                    StepCase{"fourByte", kEmojiText, {4}}, StepCase{"fourByteLeadA3", "\xA3\x30\x81\x30", {4}},
                    StepCase{"cutFourByte", "\x81\x30\x81", {1, 1, 1}},
                    StepCase{"fourthNoDigit", "\x81\x30\x81\x41", {1, 1, 2}},
                    StepCase{"thirdNoLead", "\x81\x30\x41\x30", {1, 1, 1, 1}},
                    StepCase{"mixed", "A" + kNiHaoGbk.substr(0, 2) + kEmojiText + "\x81", {1, 2, 4, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FindCase {
    const char* name;
    std::string text;
    std::string needle;
    std::size_t from;
    bool ignoreCase;
    std::size_t at;
};

class FindText : public testing::TestWithParam<FindCase> {};

TEST_P(FindText, MatchesOnlyAtCharacterBoundaries) {
    const FindCase& c = GetParam();
    EXPECT_EQ(findText(c.text, c.needle, c.from, c.ignoreCase), c.at);
    if (c.from == 0) {
        EXPECT_EQ(containsText(c.text, c.needle, c.ignoreCase), c.at != npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rule, FindText,
    testing::Values(
        FindCase{"wholeCharacter", kNiHaoGbk, "\xBA\xC3", 0, false, 2},
        FindCase{"wholeText", kNiHaoGbk, kNiHaoGbk, 0, false, 0},
        // E3 BA is itself a character, but here it straddles 你 and 好.
        FindCase{"straddlingTwoCharacters", kNiHaoGbk, "\xE3\xBA", 0, false, npos},
        FindCase{"laterRealOccurrence", kNiHaoGbk + "\xE3\xBA", "\xE3\xBA", 0, false, 4},
        // 'A' (41) is a trail byte: 81 41 is one character.
        FindCase{"letterTrailIsNoStart", "\x81" "AB", "AB", 0, false, npos},
        FindCase{"afterTheLetterTrail", "\x81" "AAB", "AB", 0, false, 2},
        FindCase{"trailIsNoStart", "\xB0" "A", "A", 0, false, npos},
        FindCase{"semicolonIsNoTrail", "\xB0;", ";", 0, false, 1},
        // A digit after a lead byte, not followed by a four-byte form's
        // rest, is a character of its own.
        FindCase{"leadDigitLetter", "\x81\x31\x41", "1A", 0, false, 1},
        // The bytes of a four-byte character are never found alone.
        FindCase{"digitInsideFourByte", kEmojiText, "9", 0, false, npos},
        FindCase{"lastDigitInsideFourByte", kEmojiText, "6", 0, false, npos},
        FindCase{"middleOfFourByte", kEmojiText, "\x39\xFC", 0, false, npos},
        FindCase{"secondHalfOfFourByte", kEmojiText, "\xFC\x36", 0, false, npos},
        FindCase{"digitAfterFourByte", kEmojiText + "9", "9", 0, false, 4},
        FindCase{"fourByteCharacter", "a" + kEmojiText, kEmojiText, 0, false, 1},
        FindCase{"emptyNeedle", "abc", "", 3, false, 3}, FindCase{"fromPastTheEnd", "abc", "", 4, false, npos},
        FindCase{"longerThanText", "AB", "ABC", 0, false, npos},
        FindCase{"overlapping", "xxABABC", "ABABC", 0, false, 2},
        FindCase{"boundariesCountFromFrom", "\x81" "AA", "A", 1, false, 1},
        FindCase{"ignoreCase", "COOKIE: x", "Cookie:", 0, true, 0},
        // B0 41 and B0 61 are two different characters.
        FindCase{"ignoreCaseKeepsTrailBytes", "\xB0\x61", "\xB0\x41", 0, true, npos},
        FindCase{"ignoreCaseAtBoundariesOnly", "\x81" "Ab", "ab", 0, true, npos},
        FindCase{"ignoreCaseDigitInsideFourByte", kEmojiText + "x9", "X9", 0, true, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The search against the plain definition (each occurrence, kept when a
// character starts there) on every short text over a lead byte, a digit and
// a letter (so four-byte, two-byte and lone characters all occur), for every
// needle of up to three such bytes, and on random longer texts.
TEST(FindTextAgainstDefinition, AgreesOnEveryShortTextAndNeedle) {
    const auto plain = [](std::string_view text, std::string_view needle) {
        for (std::size_t pos = text.find(needle); pos != npos; pos = text.find(needle, pos + 1)) {
            std::size_t boundary = 0;
            while (boundary < pos) boundary += characterLength(text, boundary);
            if (boundary == pos) return pos;
        }
        return npos;
    };
    const char alphabet[] = {'\x81', '1', 'A'};
    const auto words = [&](std::size_t maxLength) {
        std::vector<std::string> out{""};
        for (std::size_t i = 0; i < out.size(); ++i)
            if (out[i].size() < maxLength)
                for (char c : alphabet) out.push_back(out[i] + c);
        return out;
    };
    int found = 0;
    const auto check = [&](const std::string& needle, const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            const std::size_t expected = needle.empty() ? 0 : plain(text, needle);
            ASSERT_EQ(findText(text, needle), expected)
                << "needle " << testing::PrintToString(needle) << " text " << testing::PrintToString(text);
            found += expected != npos;
        }
    };
    const auto shortTexts = words(7);
    for (const std::string& needle : words(3)) check(needle, shortTexts);
    std::mt19937 rng(8080);
    std::vector<std::string> longTexts;
    for (int i = 0; i < 300; ++i) {
        std::string text;
        for (std::size_t k = rng() % 90; k > 0; --k) text.push_back(alphabet[rng() % 3]);
        longTexts.push_back(text);
    }
    for (int i = 0; i < 200; ++i) {
        std::string needle;
        for (std::size_t k = 1 + rng() % 6; k > 0; --k) needle.push_back(alphabet[rng() % 3]);
        check(needle, longTexts);
    }
    EXPECT_GT(found, 0);
}


// The UTF-8 check of a strict receiver: where it stops, whatever the pieces.
TEST(Utf8Checker, StopsAtTheFirstBadByteHoweverThePiecesAreCut) {
    struct Row {
        const char* name;
        std::string bytes;
        std::uint64_t badAt;  // npos: valid
        bool complete;
    };
    const std::uint64_t none = Utf8Checker::npos;
    const std::vector<Row> rows{
        {"ascii with a NUL", std::string("ab\0cd", 5), none, true},
        {"every length", "a\xC2\x80\xE4\xBD\xA0\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", none, true},
        {"edges of the three-byte forms", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", none, true},
        {"a lone continuation", "ab\x80", 2, false},
        {"C0 and C1 are overlong leads", "\xC1\xBF", 0, false},
        {"an overlong three-byte form", "x\xE0\x9F\xBF", 2, false},
        {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", 1, false},
        {"a surrogate", "\xCE\xBA\xED\xA0\x80", 3, false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 1, false},
        {"F5 is no lead", "\xF5\x80", 0, false},
        {"FF", "abcdefg\xFF", 7, false},
        {"a lead then ASCII", "\xE4\xBDz", 2, false},
        {"ends inside a character", "ab\xE4\xBD", 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Utf8Checker whole;
        const bool ok = whole.feed(row.bytes);
        // A character that the bytes end inside is no bad byte (yet).
        EXPECT_EQ(ok, row.badAt == none || std::string_view(row.name) == "ends inside a character");
        EXPECT_EQ(whole.badAt(), row.badAt);
        EXPECT_EQ(whole.complete(), row.complete);
        // Cut at every point, and byte by byte.
        for (std::size_t cut = 0; cut <= row.bytes.size(); ++cut) {
            Utf8Checker split;
            split.feed(std::string_view(row.bytes).substr(0, cut));
            split.feed(std::string_view(row.bytes).substr(cut));
            EXPECT_EQ(split.badAt(), row.badAt) << "cut at " << cut;
            EXPECT_EQ(split.complete(), row.complete) << "cut at " << cut;
        }
        Utf8Checker bytewise;
        for (char c : row.bytes) bytewise.feed(std::string_view(&c, 1));
        EXPECT_EQ(bytewise.badAt(), row.badAt);
    }
}

// Against glibc's decoder on random bytes, mostly valid text with a few
// bytes changed: valid exactly when iconv takes all of it.
TEST(Utf8Checker, AgreesWithIconvOnDamagedText) {
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::mt19937 random(29);
    const std::string sample = "a\xC3\x9F\xE4\xBD\xA0\xF0\x9F\x98\x80 \xED\x9F\xBF\xF4\x8F\xBF\xBF";
    int invalid = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        for (int k = 0; k < 4; ++k) bytes += sample;
        for (int k = random() % 3; k > 0; --k) bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
        Utf8Checker checker;
        const bool valid = checker.feed(bytes) && checker.complete();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::vector<char> out(bytes.size() * 4 + 4);
        char* in = bytes.data();
        std::size_t inLeft = bytes.size();
        char* o = out.data();
        std::size_t outLeft = out.size();
        const bool iconvValid = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
        ASSERT_EQ(valid, iconvValid) << renderHex(toBytes(bytes));
        if (!valid) {
            ++invalid;
            // iconv stops at the sequence that holds the bad byte.
            EXPECT_GE(checker.badAt(), static_cast<std::uint64_t>(in - bytes.data())) << renderHex(toBytes(bytes));
            EXPECT_LT(checker.badAt(), static_cast<std::uint64_t>(in - bytes.data()) + 4) << renderHex(toBytes(bytes));
        }
    }
    EXPECT_GT(invalid, 1000);
    iconv_close(cd);
}

}  // namespace
}  // namespace tw
