// Internals of netlib: the listener and the client object, with the state of
// a connection split by owner.
//
// A client handle (HP_HttpClient) points at an hp_http_client. The object is
// owned by shared pointers: one held by the handle itself (`m_self`, dropped
// by Destroy_*), one held by the worker thread while it runs, and one held by
// a synchronous start while it runs on the caller's thread. So a destroy from
// inside an event never frees memory under the code that raised the event.
//
// What one connection needs lives in four values, each with one owner, all
// made fresh by renew() when a start begins (the one place a connection's
// state is reset) and dropped in part by endConnection():
//   PeerInfo      addresses and TLS session texts  (under m_stateMutex)
//   SendState     the send queue and what was sent (under m_sendMutex)
//   Link          io_context, socket, connect progress, close reason
//   ReceiveState  answer parser, the answer, frame decoder
// Link and ReceiveState belong to the thread that drives the connection: the
// caller of a synchronous start until it hands over, then the worker thread.
//
// Thread safety of hp_http_client: the settings atomics may be touched from
// any thread; everything under m_stateMutex and m_sendMutex from any thread
// holding that mutex; Link and ReceiveState only from the driving thread (the
// getters that read the answer or the frame are meant for the client's own
// events, which run on it). Events are raised on the driving thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include "netlib/detail/frame_decoder.h"
#include "netlib/detail/text.h"
#include "netlib/detail/upgrade.h"
#include "netlib/error.h"
#include "netlib/hp_netlib.h"

