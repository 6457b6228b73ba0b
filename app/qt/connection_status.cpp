/*
 * Turns what a WebSocket connection reports about itself into one line of text: a state word and a
 * detail. An event takes the mutex, updates what is remembered of the current connection (address,
 * close frames, stopping) and, unless closed() finds a failure already shown, ends in setLocked(),
 * which stores the new pair and calls the listener. connecting() starts the record afresh, later
 * events add to it, and closed() picks the final words from what they left.
 */
#include "app/qt/connection_status.h"

#include <system_error>

#include "app/connection_text.h"
#include "core/controls.h"
#include "core/text.h"
#include "ws/address.h"

namespace tw::qt {

namespace {

// The state's value is the index, so the words stand in the order of State: Idle is 0, Closed is
// 5. A state added there needs its word at the same place here.
const char* stateWord(int state) {
    static const char* const kWords[] = {"not connected", "connecting", "connected", "upgraded", "failed", "closed"};
    return kWords[state];
}

// Why a connection ended without a close frame, from its close event.
std::string endCause(En_HP_SocketOperation operation, int errorCode) {
    // Empty for code 0, so a send that failed without a code reads just "sending failed".
    const std::string error =
        errorCode == 0 ? "" : ": " + std::error_code(errorCode, std::generic_category()).message();
    switch (operation) {
        case SO_RECEIVE:
            return errorCode == 0 ? "the server ended the TCP connection" : "receiving failed" + error;
        case SO_SEND: return "sending failed" + error;
        case SO_CONNECT: return "connecting failed" + error;
        case SO_CLOSE: return "stopped";
        default: return "operation " + std::to_string(operation) + error;
    }
}

}  // namespace

ConnectionStatus::ConnectionStatus(const ControlModel& controls) : m_controls(controls) {}

std::string ConnectionStatus::line() const {
    std::lock_guard lock(m_mutex);
    std::string line = stateWord(static_cast<int>(m_state));
    if (!m_detail.empty()) line += " \u2014 " + m_detail;
    return line;
}

void ConnectionStatus::setListener(std::function<void()> changed) {
    std::lock_guard lock(m_mutex);
    m_changed = std::move(changed);
}

// The caller holds m_mutex, which is not recursive: a listener that called line() from here would
// lock it a second time on the same thread.
void ConnectionStatus::setLocked(State state, std::string detail) {
    m_state = state;
    m_detail = std::move(detail);
    if (m_changed) m_changed();
}

void ConnectionStatus::connecting() {
    // The address box holds what connectWs was given (the presets set it
    // too); a password in it is not shown.
    const std::string address = visibleText(maskedAddress(gbkToUtf8(m_controls.text(ControlModel::kAddressBox))));
    // The controls are read before the lock. Under it the last connection's record goes, so that
    // an old close frame cannot explain the new connection's end.
    std::lock_guard lock(m_mutex);
    m_address = address;
    m_closeFrame.reset();
    m_closeSent = false;
    m_stopping = false;
    setLocked(State::Connecting, m_address);
}

void ConnectionStatus::connected() {
    std::lock_guard lock(m_mutex);
    setLocked(State::Connected, m_address + ", waiting for the upgrade");
}

// The window presents no client certificate.
void ConnectionStatus::connectFailed(const ws::Failure& failure) {
    std::lock_guard lock(m_mutex);
    setLocked(State::Failed, failureText(failure, false));
}

void ConnectionStatus::tlsFailed(const ws::Failure& failure) {
    std::lock_guard lock(m_mutex);
    setLocked(State::Failed, failureText(failure, false));
}

void ConnectionStatus::proxyFailed(const ws::Failure& failure) {
    std::lock_guard lock(m_mutex);
    setLocked(State::Failed, failureText(failure, false));
}

void ConnectionStatus::notUpgraded(const ws::Failure& failure) {
    std::lock_guard lock(m_mutex);
    setLocked(State::Failed, failureText(failure, false));
}

void ConnectionStatus::upgraded(const std::string& protocol) {
    std::lock_guard lock(m_mutex);
    setLocked(State::Upgraded, m_address + (protocol.empty() ? "" : ", " + subprotocolText(protocol)));
}

// The state stays: the end comes with closed(), which uses the frame kept here.
void ConnectionStatus::serverClosed(const ws::CloseFrame& frame) {
    std::lock_guard lock(m_mutex);
    m_closeFrame = frame;
    setLocked(m_state, serverCloseText(frame, m_closeSent));
}

void ConnectionStatus::closed(En_HP_SocketOperation operation, int errorCode) {
    std::lock_guard lock(m_mutex);
    if (m_state == State::Failed) return;  // its reason stays
    if (m_stopping) {
        // 停止 sent a close frame; the server's answers it, or none came.
        setLocked(State::Closed, m_closeFrame ? "stopped; " + serverCloseText(*m_closeFrame, true)
                                              : std::string("stopped; the server did not answer the close frame"));
    } else if (m_closeFrame) {
        setLocked(State::Closed, serverCloseText(*m_closeFrame, m_closeSent));
    } else if (operation != SO_CLOSE && (m_state == State::Connecting || m_state == State::Connected)) {
        // No stop, no close frame and no upgrade yet: SO_RECEIVE with code 0 reads "closed before
        // the upgrade: the server ended the TCP connection".
        setLocked(State::Failed, "closed before the upgrade: " + endCause(operation, errorCode));
    } else {
        setLocked(State::Closed, endCause(operation, errorCode));
    }
}

void ConnectionStatus::sendRefused() {
    std::lock_guard lock(m_mutex);
    setLocked(m_state, "nothing sent: no open connection");
}

void ConnectionStatus::sent(std::uint8_t opcode, const std::uint8_t* payload, std::size_t size) {
    std::string line = sentText(opcode, payload, size);
    std::lock_guard lock(m_mutex);
    // A close frame that goes out as an ordinary send counts too; serverCloseText() is told of it.
    if (opcode == HP_WS_CLOSE) m_closeSent = true;
    setLocked(m_state, std::move(line));
}

void ConnectionStatus::closeFrameSent(std::optional<std::uint16_t> code, bool byCommand) {
    std::lock_guard lock(m_mutex);
    m_closeSent = true;
    // After a stop, but not after a close frame sent by command, closed() reports whether the
    // server answered.
    m_stopping = !byCommand;
    std::string line = byCommand ? "sent a close frame" : "stopping: sent a close frame";
    line += code ? ": code " + std::to_string(*code) : std::string(" without a code");
    setLocked(m_state, std::move(line));
}

void ConnectionStatus::sendsLost(std::size_t sends) {
    std::lock_guard lock(m_mutex);
    setLocked(m_state, sendsLostText(sends));
}

}  // namespace tw::qt
