#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/text.h"

namespace tw::cli {

namespace {

constexpr std::uint64_t kHigh = 0x8080808080808080ull;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint8_t kInvalid = 0xFF;

// End of the run of ASCII bytes other than NUL that starts at i.
std::size_t asciiRunEnd(const char* p, std::size_t i, std::size_t n) {
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        // A set high bit, or a zero byte, stops the word-wise scan.
        if (((w & kHigh) | ((w - kOnes) & ~w & kHigh)) != 0) break;
        i += 8;
    }
    while (i < n) {
        auto b = static_cast<unsigned char>(p[i]);
        if (b >= 0x80 || b == 0) break;
        ++i;
    }
    return i;
}

std::uint64_t encodeEntry(const std::string& utf8) {
    std::uint64_t e = utf8.size();
    for (std::size_t k = 0; k < utf8.size() && k < 4; ++k)
        e |= static_cast<std::uint64_t>(static_cast<unsigned char>(utf8[k])) << (8 * (k + 1));
    return e;
}

void appendEntry(std::string& out, std::uint64_t e) {
    char bytes[4];
    std::size_t len = e & 0xFF;
    for (std::size_t k = 0; k < len; ++k) bytes[k] = static_cast<char>((e >> (8 * (k + 1))) & 0xFF);
    out.append(bytes, len);
}

std::size_t codePoints(const std::string& utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

GbkToUtf8::GbkToUtf8() : m_pairs(126 * 256, 0) {}

void GbkToUtf8::appendNonAscii(std::string& out, std::string_view in, std::size_t& i) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b >= 0x81 && b <= 0xFE && i + 1 < in.size()) {
        auto trail = static_cast<unsigned char>(in[i + 1]);
        std::uint64_t& e = m_pairs[(b - 0x81) * 256 + trail];
        if (e == 0) {
            // Two-byte forms have trail bytes from 0x40 up; below that (NUL
            // included) the lead byte stands alone, as in tw::gbkToUtf8.
            std::string u = trail >= 0x40 ? gbkToUtf8(in.substr(i, 2)) : std::string();
            e = codePoints(u) == 1 ? encodeEntry(u) : kInvalid;
        }
        if ((e & 0xFF) != kInvalid) {
            appendEntry(out, e);
            i += 2;
            return;
        }
    }
    std::uint64_t& s = m_singles[b - 0x80];
    if (s == 0) s = encodeEntry(gbkToUtf8(in.substr(i, 1)));
    appendEntry(out, s);
    ++i;
}

std::size_t GbkToUtf8::append(std::string& out, std::string_view in, bool crlfToLf) {
    const char* p = in.data();
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = asciiRunEnd(p, i, n);
        if (j > i) {
            if (!crlfToLf) {
                out.append(p + i, j - i);
            } else {
                while (i < j) {
                    const void* cr = std::memchr(p + i, '\r', j - i);
                    if (!cr) {
                        out.append(p + i, j - i);
                        break;
                    }
                    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(cr) - p);
                    out.append(p + i, at - i);
                    if (at + 1 < j && p[at + 1] == '\n') {
                        out.push_back('\n');
                        i = at + 2;
                    } else {
                        out.push_back('\r');
                        i = at + 1;
                    }
                }
            }
            i = j;
            continue;
        }
        if (p[i] == 0) return i;
        appendNonAscii(out, in, i);
    }
    return n;
}

Output::Output(int fd, std::function<void()> onBroken) : m_fd(fd), m_onBroken(std::move(onBroken)) {
    m_writer = std::thread([this] { writerLoop(); });
}

Output::~Output() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

void Output::push(std::string_view bytes, bool gbkLine) {
    std::unique_lock lock(m_mutex);
    if (m_broken) return;
    if (!m_pending.empty() && m_pending.size() + bytes.size() > kHighWater) {
        m_drained.wait(lock, [&] { return m_broken || m_pending.size() + bytes.size() <= kHighWater || m_pending.empty(); });
        if (m_broken) return;
    }
    const bool wasEmpty = m_pending.empty();
    m_pending.append(bytes);
    if (!gbkLine && !m_segments.empty() && !m_segments.back().gbkLine)
        m_segments.back().end = m_pending.size();
    else
        m_segments.push_back({m_pending.size(), gbkLine});
    // Only an idle writer needs waking; a busy one comes back for more.
    const bool wake = wasEmpty && m_writerIdle;
    lock.unlock();
    if (wake) m_wake.notify_one();
}

void Output::logLine(std::string_view gbkLine) { push(gbkLine, true); }

void Output::text(std::string_view utf8) { push(utf8, false); }

void Output::flush() {
    std::unique_lock lock(m_mutex);
    m_drained.wait(lock, [&] { return m_broken || (m_pending.empty() && !m_writing); });
}

bool Output::broken() const {
    std::lock_guard lock(m_mutex);
    return m_broken;
}

std::uint64_t Output::writeCalls() const {
    std::lock_guard lock(m_mutex);
    return m_writeCalls;
}

bool Output::writeAll(const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    std::uint64_t calls = 0;
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(m_fd, p, left);
        ++calls;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;  // EPIPE and every other error end the output
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    std::lock_guard lock(m_mutex);
    m_writeCalls += calls;
    return ok;
}

void Output::writerLoop() {
    GbkToUtf8 converter;
    std::string batch, out;
    std::vector<Segment> segments;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_writerIdle = true;
        m_wake.wait(lock, [&] { return !m_pending.empty() || m_stopping; });
        m_writerIdle = false;
        if (m_pending.empty()) break;  // stopping, and everything is written
        batch.swap(m_pending);
        segments.swap(m_segments);
        m_pending.clear();
        m_segments.clear();
        m_writing = true;
        lock.unlock();
        m_drained.notify_all();  // room for waiting producers

        out.clear();
        out.reserve(batch.size() + batch.size() / 2);
        std::size_t start = 0;
        for (const Segment& s : segments) {
            std::string_view piece(batch.data() + start, s.end - start);
            if (s.gbkLine) {
                // The pane line's own CR LF becomes LF; a line that a NUL cut
                // short, or that lacks it, still ends here.
                std::size_t used = converter.append(out, piece, true);
                if (used < piece.size() || !piece.ends_with("\r\n")) out.push_back('\n');
            } else {
                out.append(piece);
            }
            start = s.end;
        }
        bool ok = writeAll(out);
        segments.clear();
        if (batch.capacity() > (kHighWater << 1)) std::string().swap(batch);  // do not keep a 16 MiB frame's worth
        if (out.capacity() > (kHighWater << 2)) std::string().swap(out);

        lock.lock();
        m_writing = false;
        if (!ok && !m_broken) {
            m_broken = true;
            m_pending.clear();
            m_segments.clear();
            lock.unlock();
            m_drained.notify_all();
            if (m_onBroken) m_onBroken();
            lock.lock();
        } else {
            m_drained.notify_all();
        }
    }
    m_drained.notify_all();
}

}  // namespace tw::cli
