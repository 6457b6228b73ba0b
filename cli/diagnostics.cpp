/*
 * Turns a WebSocket connection's events into printed lines, a state and an exit code. A handler
 * such as connectFailed() records what happened under m_mutex, releases it, changes the state
 * through setState(), which wakes waiters and informs the runner, and then passes the event to the
 * followers, whose list has its own lock. A redirect takes another path: followRedirect() stores
 * the address without changing the state, takeRedirect() hands it out, and the next connecting()
 * continues the same connect. The exit code is worked out on request from the last failure, a drop
 * and lost sends.
 */
#include "cli/diagnostics.h"

#include <algorithm>

#include "app/connection_text.h"
#include "app/script.h"
#include "core/text.h"
#include "netlib/error.h"
#include "ws/address.h"
#include "ws/reach.h"

namespace tw::cli {

Diagnostics::Diagnostics(std::function<void(const std::string&)> print, bool protocolsOffered)
    : m_print(std::move(print)), m_protocolsOffered(protocolsOffered) {}

void Diagnostics::setRunner(ScriptRunner* runner) {
    std::lock_guard lock(m_mutex);
    m_runner = runner;
    // A runner set late learns at once whether the connection is gone. It is called with m_mutex
    // held, here and in setState(), so it must not call back into this object: the mutex is not
    // recursive.
    if (m_runner) m_runner->connectionGone(m_state == State::Failed || m_state == State::Closed);
}

bool Diagnostics::connectionLost() const {
    std::lock_guard lock(m_mutex);
    return m_dropped || m_sendsLost;
}

void Diagnostics::recovered() {
    std::lock_guard lock(m_mutex);
    // m_sendsLost stays as it is, so connectionLost() still returns true if sends were lost before
    // the reconnect.
    m_dropped = false;
}

void Diagnostics::keepaliveTimedOut() {
    std::lock_guard lock(m_mutex);
    // m_dropped makes the run fail; this flag keeps endedByClient() false although the close that
    // follows is made on this side.
    m_keepaliveEnded = true;
    m_dropped = true;
}

bool Diagnostics::endedByClient() const {
    std::lock_guard lock(m_mutex);
    return (m_closeSent || m_stoppedHere) && !m_keepaliveEnded;
}

void Diagnostics::setFollowers(std::vector<ws::ConnectionObserver*> followers) {
    // Held while they are told: once this returns, no call to the old ones
    // is under way, and they may go.
    std::lock_guard lock(m_followersMutex);
    m_followers = std::move(followers);
}

Diagnostics::State Diagnostics::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

template <typename Call>
void Diagnostics::tellFollowers(Call call) {
    // Callers have released m_mutex by now, so a slow follower holds up nobody who reads the
    // state.
    std::lock_guard lock(m_followersMutex);
    for (ws::ConnectionObserver* f : m_followers) call(*f);
}

void Diagnostics::closeFrameSent(std::optional<std::uint16_t> code, bool byCommand) {
    std::lock_guard lock(m_mutex);
    m_closeSent = true;
    m_closeByCommand = byCommand;
    m_sentCode = code;
}

void Diagnostics::pongReceived(const std::uint8_t* data, std::size_t size) {
    tellFollowers([&](ws::ConnectionObserver& f) { f.pongReceived(data, size); });
}

bool Diagnostics::lastConnectFailed() const { return netlib::isFailure(lastFailure()); }

std::error_code Diagnostics::lastFailure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

int Diagnostics::exitCodeOf(const std::error_code& failure) {
    return netlib::isFailure(failure) ? ScriptRunner::kExitConnection : ScriptRunner::kExitOk;
}

int Diagnostics::exitCode() const {
    const int lost = connectionLost() ? ScriptRunner::kExitConnection : ScriptRunner::kExitOk;
    // Both calls lock m_mutex themselves, so it must not be held here. Either loss is enough: a
    // last connect without failure (0) and lost sends (4) give 4.
    return std::max(exitCodeOf(lastFailure()), lost);
}

bool Diagnostics::closeFrameWasSent() const {
    std::lock_guard lock(m_mutex);
    return m_closeSent;
}

bool Diagnostics::open() const {
    std::lock_guard lock(m_mutex);
    return m_state == State::Open;
}

bool Diagnostics::waitUntilNotOpen(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // True once the state is anything but Open, Idle and Connecting included; false if the timeout
    // passes first. The predicate is tested before waiting, so a change made earlier is not
    // missed.
    return m_changed.wait_for(lock, timeout, [this] { return m_state != State::Open; });
}

void Diagnostics::setState(State state) {
    // Callers must leave their own locked block before calling this, or it deadlocks. They write
    // the flags that go with the state first, so a thread woken here finds them in place.
    std::lock_guard lock(m_mutex);
    m_state = state;
    if (m_runner) m_runner->connectionGone(state == State::Failed || state == State::Closed);
    m_changed.notify_all();
}

void Diagnostics::fail(const ws::Failure& failure) {
    bool given;
    {
        std::lock_guard lock(m_mutex);
        given = m_clientCertificate;
    }
    fail(failure.error, failureText(failure, given));
}

void Diagnostics::fail(const std::error_code& error, const std::string& line) {
    m_print(line);
    {
        std::lock_guard lock(m_mutex);
        // Stored before the state turns Failed, so that whoever sees Failed can read the reason
        // from lastFailure().
        m_failure = error;
    }
    setState(State::Failed);
}

void Diagnostics::connecting() {
    {
        std::lock_guard lock(m_mutex);
        // What belongs to a single connection starts afresh. m_dropped and m_sendsLost are kept,
        // since a new attempt alone does not undo a loss.
        m_closeSent = false;
        m_closeByCommand = false;
        m_sentCode.reset();
        m_serverClosed = false;
        m_keepaliveEnded = false;
        m_stoppedHere = false;
        m_failure.clear();
        // takeRedirect() sets the flag when this connect is a hop. The count and the addresses
        // must then survive, or neither the limit nor a loop would be noticed.
        if (!m_redirecting) {
            m_hops = 0;
            m_visited.clear();
            m_redirect.reset();
        }
        m_redirecting = false;
    }
    setState(State::Connecting);
    tellFollowers([](ws::ConnectionObserver& f) { f.connecting(); });
}

void Diagnostics::connectFailed(const ws::Failure& failure) {
    fail(failure);
    tellFollowers([&](ws::ConnectionObserver& f) { f.connectFailed(failure); });
}

void Diagnostics::tlsFailed(const ws::Failure& failure) {
    fail(failure);
    tellFollowers([&](ws::ConnectionObserver& f) { f.tlsFailed(failure); });
}

void Diagnostics::tlsUnverified(const ws::Failure& unverified) { m_print(tlsUnverifiedText(unverified)); }

void Diagnostics::proxyFailed(const ws::Failure& failure) {
    fail(failure);
    tellFollowers([&](ws::ConnectionObserver& f) { f.proxyFailed(failure); });
}

void Diagnostics::notUpgraded(const ws::Failure& failure) {
    const int s = failure.answer.status;
    if (m_followRedirects && (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) &&
        !failure.answer.location.empty())
        followRedirect(failure);
    else
        fail(failure);
    // Also for a redirect: a follower that connects takes it (takeRedirect).
    tellFollowers([&](ws::ConnectionObserver& f) { f.notUpgraded(failure); });
}

void Diagnostics::followRedirect(const ws::Failure& failure) {
    const std::string& statusLine = failure.detail;
    const ws::AnswerDetail& detail = failure.answer;
    // On success `to` is the next address, on failure `why` the reason. A refusal ends in fail();
    // a redirect to follow leaves the state unchanged and waits in m_redirect.
    std::string to, why;
    if (!ws::redirectTarget(detail.address, detail.location, to, why)) {
        fail(failure.error, "the server did not upgrade the connection: " + visibleText(statusLine) +
                                ", and its redirect cannot be followed: " + visibleText(why));
        return;
    }
    // Credentials in the Location are not shown.
    const std::string shown = maskedAddress(to);
    // Filled under the lock but acted on after it, because fail() locks m_mutex too.
    std::string refusal;
    int hop;
    {
        std::lock_guard lock(m_mutex);
        // The starting address enters the list with the first redirect, so going from A to B and
        // back to A is caught: the list is then A, B.
        if (m_visited.empty()) m_visited.push_back(detail.address);
        if (std::find(m_visited.begin(), m_visited.end(), to) != m_visited.end())
            refusal = "redirect loop: " + visibleText(statusLine) + " to " + visibleText(shown) + ", an address already tried";
        else if (m_hops >= kMaxRedirects)
            refusal = "too many redirects: " + std::to_string(kMaxRedirects) + " followed, and " + visibleText(statusLine) +
                      " asks for one more, to " + visibleText(shown);
        // With kMaxRedirects at 5, the first five redirects find m_hops at 0 to 4 and are followed
        // as 1 to 5; the sixth finds 5 and is refused.
        hop = ++m_hops;
        if (refusal.empty()) {
            m_visited.push_back(to);
            m_redirect = to;
            // Until a connect takes it, the redirect is the connect's failure.
            m_failure = failure.error;
        }
    }
    if (!refusal.empty()) {
        fail(failure.error, refusal);
        return;
    }
    m_print("redirect " + std::to_string(hop) + " of at most " + std::to_string(kMaxRedirects) + ": " +
            visibleText(statusLine) + " to " + visibleText(shown));
    m_changed.notify_all();
}

void Diagnostics::setFollowRedirects(bool follow) {
    std::lock_guard lock(m_mutex);
    m_followRedirects = follow;
}

std::optional<std::string> Diagnostics::takeRedirect() {
    std::lock_guard lock(m_mutex);
    if (!m_redirect) return std::nullopt;
    std::optional<std::string> to = std::move(m_redirect);
    // A moved-from optional still holds a value. Without the reset, waitForRedirect() would return
    // at once and the redirect could be taken again.
    m_redirect.reset();
    m_redirecting = true;
    m_failure.clear();  // taken: the next hop decides
    return to;
}

void Diagnostics::waitForRedirect(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // Only a stored redirect ends the wait early; after a failed connect the whole timeout passes.
    m_changed.wait_for(lock, timeout, [this] { return m_redirect.has_value(); });
}

void Diagnostics::setClientCertificate(bool given) {
    std::lock_guard lock(m_mutex);
    m_clientCertificate = given;
}

void Diagnostics::upgraded(const std::string& protocol) {
    if (m_protocolsOffered) m_print(subprotocolText(protocol));
    setState(State::Open);
    tellFollowers([&](ws::ConnectionObserver& f) { f.upgraded(protocol); });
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
        // A frame with code 1000, or a well-formed one without a code, is normal; 1001 is not.
        const bool normal = frame.code ? *frame.code == 1000 : !frame.malformed;
        // An unprompted 1001 sets m_dropped, and so does a 1001 in answer to a stop's close; the
        // same code after a close command does not.
        if (!normal && !(answer && m_closeByCommand)) m_dropped = true;
        // The normal answer to a stop's or the end's close, or one that
        // gives back its code, says nothing new.
        quiet = answer && !m_closeByCommand && (normal || frame.code == m_sentCode);
    }
    if (quiet) return;
    m_print(serverCloseText(frame, answer));
}

