// Client lifecycle: create, start (synchronous or asynchronous connect), the
// worker thread, stop, wait, close and destroy.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>

#include "netlib/detail/core.h"
#include "netlib/detail/answer_parser.h"

namespace netlib::detail {

thread_local Core* t_eventCore = nullptr;
thread_local Core* t_workerCore = nullptr;

namespace {
std::atomic<HP_CONNID> g_nextConnId{1};
}

int errnoOf(const boost::system::error_code& ec) {
    if (!ec) return 0;
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
        return ec.value();
    if (ec == asio::error::eof) return 0;
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
        ec == asio::error::no_data || ec == asio::error::no_recovery)
        return EHOSTUNREACH;
    return EIO;
}

}  // namespace netlib::detail

using namespace netlib::detail;

hp_http_client::hp_http_client(hp_http_client_listener* listener, bool https) : m_listener(listener), m_https(https) {}

hp_http_client::~hp_http_client() {
    if (m_worker.joinable()) {
        if (m_worker.get_id() == std::this_thread::get_id())
            m_worker.detach();
        else
            m_worker.join();
    }
    // Sockets go before the io_context they were made on.
    m_tls.reset();
    m_plain.reset();
    m_work.reset();
    m_io.reset();
}

bool hp_http_client::ownsCurrentThread() const { return t_eventCore == this || t_workerCore == this; }

void hp_http_client::setError(En_HP_SocketError code, std::string desc) {
    std::lock_guard lk(m_stateMutex);
    m_lastError = code;
    m_lastErrorDesc = std::move(desc);
}

int hp_http_client::failStart(En_HP_SocketError code, std::string desc) {
    boost::system::error_code ignored;
    sock().close(ignored);
    m_closed = true;
    {
        std::lock_guard lk(m_sendMutex);
        m_connected = false;
        m_direct = false;
        m_ready = false;
    }
    {
        std::lock_guard lk(m_stateMutex);
        m_lastError = code;
        m_lastErrorDesc = std::move(desc);
        m_state = SS_STOPPED;
    }
    m_stateCv.notify_all();
    return 0;
}

bool hp_http_client::resolve(const std::string& host, std::uint16_t port) {
    m_endpoints.clear();
    m_nextEndpoint = 0;
    boost::system::error_code ec;
    // A literal needs no resolver (and no name service).
    auto literal = asio::ip::make_address(host, ec);
    if (!ec) {
        m_endpoints.emplace_back(literal, port);
        return true;
    }
    tcp::resolver resolver(*m_io);
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec) {
        m_lastConnectErrno = errnoOf(ec);
        setError(SE_CONNECT_SERVER, "cannot resolve " + host + ": " + ec.message());
        return false;
    }
    for (const auto& r : results) m_endpoints.push_back(r.endpoint());
    if (m_endpoints.empty()) {
        m_lastConnectErrno = EHOSTUNREACH;
        setError(SE_CONNECT_SERVER, "no address for " + host);
        return false;
    }
    return true;
}

