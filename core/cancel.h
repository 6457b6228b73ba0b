// CancelSignal: tells code that waits on a peer to give up, from another
// thread. A wait checks cancelled() and registers a waker that cancel()
// calls, so that a wait blocked in poll() or similar returns at once instead
// of at its next time-out.
//
// One-shot: once cancelled it stays cancelled. Whoever needs a fresh one
// makes a new object.
//
// Thread safety: every member may be called from any thread. A waker runs
// on the thread that calls cancel(), under the signal's lock: it must be
// quick and must not call back into the signal. Once the Waker that
// registered it is gone, it is never called again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tw {

class CancelSignal {
public:
    CancelSignal() = default;
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    /// Cancels every wait that uses the signal, now and later.
    void cancel() {
        std::lock_guard lock(m_mutex);
        if (m_cancelled.exchange(true)) return;
        for (auto& [id, wake] : m_wakers) wake();
    }

    bool cancelled() const { return m_cancelled.load(std::memory_order_acquire); }

    /// A registration of a waker, ended by its destructor.
    class Waker {
    public:
        Waker() = default;
        Waker(CancelSignal* signal, std::uint64_t id) : m_signal(signal), m_id(id) {}
        Waker(Waker&& other) noexcept : m_signal(std::exchange(other.m_signal, nullptr)), m_id(other.m_id) {}
        Waker& operator=(Waker&&) = delete;
        ~Waker() {
            if (m_signal) m_signal->remove(m_id);
        }

    private:
        CancelSignal* m_signal = nullptr;
        std::uint64_t m_id = 0;
    };

    /// Registers `wake`, called by cancel(); when the signal is cancelled
    /// already, calls it at once (on this thread).
    [[nodiscard]] Waker onCancel(std::function<void()> wake) {
        std::lock_guard lock(m_mutex);
        if (m_cancelled) {
            wake();
            return {};
        }
        m_wakers.emplace_back(++m_lastId, std::move(wake));
        return {this, m_lastId};
    }

private:
    void remove(std::uint64_t id) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_wakers, [id](const auto& w) { return w.first == id; });
    }

    mutable std::mutex m_mutex;
    std::atomic<bool> m_cancelled{false};
    std::uint64_t m_lastId = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> m_wakers;
};

}  // namespace tw
