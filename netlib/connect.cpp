// Connecting: name resolution, socket set-up and binding, the synchronous
// connect on the caller's thread and the asynchronous one on the worker,
// and what follows a connect (TLS, or the connection is ready).
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "netlib/detail/client.h"

using namespace netlib::detail;

void hp_http_client::lookUp(const std::string& host, std::uint16_t port, std::function<void(bool)> then) {
    Link& link = *m_link;
    link.endpoints.clear();
    link.nextEndpoint = 0;
    boost::system::error_code ec;
    // A literal needs no resolver (and no name service).
    auto literal = asio::ip::make_address(host, ec);
    if (!ec) {
        link.endpoints.emplace_back(literal, port);
        then(true);
        return;
    }
    auto lookup = std::make_shared<NameLookup>();
    lookup->io = &link.io;
    link.lookup = lookup;
    auto finish = [this, lookup, host, then = std::move(then)] {
        Link& l = *m_link;
        if (l.lookup != lookup) return;  // let go of meanwhile
        l.lookup.reset();
        boost::system::error_code failed;
        {
            std::lock_guard lk(lookup->mutex);
            failed = lookup->ec;
            l.endpoints = std::move(lookup->endpoints);
        }
        if (failed) {
            l.lastConnectErrno = errnoOf(failed);
            const std::error_code error = make_error_code(Stage::Resolve, l.lastConnectErrno);
            setError(error, "cannot resolve " + host + ": " + failed.message());
            reportStage(error, failed.message());
            then(false);
        } else if (l.endpoints.empty()) {
            l.lastConnectErrno = EHOSTUNREACH;
            const std::error_code error = make_error_code(Stage::Resolve, EHOSTUNREACH);
            setError(error, "no address for " + host);
            reportStage(error, "no address for the name");
            then(false);
        } else {
            then(true);
        }
    };
    try {
        std::thread([lookup, host, port, finish = std::move(finish)]() mutable {
            asio::io_context own;
            tcp::resolver resolver(own);
            boost::system::error_code lookupEc;
            auto results = resolver.resolve(host, std::to_string(port), lookupEc);
            std::lock_guard lk(lookup->mutex);
            lookup->ec = lookupEc;
            if (!lookupEc)
                for (const auto& r : results) lookup->endpoints.push_back(r.endpoint());
            if (lookup->io) asio::post(*lookup->io, std::move(finish));
        }).detach();
    } catch (const std::exception& e) {
        link.lookup.reset();
        link.lastConnectErrno = EAGAIN;
        const std::error_code error = make_error_code(Stage::Resolve, EAGAIN);
        setError(error, std::string("cannot resolve ") + host + ": " + e.what());
        reportStage(error, e.what());
        then(false);
    }
}

