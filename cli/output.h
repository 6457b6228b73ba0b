// Standard output of tidewell-cli: the log pane's lines in UTF-8, written by
// one writer thread.
//
// The log's observers run on whichever thread appended the line (often the
// library's worker, inside a flood) with the control model's lock held, so
// handing a line over must be cheap: logLine() copies the GBK bytes into a
// pending buffer and returns. The writer thread takes everything pending in
// one go, converts it to UTF-8 (LogLineConverter) and writes it with
// as few write() calls as the batch allows. When output keeps up, every
// line is written within a moment of being handed over (at most one pause
// of kPollSleep); under a flood lines batch up by themselves: after a write
// the writer pauses and then looks a few times, kPollSleep apart, before it
// sleeps, so that producers rarely have to wake it.
// The pending buffer is bounded: a producer waits while more than
// kHighWater bytes are pending (a longer line is taken whole when nothing
// else is pending). A line of kDirectLine bytes or more (the hex line of a
// huge frame) is not copied: the producer waits until everything before it
// is written, then converts and writes it itself, in parts. A line of
// LogLineConverter::kPiecedText bytes or more is converted on several
// cores: the converter's helper threads take all but the first piece of
// each round.
//
// The hand-over takes a tw::BriefMutex held for a few instructions: with
// the model's lock and the message buffer's, it pays 1.12x on 2,000,000 text
// messages against std::mutex (core/brief_mutex.h says how it was measured).
//
// Output to a closed pipe (EPIPE) or any other write error ends the output
// quietly: everything afterwards is dropped and onBroken runs once, on the
// writer thread. SIGPIPE must be ignored by the program.
//
// Thread safety: logLine(), text() and flush() may be called from any
// thread; the constructor and destructor from one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/brief_mutex.h"
#include "core/controls.h"
#include "core/helper_thread.h"
#include "core/log_tail.h"

namespace tw::cli {

/// Long lines go out in parts: the UTF-8 converted so far is handed to a
/// Spill (which empties it) once it holds kSpillBytes or more, and at the
/// end of each piece of a line converted in pieces.
using Spill = std::function<void(std::string& out)>;
inline constexpr std::size_t kSpillBytes = 1u << 20;

/// Appends lines of the log pane (time prefix, "：  ", text, CR LF) in the
/// terminal's form (core/log.h: appendTerminalLogLine): UTF-8, controls
/// escaped, a line break inside the text marked, the pane's CR LF as the
/// one LF, which also ends a line that a NUL cut short. With a spill, out
/// is handed over between parts, never inside a character or a CR LF pair.
///
/// The UTF-8 of a few line heads is kept (each up to a line's last
/// character outside ASCII within its first kHeadSpan bytes, and a byte
/// beyond): a flood's lines share their time prefix and caption, and those
/// alternate characters and ASCII digits, where converting costs most.
/// Without it, a flood through tidewell-cli takes
/// (bench/cli/compare_builds.py, 11 runs): 2,000,000 x 64 B text 1.54x the
/// time, 500,000 x 1 KiB binary 1.53x.
///
/// One thread at a time.
class LogLineConverter {
public:
    void append(std::string& out, std::string_view gbkLine, const Spill& spill = {});

private:
    static constexpr std::size_t kHeadSpan = 64;
    /// Text at least this long is converted in rounds of pieces, all but
    /// the first of each on helper threads.
    static constexpr std::size_t kPiecedText = 128u << 10;
    void convertRest(std::string& out, std::string_view text, std::size_t used, const Spill& spill);
    /// The head of a line worth keeping, 0 when none.
    static std::size_t headLength(std::string_view line, bool& whole);
    struct Head {
        std::string gbk, utf8;
        bool whole = false;  // the whole line: taken for that line alone
    };
    Head m_heads[4];  // taken in turn
    std::size_t m_next = 0;
    /// The most helper threads a long line's conversion takes.
    static constexpr std::size_t kHelpers = 3;
    static std::size_t helpers();
    struct Help {
        HelperThread thread;
        std::string form;  // the piece's form, written by the helper
        std::size_t used = 0;
    };
    Help m_help[kHelpers];
};

class Output {
public:
    /// Bytes pending above which producers wait for the writer.
    static constexpr std::size_t kHighWater = 8u << 20;
    /// Log lines at least this long are converted and written by the
    /// producer itself, once everything before them is out.
    static constexpr std::size_t kDirectLine = 4u << 20;
    /// After a write the writer looks for more lines this many times, this
    /// long apart, before it waits to be woken.
    static constexpr int kPollRounds = 20;
    static constexpr std::chrono::microseconds kPollSleep{50};
    /// A batch's converted lines go out in writes of about this much: the
    /// buffer they are converted into stays small (a flood's batches reach
    /// megabytes, and every new page of a buffer is a page fault).
    static constexpr std::size_t kWriteChunk = 128u << 10;
    /// The pending bytes and the batch taken from them have room for this
    /// much from the start (address space; pages come as they are used).
    static constexpr std::size_t kReservedBatch = 1u << 20;

