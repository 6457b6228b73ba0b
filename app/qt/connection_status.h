// ConnectionStatus: the window's one line about the connection, under the
// log pane. It hears the connection's diagnostics (ws::ConnectionObserver,
// the same calls that tidewell-cli explains on standard error, in the same
// words: app/connection_text.h) and keeps the line: the state (not
// connected, connecting, connected, upgraded, failed, closed) and the latest
// reason or send, e.g. "failed — cannot connect to 127.0.0.1:9: connection
// refused" or "upgraded — sent 3 bytes: 48 65 6c".
//
// Thread safety: the observer calls come on the connecting thread, the
// sending thread and the client's worker; line() may be called from any
// thread. The listener is called after every change, on the thread that
// made it, with the status's lock held: it must only post (the window
// queues a call to itself), and setListener() returns once no call of the
// old listener runs.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "ws/diagnostics.h"

namespace tw {
class ControlModel;
}

namespace tw::qt {

class ConnectionStatus : public ws::ConnectionObserver {
public:
    /// `controls`: where the address being connected is read from.
    explicit ConnectionStatus(const ControlModel& controls);

    /// The line as it stands, UTF-8.
    std::string line() const;
    void setListener(std::function<void()> changed);

    void connecting() override;
    void connected() override;
    void connectFailed(const ws::Failure& failure) override;
    void tlsFailed(const ws::Failure& failure) override;
    void proxyFailed(const ws::Failure& failure) override;
    void notUpgraded(const ws::Failure& failure) override;
    void upgraded(const std::string& protocol) override;
    void serverClosed(const ws::CloseFrame& frame) override;
    void closed(En_HP_SocketOperation operation, int errorCode) override;
    void sendRefused() override;
    void sent(std::uint8_t opcode, const std::uint8_t* payload, std::size_t size) override;
    void closeFrameSent(std::optional<std::uint16_t> code, bool byCommand) override;
    void sendsLost(std::size_t sends) override;

private:
    enum class State { Idle, Connecting, Connected, Upgraded, Failed, Closed };
    void setLocked(State state, std::string detail);

    const ControlModel& m_controls;
    mutable std::mutex m_mutex;
    State m_state = State::Idle;
    std::string m_detail;
    std::string m_address;     // of the current connection, shown safely
    std::optional<ws::CloseFrame> m_closeFrame;  // the server's, on this connection
    bool m_closeSent = false;  // a close frame went out before the server's
    bool m_stopping = false;   // that frame was 停止's
    std::function<void()> m_changed;
};

}  // namespace tw::qt
