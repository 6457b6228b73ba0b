// tidewell-cli's connection diagnostics: one line on standard error for
// what the log does not say (why a connect failed, a TLS failure, an answer
// that is no upgrade, the server's close frame, the subprotocol chosen), and
// the state of the connection that the exit code and the awaits go by.
//
// Thread safety: the observer's calls come from the connecting thread and
// the client's worker; everything here may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ws/diagnostics.h"

namespace tw {
class ScriptRunner;
}

namespace tw::cli {

class Diagnostics : public ws::ConnectionObserver {
public:
    enum class State { Idle, Connecting, Open, Failed, Closed };

    /// `print` writes one line on standard error (UTF-8, no line end).
    /// `protocolsOffered`: the request names subprotocols, so the choice is
    /// worth a line.
    Diagnostics(std::function<void(const std::string&)> print, bool protocolsOffered);

    /// The runner told when the connection goes and when it fails the
    /// script; nullptr for none.
    void setRunner(ScriptRunner* runner);
    /// The connection was lost in a way the exit code reports (4): the
    /// server closed it with a code other than 1000 or dropped it, except in
    /// answer to this client's own close, the keepalive gave up on it, or
    /// sends were lost at a close.
    bool connectionLost() const;
    /// A reconnect upgraded: the loss of the connection before it no longer
    /// fails the run (lost sends still do).
    void recovered();
    /// The keepalive is about to close the connection for want of a pong:
    /// a loss, not the user's close.
    void keepaliveTimedOut();
    /// The last connection was ended by this client's stop or close (not by
    /// the server, a drop, a failed connect or the keepalive).
    bool endedByClient() const;
    /// Told of the connection's events after this object has handled them
    /// (connecting, the failures, notUpgraded also for a redirect to
    /// follow, upgraded, closed, pongReceived). A follower must not call
    /// back into this object. Once setFollowers() returns, no call to the
    /// previous ones is under way.
    void setFollowers(std::vector<ws::ConnectionObserver*> followers);
    State state() const;
    /// A client certificate is presented (--cert), for what a refusal means.
    void setClientCertificate(bool given);

    /// Redirects (301, 302, 303, 307, 308 with a Location) are followed,
    /// at most kMaxRedirects in a row, each said on standard error, instead
    /// of failing the connect (-L).
    void setFollowRedirects(bool follow);
    static constexpr int kMaxRedirects = 5;
    /// The address a followed redirect goes to, once; the connect to it
    /// counts as the same connect's next hop.
    std::optional<std::string> takeRedirect();
    /// Waits until a redirect is to be followed or the timeout passes.
    void waitForRedirect(std::chrono::milliseconds timeout);

    /// The last connect failed (address, connect, TLS, no upgrade, closed
    /// before the upgrade): lastFailure() is a failure.
    bool lastConnectFailed() const;
    /// Why the last connect failed, the error its line on standard error
    /// was made from (a redirect that nothing followed counts); empty when
    /// it did not fail.
    std::error_code lastFailure() const;
    /// The exit code of a connection's failure: 4 for a failure, 0 for none.
    static int exitCodeOf(const std::error_code& failure);
    /// The run's exit code for its connection: exitCodeOf(lastFailure()),
    /// and 4 when the connection was lost (connectionLost()).
    int exitCode() const;
    /// The connection is upgraded and not closed.
    bool open() const;
    /// This client sent a close frame on the current connection.
    bool closeFrameWasSent() const;
    /// Waits until the connection is not open (or the timeout passes).
    bool waitUntilNotOpen(std::chrono::milliseconds timeout);

    void connecting() override;
    void connectFailed(const ws::Failure& failure) override;
    void tlsFailed(const ws::Failure& failure) override;
    void tlsUnverified(const ws::Failure& unverified) override;
    void proxyFailed(const ws::Failure& failure) override;
    void notUpgraded(const ws::Failure& failure) override;
    void upgraded(const std::string& protocol) override;
    void serverClosed(const ws::CloseFrame& frame) override;
    void closed(En_HP_SocketOperation operation, int errorCode) override;
    void sendRefused() override;
    void sendsLost(std::size_t sends) override;
    void closeFrameSent(std::optional<std::uint16_t> code, bool byCommand) override;
    void pongReceived(const std::uint8_t* data, std::size_t size) override;
    void protocolViolation(const std::string& what) override;
    void failingConnection(std::uint16_t code) override;

private:
    template <typename Call>
    void tellFollowers(Call call);
    void setState(State state);
    /// A failed connect: its line on standard error, from `failure` alone.
    void fail(const ws::Failure& failure);
    /// The same with the line given (a redirect that cannot be followed).
    void fail(const std::error_code& error, const std::string& line);
    void followRedirect(const ws::Failure& failure);

    const std::function<void(const std::string&)> m_print;
    const bool m_protocolsOffered;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Idle;
    std::error_code m_failure;       // why the last connect failed
    bool m_closeSent = false;        // this client sent a close frame on the connection
    bool m_closeByCommand = false;   // the script's close command did
    std::optional<std::uint16_t> m_sentCode;  // the code of that close frame
    bool m_serverClosed = false;     // the server's close frame came
    bool m_keepaliveEnded = false;   // the keepalive closed the connection
    bool m_stoppedHere = false;      // the close event came from this client's stop
    bool m_dropped = false;          // lost as connectionLost() says, sends apart
    bool m_sendsLost = false;
    bool m_clientCertificate = false;
    bool m_followRedirects = false;
    int m_hops = 0;                       // redirects followed in this connect
    std::vector<std::string> m_visited;   // its addresses, for loops
    std::optional<std::string> m_redirect;  // to follow next
    bool m_redirecting = false;           // the next connecting() is a hop
    ScriptRunner* m_runner = nullptr;
    // The followers' calls take only their own locks and never call back here.
    std::mutex m_followersMutex;
    std::vector<ws::ConnectionObserver*> m_followers;
};

}  // namespace tw::cli
