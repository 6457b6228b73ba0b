#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "core/ascii_scan.h"
#include "core/text.h"
#include "cli/cache_lines.h"

namespace tw::cli {

namespace {

// The full-width colon (GBK A3 BA) and two spaces that end a line's time.
constexpr std::string_view kSeparator = "\xA3\xBA  ";
// How far into a line the separator is looked for.
constexpr std::size_t kPrefixSearch = 64;

// Whether the n bytes at a and at b are the same; reads nothing outside
// them. Inline for the short lengths of a time prefix or a line's head,
// where a call to memcmp costs more than the comparison.
inline bool sameBytes(const char* a, const char* b, std::size_t n) {
#if defined(__SSE2__)
    if (n >= 16) {
        const auto block = [&](std::size_t i) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
        };
        for (std::size_t i = 0; i + 16 < n; i += 16)
            if (!block(i)) return false;
        return block(n - 16);  // the last 16, overlapping the block before
    }
#endif
    if (n >= 8) {
        std::uint64_t x0, y0, x1, y1;
        std::memcpy(&x0, a, 8);
        std::memcpy(&y0, b, 8);
        std::memcpy(&x1, a + n - 8, 8);
        std::memcpy(&y1, b + n - 8, 8);
        return x0 == y0 && x1 == y1;
    }
    return std::memcmp(a, b, n) == 0;
}

// Appends n bytes from src, which may be read up to n rounded up to 16 (a
// buffer of ours padded for it): whole blocks instead of a copy of any
// length, which for these short copies is slow.
inline void appendPadded(ByteSink& out, const char* src, std::size_t n) {
    char* w = out.reserve(n + 16);
#if defined(__SSE2__)
    for (std::size_t i = 0; i < n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
#else
    std::memcpy(w, src, n);
#endif
    out.commit(w + n);
}

std::size_t codePoints(const std::string& utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

GbkToUtf8::GbkToUtf8() : m_pairs(static_cast<Entry*>(std::calloc(126 * 256, sizeof(Entry)))) {
    if (!m_pairs) throw std::bad_alloc();
}

void GbkToUtf8::fillPair(Entry& e, unsigned char trail, std::string_view two) {
    {
        // Two-byte forms have trail bytes from 0x40 up; below that (NUL
        // included) the lead byte stands alone, as in tw::gbkToUtf8.
        std::string u = trail >= 0x40 ? gbkToUtf8(two) : std::string();
        if (codePoints(u) == 1 && u.size() <= 3) {
            e.bytes = 0;
            std::memcpy(&e.bytes, u.data(), u.size());
            e.length = static_cast<std::uint8_t>(u.size());
        } else {
            e.length = kNotAPair;
        }
    }
}

void GbkToUtf8::fillSingle(Entry& e, unsigned char b) {
    {
        char c = static_cast<char>(b);
        std::string u = gbkToUtf8(std::string_view(&c, 1));
        e.bytes = 0;
        std::memcpy(&e.bytes, u.data(), std::min<std::size_t>(u.size(), 3));
        e.length = static_cast<std::uint8_t>(std::min<std::size_t>(u.size(), 3));
    }
}

// Converts the run of non-ASCII bytes at i (at most 64 input bytes at a
// time, written through a pointer); returns where it stopped.
std::size_t GbkToUtf8::appendNonAscii(ByteSink& out, std::string_view in, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    while (i < n && p[i] >= 0x80) {
        const std::size_t stop = std::min(n, i + 64);
        // Every input byte gives at most 3 output bytes; +4 for the last
        // pair reaching past `stop` and the 4-byte store.
        char* w = out.reserve(3 * (stop - i) + 8);
        while (i < stop && p[i] >= 0x80) {
            const unsigned char b = p[i];
            if (b >= 0x81 && b <= 0xFE && i + 1 < n) {
                const Entry& e = pair(b, p[i + 1], in.substr(i, 2));
                if (e.length != kNotAPair) {
                    std::memcpy(w, &e.bytes, 4);
                    w += e.length;
                    i += 2;
                    continue;
                }
            }
            const Entry& e = single(b);
            std::memcpy(w, &e.bytes, 4);
            w += e.length;
            ++i;
        }
        out.commit(w);
    }
    return i;
}

std::size_t GbkToUtf8::append(ByteSink& out, std::string_view in, bool crlfToLf, const Spill& spill) {
    const char* p = in.data();
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        // Here i is at a character boundary: a long line may go out in parts.
        if (spill && out.size() >= kSpillBytes) spill(out);
        std::size_t j = asciiRunEnd(p, i, std::min(n, i + kSpillBytes));
        // A CR LF pair stays in one part.
        if (crlfToLf && j < n && j > i + 1 && p[j - 1] == '\r') --j;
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
        i = appendNonAscii(out, in, i);
    }
    return n;
}

std::size_t GbkToUtf8::append(std::string& out, std::string_view in, bool crlfToLf) {
    ByteSink sink;
    std::size_t used = append(sink, in, crlfToLf);
    out.append(sink.view());
    return used;
}

void GbkToUtf8::appendLogLine(ByteSink& out, std::string_view line, const Spill& spill) {
    std::string_view rest = line;
    if (!m_prefixGbk.empty() && line.size() >= m_prefixGbk.size() &&
        sameBytes(line.data(), m_prefixGbk.data(), m_prefixGbk.size())) {
        appendPadded(out, m_prefixUtf8.data(), m_prefixUtf8Length);
        rest.remove_prefix(m_prefixGbk.size());
    } else {
        std::size_t sep = line.substr(0, kPrefixSearch).find(kSeparator);
        if (sep != std::string_view::npos) {
            std::string_view prefix = line.substr(0, sep + kSeparator.size());
            if (prefix.find('\0') == std::string_view::npos) {
                m_prefixGbk.assign(prefix);
                m_prefixUtf8.clear();
                append(m_prefixUtf8, prefix);
                m_prefixUtf8Length = m_prefixUtf8.size();
                m_prefixUtf8.resize(m_prefixUtf8Length + 16);  // the padding appendPadded reads
                out.append(m_prefixUtf8.data(), m_prefixUtf8Length);
                rest.remove_prefix(prefix.size());
            }
        }
    }
    std::size_t used = rest.size() <= kShortLine ? appendText(out, rest) : append(out, rest, true, spill);
    // The pane line's own CR LF became LF; a line that a NUL cut short, or
    // that lacks it, still ends here.
    if (used < rest.size() || !rest.ends_with("\r\n")) out.push_back('\n');
}

std::size_t GbkToUtf8::headLength(const unsigned char* p, std::size_t n) {
    const std::size_t span = std::min(n, kHeadSpan);
    std::size_t last = span;  // the last byte >= 0x80 in the span
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= span; i += 16) {
        const unsigned high =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
        if (high != 0) last = i + 31 - static_cast<std::size_t>(__builtin_clz(high));
    }
#endif
    for (; i < span; ++i)
        if (p[i] >= 0x80) last = i;
    if (last == span) return 0;
    // The byte after it ends the head too: it may be that character's
    // trail. Past it, the parse of the whole text starts afresh, as it does
    // at the end of the head alone, unless that byte is a NUL (which ends
    // the text), the CR of a CR LF pair (which goes along), or itself not
    // ASCII (then past the span, and the character it starts may reach
    // further still).
    std::size_t head = last + 1;
    if (head < n) {
        if (p[head] == '\0' || p[head] >= 0x80) return 0;
        head += p[head] == '\r' && head + 1 < n && p[head + 1] == '\n' ? 2 : 1;
    }
    return head;
}

// appendShort() through the heads converted before.
std::size_t GbkToUtf8::appendText(ByteSink& out, std::string_view in) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t head = headLength(p, in.size());
    if (head == 0) return appendShort(out, in);
    // The slot: from the head's length and its first and last 8 bytes
    // (loads of a fixed size: bytes gathered one by one would stall the
    // load that reads them back).
    std::uint64_t first = 0, end = 0;
    if (head >= 8) {
        std::memcpy(&first, p, 8);
        std::memcpy(&end, p + head - 8, 8);
    } else {
        for (std::size_t k = 0; k < head; ++k) first |= std::uint64_t{p[k]} << (8 * k);
    }
    const std::uint64_t hash = (first ^ (end * 0x9E3779B97F4A7C15ull) ^ head) * 0xBF58476D1CE4E5B9ull;
    Head& h = m_heads[hash >> 61];
    static_assert(kHeadSlots == 8);
    if (h.gbkLength == head && sameBytes(h.gbk, in.data(), head)) {
        appendPadded(out, h.utf8, h.utf8Length);
    } else {
        const std::size_t before = out.size();
        const std::size_t used = appendShort(out, in.substr(0, head));
        if (used < head) return used;  // a NUL in the head ends the text
        const std::string_view utf8 = out.view().substr(before);
        h.gbkLength = static_cast<std::uint8_t>(head);
        std::memcpy(h.gbk, p, head);
        h.utf8Length = static_cast<std::uint8_t>(utf8.size());
        std::memcpy(h.utf8, utf8.data(), utf8.size());
    }
    return head == in.size() ? head : head + appendShort(out, in.substr(head));
}

