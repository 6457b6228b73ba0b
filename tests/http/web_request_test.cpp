// webRequest against local peers: an HTTP/HTTPS server that records every
// request head as it arrived, and a forward proxy with Basic authentication.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/web_request.h"
#include "tests/support/support.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using test::PeerProcess;

// The value webRequest sends when the caller's block names no User-Agent. It is compared byte for
// byte, so the two have to be changed together.
const Text kUserAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// The peers report heads and bodies as hex so that line breaks and zero bytes fit on one output
// line; "-" stands for nothing. Two digits make a byte, so "4745" becomes "GE". The loop condition
// leaves out a last digit without a partner, and std::stoi throws on a pair that does not start
// with a hex digit.
std::string fromHex(const std::string& hex) {
    std::string out;
    if (hex == "-") return out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Only ASCII letters are changed, by the distance of 32 between the cases, so the bytes of GBK
// text stay as they are whatever the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

/// One request as a peer received it.
struct Recorded {
    std::string head;  // request line and header lines, each with CR LF, and the blank line
    std::string body;

    // With an empty head nothing is found and the result is an empty string, so a request that
    // never arrived fails a comparison instead of throwing.
    std::string requestLine() const { return head.substr(0, head.find("\r\n")); }
    /// The header lines as sent, without CR LF.
    std::vector<std::string> lines() const {
        // Reading starts after the request line and ends at the blank line, where the next CR LF
        // is found at pos itself. On an empty head npos + 2 wraps round to 1, the search from
        // there finds nothing, and the result is empty.
        std::vector<std::string> out;
        std::size_t pos = head.find("\r\n") + 2;
        for (std::size_t end; (end = head.find("\r\n", pos)) != std::string::npos && end != pos; pos = end + 2)
            out.push_back(head.substr(pos, end - pos));
        return out;
    }
    /// Header lines whose name (before ':') is `name`, compared without case.
    std::vector<std::string> linesNamed(const std::string& name) const {
        // The lines come back as they were sent, with the case of their names, so a test can look
        // a header up loosely and still check its exact spelling. More than one entry means that
        // the header went out twice.
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (lower(l.substr(0, l.find(':'))) == lower(name)) out.push_back(l);
        return out;
    }
    // Compares the whole line exactly, case and spaces included, unlike linesNamed.
    bool has(const std::string& line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
};

/// Lines of a peer's output that start with `tag`, decoded.
std::vector<Recorded> recorded(const PeerProcess& peer, const std::string& tag) {
    // The peer's whole output so far is parsed again on each call, so the result is a snapshot
    // that can grow between two calls.
    std::vector<Recorded> out;
    std::istringstream in(peer.output());
    for (std::string line; std::getline(in, line);) {
        // The space belongs to the comparison, so that a tag which is merely the beginning of a
        // longer word does not match.
        if (line.rfind(tag + " ", 0) != 0) continue;
        std::istringstream fields(line.substr(tag.size() + 1));
        // The body starts as "-", which stays in place when the line has no second field and then
        // decodes to an empty body.
        std::string head, body = "-";
        fields >> head >> body;
        out.push_back({fromHex(head), fromHex(body)});
    }
    return out;
}

std::string httpServerScript() { return test::peerScript("http_server.py"); }

class WebRequestTest : public testing::Test {
protected:
    // Each test gets a server of its own, so requests are counted from 1 in every test. A port
    // that is not positive means the server did not come up, and its output is then shown as the
    // reason.
    void SetUp() override {
        m_server = std::make_unique<PeerProcess>(
            std::vector<std::string>{test::pythonPath(), httpServerScript(), "--lifetime", "60"});
        m_port = m_server->port();
        ASSERT_GT(m_port, 0) << m_server->output();
    }

    std::string url(const std::string& pathAndQuery = "/") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
    }
    std::vector<Recorded> requests() const { return recorded(*m_server, "REQ"); }
    /// The requests, once at least n have been reported (the peer's output
    /// reaches the test through a pipe, after the answer may have).
    std::vector<Recorded> requestsAfter(std::size_t n) const {
        // The result of the wait is not looked at. After five seconds the caller gets whatever has
        // arrived, and its own check on the count fails if that is too little.
        test::waitFor([&] { return requests().size() >= n; }, 5s);
        return requests();
    }
    /// The n-th request (1-based), once the server has reported it.
    Recorded request(std::size_t n = 1) const {
        // A request that has not been reported within the wait comes back as an empty Recorded, so
        // the caller's checks fail with a readable message instead of reading past the end.
        test::waitFor([&] { return requests().size() >= n; }, 5s);
        auto all = requests();
        return all.size() >= n ? all[n - 1] : Recorded{};
    }
    // Counts the server's "CONN " lines, adding each comparison as 0 or 1. This tells reused
    // connections from new ones, which the list of requests cannot show.
    int connections() const {
        int n = 0;
        std::istringstream in(m_server->output());
        for (std::string line; std::getline(in, line);) n += line.rfind("CONN ", 0) == 0;
        return n;
    }

    std::unique_ptr<PeerProcess> m_server;
    int m_port = -1;
};

// ---- default headers ----------------------------------------------------------

TEST_F(WebRequestTest, GetSendsTheDefaultHeadersInTableOrder) {
    // The status starts at -1, which the call is not expected to produce, so finding 200 proves
    // that it was written. The address is kept in a variable because the default Referer is that
    // same address.
    Text headers;
    std::int32_t status = -1;
    const Text address = url("/page?x=1");
    Bytes body = webRequest({.url = address, .extraHeaders = &headers, .statusCode = &status});
    EXPECT_EQ(toText(body), "ok");
    EXPECT_EQ(status, 200);

    Recorded r = request();
    EXPECT_EQ(r.requestLine(), "GET /page?x=1 HTTP/1.1");
    std::vector<std::string> want = {"Accept: */*", "Referer: " + address, "Accept-Language: zh-cn",
                                     "User-Agent: " + kUserAgent};
    std::vector<std::string> got;
    // Host is left out because it does not come from the table of defaults, so the test makes no
    // demand on its place. The order of the others is checked.
    for (const std::string& l : r.lines())
        if (l.rfind("Host:", 0) != 0) got.push_back(l);
    EXPECT_EQ(got, want) << r.head;
    // The caller's block comes back completed and normalised.
    EXPECT_EQ(headers, "Accept: */*\r\nReferer: " + address + "\r\nAccept-Language: zh-cn\r\nUser-Agent: " + kUserAgent);
}

TEST_F(WebRequestTest, PostAddsTheFormContentTypeAndSendsTheBody) {
    // Method 1 is POST. The body "a=1&b=2" is 7 bytes, which is the Content-Length asked for
    // below. There must be no Expect header, as that would announce a body held back until the
    // server agrees to take it.
    std::int32_t status = 0;
    webRequest({.url = url("/form"), .method = 1, .bodyText = "a=1&b=2", .statusCode = &status});
    EXPECT_EQ(status, 200);
    Recorded r = request();
    EXPECT_EQ(r.requestLine(), "POST /form HTTP/1.1");
    EXPECT_EQ(r.linesNamed("Content-Type"), std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded"});
    EXPECT_TRUE(r.has("Content-Length: 7")) << r.head;
    EXPECT_EQ(r.body, "a=1&b=2");
    EXPECT_TRUE(r.linesNamed("Expect").empty()) << r.head;
}

TEST_F(WebRequestTest, GetHasNoContentTypeEvenWithABody) {
    // Without a method index the request is a GET, and the body does not turn it into a POST. The
    // body is still sent, just without a form type.
    webRequest({.url = url("/"), .bodyText = "x"});
    Recorded r = request();
    EXPECT_EQ(r.requestLine(), "GET / HTTP/1.1");
    EXPECT_TRUE(r.linesNamed("Content-Type").empty()) << r.head;
    EXPECT_EQ(r.body, "x");
}

TEST_F(WebRequestTest, MethodTableWithOutOfRangeAsGet) {
    // Indexes 0 to 7 select a method. No index, a negative one and anything from 8 up give GET, so
    // 8 and -1 are the nearest values outside the table on either side.
    struct {
        std::optional<std::int32_t> index;
        const char* method;
    } rows[] = {{std::nullopt, "GET"}, {0, "GET"},     {1, "POST"},  {2, "HEAD"}, {3, "PUT"},    {4, "OPTIONS"},
                {5, "DELETE"},         {6, "TRACE"},   {7, "CONNECT"}, {8, "GET"}, {9, "GET"},  {-1, "GET"}};
    // Every row sends exactly one request, so counting them picks out the request that belongs to
    // the row.
    std::size_t n = 0;
    for (const auto& row : rows) {
        std::int32_t status = 0;
        webRequest({.url = url("/m"), .method = row.index, .statusCode = &status});
        EXPECT_EQ(status, 200) << row.method;
        EXPECT_EQ(request(++n).requestLine(), std::string(row.method) + " /m HTTP/1.1");
    }
}

TEST_F(WebRequestTest, LowerCaseAcceptSuppressesTheDefaultAndIsSentAsAccept) {
    // Normalising writes the result back into this variable. "Accept: text/html" is 17 bytes and
    // its CR LF makes 19, so the check at the end covers the first line and shows that more lines
    // were added after it.
    Text headers = "accept: text/html";
    webRequest({.url = url(), .extraHeaders = &headers});
    Recorded r = request();
    EXPECT_EQ(r.linesNamed("Accept"), std::vector<std::string>{"Accept: text/html"}) << r.head;
    EXPECT_EQ(headers.substr(0, 19), "Accept: text/html\r\n");
}

TEST_F(WebRequestTest, WithoutNormalisingTheNamesGoAsWrittenAndBadLinesAreRefused) {
    // "junk" has no colon: its empty name is refused and the request goes on.
    Text headers = "x-lower: 1\r\njunk";
    std::int32_t status = 0;
    // With normalising off the line without a colon is not dropped from the block beforehand, so
    // it gets as far as setting the header, where the empty name is turned down.
    webRequest({.url = url(), .extraHeaders = &headers, .statusCode = &status, .normaliseHeaders = false});
    EXPECT_EQ(status, 200);
    Recorded r = request();
    EXPECT_TRUE(r.has("x-lower: 1")) << r.head;
    for (const std::string& l : r.lines()) EXPECT_EQ(l.find("junk"), std::string::npos) << l;
}

TEST_F(WebRequestTest, WithoutCompletionNothingIsAdded) {
    // Not even what the HTTP client would add by itself (Accept, a form type).
    Text headers = "X-Only: 1";
    std::int32_t status = 0;
    // Method 1 with a body is the case where a form type would normally be added. The full list of
    // names is compared below, so an extra header from any source fails the test.
    webRequest({.url = url(), .method = 1, .bodyText = "b", .extraHeaders = &headers, .statusCode = &status,
                .completeHeaders = false});
    EXPECT_EQ(status, 200);
    Recorded r = request();
    std::vector<std::string> names;
    for (const std::string& l : r.lines()) names.push_back(l.substr(0, l.find(':')));
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "X-Only", "Content-Length"})) << r.head;
    EXPECT_EQ(headers, "X-Only: 1");
}

