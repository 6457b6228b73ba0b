// A reusable HTTP request object: one synchronous request at a time over a
// libcurl easy handle, with the operations the web request routine uses
// (time-outs, named proxy, open, redirect option, credentials, request
// headers, send, response body / headers / status).
//
// Between requests the object keeps its connections (a reused object can
// talk to the same server over the same connection) and its settings:
// time-outs, proxy and the redirect option. open() starts a new request and
// forgets the previous one's headers, credentials and response.
//
// Failures are silent: send() returns false and the response reads as an
// empty body, empty headers and status 0. Nothing throws.
//
// Thread safety: an object is used by one thread at a time; different
// objects may be used on different threads at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/text.h"

namespace tw {

class RequestObject {
public:
    RequestObject();
    ~RequestObject();
    RequestObject(const RequestObject&) = delete;
    RequestObject& operator=(const RequestObject&) = delete;

    /// False when the underlying handle could not be made; every other call
    /// then fails.
    bool valid() const { return m_curl != nullptr; }

    /// Time-outs in milliseconds; 0 means no limit for that phase. Name
    /// resolution and connect (TCP and TLS set-up) share one limit, their
    /// sum; sending and receiving end when no byte moves for the larger of
    /// the two. Until called: resolve 0, connect 60 s, send and receive 30 s.
    void setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs);
    struct Timeouts {
        int resolveMs, connectMs, sendMs, receiveMs;
    };
    Timeouts timeouts() const { return {m_resolveMs, m_connectMs, m_sendMs, m_receiveMs}; }

    /// A limit on the whole request, from send() to the last byte of the
    /// answer, in milliseconds, on top of the time-outs per phase; 0 (the
    /// default) sets none. A request past it fails.
    void setDeadline(int ms) { m_deadlineMs = std::max(ms, 0); }
    /// The most body bytes an answer may have; a longer one (by its
    /// Content-Length or as it arrives) fails the request, and no more of
    /// it is held than the limit. 0 (the default) sets none.
    void setBodyLimit(std::size_t bytes) { m_bodyLimit = bytes; }
    /// A signal whose cancel() ends a send() in progress (or the next one)
    /// at once, as a failure; null for none. The signal must outlive the
    /// sends that use it.
    void setCancelSignal(CancelSignal* signal) { m_cancel = signal; }

    /// A named proxy, "host:port" (or a proxy URL). Empty: connect directly.
    /// Proxy variables of the environment are never used.
    void setProxy(const Text& server);

    /// Starts a new request: the method text ("GET", "POST", ...) and the
    /// address (http or https only).
    void open(const Text& method, const Text& url);

    /// Automatic following of redirects (on until switched off).
    void setEnableRedirects(bool on) { m_followRedirects = on; }
    bool enableRedirects() const { return m_followRedirects; }

    /// Credentials answering an authentication challenge: flags 1 for the
    /// proxy, 0 for the server. Other flags are refused (false). A request
    /// has one set: a later call replaces an earlier one. A user name or
    /// password holding NUL makes send() fail.
    bool setCredentials(const Text& user, const Text& password, int flags);

    /// Proxy credentials sent as Basic authorisation from the first request
    /// on (the request itself, or the CONNECT of an https address), without
    /// waiting for a challenge; the proxy is offered no other scheme, and the
    /// server behind it never sees them. Otherwise as setCredentials() with
    /// flags 1. A Proxy-Authorization header set with setRequestHeader()
    /// goes out instead of the one made from these.
    bool setProxyBasicCredentials(const Text& user, const Text& password);

    /// Adds a request header, or replaces the value of one of the same name
    /// (names compare without regard to ASCII case). Refused (false, nothing
    /// changes) when the name is empty, or when the name or the value holds
    /// CR, LF or NUL: such a text would split one header into two on the
    /// wire. An empty value sends an empty header.
    bool setRequestHeader(const Text& name, const Text& value);

    /// Sends the request with the body (sent with its length for any method
    /// but HEAD when not empty, and always for POST and PUT) and waits for
    /// the whole response. False on any failure.
    bool send(const Bytes& body);

    /// The body of the last response as it came (no content decoding).
    const Bytes& responseBody() const { return m_body; }
    /// Hands the body of the last response over (it then reads as empty).
    Bytes takeResponseBody() { return std::move(m_body); }
    /// The header lines of the last response, without its status line, each
    /// followed by CR LF and the last by one more CR LF; empty after a failure.
    Text allResponseHeaders() const;
    /// The status code of the last response; 0 after a failure.
    int status() const { return m_status; }

    /// The request headers set since open(), in order.
    const std::vector<std::pair<Text, Text>>& requestHeaders() const { return m_headers; }

private:
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    void clearResponse();
    /// Runs the transfer of the easy handle on the multi handle, so that a
    /// cancel can wake it; the transfer's result.
    int perform();

    void* m_curl = nullptr;   // CURL*
    void* m_multi = nullptr;  // CURLM*: the transfer runs on it; holds the connection cache

    // Object settings.
    int m_resolveMs = 0;
    int m_connectMs = 60000;
    int m_sendMs = 30000;
    int m_receiveMs = 30000;
    Text m_proxy;
    bool m_followRedirects = true;
    int m_deadlineMs = 0;
    std::size_t m_bodyLimit = 0;
    CancelSignal* m_cancel = nullptr;

    // The current request.
    bool m_opened = false;
    Text m_method;
    Text m_url;
    std::vector<std::pair<Text, Text>> m_headers;
    int m_credentialFlags = -1;  // -1: none
    Text m_user;
    Text m_password;
    bool m_proxyBasicFirst = false;

    // The last response.
    Bytes m_body;
    std::vector<Text> m_headerLines;
    bool m_betweenBlocks = true;  // the next header line may start a new response
    int m_status = 0;
};

}  // namespace tw