namespace netlib::detail {

namespace asio = boost::asio;
using netlib::makeTlsError;
using netlib::make_error_code;
using netlib::Stage;
/// A call refused for the client's state, an argument or a file.
inline std::error_code callError(En_HP_SocketError code) { return make_error_code(Stage::Call, 0, code); }
using tcp = asio::ip::tcp;

/// Size of the read buffer: one read hands up to this many bytes to the
/// parsers, and body pieces are delivered straight from it.
inline constexpr std::size_t kReadBufferSize = 256 * 1024;

/// Everything known about the last HTTP answer.
struct AnswerState {
    std::uint16_t status = 0;
    std::string reason;
    int version = 0;  // (major << 8) | minor
    bool keepAlive = false;
    bool upgrade = false;
    En_HP_HttpUpgradeType upgradeType = HUT_NONE;
    std::int64_t contentLength = -1;
    Fields headers;
    int parseErrorCode = 0;
    std::string parseErrorDesc;
};

/// Why the connection ends, decided by the code that found out: the close
/// event's pair and the last error are derived from `error` (netlib/error.h).
struct CloseReason {
    std::error_code error;
    std::string desc;
};

/// Where the connection goes and what TLS said about it. Under m_stateMutex.
struct PeerInfo {
    std::string remoteHost;
    std::uint16_t remotePort = 0;
    std::string localAddress;
    std::uint16_t localPort = 0;
    std::string sniName;   // set when SNI is sent
    std::string protocol;  // the TLS session texts, set when the handshake completes
    std::string cipher;
    std::string subject;
};

/// The send side. Under m_sendMutex: sends come from any thread.
struct SendState {
    bool connected = false;
    bool direct = false;   // synchronous start phase: sends write at once on the socket
    bool ready = false;    // the writer may run (plain: connected; TLS: handshake done)
    bool writing = false;  // a write is in flight on the worker
    std::deque<std::string> queue;
    std::size_t pending = 0;       // bytes queued or being written
    std::size_t pendingSends = 0;  // sends queued or being written
    std::size_t droppedSends = 0;  // sends the end of the connection dropped
    std::uint64_t written = 0;     // bytes written so far: progress, for HP_Client_WaitSendsWritten
    std::deque<std::string> requestMethods;  // one per request sent, consumed per answer
    UpgradeOffer offer;                      // of the last request that could be an upgrade
};

/// An HTTP proxy to tunnel through (HP_Client_SetHttpProxy); empty host: none.
struct ProxySetting {
    std::string host;
    std::uint16_t port = 0;
    std::string authorization;  // the Proxy-Authorization value, "" for none
};

/// A name lookup on a thread of its own: getaddrinfo cannot be interrupted,
/// so a stop never waits for it. When it ends it posts its result to the
/// connection's io_context, unless the connection has let go of it (io null).
struct NameLookup {
    std::mutex mutex;
    asio::io_context* io = nullptr;
    boost::system::error_code ec;
    std::vector<tcp::endpoint> endpoints;
};

/// The transport of one connection: made by renew, never moved (handlers
/// hold pointers into it). Members go in reverse order, so the sockets go
/// before the io_context they were made on. Driving thread only, except
/// that other threads post to `io` while the client is not stopped.
struct Link {
    Link(bool https, std::shared_ptr<asio::ssl::context> ctx);
    ~Link() { abandonLookup(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    tcp::socket& socket() { return tls ? tls->next_layer() : *plain; }
    /// Lets go of a lookup in progress: its result goes nowhere.
    void abandonLookup() {
        if (!lookup) return;
        std::lock_guard lk(lookup->mutex);
        lookup->io = nullptr;
        lookup.reset();
    }

    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::shared_ptr<asio::ssl::context> sslCtx;  // keeps the context alive for the stream
    std::optional<tcp::socket> plain;
    std::optional<asio::ssl::stream<tcp::socket>> tls;
    std::vector<std::string> inFlight;  // the batch being written
    std::vector<tcp::endpoint> endpoints;
    std::size_t nextEndpoint = 0;
    std::shared_ptr<NameLookup> lookup;  // in progress
    int lastConnectErrno = 0;
    bool closed = false;
    bool reading = false;
    bool readParked = false;
    bool tlsStarted = false;
    bool handlerError = false;  // an event handler returned HR_ERROR
    bool connectingSync = false;  // a synchronous start waits in connectWithin on the caller's thread
    bool lingering = false;       // a handler ended the connection: the queue is written, then it closes
    std::optional<asio::steady_timer> lingerTimer;
    ProxySetting proxy;           // as set when the start began
    bool tunnelled = false;       // the proxy has opened the tunnel
    std::string tunnelAnswer;     // the proxy's answer so far
    std::unique_ptr<asio::steady_timer> tunnelTimer;  // the proxy's time to answer
    bool certificateRequested = false;  // the server's TLS handshake asked for a client certificate
    CloseReason reason;
    bool proxied() const { return !proxy.host.empty(); }
    bool waitsForTunnel() const { return proxied() && !tunnelled; }
};

class AnswerParser;

/// What the receive path is doing. Driving thread only.
struct ReceiveState {
    enum class Mode { Http, WebSocket, Raw } mode = Mode::Http;
    bool httpStarted = true;
    std::string httpHeld;     // bytes held while HTTP auto-start is off
    std::string httpPending;  // an answer head (or chunk line) not yet complete
    std::unique_ptr<AnswerParser> parser;
    bool inAnswer = false;
    bool answerToConnect = false;  // the answer being parsed is to a CONNECT request
    AnswerState answer;
    std::optional<DeflateParams> deflate;  // what the last upgrade verdict accepted
    FrameDecoder frames;
};

}  // namespace netlib::detail

/// Thread safety: the slots are atomics, bound from any thread; a binding
/// applies to events raised after it.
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
    std::mutex startWaiterMutex;
    HP_FN_StartWaiter startWaiter = nullptr;
    void* startWaiterUser = nullptr;
    std::atomic<const HP_TDiagnostics*> diagnostics{nullptr};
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
    std::atomic<bool> m_httpAutoStart{true};
    std::atomic<int> m_localVersion{HV_1_1};
    std::atomic<bool> m_useCookie{false};
    std::atomic<bool> m_paused{false};
    std::atomic<std::uint32_t> m_syncConnectTimeoutMs{HP_SYNC_CONNECT_TIMEOUT_MS};
    // A synchronous start connecting on the worker (a start waiter is set):
    // done, and its result, under m_stateMutex (done also read without it).
    std::atomic<bool> m_waitedStartDone{false};
    int m_waitedStartResult = 0;
    /// What a compressed message may inflate to (the receive probe lowers it).
    std::uint64_t m_inflateCap = netlib::detail::kInflatedMessageCap;

