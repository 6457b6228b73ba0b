#include "cli/diagnostics.h"

#include "app/connection_text.h"
#include "app/script.h"

namespace tw::cli {

Diagnostics::Diagnostics(std::function<void(const std::string&)> print, bool protocolsOffered)
    : m_print(std::move(print)), m_protocolsOffered(protocolsOffered) {}

void Diagnostics::setRunner(ScriptRunner* runner) {
    std::lock_guard lock(m_mutex);
    m_runner = runner;
    if (m_runner) m_runner->connectionGone(m_state == State::Failed || m_state == State::Closed);
}

bool Diagnostics::connectionLost() const {
    std::lock_guard lock(m_mutex);
    return m_lost;
}

void Diagnostics::closeFrameSent(std::optional<std::uint16_t>, bool byCommand) {
    std::lock_guard lock(m_mutex);
    m_closeSent = true;
    m_closeByCommand = byCommand;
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
    return connectFailureText(cause, target, detail);
}

void Diagnostics::connecting() {
    {
        std::lock_guard lock(m_mutex);
        m_closeSent = false;
        m_closeByCommand = false;
        m_serverClosed = false;
    }
    setState(State::Connecting);
}

void Diagnostics::connectFailed(ws::ConnectFailure cause, const std::string& target, const std::string& detail) {
    fail(connectFailureLine(cause, target, detail));
}

void Diagnostics::tlsFailed(const std::string& reason, const std::string& subject) {
    fail(tlsFailureText(reason, subject));
}

void Diagnostics::notUpgraded(const std::string& statusLine, bool switching) {
    fail(notUpgradedText(statusLine, switching));
}

void Diagnostics::upgraded(const std::string& protocol) {
    if (m_protocolsOffered) m_print(subprotocolText(protocol));
    setState(State::Open);
}

void Diagnostics::serverClosed(const ws::CloseFrame& frame) {
    bool answer;
    bool quiet;
    {
        // Whatever the input still had for the connection, a close that
        // is not the normal one (1000, or no code) fails the run; but the
        // script's own close command takes any answer, and the close at a
        // stop or the end of input an answer of 1000.
        std::lock_guard lock(m_mutex);
        answer = m_closeSent;
        m_serverClosed = true;
        const bool normal = frame.code ? *frame.code == 1000 : !frame.malformed;
        if (!normal && !(answer && m_closeByCommand)) m_lost = true;
        // The normal answer to a stop's or the end's close says nothing new.
        quiet = answer && !m_closeByCommand && normal;
    }
    if (quiet) return;
    m_print(serverCloseText(frame, answer));
}

void Diagnostics::closed(En_HP_SocketOperation operation, int) {
    State next;
    {
        // Closed before the upgrade is a failed connect, unless the user
        // stopped it.
        std::lock_guard lock(m_mutex);
        const bool failed = m_state == State::Failed || (m_state == State::Connecting && operation != SO_CLOSE);
        next = failed ? State::Failed : State::Closed;
        // Dropped by the server, with no close frame either way.
        if (m_state == State::Open && operation != SO_CLOSE && !m_serverClosed && !m_closeSent) m_lost = true;
    }
    setState(next);
}

void Diagnostics::sendsLost(std::size_t sends) {
    m_print(sendsLostText(sends));
    std::lock_guard lock(m_mutex);
    m_lost = true;
}

void Diagnostics::sendRefused() {
    std::lock_guard lock(m_mutex);
    if (m_runner) m_runner->connectionFailed();
}

}  // namespace tw::cli