bool hp_http_client::openAndBind(const tcp::endpoint& ep, const std::string& bindAddress, std::uint16_t localPort) {
    boost::system::error_code ec;
    auto& s = m_link->socket();
    int& lastErrno = m_link->lastConnectErrno;
    if (s.is_open()) s.close(ec);
    const auto anyOfPeer = [&] {
        return ep.address().is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                    : asio::ip::address(asio::ip::address_v4::any());
    };
    asio::ip::address local;
    bool doBind = false;
    if (!bindAddress.empty()) {
        local = asio::ip::make_address(bindAddress, ec);
        if (ec) {
            lastErrno = EINVAL;
            setError(make_error_code(Stage::Socket, lastErrno, SE_SOCKET_BIND), "bad bind address " + bindAddress);
            return false;
        }
        if (local.is_unspecified()) {
            // The wildcard of either family stands for the wildcard of the peer's.
            local = anyOfPeer();
            doBind = localPort != 0;
        } else {
            if (local.is_v6() != ep.address().is_v6()) {
                lastErrno = EAFNOSUPPORT;
                setError(make_error_code(Stage::Socket, lastErrno, SE_SOCKET_BIND),
                         "bind address " + bindAddress + " is of another family than the peer");
                return false;
            }
            doBind = true;
        }
    } else if (localPort != 0) {
        local = anyOfPeer();
        doBind = true;
    }
    s.open(ep.protocol(), ec);
    if (ec) {
        lastErrno = errnoOf(ec);
        setError(make_error_code(Stage::Socket, lastErrno, SE_SOCKET_CREATE), "socket: " + ec.message());
        return false;
    }
    const int policy = m_reusePolicy.load();
    if (policy != RAP_NONE) s.set_option(asio::socket_base::reuse_address(true), ec);
    if (policy == RAP_ADDR_AND_PORT) {
        int one = 1;
        ::setsockopt(s.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    }
    if (doBind) {
        s.bind(tcp::endpoint(local, localPort), ec);
        if (ec) {
            lastErrno = errnoOf(ec);
            setError(make_error_code(Stage::Socket, lastErrno, SE_SOCKET_BIND),
                     "bind " + local.to_string() + ":" + std::to_string(localPort) + ": " + ec.message());
            s.close(ec);
            return false;
        }
    }
    return true;
}

void hp_http_client::noteConnected() {
    boost::system::error_code ec;
    auto& s = m_link->socket();
    s.set_option(tcp::no_delay(true), ec);
    auto local = s.local_endpoint(ec);
    {
        std::lock_guard lk(m_stateMutex);
        if (!ec) {
            m_peer.localAddress = local.address().to_string();
            m_peer.localPort = local.port();
        }
        m_state = SS_STARTED;
    }
    std::lock_guard lk(m_sendMutex);
    m_send.connected = true;
    m_send.ready = !m_https && !m_link->proxied();
}

boost::system::error_code hp_http_client::connectWithin(const tcp::endpoint& ep,
                                                       std::chrono::steady_clock::time_point deadline) {
    // The caller's thread drives the connection's io_context until the
    // connect and its timer are both done; a stop posted from another
    // thread runs here too and closes the socket (see stop()).
    Link& link = *m_link;
    std::optional<boost::system::error_code> connected;
    bool timerDone = false;
    bool timedOut = false;
    asio::steady_timer timer(link.io, deadline);
    link.connectingSync = true;
    link.socket().async_connect(ep, [&](const boost::system::error_code& ec) {
        connected = ec;
        timer.cancel();
    });
    timer.async_wait([&](const boost::system::error_code& ec) {
        timerDone = true;
        if (ec || connected) return;
        timedOut = true;
        boost::system::error_code ignored;
        link.socket().close(ignored);
    });
    while (!connected || !timerDone) link.io.run_one();
    link.connectingSync = false;
    if (timedOut) return asio::error::timed_out;
    return *connected;
}

int hp_http_client::connectNow(const std::string& bind, std::uint16_t localPort) {
    // Synchronous: resolve, connect and raise the first events on this thread.
    const std::uint16_t port = dialPort();
    const std::uint32_t timeoutMs = m_syncConnectTimeoutMs.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    {
        // The lookup answers through the io_context, which this thread
        // drives until then; a stop posted meanwhile runs here too.
        auto found = std::make_shared<std::optional<bool>>();
        m_link->connectingSync = true;
        lookUp(dialHost(), port, [found](bool ok) { *found = ok; });
        while (!*found && !m_stopRequested && std::chrono::steady_clock::now() < deadline)
            m_link->io.run_one_until(deadline);
        m_link->connectingSync = false;
        if (!*found) {
            m_link->abandonLookup();
            if (m_stopRequested) return failStart(callError(SE_ILLEGAL_STATE), "stopped while connecting");
            m_link->lastConnectErrno = ETIMEDOUT;
            const std::error_code error = make_error_code(Stage::Resolve, ETIMEDOUT);
            reportStage(error, "no answer from the name service");
            return failStart(error, "cannot resolve " + dialHost() + ": no answer within " +
                                        std::to_string(timeoutMs) + " ms");
        }
        if (!**found) {
            std::error_code error;
            std::string desc;
            {
                std::lock_guard lk(m_stateMutex);
                error = m_lastError;
                desc = m_lastErrorDesc;
            }
            return failStart(error, std::move(desc));
        }
    }
    bool connected = false;
    std::error_code failure = make_error_code(Stage::Connect, ECONNREFUSED);
    std::string failureDesc = "connect failed";
    const auto endpoints = m_link->endpoints;
    for (const auto& ep : endpoints) {
        if (m_stopRequested) break;
        if (!openAndBind(ep, bind, localPort)) {
            std::lock_guard lk(m_stateMutex);
            failure = m_lastError;
            failureDesc = m_lastErrorDesc;
            continue;
        }
        if (!raise(m_listener->onPrepareConnect, static_cast<int>(m_link->socket().native_handle()))) {
            const bool byHandler = m_link->handlerError;
            return failStart(byHandler ? make_error_code(Stage::Handler, 0, SO_CONNECT)
                                       : callError(SE_ILLEGAL_STATE),
                             "start abandoned in prepare-connect");
        }
        const boost::system::error_code ec = connectWithin(ep, deadline);
        if (!ec && !m_stopRequested) {
            connected = true;
            break;
        }
        const std::string peer = ep.address().to_string() + ":" + std::to_string(port);
        m_link->lastConnectErrno = errnoOf(ec);
        failure = make_error_code(Stage::Connect, m_link->lastConnectErrno);
        boost::system::error_code ignored;
        m_link->socket().close(ignored);
        if (m_stopRequested) break;
        if (ec == asio::error::timed_out) {
            failureDesc = "connect " + peer + ": no answer within " + std::to_string(timeoutMs) + " ms";
            break;
        }
        failureDesc = "connect " + peer + ": " + ec.message();
    }
    if (m_stopRequested) return failStart(callError(SE_ILLEGAL_STATE), "stopped while connecting");
    if (!connected) {
        const int err = m_link->lastConnectErrno;
        reportStage(make_error_code(Stage::Connect, err), err ? std::strerror(err) : failureDesc);
        return failStart(failure, failureDesc);
    }
    noteConnected();
    {
        std::lock_guard lk(m_sendMutex);
        // A plain client's first request is written right here, unless a
        // proxy's tunnel comes first (then the worker raises the handshake).
        m_send.direct = !m_https && !m_link->proxied();
    }
    bool ok = raise(m_listener->onConnect);
    if (ok && !m_https && !m_link->proxied()) ok = raise(m_listener->onHandShake);
    if (!ok) {
        closeAfterEvent(SO_CONNECT);
        return 0;
    }
    std::lock_guard lk(m_sendMutex);
    m_send.direct = false;
    return 1;
}

void hp_http_client::asyncConnectNext(std::string bindAddress, std::uint16_t localPort) {
    Link& link = *m_link;
    while (link.nextEndpoint < link.endpoints.size()) {
        tcp::endpoint ep = link.endpoints[link.nextEndpoint++];
        if (!openAndBind(ep, bindAddress, localPort)) continue;
        if (!raise(m_listener->onPrepareConnect, static_cast<int>(link.socket().native_handle()))) {
            closeAfterEvent(SO_CONNECT);
            return;
        }
        link.socket().async_connect(ep, [this, bindAddress, localPort](const boost::system::error_code& ec) {
            if (m_link->closed) return;
            if (ec) {
                m_link->lastConnectErrno = errnoOf(ec);
                setError(make_error_code(Stage::Connect, m_link->lastConnectErrno), "connect: " + ec.message());
                boost::system::error_code ignored;
                m_link->socket().close(ignored);
                asyncConnectNext(bindAddress, localPort);
                return;
            }
            noteConnected();
            afterConnect(true);
        });
        return;
    }
    // The close event's errno is the last attempt's (ECONNREFUSED when none
    // said), the last error what failed last: a connect, or making the socket.
    const int err = link.lastConnectErrno ? link.lastConnectErrno : ECONNREFUSED;
    std::string desc;
    std::error_code error;
    {
        std::lock_guard lk(m_stateMutex);
        desc = m_lastErrorDesc.empty() ? "connect failed" : m_lastErrorDesc;
        error = netlib::stageOf(m_lastError) == Stage::Socket
                    ? make_error_code(Stage::Socket, err, netlib::detailOf(m_lastError))
                    : make_error_code(Stage::Connect, err);
    }
    if (link.lastConnectErrno) reportStage(make_error_code(Stage::Connect, link.lastConnectErrno),
                                           std::strerror(link.lastConnectErrno));
    closeFor(error, desc);
}

void hp_http_client::afterConnect(bool raiseConnectEvents) {
    if (m_link->closed) return;
    if (raiseConnectEvents && !raise(m_listener->onConnect)) {
        closeAfterEvent(SO_CONNECT);
        return;
    }
    if (m_link->waitsForTunnel()) {
        beginTunnel();  // goes on in afterTunnel()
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

const std::string& hp_http_client::dialHost() const {
    return m_link->proxied() ? m_link->proxy.host : m_peer.remoteHost;
}

std::uint16_t hp_http_client::dialPort() const { return m_link->proxied() ? m_link->proxy.port : m_peer.remotePort; }

void hp_http_client::onReady() {
    {
        std::lock_guard lk(m_sendMutex);
        m_send.ready = true;
        kickWriter();
    }
    startReading();
}
