// HelperThread: a second thread that one owner hands a piece of its work
// to, so that a long conversion (a huge frame's text) takes two cores: the
// owner hands over the back of the input with run(), converts the front
// itself, then wait()s for the back and takes its result. A back piece that
// the helper has not begun by then (it takes a moment to wake) is done by
// the owner itself, so that work that is quick anyway (the text of ASCII)
// never waits for the helper to wake.
//
// The thread starts with the first run() (an owner that never has long
// work costs no thread) and ends with the object. Between pieces it waits
// on a condition, so an idle helper costs nothing.
//
// Thread safety: one owner thread calls run() and wait(), in turn; the job
// runs on either thread, and everything it wrote is visible to the owner
// once wait() returns.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tw {

class HelperThread {
public:
    HelperThread() = default;
    /// Waits for a job that runs, then ends the thread.
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    /// Hands job to the helper thread; the last job must be waited for.
    void run(std::function<void()> job);
    /// Returns once the job that run() handed over is done: here and now
    /// when the helper has not begun it (at once when there is none).
    void wait();

private:
    void loop();

    enum class State { Idle, Handed, Running };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_job;
    State m_state = State::Idle;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace tw