TEST_F(WebRequestTest, ConnectionKeepAliveSkippedOnlyInMultiLineBlocks) {
    // The line is left out when the trimmed name and value are exactly "Connection" and
    // "keep-alive" and the block has more than one line. "Keep-Alive" in other letters is not
    // matched and goes out.
    struct {
        const char* block;
        const char* expectedLine;  // nullptr: no Connection line
    } rows[] = {
        {"Connection: keep-alive\r\nX-A: 1", nullptr},
        {"X-A: 1\r\n Connection :  keep-alive ", nullptr},  // compared after trimming
        {"Connection: close\r\nX-A: 1", "Connection: close"},
        {"Connection: Keep-Alive\r\nX-A: 1", "Connection: Keep-Alive"},  // case-sensitive
        {"Connection: keep-alive", "Connection: keep-alive"},           // single line
    };
    std::size_t n = 0;
    for (const auto& row : rows) {
        // A copy is needed because the call takes a pointer to a text that it may change.
        // Completion is off, so the single-line row's block really stays at one line.
        Text headers = row.block;
        std::int32_t status = 0;
        webRequest({.url = url(), .extraHeaders = &headers, .statusCode = &status, .completeHeaders = false});
        EXPECT_EQ(status, 200) << row.block;
        Recorded r = request(++n);
        auto got = r.linesNamed("Connection");
        if (row.expectedLine)
            EXPECT_EQ(got, std::vector<std::string>{row.expectedLine}) << row.block;
        else
            EXPECT_TRUE(got.empty()) << row.block << "\n" << r.head;
    }
}