// append(out, in, true) for a text of at most kShortLine bytes, in one pass
// written through a pointer: most log lines are short, and there the calls
// per run of the general loop cost more than the bytes.
std::size_t GbkToUtf8::appendShort(ByteSink& out, std::string_view in) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    // At most 3 output bytes per input byte, +16 for the last block copy
    // and the 4-byte table stores.
    char* w = out.reserve(3 * n + 16);
    Entry* const pairs = m_pairs.get();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            // A run of plain ASCII (no NUL, no CR) is copied in blocks, each
            // whole; the first byte that is not plain ends what counts.
#if defined(__SSE2__)
            if (i + 16 <= n) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
                const unsigned special = static_cast<unsigned>(
                    _mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) |
                    _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
                const unsigned plain = special == 0 ? 16u : static_cast<unsigned>(__builtin_ctz(special));
                w += plain, i += plain;
                if (plain != 0) continue;
            } else
#endif
            if (i + 8 <= n) {
                std::uint64_t v;
                std::memcpy(&v, p + i, 8);
                std::memcpy(w, &v, 8);
                // High bits of the bytes that are high, zero or CR.
                const std::uint64_t cr = v ^ (kLowBits * '\r');
                const std::uint64_t special =
                    (v | ((v - kLowBits) & ~v) | ((cr - kLowBits) & ~cr)) & kHighBits;
                const unsigned plain = special == 0 ? 8u : static_cast<unsigned>(__builtin_ctzll(special)) / 8;
                w += plain, i += plain;
                if (plain != 0) continue;
            }
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            if (b == 0) break;
            if (b == '\r' && i + 1 < n && p[i + 1] == '\n') {
                *w++ = '\n';
                i += 2;
            } else {
                *w++ = static_cast<char>(b);
                ++i;
            }
            continue;
        }
        // The entry is read into a local before anything is written: a store
        // through w could alias the table, and would make the compiler read
        // the table's address again for every character.
        if (b >= 0x81 && b <= 0xFE && i + 1 < n) {
            Entry* slot = pairs + (b - 0x81) * 256 + p[i + 1];
            if (slot->length == 0) [[unlikely]]
                fillPair(*slot, p[i + 1], in.substr(i, 2));
            const Entry e = *slot;
            if (e.length != kNotAPair) {
                std::memcpy(w, &e.bytes, 4);
                w += e.length;
                i += 2;
                continue;
            }
        }
        const Entry e = single(b);
        std::memcpy(w, &e.bytes, 4);
        w += e.length;
        ++i;
    }
    out.commit(w);
    return i;
}

