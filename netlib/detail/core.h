// Internals of netlib: the listener, the client object and the pieces of its
// connection (socket, TLS stream, send queue, answer parser, frame decoder).
//
// A client handle (HP_HttpClient) points at an hp_http_client. The object is
// owned by shared pointers: one held by the handle itself (`m_self`, dropped
// by Destroy_*), one held by the worker thread while it runs, and one held by
// a synchronous start while it runs on the caller's thread. So a destroy from
// inside an event never frees memory under the code that raised the event.
//
// Threads: everything below the "connection" line belongs to the thread that
// drives the connection: the caller of a synchronous start until it hands
// over, then the worker thread. Other threads touch only the atomics, the
// state under m_stateMutex and the send queue under m_sendMutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "netlib/hp_netlib.h"

namespace netlib::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct hp_listener_slots;

/// Size of the read buffer: one read hands up to this many bytes to the
/// parsers, and body pieces are delivered straight from it.
inline constexpr std::size_t kReadBufferSize = 256 * 1024;

/// The frame being received.
struct FrameState {
    bool valid = false;  // a frame header has been seen on this connection
    bool final = false;
    std::uint8_t reserved = 0;
    std::uint8_t opcode = 0;
    bool masked = false;
    std::uint8_t mask[4] = {0, 0, 0, 0};
    std::uint64_t length = 0;
    std::uint64_t remain = 0;
};

/// Everything known about the last HTTP answer.
struct AnswerState {
    std::uint16_t status = 0;
    std::string reason;
    int version = 0;  // (major << 8) | minor
    bool keepAlive = false;
    bool upgrade = false;
    En_HP_HttpUpgradeType upgradeType = HUT_NONE;
    std::int64_t contentLength = -1;
    std::vector<std::pair<std::string, std::string>> headers;
    int parseErrorCode = 0;
    std::string parseErrorDesc;
    void clear() { *this = AnswerState{}; }
};

/// Why the connection ends, decided by the code that found out.
struct CloseReason {
    En_HP_SocketOperation operation = SO_UNKNOWN;
    int errorCode = 0;
    En_HP_SocketError lastError = SE_OK;
    std::string desc;
};

class AnswerParser;

}  // namespace netlib::detail

struct hp_http_client_listener {
    std::atomic<HP_FN_HttpClient_OnPrepareConnect> onPrepareConnect{nullptr};
    std::atomic<HP_FN_HttpClient_OnConnect> onConnect{nullptr};
    std::atomic<HP_FN_HttpClient_OnHandShake> onHandShake{nullptr};
    std::atomic<HP_FN_HttpClient_OnSend> onSend{nullptr};
    std::atomic<HP_FN_HttpClient_OnReceive> onReceive{nullptr};
    std::atomic<HP_FN_HttpClient_OnClose> onClose{nullptr};
    std::atomic<HP_FN_HttpClient_OnMessageBegin> onMessageBegin{nullptr};
    std::atomic<HP_FN_HttpClient_OnStatusLine> onStatusLine{nullptr};
    std::atomic<HP_FN_HttpClient_OnHeader> onHeader{nullptr};
    std::atomic<HP_FN_HttpClient_OnHeadersComplete> onHeadersComplete{nullptr};
    std::atomic<HP_FN_HttpClient_OnBody> onBody{nullptr};
    std::atomic<HP_FN_HttpClient_OnChunkHeader> onChunkHeader{nullptr};
    std::atomic<HP_FN_HttpClient_OnChunkComplete> onChunkComplete{nullptr};
    std::atomic<HP_FN_HttpClient_OnMessageComplete> onMessageComplete{nullptr};
    std::atomic<HP_FN_HttpClient_OnUpgrade> onUpgrade{nullptr};
    std::atomic<HP_FN_HttpClient_OnParseError> onParseError{nullptr};
    std::atomic<HP_FN_HttpClient_OnWSMessageHeader> onWsHeader{nullptr};
    std::atomic<HP_FN_HttpClient_OnWSMessageBody> onWsBody{nullptr};
    std::atomic<HP_FN_HttpClient_OnWSMessageComplete> onWsComplete{nullptr};
    std::atomic<void*> user{nullptr};
};