// ---- cookies -----------------------------------------------------------------

TEST_F(WebRequestTest, CookieJarMergedAcrossTwoCalls) {
    // The first request carries the jar as given. The answer sets a and b, which come first and
    // replace the old b, so "old=0; b=9" becomes "a=1; b=2; old=0". With merging on,
    // responseCookies gets the merged jar and not just what this answer set.
    Text jar = "old=0; b=9";
    Text set;
    webRequest({.url = url("/?header=Set-Cookie:%20a=1;%20path=/;%20HttpOnly&header=Set-Cookie:%20b=2;%20Max-Age=60"),
                .cookies = &jar,
                .responseCookies = &set});
    EXPECT_EQ(request(1).linesNamed("Cookie"), std::vector<std::string>{"Cookie: old=0; b=9"});
    EXPECT_EQ(jar, "a=1; b=2; old=0");
    EXPECT_EQ(set, "a=1; b=2; old=0");

    // The jar left by the first call goes into the second. "b=deleted" removes b from it and is
    // not kept itself; the expiry date plays no part in the result.
    webRequest({.url = url("/?header=Set-Cookie:%20b=deleted;%20expires=Thu,%2001%20Jan%201970%2000:00:01%20GMT"),
                .cookies = &jar,
                .responseCookies = &set});
    EXPECT_EQ(request(2).linesNamed("Cookie"), std::vector<std::string>{"Cookie: a=1; b=2; old=0"});
    EXPECT_EQ(jar, "a=1; old=0");
    EXPECT_EQ(set, "a=1; old=0");
}

TEST_F(WebRequestTest, ResponseCookiesWithoutAJar) {
    // The old content must be replaced, not added to. The lower-case set-cookie line is not
    // collected, so x is missing from the result, and giving no jar means that no Cookie header is
    // sent.
    Text set = "stale";
    webRequest({.url = url("/?header=Set-Cookie:%20a=1;%20path=/&header=set-cookie:%20x=1&header=Set-Cookie:%20b=2"),
                .responseCookies = &set});
    EXPECT_EQ(set, "a=1; b=2");
    EXPECT_TRUE(request().linesNamed("Cookie").empty());
}

TEST_F(WebRequestTest, MergingOffLeavesTheJarAndReportsOnlyTheNewCookies) {
    // With merging off the two outputs separate: the jar keeps its old value, and responseCookies
    // holds just what this answer set.
    Text jar = "old=0";
    Text set;
    webRequest({.url = url("/?header=Set-Cookie:%20a=1;%20path=/"), .cookies = &jar, .responseCookies = &set,
                .mergeResponseCookies = false});
    EXPECT_EQ(jar, "old=0");
    EXPECT_EQ(set, "a=1");
}

TEST_F(WebRequestTest, CookiePrefixRemovedFromTheCallersVariable) {
    // What is removed is "Cookie:" without the space after it, so the variable becomes " a=1".
    // With the header's own space the line on the wire then has two.
    Text jar = "Cookie: a=1";
    webRequest({.url = url(), .cookies = &jar, .mergeResponseCookies = false});
    EXPECT_EQ(jar, " a=1");
    // The value keeps its leading space on the wire.
    EXPECT_EQ(request().linesNamed("Cookie"), std::vector<std::string>{"Cookie:  a=1"});

    // The prefix is removed wherever it occurs and in any case. The second one leaves its space
    // behind, which adds to the space after the semicolon and gives "a=1;  b=2".
    Text mixed = "cOOKIE:a=1; COOKIE: b=2";
    webRequest({.url = url(), .cookies = &mixed});
    EXPECT_EQ(request(2).linesNamed("Cookie"), std::vector<std::string>{"Cookie: a=1;  b=2"});
    EXPECT_EQ(mixed, "a=1;  b=2");  // the merge trims the ends of the string, not its pieces
}

TEST_F(WebRequestTest, EmptyCookieStringStillSendsTheHeader) {
    // An empty jar and no jar are different: a pointer to an empty text still produces a Cookie
    // header, and leaving the field out produces none.
    Text jar;
    webRequest({.url = url(), .cookies = &jar});
    auto got = request().linesNamed("Cookie");
    // Fatal, because the next line reads the first element. The 7 there is the length of
    // "Cookie:", so nothing but spaces may follow the name.
    ASSERT_EQ(got.size(), 1u) << request().head;
    EXPECT_EQ(got[0].find_first_not_of(' ', 7), std::string::npos) << got[0];  // "Cookie:" and nothing else

    webRequest(WebRequestArgs{.url = url()});  // not given: no Cookie header
    EXPECT_TRUE(request(2).linesNamed("Cookie").empty());
}

