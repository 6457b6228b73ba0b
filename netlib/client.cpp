// Client lifecycle: create, the fresh state of each start, the worker
// thread, stop, wait, close and destroy. Connecting is in connect.cpp.
#include <cerrno>

#include <boost/asio/post.hpp>

#include "netlib/detail/answer_parser.h"
#include "netlib/detail/client.h"

namespace netlib::detail {

constinit thread_local Core* t_eventCore = nullptr;
constinit thread_local Core* t_workerCore = nullptr;
constinit thread_local Core* t_reportingCore = nullptr;
constinit thread_local int t_reportedError = 0;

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

Link::Link(bool https, std::shared_ptr<asio::ssl::context> ctx) : sslCtx(std::move(ctx)) {
    work.emplace(io.get_executor());
    if (https)
        tls.emplace(io, *sslCtx);
    else
        plain.emplace(io);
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
}

bool hp_http_client::ownsCurrentThread() const { return t_eventCore == this || t_workerCore == this; }

void hp_http_client::setError(std::error_code error, std::string desc) {
    std::lock_guard lk(m_stateMutex);
    setErrorLocked(error, std::move(desc));
}

void hp_http_client::setErrorLocked(std::error_code error, std::string desc) {
    m_lastError = error;
    m_lastErrorDesc = std::move(desc);
}

void hp_http_client::renew(const std::string& host, std::uint16_t port) {
    if (!m_readBuf) m_readBuf.reset(new std::uint8_t[kReadBufferSize]);
    m_recv = ReceiveState{};
    m_recv.httpStarted = m_httpAutoStart.load();
    if (!m_useCookie) m_cookies.clear();
    {
        std::lock_guard lk(m_sendMutex);
        m_send = SendState{};
    }
    std::lock_guard lk(m_stateMutex);
    m_link = std::make_unique<Link>(m_https, m_sslCtx);
    m_link->proxy = m_proxy;
    m_peer = PeerInfo{};
    m_peer.remoteHost = host;
    m_peer.remotePort = port;
    m_lastError.clear();
    m_lastErrorDesc.clear();
    m_state = SS_STARTING;
    m_stopRequested = false;
    m_tlsRequested = false;
    m_connId = g_nextConnId.fetch_add(1);
}

void hp_http_client::endConnection() {
    m_link->closed = true;
    if (m_link->lingerTimer) m_link->lingerTimer->cancel();
    {
        // Nothing more goes out; a send from now on is refused. What was
        // still queued is counted for HP_Client_WaitSendsWritten.
        std::lock_guard lk(m_sendMutex);
        const std::size_t dropped = m_send.pendingSends;
        m_send = SendState{};
        m_send.droppedSends = dropped;
    }
    m_sendCv.notify_all();
    boost::system::error_code ignored;
    m_link->socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_link->socket().close(ignored);
}

int hp_http_client::failStart(std::error_code error, std::string desc) {
    endConnection();
    {
        std::lock_guard lk(m_stateMutex);
        setErrorLocked(error, std::move(desc));
        m_state = SS_STOPPED;
    }
    m_stateCv.notify_all();
    return 0;
}

int hp_http_client::start(const char* host, std::uint16_t port, bool async, const char* bindAddress,
                          std::uint16_t localPort) {
    auto keep = shared_from_this();
    if (!host || !*host) {
        setError(callError(SE_INVALID_PARAM), "no remote address");
        return 0;
    }
    std::thread previous;
    {
        std::lock_guard lk(m_stateMutex);
        if (m_state != SS_STOPPED || ownsCurrentThread()) {
            setErrorLocked(callError(SE_ILLEGAL_STATE), "the client is not stopped");
            return 0;
        }
        if (m_https && !m_sslCtx) {
            setErrorLocked(make_error_code(Stage::TlsSetup, EINVAL),
                           "no TLS context: call HP_SSLClient_SetupSSLContext first");
            return 0;
        }
        previous = std::move(m_worker);
    }
    // The previous worker has raised its close event and is about to end.
    if (previous.joinable()) previous.join();
    renew(host, port);

    std::string bind = bindAddress ? bindAddress : "";
    if (async) {
        std::lock_guard lk(m_stateMutex);
        m_worker = std::thread([self = keep, bind, localPort] { self->runWorker(true, bind, localPort); });
        return 1;
    }
    HP_FN_StartWaiter waiter;
    void* waiterUser;
    {
        std::lock_guard lk(m_listener->startWaiterMutex);
        waiter = m_listener->startWaiter;
        waiterUser = m_listener->startWaiterUser;
    }
    if (waiter) return startWaited(waiter, waiterUser, bind, localPort);
    if (!connectNow(bind, localPort)) return 0;
    std::lock_guard lk(m_stateMutex);
    m_worker = std::thread([self = keep] { self->runWorker(false, {}, 0); });
    return 1;
}

int hp_http_client::startWaited(HP_FN_StartWaiter waiter, void* user, std::string bindAddress,
                                std::uint16_t localPort) {
    {
        std::lock_guard lk(m_stateMutex);
        m_waitedStartDone = false;
        m_waitedStartResult = 0;
        m_worker = std::thread([self = shared_from_this(), bindAddress, localPort] {
            self->runWaitedStart(bindAddress, localPort);
        });
    }
    waiter(
        user, [](void* probe) { return static_cast<Core*>(probe)->m_waitedStartDone.load() ? 1 : 0; }, this);
    if (!m_waitedStartDone) stop();  // the waiter gave up: end the connect
    std::unique_lock lk(m_stateMutex);
    m_stateCv.wait(lk, [this] { return m_waitedStartDone.load(); });
    return m_waitedStartResult;
}

void hp_http_client::runWaitedStart(std::string bindAddress, std::uint16_t localPort) {
    // The worker stands in for the caller's thread until the start is decided.
    t_workerCore = this;
    const int started = connectNow(bindAddress, localPort);
    {
        std::lock_guard lk(m_stateMutex);
        m_waitedStartResult = started;
        m_waitedStartDone = true;
    }
    m_stateCv.notify_all();
    if (started) runWorker(false, {}, 0);
    t_workerCore = nullptr;
}

void hp_http_client::runWorker(bool asyncConnect, std::string bindAddress, std::uint16_t localPort) {
    t_workerCore = this;
    Link& link = *m_link;
    if (asyncConnect) {
        asio::post(link.io, [this, bindAddress, localPort] {
            if (m_link->closed) return;
            lookUp(dialHost(), dialPort(), [this, bindAddress, localPort](bool found) {
                if (m_link->closed) return;
                if (!found) {
                    std::string desc;
                    {
                        std::lock_guard lk(m_stateMutex);
                        desc = m_lastErrorDesc;
                    }
                    const int err = m_link->lastConnectErrno;
                    closeFor(make_error_code(Stage::Resolve, err ? err : EHOSTUNREACH), desc);
                    return;
                }
                asyncConnectNext(bindAddress, localPort);
            });
        });
    } else {
        asio::post(link.io, [this] { afterConnect(false); });
    }
    try {
        link.io.run();
    } catch (const std::exception& e) {
        // Nothing in the library throws on purpose; end the connection cleanly if something did.
        if (!link.closed) closeFor(make_error_code(Stage::Internal, EIO), e.what());
    }
    t_workerCore = nullptr;
}

void hp_http_client::closeFor(std::error_code error, std::string desc) {
    m_link->reason = {error, std::move(desc)};
    closeNow();
}

void hp_http_client::closeAfterEvent(En_HP_SocketOperation op) {
    if (m_suppressed) {
        closeFor(make_error_code(Stage::Closed, 0, op), "destroyed");
    } else if (m_link->handlerError) {
        if (m_link->lingering) return;
        m_link->reason = {make_error_code(Stage::Handler, 0, op), "an event handler asked to close the connection"};
        // What the handler sent before it said so (a close frame's answer,
        // say) goes out first.
        if (!lingerBeforeClose()) closeNow();
    } else {
        closeFor(make_error_code(Stage::Closed, 0, SO_CLOSE), "stopped");
    }
}

bool hp_http_client::lingerBeforeClose() {
    Link& link = *m_link;
    {
        std::lock_guard lk(m_sendMutex);
        if (m_send.direct || !m_send.ready || (!m_send.writing && m_send.queue.empty())) return false;
        // No new sends; the writer finishes the queue and then closes.
        m_send.connected = false;
    }
    link.lingering = true;
    link.lingerTimer.emplace(link.io);
    link.lingerTimer->expires_after(std::chrono::milliseconds(HP_HANDLER_CLOSE_LINGER_MS));
    link.lingerTimer->async_wait([this, &link](const boost::system::error_code& ec) {
        if (!ec && !link.closed) closeNow();
    });
    return true;
}

void hp_http_client::reportStage(const std::error_code& error, const std::string& reason, const std::string& subject) {
    const HP_TDiagnostics* d = m_listener->diagnostics.load(std::memory_order_acquire);
    if (!d || !d->onStageError || m_suppressed) return;
    const auto [stage, errorCode] = netlib::diagnosticOf(error);
    EventScope scope(this);
    // netlib::errorOf() answers with the whole value during the hook.
    Core* const savedCore = t_reportingCore;
    const int savedError = t_reportedError;
    t_reportingCore = this;
    t_reportedError = error.value();
    d->onStageError(m_listener->user.load(std::memory_order_relaxed), this, stage, errorCode, reason.c_str(),
                    subject.c_str());
    t_reportingCore = savedCore;
    t_reportedError = savedError;
}

void hp_http_client::closeNow() {
    Link& link = *m_link;
    if (link.closed) return;
    {
        std::lock_guard lk(m_stateMutex);
        m_state = SS_STOPPING;
        if (netlib::socketErrorOf(link.reason.error) != SE_OK) setErrorLocked(link.reason.error, link.reason.desc);
    }
    endConnection();
    if (!m_suppressed) {
        if (auto fn = m_listener->onClose.load(std::memory_order_acquire)) {
            EventScope scope(this);
            const auto [operation, errorCode] = netlib::closeEventOf(link.reason.error);
            fn(m_listener->user.load(std::memory_order_relaxed), this, m_connId.load(), operation, errorCode);
        }
    }
    // The zlib state goes with the connection; the answer and the last
    // frame stay readable until the next start.
    m_recv.frames.releaseInflater();
    {
        std::lock_guard lk(m_stateMutex);
        m_state = SS_STOPPED;
    }
    m_stateCv.notify_all();
    link.work.reset();
    if (t_workerCore == this) link.io.stop();
}

int hp_http_client::stop() {
    std::unique_lock lk(m_stateMutex);
    if (m_state == SS_STOPPED) {
        setErrorLocked(callError(SE_ILLEGAL_STATE), "the client is not started");
        return 0;
    }
    if (ownsCurrentThread()) {
        // Inside one of its own events: the connection ends when the event returns.
        if (m_state == SS_STOPPING) return 0;
        m_stopRequested = true;
        if (t_workerCore == this)
            asio::post(m_link->io, [this] {
                if (!m_link->closed) closeAfterEvent(SO_CLOSE);
            });
        return 1;
    }
    if (m_state != SS_STOPPING && !m_stopRequested.exchange(true)) {
        asio::post(m_link->io, [this] {
            if (m_link->closed) return;
            if (m_link->connectingSync) {
                // A synchronous start is connecting on its caller's thread,
                // which runs this: end the connect; the start then fails.
                boost::system::error_code ignored;
                m_link->socket().close(ignored);
                return;
            }
            closeFor(make_error_code(Stage::Closed, 0, SO_CLOSE), "stopped");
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
                asio::post(m_link->io, [this] {
                    if (!m_link->closed) closeAfterEvent(SO_CLOSE);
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
void HP_Client_SetSyncConnectTimeout(HP_Client client, uint32_t timeoutMs) {
    if (client) client->m_syncConnectTimeoutMs = timeoutMs;
}
uint32_t HP_Client_GetSyncConnectTimeout(HP_Client client) { return client ? client->m_syncConnectTimeoutMs.load() : 0; }
int HP_Client_Wait(HP_Client client, int timeoutMs) { return client ? client->wait(timeoutMs) : 0; }

}  // extern "C"