struct hp_http_client : std::enable_shared_from_this<hp_http_client> {
    using Core = hp_http_client;
    explicit hp_http_client(hp_http_client_listener* listener, bool https);
    ~hp_http_client();

    // ---- identity and settings (any thread) ---------------------------------
    hp_http_client_listener* const m_listener;
    const bool m_https;
    std::shared_ptr<Core> m_self;  // the handle's reference; dropped by destroy
    std::atomic<void*> m_extra{nullptr};
    std::atomic<std::uint32_t> m_poolSize{0};
    std::atomic<std::uint32_t> m_poolHold{0};
    std::atomic<int> m_reusePolicy{RAP_ADDR_ONLY};
    std::atomic<bool> m_sslAutoHandShake{true};
    std::atomic<bool> m_tlsRequested{false};  // StartSSLHandShake came (maybe before the connect)
    std::atomic<bool> m_httpAutoStart{true};
    std::atomic<int> m_localVersion{HV_1_1};
    std::atomic<bool> m_useCookie{false};
    std::atomic<bool> m_paused{false};

    // Settings texts and the TLS context, under m_stateMutex.
    std::string m_cipherList;
    std::shared_ptr<boost::asio::ssl::context> m_sslCtx;
    int m_verifyMode = 0;

    // ---- state (under m_stateMutex) -----------------------------------------
    mutable std::mutex m_stateMutex;
    std::condition_variable m_stateCv;
    En_HP_ServiceState m_state = SS_STOPPED;
    std::thread m_worker;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_suppressed{false};  // destroyed from inside an event: no more events
    std::atomic<bool> m_connected{false};
    std::atomic<HP_CONNID> m_connId{0};
    std::string m_remoteHost;
    std::uint16_t m_remotePort = 0;
    std::string m_localAddress;
    std::uint16_t m_localPort = 0;
    En_HP_SocketError m_lastError = SE_OK;
    std::string m_lastErrorDesc;

    // ---- send queue (under m_sendMutex) -------------------------------------
    std::mutex m_sendMutex;
    bool m_direct = false;    // synchronous start phase: sends write at once on the socket
    bool m_ready = false;     // the writer may run (plain: connected; TLS: handshake done)
    bool m_writing = false;   // a write is in flight on the worker
    std::deque<std::string> m_queue;
    std::size_t m_pending = 0;
    std::deque<std::string> m_requestMethods;  // one per request sent, consumed per answer
    std::string m_wsKey;                       // Sec-WebSocket-Key of the last request

    // ---- connection (owning thread) ---------------------------------------
    std::unique_ptr<boost::asio::io_context> m_io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    std::unique_ptr<netlib::detail::tcp::socket> m_plain;
    std::unique_ptr<boost::asio::ssl::stream<netlib::detail::tcp::socket>> m_tls;
    std::shared_ptr<boost::asio::ssl::context> m_connSslCtx;  // keeps the context alive for the stream
    std::unique_ptr<std::uint8_t[]> m_readBuf;
    std::vector<std::string> m_inFlight;  // the batch being written
    bool m_closed = true;
    bool m_readParked = false;
    bool m_reading = false;
    bool m_tlsStarted = false;
    bool m_httpStarted = true;
    std::string m_httpHeld;  // bytes held while HTTP auto-start is off
    netlib::detail::CloseReason m_reason;
    std::vector<netlib::detail::tcp::endpoint> m_endpoints;
    std::size_t m_nextEndpoint = 0;
    int m_lastConnectErrno = 0;
    std::string m_sniName;       // under m_stateMutex, with the session texts below
    std::string m_sessProtocol;  // filled when the TLS handshake completes
    std::string m_sessCipher;
    std::string m_sessSubject;

    // What the receive path is doing.
    enum class Mode { Http, WebSocket, Raw } m_mode = Mode::Http;
    std::unique_ptr<netlib::detail::AnswerParser> m_parser;
    std::string m_httpPending;  // an answer head not yet complete
    bool m_inAnswer = false;
    bool m_answerToConnect = false;  // the answer being parsed is to a CONNECT request
    netlib::detail::AnswerState m_answer;
    std::vector<std::pair<std::string, std::string>> m_cookies;
    netlib::detail::FrameState m_frame;
    std::uint8_t m_frameHead[14];
    std::size_t m_frameHeadLen = 0;
    bool m_inFrameBody = false;

