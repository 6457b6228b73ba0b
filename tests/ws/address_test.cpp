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
    // An IPv6 address in brackets: the host keeps them for the Host line.
    {"Ipv6LiteralWithPort", "ws://[::1]:81/", true, false, "[::1]", 81, "/"},
    {"Ipv6LiteralDefaultPort", "wss://[2001:db8::1]/", true, true, "[2001:db8::1]", 443, "/"},
    {"Ipv6LiteralNoPath", "ws://[::1]", true, false, "[::1]", 80, "/"},
    {"Ipv6LiteralFinalColon", "ws://[::1]:/x", true, false, "[::1]", 80, "/x"},
    {"Ipv6LiteralFullWidthPort", "ws://[::ffff:127.0.0.1]:８１", true, false, "[::ffff:127.0.0.1]", 81, "/"},
    {"Ipv6LiteralUnclosedRejected", "ws://[::1:81/", false, false, "", 0, ""},
    {"BracketsWithoutIpv6Rejected", "ws://[h]:81/", false, false, "", 0, ""},
    {"TextAfterBracketRejected", "ws://[::1]81/", false, false, "", 0, ""},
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


// What users type beyond the forms above: user info before the host, a query
// or fragment straight after the authority. (The user info went into the
// host and the port piece: "user:pass@h:81" looked up "user", port 0.)
struct UserInfoRow {
    const char* name;
    const char* address;  // UTF-8
    const char* userInfo;
    const char* host;
    std::int32_t port;
    const char* path;
};

void PrintTo(const UserInfoRow& row, std::ostream* os) { *os << row.name; }

class ParseWsAddressAuthority : public ::testing::TestWithParam<UserInfoRow> {};

TEST_P(ParseWsAddressAuthority, TakesUserInfoOutAndKeepsWhatFollows) {
    const auto& row = GetParam();
    bool secure = true;
    Text host, path, userInfo = "unchanged";
    std::int32_t port = -1;
    ASSERT_TRUE(parseWsAddress(gbk(row.address), secure, host, port, path, userInfo));
    EXPECT_FALSE(secure);
    EXPECT_EQ(userInfo, gbk(row.userInfo));
    EXPECT_EQ(host, gbk(row.host));
    EXPECT_EQ(port, row.port);
    EXPECT_EQ(path, gbk(row.path));
}

