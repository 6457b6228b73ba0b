#include "cli/diagnostics.h"

#include <cstdio>

#include "app/script.h"

namespace tw::cli {

namespace {

// A server's or a resolver's text on the terminal: control characters
// escaped, so that none of it can act on the terminal.
std::string visible(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace

Diagnostics::Diagnostics(std::function<void(const std::string&)> print, bool protocolsOffered)
    : m_print(std::move(print)), m_protocolsOffered(protocolsOffered) {}

void Diagnostics::setRunner(ScriptRunner* runner) {
    std::lock_guard lock(m_mutex);
    m_runner = runner;
    if (m_runner) m_runner->connectionGone(m_state == State::Failed || m_state == State::Closed);
}

void Diagnostics::closeSent() {
    std::lock_guard lock(m_mutex);
    m_closeSent = true;
}

bool Diagnostics::lastConnectFailed() const {
    std::lock_guard lock(m_mutex);
    return m_state == State::Failed;
}

bool Diagnostics::open() const {
    std::lock_guard lock(m_mutex);
    return m_state == State::Open;
}

bool Diagnostics::waitUntilNotOpen(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_state != State::Open; });
}

void Diagnostics::setState(State state) {
    std::lock_guard lock(m_mutex);
    m_state = state;
    if (m_runner) m_runner->connectionGone(state == State::Failed || state == State::Closed);
    m_changed.notify_all();
}

void Diagnostics::fail(const std::string& line) {
    m_print(line);
    setState(State::Failed);
}

std::string Diagnostics::connectFailureLine(ws::ConnectFailure cause, const std::string& target,
                                            const std::string& detail) {
    using C = ws::ConnectFailure;
    if (cause == C::BadAddress) return "cannot connect: " + visible(detail);
    std::string line = "cannot connect to " + visible(target) + ": ";
    switch (cause) {
        case C::Refused: return line + "connection refused";
        case C::TimedOut: return line + "timed out";
        case C::BadPort: return line + "bad port (not in 1-65535)";
        case C::Ipv6Literal: return line + "IPv6 address literals are not supported (use a host name)";
        case C::UnknownHost: line += "unknown host"; break;
        case C::Unreachable: line += "unreachable"; break;
        case C::BadAddress:
        case C::Other: return line + visible(detail);
    }
    if (!detail.empty()) line += " (" + visible(detail) + ")";
    return line;
}

void Diagnostics::connecting() {
    {
        std::lock_guard lock(m_mutex);
        m_closeSent = false;
    }
    setState(State::Connecting);
}

void Diagnostics::connectFailed(ws::ConnectFailure cause, const std::string& target, const std::string& detail) {
    fail(connectFailureLine(cause, target, detail));
}

void Diagnostics::tlsFailed(const std::string& reason, const std::string& subject) {
    std::string line = "TLS handshake failed: " + visible(reason);
    if (!subject.empty()) line += " (certificate subject: " + visible(subject) + ")";
    fail(line);
}

void Diagnostics::notUpgraded(const std::string& statusLine, bool switching) {
    fail("the server did not upgrade the connection: " + visible(statusLine) +
         (switching ? " (its upgrade headers do not match the request)" : ""));
}

void Diagnostics::upgraded(const std::string& protocol) {
    if (m_protocolsOffered)
        m_print(protocol.empty() ? "the server chose no subprotocol" : "subprotocol: " + visible(protocol));
    setState(State::Open);
}

void Diagnostics::serverClosed(const ws::CloseFrame& frame) {
    bool answer;
    {
        std::lock_guard lock(m_mutex);
        answer = m_closeSent;
    }
    std::string line = answer ? "the server answered the close" : "the server closed the connection";
    if (frame.code)
        line += ": code " + std::to_string(*frame.code) + (frame.reason.empty() ? "" : ", reason '" + visible(frame.reason) + "'");
    else
        line += " without a code";
    m_print(line);
}

void Diagnostics::closed(En_HP_SocketOperation operation, int) {
    State next;
    {
        // Closed before the upgrade is a failed connect, unless the user
        // stopped it.
        std::lock_guard lock(m_mutex);
        const bool failed = m_state == State::Failed || (m_state == State::Connecting && operation != SO_CLOSE);
        next = failed ? State::Failed : State::Closed;
    }
    setState(next);
}

void Diagnostics::sendRefused() {
    std::lock_guard lock(m_mutex);
    if (m_runner) m_runner->connectionFailed();
}

}  // namespace tw::cli
