// webRequest: one synchronous HTTP(S) request with browser-like default
// headers, header-name normalisation, a cookie string sent and optionally
// merged with the cookies the response sets (one text variable then serves
// as a cookie jar), an optional named proxy with credentials, and the
// response body, header block and status code as outputs.
//
// Failures are silent: the body, the header block and the status read as
// empty / 0 (the cookie outputs as the merge leaves them); nothing is
// logged and nothing throws.
//
// Thread safety: runs on the calling thread and blocks it until the
// response is complete, a time-out passed or the request failed. Calls on
// different threads are independent unless they share a RequestObject,
// which is for one thread at a time.
#pragma once

#include <cstdint>
#include <optional>

#include "core/text.h"
#include "http/request_object.h"

namespace tw {

/// The arguments of webRequest, in order. Each can be left out: an empty
/// optional or a null pointer. In/out and out arguments point at the
/// caller's variables.
struct WebRequestArgs {
    Text url = {};                                               //  1 request address
    std::optional<std::int32_t> method = std::nullopt;           //  2 method table index; out of 0..7 -> GET
    std::optional<Text> bodyText = std::nullopt;                 //  3 body when bodyBytes is empty (sent as its GBK bytes)
    Text* cookies = nullptr;                                     //  4 in/out cookie string (jar when merging)
    Text* responseCookies = nullptr;                             //  5 out: cookies the response set, or the merged jar
    Text* extraHeaders = nullptr;                                //  6 in/out header block, completed and rewritten
    Text* responseHeaders = nullptr;                             //  7 out: response header block
    std::int32_t* statusCode = nullptr;                          //  8 out: HTTP status, 0 on failure
    std::optional<bool> noRedirect = std::nullopt;               //  9 true: do not follow redirects
    std::optional<Bytes> bodyBytes = std::nullopt;               // 10 body, takes precedence when not empty
    std::optional<Text> proxy = std::nullopt;                    // 11 proxy "host:port"; empty: none
    std::optional<std::int32_t> timeoutSeconds = std::nullopt;   // 12 -1 keep; below 1 -> 15 s; else seconds
    std::optional<Text> proxyUser = std::nullopt;                // 13
    std::optional<Text> proxyPassword = std::nullopt;            // 14
    std::optional<std::int32_t> credentialTarget = std::nullopt; // 15 1 proxy (default), 0 server
    RequestObject* requestObject = nullptr;                      // 16 object to reuse; null: a new one per call
    std::optional<bool> mergeResponseCookies = std::nullopt;     // 17 default true (needs cookies)
    std::optional<bool> completeHeaders = std::nullopt;          // 18 default true
    std::optional<bool> normaliseHeaders = std::nullopt;         // 19 default true
};

/// The method texts by index.
inline constexpr const char* WEB_REQUEST_METHODS[8] = {"GET",     "POST",   "HEAD",  "PUT",
                                                       "OPTIONS", "DELETE", "TRACE", "CONNECT"};

/// Performs the request and returns the response body bytes (taken out of
/// the request object, whose responseBody() then reads empty). A reused
/// object's deadline, body limit and cancel signal apply to the request.
Bytes webRequest(const WebRequestArgs& args);

/// A GET of url with every other argument left out.
Bytes webRequest(const Text& url);

}  // namespace tw
