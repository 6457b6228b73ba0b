// The receive path of a connection: the read loop on the driving thread,
// pausing, held HTTP parsing, and where received bytes go: the answer parser
// (answer.cpp), the frame decoder after a WebSocket upgrade, or only the raw
// receive event after any other upgrade.
#include <cerrno>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>

#include "netlib/detail/client.h"

using namespace netlib::detail;

namespace {

/// The frame decoder's results as the client's WebSocket events. Lives for
/// one feed on the driving thread.
class ClientFrames final : public FrameSink {
public:
    explicit ClientFrames(Core& core) : m_core(core) {}

    // A false from raise stops the feed without a recorded error. That is how close() tells a stop
    // asked for by an event from a decoder failure. An unmasked frame passes a null mask pointer.
    bool onFrameHeader(const FrameHeader& f) override {
        return m_core.raise(m_core.m_listener->onWsHeader, f.final ? 1 : 0, f.reserved, f.opcode,
                            static_cast<const std::uint8_t*>(f.masked ? f.mask : nullptr), f.length);
    }
    bool onFrameBody(const std::uint8_t* data, std::size_t size) override {
        return m_core.raise(m_core.m_listener->onWsBody, data, static_cast<int>(size));
    }
    bool onFrameComplete() override { return m_core.raise(m_core.m_listener->onWsComplete); }
    // Only records the failure. feedFrames calls close() once the decoder has returned, so the
    // connection is not ended from inside it.
    void onFrameError(FrameError error, const char* what) override {
        m_error = error;
        m_what = what;
    }

    /// After a failed feed: ends the connection for what the decoder said.
    void close() {
        // No decoder error, so an event handler ended the feed.
        if (!m_error) {
            m_core.closeAfterEvent(SO_RECEIVE);
            return;
        }
        // Each decoder error gets its own errno, so the program can tell them apart: TooLarge, for
        // example, is reported as EMSGSIZE at Stage::Frame.
        int err = EPROTO;
        switch (*m_error) {
            case FrameError::LengthTopBit: err = EPROTO; break;
            case FrameError::BadDeflate: err = EBADMSG; break;
            case FrameError::TooLarge: err = EMSGSIZE; break;
            case FrameError::NoMemory: err = ENOMEM; break;
        }
        m_core.closeFor(make_error_code(Stage::Frame, err), m_what);
    }

private:
    Core& m_core;
    std::optional<FrameError> m_error;
    std::string m_what;
};

}  // namespace

// The sink is new for each feed, so an error can't carry over to the next. The data is writable
// because frames are unmasked in place.
bool hp_http_client::feedFrames(std::uint8_t* data, std::size_t n) {
    ClientFrames sink(*this);
    if (m_recv.frames.feed(data, n, sink)) return true;
    sink.close();
    return false;
}

bool hp_http_client::feed(std::uint8_t* data, std::size_t n) {
    switch (m_recv.mode) {
        case ReceiveState::Mode::WebSocket:
            return feedFrames(data, n);
        case ReceiveState::Mode::Raw:
            return true;  // after a non-WebSocket upgrade only the raw receive event sees the bytes
        case ReceiveState::Mode::Http:
            // Bytes that come before HP_HttpClient_StartHttp are kept in arrival order until
            // startHttpNow replays them. onRead has already raised the raw receive event for them.
            if (!m_recv.httpStarted) {
                m_recv.httpHeld.append(reinterpret_cast<const char*>(data), n);
                return true;
            }
            return feedHttp(data, n);
    }
    return true;
}

void hp_http_client::startReading() {
    Link& link = *m_link;
    if (link.closed || link.reading) return;
    // A pause does not cancel a read under way: its bytes are still delivered, and the loop parks
    // here on its next turn. readParked tells resumeReceive that there is a loop to restart.
    if (m_paused) {
        link.readParked = true;
        return;
    }
    link.reading = true;
    auto buf = asio::buffer(m_readBuf.get(), kReadBufferSize);
    auto done = [this, &link](const boost::system::error_code& ec, std::size_t n) {
        // Cleared before onRead, which calls startReading again; with the flag still set that call
        // would return at once and reading would stop.
        link.reading = false;
        onRead(ec, n);
    };
    if (link.tls)
        link.tls->async_read_some(buf, done);
    else
        link.plain->async_read_some(buf, done);
}