Output::Output(int fd, std::function<void()> onBroken) : m_fd(fd), m_onBroken(std::move(onBroken)) {
    // Room for a flood's batches from the start: growing by doubling would
    // copy each batch over into fresh pages several times.
    m_pending.reserve(kReservedBatch);
    m_writer = std::thread([this] { writerLoop(); });
}

Output::~Output() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // The writer's pause after a write ends at once.
    m_stopAsked.store(true, std::memory_order_release);
    m_wake.notify_one();
    m_writer.join();
}

void Output::push(std::string_view bytes, Kind kind) {
    const bool gbkLine = kind == Kind::Line;
    std::unique_lock lock(m_mutex);
    if (m_broken) return;
    if (gbkLine && bytes.size() >= kDirectLine) {
        writeDirect(lock, bytes);
        return;
    }
    if (!m_pending.empty() && m_pending.size() + bytes.size() > kHighWater) {
        m_drained.wait(lock, [&] { return m_broken || m_pending.size() + bytes.size() <= kHighWater || m_pending.empty(); });
        if (m_broken) return;
    }
    const bool wasEmpty = m_pending.empty();
    m_pending.append(bytes);
    if (wasEmpty) m_hasPending.store(true, std::memory_order_release);
    if (kind == Kind::Text && !m_segments.empty() && m_segments.back().kind == Kind::Text)
        m_segments.back().end = m_pending.size();
    else
        m_segments.push_back({m_pending.size(), kind});
    // Only an idle writer needs waking; a busy one comes back for more.
    const bool wake = wasEmpty && m_writerIdle;
    lock.unlock();
    if (wake) m_wake.notify_one();
}

