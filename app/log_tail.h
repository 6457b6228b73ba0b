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

#include "app/text.h"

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
        if (m_blocks.empty() || m_blocks.back().size() + line.size() > std::max(block, m_blocks.back().capacity())) {
            Text fresh;
            if (!m_spare.empty() && line.size() <= block) fresh.swap(m_spare);
            fresh.clear();
            fresh.reserve(std::max(block, line.size()));
            m_blocks.push_back(std::move(fresh));
        }
        m_blocks.back() += line;
        m_size += line.size();
        while (!m_blocks.empty() && m_size - m_blocks.front().size() >= m_limit) {
            m_size -= m_blocks.front().size();
            // One dropped block is kept for reuse: no allocation per block.
            if (m_blocks.front().capacity() <= block) m_spare.swap(m_blocks.front());
            m_blocks.pop_front();
        }
    }

    /// Replaces the whole text (the pane set as a control); the limit is not
    /// applied to it.
    void assign(std::string_view text) {
        clear();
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
