// StdoutMirror: writes the log pane's lines to standard output as
// tidewell-cli does (core/log.h: appendTerminalLogLine: UTF-8, controls
// escaped, a line break inside a text marked), together with the script's
// own output lines, in the order they happened.
//
// Thread safety: the observer callback only queues a copy (any thread, the
// model's lock held); one writer thread converts and writes, so a slow
// reader of the output never holds up the threads that log. print() may be
// called from any thread. A closed output ends the writing quietly.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/controls.h"

namespace tw::qt {

class StdoutMirror : private ControlModelObserver {
public:
    explicit StdoutMirror(ControlModel& controls);
    ~StdoutMirror() override;  // writes what is queued, then stops
    StdoutMirror(const StdoutMirror&) = delete;
    StdoutMirror& operator=(const StdoutMirror&) = delete;

    /// Queues one UTF-8 line (no line end).
    void print(const std::string& utf8Line);
    /// Waits until everything queued so far is written.
    void flush();

private:
    struct Item {
        std::string bytes;
        bool gbk;  // a log line (GBK, ends in CR LF) or a UTF-8 output line
    };
    void logAppended(const Text& line) override;
    void writerLoop();

    ControlModel& m_controls;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item> m_queue;
    std::size_t m_written = 0, m_queued = 0;
    bool m_stop = false;
    std::thread m_writer;
};

}  // namespace tw::qt
