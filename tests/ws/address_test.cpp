#include "ws/address.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace tw {
namespace {

struct AddressRow {
    const char* name;
    const char* address;  // UTF-8; converted to GBK
    bool ok;
    bool secure;
    const char* host;  // UTF-8
    std::int32_t port;
    const char* path;  // UTF-8
};

void PrintTo(const AddressRow& row, std::ostream* os) { *os << row.name; }

class ParseWsAddress : public ::testing::TestWithParam<AddressRow> {};

TEST_P(ParseWsAddress, SplitsOrRejects) {
    const auto& row = GetParam();
    // Sentinels show that a rejected address writes nothing.
    bool secure = !row.secure;
    Text host = "unchanged";
    std::int32_t port = -12345;
    Text path = "unchanged";
    ASSERT_EQ(parseWsAddress(gbk(row.address), secure, host, port, path), row.ok);
    if (!row.ok) {
        EXPECT_EQ(secure, !row.secure);
        EXPECT_EQ(host, "unchanged");
        EXPECT_EQ(port, -12345);
        EXPECT_EQ(path, "unchanged");
        return;
    }
    EXPECT_EQ(secure, row.secure);
    EXPECT_EQ(host, gbk(row.host));
    EXPECT_EQ(port, row.port);
    EXPECT_EQ(path, gbk(row.path));
}

const AddressRow kAddressRows[] = {
    {"PlainDefaultPort", "ws://h", true, false, "h", 80, "/"},
    {"SecureDefaultPort", "wss://h", true, true, "h", 443, "/"},
    {"PortAndQueryKept", "ws://h:8080/chat?room=1", true, false, "h", 8080, "/chat?room=1"},
    {"FragmentAndEscapesKeptUndecoded", "wss://h/a%20b?x=1#top", true, true, "h", 443, "/a%20b?x=1#top"},
    {"SlashOnlyPath", "ws://h:81/", true, false, "h", 81, "/"},
    {"TrailingColonStaysInHost", "wss://h:", true, true, "h:", 443, "/"},
    {"DoubleColonGivesEmptyPort", "ws://h::81", true, false, "h", 0, "/"},
    {"TwoTrailingColons", "ws://h::", true, false, "h", 0, "/"},
    {"ColonOnly", "ws://:", true, false, ":", 80, "/"},
    {"EmptyHostWithPort", "ws://:81/", true, false, "", 81, "/"},
    {"FurtherPiecesIgnored", "ws://h:81:82/x", true, false, "h", 81, "/x"},
    {"LettersPortIsZero", "ws://h:abc", true, false, "h", 0, "/"},
    {"DigitsThenLetters", "ws://h:12ab/", true, false, "h", 12, "/"},
    {"FullWidthDigits", "ws://h:８０８０/p", true, false, "h", 8080, "/p"},
    {"MixedFullWidthAndAscii", "ws://h:8０", true, false, "h", 80, "/"},
    {"SignBeforePort", "ws://h:+81", true, false, "h", 81, "/"},
    {"NegativePort", "ws://h:-5", true, false, "h", -5, "/"},
    {"PortPast16Bits", "ws://h:70000", true, false, "h", 70000, "/"},
    {"PortPast32BitsSaturates", "ws://h:99999999999", true, false, "h", 2147483647, "/"},
    {"ChineseHostAndPath", "ws://主机:81/路径?名=值", true, false, "主机", 81, "/路径?名=值"},
    {"FourByteCharacters", "ws://😀ß:８１/😀?ß=9", true, false, "😀ß", 81, "/😀?ß=9"},
    {"IPv6LiteralNotRecognised", "ws://[::1]:81/", true, false, "[", 0, "/"},
    {"UpperCaseSchemeRejected", "WS://h", false, false, "", 0, ""},
    {"MixedCaseSchemeRejected", "Wss://h", false, true, "", 0, ""},
    {"OtherSchemeRejected", "http://h/", false, false, "", 0, ""},
    {"MissingSlashRejected", "ws:/h", false, false, "", 0, ""},
    {"LeadingBlankRejected", " ws://h", false, false, "", 0, ""},
    {"EmptyTextRejected", "", false, false, "", 0, ""},
    {"PrefixOnlyRejected", "ws://", false, false, "", 0, ""},
    {"SecurePrefixOnlyRejected", "wss://", false, true, "", 0, ""},
    {"NothingBeforeSlashRejected", "ws:///x", false, false, "", 0, ""},
    {"SecureNothingBeforeSlashRejected", "wss:///", false, true, "", 0, ""},
    // Anything that could end the request line or start a header line.
    {"HeaderInjectedInPathRejected", "ws://127.0.0.1:81/a\r\nX-Injected: 1", false, false, "", 0, ""},
    {"LineFeedInHostRejected", "ws://h\n:81/", false, false, "", 0, ""},
    {"CarriageReturnAtEndRejected", "wss://h/\r", false, true, "", 0, ""},
    {"SpaceInPathRejected", "ws://h/a b", false, false, "", 0, ""},
    {"BlankBeforePortRejected", "ws://h: +81", false, false, "", 0, ""},
    {"TabRejected", "ws://h/\t", false, false, "", 0, ""},
    {"EscapeRejected", "ws://h/\x1b[0m", false, false, "", 0, ""},
    {"DeleteRejected", "ws://h/\x7f", false, false, "", 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseWsAddress, ::testing::ValuesIn(kAddressRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A NUL would end the text where netlib takes it as a C string.
TEST(ParseWsAddressBounds, NulRejected) {
    bool secure = false;
    Text host = "unchanged", path = "unchanged";
    std::int32_t port = -1;
    EXPECT_FALSE(parseWsAddress(std::string("ws://h/a\0b", 10), secure, host, port, path));
    EXPECT_FALSE(parseWsAddress(std::string("ws://h\0:81", 11), secure, host, port, path));
    EXPECT_EQ(host, "unchanged");
    // The port piece alone still reads like atoi, blanks and all.
    EXPECT_EQ(parsePortPiece(" \t+81"), 81);
}

// A lone GBK lead byte at the very end must not make the search read past
// the text (ASan watches the bounds).
TEST(ParseWsAddressBounds, LeadByteAtEnd) {
    bool secure = false;
    Text host, path;
    std::int32_t port = 0;
    ASSERT_TRUE(parseWsAddress(std::string("ws://h\x81", 7), secure, host, port, path));
    EXPECT_EQ(host, std::string("h\x81", 2));
    EXPECT_EQ(path, "/");
    EXPECT_EQ(parsePortPiece(std::string("8\xA3", 2)), 8);
}

// A lead byte before '/' is a character of its own (no trail follows it):
// the slash ends the host. (The lead and whatever byte came next were taken
// for one character, so the path went into the host.)
TEST(ParseWsAddressBounds, LeadByteBeforeSlashHidesNoSlash) {
    bool secure = false;
    Text host, path;
    std::int32_t port = 0;
    ASSERT_TRUE(parseWsAddress("ws://h\x81/p", secure, host, port, path));
    EXPECT_EQ(host, "h\x81");
    EXPECT_EQ(path, "/p");
    // A digit inside a four-byte character is no digit of the port.
    EXPECT_EQ(parsePortPiece("\xA3\xB8\x94\x39\xFC\x36"), 8);
    EXPECT_EQ(parsePortPiece("\x81\x30\x89\x38"), 0);
}

}  // namespace
}  // namespace tw