TEST_F(WebRequestTest, LineBreaksCannotSplitAHeader) {
    // A cookie string or a header value with CR or LF is refused as a whole;
    // the request still goes out.
    Text jar = "a=1\r\nX-Injected: 1";
    // Splitting at CR LF gives three lines. The first has a bare LF in its value and the second a
    // bare CR, so both are refused with everything in them, while X-C goes out. The jar has a full
    // CR LF and is refused as one value.
    Text headers = "X-A: 1\nX-Injected: 2\r\nX-B: 3\rX-Injected: 3\r\nX-C: 4";
    std::int32_t status = 0;
    webRequest({.url = url(), .cookies = &jar, .extraHeaders = &headers, .statusCode = &status,
                .mergeResponseCookies = false});
    EXPECT_EQ(status, 200);
    Recorded r = request();
    EXPECT_TRUE(r.linesNamed("X-Injected").empty()) << r.head;
    EXPECT_TRUE(r.linesNamed("Cookie").empty()) << r.head;
    EXPECT_TRUE(r.linesNamed("X-A").empty()) << r.head;
    EXPECT_TRUE(r.linesNamed("X-B").empty()) << r.head;
    EXPECT_TRUE(r.has("X-C: 4")) << r.head;
    for (const std::string& l : r.lines()) EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos);
}

TEST_F(WebRequestTest, GbkHeaderValuesGoAsTheirBytes) {
    // The four bytes are two GBK characters. They must arrive as these same four bytes, not
    // converted to UTF-8.
    Text headers = "X-Name: \xC4\xE3\xBA\xC3";  // 你好
    Text jar = "n=\xC4\xE3";
    webRequest({.url = url(), .cookies = &jar, .extraHeaders = &headers});
    Recorded r = request();
    EXPECT_TRUE(r.has("X-Name: \xC4\xE3\xBA\xC3")) << r.head;
    EXPECT_TRUE(r.has("Cookie: n=\xC4\xE3")) << r.head;
}

// ---- redirects, status, bodies, header block ------------------------------------

TEST_F(WebRequestTest, RedirectsFollowedByDefault) {
    Text responseHeaders;
    std::int32_t status = 0;
    // The '?' and '=' of the target are written as %3F and %3D, so "body=done" stays part of the
    // location value instead of becoming a parameter of /start. X-First is asked for on the first
    // answer alone, which makes it the sign of headers left over from the redirect.
    Bytes body = webRequest({.url = url("/start?status=302&location=/final%3Fbody%3Ddone&header=X-First:%201"),
                             .responseHeaders = &responseHeaders,
                             .statusCode = &status});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(toText(body), "done");
    EXPECT_EQ(request(2).requestLine(), "GET /final?body=done HTTP/1.1");
    // Only the last response's headers.
    EXPECT_EQ(responseHeaders.find("X-First"), Text::npos) << responseHeaders;
    EXPECT_EQ(responseHeaders.find("Location"), Text::npos) << responseHeaders;
}

// The 302 itself is the result, with its own body and its Location header. The count at the end
// shows that /final was not requested as well.
TEST_F(WebRequestTest, RedirectsNotFollowedWhenAsked) {
    Text responseHeaders;
    std::int32_t status = 0;
    Bytes body = webRequest({.url = url("/start?status=302&location=/final&body=moved"),
                             .responseHeaders = &responseHeaders,
                             .statusCode = &status,
                             .noRedirect = true});
    EXPECT_EQ(status, 302);
    EXPECT_EQ(toText(body), "moved");
    EXPECT_NE(responseHeaders.find("Location: /final\r\n"), Text::npos) << responseHeaders;
    EXPECT_EQ(requestsAfter(1).size(), 1u);
}

TEST_F(WebRequestTest, StatusCodesAndTheirBodies) {
    // An error status is still an answer, so its code and body are passed on. 204 is the
    // exception, as HTTP gives that status no body, whatever the query asks for.
    for (int code : {201, 204, 404, 500, 503}) {
        std::int32_t status = 0;
        Bytes body = webRequest({.url = url("/?status=" + std::to_string(code) + "&body=b" + std::to_string(code)),
                                 .statusCode = &status});
        EXPECT_EQ(status, code);
        EXPECT_EQ(toText(body), code == 204 ? "" : "b" + std::to_string(code));
    }
}

TEST_F(WebRequestTest, ResponseHeaderBlockWithoutStatusLine) {
    Text responseHeaders;
    webRequest({.url = url("/?header=X-One:%201&header=X-Two:%20two"), .responseHeaders = &responseHeaders});
    // Header lines keep the server's order and the block ends with the blank line. Content-Length
    // is 2 because the server's default body is "ok".
    EXPECT_EQ(responseHeaders, "X-One: 1\r\nX-Two: two\r\nContent-Length: 2\r\n\r\n");
}

TEST_F(WebRequestTest, BodyBytesTakePrecedenceOverBodyText) {
    // The first byte is zero, so a body treated as a C string would arrive empty. The text is
    // given as well, to show which of the two wins.
    const Bytes raw = {0x00, 0xFF, 'a', 0x0D, 0x0A};
    webRequest({.url = url(), .method = 1, .bodyText = "text", .bodyBytes = raw});
    EXPECT_EQ(toBytes(request(1).body), raw);

    // An empty byte array leaves the text; the text goes as its bytes, the
    // four-byte forms of characters outside GBK (😀) included.
    webRequest({.url = url(), .method = 1, .bodyText = "\xC4\xE3\xBA\xC3\x94\x39\xFC\x36", .bodyBytes = Bytes{}});
    EXPECT_EQ(request(2).body, "\xC4\xE3\xBA\xC3\x94\x39\xFC\x36");
}

