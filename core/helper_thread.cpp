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
    }
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { loop(); });
        return;
    }
    m_changed.notify_all();
}

void HelperThread::wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_job; });
}

void HelperThread::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_job || m_stopping; });
        if (!m_job) return;  // stopping, with nothing left to run
        lock.unlock();
        m_job();
        lock.lock();
        m_job = nullptr;
        m_changed.notify_all();
    }
}

}  // namespace tw