bool hp_http_client::openAndBind(const tcp::endpoint& ep, const std::string& bindAddress, std::uint16_t localPort) {
    boost::system::error_code ec;
    auto& s = sock();
    if (s.is_open()) s.close(ec);
    asio::ip::address local;
    bool doBind = false;
    if (!bindAddress.empty()) {
        local = asio::ip::make_address(bindAddress, ec);
        if (ec) {
            setError(SE_SOCKET_BIND, "bad bind address " + bindAddress);
            m_lastConnectErrno = EINVAL;
            return false;
        }
        if (local.is_unspecified()) {
            // The wildcard of either family stands for the wildcard of the peer's.
            local = ep.address().is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                         : asio::ip::address(asio::ip::address_v4::any());
            doBind = localPort != 0;
        } else {
            if (local.is_v6() != ep.address().is_v6()) {
                setError(SE_SOCKET_BIND, "bind address " + bindAddress + " is of another family than the peer");
                m_lastConnectErrno = EAFNOSUPPORT;
                return false;
            }
            doBind = true;
        }
    } else if (localPort != 0) {
        local = ep.address().is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                     : asio::ip::address(asio::ip::address_v4::any());
        doBind = true;
    }
    s.open(ep.protocol(), ec);
    if (ec) {
        setError(SE_SOCKET_CREATE, "socket: " + ec.message());
        m_lastConnectErrno = errnoOf(ec);
        return false;
    }
    int policy = m_reusePolicy.load();
    if (policy != RAP_NONE) s.set_option(asio::socket_base::reuse_address(true), ec);
    if (policy == RAP_ADDR_AND_PORT) {
        int one = 1;
        ::setsockopt(s.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    }
    if (doBind) {
        s.bind(tcp::endpoint(local, localPort), ec);
        if (ec) {
            setError(SE_SOCKET_BIND, "bind " + local.to_string() + ":" + std::to_string(localPort) + ": " + ec.message());
            m_lastConnectErrno = errnoOf(ec);
            s.close(ec);
            return false;
        }
    }
    return true;
}

void hp_http_client::noteConnected() {
    boost::system::error_code ec;
    auto& s = sock();
    s.set_option(tcp::no_delay(true), ec);
    auto local = s.local_endpoint(ec);
    {
        std::lock_guard lk(m_stateMutex);
        if (!ec) {
            m_localAddress = local.address().to_string();
            m_localPort = local.port();
        }
        m_state = SS_STARTED;
    }
    std::lock_guard lk(m_sendMutex);
    m_connected = true;
    m_ready = !m_https;
}

int hp_http_client::start(const char* host, std::uint16_t port, bool async, const char* bindAddress,
                          std::uint16_t localPort) {
    auto keep = shared_from_this();
    if (!host || !*host) {
        setError(SE_INVALID_PARAM, "no remote address");
        return 0;
    }
    std::thread previous;
    {
        std::lock_guard lk(m_stateMutex);
        if (m_state != SS_STOPPED || ownsCurrentThread()) {
            m_lastError = SE_ILLEGAL_STATE;
            m_lastErrorDesc = "the client is not stopped";
            return 0;
        }
        if (m_https && !m_sslCtx) {
            m_lastError = SE_SSL_ENV;
            m_lastErrorDesc = "no TLS context: call HP_SSLClient_SetupSSLContext first";
            return 0;
        }
        previous = std::move(m_worker);
    }
    // The previous worker has raised its close event and is about to end.
    if (previous.joinable()) previous.join();

    // Fresh connection state.
    m_tls.reset();
    m_plain.reset();
    m_work.reset();
    m_io = std::make_unique<asio::io_context>(1);
    m_work.emplace(m_io->get_executor());
    if (!m_readBuf) m_readBuf.reset(new std::uint8_t[kReadBufferSize]);
    {
        std::lock_guard lk(m_stateMutex);
        m_connSslCtx = m_sslCtx;
        m_remoteHost = host;
        m_remotePort = port;
        m_localAddress.clear();
        m_localPort = 0;
        m_lastError = SE_OK;
        m_lastErrorDesc.clear();
        m_state = SS_STARTING;
        m_stopRequested = false;
        m_tlsRequested = false;
        m_sniName.clear();
        m_sessProtocol.clear();
        m_sessCipher.clear();
        m_sessSubject.clear();
    }
    {
        std::lock_guard lk(m_sendMutex);
        m_queue.clear();
        m_pending = 0;
        m_writing = false;
        m_requestMethods.clear();
        m_wsKey.clear();
        m_direct = false;
        m_ready = false;
    }
    m_inFlight.clear();
    m_closed = false;
    m_handlerError = false;
    m_readParked = false;
    m_reading = false;
    m_tlsStarted = false;
    m_httpStarted = m_httpAutoStart.load();
    m_httpHeld.clear();
    m_reason = {};
    m_lastConnectErrno = 0;
    m_mode = Mode::Http;
    m_parser.reset();
    m_httpPending.clear();
    m_inAnswer = false;
    m_answer.clear();
    if (!m_useCookie) m_cookies.clear();
    m_frame = {};
    m_frameHeadLen = 0;
    m_inFrameBody = false;
    m_connId = g_nextConnId.fetch_add(1);
    if (m_https)
        m_tls = std::make_unique<asio::ssl::stream<tcp::socket>>(*m_io, *m_connSslCtx);
    else
        m_plain = std::make_unique<tcp::socket>(*m_io);

    std::string bind = bindAddress ? bindAddress : "";
    if (async) {
        std::lock_guard lk(m_stateMutex);
        m_worker = std::thread([self = keep, bind, localPort] { self->runWorker(true, bind, localPort); });
        return 1;
    }

    // Synchronous: resolve, connect and raise the first events on this thread.
    if (!resolve(host, port)) return failStart(SE_CONNECT_SERVER, m_lastErrorDesc);
    boost::system::error_code ec;
    bool connected = false;
    En_HP_SocketError failure = SE_CONNECT_SERVER;
    std::string failureDesc = "connect failed";
    for (const auto& ep : m_endpoints) {
        if (!openAndBind(ep, bind, localPort)) {
            std::lock_guard lk(m_stateMutex);
            failure = m_lastError;
            failureDesc = m_lastErrorDesc;
            continue;
        }
        if (!raise(m_listener->onPrepareConnect, static_cast<int>(sock().native_handle()))) {
            bool byHandler = m_handlerError;
            return failStart(byHandler ? SE_CLOSED_BY_HANDLER : SE_ILLEGAL_STATE, "start abandoned in prepare-connect");
        }
        sock().connect(ep, ec);
        if (!ec) {
            connected = true;
            break;
        }
        failure = SE_CONNECT_SERVER;
        failureDesc = "connect " + ep.address().to_string() + ":" + std::to_string(port) + ": " + ec.message();
        boost::system::error_code ignored;
        sock().close(ignored);
    }
    if (!connected) return failStart(failure, failureDesc);
    noteConnected();
    {
        std::lock_guard lk(m_sendMutex);
        m_direct = !m_https;  // a plain client's first request is written right here
    }
    bool ok = raise(m_listener->onConnect);
    if (ok && !m_https) ok = raise(m_listener->onHandShake);
    if (!ok) {
        closeAfterEvent(SO_CONNECT);
        return 0;
    }
    {
        std::lock_guard lk(m_sendMutex);
        m_direct = false;
    }
    std::lock_guard lk(m_stateMutex);
    m_worker = std::thread([self = keep] { self->runWorker(false, {}, 0); });
    return 1;
}

void hp_http_client::runWorker(bool asyncConnect, std::string bindAddress, std::uint16_t localPort) {
    t_workerCore = this;
    if (asyncConnect) {
        asio::post(*m_io, [this, bindAddress, localPort] {
            if (m_closed) return;
            if (!resolve(m_remoteHost, m_remotePort)) {
                std::string desc;
                {
                    std::lock_guard lk(m_stateMutex);
                    desc = m_lastErrorDesc;
                }
                closeFor(SO_CONNECT, m_lastConnectErrno ? m_lastConnectErrno : EHOSTUNREACH, SE_CONNECT_SERVER, desc);
                return;
            }
            asyncConnectNext(bindAddress, localPort);
        });
    } else {
        asio::post(*m_io, [this] { afterConnect(false); });
    }
    try {
        m_io->run();
    } catch (const std::exception& e) {
        // Nothing in the library throws on purpose; end the connection cleanly if something did.
        if (!m_closed) closeFor(SO_UNKNOWN, EIO, SE_NETWORK, e.what());
    }
    t_workerCore = nullptr;
}

void hp_http_client::asyncConnectNext(std::string bindAddress, std::uint16_t localPort) {
    while (m_nextEndpoint < m_endpoints.size()) {
        tcp::endpoint ep = m_endpoints[m_nextEndpoint++];
        if (!openAndBind(ep, bindAddress, localPort)) continue;
        if (!raise(m_listener->onPrepareConnect, static_cast<int>(sock().native_handle()))) {
            closeAfterEvent(SO_CONNECT);
            return;
        }
        sock().async_connect(ep, [this, bindAddress, localPort](const boost::system::error_code& ec) {
            if (m_closed) return;
            if (ec) {
                m_lastConnectErrno = errnoOf(ec);
                setError(SE_CONNECT_SERVER, "connect: " + ec.message());
                boost::system::error_code ignored;
                sock().close(ignored);
                asyncConnectNext(bindAddress, localPort);
                return;
            }
            noteConnected();
            afterConnect(true);
        });
        return;
    }
    std::string desc;
    En_HP_SocketError code;
    {
        std::lock_guard lk(m_stateMutex);
        desc = m_lastErrorDesc.empty() ? "connect failed" : m_lastErrorDesc;
        code = m_lastError == SE_OK ? SE_CONNECT_SERVER : m_lastError;
    }
    closeFor(SO_CONNECT, m_lastConnectErrno ? m_lastConnectErrno : ECONNREFUSED, code, desc);
}

void hp_http_client::afterConnect(bool raiseConnectEvents) {
    if (m_closed) return;
    if (raiseConnectEvents && !raise(m_listener->onConnect)) {
        closeAfterEvent(SO_CONNECT);
        return;
    }
    if (m_https) {
        if (m_sslAutoHandShake || m_tlsRequested) beginTlsHandshake();
        return;
    }
    if (raiseConnectEvents && !raise(m_listener->onHandShake)) {
        closeAfterEvent(SO_CONNECT);
        return;
    }
    onReady();
}

void hp_http_client::onReady() {
    {
        std::lock_guard lk(m_sendMutex);
        m_ready = true;
        kickWriter();
    }
    startReading();
}

void hp_http_client::startReading() {
    if (m_closed || m_reading) return;
    if (m_paused) {
        m_readParked = true;
        return;
    }
    m_reading = true;
    auto buf = asio::buffer(m_readBuf.get(), kReadBufferSize);
    auto done = [this](const boost::system::error_code& ec, std::size_t n) {
        m_reading = false;
        onRead(ec, n);
    };
    if (m_tls)
        m_tls->async_read_some(buf, done);
    else
        m_plain->async_read_some(buf, done);
}

void hp_http_client::onRead(const boost::system::error_code& ec, std::size_t n) {
    if (m_closed) return;
    if (ec) {
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
            if (m_mode == Mode::Http && !finishAnswerAtEof()) return;
            closeFor(SO_RECEIVE, 0, SE_OK, "closed by the peer");
        } else {
            closeFor(SO_RECEIVE, errnoOf(ec), SE_NETWORK, "receive: " + ec.message());
        }
        return;
    }
    std::uint8_t* data = m_readBuf.get();
    if (m_listener->onReceive.load(std::memory_order_relaxed) &&
        !raise(m_listener->onReceive, static_cast<const std::uint8_t*>(data), static_cast<int>(n))) {
        closeAfterEvent(SO_RECEIVE);
        return;
    }
    if (!feed(data, n)) return;  // feed closed the connection
    startReading();
}