TEST_F(WebRequestTest, ResponseBodyIsBytesAsSent) {
    // Zero bytes and bytes that are no text come back untouched.
    EXPECT_EQ(webRequest(url("/?bodyhex=00ff0d0ac4e300")), (Bytes{0x00, 0xFF, 0x0D, 0x0A, 0xC4, 0xE3, 0x00}));
}

TEST_F(WebRequestTest, AddressOnlyOverloadDoesADefaultGet) {
    // This form has no way to report a status, so the body and the default User-Agent at the
    // server are what can be checked.
    Bytes body = webRequest(url("/?body=conf"));
    EXPECT_EQ(toText(body), "conf");
    Recorded r = request();
    EXPECT_TRUE(r.has("User-Agent: " + kUserAgent)) << r.head;
}

// ---- time-outs and failures -------------------------------------------------------

TEST_F(WebRequestTest, OneSecondTimeOutAgainstAServerThatNeverAnswers) {
    Text jar = "a=1";
    // The outputs start with old content to show that a failed call overwrites them too, and does
    // not leave the result of an earlier one.
    Text responseHeaders = "stale", set = "stale";
    std::int32_t status = -1;
    auto started = std::chrono::steady_clock::now();
    Bytes body = webRequest({.url = url("/hang"),
                             .cookies = &jar,
                             .responseCookies = &set,
                             .responseHeaders = &responseHeaders,
                             .statusCode = &status,
                             .timeoutSeconds = 1});
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(responseHeaders, "");
    EXPECT_EQ(set, "a=1");  // the jar as the merge leaves it
    EXPECT_EQ(jar, "a=1");
    EXPECT_EQ(request().requestLine(), "GET /hang HTTP/1.1");  // it did reach the server
    // The 1 s limit applied, not the 15 s default.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 10s);
}

TEST(WebRequestFailure, ConnectionRefusedIsSilent) {
    // Binding to port 0 makes the kernel choose a free port, and getsockname tells which. The
    // socket is never put into the listening state and is closed before the request, so the
    // connection is refused at once instead of running into a time-out.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(s);  // nobody listens there now

    // The jar is tidied even though no answer came: "b=deleted" is dropped and the first of the
    // two a pieces wins, leaving "a=1". Both cookie outputs get that value.
    Text jar = "a=1; b=deleted; a=2";
    Text responseHeaders = "stale", set;
    std::int32_t status = -1;
    Bytes body = webRequest({.url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/",
                             .cookies = &jar,
                             .responseCookies = &set,
                             .responseHeaders = &responseHeaders,
                             .statusCode = &status});
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(responseHeaders, "");
    EXPECT_EQ(jar, "a=1");
    EXPECT_EQ(set, "a=1");
}

TEST(WebRequestFailure, BadAddressesAreSilent) {
    // The list mixes addresses that cannot be parsed, schemes other than HTTP, and a port that
    // cannot be connected to. All of them have to end the same way: status 0, no body, and the old
    // header text cleared.
    for (const char* address : {"", "not a url", "ftp://127.0.0.1/", "file:///etc/hostname", "http://127.0.0.1:0/",
                                "http://[::1/"}) {
        std::int32_t status = -1;
        Text responseHeaders = "stale";
        Bytes body = webRequest({.url = address, .responseHeaders = &responseHeaders, .statusCode = &status});
        EXPECT_TRUE(body.empty()) << address;
        EXPECT_EQ(status, 0) << address;
        EXPECT_EQ(responseHeaders, "") << address;
    }
}

TEST_F(WebRequestTest, NulInTheAddressIsRefusedNotCutShort) {
    std::int32_t status = -1;
    // The length of 7 is given because the constructor for C strings would stop at the leading NUL
    // and add nothing. Cut short at that NUL, the address would be a valid one, and the server
    // would answer it with "cut".
    Bytes body = webRequest({.url = url("/?body=cut") + std::string("\0/other", 7), .statusCode = &status});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(body.empty());
    webRequest(url("/after"));  // the server is there, and saw only this one
    EXPECT_EQ(request(1).requestLine(), "GET /after HTTP/1.1");
}

TEST_F(WebRequestTest, CallsOnSeveralThreadsAtOnce) {
    // Every call asks for a body tagged with its thread and turn, such as "2-3", so an answer or a
    // jar that reached the wrong call is noticed. Odd turns use the thread's own request object
    // and even ones pass none. The atomic counter is the only thing the threads write in common,
    // and it is checked after all have been joined: 4 times 5 is 20.
    constexpr int kThreads = 4, kEach = 5;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            RequestObject reused;
            for (int i = 0; i < kEach; ++i) {
                const std::string tag = std::to_string(t) + "-" + std::to_string(i);
                std::int32_t status = 0;
                Text jar = "t=" + tag;
                Bytes body = webRequest({.url = url("/?body=" + tag), .cookies = &jar, .statusCode = &status,
                                         .requestObject = i % 2 ? &reused : nullptr});
                if (status == 200 && toText(body) == tag && jar == "t=" + tag) ++good;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), kThreads * kEach);
}

