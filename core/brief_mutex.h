// A mutex for critical sections that are short and seldom contended, taken
// many times a second: the control model's (every log line), the message
// buffer's (every frame) and the terminal output's hand-over (every batch of
// lines). Locking is one atomic exchange and unlocking a plain store, where
// std::mutex pays a call and an atomic operation on both. A waiter spins
// briefly, then yields, then sleeps in short naps, so that a long hold (a
// huge frame's copy) costs it little CPU.
//
// What it pays end to end: tidewell-cli printing 2,000,000 text messages of
// 64 bytes from bench/peers/flood_server.py takes 1.12x as long with
// std::mutex in those three places (median of 41 paired whole runs, pinned
// to four cores; 1.08x and 1.19x in two unpinned sets of 31). For the output
// lock alone the figure is 1.06x to 1.11x.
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
