// The cookie string functions: what a response sets, text between markers,
// merging into a jar, cookie names and repeated pieces. Byte-exact.
#include <gtest/gtest.h>

#include <string>

#include "http/cookies.h"

namespace tw {
namespace {

// One GBK character of two equal bytes. Being a Text, it also lets the rows below join literals to
// it with +.
const Text kFullWidthSpace = "\xA1\xA1";

// Works for any row type with a name member. The names become part of the test names, so they must
// be unique within a table and hold no spaces or punctuation.
template <typename Row>
std::string rowName(const testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

// The token is five bytes long. The textBetween rows below rely on this spelling, as it stands for
// a double quote inside a marker.
TEST(QuoteToken, IsHashAndTwoGbkCharacters) { EXPECT_EQ(QUOTE_TOKEN, "#\xD2\xFD\xBA\xC5"); }

// ---- collectResponseCookies -------------------------------------------------

struct CollectRow {
    // The block is a set of header lines separated by CR LF, and the expected cookies are the
    // values found in it, joined with "; ".
    const char* name;
    Text block;
    Text cookies;
};

class CollectResponseCookies : public testing::TestWithParam<CollectRow> {};

TEST_P(CollectResponseCookies, Table) { EXPECT_EQ(collectResponseCookies(GetParam().block), GetParam().cookies); }

// A line with a semicolon gives the text between "Set-Cookie: " and that semicolon. A line without
// one is taken whole, with each marker removed in any case and the ends trimmed: "Set-Cookie:
// x=SET-COOKIE:y" becomes "x=y". That also explains the bare LF row, where one line holds two
// markers and both go, leaving "a=1\n b=2". An empty value still counts as a piece, hence "; a=1".
INSTANTIATE_TEST_SUITE_P(
    Rows, CollectResponseCookies,
    testing::Values(
        CollectRow{"attributesCutOff", "Set-Cookie: a=1; path=/; HttpOnly", "a=1"},
        CollectRow{"twoLinesInOrder", "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2; HttpOnly", "a=1; b=2"},
        CollectRow{"amongOtherHeadersWithBlankEnd",
                   "Content-Type: text/html\r\nSet-Cookie: a=1; path=/\r\nServer: t\r\n\r\n", "a=1"},
        CollectRow{"lowerCaseNamePassedOver", "set-cookie: a=1; path=/\r\nSet-Cookie: b=2; path=/", "b=2"},
        CollectRow{"nameNeedsColonAndSpace", "Set-Cookie:a=1; path=/", ""},
        CollectRow{"withoutAttributesTrimmed", "Set-Cookie:   a=1  ", "a=1"},
        CollectRow{"withoutAttributesEveryMarkerRemovedAnyCase", "Set-Cookie: x=SET-COOKIE:y", "x=y"},
        CollectRow{"fullWidthSpacesTrimmed", "Set-Cookie: " + kFullWidthSpace + "a=1" + kFullWidthSpace + "; path=/",
                   "a=1"},
        CollectRow{"tabStays", "Set-Cookie: a=1\t; path=/", "a=1\t"},
        CollectRow{"deletedCookieKept", "Set-Cookie: b=deleted; expires=Thu, 01 Jan 1970 00:00:01 GMT", "b=deleted"},
        CollectRow{"emptyValueMakesEmptyPiece", "Set-Cookie: ; path=/\r\nSet-Cookie: a=1; path=/", "; a=1"},
        // Only CR LF separates lines: a bare LF stays inside the value.
        CollectRow{"bareLineFeedIsNotASeparator", "Set-Cookie: a=1\nSet-Cookie: b=2", "a=1\n b=2"},
        CollectRow{"emptyBlock", "", ""}),
    rowName<CollectRow>);

// ---- textBetween ------------------------------------------------------------

struct BetweenRow {
    // The start position counts bytes from 1. An empty result stands both for a marker that was
    // not found and for markers with nothing between them, so the rows cannot tell these two
    // apart.
    const char* name;
    Text text, left, right;
    int start;
    bool ignoreCase;
    Text result;
};

class TextBetween : public testing::TestWithParam<BetweenRow> {};

TEST_P(TextBetween, Table) {
    const BetweenRow& r = GetParam();
    EXPECT_EQ(textBetween(r.text, r.left, r.right, r.start, r.ignoreCase), r.result);
}

// In startPosition the search begins at byte 5, the space after "a=1;", so the first "a=" is
// already behind it and "2" is found. QUOTE_TOKEN in a marker is turned into a double quote before
// the search, so the token's own bytes in the text do not match it. In
// ignoreCaseDoesNotFoldTrailBytes, B0 61 and B0 41 are two different characters although their
// second bytes are 'a' and 'A'.
INSTANTIATE_TEST_SUITE_P(
    Rows, TextBetween,
    testing::Values(
        BetweenRow{"plain", "<a>x</a>", "<a>", "</a>", 1, false, "x"},
        BetweenRow{"quoteTokenInMarkers", R"({"token":"abc","n":1})",
                   QUOTE_TOKEN + "token" + QUOTE_TOKEN + ":" + QUOTE_TOKEN, QUOTE_TOKEN, 1, false, "abc"},
        BetweenRow{"quoteTokenNotInTextLiterally", "#\xD2\xFD\xBA\xC5x;", QUOTE_TOKEN, ";", 1, false, ""},
        BetweenRow{"missingRight", "a=1", "a=", ";", 1, false, ""},
        BetweenRow{"missingLeft", "b=1;", "a=", ";", 1, false, ""},
        BetweenRow{"rightSearchedAfterLeft", "b;a=1;", "a=", ";", 1, false, "1"},
        BetweenRow{"emptyContent", "ab", "a", "b", 1, false, ""},
        BetweenRow{"startPosition", "a=1; a=2;", "a=", ";", 5, false, "2"},
        BetweenRow{"startZeroCountsAsOne", "a=1; a=2;", "a=", ";", 0, false, "1"},
        BetweenRow{"startNegativeCountsAsOne", "a=1;", "a=", ";", -7, false, "1"},
        BetweenRow{"startPastEnd", "a=1;", "a=", ";", 99, false, ""},
        BetweenRow{"caseSensitiveByDefault", "X-TOKEN: abc;", "x-token: ", ";", 1, false, ""},
        BetweenRow{"ignoreCase", "X-TOKEN: abc;", "x-token: ", ";", 1, true, "abc"},
        BetweenRow{"ignoreCaseAppliesToRight", "<b>x</B>", "<b>", "</b>", 1, true, "x"},
        // "\xB0\x41" is one character whose second byte is 'A': the marker
        // "A=" does not start inside it.
        BetweenRow{"twoByteCharacterSteppedOver", "\xB0" "A=1;A=2;", "A=", ";", 1, false, "2"},
        // Case folding leaves the bytes of two-byte characters alone.
        BetweenRow{"ignoreCaseDoesNotFoldTrailBytes", "\xB0" "a:v;", "\xB0" "A:", ";", 1, true, ""},
        // 😀 (94 39 FC 36) is one character: its last byte, a '6', starts
        // no marker (stepped over as 94, 39, FC 36 this found "1").
        BetweenRow{"fourByteCharacterSteppedOver", "\x94\x39\xFC\x36" "=1;6=2;", "6=", ";", 1, false, "2"},
        BetweenRow{"fourByteCharacterSteppedOverIgnoringCase", "\x94\x39\xFC\x36" "=1;6=2;", "6=", ";", 1, true, "2"},
        // A lead byte before a digit that starts no four-byte form stands
        // alone, as everywhere a text is searched.
        BetweenRow{"leadBeforeDigitStandsAlone", "\x81" "1A=v;", "1A=", ";", 1, false, "v"}),
    rowName<BetweenRow>);

// ---- mergeCookies -----------------------------------------------------------

struct MergeRow {
    // The two inputs are the jar as it was and the cookies just received; merged is both the
    // return value and what the jar's variable holds afterwards.
    const char* name;
    Text oldCookies, newCookies;
    Text merged;
    Text newAfter;  // the new string's variable after the call
};

class MergeCookies : public testing::TestWithParam<MergeRow> {};

// The call writes to both of its arguments, so the row's texts are copied first. The new cookies
// are tidied but not merged, which is why their expected value is listed separately.
TEST_P(MergeCookies, BothVariablesChange) {
    const MergeRow& r = GetParam();
    Text a = r.oldCookies, b = r.newCookies;
    EXPECT_EQ(mergeCookies(a, b), r.merged);
    EXPECT_EQ(a, r.merged);
    EXPECT_EQ(b, r.newAfter);
}

// New pieces come first, followed by old ones whose name has not been seen: old "a=1; b=2" with
// new "b=3" gives "b=3; a=1". A new "b=deleted" first displaces the old b and is then dropped
// itself, leaving "a=1". Among old pieces the first of a name wins, but two new pieces with the
// same name and different values both stay; there, just exact repeats go.
INSTANTIATE_TEST_SUITE_P(
    Rows, MergeCookies,
    testing::Values(
        MergeRow{"newFirstThenOld", "a=1; b=2", "b=3", "b=3; a=1", "b=3"},
        MergeRow{"deletedRemoved", "a=1; b=2", "b=deleted", "a=1", "b=deleted"},
        MergeRow{"oldDeletedRemoved", "x=deleted; a=1", "", "a=1", ""},
        MergeRow{"oldEndingInSemicolon", "a=1;", "b=2", "b=2; a=1", "b=2"},
        MergeRow{"bothTrimmedAndSpaced", "  a=1;  ", "b=2;", "b=2; a=1", "b=2; "},
        MergeRow{"emptyNewKeepsFirstOfEachName", "a=1; b=2; a=3", "", "a=1; b=2", ""},
        MergeRow{"namesCaseSensitive", "A=1", "a=2", "a=2; A=1", "a=2"},
        MergeRow{"namesTrimmedForComparison", " a =1", "a=2", "a=2", "a=2"},
        MergeRow{"exactRepeatsRemoved", "", "a=1; a=1", "a=1", "a=1; a=1"},
        MergeRow{"sameNameDifferentValuesInNewBothKept", "", "a=1; a=2", "a=1; a=2", "a=1; a=2"},
        MergeRow{"pieceWithoutValue", "flag; a=1", "a=2", "a=2; flag", "a=2"},
        MergeRow{"fullWidthSpacesTrimmed", kFullWidthSpace + "a=1" + kFullWidthSpace, "", "a=1", ""},
        MergeRow{"bothEmpty", "", "", "", ""}),
    rowName<MergeRow>);

// ---- cookieName, removeDuplicateParts ----------------------------------------

TEST(CookieName, Table) {
    // The name is what stands before the first '=', with spaces trimmed but tabs kept. A piece
    // without '=' is all name, and "=v" has an empty one.
    struct {
        Text piece, name;
    } rows[] = {
        {"a=1", "a"},           {" a = 1", "a"}, {"flag", "flag"},   {"  flag  ", "flag"},
        {"=v", ""},             {"a=b=c", "a"},  {"\ta=1", "\ta"},   {kFullWidthSpace + "n=1", "n"},
        {"\xC3\xFB=1", "\xC3\xFB"},  // 名 as a name
    };
    for (const auto& r : rows) EXPECT_EQ(cookieName(r.piece), r.name) << r.piece;
}

TEST(RemoveDuplicateParts, Table) {
    // The first occurrence of a piece keeps its place and later ones go, so the order is stable.
    // Pieces are compared exactly, which is why "a" and "A" both stay.
    struct {
        Text text, separator, result;
    } rows[] = {
        {"a; b; a; c; b", "; ", "a; b; c"},
        {"a; A", "; ", "a; A"},
        {"", "; ", ""},
        {"a,,a,", ",", "a,"},  // pieces a, "", a: the empty piece counts once
        {"x", "; ", "x"},
    };
    for (const auto& r : rows) EXPECT_EQ(removeDuplicateParts(r.text, r.separator), r.result) << r.text;
}

}  // namespace
}  // namespace tw
