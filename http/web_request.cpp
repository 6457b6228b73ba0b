#include "http/web_request.h"

#include <limits>

#include "http/cookies.h"
#include "http/headers.h"
#include "http/text_search.h"

namespace tw {

using namespace http_detail;

namespace {

struct DefaultHeader {
    const char* searchKey;
    const char* text;  // appended, then the address for the Referer
    bool appendUrl;
    bool postOnly;
};

constexpr DefaultHeader kDefaultHeaders[] = {
    {"Accept:", "\r\nAccept: */*", false, false},
    {"Referer:", "\r\nReferer: ", true, false},
    {"Accept-Language:", "\r\nAccept-Language: zh-cn", false, false},
    {"User-Agent:", "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)", false, false},
    {"Content-Type:", "\r\nContent-Type: application/x-www-form-urlencoded", false, true},
};

constexpr int kPostIndex = 1;

int timeoutMilliseconds(std::int32_t seconds) {
    if (seconds < 1) return 15000;
    long long ms = static_cast<long long>(seconds) * 1000;
    return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

}  // namespace

Bytes webRequest(const WebRequestArgs& a) {
    const std::int32_t credentialTarget = a.credentialTarget.value_or(1);
    const bool merge = a.mergeResponseCookies.value_or(true);
    const bool complete = a.completeHeaders.value_or(true);
    const bool normalise = a.normaliseHeaders.value_or(true);
    std::int32_t methodIndex = a.method.value_or(0);
    if (methodIndex < 0 || methodIndex > 7) methodIndex = 0;

    std::optional<RequestObject> ownObject;
    RequestObject* req = a.requestObject;
    if (!req) req = &ownObject.emplace();
    if (!req->valid()) return {};

    if (const std::int32_t t = a.timeoutSeconds.value_or(0); t != -1) {
        const int ms = timeoutMilliseconds(t);
        req->setTimeouts(ms, ms, ms, ms);
    }
    const Text proxy = a.proxy.value_or(Text());
    if (!proxy.empty()) req->setProxy(proxy);
    req->open(WEB_REQUEST_METHODS[methodIndex], a.url);
    if (a.noRedirect.value_or(false)) req->setEnableRedirects(false);

    Text localHeaders;
    Text& headers = a.extraHeaders ? *a.extraHeaders : localHeaders;
    if (complete) {
        for (const DefaultHeader& d : kDefaultHeaders) {
            if (d.postOnly && methodIndex != kPostIndex) continue;
            if (containsText(headers, d.searchKey, /*ignoreCase=*/true)) continue;
            headers += d.text;
            if (d.appendUrl) headers += a.url;
        }
    }
    if (normalise) headers = normaliseHeaderNames(headers);

    const Text proxyUser = a.proxyUser.value_or(Text());
    const Text proxyPassword = a.proxyPassword.value_or(Text());
    if (!proxy.empty() && !proxyUser.empty()) {
        // For the proxy they also go out at once as "Proxy-Authorization:
        // Basic base64(user:password)", made by curl.
        if (credentialTarget == 1)
            req->setProxyBasicCredentials(proxyUser, proxyPassword);
        else
            req->setCredentials(proxyUser, proxyPassword, credentialTarget);
    }

    if (a.cookies) {
        Text& cookies = *a.cookies;
        if (!cookies.empty() && containsText(cookies, "Cookie:", true))
            cookies = replaceAll(cookies, "Cookie:", "", /*ignoreCase=*/true);
        req->setRequestHeader("Cookie", cookies);
    }

    if (!containsText(headers, "\r\n")) {
        req->setRequestHeader(headerLineName(headers), headerLineValue(headers));
    } else {
        for (const Text& line : splitText(headers, "\r\n")) {
            if (line.empty()) continue;
            Text name = headerLineName(line);
            Text value = headerLineValue(line);
            if (name == "Connection" && value == "keep-alive") continue;
            req->setRequestHeader(name, value);
        }
    }

    if (a.bodyBytes && !a.bodyBytes->empty())
        req->send(*a.bodyBytes);
    else
        req->send(toBytes(a.bodyText.value_or(Text())));

    Bytes result = req->takeResponseBody();
    const Text responseHeaders = req->allResponseHeaders();
    if (a.responseHeaders) *a.responseHeaders = responseHeaders;
    if (a.statusCode) *a.statusCode = req->status();

    Text responseCookies = collectResponseCookies(responseHeaders);
    if (merge && a.cookies) responseCookies = mergeCookies(*a.cookies, responseCookies);
    if (a.responseCookies) *a.responseCookies = responseCookies;
    return result;
}

Bytes webRequest(const Text& url) {
    WebRequestArgs args;
    args.url = url;
    return webRequest(args);
}

}  // namespace tw
