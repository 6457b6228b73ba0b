// HelperThread: a second thread that one owner hands a piece of its work
// to, so that a long conversion (a huge frame's text) takes two cores: the
// owner hands over the back of the input with run(), converts the front
// itself, then wait()s for the back and takes its result.
//
// The thread starts with the first run() (an owner that never has long
// work costs no thread) and ends with the object. Between pieces it waits
// on a condition, so an idle helper costs nothing.
//
// Thread safety: one owner thread calls run() and wait(), in turn; the job
// runs on the helper thread, and everything it wrote is visible to the
// owner once wait() returns.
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

    /// Starts job on the helper thread; the last job must be waited for.
    void run(std::function<void()> job);
    /// Returns once the job that run() started has ended (at once when
    /// there is none).
    void wait();

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_job;  // set: waiting to run or running
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace tw