void hp_http_client::resumeReceive() {
    if (m_closed || !m_readParked) return;
    m_readParked = false;
    startReading();
}

void hp_http_client::closeFor(En_HP_SocketOperation op, int err, En_HP_SocketError code, std::string desc) {
    m_reason = {op, err, code, std::move(desc)};
    closeNow();
}

void hp_http_client::closeAfterEvent(En_HP_SocketOperation op) {
    if (m_suppressed)
        closeFor(op, 0, SE_OK, "destroyed");
    else if (m_handlerError)
        closeFor(op, 0, SE_CLOSED_BY_HANDLER, "an event handler asked to close the connection");
    else
        closeFor(SO_CLOSE, 0, SE_OK, "stopped");
}

void hp_http_client::closeNow() {
    if (m_closed) return;
    m_closed = true;
    {
        std::lock_guard lk(m_sendMutex);
        m_connected = false;
        m_ready = false;
        m_direct = false;
        m_queue.clear();
        m_pending = 0;
    }
    {
        std::lock_guard lk(m_stateMutex);
        m_state = SS_STOPPING;
        if (m_reason.lastError != SE_OK) {
            m_lastError = m_reason.lastError;
            m_lastErrorDesc = m_reason.desc;
        }
    }
    boost::system::error_code ignored;
    sock().shutdown(tcp::socket::shutdown_both, ignored);
    sock().close(ignored);
    if (!m_suppressed) {
        if (auto fn = m_listener->onClose.load(std::memory_order_acquire)) {
            EventScope scope(this);
            fn(m_listener->user.load(std::memory_order_relaxed), this, m_connId.load(), m_reason.operation,
               m_reason.errorCode);
        }
    }
    {
        std::lock_guard lk(m_stateMutex);
        m_state = SS_STOPPED;
    }
    m_stateCv.notify_all();
    m_work.reset();
    if (t_workerCore == this) m_io->stop();
}