// A line of a huge frame (a 16 MiB binary frame makes a 32 MiB hex line):
// copying it into the pending buffer would cost the producer more than
// converting it, and double the memory. Once everything before it is
// written, the producer converts and writes it itself, holding the lock so
// that nothing else is written meanwhile.
void Output::writeDirect(std::unique_lock<BriefMutex>& lock, std::string_view line) {
    m_drained.wait(lock, [&] { return m_broken || (m_pending.empty() && !m_writing); });
    if (m_broken) return;
    // The writer's converter and buffer are ours now; the writer waits for
    // m_writing to clear before it takes a batch. Later lines may gather
    // meanwhile: they go after this one.
    m_writing = true;
    lock.unlock();
    {
        const std::vector<Segment> one = {{line.size(), Kind::Line}};
        passOn(line, one);
    }
    bool ok = true;
    const GbkToUtf8::Spill spill = [&](ByteSink& part) {
        ok = ok && writeAll(part.view());
        part.clear();
    };
    m_out.clear();
    m_converter.appendLogLine(m_out, line, spill);
    if (!m_out.empty()) spill(m_out);
    m_out.shrinkTo(4 * GbkToUtf8::kSpillBytes);
    lock.lock();
    m_writing = false;
    if (!ok) {
        markBroken(lock);
        return;
    }
    lock.unlock();
    m_drained.notify_all();
    m_wake.notify_one();
}

void Output::markBroken(std::unique_lock<BriefMutex>& lock) {
    if (m_broken) return;
    m_broken = true;
    m_pending.clear();
    m_segments.clear();
    m_hasPending.store(false, std::memory_order_relaxed);
    lock.unlock();
    m_drained.notify_all();
    if (m_onBroken) m_onBroken();
}

void Output::logLine(std::string_view gbkLine) { push(gbkLine, Kind::Line); }

void Output::logLines(const std::string* const* lines, std::size_t count) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += lines[i]->size();
    // Huge lines, or a batch that would have to wait for room, take the
    // line-by-line way.
    if (count == 1 || total >= kDirectLine) {
        for (std::size_t i = 0; i < count; ++i) push(*lines[i], Kind::Line);
        return;
    }
    std::unique_lock lock(m_mutex);
    if (m_broken) return;
    if (!m_pending.empty() && m_pending.size() + total > kHighWater) {
        lock.unlock();
        for (std::size_t i = 0; i < count; ++i) push(*lines[i], Kind::Line);
        return;
    }
    const bool wasEmpty = m_pending.empty();
    for (std::size_t i = 0; i < count; ++i) {
        m_pending.append(*lines[i]);
        m_segments.push_back({m_pending.size(), Kind::Line});
    }
    if (wasEmpty) m_hasPending.store(true, std::memory_order_release);
    const bool wake = wasEmpty && m_writerIdle;
    lock.unlock();
    if (wake) m_wake.notify_one();
}

void Output::text(std::string_view utf8) { push(utf8, Kind::Text); }

void Output::setTailLimit(std::size_t bytes) {
    std::lock_guard tailLock(m_tailMutex);
    m_tail.setLimit(bytes);
    m_keepTail.store(bytes > 0, std::memory_order_relaxed);
}

void Output::setTail(std::string_view gbkText) {
    if (!m_keepTail.load(std::memory_order_relaxed)) return;
    // One byte ahead of the text, so that an empty text is pending too (the
    // writer looks only for pending bytes).
    std::string marked(1, '\0');
    marked.append(gbkText);
    push(marked, Kind::TailSet);
}

std::string Output::tail() {
    flush();
    std::lock_guard tailLock(m_tailMutex);
    return m_tail.text();
}

void Output::setLineWatch(LineWatch watch) {
    std::lock_guard tailLock(m_tailMutex);
    m_watchLines.store(static_cast<bool>(watch), std::memory_order_relaxed);
    m_lineWatch = std::move(watch);
}

void Output::waitForLineWatch() { std::lock_guard tailLock(m_tailMutex); }

void Output::passOn(std::string_view batch, const std::vector<Segment>& segments) {
    const bool keep = m_keepTail.load(std::memory_order_relaxed);
    if (!keep && !m_watchLines.load(std::memory_order_relaxed)) return;
    std::lock_guard tailLock(m_tailMutex);
    std::string_view lines[64];
    std::size_t pending = 0;
    std::size_t start = 0;
    for (std::size_t k = 0; k < segments.size();) {
        if (segments[k].kind != Kind::Line) {
            if (segments[k].kind == Kind::TailSet && keep)
                m_tail.assign(batch.substr(start + 1, segments[k].end - start - 1));
            start = segments[k++].end;
            continue;
        }
        // A run of lines: one copy per block of the tail.
        std::size_t e = k + 1;
        while (e < segments.size() && segments[e].kind == Kind::Line) ++e;
        if (keep)
            m_tail.addLines(batch.data() + start, e - k, [&](std::size_t i) { return segments[k + i].end - start; });
        if (m_lineWatch) {
            for (std::size_t i = k, from = start; i < e; from = segments[i++].end) {
                lines[pending++] = batch.substr(from, segments[i].end - from);
                if (pending == std::size(lines)) m_lineWatch(lines, std::exchange(pending, 0));
            }
        }
        start = segments[e - 1].end;
        k = e;
    }
    if (pending > 0) m_lineWatch(lines, pending);
}

