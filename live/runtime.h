// LiveRuntime: what the Bilibili heartbeat threads share with the program,
// so that the exit clean-up can tell them to end and wait until none is
// using the live state before it goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tw::live {

/// Join replies that may start a heartbeat thread over the whole run. Each
/// reply with code 0 starts one; past this many a server's flood of replies
/// starts no more.
inline constexpr int MAX_HEARTBEAT_THREADS = 256;

/// What the heartbeat threads share with the program. Held by
/// live::State::runtime and by every heartbeat thread.
///
/// Thread safety: every member may be called from any thread.
class LiveRuntime {
public:
    /// Marks the start of a use of the context by a heartbeat thread; false
    /// once the shutdown has begun (the thread must then end without
    /// touching the context).
    bool enter();
    void leave();
    /// Waits for the duration or until the shutdown; true when the time
    /// passed.
    bool wait(std::chrono::milliseconds duration);
    /// Tells the threads to end and waits up to timeout until none is inside
    /// enter()/leave(); true when none is.
    bool shutdown(std::chrono::milliseconds timeout);
    bool stopping() const;

    /// Claims a place for one more heartbeat thread; false past
    /// MAX_HEARTBEAT_THREADS or after the shutdown.
    bool claimThread();
    /// Threads started so far, and threads that have not ended.
    int threadsStarted() const;
    int threadsRunning() const;
    void threadEnded();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    int m_inside = 0;
    int m_started = 0;
    int m_running = 0;
};

}  // namespace tw::live
