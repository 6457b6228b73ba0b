#include "ws/handshake.h"

#include <gtest/gtest.h>

#include <set>

#include "core/base64.h"
#include "tests/support/program.h"
#include "ws/address.h"

namespace tw {
namespace {

using test::g;
using test::WsProgram;

struct PlaceholderRow {
    const char* name;
    const char* address;
    const char* host;    // [Host]
    const char* origin;  // [Origin]
};

void PrintTo(const PlaceholderRow& row, std::ostream* os) { *os << row.name; }

class HostAndOrigin : public ::testing::TestWithParam<PlaceholderRow> {};

TEST_P(HostAndOrigin, FollowTheParsedAddress) {
    const auto& row = GetParam();
    WsProgram t;
    auto& session = t.ws;
    ASSERT_TRUE(parseWsAddress(row.address, session.wsSecure, session.wsHost, session.wsPort, session.wsPath));
    const auto values = placeholderValues(session, "KEY");
    EXPECT_EQ(values.host, row.host);
    EXPECT_EQ(values.origin, row.origin);
    EXPECT_EQ(values.userAgent, BROWSER_USER_AGENT);
    EXPECT_EQ(values.securityKey, "KEY");
}

// Ports 80 and 443 are left out whatever the scheme; Origin never has a port.
const PlaceholderRow kPlaceholderRows[] = {
    {"PortAndQuery", "ws://h:8080/chat?room=1", "h:8080", "http://h"},
    {"SecureDefault", "wss://h", "h", "https://h"},
    {"PlainDefault", "ws://h", "h", "http://h"},
    {"SecureOnPort80", "wss://h:80", "h", "https://h"},
    {"PlainOnPort443", "ws://h:443", "h", "http://h"},
    {"SecureOtherPort", "wss://h:8443/", "h:8443", "https://h"},
    {"PortAsParsedPast16Bits", "ws://h:70000", "h:70000", "http://h"},
    {"EmptyPortPiece", "ws://h::81", "h:0", "http://h"},
    {"TrailingColonHost", "wss://h:", "h:", "https://h:"},
    {"EmptyHost", "ws://:81/", ":81", "http://"},
};

INSTANTIATE_TEST_SUITE_P(Table, HostAndOrigin, ::testing::ValuesIn(kPlaceholderRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FillPlaceholders, ReplacesEveryOccurrenceInOrder) {
    const PlaceholderValues values{"h:81", "UA", "KEY", "http://h"};
    EXPECT_EQ(fillPlaceholders("[Host]|[Host]|[UA]|[securityKey]|[Origin]|[host]", values),
              "h:81|h:81|UA|KEY|http://h|[host]");
}

TEST(FillPlaceholders, ValueHoldingItsOwnPlaceholderIsNotRescanned) {
    // A host typed as "[Host]" must neither loop for ever nor grow.
    const PlaceholderValues values{"[Host][Host]", "UA", "KEY", "http://[Host]"};
    const Text filled = fillPlaceholders(UPGRADE_HEADER_TEMPLATE, values);
    EXPECT_TRUE(filled.starts_with("Host: [Host][Host]\r\n")) << filled;
    EXPECT_NE(filled.find("Origin: http://[Host]\r\n"), Text::npos);
}

TEST(SplitHeaderBlock, CutsLinesAtTheFirstColonSpace) {
    const HeaderList got = splitHeaderBlock(
        "A: 1\r\n"
        "NoSeparator\r\n"
        "Tight:x\r\n"
        "Empty: \r\n"
        "B: c: d\r\n"
        "\r\n"
        "Last: unterminated");
    const HeaderList want{{"A", "1"}, {"B", "c: d"}, {"Last", "unterminated"}};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(splitHeaderBlock("").empty());
}

TEST(UpgradeHeaders, ElevenPairsInTemplateOrder) {
    WsProgram t;
    auto& session = t.ws;
    ASSERT_TRUE(parseWsAddress("wss://example.org:8443/x", session.wsSecure, session.wsHost, session.wsPort, session.wsPath));
    const HeaderList want{
        {"Host", "example.org:8443"},
        {"Connection", "Upgrade"},
        {"Pragma", "no-cache"},
        {"Cache-Control", "no-cache"},
        {"User-Agent", Text(BROWSER_USER_AGENT)},
        {"Upgrade", "websocket"},
        {"Origin", "https://example.org"},
        {"Sec-WebSocket-Version", "13"},
        {"Accept-Language", "zh-CN,zh;q=0.9"},
        {"Sec-WebSocket-Key", "S0VZS0VZS0VZS0VZS0VZSw=="},
        {"Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits"},
    };
    EXPECT_EQ(buildUpgradeHeaders(session, "S0VZS0VZS0VZS0VZS0VZSw=="), want);
}

TEST(BasicAuthorization, DecodedUserAndPasswordInUtf8) {
    const std::pair<const char*, const char*> rows[] = {
        {"user:pass", "Basic dXNlcjpwYXNz"},
        {"user", "Basic dXNlcjo="},                 // no password: "user:"
        {":pass", "Basic OnBhc3M="},
        {"us%40er:p%3Ass", "Basic dXNAZXI6cDpzcw=="},  // "us@er:p:ss"
        {"u:a:b", "Basic dTphOmI="},                // the first colon parts them
        {"用户:密码", "Basic 55So5oi3OuWvhueggQ=="},   // UTF-8, not GBK
        {"%E7%94%A8%E6%88%B7:x", "Basic 55So5oi3Ong="},
        {"u:100%", "Basic dToxMDAl"},               // a broken escape stays
    };
    for (const auto& [info, value] : rows) EXPECT_EQ(basicAuthorization(gbk(info)), value) << info;
}

TEST(UpgradeHeaders, UserInfoAddsAuthorizationThatAGivenHeaderReplaces) {
    WsProgram t;
    auto& session = t.ws;
    ASSERT_TRUE(parseWsAddress("ws://user:pass@h:81/p", session.wsSecure, session.wsHost, session.wsPort,
                               session.wsPath, session.wsUserInfo));
    HeaderList headers = buildUpgradeHeaders(session, "KEY");
    ASSERT_EQ(headers.size(), 12u);
    EXPECT_EQ(headers.front(), (HeaderPair{"Host", "h:81"}));
    EXPECT_EQ(headers[6], (HeaderPair{"Origin", "http://h"}));
    EXPECT_EQ(headers.back(), (HeaderPair{"Authorization", "Basic dXNlcjpwYXNz"}));

    // The user's own Authorization wins, whatever its case; there is one.
    session.handshake.headers = {{"authorization", "Bearer t0k"}};
    headers = buildUpgradeHeaders(session, "KEY");
    ASSERT_EQ(headers.size(), 12u);
    EXPECT_EQ(headers.back(), (HeaderPair{"Authorization", "Bearer t0k"}));

    // No user info, no Authorization: the template's eleven.
    session.handshake.headers.clear();
    ASSERT_TRUE(parseWsAddress("ws://@h:81/p", session.wsSecure, session.wsHost, session.wsPort, session.wsPath,
                               session.wsUserInfo));
    EXPECT_EQ(buildUpgradeHeaders(session, "KEY").size(), 11u);
}

Bytes base64Decode(const Text& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto v = alphabet.find(c);
        if (v == std::string::npos) return {};
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

TEST(MakeSecurityKey, SixteenBytesBelow0x80AndFreshEveryTime) {
    std::set<Text> seen;
    for (int i = 0; i < 200; ++i) {
        const Text key = makeSecurityKey();
        ASSERT_EQ(key.size(), 24u) << key;
        ASSERT_TRUE(key.ends_with("==")) << key;
        const Bytes raw = base64Decode(key);
        ASSERT_EQ(raw.size(), 16u) << key;
        for (auto b : raw) ASSERT_LT(b, 0x80) << key;
        seen.insert(key);
    }
    // Keys made within the same millisecond still differ: the reseed counter.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Base64Encode, Rfc4648Vectors) {
    const std::pair<const char*, const char*> rows[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [in, out] : rows) {
        EXPECT_EQ(base64Encode(std::string_view(in)), out) << in;
        EXPECT_EQ(base64Encode(toBytes(in)), out) << in;
    }
}

struct UpgradeRow {
    const char* name;
    ws::LiveMode liveMode;
    En_HP_HttpUpgradeType type;
    const char* line;
    bool joins;
};

void PrintTo(const UpgradeRow& row, std::ostream* os) { *os << row.name; }

class UpgradeVerdict : public ::testing::TestWithParam<UpgradeRow> {};

TEST_P(UpgradeVerdict, LogsAndJoinsOnlyInLiveMode1) {
    const auto& row = GetParam();
    WsProgram t;
    auto& session = t.ws;
    session.liveMode = row.liveMode;
    HP_HttpClient joinedOn = nullptr;
    int joins = 0;
    session.liveJoinHook = [&](HP_HttpClient sender) {
        joinedOn = sender;
        ++joins;
    };
    // The front end's hook hears of an upgrade, after its log line, with the
    // address the client was made from; of a refused one not at all.
    session.wsAddress = "ws://127.0.0.1:9/from-connect";
    std::vector<Text> told;
    session.upgradedHook = [&](const Text& address) {
        EXPECT_EQ(t.messages(), std::vector<Text>{g("升级ws协议成功")});
        told.push_back(address);
    };
    // A client of its own, never started: the upgrade reads its answer's
    // Sec-WebSocket-Protocol (none).
    HP_HttpClient const sender = session.clientWrapper.createClient(false);
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(onWsUpgrade(&session, sender, 7, row.type), HR_OK);
    EXPECT_EQ(t.messages(), std::vector<Text>{g(row.line)});
    EXPECT_EQ(joins, row.joins ? 1 : 0);
    EXPECT_EQ(told, row.type == HUT_WEB_SOCKET ? std::vector<Text>{"ws://127.0.0.1:9/from-connect"} : std::vector<Text>{});
    if (row.joins) {
        EXPECT_EQ(joinedOn, sender);
    }
    session.clientWrapper.destroyClient(sender, false);
}

const UpgradeRow kUpgradeRows[] = {
    {"WebSocket", ws::LiveMode::None, HUT_WEB_SOCKET, "升级ws协议成功", false},
    {"WebSocketBilibili", ws::LiveMode::Bilibili, HUT_WEB_SOCKET, "升级ws协议成功", true},
    {"WebSocketDouyu", ws::LiveMode::Douyu, HUT_WEB_SOCKET, "升级ws协议成功", false},
    {"TunnelBilibili", ws::LiveMode::Bilibili, HUT_HTTP_TUNNEL, "升级ws协议失败", false},
    {"Unknown", ws::LiveMode::None, HUT_UNKNOWN, "升级ws协议失败", false},
};

INSTANTIATE_TEST_SUITE_P(Table, UpgradeVerdict, ::testing::ValuesIn(kUpgradeRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpgradeVerdict, LiveMode1WithoutMonitorInstalled) {
    WsProgram t;
    t.ws.liveMode = ws::LiveMode::Bilibili;
    EXPECT_EQ(onWsUpgrade(&t.ws, nullptr, 1, HUT_WEB_SOCKET), HR_OK);
    EXPECT_EQ(t.messages(), std::vector<Text>{g("升级ws协议成功")});
}

}  // namespace
}  // namespace tw