int hp_http_client::stop() {
    std::unique_lock lk(m_stateMutex);
    if (m_state == SS_STOPPED) {
        m_lastError = SE_ILLEGAL_STATE;
        m_lastErrorDesc = "the client is not started";
        return 0;
    }
    if (ownsCurrentThread()) {
        // Inside one of its own events: the connection ends when the event returns.
        if (m_state == SS_STOPPING) return 0;
        m_stopRequested = true;
        if (t_workerCore == this)
            asio::post(*m_io, [this] {
                if (!m_closed) closeAfterEvent(SO_CLOSE);
            });
        return 1;
    }
    if (m_state != SS_STOPPING && !m_stopRequested.exchange(true)) {
        asio::post(*m_io, [this] {
            if (!m_closed) closeFor(SO_CLOSE, 0, SE_OK, "stopped");
        });
    }
    m_stateCv.wait(lk, [this] { return m_state == SS_STOPPED; });
    return 1;
}

int hp_http_client::wait(int timeoutMs) {
    std::unique_lock lk(m_stateMutex);
    if (m_state == SS_STOPPED) return 1;
    if (ownsCurrentThread()) return 0;  // would wait for itself
    auto stopped = [this] { return m_state == SS_STOPPED; };
    if (timeoutMs < 0) {
        m_stateCv.wait(lk, stopped);
        return 1;
    }
    return m_stateCv.wait_for(lk, std::chrono::milliseconds(timeoutMs), stopped) ? 1 : 0;
}