void hp_http_client::onRead(const boost::system::error_code& ec, std::size_t n) {
    // The link was closed while the read was under way, so its bytes or error are dropped.
    if (m_link->closed) return;
    if (ec) {
        reportTlsRefusal(ec);
        // A TLS peer that drops the connection without a close_notify gives stream_truncated,
        // which is handled like a plain end of stream.
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
            if (m_recv.mode == ReceiveState::Mode::Http && !finishAnswerAtEof()) return;
            closeFor(make_error_code(Stage::Closed, 0, SO_RECEIVE), "closed by the peer");
        } else {
            closeFor(make_error_code(Stage::Receive, errnoOf(ec)), "receive: " + ec.message());
        }
        return;
    }
    std::uint8_t* data = m_readBuf.get();
    // Raised before feed, because unmasking changes the buffer and this event shows the bytes as
    // they arrived.
    if (m_listener->onReceive.load(std::memory_order_relaxed) &&
        !raise(m_listener->onReceive, static_cast<const std::uint8_t*>(data), static_cast<int>(n))) {
        closeAfterEvent(SO_RECEIVE);
        return;
    }
    if (!feed(data, n)) return;  // feed closed the connection
    startReading();
}

// If pause and resume both come while one read is under way, nothing was parked and the loop
// simply goes on.
void hp_http_client::resumeReceive() {
    if (m_link->closed || !m_link->readParked) return;
    m_link->readParked = false;
    startReading();
}

void hp_http_client::startHttpNow() {
    if (m_link->closed || m_recv.httpStarted) return;
    // Set before the replay, or feed would put the same bytes back into httpHeld.
    m_recv.httpStarted = true;
    std::string held = std::move(m_recv.httpHeld);
    m_recv.httpHeld.clear();
    if (!held.empty()) feed(reinterpret_cast<std::uint8_t*>(held.data()), held.size());
}

extern "C" {

int HP_Client_PauseReceive(HP_Client client, int pause) {
    if (!client) return 0;
    std::lock_guard lk(client->m_stateMutex);
    if (client->m_state != SS_STARTED) {
        client->setErrorLocked(callError(SE_ILLEGAL_STATE), "the client is not connected");
        return 0;
    }
    const bool was = client->m_paused.exchange(pause != 0);
    // Only a change from paused to running posts work, so repeated resumes do nothing more.
    // Posting moves the restart to the thread that drives the link.
    if (was && !pause) asio::post(client->m_link->io, [client] { client->resumeReceive(); });
    return 1;
}

// Reports the requested state, not whether the loop has parked yet.
int HP_Client_IsPauseReceive(HP_Client client, int* paused) {
    if (!client || !paused) return 0;
    *paused = client->m_paused ? 1 : 0;
    return 1;
}

int HP_HttpClient_StartHttp(HP_HttpClient client) {
    if (!client) return 0;
    std::lock_guard lk(client->m_stateMutex);
    if (client->m_httpAutoStart || client->m_state != SS_STARTED || !client->m_link) {
        client->setErrorLocked(callError(SE_ILLEGAL_STATE), "no held HTTP parsing to start");
        return 0;
    }
    // A return of 1 means the start was queued. A second request is harmless, since startHttpNow
    // returns early once httpStarted is set.
    boost::asio::post(client->m_link->io, [client] { client->startHttpNow(); });
    return 1;
}

void HP_HttpClient_SetHttpAutoStart(HP_HttpClient client, int autoStart) {
    if (client) client->m_httpAutoStart = autoStart != 0;
}
int HP_HttpClient_IsHttpAutoStart(HP_HttpClient client) { return client && client->m_httpAutoStart ? 1 : 0; }

}  // extern "C"
