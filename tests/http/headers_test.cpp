// Header-block texts and the text helpers they are built on (the search
// itself: tests/core/text_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/headers.h"
#include "http/text_search.h"

namespace tw {
namespace {

// The full-width space of GBK, two bytes that must be trimmed as a pair.
const Text kFullWidthSpace = "\xA1\xA1";

struct NormaliseRow {
    const char* name;
    Text block, result;
};

class NormaliseHeaderNames : public testing::TestWithParam<NormaliseRow> {};

TEST_P(NormaliseHeaderNames, Table) { EXPECT_EQ(normaliseHeaderNames(GetParam().block), GetParam().result); }

// A letter is raised at the start of a name and after each dash, and no letter is lowered:
// "aCCEPT" becomes "ACCEPT". A name that begins with a space, as in nameNotTrimmed, therefore has
// no letter to raise in first place. The lines that are kept are joined again with CR LF and none
// at the end, so "a: 1\r\n" comes back as "A: 1".
INSTANTIATE_TEST_SUITE_P(
    Rows, NormaliseHeaderNames,
    testing::Values(
        NormaliseRow{"lowerCaseWords", "content-type: text/html", "Content-Type: text/html"},
        NormaliseRow{"threeWords", "x-requested-with: XMLHttpRequest", "X-Requested-With: XMLHttpRequest"},
        NormaliseRow{"laterLettersKeepCase", "aCCEPT: x\r\nuSER-aGENT: y", "ACCEPT: x\r\nUSER-AGENT: y"},
        NormaliseRow{"emptyLinesDropped", "\r\nAccept: */*\r\n\r\nreferer: http://h/", "Accept: */*\r\nReferer: http://h/"},
        NormaliseRow{"lineWithoutColonDropped", "junk\r\naccept: x", "Accept: x"},
        NormaliseRow{"trailingLineBreakDropped", "a: 1\r\n", "A: 1"},
        NormaliseRow{"onlyTheNameBeforeFirstColon", "a: b-c: d", "A: b-c: d"},
        NormaliseRow{"trailingDashKept", "x-: v", "X-: v"},
        NormaliseRow{"leadingAndDoubleDashes", "-a--b: v", "-A--B: v"},
        NormaliseRow{"nameNotTrimmed", "  accept : x", "  accept : x"},
        NormaliseRow{"gbkWordsUntouched", "\xB0\xA1-x: 1", "\xB0\xA1-X: 1"},
        NormaliseRow{"fourByteWordsUntouched", "\x94\x39\xFC\x36-x: 1", "\x94\x39\xFC\x36-X: 1"},
        NormaliseRow{"emptyName", ": v", ": v"},
        NormaliseRow{"bareLineFeedStaysInLine", "a: 1\nb: 2", "A: 1\nb: 2"},
        NormaliseRow{"empty", "", ""},
        NormaliseRow{"onlyLinesWithoutColon", "x\r\ny", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CapitaliseFirst, Table) {
    // '`' and '{' are the characters just before 'a' and just after 'z', so they catch a range
    // that is one too wide. B0 A1 starts with a lead byte, which is not a letter.
    struct {
        Text in, out;
    } rows[] = {{"", ""}, {"a", "A"}, {"abc", "Abc"}, {"Abc", "Abc"}, {"z", "Z"}, {"1a", "1a"}, {"\xB0\xA1", "\xB0\xA1"},
                {"{", "{"}, {"`", "`"}};
    for (const auto& r : rows) EXPECT_EQ(capitaliseFirst(r.in), r.out) << r.in;
}

// The line is cut at its first colon, so "a:b:c" gives "a" and "b:c", and each side is trimmed by
// itself. Without a colon both sides are empty, which from the results alone looks the same as a
// line that is just ":".
TEST(HeaderLine, NameAndValue) {
    struct {
        Text line, name, value;
    } rows[] = {
        {"Accept: */*", "Accept", "*/*"},
        {"  Host :  x  ", "Host", "x"},
        {"no colon", "", ""},
        {"a:b:c", "a", "b:c"},
        {":", "", ""},
        {"X:", "X", ""},
        {kFullWidthSpace + "Name" + kFullWidthSpace + ":" + kFullWidthSpace + "v" + kFullWidthSpace, "Name", "v"},
        {"Name:\tv\t", "Name", "\tv\t"},   // tabs stay
        {"Name: v\r", "Name", "v\r"},      // so does a stray CR
        {"\x94\x39\xFC\x36: \x81\x30\x89\x38", "\x94\x39\xFC\x36", "\x81\x30\x89\x38"},  // four-byte characters
    };
    for (const auto& r : rows) {
        EXPECT_EQ(headerLineName(r.line), r.name) << r.line;
        EXPECT_EQ(headerLineValue(r.line), r.value) << r.line;
    }
}

TEST(TrimSpaces, AsciiAndFullWidthOnly) {
    using http_detail::trimSpaces;
    EXPECT_EQ(trimSpaces("  a b  "), "a b");
    EXPECT_EQ(trimSpaces(kFullWidthSpace + " a" + kFullWidthSpace + kFullWidthSpace), "a");
    // The two kinds of space may be mixed in any order, and a text made of nothing else becomes
    // empty.
    EXPECT_EQ(trimSpaces(" " + kFullWidthSpace + " "), "");
    EXPECT_EQ(trimSpaces("\ta\r\n"), "\ta\r\n");
    // B0 A1 is one character; the A1 after it is not half of a space.
    EXPECT_EQ(trimSpaces("\xB0\xA1\xA1"), "\xB0\xA1\xA1");
    // Here the pair after B0 A1 is a whole full-width space, so it goes, while the character
    // before it keeps its A1.
    EXPECT_EQ(trimSpaces("\xB0\xA1" + kFullWidthSpace), "\xB0\xA1");
}

// At most one empty piece is dropped, and only from the end. "a; ; " splits into "a", "" and "",
// of which the last goes. A lone separator still leaves one empty piece, while an empty text has
// no pieces at all.
TEST(SplitText, PiecesBetweenSeparators) {
    using http_detail::splitText;
    using V = std::vector<Text>;
    EXPECT_EQ(splitText("a; b", "; "), (V{"a", "b"}));
    EXPECT_EQ(splitText("a; ; b", "; "), (V{"a", "", "b"}));
    EXPECT_EQ(splitText("a; b; ", "; "), (V{"a", "b"}));   // one trailing empty piece dropped
    EXPECT_EQ(splitText("a; ; ", "; "), (V{"a", ""}));
    EXPECT_EQ(splitText("; ", "; "), (V{""}));
    EXPECT_EQ(splitText("", "; "), V{});
}

}  // namespace
}  // namespace tw