TEST(WebRequestTimeouts, RuleAppliedToTheRequestObject) {
    RequestObject object;
    ASSERT_TRUE(object.valid());
    auto all = [](int ms) { return std::vector<int>{ms, ms, ms, ms}; };
    auto of = [&] {
        auto t = object.timeouts();
        return std::vector<int>{t.resolveMs, t.connectMs, t.sendMs, t.receiveMs};
    };
    // The rows depend on their order, since all of them use one object. -1 leaves its time-outs
    // alone: first the object's own values, later the 30 s set by the row before. 0, no value and
    // other negative numbers give 15 s, and any other number is turned into milliseconds for all
    // four phases. The largest one would overflow when multiplied by 1000, so it is held at
    // 2147483647.
    struct {
        std::optional<std::int32_t> seconds;
        std::vector<int> expected;
    } rows[] = {
        {-1, {0, 60000, 30000, 30000}},  // the object's own, untouched
        {30, all(30000)},
        {-1, all(30000)},                // still what the last call set
        {0, all(15000)},
        {std::nullopt, all(15000)},
        {-5, all(15000)},
        {1, all(1000)},
        {2147483647, all(2147483647)},   // clamped, no overflow
    };
    for (const auto& row : rows) {
        // The empty address makes the call fail without touching the network, yet the time-outs
        // are still applied to the object. In the failure message below, 999 stands for a row
        // without a value.
        webRequest({.url = "", .timeoutSeconds = row.seconds, .requestObject = &object});
        EXPECT_EQ(of(), row.expected) << (row.seconds ? *row.seconds : 999);
    }
}

TEST_F(WebRequestTest, ReusedRequestObjectKeepsWorkingOnOneConnection) {
    RequestObject object;
    // Three calls share one object and must share one connection. The connection count is read
    // after all three requests have been reported, so the server's output has caught up by then.
    for (int i = 1; i <= 3; ++i) {
        std::int32_t status = 0;
        Bytes body = webRequest({.url = url("/?body=n" + std::to_string(i)), .statusCode = &status,
                                 .requestObject = &object});
        EXPECT_EQ(status, 200);
        EXPECT_EQ(toText(body), "n" + std::to_string(i));
    }
    EXPECT_EQ(requestsAfter(3).size(), 3u);
    EXPECT_EQ(connections(), 1);

    // A failed request in between does not spoil it.
    std::int32_t status = -1;
    // Whether the connection outlives this failure is left open; the next call just has to
    // succeed.
    webRequest({.url = "http://127.0.0.1:0/", .statusCode = &status, .requestObject = &object});
    EXPECT_EQ(status, 0);
    webRequest({.url = url("/?body=again"), .statusCode = &status, .requestObject = &object});
    EXPECT_EQ(status, 200);
}

TEST(RequestObjectHeaders, RefusedAndReplaced) {
    // Line breaks are refused in a name as well as in a value, and so is NUL, which needs the
    // explicit length of 3 to get into the string. An empty value is allowed, an empty name is
    // not. Names are matched without case when a header is replaced, and the first spelling stays,
    // so "cookie" changes the value under "Cookie".
    RequestObject object;
    object.open("GET", "http://127.0.0.1/");
    EXPECT_FALSE(object.setRequestHeader("", "v"));
    EXPECT_FALSE(object.setRequestHeader("A\r\nB", "v"));
    EXPECT_FALSE(object.setRequestHeader("A", "v\n"));
    EXPECT_FALSE(object.setRequestHeader("A", "v\r"));
    EXPECT_FALSE(object.setRequestHeader("A", std::string("v\0w", 3)));
    EXPECT_TRUE(object.setRequestHeader("Cookie", "a=1"));
    EXPECT_TRUE(object.setRequestHeader("X", ""));
    EXPECT_TRUE(object.setRequestHeader("cookie", "b=2"));  // replaces, keeps its place
    using H = std::vector<std::pair<Text, Text>>;
    EXPECT_EQ(object.requestHeaders(), (H{{"Cookie", "b=2"}, {"X", ""}}));
    // Opening again starts a new request, so headers set for the previous one must not carry over.
    object.open("GET", "http://127.0.0.1/");
    EXPECT_TRUE(object.requestHeaders().empty());
}

// ---- HTTPS ----------------------------------------------------------------------

/// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // A null value removes the variable. The old value is copied before the change, since the
    // pointer from getenv need not stay valid after setenv. The environment belongs to the whole
    // process, so no other thread should be reading it meanwhile. The name is kept as a pointer
    // and has to outlive the object, as a literal does.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    const char* m_name;
    // Empty means that the variable did not exist before, in which case the destructor removes it
    // again instead of setting it to an empty text.
    std::optional<std::string> m_old;
};

// The same script as for plain HTTP, given a certificate chain and key. The files must exist when
// it starts, so the test CA has to live at least that long.
std::unique_ptr<PeerProcess> startHttpsServer(const test::TestCa::Files& files) {
    return std::make_unique<PeerProcess>(std::vector<std::string>{test::pythonPath(), httpServerScript(), "--cert",
                                                                  files.chain, "--key", files.key, "--lifetime", "60"});
}

class HttpsTest : public testing::Test {
protected:
    // The order matters: members are built from top to bottom, so the directory exists before the
    // CA is given its path, and it is removed after the CA is gone.
    test::TempDir m_dir;
    test::TestCa m_ca{m_dir.path()};
};

TEST_F(HttpsTest, ChainToTheTrustedRootIsAccepted) {
    // This has to be set before the request, as it names the file of roots that OpenSSL trusts.
    // The other tests below use the same root file and differ in the certificate or in leaving
    // this out.
    ScopedEnv trust("SSL_CERT_FILE", m_ca.rootFile().c_str());
    auto server = startHttpsServer(m_ca.leaf(test::TestCa::Leaf::Valid));
    int port = server->port();
    ASSERT_GT(port, 0) << server->output();
    // One certificate has to be accepted both for a host name and for an IP address, which are
    // checked against different entries in it.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        std::int32_t status = 0;
        Bytes body = webRequest({.url = "https://" + std::string(host) + ":" + std::to_string(port) + "/?body=secure",
                                 .statusCode = &status});
        EXPECT_EQ(status, 200) << host;
        EXPECT_EQ(toText(body), "secure") << host;
    }
    // at() throws if nothing was reported, which fails the test instead of reading an element that
    // is not there.
    Recorded r = recorded(*server, "REQ").at(0);
    EXPECT_EQ(r.requestLine(), "GET /?body=secure HTTP/1.1");  // HTTP/1.1 also over TLS
}

