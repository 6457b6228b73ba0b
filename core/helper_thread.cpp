#include "core/helper_thread.h"

#include <utility>

namespace tw {

HelperThread::~HelperThread() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void HelperThread::run(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_job = std::move(job);
        m_state = State::Handed;
    }
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { loop(); });
        return;
    }
    m_changed.notify_all();
}

void HelperThread::wait() {
    std::unique_lock lock(m_mutex);
    if (m_state == State::Handed) {
        // Not begun: done here, without waiting for the helper to wake.
        const std::function<void()> job = std::exchange(m_job, nullptr);
        m_state = State::Idle;
        lock.unlock();
        job();
        return;
    }
    m_changed.wait(lock, [this] { return m_state == State::Idle; });
}

void HelperThread::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_state == State::Handed || m_stopping; });
        if (m_state != State::Handed) return;  // stopping, with nothing handed over
        m_state = State::Running;
        lock.unlock();
        m_job();
        lock.lock();
        m_job = nullptr;
        m_state = State::Idle;
        m_changed.notify_all();
    }
}

}  // namespace tw
