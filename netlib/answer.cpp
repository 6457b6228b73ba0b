// The HTTP answer: incremental parsing with Beast's basic_parser, the HTTP
// events, the upgrade verdict, and the hand-over to the frame decoder.
#include <cerrno>
#include <climits>
#include <cstring>

#include <boost/beast/http/error.hpp>

#include "netlib/detail/answer_parser.h"
#include "netlib/detail/sha1.h"

namespace http = boost::beast::http;

namespace netlib::detail {

namespace {
// An answer head larger than this is refused; it bounds what is held while
// a head arrives in pieces.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}
}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool hasToken(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        auto comma = value.find(',');
        if (iequals(trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

std::string websocketAccept(const std::string& key) {
    static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    const auto digest = sha1(key + kGuid);
    return base64(digest.data(), digest.size());
}

AnswerParser::AnswerParser(Core& core) : m_core(core) {
    header_limit(kHeaderLimit);
    body_limit(boost::none);  // bodies are streamed, never held
    eager(true);
}

void AnswerParser::stopHere(error_code& ec) {
    stoppedByEvent = true;
    ec = boost::asio::error::operation_aborted;
}

void AnswerParser::on_response_impl(int code, string_view reason, int version, error_code& ec) {
    auto& a = m_core.m_answer;
    a.status = static_cast<std::uint16_t>(code);
    a.reason.assign(reason.data(), reason.size());
    a.version = ((version / 10) << 8) | (version % 10);
    if (!m_core.raise(m_core.m_listener->onStatusLine, a.status, a.reason.c_str())) stopHere(ec);
}

void AnswerParser::on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code& ec) {
    auto& h = m_core.m_answer.headers.emplace_back(std::string(name.data(), name.size()),
                                                   std::string(value.data(), value.size()));
    if (!m_core.raise(m_core.m_listener->onHeader, h.first.c_str(), h.second.c_str())) stopHere(ec);
}

void AnswerParser::on_header_impl(error_code& ec) {
    auto& a = m_core.m_answer;
    a.keepAlive = keep_alive();
    auto length = content_length();
    a.contentLength = length ? static_cast<std::int64_t>(*length) : -1;
    if (a.status == 101) {
        a.upgrade = true;
        a.upgradeType = m_core.upgradeVerdict() ? HUT_WEB_SOCKET : HUT_UNKNOWN;
    } else if (a.status / 100 == 2 && m_core.m_answerToConnect) {
        a.upgrade = true;
        a.upgradeType = HUT_HTTP_TUNNEL;
    }
    m_core.keepCookies();
    if (!m_core.raise(m_core.m_listener->onHeadersComplete)) stopHere(ec);
}

std::size_t AnswerParser::on_body_impl(string_view body, error_code& ec) {
    if (!m_core.raise(m_core.m_listener->onBody, reinterpret_cast<const std::uint8_t*>(body.data()),
                      static_cast<int>(body.size())))
        stopHere(ec);
    return body.size();
}

void AnswerParser::on_chunk_header_impl(std::uint64_t size, string_view, error_code& ec) {
    int length = size > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    if (!m_core.raise(m_core.m_listener->onChunkHeader, length)) {
        stopHere(ec);
        return;
    }
    // The last chunk has no body: it is complete with its header.
    if (size == 0 && !m_core.raise(m_core.m_listener->onChunkComplete)) stopHere(ec);
}

std::size_t AnswerParser::on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) {
    if (!m_core.raise(m_core.m_listener->onBody, reinterpret_cast<const std::uint8_t*>(body.data()),
                      static_cast<int>(body.size()))) {
        stopHere(ec);
        return body.size();
    }
    if (remain == body.size() && !m_core.raise(m_core.m_listener->onChunkComplete)) stopHere(ec);
    return body.size();
}

void AnswerParser::on_finish_impl(error_code& ec) {
    if (!m_core.raise(m_core.m_listener->onMessageComplete)) stopHere(ec);
}

}  // namespace netlib::detail

using namespace netlib::detail;

bool hp_http_client::upgradeVerdict() const {
    const auto& a = m_answer;
    if (a.status != 101) return false;
    bool upgradeWs = false, connectionUpgrade = false;
    const std::string* accept = nullptr;
    for (const auto& [name, value] : a.headers) {
        if (iequals(name, "Upgrade") && hasToken(value, "websocket")) upgradeWs = true;
        if (iequals(name, "Connection") && hasToken(value, "Upgrade")) connectionUpgrade = true;
        if (iequals(name, "Sec-WebSocket-Accept")) accept = &value;
    }
    if (!upgradeWs || !connectionUpgrade || !accept) return false;
    std::string key;
    {
        std::lock_guard lk(const_cast<std::mutex&>(m_sendMutex));
        key = m_wsKey;
    }
    return !key.empty() && std::string_view(*accept) == websocketAccept(key);
}

void hp_http_client::keepCookies() {
    for (const auto& [name, value] : m_answer.headers) {
        if (!iequals(name, "Set-Cookie")) continue;
        std::string_view v = value;
        v = v.substr(0, v.find(';'));
        auto eq = v.find('=');
        if (eq == std::string_view::npos) continue;
        std::string n(trim(v.substr(0, eq))), val(trim(v.substr(eq + 1)));
        if (n.empty()) continue;
        bool replaced = false;
        for (auto& c : m_cookies)
            if (c.first == n) {
                c.second = val;
                replaced = true;
            }
        if (!replaced) m_cookies.emplace_back(std::move(n), std::move(val));
    }
}

void hp_http_client::resetAnswerParser() {
    m_parser = std::make_unique<AnswerParser>(*this);
}

bool hp_http_client::feed(std::uint8_t* data, std::size_t n) {
    switch (m_mode) {
        case Mode::WebSocket:
            return feedFrames(data, n);
        case Mode::Raw:
            return true;  // after a non-WebSocket upgrade only the raw receive event sees the bytes
        case Mode::Http:
            if (!m_httpStarted) {
                m_httpHeld.append(reinterpret_cast<const char*>(data), n);
                return true;
            }
            return feedHttp(data, n);
    }
    return true;
}

bool hp_http_client::feedHttp(std::uint8_t* data, std::size_t n) {
    // A head that arrived in pieces is parsed from one contiguous copy.
    std::string joined;
    std::uint8_t* p = data;
    std::size_t left = n;
    if (!m_httpPending.empty()) {
        joined = std::move(m_httpPending);
        m_httpPending.clear();
        joined.append(reinterpret_cast<const char*>(data), n);
        p = reinterpret_cast<std::uint8_t*>(joined.data());
        left = joined.size();
    }
    while (left > 0) {
        if (!m_inAnswer) {
            m_inAnswer = true;
            m_answer.clear();
            if (!m_useCookie) m_cookies.clear();
            resetAnswerParser();
            std::string method;
            {
                std::lock_guard lk(m_sendMutex);
                if (!m_requestMethods.empty()) {
                    method = std::move(m_requestMethods.front());
                    m_requestMethods.pop_front();
                }
            }
            m_answerToConnect = iequals(method, "CONNECT");
            if (iequals(method, "HEAD")) m_parser->skip(true);
            if (!raise(m_listener->onMessageBegin)) {
                closeAfterEvent(SO_RECEIVE);
                return false;
            }
        }
        boost::beast::error_code ec;
        std::size_t used = m_parser->put(boost::asio::buffer(p, left), ec);
        if (ec == http::error::need_more) {
            p += used;
            left -= used;
            // Beast bounds a head, not a chunk-size line or a trailer: bound
            // what is held for those the same way.
            if (left <= kHeaderLimit) {
                m_httpPending.assign(reinterpret_cast<const char*>(p), left);
                return true;
            }
            ec = http::error::header_limit;
        }
        if (ec) {
            if (m_parser->stoppedByEvent) {
                closeAfterEvent(SO_RECEIVE);
                return false;
            }
            m_answer.parseErrorCode = ec.value();
            m_answer.parseErrorDesc = ec.message();
            raise(m_listener->onParseError, ec.value(), m_answer.parseErrorDesc.c_str());
            closeFor(SO_RECEIVE, EBADMSG, SE_HTTP_PARSE, "the answer is not HTTP: " + m_answer.parseErrorDesc);
            return false;
        }
        p += used;
        left -= used;
        if (!m_parser->is_done()) continue;
        m_inAnswer = false;
        if (m_answer.upgrade) {
            m_mode = m_answer.upgradeType == HUT_WEB_SOCKET ? Mode::WebSocket : Mode::Raw;
            if (!raise(m_listener->onUpgrade, m_answer.upgradeType)) {
                closeAfterEvent(SO_RECEIVE);
                return false;
            }
            // Bytes that came with the end of the answer are the first frames.
            if (m_mode == Mode::WebSocket && left > 0) return feedFrames(p, left);
            return true;
        }
    }
    return true;
}

bool hp_http_client::finishAnswerAtEof() {
    if (!m_inAnswer || !m_parser || m_parser->is_done()) return true;
    boost::beast::error_code ec;
    m_parser->put_eof(ec);
    if (ec && !m_parser->stoppedByEvent) {
        m_answer.parseErrorCode = ec.value();
        m_answer.parseErrorDesc = ec.message();
        setError(SE_HTTP_PARSE, "the answer ended early: " + m_answer.parseErrorDesc);
        raise(m_listener->onParseError, ec.value(), m_answer.parseErrorDesc.c_str());
    }
    m_inAnswer = false;
    return true;
}