    // ---- operations (client.cpp) --------------------------------------------
    bool ownsCurrentThread() const;
    netlib::detail::tcp::socket& sock() { return m_tls ? m_tls->next_layer() : *m_plain; }
    int failStart(En_HP_SocketError code, std::string desc);
    void callOnSendIgnoringResult(const std::string& bytes);
    void setError(En_HP_SocketError code, std::string desc);
    int start(const char* host, std::uint16_t port, bool async, const char* bindAddress, std::uint16_t localPort);
    int stop();
    int wait(int timeoutMs);
    void destroy();
    bool resolve(const std::string& host, std::uint16_t port);
    bool openAndBind(const netlib::detail::tcp::endpoint& ep, const std::string& bindAddress, std::uint16_t localPort);
    void noteConnected();
    void runWorker(bool asyncConnect, std::string bindAddress, std::uint16_t localPort);
    void asyncConnectNext(std::string bindAddress, std::uint16_t localPort);
    void afterConnect(bool raiseConnectEvents);
    void beginTlsHandshake();
    void onReady();
    void startReading();
    void onRead(const boost::system::error_code& ec, std::size_t n);
    /// Ends the connection for m_reason; raises the close event once.
    void closeNow();
    void closeFor(En_HP_SocketOperation op, int err, En_HP_SocketError code, std::string desc);
    /// After an event said stop (handler error, stop or destroy requested): the reason.
    void closeAfterEvent(En_HP_SocketOperation op);
    void resumeReceive();

    /// Calls one event; false when the connection must end (handler error,
    /// stop or destroy requested, events suppressed).
    template <class Fn, class... A>
    bool raise(const std::atomic<Fn>& slot, A... args);
    bool m_handlerError = false;

    // ---- sending (send.cpp) ---------------------------------------------------
    int sendBytes(std::string bytes);
    void kickWriter();  // call with m_sendMutex held
    void doWrite();
    int sendRequest(const char* method, const char* path, const HP_THeader* headers, int count, const std::uint8_t* body,
                    int bodyLength);

    // ---- TLS (tls.cpp) --------------------------------------------------------
    bool prepareTlsStream();  // SNI, host check, cipher list on the new stream
    int tlsErrorCode(const boost::system::error_code& ec);

    // ---- receive path (answer.cpp, frames.cpp) ------------------------------
    /// Feeds received bytes (writable: frames are unmasked in place). False
    /// when the connection must end (m_reason says why).
    bool feed(std::uint8_t* data, std::size_t n);
    bool feedHttp(std::uint8_t* data, std::size_t n);
    bool feedFrames(std::uint8_t* data, std::size_t n);
    void resetAnswerParser();
    bool finishAnswerAtEof();
    bool upgradeVerdict() const;
    void keepCookies();
};

namespace netlib::detail {

using Core = hp_http_client;

/// The client whose event is running on this thread (innermost), if any.
extern thread_local Core* t_eventCore;
/// The client whose worker this thread is, if any.
extern thread_local Core* t_workerCore;

struct EventScope {
    Core* saved;
    explicit EventScope(Core* c) : saved(t_eventCore) { t_eventCore = c; }
    ~EventScope() { t_eventCore = saved; }
};

int errnoOf(const boost::system::error_code& ec);
bool iequals(std::string_view a, std::string_view b);
/// True when a comma-separated header value holds token (case-insensitive).
bool hasToken(std::string_view value, std::string_view token);
std::string websocketAccept(const std::string& key);

}  // namespace netlib::detail

template <class Fn, class... A>
bool hp_http_client::raise(const std::atomic<Fn>& slot, A... args) {
    if (m_suppressed.load(std::memory_order_relaxed)) return false;
    Fn fn = slot.load(std::memory_order_acquire);
    if (fn) {
        netlib::detail::EventScope scope(this);
        En_HP_HandleResult r = fn(m_listener->user.load(std::memory_order_relaxed), this,
                                  m_connId.load(std::memory_order_relaxed), args...);
        if (r == HR_ERROR) {
            m_handlerError = true;
            return false;
        }
    }
    return !m_stopRequested.load(std::memory_order_relaxed) && !m_suppressed.load(std::memory_order_relaxed);
}
