// Connecting: name resolution, socket set-up and binding, the synchronous
// connect on the caller's thread and the asynchronous one on the worker,
// and what follows a connect (TLS, or the connection is ready).
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>

#include "netlib/detail/client.h"

using namespace netlib::detail;

bool hp_http_client::resolve(const std::string& host, std::uint16_t port) {
    Link& link = *m_link;
    link.endpoints.clear();
    link.nextEndpoint = 0;
    boost::system::error_code ec;
    // A literal needs no resolver (and no name service).
    auto literal = asio::ip::make_address(host, ec);
    if (!ec) {
        link.endpoints.emplace_back(literal, port);
        return true;
    }
    tcp::resolver resolver(link.io);
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec) {
        link.lastConnectErrno = errnoOf(ec);
        setError(SE_CONNECT_SERVER, "cannot resolve " + host + ": " + ec.message());
        reportStage(DS_RESOLVE, link.lastConnectErrno, ec.message());
        return false;
    }
    for (const auto& r : results) link.endpoints.push_back(r.endpoint());
    if (link.endpoints.empty()) {
        link.lastConnectErrno = EHOSTUNREACH;
        setError(SE_CONNECT_SERVER, "no address for " + host);
        reportStage(DS_RESOLVE, EHOSTUNREACH, "no address for the name");
        return false;
    }
    return true;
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
            setError(SE_SOCKET_BIND, "bad bind address " + bindAddress);
            lastErrno = EINVAL;
            return false;
        }
        if (local.is_unspecified()) {
            // The wildcard of either family stands for the wildcard of the peer's.
            local = anyOfPeer();
            doBind = localPort != 0;
        } else {
            if (local.is_v6() != ep.address().is_v6()) {
                setError(SE_SOCKET_BIND, "bind address " + bindAddress + " is of another family than the peer");
                lastErrno = EAFNOSUPPORT;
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
        setError(SE_SOCKET_CREATE, "socket: " + ec.message());
        lastErrno = errnoOf(ec);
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
            setError(SE_SOCKET_BIND, "bind " + local.to_string() + ":" + std::to_string(localPort) + ": " + ec.message());
            lastErrno = errnoOf(ec);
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
    m_send.ready = !m_https;
}

int hp_http_client::connectNow(const std::string& bind, std::uint16_t localPort) {
    // Synchronous: resolve, connect and raise the first events on this thread.
    const std::uint16_t port = m_peer.remotePort;
    if (!resolve(m_peer.remoteHost, port)) {
        std::string desc;
        {
            std::lock_guard lk(m_stateMutex);
            desc = m_lastErrorDesc;
        }
        return failStart(SE_CONNECT_SERVER, std::move(desc));
    }
    boost::system::error_code ec;
    bool connected = false;
    En_HP_SocketError failure = SE_CONNECT_SERVER;
    std::string failureDesc = "connect failed";
    const auto endpoints = m_link->endpoints;
    for (const auto& ep : endpoints) {
        if (!openAndBind(ep, bind, localPort)) {
            std::lock_guard lk(m_stateMutex);
            failure = m_lastError;
            failureDesc = m_lastErrorDesc;
            continue;
        }
        if (!raise(m_listener->onPrepareConnect, static_cast<int>(m_link->socket().native_handle()))) {
            const bool byHandler = m_link->handlerError;
            return failStart(byHandler ? SE_CLOSED_BY_HANDLER : SE_ILLEGAL_STATE, "start abandoned in prepare-connect");
        }
        m_link->socket().connect(ep, ec);
        if (!ec) {
            connected = true;
            break;
        }
        failure = SE_CONNECT_SERVER;
        failureDesc = "connect " + ep.address().to_string() + ":" + std::to_string(port) + ": " + ec.message();
        m_link->lastConnectErrno = errnoOf(ec);
        boost::system::error_code ignored;
        m_link->socket().close(ignored);
    }
    if (!connected) {
        const int err = m_link->lastConnectErrno;
        reportStage(DS_CONNECT, err, err ? std::strerror(err) : failureDesc);
        return failStart(failure, failureDesc);
    }
    noteConnected();
    {
        std::lock_guard lk(m_sendMutex);
        m_send.direct = !m_https;  // a plain client's first request is written right here
    }
    bool ok = raise(m_listener->onConnect);
    if (ok && !m_https) ok = raise(m_listener->onHandShake);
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
                setError(SE_CONNECT_SERVER, "connect: " + ec.message());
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
    std::string desc;
    En_HP_SocketError code;
    {
        std::lock_guard lk(m_stateMutex);
        desc = m_lastErrorDesc.empty() ? "connect failed" : m_lastErrorDesc;
        code = m_lastError == SE_OK ? SE_CONNECT_SERVER : m_lastError;
    }
    if (link.lastConnectErrno) reportStage(DS_CONNECT, link.lastConnectErrno, std::strerror(link.lastConnectErrno));
    closeFor(SO_CONNECT, link.lastConnectErrno ? link.lastConnectErrno : ECONNREFUSED, code, desc);
}

void hp_http_client::afterConnect(bool raiseConnectEvents) {
    if (m_link->closed) return;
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
        m_send.ready = true;
        kickWriter();
    }
    startReading();
}
