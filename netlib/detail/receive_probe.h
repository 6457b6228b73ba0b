// The receive path of one client without a socket: bytes handed in by the
// caller, in whatever pieces it likes, go through the client's own answer
// parser and frame decoder (hp_http_client::feed), and every event they raise
// is written down as one line of a trace.
//
// For the fuzz targets and the split-point tests: feeding the same bytes in
// other pieces must give the same trace (body pieces are merged into one
// line per run, since their sizes follow the reads).
//
// The client is never started, so it has no socket and no worker thread; it
// stays "closed" for closeNow, which therefore records the reason and raises
// no close event. Header-only, so netlib's build does not change.
//
// Thread safety: one probe, one thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "netlib/detail/core.h"

namespace netlib::detail {

class ReceiveProbe {
public:
    /// webSocket: start after the upgrade, in the frame decoder. Otherwise
    /// the answer to a GET upgrade request with key kProbeKey is expected.
    explicit ReceiveProbe(bool webSocket) {
        hp_http_client_listener& l = m_listener;
        l.user = this;
        l.onMessageBegin = [](void* u, HP_HttpClient, HP_CONNID) { return self(u)->line("begin"); };
        l.onStatusLine = [](void* u, HP_HttpClient, HP_CONNID, uint16_t code, const char* reason) {
            return self(u)->line("status " + std::to_string(code) + " " + reason);
        };
        l.onHeader = [](void* u, HP_HttpClient, HP_CONNID, const char* name, const char* value) {
            return self(u)->line(std::string("header ") + name + ": " + value);
        };
        l.onHeadersComplete = [](void* u, HP_HttpClient, HP_CONNID) { return self(u)->line("headers-complete"); };
        l.onBody = [](void* u, HP_HttpClient, HP_CONNID, const uint8_t* data, int length) {
            return self(u)->body("body ", data, length);
        };
        l.onChunkHeader = [](void* u, HP_HttpClient, HP_CONNID, int length) {
            return self(u)->line("chunk " + std::to_string(length));
        };
        l.onChunkComplete = [](void* u, HP_HttpClient, HP_CONNID) { return self(u)->line("chunk-complete"); };
        l.onMessageComplete = [](void* u, HP_HttpClient, HP_CONNID) { return self(u)->line("message-complete"); };
        l.onUpgrade = [](void* u, HP_HttpClient, HP_CONNID, En_HP_HttpUpgradeType type) {
            return self(u)->line("upgrade " + std::to_string(static_cast<int>(type)));
        };
        l.onParseError = [](void* u, HP_HttpClient, HP_CONNID, int code, const char*) {
            return self(u)->line("parse-error " + std::to_string(code));
        };
        l.onWsHeader = [](void* u, HP_HttpClient, HP_CONNID, int final, uint8_t reserved, uint8_t opcode,
                          const uint8_t* mask, uint64_t length) {
            ReceiveProbe* p = self(u);
            p->m_announced = length;
            p->m_received = 0;
            return p->line("frame fin=" + std::to_string(final) + " rsv=" + std::to_string(reserved) +
                           " op=" + std::to_string(opcode) + " masked=" + std::to_string(mask != nullptr) +
                           " length=" + std::to_string(length));
        };
        l.onWsBody = [](void* u, HP_HttpClient, HP_CONNID, const uint8_t* data, int length) {
            ReceiveProbe* p = self(u);
            p->m_received += static_cast<std::uint64_t>(length);
            if (length <= 0) p->m_faults.push_back("empty frame body piece");
            if (p->m_received > p->m_announced) p->m_faults.push_back("frame body past its length");
            return p->body("payload ", data, length);
        };
        l.onWsComplete = [](void* u, HP_HttpClient, HP_CONNID) {
            ReceiveProbe* p = self(u);
            if (p->m_received != p->m_announced) p->m_faults.push_back("frame complete before its length");
            return p->line("frame-complete");
        };
        m_client = std::make_shared<hp_http_client>(&m_listener, false);
        m_client->m_closed = true;  // no socket: closeNow only records
        if (webSocket) {
            m_client->m_mode = hp_http_client::Mode::WebSocket;
        } else {
            m_client->m_wsKey = kProbeKey;
            m_client->m_requestMethods.emplace_back("GET");
        }
    }
    ReceiveProbe(const ReceiveProbe&) = delete;
    ReceiveProbe& operator=(const ReceiveProbe&) = delete;

    /// Sec-WebSocket-Key of the request the answer is to; its accept value
    /// is kProbeAccept.
    static constexpr const char* kProbeKey = "dGhlIHNhbXBsZSBub25jZQ==";
    static constexpr const char* kProbeAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

    /// Feeds one piece (copied: frames are unmasked in place). False once the
    /// client has ended the connection; later pieces are ignored.
    bool feed(const std::uint8_t* data, std::size_t n) {
        if (m_ended) return false;
        std::vector<std::uint8_t> copy(data, data + n);
        if (!m_client->feed(copy.data(), copy.size())) {
            m_ended = true;
            flushBody();
            m_trace.push_back("closed op=" + std::to_string(static_cast<int>(m_client->m_reason.operation)) +
                              " error=" + std::to_string(static_cast<int>(m_client->m_reason.lastError)));
        }
        return !m_ended;
    }

    /// The peer's end of stream: what the client does when its read ends
    /// (an answer without a length completes, a partial one is an error).
    void finish() {
        if (!m_ended) m_client->finishAnswerAtEof();
    }

    /// The events so far, one line each (a run of body pieces merged).
    const std::vector<std::string>& trace() {
        flushBody();
        return m_trace;
    }
    /// Broken promises of the decoder (body past the announced length, ...).
    const std::vector<std::string>& faults() const { return m_faults; }
    bool ended() const { return m_ended; }

private:
    static ReceiveProbe* self(void* u) { return static_cast<ReceiveProbe*>(u); }
    En_HP_HandleResult line(std::string text) {
        flushBody();
        m_trace.push_back(std::move(text));
        return HR_OK;
    }
    En_HP_HandleResult body(const char* kind, const uint8_t* data, int length) {
        if (m_bodyKind != kind) flushBody();
        m_bodyKind = kind;
        if (length > 0) m_body.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        m_inBody = true;
        return HR_OK;
    }
    void flushBody() {
        if (!m_inBody) return;
        m_trace.push_back(m_bodyKind + std::to_string(m_body.size()) + " " + m_body);
        m_body.clear();
        m_inBody = false;
    }

    hp_http_client_listener m_listener;
    std::shared_ptr<hp_http_client> m_client;
    std::vector<std::string> m_trace;
    std::vector<std::string> m_faults;
    std::string m_body;
    std::string m_bodyKind;
    bool m_inBody = false;
    bool m_ended = false;
    std::uint64_t m_announced = 0;
    std::uint64_t m_received = 0;
};

}  // namespace netlib::detail