TEST_F(HttpsTest, CertificateErrorsAreNotIgnored) {
    ScopedEnv trust("SSL_CERT_FILE", m_ca.rootFile().c_str());
    using L = test::TestCa::Leaf;
    // Every kind gets its own server with a certificate that is wrong in its own way, while the
    // test root stays trusted. The server must not see a request in any of these cases: the
    // handshake has to fail before the request head, with whatever cookies it may carry, is sent.
    for (L kind : {L::WrongHost, L::SelfSigned, L::Expired, L::NotYetValid, L::UntrustedRoot, L::ClientOnlyEku}) {
        auto server = startHttpsServer(m_ca.leaf(kind));
        int port = server->port();
        ASSERT_GT(port, 0) << server->output();
        std::int32_t status = -1;
        Text responseHeaders = "stale";
        Bytes body = webRequest({.url = "https://localhost:" + std::to_string(port) + "/",
                                 .responseHeaders = &responseHeaders,
                                 .statusCode = &status});
        EXPECT_EQ(status, 0) << static_cast<int>(kind);
        EXPECT_TRUE(body.empty()) << static_cast<int>(kind);
        EXPECT_EQ(responseHeaders, "") << static_cast<int>(kind);
        EXPECT_TRUE(recorded(*server, "REQ").empty()) << static_cast<int>(kind);
    }
}

TEST_F(HttpsTest, TestRootIsNotTrustedByTheSystemStore) {
    // The certificate is the valid one from above, so the only difference is that the test root is
    // no longer named. This shows that the success above came from that variable and not from a
    // check that was left off.
    ScopedEnv noFile("SSL_CERT_FILE", nullptr);
    auto server = startHttpsServer(m_ca.leaf(test::TestCa::Leaf::Valid));
    int port = server->port();
    ASSERT_GT(port, 0) << server->output();
    std::int32_t status = -1;
    webRequest({.url = "https://localhost:" + std::to_string(port) + "/", .statusCode = &status});
    EXPECT_EQ(status, 0);
}

// ---- proxy ----------------------------------------------------------------------

class ProxyTest : public WebRequestTest {
protected:
    // The base fixture starts the server behind the proxy, so both peers run in every test here.
    // The password has a colon in it on purpose: Basic credentials are split at the first colon,
    // and the rest must stay with the password.
    void SetUp() override {
        WebRequestTest::SetUp();
        m_proxy = std::make_unique<PeerProcess>(std::vector<std::string>{
            test::pythonPath(), test::peerScript("http_proxy.py"), "--user", "tw", "--password", "s3cret:x",
            "--lifetime", "60"});
        int port = m_proxy->port();
        ASSERT_GT(port, 0) << m_proxy->output();
        m_proxyAddress = "127.0.0.1:" + std::to_string(port);
    }
    // Waits for one report only, then returns all there are. A test that expects more than one has
    // to wait for them itself.
    std::vector<Recorded> proxied() const {
        test::waitFor([&] { return !recorded(*m_proxy, "PROXY").empty(); }, 5s);
        return recorded(*m_proxy, "PROXY");
    }

    std::unique_ptr<PeerProcess> m_proxy;
    // Host and port without a scheme, the form in which webRequest is given the proxy.
    std::string m_proxyAddress;
};

// base64("tw:s3cret:x")
const std::string kProxyCredentials = "Proxy-Authorization: Basic dHc6czNjcmV0Ong=";

TEST_F(ProxyTest, RequestGoesThroughTheProxyWithBasicCredentials) {
    std::int32_t status = 0;
    Bytes body = webRequest({.url = url("/?body=via"), .statusCode = &status, .proxy = m_proxyAddress,
                             .proxyUser = "tw", .proxyPassword = "s3cret:x"});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(toText(body), "via");
    Recorded p = proxied().at(0);
    // A proxy is sent the full address in the request line, while the server behind it sees just
    // the path and query. Checking both shows that the request really took this way.
    EXPECT_EQ(p.requestLine(), "GET " + url("/?body=via") + " HTTP/1.1");
    EXPECT_EQ(p.linesNamed("Proxy-Authorization"), std::vector<std::string>{kProxyCredentials}) << p.head;
    EXPECT_EQ(request().requestLine(), "GET /?body=via HTTP/1.1");  // reached the server behind it
    // The credentials went with the first request: no round of 407 first.
    EXPECT_EQ(recorded(*m_proxy, "PROXY").size(), 1u) << m_proxy->output();
}

