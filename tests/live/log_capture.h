// Collects the messages appended to the log pane, without their time stamps.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/controls.h"
#include "core/text.h"
#include "tests/support/support.h"

namespace tw::test {

class LogCapture : public ControlModelObserver {
public:
    explicit LogCapture(ControlModel& controls) : m_controls(controls) { m_controls.addObserver(this); }
    ~LogCapture() override { m_controls.removeObserver(this); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void logAppended(const Text& line) override {
        std::string message = logMessage(line);
        std::lock_guard lock(m_mutex);
        m_messages.push_back(message);
    }

    std::vector<Text> messages() const {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::size_t count(const Text& message) const {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (const auto& m : m_messages) n += m == message;
        return n;
    }
    bool contains(const Text& message) const { return count(message) > 0; }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_messages.clear();
    }

private:
    ControlModel& m_controls;
    mutable std::mutex m_mutex;
    std::vector<Text> m_messages;
};

}  // namespace tw::test
