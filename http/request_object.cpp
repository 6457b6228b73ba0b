#include "http/request_object.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <type_traits>

namespace tw {

namespace {

CURL* handle(void* p) { return static_cast<CURL*>(p); }

// curl_global_init must neither run twice at once nor race a first
// curl_easy_init (which would run it itself); a function-local static runs it
// once, and other threads wait until it has.
bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

template <typename>
constexpr bool kNoSuchKind = false;

// curl_easy_setopt takes its value through "...", so the compiler checks
// nothing, and curl's own checker works in C only. An option's number says
// what it takes (curl numbers each kind from its CURLOPTTYPE_ base, 10000
// apart); any other type fails to compile here. An int passed where curl
// reads a long could arrive with garbage in its upper half.
template <CURLoption option, typename T>
CURLcode setOption(CURL* c, T value) {
    constexpr long kind = option / 10000 * 10000;
    if constexpr (option == CURLOPT_WRITEFUNCTION || option == CURLOPT_HEADERFUNCTION)
        static_assert(std::is_same_v<T, curl_write_callback>, "this option takes a curl_write_callback");
    else if constexpr (kind == CURLOPTTYPE_LONG)
        static_assert(std::is_same_v<T, long> || std::is_same_v<T, unsigned long>, "this option takes a long");
    else if constexpr (kind == CURLOPTTYPE_OBJECTPOINT)
        static_assert(std::is_null_pointer_v<T> || (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>),
                      "this option takes a data pointer");
    else if constexpr (kind == CURLOPTTYPE_FUNCTIONPOINT)
        static_assert(std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>,
                      "this option takes a function pointer");
    else if constexpr (kind == CURLOPTTYPE_OFF_T)
        static_assert(std::is_same_v<T, curl_off_t>, "this option takes a curl_off_t");
    else
        static_assert(kNoSuchKind<T>, "an option of a kind not used here");
    return curl_easy_setopt(c, option, value);
}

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

struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown) return false;
        list = grown;
        return true;
    }
};

bool hasNul(const Text& s) { return s.find('\0') != Text::npos; }

long stallSeconds(int sendMs, int receiveMs) {
    int ms = std::max(sendMs, receiveMs);
    return ms <= 0 ? 0 : (static_cast<long>(ms) + 999) / 1000;
}

}  // namespace

RequestObject::RequestObject() {
    if (!curlReady()) return;
    m_multi = curl_multi_init();
    m_curl = m_multi ? curl_easy_init() : nullptr;
}

RequestObject::~RequestObject() {
    curl_easy_cleanup(handle(m_curl));
    curl_multi_cleanup(static_cast<CURLM*>(m_multi));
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
    m_proxyBasicFirst = false;
    clearResponse();
}

bool RequestObject::setCredentials(const Text& user, const Text& password, int flags) {
    if (!m_opened || (flags != 0 && flags != 1)) return false;
    m_credentialFlags = flags;
    m_user = user;
    m_password = password;
    m_proxyBasicFirst = false;
    return true;
}