    /// Writes to fd (not closed at the end). onBroken runs once when a write
    /// fails (closed pipe and the like).
    explicit Output(int fd, std::function<void()> onBroken = {});
    /// Writes what is pending, then ends the writer thread.
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    /// One line of the log pane, GBK, as the model appended it (time prefix,
    /// "：  ", text, CR LF). Written in the terminal's form (see
    /// LogLineConverter).
    void logLine(std::string_view gbkLine);
    /// Several such lines in order, handed over in one go.
    void logLines(const std::string* const* gbkLines, std::size_t count);
    /// UTF-8 bytes written as they are (a prompt, a show line with its LF).
    void text(std::string_view utf8);
    /// Returns once everything handed over so far has been written (or the
    /// output broke).
    void flush();

    /// Keeps the newest log lines, about `bytes` of them, as the log pane's
    /// text (see tw::LogTail); 0, the default, keeps none. The writer thread
    /// keeps them, so that the producers only hand lines over. Call before
    /// the first line.
    void setTailLimit(std::size_t bytes);
    /// Replaces the kept text, in order with the lines around it (the pane
    /// was set as a control).
    void setTail(std::string_view gbkText);
    /// The kept text once everything handed over so far is in it.
    std::string tail();

    /// Hands every log line (GBK, as handed over) to `watch`, in order, on
    /// the thread that writes it; empty stops that. Lines handed over after
    /// the output broke are not passed on.
    using LineWatch = std::function<void(const std::string_view* lines, std::size_t count)>;
    void setLineWatch(LineWatch watch);
    /// Returns once every call of the line watch that had begun has ended.
    void waitForLineWatch();
    bool broken() const;
    /// The reader went away before a write found out (its end of the pipe
    /// closed): the output ends now, as a failed write would end it.
    void readerGone();
    /// Called around every batch written, on the writing thread: `before`
    /// ahead of its first byte, `after` behind its last (an interactive
    /// prompt takes itself off the screen and puts itself back there). Set
    /// before the first line; empty functions for none.
    void setWriteFrame(std::function<void()> before, std::function<void()> after);
    /// write() calls made so far (for the benchmark's notes and the tests).
    std::uint64_t writeCalls() const;

private:
    enum class Kind : std::uint8_t {
        Text,     // UTF-8, written as is
        Line,     // a GBK log line, converted, written and kept in the tail
        TailSet,  // a NUL, then GBK text that replaces the tail; not written
    };
    struct Segment {
        std::size_t end;  // end offset in the pending bytes
        Kind kind;
    };
    void push(std::string_view bytes, Kind kind);
    /// Adds a batch's lines to the tail (or replaces it) and hands them to
    /// the line watch, in order.
    void passOn(std::string_view batch, const std::vector<Segment>& segments);
    void writeDirect(std::unique_lock<BriefMutex>& lock, std::string_view gbkLine);
    /// Ends the output; unlocks, then runs onBroken (once).
    void markBroken(std::unique_lock<BriefMutex>& lock);
    void writerLoop();
    bool writeAll(std::string_view bytes);

    const int m_fd;
    std::function<void()> m_onBroken;
    alignas(64) mutable BriefMutex m_mutex;
    std::condition_variable_any m_wake;     // writer: something is pending / stop
    std::condition_variable_any m_drained;  // producers and flush(): writer progressed
    std::string m_pending;
    std::vector<Segment> m_segments;
    bool m_writing = false;
    bool m_writerIdle = false;
    bool m_stopping = false;
    bool m_broken = false;
    alignas(64) std::atomic<bool> m_hasPending{false};  // m_pending is not empty; read unlocked by the writer
    std::atomic<bool> m_stopAsked{false};               // the destructor runs; read unlocked by the writer
    std::atomic<std::uint64_t> m_writeCalls{0};
    // The log pane's text and the line watch; used by whoever holds the
    // writing role.
    mutable std::mutex m_tailMutex;
    LogTail m_tail;
    LineWatch m_lineWatch;
    std::function<void()> m_beforeWrite, m_afterWrite;
    std::atomic<bool> m_keepTail{false};
    std::atomic<bool> m_watchLines{false};
    // Converted lines; used by whoever holds the writing role (m_writing):
    // the writer thread, or a producer writing a huge line.
    LogLineConverter m_converter;
    std::string m_out;
    std::thread m_writer;
};

// Hands every log line to the output as it is appended.
class LogToOutput : public ControlModelObserver {
public:
    explicit LogToOutput(Output& out) : m_out(out) {}
    void logAppended(const Text& line) override {
        m_lines.fetch_add(1, std::memory_order_relaxed);
        m_out.logLine(line);
    }
    void logAppendedLines(const Text* const* lines, std::size_t count) override {
        m_lines.fetch_add(count, std::memory_order_relaxed);
        m_out.logLines(lines, count);
    }
    /// Log lines so far.
    std::uint64_t lines() const { return m_lines.load(std::memory_order_relaxed); }
    void textChanged(const std::string& name, const Text& text) override {
        if (name == ControlModel::kLogPane) m_out.setTail(text);
    }

private:
    Output& m_out;
    std::atomic<std::uint64_t> m_lines{0};
};

}  // namespace tw::cli