void hp_http_client::destroy() {
    std::shared_ptr<Core> keep = std::move(m_self);
    if (ownsCurrentThread()) {
        // From inside an event: nothing more is raised; the thread that runs
        // the event ends the connection once the event returns, and frees the
        // client when it lets go of it.
        m_suppressed = true;
        m_stopRequested = true;
        std::lock_guard lk(m_stateMutex);
        if (t_workerCore == this) {
            if (m_worker.joinable()) m_worker.detach();
            if (m_state != SS_STOPPED)
                asio::post(*m_io, [this] {
                    if (!m_closed) closeAfterEvent(SO_CLOSE);
                });
        }
        return;
    }
    stop();
    std::thread worker;
    {
        std::lock_guard lk(m_stateMutex);
        worker = std::move(m_worker);
    }
    if (worker.joinable()) worker.join();
}

// ---- C interface: lifecycle -------------------------------------------------

namespace {
HP_HttpClient createClient(HP_HttpClientListener listener, bool https) {
    if (!listener) return nullptr;
    try {
        auto core = std::make_shared<Core>(listener, https);
        core->m_self = core;
        return core.get();
    } catch (...) {
        return nullptr;
    }
}
void destroyClient(HP_HttpClient client) {
    if (client) client->destroy();
}
}  // namespace

extern "C" {

HP_HttpClient Create_HP_HttpClient(HP_HttpClientListener listener) { return createClient(listener, false); }
HP_HttpClient Create_HP_HttpsClient(HP_HttpClientListener listener) { return createClient(listener, true); }
void Destroy_HP_HttpClient(HP_HttpClient client) { destroyClient(client); }
void Destroy_HP_HttpsClient(HP_HttpClient client) { destroyClient(client); }

int HP_Client_StartWithBindAddressAndLocalPort(HP_Client client, const char* remoteAddress, uint16_t port, int async,
                                               const char* bindAddress, uint16_t localPort) {
    if (!client) return 0;
    return client->start(remoteAddress, port, async != 0, bindAddress, localPort);
}

int HP_Client_Stop(HP_Client client) { return client ? client->stop() : 0; }
int HP_Client_Wait(HP_Client client, int timeoutMs) { return client ? client->wait(timeoutMs) : 0; }

int HP_Client_PauseReceive(HP_Client client, int pause) {
    if (!client) return 0;
    std::lock_guard lk(client->m_stateMutex);
    if (client->m_state != SS_STARTED) {
        client->m_lastError = SE_ILLEGAL_STATE;
        client->m_lastErrorDesc = "the client is not connected";
        return 0;
    }
    bool was = client->m_paused.exchange(pause != 0);
    if (was && !pause) asio::post(*client->m_io, [client] { client->resumeReceive(); });
    return 1;
}

}  // extern "C"
