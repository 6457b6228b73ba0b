// tidewell-cli's direct mode with --reconnect: connect, send every line of
// input, and when the connection is lost or a connect fails, connect again
// after a growing wait (RECONNECT_WAITS_S), each step said on standard
// error. Lines that send (text, /hex, /send, /sendhex, /ping) typed while
// there is no connection wait for the next one, at most
// RECONNECT_QUEUE_LIMIT of them; further ones are refused. A stop or close
// of the user's own is not lost: nothing reconnects after it.
//
// The program's thread runs the loop, the commands and every connect, as
// it does in direct mode without the option; the input is read on a thread
// of its own and handed over, so that a wait between attempts and a
// connect can go on while a person types. Ctrl-C (the cancel descriptor)
// and the end of input end a wait at once.
//
// Thread safety: run() belongs to the program's thread. The observer calls
// (the diagnostics' followers) may come from any thread; they only wake the
// loop.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "ws/diagnostics.h"

namespace tw {
class ScriptRunner;
namespace ws {
struct Session;
}
}  // namespace tw

namespace tw::cli {

class Diagnostics;

/// The waits before attempts 1, 2, 3 …, in seconds; every later attempt
/// waits the last.
inline constexpr std::array<int, 6> RECONNECT_WAITS_S{1, 2, 4, 8, 16, 30};
/// A connection that held this long starts the waits and the count of
/// attempts afresh when it is lost.
inline constexpr std::chrono::seconds RECONNECT_STEADY{30};
/// Sends kept for the next connection at most.
inline constexpr std::size_t RECONNECT_QUEUE_LIMIT = 1000;

/// The wait before attempt `attempt` (1-based).
std::chrono::seconds reconnectWait(unsigned attempt);

/// Whether a command of direct mode sends a frame (and so may wait for a
/// connection).
bool isSendingCommand(std::string_view command);

class DirectReconnect : public ws::ConnectionObserver {
public:
    struct Hooks {
        /// Reads the next line of input (on the input thread); false at its end.
        std::function<bool(std::string& line)> nextLine;
        /// Makes a nextLine() that blocks return false soon.
        std::function<void()> stopInput;
        /// A direct-mode line as the command it runs.
        std::function<std::string(std::string_view line)> commandFor;
        /// One line on standard error (UTF-8, no line end).
        std::function<void(const std::string&)> print;
        /// At the end of input with the connection open: the answers are waited for.
        std::function<void()> awaitAnswers;
    };

    /// `attempts`: the most attempts in a row (none: no limit). `cancelFd`
    /// becomes readable when the run is to end (Ctrl-C, the output broke).
    DirectReconnect(ScriptRunner& runner, ws::Session& session, Diagnostics& diag,
                    std::optional<unsigned> attempts, int cancelFd, Hooks hooks);
    ~DirectReconnect() override;
    DirectReconnect(const DirectReconnect&) = delete;
    DirectReconnect& operator=(const DirectReconnect&) = delete;

    /// Runs direct mode on `address` (UTF-8) until the end of input, quit,
    /// Ctrl-C or the last attempt failing.
    void run(const std::string& address);

    void connecting() override { wake(); }
    void connectFailed(const ws::Failure&) override { wake(); }
    void tlsFailed(const ws::Failure&) override { wake(); }
    void proxyFailed(const ws::Failure&) override { wake(); }
    void notUpgraded(const ws::Failure&) override { wake(); }
    void upgraded(const std::string&) override { wake(); }
    void closed(En_HP_SocketOperation, int) override { wake(); }

private:
    enum class Phase { Connecting, Open, Waiting, Ended /* by the user's own stop or close */ };
    struct Pending {
        std::string command;
        std::string where;
    };
    using Clock = std::chrono::steady_clock;

    void wake();
    void readInput();
    // Follows the connection's state; false when the run ends (no attempts left).
    bool follow();
    // A connection lost or a connect failed: the next attempt is scheduled.
    bool lost(bool wasOpen);
    void connectAgain();
    // Sends the kept lines while the connection is open; false when the script ended.
    bool sendPending();
    // Waits for the loop's event descriptor or until `timeout` (-1: none);
    // false when the run was cancelled.
    bool waitEvent(int timeoutMs);
    std::string target() const;

    ScriptRunner& m_runner;
    ws::Session& m_session;
    Diagnostics& m_diag;
    const std::optional<unsigned> m_attemptLimit;
    const int m_cancelFd;
    const Hooks m_hooks;
    int m_eventFd = -1;

    // Owned by the loop's thread.
    bool m_final = false;   // the run is ending: no further attempts
    Phase m_phase = Phase::Connecting;
    unsigned m_attempts = 0;  // attempts since the last steady connection
    Clock::time_point m_openedAt;
    Clock::time_point m_due;
    std::deque<Pending> m_pending;

    // Shared with the input thread.
    std::mutex m_mutex;
    std::condition_variable m_taken;
    std::deque<std::string> m_lines;
    bool m_inputEnded = false;
    bool m_stopReading = false;
};

}  // namespace tw::cli
