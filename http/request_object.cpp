#include "http/request_object.h"

#include "http/curl_api.h"

#include <algorithm>
#include <cstdlib>

namespace tw {

namespace {

CURL* handle(void* p) { return static_cast<CURL*>(p); }

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

bool hasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// One curl header line. curl leaves out a header given as "Name:" with a
// blank value (that form removes one of its own); "Name;" sends it empty.
std::string curlHeaderLine(const Text& name, const Text& value) {
    if (value.find_first_not_of(" \t\v\f") == Text::npos) return name + ";";
    return name + ": " + value;
}

// Made only once the library is loaded.
struct SList {
    const CurlApi& api = *curlApi();
    curl_slist* list = nullptr;
    ~SList() { api.slistFreeAll(list); }
    bool add(const std::string& line) {
        curl_slist* grown = api.slistAppend(list, line.c_str());
        if (!grown) return false;
        list = grown;
        return true;
    }
};

long stallSeconds(int sendMs, int receiveMs) {
    int ms = std::max(sendMs, receiveMs);
    return ms <= 0 ? 0 : (static_cast<long>(ms) + 999) / 1000;
}

}  // namespace

RequestObject::RequestObject() {
    if (const CurlApi* api = curlApi()) m_curl = api->easyInit();
}

RequestObject::~RequestObject() {
    if (m_curl) curlApi()->easyCleanup(handle(m_curl));
}

void RequestObject::setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    m_resolveMs = std::max(resolveMs, 0);
    m_connectMs = std::max(connectMs, 0);
    m_sendMs = std::max(sendMs, 0);
    m_receiveMs = std::max(receiveMs, 0);
}

void RequestObject::setProxy(const Text& server) { m_proxy = server; }

void RequestObject::open(const Text& method, const Text& url) {
    m_opened = true;
    m_method = method;
    m_url = url;
    m_headers.clear();
    m_credentialFlags = -1;
    m_user.clear();
    m_password.clear();
    clearResponse();
}

bool RequestObject::setCredentials(const Text& user, const Text& password, int flags) {
    if (!m_opened || (flags != 0 && flags != 1)) return false;
    m_credentialFlags = flags;
    m_user = user;
    m_password = password;
    return true;
}

bool RequestObject::setRequestHeader(const Text& name, const Text& value) {
    if (!m_opened || name.empty() || hasLineBreakOrNul(name) || hasLineBreakOrNul(value)) return false;
    for (auto& [n, v] : m_headers) {
        if (sameName(n, name)) {
            v = value;
            return true;
        }
    }
    m_headers.emplace_back(name, value);
    return true;
}

void RequestObject::clearResponse() {
    m_body.clear();
    m_headerLines.clear();
    m_betweenBlocks = true;
    m_status = 0;
}

Text RequestObject::allResponseHeaders() const {
    Text block;
    for (const Text& line : m_headerLines) {
        block += line;
        block += "\r\n";
    }
    if (!block.empty()) block += "\r\n";
    return block;
}

std::size_t RequestObject::onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* obj = static_cast<RequestObject*>(self);
    std::size_t n = size * count;
    obj->m_body.insert(obj->m_body.end(), reinterpret_cast<std::uint8_t*>(data),
                       reinterpret_cast<std::uint8_t*>(data) + n);
    return n;
}

// curl hands over every header line of every response it reads: those of a
// proxy's CONNECT answer, of interim 1xx answers and of redirects it
// follows, and trailers after a chunked body. Only the last response's own
// header lines are kept, as one block.
std::size_t RequestObject::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* obj = static_cast<RequestObject*>(self);
    std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
        obj->m_betweenBlocks = true;
    } else if (line.substr(0, 5) == "HTTP/") {
        if (obj->m_betweenBlocks) {
            obj->m_headerLines.clear();
            obj->m_betweenBlocks = false;
        }
    } else if (!obj->m_betweenBlocks) {
        obj->m_headerLines.emplace_back(line);
    }
    return n;
}

