// What ends a run of tidewell-cli from outside: Ctrl-C and the reader of
// standard output going away.
//
// Thread safety: the constructor must run before any other thread of the
// program starts (they inherit its blocked SIGINT). start() and stop() belong
// to one thread; interrupted() may be called from any. The callbacks run on
// the watch's own thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace tw::cli {

// Watches, on a thread of its own, what ends a run from outside: Ctrl-C
// (SIGINT, read through a signalfd; the signal is blocked in every thread)
// and the reader of standard output going away (its end of the pipe closed),
// which a write would notice only at the next line. The first Ctrl-C ends the
// run as the end of input does; a second one ends the program at once (130).
class RunWatch {
public:
    static constexpr int kInterruptedExit = 130;

    /// Blocks SIGINT in this thread and in every thread started after it.
    RunWatch();
    ~RunWatch();
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;

    void start(std::function<void()> interrupted, std::function<void()> readerGone);
    /// Ends the watching thread (its callbacks do not run any more).
    void stop();
    bool interrupted() const { return m_interrupted.load(); }

private:
    int m_signals = -1;
    int m_stop[2] = {-1, -1};
    bool m_watchOutput = false;
    std::atomic<bool> m_interrupted{false};
    std::thread m_thread;
};

}  // namespace tw::cli
