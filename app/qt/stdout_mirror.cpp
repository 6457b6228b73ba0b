#include "app/qt/stdout_mirror.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "core/log.h"

namespace tw::qt {

namespace {

// Writes all of `s`; false once the output is gone.
bool writeAll(const std::string& s) {
    const char* p = s.data();
    std::size_t left = s.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

StdoutMirror::StdoutMirror(ControlModel& controls) : m_controls(controls) {
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows up as a write error
    m_writer = std::thread([this] { writerLoop(); });
    m_controls.addObserver(this);
}

StdoutMirror::~StdoutMirror() {
    m_controls.removeObserver(this);
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    m_writer.join();
}

void StdoutMirror::logAppended(const Text& line) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({line, true});
        ++m_queued;
    }
    m_cv.notify_all();
}

void StdoutMirror::print(const std::string& utf8Line) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({utf8Line + '\n', false});
        ++m_queued;
    }
    m_cv.notify_all();
}

void StdoutMirror::flush() {
    std::unique_lock lock(m_mutex);
    const std::size_t target = m_queued;
    m_cv.wait(lock, [&] { return m_written >= target; });
}

void StdoutMirror::writerLoop() {
    bool open = true;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) return;  // stopping, all written
        std::deque<Item> batch;
        batch.swap(m_queue);
        lock.unlock();
        std::string out;
        for (const Item& item : batch) {
            if (item.gbk)
                appendTerminalLogLine(out, item.bytes);
            else
                out += item.bytes;
        }
        if (open) open = writeAll(out);
        lock.lock();
        m_written += batch.size();
        m_cv.notify_all();
    }
}

}  // namespace tw::qt