TEST_F(ProxyTest, HttpsTunnelCarriesTheCredentialsOnlyToTheProxy) {
    // This fixture has no CA of its own, so one is made here. The directory is declared first
    // because the CA writes into it.
    test::TempDir dir;
    test::TestCa ca(dir.path());
    ScopedEnv trust("SSL_CERT_FILE", ca.rootFile().c_str());
    auto origin = startHttpsServer(ca.leaf(test::TestCa::Leaf::Valid));
    int port = origin->port();
    ASSERT_GT(port, 0) << origin->output();
    std::int32_t status = 0;
    Text responseHeaders;
    // For an https address the proxy is asked for a tunnel with CONNECT, and the real request
    // travels inside it. The credentials belong to the CONNECT alone, so they must be in the
    // proxy's record and missing from the server's.
    Bytes body = webRequest({.url = "https://localhost:" + std::to_string(port) + "/?body=tunnel",
                             .responseHeaders = &responseHeaders, .statusCode = &status, .proxy = m_proxyAddress,
                             .proxyUser = "tw", .proxyPassword = "s3cret:x"});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(toText(body), "tunnel");
    // The server's headers, not those of the proxy's CONNECT answer.
    EXPECT_EQ(responseHeaders, "Content-Length: 6\r\n\r\n");
    Recorded p = proxied().at(0);
    EXPECT_EQ(p.requestLine(), "CONNECT localhost:" + std::to_string(port) + " HTTP/1.1");
    EXPECT_EQ(p.linesNamed("Proxy-Authorization"), std::vector<std::string>{kProxyCredentials}) << p.head;
    // The server's report comes through its own pipe and may arrive after the answer, so it is
    // waited for before the count is checked.
    test::waitFor([&] { return !recorded(*origin, "REQ").empty(); }, 5s);
    auto atOrigin = recorded(*origin, "REQ");
    ASSERT_EQ(atOrigin.size(), 1u);
    EXPECT_TRUE(atOrigin[0].linesNamed("Proxy-Authorization").empty()) << atOrigin[0].head;
    // One CONNECT, which carried them: no round of 407 first.
    EXPECT_EQ(recorded(*m_proxy, "PROXY").size(), 1u) << m_proxy->output();
}

TEST_F(ProxyTest, NulInTheCredentialsIsRefusedNotCutShort) {
    // Cut at the NUL, "tw\0x" would go out as the user "tw" with the right
    // password and be let through.
    struct {
        const char* name;
        Text user, password;
    } rows[] = {
        {"inTheUser", std::string("tw\0x", 4), "s3cret:x"},
        {"inThePassword", "tw", std::string("s3cret:x\0y", 10)},
    };
    for (const auto& row : rows) {
        std::int32_t status = -1;
        Bytes body = webRequest({.url = url("/cut"), .statusCode = &status, .proxy = m_proxyAddress,
                                 .proxyUser = row.user, .proxyPassword = row.password});
        EXPECT_EQ(status, 0) << row.name;
        EXPECT_TRUE(body.empty()) << row.name;
    }
    // This request, which has to succeed, is needed for the check below: proxied() waits until
    // something is reported, and finding just this one shows that the earlier two were not sent at
    // all.
    std::int32_t status = 0;
    webRequest({.url = url("/after"), .statusCode = &status, .proxy = m_proxyAddress, .proxyUser = "tw",
                .proxyPassword = "s3cret:x"});
    EXPECT_EQ(status, 200);
    auto seen = proxied();  // only the last request reached the proxy
    ASSERT_EQ(seen.size(), 1u) << m_proxy->output();
    EXPECT_EQ(seen[0].requestLine(), "GET " + url("/after") + " HTTP/1.1");
}

TEST_F(ProxyTest, WithoutTheRightCredentialsTheProxyRefuses) {
    // A target of 0 means that the credentials are for the server, so the proxy gets none, and
    // leaving it out means the proxy. A user that is missing also means no credentials, even with
    // a password given. In all these cases the proxy's own 407 is the answer the caller sees.
    struct {
        const char* name;
        std::optional<Text> user, password;
        std::optional<std::int32_t> target;
        // No value here means that the proxy must have seen no such header, which is a different
        // check from an empty one.
        std::optional<std::string> sent;  // the Proxy-Authorization line the proxy saw
        Text headers = {};
    } rows[] = {
        {"wrongPassword", "tw", "nope", std::nullopt, "Proxy-Authorization: Basic dHc6bm9wZQ=="},
        {"noUser", std::nullopt, "s3cret:x", std::nullopt, std::nullopt},
        {"credentialsForTheServer", "tw", "s3cret:x", 0, std::nullopt},
        // The caller's own header goes instead of the one made from the
        // (right) credentials, and only once.
        {"callersHeaderWins", "tw", "s3cret:x", std::nullopt, "Proxy-Authorization: Basic dHc6bm9wZQ==",
         "Proxy-Authorization: Basic dHc6bm9wZQ=="},
    };
    for (const auto& row : rows) {
        // Each row asks for its own path, so that a retry curl makes for an
        // earlier row (with that row's header) is never taken for this one.
        const std::string path = std::string("/") + row.name;
        std::int32_t status = 0;
        // A copy, because the call completes the block it is given and the row is const.
        Text headers = row.headers;
        Bytes body = webRequest({.url = url(path), .extraHeaders = &headers, .statusCode = &status,
                                 .proxy = m_proxyAddress, .proxyUser = row.user, .proxyPassword = row.password,
                                 .credentialTarget = row.target});
        EXPECT_EQ(status, 407) << row.name;
        // The space after the path marks its end in the request line, so a path that begins like
        // another one is not mistaken for it.
        auto ofRow = [&] {
            std::vector<Recorded> out;
            for (auto& r : recorded(*m_proxy, "PROXY"))
                if (r.requestLine().find(path + " ") != std::string::npos) out.push_back(r);
            return out;
        };
        test::waitFor([&] { return !ofRow().empty(); }, 5s);
        auto mine = ofRow();
        ASSERT_FALSE(mine.empty()) << row.name;
        // A retry for the same row may add more records, and each of them has to carry the same
        // single header, or none.
        for (const auto& r : mine) {
            auto got = r.linesNamed("Proxy-Authorization");
            if (row.sent)
                EXPECT_EQ(got, std::vector<std::string>{*row.sent}) << row.name;
            else
                EXPECT_TRUE(got.empty()) << row.name;
        }
    }
    // The server is behind the proxy for the whole table, so one refused request let through by
    // mistake would show up here.
    EXPECT_TRUE(requests().empty());  // nothing reached the server
}

}  // namespace
}  // namespace tw
