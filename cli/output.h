// Standard output of tidewell-cli: the log pane's lines in UTF-8, written by
// one writer thread.
//
// The log's observers run on whichever thread appended the line (often the
// library's worker, inside a flood) with the control model's lock held, so
// handing a line over must be cheap: logLine() copies the GBK bytes into a
// pending buffer and returns. The writer thread takes everything pending in
// one go, converts it (GBK to UTF-8, one pass per line) and writes it with
// as few write() calls as the batch allows. When output keeps up, every
// line is written as soon as it is handed over; under a flood lines batch
// up by themselves. The pending buffer is bounded: a producer waits while
// more than kHighWater bytes are pending (a line longer than that is taken
// whole when nothing else is pending).
//
// Output to a closed pipe (EPIPE) or any other write error ends the output
// quietly: everything afterwards is dropped and onBroken runs once, on the
// writer thread. SIGPIPE must be ignored by the program.
//
// Thread safety: logLine(), text() and flush() may be called from any
// thread; the constructor and destructor from one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tw::cli {

/// GBK to UTF-8 with the rules of tw::gbkToUtf8 (app/text.h), fast on the
/// long ASCII runs of hex lines. Keeps small tables that it fills as
/// characters come; one instance belongs to one thread.
class GbkToUtf8 {
public:
    GbkToUtf8();
    /// Appends the UTF-8 form of gbk to out; stops at the first NUL. With
    /// crlfToLf every CR LF pair becomes LF. Returns the bytes consumed
    /// (gbk.size() unless a NUL ended it).
    std::size_t append(std::string& out, std::string_view gbk, bool crlfToLf = false);

private:
    void appendNonAscii(std::string& out, std::string_view gbk, std::size_t& i);
    // Index (lead - 0x81) * 256 + trail. Low byte: 0 not looked up yet, 0xFF
    // not a two-byte character, else the UTF-8 length; the bytes above it.
    std::vector<std::uint64_t> m_pairs;
    std::uint64_t m_singles[128] = {};  // bytes 0x80..0xFF, same encoding
};

class Output {
public:
    /// Bytes pending above which producers wait for the writer.
    static constexpr std::size_t kHighWater = 8u << 20;

    /// Writes to fd (not closed at the end). onBroken runs once when a write
    /// fails (closed pipe and the like).
    explicit Output(int fd, std::function<void()> onBroken = {});
    /// Writes what is pending, then ends the writer thread.
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    /// One line of the log pane, GBK, as the model appended it (time prefix,
    /// "：  ", text, CR LF). Written as one UTF-8 line: every CR LF becomes
    /// LF, and the line ends with LF even when a NUL cut it short.
    void logLine(std::string_view gbkLine);
    /// UTF-8 bytes written as they are (a prompt, a show line with its LF).
    void text(std::string_view utf8);
    /// Returns once everything handed over so far has been written (or the
    /// output broke).
    void flush();
    bool broken() const;
    /// write() calls made so far (for the benchmark's notes and the tests).
    std::uint64_t writeCalls() const;

private:
    struct Segment {
        std::size_t end;  // end offset in the pending bytes
        bool gbkLine;
    };
    void push(std::string_view bytes, bool gbkLine);
    void writerLoop();
    bool writeAll(const std::string& bytes);

    const int m_fd;
    std::function<void()> m_onBroken;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // writer: something is pending / stop
    std::condition_variable m_drained;  // producers and flush(): writer progressed
    std::string m_pending;
    std::vector<Segment> m_segments;
    bool m_writing = false;
    bool m_writerIdle = false;
    bool m_stopping = false;
    bool m_broken = false;
    std::uint64_t m_writeCalls = 0;
    std::thread m_writer;
};

}  // namespace tw::cli
