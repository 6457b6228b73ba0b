// Choosing the proxy: proxy URLs, no_proxy lists and the environment's
// variables by curl's rules.
#include <gtest/gtest.h>

#include <map>

#include "ws/reach.h"

namespace {

using tw::ws::ProxyUrl;

struct UrlRow {
    const char* name;
    const char* text;
    bool ok;
    const char* host;
    int port;
    const char* authorization;  // "" none
    const char* authority;
};

class ParseProxyUrl : public ::testing::TestWithParam<UrlRow> {};

TEST_P(ParseProxyUrl, Row) {
    const UrlRow& row = GetParam();
    ProxyUrl url;
    std::string error;
    ASSERT_EQ(tw::ws::parseProxyUrl(row.text, url, error), row.ok) << error;
    if (!row.ok) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(url.host, row.host);
    EXPECT_EQ(url.port, row.port);
    EXPECT_EQ(url.authorization(), row.authorization);
    EXPECT_EQ(url.authority(), row.authority);
}

const UrlRow kUrlRows[] = {
    {"HostAndPort", "http://proxy.example:3128", true, "proxy.example", 3128, "", "proxy.example:3128"},
    {"SchemeLeftOut", "127.0.0.1:8080", true, "127.0.0.1", 8080, "", "127.0.0.1:8080"},
    {"DefaultPort", "http://proxy", true, "proxy", 1080, "", "proxy:1080"},
    {"UpperCaseScheme", "HTTP://proxy:1", true, "proxy", 1, "", "proxy:1"},
    {"TrailingSlashIgnored", "http://proxy:3128/", true, "proxy", 3128, "", "proxy:3128"},
    {"Credentials", "http://user:pass@proxy:3128", true, "proxy", 3128, "Basic dXNlcjpwYXNz", "proxy:3128"},
    {"PercentDecodedCredentials", "http://us%40er:p%3Ass@proxy:1", true, "proxy", 1, "Basic dXNAZXI6cDpzcw==",
     "proxy:1"},
    {"UserWithoutPassword", "http://user@proxy:1", true, "proxy", 1, "Basic dXNlcjo=", "proxy:1"},
    {"AtInPasswordTakesTheLast", "http://u:p@ss@proxy:1", true, "proxy", 1, "Basic dTpwQHNz", "proxy:1"},
    {"Ipv6", "http://[::1]:3128", true, "::1", 3128, "", "[::1]:3128"},
    {"Ipv6DefaultPort", "http://[2001:db8::2]", true, "2001:db8::2", 1080, "", "[2001:db8::2]:1080"},
    {"OtherSchemeRefused", "socks5://proxy:1080", false, "", 0, "", ""},
    {"HttpsProxyRefused", "https://proxy:443", false, "", 0, "", ""},
    {"NoHost", "http://:3128", false, "", 0, "", ""},
    {"PortZero", "http://proxy:0", false, "", 0, "", ""},
    {"PortPast16Bits", "http://proxy:65536", false, "", 0, "", ""},
    {"LettersForAPort", "http://proxy:http", false, "", 0, "", ""},
    {"Ipv6Unclosed", "http://[::1:3128", false, "", 0, "", ""},
    {"NoIpv6InBrackets", "http://[proxy]:1", false, "", 0, "", ""},
    {"LineBreakInPassword", "http://u:a%0D%0AX:1@proxy:1", false, "", 0, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseProxyUrl, ::testing::ValuesIn(kUrlRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoProxyRow {
    const char* name;
    const char* list;
    const char* host;
    bool matches;
};

class NoProxy : public ::testing::TestWithParam<NoProxyRow> {};

TEST_P(NoProxy, Row) {
    const NoProxyRow& row = GetParam();
    EXPECT_EQ(tw::ws::noProxyMatches(row.list, row.host), row.matches);
}

const NoProxyRow kNoProxyRows[] = {
    {"Star", "*", "anything.example", true},
    {"StarWithSpaces", " * ", "anything.example", true},
    {"StarAmongOthersIsNoWildcard", "a.example,*", "b.example", false},
    {"SameHost", "example.org", "example.org", true},
    {"CaseIgnored", "Example.ORG", "example.org", true},
    {"Subdomain", "example.org", "www.example.org", true},
    {"LeadingDotSubdomain", ".example.org", "www.example.org", true},
    {"LeadingDotItself", ".example.org", "example.org", true},
    {"NoPartialLabel", "example.org", "badexample.org", false},
    {"OtherDomain", "example.org", "example.com", false},
    {"SecondEntry", "a.example, b.example", "b.example", true},
    {"EmptyEntriesSkipped", ",,", "example.org", false},
    {"Ipv4", "127.0.0.1", "127.0.0.1", true},
    {"Ipv4NoSuffixMatch", "0.0.1", "127.0.0.1", false},
    {"Ipv6Bare", "::1", "[::1]", true},
    {"Ipv6Bracketed", "[::1]", "::1", true},
    {"Ipv6NoSuffix", "1", "::1", false},
    {"EmptyList", "", "example.org", false},
};

INSTANTIATE_TEST_SUITE_P(Table, NoProxy, ::testing::ValuesIn(kNoProxyRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct EnvRow {
    const char* name;
    std::map<std::string, std::string> env;
    bool secure;
    const char* host;
    const char* chosen;  // nullptr: direct
    const char* variable;
};

class ProxyEnvironment : public ::testing::TestWithParam<EnvRow> {};

TEST_P(ProxyEnvironment, Row) {
    const EnvRow& row = GetParam();
    const auto getEnv = [&](const char* name) -> const char* {
        auto found = row.env.find(name);
        return found == row.env.end() ? nullptr : found->second.c_str();
    };
    std::string variable;
    const auto chosen = tw::ws::proxyFromEnvironment(row.secure, row.host, variable, getEnv);
    if (!row.chosen) {
        EXPECT_FALSE(chosen) << *chosen;
        return;
    }
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, row.chosen);
    EXPECT_EQ(variable, row.variable);
}

const EnvRow kEnvRows[] = {
    {"NothingSet", {}, false, "h", nullptr, ""},
    {"HttpProxyForWs", {{"http_proxy", "p1"}}, false, "h", "p1", "http_proxy"},
    {"UpperHttpProxyNeverRead", {{"HTTP_PROXY", "p1"}}, false, "h", nullptr, ""},
    {"HttpProxyNotForWss", {{"http_proxy", "p1"}}, true, "h", nullptr, ""},
    {"HttpsProxyForWss", {{"https_proxy", "p2"}, {"http_proxy", "p1"}}, true, "h", "p2", "https_proxy"},
    {"UpperHttpsProxy", {{"HTTPS_PROXY", "p2"}}, true, "h", "p2", "HTTPS_PROXY"},
    {"LowerBeforeUpper", {{"https_proxy", "lo"}, {"HTTPS_PROXY", "up"}}, true, "h", "lo", "https_proxy"},
    {"EmptyCountsAsUnset", {{"https_proxy", ""}, {"HTTPS_PROXY", "up"}}, true, "h", "up", "HTTPS_PROXY"},
    {"HttpsProxyNotForWs", {{"https_proxy", "p2"}}, false, "h", nullptr, ""},
    {"AllProxyLast", {{"all_proxy", "pa"}}, false, "h", "pa", "all_proxy"},
    {"SchemeProxyBeforeAll", {{"https_proxy", "p2"}, {"all_proxy", "pa"}}, true, "h", "p2", "https_proxy"},
    {"UpperAllProxy", {{"ALL_PROXY", "PA"}}, true, "h", "PA", "ALL_PROXY"},
    {"NoProxyNamesHost", {{"http_proxy", "p1"}, {"no_proxy", "h"}}, false, "h", nullptr, ""},
    {"UpperNoProxy", {{"http_proxy", "p1"}, {"NO_PROXY", "h"}}, false, "h", nullptr, ""},
    {"LowerNoProxyWins", {{"http_proxy", "p1"}, {"no_proxy", "x"}, {"NO_PROXY", "h"}}, false, "h", "p1",
     "http_proxy"},
    {"NoProxyOtherHost", {{"all_proxy", "pa"}, {"no_proxy", "x,y"}}, true, "h", "pa", "all_proxy"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProxyEnvironment, ::testing::ValuesIn(kEnvRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct RedirectRow {
    const char* name;
    const char* from;
    const char* location;
    const char* to;  // nullptr: refused
};

class RedirectTarget : public ::testing::TestWithParam<RedirectRow> {};

TEST_P(RedirectTarget, Row) {
    const RedirectRow& row = GetParam();
    std::string to, error;
    const bool ok = tw::ws::redirectTarget(row.from, row.location, to, error);
    ASSERT_EQ(ok, row.to != nullptr) << error;
    if (ok) EXPECT_EQ(to, row.to);
    else EXPECT_FALSE(error.empty());
}

const RedirectRow kRedirectRows[] = {
    {"WsAsItIs", "ws://a/x", "ws://b:81/y", "ws://b:81/y"},
    {"WssAsItIs", "ws://a/x", "wss://b/y", "wss://b/y"},
    {"HttpIsWs", "wss://a/x", "http://b/y?q", "ws://b/y?q"},
    {"HttpsIsWss", "ws://a/x", "https://b/", "wss://b/"},
    {"SchemeCaseIgnored", "ws://a/x", "HTTPS://b/", "wss://b/"},
    {"SchemeRelative", "wss://a:1/x", "//b:2/y", "wss://b:2/y"},
    {"AbsolutePath", "ws://a:8080/x/y?q=1", "/z", "ws://a:8080/z"},
    {"AbsolutePathFromNoPath", "ws://a:8080", "/z", "ws://a:8080/z"},
    {"RelativePath", "ws://a/x/y?q=1", "z?r", "ws://a/x/z?r"},
    {"RelativeFromRoot", "ws://a/", "z", "ws://a/z"},
    {"QueryOnly", "ws://a/x/y?q=1", "?r=2", "ws://a/x/y?r=2"},
    {"Ipv6Authority", "ws://[::1]:81/x", "/y", "ws://[::1]:81/y"},
    {"BlanksTrimmed", "ws://a/", "  /y ", "ws://a/y"},
    {"OtherSchemeRefused", "ws://a/", "ftp://b/", nullptr},
    {"MailtoRefused", "ws://a/", "mailto:x@y", nullptr},
    {"EmptyRefused", "ws://a/", " ", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, RedirectTarget, ::testing::ValuesIn(kRedirectRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
