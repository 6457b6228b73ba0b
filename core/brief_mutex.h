// A mutex for critical sections that are short and seldom contended, taken
// many times a second by one thread (the library's worker, once or twice
// per frame). Locking is one atomic exchange and unlocking a plain store,
// where std::mutex pays an atomic operation on both; here an uncontended
// lock and unlock of std::mutex costs about 20 ns, a good part of what the
// worker spends on a small frame. A waiter spins briefly, then yields, then
// sleeps in short naps, so that a long hold (a huge frame's copy) costs it
// little CPU.
//
// Meets BasicLockable and Lockable (std::lock_guard, std::unique_lock).
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace tw {

class BriefMutex {
public:
    void lock() {
        if (!m_locked.exchange(true, std::memory_order_acquire)) return;
        for (int round = 0;; ++round) {
            if (!m_locked.load(std::memory_order_relaxed) && !m_locked.exchange(true, std::memory_order_acquire))
                return;
            if (round < 64) {
                // spin
            } else if (round < 128) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    }
    bool try_lock() {
        return !m_locked.load(std::memory_order_relaxed) && !m_locked.exchange(true, std::memory_order_acquire);
    }
    void unlock() { m_locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_locked{false};
};

}  // namespace tw