    // ---- state (under m_stateMutex) -----------------------------------------
    mutable std::mutex m_stateMutex;
    std::condition_variable m_stateCv;
    std::string m_cipherList;  // settings texts and the TLS context
    std::shared_ptr<boost::asio::ssl::context> m_sslCtx;
    int m_verifyMode = 0;
    netlib::detail::ProxySetting m_proxy;
    En_HP_ServiceState m_state = SS_STOPPED;
    std::thread m_worker;
    std::error_code m_lastError;  // HP_Client_GetLastError is socketErrorOf(m_lastError)
    std::string m_lastErrorDesc;
    netlib::detail::PeerInfo m_peer;
    /// Replaced (under the mutex) only while the client is stopped; read
    /// without it by the driving thread, and under it by other threads that
    /// post to its io_context once they have seen the client started.
    std::unique_ptr<netlib::detail::Link> m_link;

    // Per connection, set by renew; flags other threads raise.
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_tlsRequested{false};  // StartSSLHandShake came (maybe before the connect)
    std::atomic<HP_CONNID> m_connId{0};
    std::atomic<bool> m_suppressed{false};  // destroyed from inside an event: no more events, ever

    // ---- send side (under m_sendMutex) --------------------------------------
    std::mutex m_sendMutex;
    std::condition_variable m_sendCv;  // the writer made progress, or the connection ended
    netlib::detail::SendState m_send;

    // ---- receive side (driving thread) --------------------------------------
    std::unique_ptr<std::uint8_t[]> m_readBuf;  // kept from one connection to the next
    netlib::detail::ReceiveState m_recv;
    netlib::detail::Fields m_cookies;  // kept across answers (and starts, when m_useCookie)

    // ---- lifecycle (client.cpp) -----------------------------------------------
    bool ownsCurrentThread() const;
    void setError(std::error_code error, std::string desc);
    /// The same with m_stateMutex held.
    void setErrorLocked(std::error_code error, std::string desc);
    /// Fresh state for a connection to host:port (the client is stopped).
    void renew(const std::string& host, std::uint16_t port);
    /// The connection is over for sending and its socket closed.
    void endConnection();
    int failStart(std::error_code error, std::string desc);
    int start(const char* host, std::uint16_t port, bool async, const char* bindAddress, std::uint16_t localPort);
    int stop();
    int wait(int timeoutMs);
    void destroy();
    void runWorker(bool asyncConnect, std::string bindAddress, std::uint16_t localPort);
    /// A synchronous start whose connect runs on the worker while the
    /// caller's thread waits in the listener's start waiter.
    int startWaited(HP_FN_StartWaiter waiter, void* user, std::string bindAddress, std::uint16_t localPort);
    void runWaitedStart(std::string bindAddress, std::uint16_t localPort);
    /// Ends the connection for m_link->reason; raises the close event once.
    void closeNow();
    void closeFor(std::error_code error, std::string desc);
    /// After an event said stop (handler error, stop or destroy requested): the reason.
    void closeAfterEvent(En_HP_SocketOperation op);
    /// A handler ended the connection while sends are queued: they are
    /// written first (at most HP_HANDLER_CLOSE_LINGER_MS), then closeNow().
    /// False when there is nothing to write.
    bool lingerBeforeClose();
    /// Tells the diagnostics observer, if any, that a stage failed: the
    /// hook's stage and number are derived from `error`, which
    /// netlib::errorOf() gives in full during the call.
    void reportStage(const std::error_code& error, const std::string& reason, const std::string& subject = {});