bool RequestObject::setProxyBasicCredentials(const Text& user, const Text& password) {
    if (!setCredentials(user, password, 1)) return false;
    m_proxyBasicFirst = true;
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
    // A short count makes curl fail the transfer with a write error.
    if (obj->m_bodyLimit != 0 && n > obj->m_bodyLimit - obj->m_body.size()) return 0;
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
    curl_easy_reset(c);  // keeps the connection cache, DNS and TLS sessions

    // A NUL would cut the address (or the proxy) short: refuse it instead.
    bool ok = m_url.find('\0') == Text::npos && m_proxy.find('\0') == Text::npos &&
              setOption<CURLOPT_URL>(c, m_url.c_str()) == CURLE_OK;
    setOption<CURLOPT_NOSIGNAL>(c, 1L);
    setOption<CURLOPT_PROTOCOLS_STR>(c, "http,https");
    setOption<CURLOPT_REDIR_PROTOCOLS_STR>(c, "http,https");
    // HTTP/1.1 as the header texts of the callers expect (HTTP/2 would
    // deliver lower-case header names).
    setOption<CURLOPT_HTTP_VERSION>(c, static_cast<long>(CURL_HTTP_VERSION_1_1));

    long connectMs = static_cast<long>(m_resolveMs) + m_connectMs;
    setOption<CURLOPT_CONNECTTIMEOUT_MS>(c, connectMs);
    if (m_deadlineMs > 0) setOption<CURLOPT_TIMEOUT_MS>(c, static_cast<long>(m_deadlineMs));
    if (m_bodyLimit > 0) setOption<CURLOPT_MAXFILESIZE_LARGE>(c, static_cast<curl_off_t>(m_bodyLimit));
    if (long stall = stallSeconds(m_sendMs, m_receiveMs); stall > 0) {
        setOption<CURLOPT_LOW_SPEED_LIMIT>(c, 1L);
        setOption<CURLOPT_LOW_SPEED_TIME>(c, stall);
    }

    // "" switches proxies off, including those of the environment; the
    // named proxy is used for every host (no bypass list).
    setOption<CURLOPT_PROXY>(c, m_proxy.c_str());
    setOption<CURLOPT_NOPROXY>(c, "");

    setOption<CURLOPT_FOLLOWLOCATION>(c, m_followRedirects ? 1L : 0L);
    setOption<CURLOPT_MAXREDIRS>(c, 10L);

    // Certificates are always verified; the trusted roots come from the
    // system store unless SSL_CERT_FILE / SSL_CERT_DIR say otherwise.
    setOption<CURLOPT_SSL_VERIFYPEER>(c, 1L);
    setOption<CURLOPT_SSL_VERIFYHOST>(c, 2L);
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
        setOption<CURLOPT_CAINFO>(c, file);
        setOption<CURLOPT_PROXY_CAINFO>(c, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
        setOption<CURLOPT_CAPATH>(c, dir);
        setOption<CURLOPT_PROXY_CAPATH>(c, dir);
    }

    // Credentials go to curl as C strings: a NUL would cut them short.
    if (m_credentialFlags != -1) ok &= !hasNul(m_user) && !hasNul(m_password);
    if (m_credentialFlags == 1) {
        setOption<CURLOPT_PROXYUSERNAME>(c, m_user.c_str());
        setOption<CURLOPT_PROXYPASSWORD>(c, m_password.c_str());
        // With Basic as the only scheme allowed curl sends it at once; with
        // several it waits for the proxy's challenge to pick one.
        setOption<CURLOPT_PROXYAUTH>(c, m_proxyBasicFirst ? CURLAUTH_BASIC : CURLAUTH_ANY);
    } else if (m_credentialFlags == 0) {
        setOption<CURLOPT_USERNAME>(c, m_user.c_str());
        setOption<CURLOPT_PASSWORD>(c, m_password.c_str());
        setOption<CURLOPT_HTTPAUTH>(c, CURLAUTH_ANY);
    }

    // Method and body.
    const bool isHead = m_method == "HEAD";
    const bool withBody = !isHead && (!body.empty() || m_method == "POST" || m_method == "PUT");
    if (isHead) {
        setOption<CURLOPT_NOBODY>(c, 1L);
    } else if (m_method == "POST") {
        setOption<CURLOPT_POST>(c, 1L);
    } else if (m_method == "GET" && !withBody) {
        setOption<CURLOPT_HTTPGET>(c, 1L);
    } else {
        setOption<CURLOPT_CUSTOMREQUEST>(c, m_method.c_str());
    }
    static const char kNoBody = 0;
    if (withBody) {
        setOption<CURLOPT_POSTFIELDSIZE_LARGE>(c, static_cast<curl_off_t>(body.size()));
        setOption<CURLOPT_POSTFIELDS>(c, body.empty() ? &kNoBody : reinterpret_cast<const char*>(body.data()));
    }

    // Headers. curl adds Accept, a form Content-Type for bodies and an
    // Expect for large bodies of its own; only what the caller set goes out.
    SList serverHeaders, proxyHeaders;
    bool hasAccept = false, hasContentType = false, hasExpect = false;
    for (const auto& [name, value] : m_headers) {
        hasAccept |= sameName(name, "Accept");
        hasContentType |= sameName(name, "Content-Type");
        hasExpect |= sameName(name, "Expect");
        // With a proxy, a Proxy-Authorization of the caller goes to the proxy
        // only (also on the CONNECT of an https address), never to the server
        // behind it; curl then leaves out its own.
        SList& list = (!m_proxy.empty() && sameName(name, "Proxy-Authorization")) ? proxyHeaders : serverHeaders;
        ok &= list.add(curlHeaderLine(name, value));
    }
    if (!hasAccept) ok &= serverHeaders.add("Accept:");
    if (withBody && !hasContentType) ok &= serverHeaders.add("Content-Type:");
    if (!hasExpect) ok &= serverHeaders.add("Expect:");
    setOption<CURLOPT_HEADEROPT>(c, static_cast<long>(CURLHEADER_SEPARATE));
    setOption<CURLOPT_HTTPHEADER>(c, serverHeaders.list);
    setOption<CURLOPT_PROXYHEADER>(c, proxyHeaders.list);

    setOption<CURLOPT_WRITEFUNCTION>(c, &RequestObject::onBody);
    setOption<CURLOPT_WRITEDATA>(c, this);
    setOption<CURLOPT_HEADERFUNCTION>(c, &RequestObject::onHeader);
    setOption<CURLOPT_HEADERDATA>(c, this);

    if (ok && perform() == CURLE_OK) {
        long code = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
        m_status = static_cast<int>(code);
    } else {
        ok = false;
    }
    // The lists and the body die with this call: drop curl's pointers to them.
    setOption<CURLOPT_HTTPHEADER>(c, nullptr);
    setOption<CURLOPT_PROXYHEADER>(c, nullptr);
    setOption<CURLOPT_POSTFIELDS>(c, nullptr);
    if (!ok) clearResponse();
    return ok;
}

int RequestObject::perform() {
    CURL* c = handle(m_curl);
    auto* multi = static_cast<CURLM*>(m_multi);
    if (curl_multi_add_handle(multi, c) != CURLM_OK) return CURLE_FAILED_INIT;
    std::optional<CancelSignal::Waker> waker;
    if (m_cancel) waker.emplace(m_cancel->onCancel([multi] { curl_multi_wakeup(multi); }));
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        if (m_cancel && m_cancel->cancelled()) break;
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) result = msg->data.result;
            break;
        }
        // Returns when a socket is ready, one of curl's own timers (time-outs
        // included) is due, or a cancel woke it; the second is only a cap.
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi, c);
    return result;
}

}  // namespace tw