void Diagnostics::closed(En_HP_SocketOperation operation, int errorCode) {
    State next;
    {
        // Closed before the upgrade is a failed connect, unless the user
        // stopped it.
        std::lock_guard lock(m_mutex);
        // The redirected connection's end is no end of the connect.
        if (m_redirect || m_redirecting) return;
        // In Connecting, SO_CLOSE leads to Closed without a failure and other operations lead to
        // Failed. Failed stays Failed, or the close event after a failed connect would hide it.
        const bool failed = m_state == State::Failed || (m_state == State::Connecting && operation != SO_CLOSE);
        next = failed ? State::Failed : State::Closed;
        // Closed before the upgrade with nothing said: the close is the
        // failure, and a clean one leaves the upgrade without an answer.
        if (failed && !netlib::isFailure(m_failure)) {
            m_failure = netlib::errorOfCloseEvent(operation, errorCode);
            if (!netlib::isFailure(m_failure)) m_failure = netlib::make_error_code(netlib::Stage::Upgrade);
        }
        // Dropped by the server, with no close frame either way.
        if (m_state == State::Open && operation != SO_CLOSE && !m_serverClosed && !m_closeSent) m_dropped = true;
        if (operation == SO_CLOSE) m_stoppedHere = true;
    }
    setState(next);
    tellFollowers([&](ws::ConnectionObserver& f) { f.closed(operation, errorCode); });
}

void Diagnostics::sendsLost(std::size_t sends) {
    m_print(sendsLostText(sends));
    std::lock_guard lock(m_mutex);
    m_sendsLost = true;
}

void Diagnostics::sendRefused() {
    std::lock_guard lock(m_mutex);
    if (m_runner) m_runner->connectionFailed();
}

void Diagnostics::protocolViolation(const std::string& what) { m_print("protocol violation by the server: " + what); }

void Diagnostics::failingConnection(std::uint16_t code) {
    {
        std::lock_guard lock(m_mutex);
        // With this and m_closeByCommand set, serverClosed() does not count the server's answer as
        // a drop, and prints it whatever its code.
        m_closeSent = true;
        // Whatever code the server answers with: the failure is ours.
        m_closeByCommand = true;
    }
    m_print("failing the connection: close frame with code " + std::to_string(code) + " sent");
}

}  // namespace tw::cli
