// Counting the control model's log lines in the flood benchmarks: notes the
// moment the expected number has arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "core/controls.h"

namespace tw::bench {

using Clock = std::chrono::steady_clock;

/// Notes when the model has received a given number of log lines.
class LineCounter : public tw::ControlModelObserver {
public:
    explicit LineCounter(std::size_t target) : m_target(target) {}
    void logAppended(const tw::Text&) override {
        if (++m_count == m_target) {
            m_at.store(Clock::now().time_since_epoch().count());
            std::lock_guard lock(m_mutex);
            m_done = true;
            m_cv.notify_all();
        }
    }
    bool wait(std::chrono::seconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_done; });
    }
    bool done() const { return m_count.load() >= m_target; }
    Clock::time_point at() const { return Clock::time_point(Clock::duration(m_at.load())); }
    std::size_t count() const { return m_count; }

private:
    std::size_t m_target;
    std::atomic<std::size_t> m_count{0};
    std::atomic<Clock::time_point::rep> m_at{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
};

inline double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

inline Clock::time_point fromRep(Clock::time_point::rep r) { return Clock::time_point(Clock::duration(r)); }

}  // namespace tw::bench