bool RequestObject::send(const Bytes& body) {
    clearResponse();
    if (!m_curl || !m_opened) return false;
    m_opened = false;  // one send per open
    CURL* c = handle(m_curl);
    const CurlApi& api = *curlApi();  // loaded: the handle came from it
    api.easyReset(c);  // keeps the connection cache, DNS and TLS sessions

    // A NUL would cut the address (or the proxy) short: refuse it instead.
    bool ok = m_url.find('\0') == Text::npos && m_proxy.find('\0') == Text::npos &&
              api.easySetopt(c, CURLOPT_URL, m_url.c_str()) == CURLE_OK;
    api.easySetopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easySetopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easySetopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // HTTP/1.1 as the header texts of the callers expect (HTTP/2 would
    // deliver lower-case header names).
    api.easySetopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

    long connectMs = static_cast<long>(m_resolveMs) + m_connectMs;
    api.easySetopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    if (long stall = stallSeconds(m_sendMs, m_receiveMs); stall > 0) {
        api.easySetopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        api.easySetopt(c, CURLOPT_LOW_SPEED_TIME, stall);
    }

    // "" switches proxies off, including those of the environment; the
    // named proxy is used for every host (no bypass list).
    api.easySetopt(c, CURLOPT_PROXY, m_proxy.c_str());
    api.easySetopt(c, CURLOPT_NOPROXY, "");

    api.easySetopt(c, CURLOPT_FOLLOWLOCATION, m_followRedirects ? 1L : 0L);
    api.easySetopt(c, CURLOPT_MAXREDIRS, 10L);

    // Certificates are always verified; the trusted roots come from the
    // system store unless SSL_CERT_FILE / SSL_CERT_DIR say otherwise.
    api.easySetopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easySetopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
        api.easySetopt(c, CURLOPT_CAINFO, file);
        api.easySetopt(c, CURLOPT_PROXY_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
        api.easySetopt(c, CURLOPT_CAPATH, dir);
        api.easySetopt(c, CURLOPT_PROXY_CAPATH, dir);
    }

    if (m_credentialFlags == 1) {
        api.easySetopt(c, CURLOPT_PROXYUSERNAME, m_user.c_str());
        api.easySetopt(c, CURLOPT_PROXYPASSWORD, m_password.c_str());
        api.easySetopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    } else if (m_credentialFlags == 0) {
        api.easySetopt(c, CURLOPT_USERNAME, m_user.c_str());
        api.easySetopt(c, CURLOPT_PASSWORD, m_password.c_str());
        api.easySetopt(c, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }

    // Method and body.
    const bool isHead = m_method == "HEAD";
    const bool withBody = !isHead && (!body.empty() || m_method == "POST" || m_method == "PUT");
    if (isHead) {
        api.easySetopt(c, CURLOPT_NOBODY, 1L);
    } else if (m_method == "POST") {
        api.easySetopt(c, CURLOPT_POST, 1L);
    } else if (m_method == "GET" && !withBody) {
        api.easySetopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        api.easySetopt(c, CURLOPT_CUSTOMREQUEST, m_method.c_str());
    }
    static const char kNoBody = 0;
    if (withBody) {
        api.easySetopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        api.easySetopt(c, CURLOPT_POSTFIELDS,
                         body.empty() ? &kNoBody : reinterpret_cast<const char*>(body.data()));
    }

    // Headers. curl adds Accept, a form Content-Type for bodies and an
    // Expect for large bodies of its own; only what the caller set goes out.
    SList serverHeaders, proxyHeaders;
    bool hasAccept = false, hasContentType = false, hasExpect = false;
    for (const auto& [name, value] : m_headers) {
        hasAccept |= sameName(name, "Accept");
        hasContentType |= sameName(name, "Content-Type");
        hasExpect |= sameName(name, "Expect");
        // With a proxy, its credentials go to the proxy only (also on the
        // CONNECT of an https address), never to the server behind it.
        SList& list = (!m_proxy.empty() && sameName(name, "Proxy-Authorization")) ? proxyHeaders : serverHeaders;
        ok &= list.add(curlHeaderLine(name, value));
    }
    if (!hasAccept) ok &= serverHeaders.add("Accept:");
    if (withBody && !hasContentType) ok &= serverHeaders.add("Content-Type:");
    if (!hasExpect) ok &= serverHeaders.add("Expect:");
    api.easySetopt(c, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    api.easySetopt(c, CURLOPT_HTTPHEADER, serverHeaders.list);
    api.easySetopt(c, CURLOPT_PROXYHEADER, proxyHeaders.list);

    api.easySetopt(c, CURLOPT_WRITEFUNCTION, &RequestObject::onBody);
    api.easySetopt(c, CURLOPT_WRITEDATA, this);
    api.easySetopt(c, CURLOPT_HEADERFUNCTION, &RequestObject::onHeader);
    api.easySetopt(c, CURLOPT_HEADERDATA, this);

    if (ok && api.easyPerform(c) == CURLE_OK) {
        long code = 0;
        api.easyGetinfo(c, CURLINFO_RESPONSE_CODE, &code);
        m_status = static_cast<int>(code);
    } else {
        ok = false;
    }
    // The lists and the body die with this call: drop curl's pointers to them.
    api.easySetopt(c, CURLOPT_HTTPHEADER, nullptr);
    api.easySetopt(c, CURLOPT_PROXYHEADER, nullptr);
    api.easySetopt(c, CURLOPT_POSTFIELDS, nullptr);
    if (!ok) clearResponse();
    return ok;
}

}  // namespace tw
