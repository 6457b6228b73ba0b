// The text of a log pane that keeps only its newest lines.
//
// Lines are appended whole. With a limit, the text is cut back (after a line
// end) to about `limit` bytes whenever it reaches twice that, so that each
// byte is moved about once; a line longer than the limit empties the text.
// Not thread-safe: the owner locks.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/text.h"

namespace tw {

class LogTail {
public:
    static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

    void setLimit(std::size_t bytes) {
        m_limit = bytes;
        if (m_text.size() > bytes) m_text.clear();
    }
    std::size_t limit() const { return m_limit; }

    void add(std::string_view line) {
        if (m_limit == kUnlimited) {
            m_text += line;
        } else if (line.size() > m_limit) {
            m_text.clear();  // a line longer than the tail is not kept
        } else {
            const std::size_t total = m_text.size() + line.size();
            if (total > m_limit && total - m_limit > m_limit) {
                std::size_t cut = m_text.find('\n', total - m_limit - 1);
                m_text.erase(0, cut == Text::npos ? m_text.size() : cut + 1);
            }
            m_text += line;
        }
    }

    /// Replaces the whole text (the pane set as a control); the limit is not
    /// applied to it.
    void assign(std::string_view text) { m_text.assign(text); }

    const Text& text() const { return m_text; }

private:
    std::size_t m_limit = kUnlimited;
    Text m_text;
};

}  // namespace tw
