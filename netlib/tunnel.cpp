// The tunnel through an HTTP proxy: once the proxy's TCP connection stands,
// "CONNECT host:port" and the proxy's answer head, before TLS and before any
// byte of the client's own. Nothing here waits for ever: the proxy has the
// synchronous connect time-out to answer.
#include <cerrno>
#include <cstring>

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "netlib/detail/client.h"

using namespace netlib::detail;

namespace {

/// The longest answer head a proxy may send before its tunnel opens.
constexpr std::size_t kMaxTunnelAnswer = 16 * 1024;
/// How much of a status line a diagnostic quotes.
constexpr std::size_t kMaxQuotedLine = 200;

/// host:port as a CONNECT line and its Host line name it (RFC 9110 §9.3.6).
std::string authorityOf(const std::string& host, std::uint16_t port) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    // An IPv6 address needs brackets to keep its colons apart from the port's: "2001:db8::1" with
    // port 443 becomes "[2001:db8::1]:443". Names and IPv4 addresses stay as they are.
    const bool v6 = !ec && address.is_v6();
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

/// The status of "HTTP/1.x NNN reason", or 0 when the line is not that.
int statusOf(const std::string& line) {
    if (line.rfind("HTTP/", 0) != 0) return 0;
    const std::size_t space = line.find(' ');
    // Three digits must fit after the space. In "HTTP/1.1 200 OK" the space is at 8, the digits at
    // 9 to 11.
    if (space == std::string::npos || line.size() < space + 4) return 0;
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        status = status * 10 + (line[i] - '0');
    }
    // The number must end after three digits, by a space or the end of the line, so "HTTP/1.1
    // 2000" gives 0 and not 200.
    if (line.size() > space + 4 && line[space + 4] != ' ') return 0;
    return status;
}

}  // namespace

// Starts a chain of steps: write the request, read the answer head, judge it in onTunnelAnswer().
// One timer, started before the write, covers them all.
void hp_http_client::beginTunnel() {
    Link& link = *m_link;
    const std::string target = authorityOf(m_peer.remoteHost, m_peer.remotePort);
    // Shared so that the write handler can hold it: the bytes must stay alive until the write
    // completes, long after this method has returned.
    auto request = std::make_shared<std::string>("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n");
    // The value goes out exactly as it was set, so it must already contain the scheme as well as
    // the credentials.
    if (!link.proxy.authorization.empty()) *request += "Proxy-Authorization: " + link.proxy.authorization + "\r\n";
    *request += "\r\n";

    const std::uint32_t timeoutMs = m_syncConnectTimeoutMs.load();
    link.tunnelTimer = std::make_unique<asio::steady_timer>(link.io, std::chrono::milliseconds(timeoutMs));
    link.tunnelTimer->async_wait([this, timeoutMs](const boost::system::error_code& ec) {
        // Cancelling gives an error here, but a timer that has already expired can have its
        // handler queued with no error. The tunnelled check stops that late call from failing a
        // tunnel that is open.
        if (ec || m_link->closed || m_link->tunnelled) return;
        failTunnel(0, ETIMEDOUT, "no answer from the proxy within " + std::to_string(timeoutMs) + " ms");
    });
    asio::async_write(link.socket(), asio::buffer(*request),
                      [this, request](const boost::system::error_code& ec, std::size_t) {
                          if (m_link->closed) return;
                          if (ec) {
                              failTunnel(0, errnoOf(ec) ? errnoOf(ec) : ECONNRESET,
                                         "the proxy took no request: " + ec.message());
                              return;
                          }
                          // The buffer may not grow beyond 16 KiB; reaching that without a blank
                          // line ends the read with not_found.
                          asio::async_read_until(m_link->socket(),
                                                 asio::dynamic_buffer(m_link->tunnelAnswer, kMaxTunnelAnswer),
                                                 "\r\n\r\n",
                                                 [this](const boost::system::error_code& e, std::size_t n) {
                                                     onTunnelAnswer(e, n);
                                                 });
                      });
}

