#include "cli/output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "core/text.h"
#include "cli/cache_lines.h"

namespace tw::cli {

namespace {

// Gives a buffer's memory back when a huge line made it much larger than
// the writes it usually holds.
void releaseIfLarge(std::string& out) {
    if (out.capacity() > 4 * kSpillBytes)
        std::string().swap(out);
    else
        out.clear();
}

}  // namespace

// Helpers that a long line's conversion takes: on a machine of a few cores
// one (the receive path, whose thread and helper are busy in a flood too,
// needs two), on a larger one up to kHelpers.
std::size_t LogLineConverter::helpers() {
    static const std::size_t count = std::clamp(std::thread::hardware_concurrency(), 4u, 3u + unsigned{kHelpers}) - 3;
    return count;
}

// Converts text[used..] to the terminal's form (core/text.h:
// appendGbkAsTerminalUtf8) in parts, each handed to the spill once out
// holds a part's worth, then ends the line. A long text goes in rounds of
// half a part's worth (the helpers' forms, held until the first piece is
// out, stay small beside a huge frame's lines): the helpers convert the
// pieces after the first one while this thread converts the first, and the
// forms are handed on in order. The first piece is the larger: the
// helpers, which start a moment later, are then done when it is. A text of
// printable ASCII (a hex line) is copied faster than a second thread wakes:
// it is converted here alone. Without the helpers, a flood through
// tidewell-cli takes (bench/cli/compare_builds.py, 15 and 11 runs, with one
// helper): 1,000 x 256 KiB random binary 1.20x the time, 5 x 16 MiB random
// binary 1.10x; with three helpers against one, 0.70x and 0.95x.
void LogLineConverter::convertRest(std::string& out, std::string_view text, std::size_t used, const Spill& spill) {
    // Converts text[used..end) here; false at a NUL, where the line ends.
    const auto convertFront = [&](std::size_t end) {
        while (used < end) {
            used += appendGbkAsTerminalUtf8(out, text.substr(used, end - used), LineBreaks::Marked, kSpillBytes);
            if (used < end && text[used] == '\0') return false;
            if (spill && out.size() >= kSpillBytes) spill(out);
        }
        return true;
    };
    bool more = true;
    bool inPieces = false;
    while (more && text.size() - used >= kPiecedText && costsMoreThanACopy(text.substr(used))) {
        const std::size_t round = std::min(kSpillBytes / 2, text.size() - used);
        const std::size_t count = std::min(helpers(), round / (kPiecedText / 2) - 1);
        // Pieces: the owner's first, a bit larger (the helpers start a
        // moment later), then one per helper, up to the round's end.
        const std::size_t share = round / (count + 1);
        std::size_t roundEnd = text.size();
        if (used + round < text.size()) {
            roundEnd = gbkCutPoint(text, used + round);
            if (roundEnd == std::string_view::npos) roundEnd = text.size();
        }
        std::size_t cuts[kHelpers + 1];
        cuts[0] = gbkCutPoint(text, used + share + share / 8);
        if (cuts[0] == std::string_view::npos || cuts[0] >= roundEnd) break;
        std::size_t parts = 1;
        while (parts < count) {
            const std::size_t cut = gbkCutPoint(text, cuts[parts - 1] + share);
            if (cut == std::string_view::npos || cut >= roundEnd) break;
            cuts[parts++] = cut;
        }
        cuts[parts] = roundEnd;
        for (std::size_t k = 0; k < parts; ++k) {
            Help& h = m_help[k];
            h.thread.run([&h, piece = text.substr(cuts[k], cuts[k + 1] - cuts[k])] {
                h.form.clear();
                h.used = appendGbkAsTerminalUtf8(h.form, piece, LineBreaks::Marked);
            });
        }
        inPieces = true;
        more = convertFront(cuts[0]);
        for (std::size_t k = 0; k < parts; ++k) {
            Help& h = m_help[k];
            h.thread.wait();
            if (!more) continue;  // past the line's end
            if (spill) {
                if (!out.empty()) spill(out);
                spill(h.form);
            } else {
                out += h.form;
            }
            more = h.used == cuts[k + 1] - cuts[k];
        }
        used = cuts[parts];
    }
    if (inPieces)
        for (Help& h : m_help) releaseIfLarge(h.form);
    if (more) convertFront(text.size());
    out.push_back('\n');
}

// The head ends on an ASCII byte that is no digit (nor CR, nor NUL) after
// the last byte 80 or above: no character reaches past it (the one that
// byte belongs to ends at most one byte later), and every character in the
// head is told by the bytes in it (core/text.h: characterLength), so it
// converts alike in every line that starts with it. A line that ends
// before such a byte is a head as a whole (a flood's event lines), taken
// again only for the same line.
std::size_t LogLineConverter::headLength(std::string_view line, bool& whole) {
    const std::size_t span = std::min(line.size(), kHeadSpan);
    std::size_t last = std::string_view::npos;  // the last byte 80 or above in the span
    for (std::size_t i = 0; i < span; ++i) {
        const auto b = static_cast<unsigned char>(line[i]);
        if (b == 0) return 0;
        if (b >= 0x80) last = i;
    }
    if (last == std::string_view::npos) return 0;  // all ASCII: nothing to gain
    std::size_t end = last + 1;
    for (; end < line.size() && end < 2 * kHeadSpan; ++end) {
        const auto b = static_cast<unsigned char>(line[end]);
        if (b == 0 || b >= 0x80) return 0;
        if ((b < '0' || b > '9') && b != '\r') break;
    }
    if (end >= 2 * kHeadSpan) return 0;
    whole = end >= line.size();
    return whole ? line.size() : end + 1;
}

void LogLineConverter::append(std::string& out, std::string_view line, const Spill& spill) {
    // The pane's own line end becomes the one LF; every other break is the
    // text's (as core/log.h: appendTerminalLogLine).
    if (line.ends_with("\r\n")) line.remove_suffix(2);
    std::size_t used = 0;
    for (const Head& head : m_heads) {
        if (!head.gbk.empty() && (head.whole ? line == head.gbk : line.starts_with(head.gbk))) {
            out += head.utf8;
            used = head.gbk.size();
            break;
        }
    }
    if (used == 0) {
        bool whole = false;
        if (const std::size_t length = headLength(line, whole)) {
            Head& head = m_heads[m_next++ % std::size(m_heads)];
            head.gbk.assign(line.substr(0, length));
            head.whole = whole;
            head.utf8.clear();
            appendGbkAsTerminalUtf8(head.utf8, head.gbk, LineBreaks::Marked);
            out += head.utf8;
            used = length;
        }
    }
    convertRest(out, line, used, spill);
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
    const Spill spill = [&](std::string& part) {
        ok = ok && writeAll(part);
        part.clear();
    };
    m_out.clear();
    if (m_beforeWrite) m_beforeWrite();
    m_converter.append(m_out, line, spill);
    if (!m_out.empty()) spill(m_out);
    if (m_afterWrite) m_afterWrite();
    releaseIfLarge(m_out);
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

void Output::readerGone() {
    std::unique_lock lock(m_mutex);
    markBroken(lock);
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

void Output::setWriteFrame(std::function<void()> before, std::function<void()> after) {
    m_beforeWrite = std::move(before);
    m_afterWrite = std::move(after);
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
    std::string& out = m_out;  // ours while m_writing is set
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
        const Spill spill = [&](std::string& part) {
            ok = ok && writeAll(part);
            part.clear();
        };
        if (m_beforeWrite) m_beforeWrite();
        std::size_t start = 0;
        for (const Segment& s : segments) {
            std::string_view piece(batch.data() + start, s.end - start);
            if (s.kind == Kind::Line)
                m_converter.append(out, piece, spill);
            else if (s.kind == Kind::Text)
                out.append(piece.data(), piece.size());
            start = s.end;
            if (out.size() >= kWriteChunk) spill(out);
        }
        if (!out.empty()) spill(out);
        if (m_afterWrite) m_afterWrite();
        // Do not keep a huge frame's worth of memory once it is written.
        if (batch.capacity() > 2 * kHighWater) {
            std::string().swap(batch);
        } else {
            // Producers fill this buffer next (see cli/cache_lines.h).
            evictFromCaches(batch.data(), batch.size());
            evictFromCaches(segments.data(), segments.size() * sizeof(Segment));
        }
        segments.clear();
        releaseIfLarge(out);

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