const UserInfoRow kUserInfoRows[] = {
    {"UserAndPassword", "ws://user:pass@127.0.0.1:9001/", "user:pass", "127.0.0.1", 9001, "/"},
    {"UserAlone", "ws://user@h", "user", "h", 80, "/"},
    {"EmptyUserInfo", "ws://@h:81/x", "", "h", 81, "/x"},
    {"LastAtEndsTheUserInfo", "ws://a@b:c@d@h:82/", "a@b:c@d", "h", 82, "/"},
    {"EscapesKeptAsTyped", "ws://u%40x:p%3A@h/", "u%40x:p%3A", "h", 80, "/"},
    {"AtInThePathIsNoUserInfo", "ws://h/p@q", "", "h", 80, "/p@q"},
    {"AtInTheQueryIsNoUserInfo", "ws://h?to=a@b", "", "h", 80, "/?to=a@b"},
    {"ColonFormAfterUserInfo", "ws://u:p@h:", "u:p", "h:", 80, "/"},
    {"ChineseUserInfo", "ws://用户:密码@主机:83/", "用户:密码", "主机", 83, "/"},
    // 丂 is GBK 81 40: its second byte is '@' but no character of its own.
    {"GbkTrailByteIsNoAt", "ws://丂h:84/", "", "丂h", 84, "/"},
    {"QueryWithoutPath", "ws://h:9001?x=1", "", "h", 9001, "/?x=1"},
    {"QueryThenSlash", "ws://h?x=1/y", "", "h", 80, "/?x=1/y"},
    {"FragmentWithoutPath", "ws://h:85#top", "", "h", 85, "/#top"},
    {"QueryAfterUserInfo", "ws://u:p@h?x", "u:p", "h", 80, "/?x"},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseWsAddressAuthority, ::testing::ValuesIn(kUserInfoRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing but user info, or nothing before a query, is no authority.
TEST(ParseWsAddressAuthorityBounds, EmptyAuthorityStillRejected) {
    bool secure = false;
    Text host, path, userInfo;
    std::int32_t port = 0;
    for (const char* address : {"ws://?x=1", "ws://#f", "wss:///?x"})
        EXPECT_FALSE(parseWsAddress(address, secure, host, port, path, userInfo)) << address;
    // An authority of user info alone has an empty host, as ws://:81/ does.
    ASSERT_TRUE(parseWsAddress("ws://u:p@/x", secure, host, port, path, userInfo));
    EXPECT_EQ(host, "");
    EXPECT_EQ(userInfo, "u:p");
}

TEST(RequestTarget, NoFragmentAndNonAsciiAsUtf8Escapes) {
    const std::pair<const char*, const char*> rows[] = {
        {"/", "/"},
        {"/chat?room=1", "/chat?room=1"},
        {"/a%20b#frag", "/a%20b"},
        {"/?x=1#f#g", "/?x=1"},
        {"/#only", "/"},
        {"/中文?q=你好", "/%E4%B8%AD%E6%96%87?q=%E4%BD%A0%E5%A5%BD"},
        {"/€ß", "/%E2%82%AC%C3%9F"},          // € is GBK 80; ß has a four-byte form
        {"/😀?e=😀", "/%F0%9F%98%80?e=%F0%9F%98%80"},
        {"/%E4%B8%AD/中", "/%E4%B8%AD/%E4%B8%AD"},  // typed escapes stay
        {"/a?b=c&d=%zz", "/a?b=c&d=%zz"},
        {"/井#号", "/%E4%BA%95"},
    };
    for (const auto& [path, target] : rows) EXPECT_EQ(requestTarget(gbk(path)), target) << path;
}

TEST(PercentDecode, EscapesBecomeBytesAndBrokenOnesStay) {
    const std::pair<const char*, const char*> rows[] = {
        {"", ""},         {"abc", "abc"},       {"a%40b", "a@b"},  {"%3a%3A", "::"},
        {"%", "%"},       {"%4", "%4"},         {"%zz", "%zz"},    {"100%", "100%"},
        {"%e4%b8%ad", "中"}, {"%%41", "%A"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(percentDecode(in), std::string(out)) << in;
    EXPECT_EQ(percentDecode("%00x"), std::string("\0x", 2));
}

TEST(MaskedAddress, HidesTheUserInfoAndNothingElse) {
    const std::pair<const char*, const char*> rows[] = {
        {"ws://user:secret@127.0.0.1:9001/p", "ws://***@127.0.0.1:9001/p"},
        {"wss://token@h", "wss://***@h"},
        {"ws://a@b@h/x@y", "ws://***@h/x@y"},
        {"http://u:p@h/", "http://***@h/"},
        {"ws://h/p@q?r@s#t@u", "ws://h/p@q?r@s#t@u"},
        {"ws://h?x=a@b", "ws://h?x=a@b"},
        {"ws://127.0.0.1:9001/", "ws://127.0.0.1:9001/"},
        {"not an address @ all", "not an address @ all"},
        {"", ""},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(maskedAddress(in), out) << in;
}

TEST(DescribeTarget, HostAndPortNeverRunTogether) {
    EXPECT_EQ(describeTarget("127.0.0.1", 9001), "127.0.0.1:9001");
    EXPECT_EQ(describeTarget(gbk("主机"), 80), "主机:80");
    EXPECT_EQ(describeTarget("[", 0), "[:0");
    // The colon forms: the host keeps its colon, the port is said apart.
    EXPECT_EQ(describeTarget("127.0.0.1:", 80), "host '127.0.0.1:' port 80");
    EXPECT_EQ(describeTarget("h:", 443), "host 'h:' port 443");
    EXPECT_EQ(describeTarget("", 81), "host '' port 81");
}

}  // namespace
}  // namespace tw
