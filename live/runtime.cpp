#include "live/runtime.h"

namespace tw::live {

bool LiveRuntime::enter() {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return false;
    ++m_inside;
    return true;
}

void LiveRuntime::leave() {
    std::lock_guard lock(m_mutex);
    --m_inside;
    m_changed.notify_all();
}

bool LiveRuntime::wait(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, duration, [this] { return m_stopping; });
}

bool LiveRuntime::shutdown(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_changed.notify_all();
    return m_changed.wait_for(lock, timeout, [this] { return m_inside == 0; });
}

bool LiveRuntime::stopping() const {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

bool LiveRuntime::claimThread() {
    std::lock_guard lock(m_mutex);
    if (m_stopping || m_started >= MAX_HEARTBEAT_THREADS) return false;
    ++m_started;
    ++m_running;
    return true;
}

int LiveRuntime::threadsStarted() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

int LiveRuntime::threadsRunning() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

void LiveRuntime::threadEnded() {
    std::lock_guard lock(m_mutex);
    --m_running;
    m_changed.notify_all();
}

}  // namespace tw::live
