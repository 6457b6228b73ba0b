#include "app/script_report.h"

namespace tw {

void ScriptReport::awaitStarted(std::string_view where, const Text& pattern, std::chrono::milliseconds timeout) {
    ScriptStep step;
    step.kind = ScriptStep::Kind::Await;
    step.where = where;
    step.text = pattern;
    step.timeout = timeout;
    step.started = step.ended = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    m_open = m_steps.size();
    m_steps.push_back(std::move(step));
}

void ScriptReport::awaitEnded(ScriptStep::Outcome outcome, std::string_view logText) {
    // Cut before the lock: the text may be a long tail.
    std::vector<Text> last = outcome == ScriptStep::Outcome::Matched ? std::vector<Text>{} : lastLines(logText);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    if (m_open >= m_steps.size()) return;
    ScriptStep& step = m_steps[m_open];
    step.outcome = outcome;
    step.ended = now;
    step.lastLog = std::move(last);
    m_open = static_cast<std::size_t>(-1);
}

void ScriptReport::error(std::string_view where, std::string_view message) {
    ScriptStep step;
    step.kind = ScriptStep::Kind::Error;
    step.where = where;
    step.text = message;
    step.started = step.ended = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    m_steps.push_back(std::move(step));
}

std::vector<ScriptStep> ScriptReport::steps() const {
    std::lock_guard lock(m_mutex);
    return m_steps;
}

std::vector<Text> ScriptReport::lastLines(std::string_view text, std::size_t count, std::size_t bytes) {
    // Back from the end, line by line: the text may be a MiB of tail.
    std::vector<std::string_view> found;
    if (text.empty() || count == 0) return {};
    std::size_t end = text.size();
    if (end >= 2 && text.substr(end - 2) == "\r\n") end -= 2;
    while (found.size() < count) {
        // The line ending at `end` starts after the CR LF before it.
        std::size_t start = 0;
        if (end >= 2) {
            const std::size_t crlf = text.rfind("\r\n", end - 2);
            if (crlf != std::string_view::npos) start = crlf + 2;
        }
        found.push_back(text.substr(start, end - start));
        if (start == 0) break;
        end = start - 2;
    }
    std::vector<Text> lines;
    lines.reserve(found.size());
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        const std::string_view line = *it;
        if (line.size() <= bytes) {
            lines.emplace_back(line);
            continue;
        }
        // At a character boundary: a two- or four-byte character is never cut.
        std::size_t cut = 0;
        while (cut < line.size()) {
            const std::size_t next = cut + characterLength(line, cut);
            if (next > bytes) break;
            cut = next;
        }
        lines.push_back(Text(line.substr(0, cut)) + " ... (" + std::to_string(line.size()) + " bytes)");
    }
    return lines;
}

}  // namespace tw
