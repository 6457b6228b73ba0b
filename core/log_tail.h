// The text of a log pane that keeps only its newest lines.
//
// Lines are appended whole. With a limit, the lines are kept in blocks of
// about an eighth of it, and the oldest blocks go as long as at least
// `limit` bytes remain: the text is then between `limit` and `limit` plus
// a block, it starts at a line's start, and no byte is ever moved once
// stored (a flood of lines costs one copy each). A line longer than the
// limit empties the text. Not thread-safe: the owner locks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string_view>

#include "core/text.h"

namespace tw {

class LogTail {
public:
    static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

    void setLimit(std::size_t bytes) {
        const Text kept = text();
        clear();
        m_limit = bytes;
        if (kept.size() <= bytes) assign(kept);
    }
    std::size_t limit() const { return m_limit; }

    void add(std::string_view line) {
        if (m_limit == kUnlimited) {
            m_text += line;
            return;
        }
        if (line.size() > m_limit) {
            // A line longer than the tail is not kept (with no room at all,
            // nothing is: a front end that keeps its own tail).
            if (m_size > 0) clear();
            return;
        }
        const std::size_t block = m_limit / 8 + 1;
        if (m_blocks.empty() || m_blocks.back().size() + line.size() > std::max(block, m_blocks.back().capacity()))
            openBlock(line.size(), block);
        m_blocks.back() += line;
        m_size += line.size();
        dropOldBlocks();
    }

    /// Adds `count` lines that lie back to back from `data`, line i ending
    /// endOf(i) bytes after data: the same as add() for each in turn, with
    /// one copy for all the lines that go into one block.
    template <class EndOf>
    void addLines(const char* data, std::size_t count, EndOf endOf) {
        if (count == 0) return;
        if (m_limit == kUnlimited) {
            m_text.append(data, endOf(count - 1));
            return;
        }
        const std::size_t block = m_limit / 8 + 1;
        std::size_t start = 0;
        for (std::size_t i = 0; i < count;) {
            std::size_t end = endOf(i);
            if (end - start > m_limit) {
                add(std::string_view(data + start, end - start));
                start = end;
                ++i;
                continue;
            }
            if (m_blocks.empty() || m_blocks.back().size() + (end - start) > std::max(block, m_blocks.back().capacity()))
                openBlock(end - start, block);
            // The lines after it that add() would put into the same block:
            // while they fit without the block growing.
            Text& b = m_blocks.back();
            const std::size_t room = std::max(block, b.capacity()) - b.size();
            for (++i; i < count; ++i) {
                const std::size_t next = endOf(i);
                if (next - start > room || next - end > m_limit) break;
                end = next;
            }
            b.append(data + start, end - start);
            m_size += end - start;
            start = end;
            dropOldBlocks();
        }
    }

    /// Replaces the whole text (the pane set as a control); the limit is not
    /// applied to it.
    void assign(std::string_view text) {
        clear();
        // Set (cleared) by hand: the memory of the old text goes back.
        Text().swap(m_spare);
        m_text.shrink_to_fit();
        if (m_limit == kUnlimited) {
            m_text.assign(text);
        } else if (!text.empty()) {
            m_blocks.emplace_back(text);
            m_size = text.size();
        }
    }

    Text text() const {
        if (m_limit == kUnlimited) return m_text;
        Text out;
        out.reserve(m_size);
        for (const Text& b : m_blocks) out += b;
        return out;
    }

private:
    // A new last block, for a line of `first` bytes first.
    void openBlock(std::size_t first, std::size_t block) {
        Text fresh;
        if (!m_spare.empty() && first <= block) fresh.swap(m_spare);
        fresh.clear();
        fresh.reserve(std::max(block, first));
        m_blocks.push_back(std::move(fresh));
    }
    void dropOldBlocks() {
        const std::size_t block = m_limit / 8 + 1;
        while (!m_blocks.empty() && m_size - m_blocks.front().size() >= m_limit) {
            m_size -= m_blocks.front().size();
            // One dropped block is kept for reuse: no allocation per block.
            if (m_blocks.front().capacity() <= block) m_spare.swap(m_blocks.front());
            m_blocks.pop_front();
        }
    }
    void clear() {
        m_text.clear();
        m_blocks.clear();
        m_size = 0;
    }

    std::size_t m_limit = kUnlimited;
    Text m_text;                // unlimited: the whole text
    std::deque<Text> m_blocks;  // limited: the kept lines, oldest first
    std::size_t m_size = 0;     // bytes in m_blocks
    Text m_spare;
};

}  // namespace tw
