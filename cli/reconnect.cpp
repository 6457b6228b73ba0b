/*
 * Keeps a script's commands flowing over a connection that may come and go. run() starts
 * readInput() on a second thread and then loops: follow() brings m_phase in line with the state
 * the diagnostics report, sendPending() sends what was kept, new lines are run or kept, and
 * waitEvent() sleeps. The observer calls and the input thread wake that sleep through m_eventFd.
 * Only m_lines, m_inputEnded and m_stopReading are shared between the threads, under m_mutex; the
 * phase, the attempt count and m_pending belong to the loop alone.
 */
#include "cli/reconnect.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "app/script.h"
#include "cli/diagnostics.h"
#include "core/controls.h"
#include "ws/address.h"
#include "ws/connect.h"
#include "ws/session.h"

namespace tw::cli {

namespace {

// Lines read ahead of the loop at most: the input thread waits beyond it.
constexpr std::size_t kReadAhead = 256;

// Without a blank find_first_of gives npos and substr takes the whole command; a command that
// starts with a blank gives an empty word.
std::string_view firstWord(std::string_view command) {
    const auto end = command.find_first_of(" \t");
    return command.substr(0, end);
}

}  // namespace

// Attempt 1 takes index 0 (1 s), attempt 6 index 5 (30 s), and attempt 9 is held at index 5 too.
// Attempt 0 is treated as 1, so the subtraction cannot wrap around.
std::chrono::seconds reconnectWait(unsigned attempt) {
    const std::size_t index = attempt == 0 ? 0 : attempt - 1;
    return std::chrono::seconds(RECONNECT_WAITS_S[std::min(index, RECONNECT_WAITS_S.size() - 1)]);
}

bool isSendingCommand(std::string_view command) {
    const std::string_view word = firstWord(command);
    if (word == "send" || word == "sendhex" || word == "ping") return true;
    if (word != "click") return false;
    // The rest after the blanks is compared whole, so a click counts only when it names one of the
    // two send buttons exactly.
    std::string_view button = command.substr(word.size());
    while (!button.empty() && (button.front() == ' ' || button.front() == '\t')) button.remove_prefix(1);
    return button == ControlModel::kSendTextButton || button == ControlModel::kSendBinaryButton;
}

DirectReconnect::DirectReconnect(ScriptRunner& runner, ws::Session& session, Diagnostics& diag,
                                 std::optional<unsigned> attempts, int cancelFd, Hooks hooks)
    : m_runner(runner),
      m_session(session),
      m_diag(diag),
      m_attemptLimit(attempts),
      m_cancelFd(cancelFd),
      m_hooks(std::move(hooks)),
      m_eventFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

DirectReconnect::~DirectReconnect() {
    if (m_eventFd >= 0) ::close(m_eventFd);
}

// The counter adds up, so several wakes before one read make one pass of the loop. Nothing is lost
// by that, since each pass looks at the state and the queue afresh.
void DirectReconnect::wake() {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(m_eventFd, &one, sizeof one);
    (void)ignored;
}

void DirectReconnect::readInput() {
    std::string line;
    for (;;) {
        // Called without the mutex: it may block for as long as a person thinks, and the loop must
        // still be able to take lines.
        const bool got = m_hooks.nextLine(line);
        std::unique_lock lock(m_mutex);
        if (!got) {
            m_inputEnded = true;
            break;
        }
        // The line in hand waits here while 256 are queued. m_stopReading is part of the condition
        // because run() could otherwise never join a reader that waits for room.
        m_taken.wait(lock, [this] { return m_stopReading || m_lines.size() < kReadAhead; });
        if (m_stopReading) break;
        m_lines.push_back(std::move(line));
        lock.unlock();
        wake();
    }
    // Without this last wake a loop asleep with no timeout would not learn that the input has
    // ended.
    wake();
}

bool DirectReconnect::waitEvent(int timeoutMs) {
    for (;;) {
        pollfd fds[2] = {{m_cancelFd, POLLIN, 0}, {m_eventFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        // Cancelling is looked at first, so it wins over an event that came at the same time.
        if (fds[0].revents) return false;
        std::uint64_t count;
        // Sets the counter back to zero, or the next poll would return at once. After a plain
        // timeout there is nothing to read, and the descriptor's EFD_NONBLOCK keeps this from
        // hanging.
        ssize_t ignored = ::read(m_eventFd, &count, sizeof count);
        (void)ignored;
        return !m_runner.finished();
    }
}

// The address of the last connect typed (a redirect followed leaves the box
// as it was: the next attempt asks the first address again).
std::string DirectReconnect::target() const {
    return maskedAddress(gbkToUtf8(m_session.controls.text(ControlModel::kAddressBox)));
}

std::string attemptText(unsigned attempt, const std::optional<unsigned>& limit) {
    return "attempt " + std::to_string(attempt) + (limit ? " of " + std::to_string(*limit) : "");
}

// Schedules the next attempt or says no. With a limit of 3, three failures in a row wait 1, 2 and
// 4 s, and the fourth gives up; a limit of 0 gives up at the first loss.
bool DirectReconnect::lost(bool wasOpen) {
    if (m_final) return false;
    {
        // The end of input ends the attempts too: nothing more would be sent.
        std::lock_guard lock(m_mutex);
        if (m_inputEnded && m_lines.empty()) return false;
    }
    const Clock::time_point now = Clock::now();
    // A shorter connection keeps the count, so a server that accepts and soon drops still meets
    // growing waits and the limit.
    if (wasOpen && now - m_openedAt >= RECONNECT_STEADY) m_attempts = 0;
    if (m_attemptLimit && m_attempts >= *m_attemptLimit) {
        m_hooks.print("giving up after " + std::to_string(m_attempts) + (m_attempts == 1 ? " attempt" : " attempts"));
        return false;
    }
    ++m_attempts;
    const std::chrono::seconds wait = reconnectWait(m_attempts);
    m_hooks.print(std::string(wasOpen ? "connection lost" : "no connection") + "; " +
                  attemptText(m_attempts, m_attemptLimit) + " in " + std::to_string(wait.count()) + " s");
    m_phase = Phase::Waiting;
    m_due = now + wait;
    return true;
}

void DirectReconnect::connectAgain() {
    m_hooks.print(attemptText(m_attempts, m_attemptLimit) + ": connecting to " + target());
    m_phase = Phase::Connecting;
    // What 连接 does, with the address box as the last connect left it.
    m_session.controls.click(ControlModel::kConnectButton);
}

// Loops until phase and state agree. A drop while Open goes through lost(true) to Waiting, and the
// next pass returns true because m_due is still ahead.
bool DirectReconnect::follow() {
    using State = Diagnostics::State;
    // Each pass may change the phase; it settles within a few.
    for (;;) {
        // -L: a redirect to follow is the same connect's next hop.
        if (const auto to = m_diag.takeRedirect()) {
            connectWs(m_session, utf8ToGbk(*to), false);
            continue;
        }
        const State state = m_diag.state();
        switch (m_phase) {
            case Phase::Connecting:
                if (state == State::Open) {
                    m_phase = Phase::Open;
                    m_openedAt = Clock::now();
                    // The count is zero for a first connect, which is therefore not called a
                    // reconnect. It is not reset here: lost() does that once the connection has
                    // proved steady.
                    if (m_attempts > 0) {
                        m_hooks.print("reconnected to " + target());
                        m_diag.recovered();
                    }
                    return true;
                }
                if (state == State::Failed || state == State::Closed) {
                    if (m_diag.endedByClient()) {  // stopped before the upgrade
                        m_phase = Phase::Ended;
                        return true;
                    }
                    if (!lost(false)) return false;
                    continue;
                }
                return true;
            case Phase::Open:
                if (state == State::Open) return true;
                if (state == State::Connecting) {  // the user's own connect
                    m_phase = Phase::Connecting;
                    continue;
                }
                if (m_diag.endedByClient()) {
                    m_phase = Phase::Ended;
                    return true;
                }
                if (!lost(true)) return false;
                continue;
            case Phase::Waiting:
                if (state == State::Connecting || state == State::Open) {
                    m_phase = Phase::Connecting;  // the user connected meanwhile
                    continue;
                }
                // Any wake may lead here before the time; run() then works out the remaining wait
                // again.
                if (Clock::now() < m_due) return true;
                connectAgain();
                continue;
            case Phase::Ended:
                if (state == State::Connecting || state == State::Open) {
                    m_phase = Phase::Connecting;
                    continue;
                }
                return true;
        }
    }
}

bool DirectReconnect::sendPending() {
    // The state is asked before each line, since the line before may have ended the connection;
    // the rest then stays queued in its order.
    while (!m_pending.empty() && m_phase == Phase::Open && m_diag.state() == Diagnostics::State::Open) {
        const Pending next = std::move(m_pending.front());
        m_pending.pop_front();
        if (!m_runner.runLine(next.command, next.where)) return false;
    }
    return true;
}

void DirectReconnect::run(const std::string& address) {
    std::thread input([this] { readInput(); });
    const std::string where = maskedAddress(address);  // error lines show no password
    bool goOn = m_runner.runLine("connect " + address, where);
    bool inputEnded = false;
    std::size_t number = 0;
    while (goOn) {
        if (!follow()) break;
        if (!sendPending()) break;
        std::deque<std::string> lines;
        {
            std::lock_guard lock(m_mutex);
            // Lines and end flag are taken under one lock, so a set flag means that this batch
            // holds everything that was left.
            lines.swap(m_lines);
            inputEnded = m_inputEnded;
        }
        m_taken.notify_all();
        for (const std::string& line : lines) {
            const std::string command = m_hooks.commandFor(line);
            const std::string at = "stdin:" + std::to_string(++number);
            // Checked line by line: a line before this one may have ended the connection.
            follow();
            // After the user's own stop nothing reconnects, so in Ended a send is run at once
            // instead of waiting.
            if (isSendingCommand(command) && m_phase != Phase::Open && m_phase != Phase::Ended) {
                if (m_pending.size() < RECONNECT_QUEUE_LIMIT) {
                    m_pending.push_back({command, at});
                } else {
                    m_hooks.print(at + ": not sent: " + std::to_string(RECONNECT_QUEUE_LIMIT) +
                                  " messages already wait for the connection");
                    m_runner.connectionFailed();
                }
                continue;
            }
            if (!m_runner.runLine(command, at)) {
                goOn = false;
                break;
            }
        }
        if (!goOn) break;
        // Lines taken after the end was seen are all there were.
        if (inputEnded && lines.empty()) break;
        // The lines just run may have changed the connection, so the state is followed again
        // before any sleep.
        if (!lines.empty()) continue;
        int timeoutMs = -1;
        if (m_phase == Phase::Waiting) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_due - Clock::now()).count();
            // The cast cuts fractions: 999.6 ms becomes 999, and the added 1 keeps the wake from
            // coming before m_due. The floor of 0 matters because poll takes a negative timeout as
            // endless.
            timeoutMs = static_cast<int>(std::max<long long>(0, left) + 1);
        }
        if (!waitEvent(timeoutMs)) goOn = false;
    }
    // The end of input: a connect under way may still take what waits, and
    // the answers to the last sends are given their time.
    m_final = true;
    if (goOn && inputEnded) {
        while (m_phase == Phase::Connecting && m_diag.state() == Diagnostics::State::Connecting && waitEvent(-1))
            follow();  // a redirect may be followed meanwhile
        follow();
        if (m_phase == Phase::Open && sendPending() && m_diag.open()) m_hooks.awaitAnswers();
    }
    // Kept sends that found no connection are also reported to the runner as a connection failure.
    if (!m_pending.empty()) {
        m_hooks.print(std::to_string(m_pending.size()) +
                      (m_pending.size() == 1 ? " message was" : " messages were") +
                      " not sent: the run ended before a connection took them");
        m_runner.connectionFailed();
    }
    {
        std::lock_guard lock(m_mutex);
        // The flag frees a reader waiting for room and stopInput() one blocked in nextLine(); both
        // must come before the join, which could otherwise hang.
        m_stopReading = true;
    }
    m_taken.notify_all();
    m_hooks.stopInput();
    input.join();
}

}  // namespace tw::cli