    // ---- connecting (connect.cpp) -----------------------------------------------
    /// Fills m_link->endpoints for host:port, then calls `then` on the
    /// driving thread: true when there are endpoints, false with the error
    /// set. A literal address calls it at once, a name once the lookup
    /// thread has answered (never, when the connection ends first).
    void lookUp(const std::string& host, std::uint16_t port, std::function<void(bool)> then);
    bool openAndBind(const netlib::detail::tcp::endpoint& ep, const std::string& bindAddress, std::uint16_t localPort);
    int connectNow(const std::string& bindAddress, std::uint16_t localPort);
    /// One connect of a synchronous start, driven on the caller's thread;
    /// ends at the deadline (timed_out) or when a stop closes the socket.
    boost::system::error_code connectWithin(const netlib::detail::tcp::endpoint& ep,
                                            std::chrono::steady_clock::time_point deadline);
    void noteConnected();
    void asyncConnectNext(std::string bindAddress, std::uint16_t localPort);
    void afterConnect(bool raiseConnectEvents);
    void onReady();
    /// Where the TCP connection goes: the proxy when there is one.
    const std::string& dialHost() const;
    std::uint16_t dialPort() const;

    // ---- proxy tunnel (tunnel.cpp) -----------------------------------------
    /// Sends CONNECT and reads the proxy's answer; then afterTunnel().
    void beginTunnel();
    void onTunnelAnswer(const boost::system::error_code& ec, std::size_t n);
    void failTunnel(int status, int err, const std::string& reason);  // status 0: no HTTP refusal
    /// TLS (HTTPS) or the handshake event and ready (plain).
    void afterTunnel();

    // ---- TLS (tls.cpp) --------------------------------------------------------
    bool prepareTlsStream();  // SNI, host check, cipher list on the new stream
    std::error_code tlsError(const boost::system::error_code& ec);
    void beginTlsHandshake();
    /// A connection that ends before any answer came: when the server's
    /// TLS alert, or its having asked for a client certificate, explains
    /// it, the DS_TLS diagnostic says so.
    void reportTlsRefusal(const boost::system::error_code& ec);

    // ---- sending (send.cpp, request.cpp) ------------------------------------
    void callOnSendIgnoringResult(const std::string& bytes);
    int sendBytes(std::string bytes);
    int waitSendsWritten(int stallMs, int* unsent);
    void kickWriter();  // call with m_sendMutex held
    void doWrite();
    int sendRequest(const char* method, const char* path, const HP_THeader* headers, int count, const std::uint8_t* body,
                    int bodyLength);

    // ---- receive path (receive.cpp, answer.cpp) -----------------------------
    void startReading();
    void onRead(const boost::system::error_code& ec, std::size_t n);
    void resumeReceive();
    /// Feeds received bytes (writable: frames are unmasked in place). False
    /// when the connection must end (it has been closed).
    bool feed(std::uint8_t* data, std::size_t n);
    bool feedHttp(std::uint8_t* data, std::size_t n);
    bool feedFrames(std::uint8_t* data, std::size_t n);
    void startHttpNow();
    bool finishAnswerAtEof();
    void keepCookies();

    /// Calls one event; false when the connection must end (handler error,
    /// stop or destroy requested, events suppressed).
    template <class Fn, class... A>
    bool raise(const std::atomic<Fn>& slot, A... args);
};

namespace netlib::detail {

using Core = hp_http_client;

/// The client whose event is running on this thread (innermost), if any.
extern thread_local constinit Core* t_eventCore;
/// The client whose worker this thread is, if any.
extern thread_local constinit Core* t_workerCore;
/// The client whose diagnostics hook runs on this thread, and what it reports.
extern thread_local constinit Core* t_reportingCore;
extern thread_local constinit int t_reportedError;  // its value, of netlib::category()

struct EventScope {
    Core* saved;
    explicit EventScope(Core* c) : saved(t_eventCore) { t_eventCore = c; }
    ~EventScope() { t_eventCore = saved; }
};

int errnoOf(const boost::system::error_code& ec);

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
            m_link->handlerError = true;
            return false;
        }
    }
    return !m_stopRequested.load(std::memory_order_relaxed) && !m_suppressed.load(std::memory_order_relaxed);
}
