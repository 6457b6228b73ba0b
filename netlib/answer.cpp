// The HTTP answer: incremental parsing with Beast's basic_parser, the HTTP
// events, cookies, and the hand-over to the frame decoder after an upgrade
// (the verdict itself is upgrade.cpp's).
#include <cerrno>
#include <climits>
#include <cstring>

#include <boost/beast/http/error.hpp>

#include "netlib/detail/answer_parser.h"

namespace http = boost::beast::http;

namespace netlib::detail {

namespace {
// An answer head larger than this is refused; it bounds what is held while
// a head arrives in pieces.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

}  // namespace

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
    auto& a = m_core.m_recv.answer;
    a.status = static_cast<std::uint16_t>(code);
    a.reason.assign(reason.data(), reason.size());
    a.version = ((version / 10) << 8) | (version % 10);
    if (!m_core.raise(m_core.m_listener->onStatusLine, a.status, a.reason.c_str())) stopHere(ec);
}

void AnswerParser::on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code& ec) {
    auto& h = m_core.m_recv.answer.headers.emplace_back(std::string(name.data(), name.size()),
                                                   std::string(value.data(), value.size()));
    if (!m_core.raise(m_core.m_listener->onHeader, h.first.c_str(), h.second.c_str())) stopHere(ec);
}

void AnswerParser::on_header_impl(error_code& ec) {
    auto& a = m_core.m_recv.answer;
    a.keepAlive = keep_alive();
    auto length = content_length();
    a.contentLength = length ? static_cast<std::int64_t>(*length) : -1;
    if (a.status == 101) {
        UpgradeOffer offer;
        {
            std::lock_guard lk(m_core.m_sendMutex);
            offer = m_core.m_send.offer;
        }
        UpgradeVerdict verdict = judgeUpgrade(a.status, a.headers, offer);
        a.upgrade = true;
        a.upgradeType = verdict.webSocket ? HUT_WEB_SOCKET : HUT_UNKNOWN;
        m_core.m_recv.deflate = verdict.deflate;
    } else if (a.status / 100 == 2 && m_core.m_recv.answerToConnect) {
        a.upgrade = true;
        a.upgradeType = HUT_HTTP_TUNNEL;
    }
    m_core.keepCookies();
    if (const HP_TDiagnostics* d = m_core.m_listener->diagnostics.load(std::memory_order_acquire);
        d && d->onAnswerHead && !m_core.m_suppressed) {
        EventScope scope(&m_core);
        d->onAnswerHead(m_core.m_listener->user.load(std::memory_order_relaxed), &m_core, a.status, a.reason.c_str(),
                        a.version, a.upgradeType);
    }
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

void hp_http_client::keepCookies() {
    for (const auto& [name, value] : m_recv.answer.headers) {
        if (!iequals(name, "Set-Cookie")) continue;
        std::string_view v = value;
        v = v.substr(0, v.find(';'));
        auto eq = v.find('=');
        if (eq == std::string_view::npos) continue;
        std::string n(trimOws(v.substr(0, eq))), val(trimOws(v.substr(eq + 1)));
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

bool hp_http_client::feedHttp(std::uint8_t* data, std::size_t n) {
    ReceiveState& r = m_recv;
    // A head that arrived in pieces is parsed from one contiguous copy.
    std::string joined;
    std::uint8_t* p = data;
    std::size_t left = n;
    if (!r.httpPending.empty()) {
        joined = std::move(r.httpPending);
        r.httpPending.clear();
        joined.append(reinterpret_cast<const char*>(data), n);
        p = reinterpret_cast<std::uint8_t*>(joined.data());
        left = joined.size();
    }
    while (left > 0) {
        if (!r.inAnswer) {
            r.inAnswer = true;
            r.answer = AnswerState{};
            if (!m_useCookie) m_cookies.clear();
            r.parser = std::make_unique<AnswerParser>(*this);
            std::string method;
            {
                std::lock_guard lk(m_sendMutex);
                if (!m_send.requestMethods.empty()) {
                    method = std::move(m_send.requestMethods.front());
                    m_send.requestMethods.pop_front();
                }
            }
            r.answerToConnect = iequals(method, "CONNECT");
            if (iequals(method, "HEAD")) r.parser->skip(true);
            if (!raise(m_listener->onMessageBegin)) {
                closeAfterEvent(SO_RECEIVE);
                return false;
            }
        }
        boost::beast::error_code ec;
        std::size_t used = r.parser->put(boost::asio::buffer(p, left), ec);
        if (ec == http::error::need_more) {
            p += used;
            left -= used;
            // Beast bounds a head, not a chunk-size line or a trailer: bound
            // what is held for those the same way.
            if (left <= kHeaderLimit) {
                r.httpPending.assign(reinterpret_cast<const char*>(p), left);
                return true;
            }
            ec = http::error::header_limit;
        }
        if (ec) {
            if (r.parser->stoppedByEvent) {
                closeAfterEvent(SO_RECEIVE);
                return false;
            }
            r.answer.parseErrorCode = ec.value();
            r.answer.parseErrorDesc = ec.message();
            raise(m_listener->onParseError, ec.value(), r.answer.parseErrorDesc.c_str());
            closeFor(make_error_code(Stage::Answer, EBADMSG), "the answer is not HTTP: " + r.answer.parseErrorDesc);
            return false;
        }
        p += used;
        left -= used;
        if (!r.parser->is_done()) continue;
        r.inAnswer = false;
        if (r.answer.upgrade) {
            const bool webSocket = r.answer.upgradeType == HUT_WEB_SOCKET;
            r.mode = webSocket ? ReceiveState::Mode::WebSocket : ReceiveState::Mode::Raw;
            if (webSocket) r.frames = FrameDecoder(r.deflate, m_inflateCap);
            if (!raise(m_listener->onUpgrade, r.answer.upgradeType)) {
                closeAfterEvent(SO_RECEIVE);
                return false;
            }
            // Bytes that came with the end of the answer are the first frames.
            if (webSocket && left > 0) return feedFrames(p, left);
            return true;
        }
    }
    return true;
}

bool hp_http_client::finishAnswerAtEof() {
    ReceiveState& r = m_recv;
    if (!r.inAnswer || !r.parser || r.parser->is_done()) return true;
    boost::beast::error_code ec;
    r.parser->put_eof(ec);
    if (ec && !r.parser->stoppedByEvent) {
        r.answer.parseErrorCode = ec.value();
        r.answer.parseErrorDesc = ec.message();
        setError(make_error_code(Stage::Answer, EBADMSG), "the answer ended early: " + r.answer.parseErrorDesc);
        raise(m_listener->onParseError, ec.value(), r.answer.parseErrorDesc.c_str());
    }
    r.inAnswer = false;
    return true;
}
