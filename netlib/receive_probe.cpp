// The receive probe (receive_probe.h): a real client, renewed as for a
// start but never connected, so that its receive path runs as it does on a
// connection and its close path raises the close event without a socket.
#include "netlib/receive_probe.h"

#include <stdexcept>

#include "netlib/detail/client.h"

namespace netlib {

using detail::Core;

// The listener is declared before the client, so it is destroyed after the probe has let go of the
// client that points to it.
struct ReceiveProbe::Impl {
    hp_http_client_listener listener;
    std::shared_ptr<Core> client;
    std::vector<std::string> trace;
    std::vector<std::string> faults;
    std::string body;
    std::string bodyKind;
    bool inBody = false;
    bool ended = false;
    std::uint64_t announced = 0;
    std::uint64_t received = 0;

    static Impl* self(void* u) { return static_cast<Impl*>(u); }
    // Writes out a pending body run first, so the trace keeps the order of the events. HR_OK lets
    // the client carry on.
    En_HP_HandleResult line(std::string text) {
        flushBody();
        trace.push_back(std::move(text));
        return HR_OK;
    }
    // Joins neighbouring pieces of one kind: payload pieces "Hel" and "lo" end up as the single
    // line "payload 5 Hello". A change of kind starts a new run.
    En_HP_HandleResult addBody(const char* kind, const uint8_t* data, int length) {
        if (bodyKind != kind) flushBody();
        bodyKind = kind;
        if (length > 0) body.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        inBody = true;
        return HR_OK;
    }
    void flushBody() {
        // Tests the flag and not the text, so a run made of empty pieces still leaves a line with
        // size 0.
        if (!inBody) return;
        trace.push_back(bodyKind + std::to_string(body.size()) + " " + body);
        body.clear();
        inBody = false;
    }
    const detail::FrameDecoder& frames() const { return client->m_recv.frames; }
    void bind();
};

// The lambdas capture nothing, so they convert to plain function pointers and find their Impl
// through the user pointer. The Impl must therefore stay at one address after this call, which the
// probe's unique_ptr ensures.
void ReceiveProbe::Impl::bind() {
    hp_http_client_listener& l = listener;
    l.user = this;
    l.onClose = [](void* u, HP_HttpClient c, HP_CONNID, En_HP_SocketOperation op, int err) {
        // The last error is read inside the close event, so the trace holds the error kind as the
        // program would see it there.
        return self(u)->line("closed op=" + std::to_string(static_cast<int>(op)) + " errno=" + std::to_string(err) +
                             " error=" + std::to_string(static_cast<int>(HP_Client_GetLastError(c))));
    };
    l.onMessageBegin = [](void* u, HP_HttpClient, HP_CONNID) { return self(u)->line("begin"); };
    l.onStatusLine = [](void* u, HP_HttpClient, HP_CONNID, uint16_t code, const char* reason) {
        return self(u)->line("status " + std::to_string(code) + " " + reason);
    };
    l.onHeader = [](void* u, HP_HttpClient, HP_CONNID, const char* name, const char* value) {
        return self(u)->line(std::string("header ") + name + ": " + value);
    };
    l.onHeadersComplete = [](void* u, HP_HttpClient, HP_CONNID) { return self(u)->line("headers-complete"); };
    l.onBody = [](void* u, HP_HttpClient, HP_CONNID, const uint8_t* data, int length) {
        return self(u)->addBody("body ", data, length);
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
        Impl* p = self(u);
        // Starts the count for this frame; onWsBody adds to it and onWsComplete compares it with
        // the announced length.
        p->announced = length;
        p->received = 0;
        return p->line("frame fin=" + std::to_string(final) + " rsv=" + std::to_string(reserved) +
                       " op=" + std::to_string(opcode) + " masked=" + std::to_string(mask != nullptr) +
                       " length=" + std::to_string(length));
    };
    l.onWsBody = [](void* u, HP_HttpClient, HP_CONNID, const uint8_t* data, int length) {
        Impl* p = self(u);
        p->received += static_cast<std::uint64_t>(length);
        if (length <= 0) p->faults.push_back("empty frame body piece");
        // An inflating frame announces its compressed size, while the pieces carry inflated bytes,
        // so only the size of each piece can be checked. For a plain frame announcing 5 bytes,
        // pieces of 3 and 3 bring received to 6 and record a fault.
        if (p->frames().inflating()) {
            if (static_cast<std::size_t>(length) > detail::kInflateChunk) p->faults.push_back("inflated piece too large");
        } else if (p->received > p->announced) {
            p->faults.push_back("frame body past its length");
        }
        return p->addBody("payload ", data, length);
    };
    l.onWsComplete = [](void* u, HP_HttpClient, HP_CONNID) {
        Impl* p = self(u);
        // The decoder must have nothing left of the frame, and a plain frame must have delivered
        // exactly what it announced.
        if (p->frames().remain() != 0 || (!p->frames().inflating() && p->received != p->announced))
            p->faults.push_back("frame complete before its length");
        return p->line("frame-complete");
    };
}

ReceiveProbe::ReceiveProbe(Start start, const std::string& extensions, std::uint64_t inflateCap)
    : m(std::make_unique<Impl>()) {
    // The callbacks are in place before the client exists, so no event can miss the trace.
    m->bind();
    m->client = std::make_shared<Core>(&m->listener, false);
    Core& c = *m->client;
    c.m_inflateCap = inflateCap;
    // Comes before the branches below, which then set the receive or send state for the chosen
    // start.
    c.renew("probe", 0);
    if (start == Start::Frames) {
        // Here extensions is taken as the peer's answer to kProgramOffer. An answer that the
        // verdict rejects throws, as there would be no valid decoder settings to test with.
        const detail::ExtensionVerdict v = detail::judgeExtensions(kProgramOffer, extensions);
        if (!v.ok) throw std::invalid_argument("probe extensions: " + v.why);
        c.m_recv.mode = detail::ReceiveState::Mode::WebSocket;
        c.m_recv.frames = detail::FrameDecoder(v.deflate, inflateCap);
    } else {
        // Records what sendRequest would have stored for a GET upgrade, under the same mutex, so
        // the answer has a request to be matched with.
        std::lock_guard lk(c.m_sendMutex);
        c.m_send.requestMethods.emplace_back("GET");
        c.m_send.offer = {kProbeKey, extensions};
    }
}

ReceiveProbe::~ReceiveProbe() = default;

bool ReceiveProbe::feed(const std::uint8_t* data, std::size_t size) {
    if (m->ended) return false;
    // The client may change the bytes while unmasking, so it works on a copy and the caller's
    // buffer stays as it was.
    std::vector<std::uint8_t> copy(data, data + size);
    if (!m->client->feed(copy.data(), copy.size())) m->ended = true;
    return !m->ended;
}

void ReceiveProbe::finish() {
    // Follows onRead at end of stream only as far as finishAnswerAtEof; the ordinary close that
    // onRead adds after it is not run.
    if (!m->ended) m->client->finishAnswerAtEof();
}

// Not const, because it first writes out a pending body run. Calling it in the middle of a run
// splits that run into two lines, so traces to be compared should be read at the same points.
const std::vector<std::string>& ReceiveProbe::trace() {
    m->flushBody();
    return m->trace;
}

const std::vector<std::string>& ReceiveProbe::faults() const { return m->faults; }
bool ReceiveProbe::ended() const { return m->ended; }

}  // namespace netlib