void Output::flush() {
    std::unique_lock lock(m_mutex);
    m_drained.wait(lock, [&] { return m_broken || (m_pending.empty() && !m_writing); });
}

bool Output::broken() const {
    std::lock_guard lock(m_mutex);
    return m_broken;
}

std::uint64_t Output::writeCalls() const { return m_writeCalls.load(std::memory_order_relaxed); }

bool Output::writeAll(std::string_view bytes) {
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
    m_writeCalls.fetch_add(calls, std::memory_order_relaxed);
    return ok;
}

void Output::writerLoop() {
    using namespace std::chrono_literals;
    std::string batch;
    batch.reserve(kReservedBatch);
    ByteSink& out = m_out;  // ours while m_writing is set
    GbkToUtf8& converter = m_converter;
    std::vector<Segment> segments;
    bool justWoken = true;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!justWoken) {
            // After a write, pause briefly before the next batch and look a
            // few times more before sleeping on the condition. In a flood
            // the lines of the pause make one batch: every batch makes the
            // pending buffer and its lock change cores, which costs the
            // producing thread far more than the lines themselves, and
            // producers need not wake us line by line. A lone line waits
            // at most one pause. The looks need no lock (a locked look
            // would make producers' unlocks go through the kernel).
            lock.unlock();
            std::this_thread::sleep_for(kPollSleep);
            for (int round = 0; round < kPollRounds && !m_hasPending.load(std::memory_order_acquire) &&
                                !m_stopAsked.load(std::memory_order_acquire);
                 ++round)
                std::this_thread::sleep_for(kPollSleep);
            lock.lock();
        }
        justWoken = false;
        // A producer writing a huge line itself has the writing role.
        if (m_writing) m_drained.wait(lock, [&] { return !m_writing || m_broken; });
        if (m_pending.empty() && !m_stopping) {
            m_writerIdle = true;
            m_wake.wait(lock, [&] { return (!m_pending.empty() && !m_writing) || m_stopping; });
            m_writerIdle = false;
            justWoken = true;
            if (m_writing) m_drained.wait(lock, [&] { return !m_writing || m_broken; });
        }
        if (m_pending.empty()) break;  // stopping, and everything is written
        batch.swap(m_pending);
        segments.swap(m_segments);
        m_pending.clear();
        m_segments.clear();
        m_hasPending.store(false, std::memory_order_relaxed);
        m_writing = true;
        lock.unlock();
        m_drained.notify_all();  // room for waiting producers

        passOn(batch, segments);
        out.clear();
        bool ok = true;
        // Long lines go out in parts, so that the converted copy of a
        // 32 MiB hex line never exists whole.
        const GbkToUtf8::Spill spill = [&](ByteSink& part) {
            ok = ok && writeAll(part.view());
            part.clear();
        };
        std::size_t start = 0;
        for (const Segment& s : segments) {
            std::string_view piece(batch.data() + start, s.end - start);
            if (s.kind == Kind::Line)
                converter.appendLogLine(out, piece, spill);
            else if (s.kind == Kind::Text)
                out.append(piece.data(), piece.size());
            start = s.end;
            if (out.size() >= kWriteChunk) spill(out);
        }
        if (!out.empty()) spill(out);
        // Do not keep a huge frame's worth of memory once it is written.
        if (batch.capacity() > 2 * kHighWater) {
            std::string().swap(batch);
        } else {
            // Producers fill this buffer next (see cli/cache_lines.h).
            evictFromCaches(batch.data(), batch.size());
            evictFromCaches(segments.data(), segments.size() * sizeof(Segment));
        }
        segments.clear();
        out.shrinkTo(4 * GbkToUtf8::kSpillBytes);

        lock.lock();
        m_writing = false;
        if (!ok && !m_broken) {
            markBroken(lock);
            lock.lock();
        } else {
            m_drained.notify_all();
        }
    }
    m_drained.notify_all();
}

}  // namespace tw::cli