// n counts the bytes up to and including the blank line, while the buffer may hold more, since a
// read can go past it.
void hp_http_client::onTunnelAnswer(const boost::system::error_code& ec, std::size_t n) {
    Link& link = *m_link;
    if (link.closed) return;
    const std::string& answer = link.tunnelAnswer;
    // Without a line break find() gives npos, the largest value, so the minimum falls to the
    // text's size or the 200-character limit.
    const std::string line = answer.substr(0, std::min({answer.find("\r\n"), answer.size(), kMaxQuotedLine}));
    if (ec) {
        if (ec == asio::error::not_found)
            failTunnel(statusOf(line), EBADMSG, "the proxy's answer head is longer than 16 KiB");
        else if (ec == asio::error::eof || errnoOf(ec) == ECONNRESET)
            failTunnel(0, ECONNRESET,
                       line.empty() ? "the proxy closed the connection without an answer"
                                    : "the proxy closed the connection after \"" + line + "\"");
        else
            failTunnel(0, errnoOf(ec), "receive from the proxy: " + ec.message());
        return;
    }
    const int status = statusOf(line);
    if (status == 0) {
        failTunnel(0, EBADMSG, "the proxy's answer is not HTTP: \"" + line + "\"");
        return;
    }
    if (status < 200 || status > 299) {
        failTunnel(status, ECONNREFUSED, line);
        return;
    }
    // Client-first protocols: nothing may come through before our first bytes.
    if (answer.size() > n) {
        failTunnel(status, EPROTO, "bytes came through the tunnel before anything was sent");
        return;
    }
    link.tunnelTimer->cancel();
    link.tunnelAnswer.clear();
    // Set before afterTunnel(), because beginTlsHandshake() turns back while the link still waits
    // for its tunnel.
    link.tunnelled = true;
    afterTunnel();
}

// The same error goes to the diagnostics and then to the close. A status of 0 means that the proxy
// gave no usable one.
void hp_http_client::failTunnel(int status, int err, const std::string& reason) {
    const std::error_code error = make_error_code(Stage::Proxy, err, status);
    reportStage(error, reason);
    closeFor(error, "proxy " + m_link->proxy.host + ": " + reason);
}

void hp_http_client::afterTunnel() {
    if (m_https) {
        // With the automatic handshake off and none requested yet, the open tunnel simply waits
        // until HP_SSLClient_StartSSLHandShake is called.
        if (m_sslAutoHandShake || m_tlsRequested) beginTlsHandshake();
        return;
    }
    // A plain client has no TLS handshake, yet it raises onHandShake too, and a refusal closes the
    // connection before onReady().
    if (!raise(m_listener->onHandShake)) {
        closeAfterEvent(SO_CONNECT);
        return;
    }
    onReady();
}

extern "C" {

// Accepted only while the client is stopped. A null or empty host removes the proxy together with
// its port and authorization.
int HP_Client_SetHttpProxy(HP_Client client, const char* proxyHost, uint16_t proxyPort, const char* proxyAuthorization) {
    if (!client) return 0;
    const std::string host = proxyHost ? proxyHost : "";
    const std::string auth = proxyAuthorization ? proxyAuthorization : "";
    std::lock_guard lk(client->m_stateMutex);
    if (client->m_state != SS_STOPPED) {
        client->setErrorLocked(callError(SE_ILLEGAL_STATE), "the client is started");
        return 0;
    }
    // The authorization is written into the CONNECT request as it stands, so a line break in it
    // would end its header line and turn the rest into further lines.
    if (host.find_first_of("\r\n") != std::string::npos || auth.find_first_of("\r\n") != std::string::npos) {
        client->setErrorLocked(callError(SE_INVALID_PARAM), "a proxy setting holds CR or LF");
        return 0;
    }
    client->m_proxy = host.empty() ? ProxySetting{} : ProxySetting{host, proxyPort, auth};
    return 1;
}

}  // extern "C"
