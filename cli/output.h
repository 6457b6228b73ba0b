// Standard output of tidewell-cli: the log pane's lines in UTF-8, written by
// one writer thread.
//
// The log's observers run on whichever thread appended the line (often the
// library's worker, inside a flood) with the control model's lock held, so
// handing a line over must be cheap: logLine() copies the GBK bytes into a
// pending buffer and returns. The writer thread takes everything pending in
// one go, converts it (GBK to UTF-8, one pass per line) and writes it with
// as few write() calls as the batch allows. When output keeps up, every
// line is written within a moment of being handed over (at most one pause
// of kPollSleep); under a flood lines batch up by themselves: after a write
// the writer pauses and then looks a few times, kPollSleep apart, before it
// sleeps, so that producers rarely have to wake it.
// The pending buffer is bounded: a producer waits while more than
// kHighWater bytes are pending (a longer line is taken whole when nothing
// else is pending). A line of kDirectLine bytes or more (the hex line of a
// huge frame) is not copied: the producer waits until everything before it
// is written, then converts and writes it itself, in parts.
//
// The hand-over takes a tw::BriefMutex held for a few instructions: a
// mutex's unlock costs the producer more than the copy of a short line.
//
// Output to a closed pipe (EPIPE) or any other write error ends the output
// quietly: everything afterwards is dropped and onBroken runs once, on the
// writer thread. SIGPIPE must be ignored by the program.
//
// Thread safety: logLine(), text() and flush() may be called from any
// thread; the constructor and destructor from one.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/brief_mutex.h"
#include "core/log_tail.h"

namespace tw::cli {

/// A growable byte buffer that zero-fills only when it grows, so that it
/// can be written through a pointer after reserve().
class ByteSink {
public:
    /// Room for n more bytes; write them at the pointer, then commit().
    char* reserve(std::size_t n) {
        if (m_len + n > m_bytes.size()) m_bytes.resize(std::max(m_bytes.size() * 2, m_len + n));
        return m_bytes.data() + m_len;
    }
    void commit(char* end) { m_len = static_cast<std::size_t>(end - m_bytes.data()); }
    void append(const char* p, std::size_t n) {
        char* w = reserve(n);
        std::memcpy(w, p, n);
        commit(w + n);
    }
    void push_back(char c) { append(&c, 1); }
    std::string_view view() const { return {m_bytes.data(), m_len}; }
    std::size_t size() const { return m_len; }
    bool empty() const { return m_len == 0; }
    char back() const { return m_bytes[m_len - 1]; }
    void clear() { m_len = 0; }
    /// Gives the memory back when it is much larger than wanted.
    void shrinkTo(std::size_t bytes) {
        if (m_bytes.size() > bytes) std::string().swap(m_bytes);
        m_len = 0;
    }

private:
    std::string m_bytes;
    std::size_t m_len = 0;
};

/// GBK to UTF-8 with the rules of tw::gbkToUtf8 (app/text.h), fast on the
/// long ASCII runs of hex lines. Keeps a table that it fills as characters
/// come; one instance belongs to one thread.
class GbkToUtf8 {
public:
    /// Takes what out holds so far (and empties it), for long texts that go
    /// out in parts of about kSpillBytes.
    using Spill = std::function<void(ByteSink& out)>;
    static constexpr std::size_t kSpillBytes = 1u << 20;

    GbkToUtf8();
    /// Appends the UTF-8 form of gbk to out; stops at the first NUL. With
    /// crlfToLf every CR LF pair becomes LF. Returns the bytes consumed
    /// (gbk.size() unless a NUL ended it). With a spill, out is handed to it
    /// whenever it holds kSpillBytes or more, at a character boundary (a
    /// CR LF pair is never split).
    std::size_t append(ByteSink& out, std::string_view gbk, bool crlfToLf = false, const Spill& spill = {});
    /// The same, for tests and small texts.
    std::size_t append(std::string& out, std::string_view gbk, bool crlfToLf = false);

    /// One line of the log pane (time prefix, "：  ", text, CR LF): its own
    /// CR LF pairs become LF and it ends with LF, also when a NUL cut it
    /// short. The time prefix, the same for every line of a second, is
    /// converted once.
    void appendLogLine(ByteSink& out, std::string_view gbkLine, const Spill& spill = {});

private:
    struct Entry {
        std::uint32_t bytes;  // UTF-8 bytes in memory order
        std::uint8_t length;  // 0 not looked up yet, kNotAPair, else 1..3
    };
    static constexpr std::uint8_t kNotAPair = 0xFF;
    // The table entries, looked up on first use.
    const Entry& pair(unsigned char lead, unsigned char trail, std::string_view two) {
        Entry& e = m_pairs[(lead - 0x81) * 256 + trail];
        if (e.length == 0) [[unlikely]]
            fillPair(e, trail, two);
        return e;
    }
    const Entry& single(unsigned char b) {
        Entry& e = m_singles[b - 0x80];
        if (e.length == 0) [[unlikely]]
            fillSingle(e, b);
        return e;
    }
    static void fillPair(Entry& e, unsigned char trail, std::string_view two);
    static void fillSingle(Entry& e, unsigned char b);
    std::size_t appendNonAscii(ByteSink& out, std::string_view gbk, std::size_t i);
    static constexpr std::size_t kShortLine = 4096;
    std::size_t appendShort(ByteSink& out, std::string_view gbk);
    // A log text's head: it ends just after the last non-ASCII character
    // among its first kHeadSpan bytes, and converts the same alone as within
    // the text. A flood's lines share a few heads ("收到消息", a reply's
    // caption), and a converted head is copied where the table would be
    // looked up character by character. 0: no such head.
    static constexpr std::size_t kHeadSpan = 64;
    static constexpr std::size_t kHeadSlots = 8;
    static std::size_t headLength(const unsigned char* p, std::size_t n);
    std::size_t appendText(ByteSink& out, std::string_view gbk);

    // (lead - 0x81) * 256 + trail; from calloc, so that the pages of rows
    // never looked up are never touched (a start-up costs no 258 KB fill).
    struct FreeEntries {
        void operator()(Entry* p) const { std::free(p); }
    };
    std::unique_ptr<Entry[], FreeEntries> m_pairs;
    Entry m_singles[128] = {};   // bytes 0x80..0xFF
    std::string m_prefixGbk;     // the last line's time prefix and separator
    std::string m_prefixUtf8;    // its UTF-8 form, then 16 bytes of padding
    std::size_t m_prefixUtf8Length = 0;
    // Recently converted heads, each in the slot its bytes hash to.
    struct Head {
        std::uint8_t gbkLength = 0;  // 0: empty slot
        std::uint8_t utf8Length = 0;
        char gbk[kHeadSpan + 2] = {};
        char utf8[3 * (kHeadSpan + 2) + 16] = {};  // padded for appendPadded
    };
    Head m_heads[kHeadSlots];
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
    /// "：  ", text, CR LF). Written as one UTF-8 line: every CR LF becomes
    /// LF, and the line ends with LF even when a NUL cut it short.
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
    // Used by whoever holds the writing role (m_writing): the writer thread,
    // or a producer writing a huge line.
    GbkToUtf8 m_converter;
    // The log pane's text and the line watch; used by whoever holds the
    // writing role.
    mutable std::mutex m_tailMutex;
    LogTail m_tail;
    LineWatch m_lineWatch;
    std::atomic<bool> m_keepTail{false};
    std::atomic<bool> m_watchLines{false};
    ByteSink m_out;
    std::thread m_writer;
};

}  // namespace tw::cli
