// What a script run did, step by step, for the test reports a front end
// writes (tidewell-cli --junit, --tap): every await with its text, its line,
// how long it waited and how it ended, and every error line. The runner
// records into it (ScriptHooks::report); it formats nothing.
//
// Thread safety: every member may be called from any thread. The runner
// records on its own thread; a report may be taken from another (steps())
// at any time, also while an await waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace tw {

/// One await, or one error line, of a script run.
struct ScriptStep {
    enum class Kind { Await, Error };
    enum class Outcome {
        Waiting,         // the await has not ended (yet)
        Matched,         // its text came
        TimedOut,        // its time passed first (exit code 3)
        ConnectionGone,  // the connection failed or closed first (exit code 4)
        Cancelled,       // the run was cut short (Ctrl-C, the output gone)
    };
    Kind kind = Kind::Await;
    /// The line's name as error lines give it ("script.tw:4", "-c", "-c:2",
    /// "stdin:3"); empty when the line has none.
    std::string where;
    /// Await: the awaited text (GBK). Error: what is wrong (UTF-8).
    std::string text;
    std::chrono::milliseconds timeout{};  // Await
    Outcome outcome = Outcome::Waiting;
    /// When the await began and ended (Error: when it was reported, twice).
    std::chrono::steady_clock::time_point started, ended;
    /// An await that ended otherwise than Matched: the last lines of the
    /// log pane at its end (GBK, without their CR LF, the oldest first),
    /// each cut to at most kLogLineBytes at a character boundary, with
    /// " ... (N bytes)" appended where one was cut.
    std::vector<Text> lastLog;
};

class ScriptReport {
public:
    /// Lines of the log kept with an await that did not match, at most, and
    /// the bytes of each of them.
    static constexpr std::size_t kLogLines = 20;
    static constexpr std::size_t kLogLineBytes = 1024;

    /// An await begins (pattern: GBK).
    void awaitStarted(std::string_view where, const Text& pattern, std::chrono::milliseconds timeout);
    /// The await begun last ends. logText: the log pane's text at that
    /// moment (or its tail; lines end in CR LF), of which the last lines are
    /// kept; empty for none.
    void awaitEnded(ScriptStep::Outcome outcome, std::string_view logText);
    /// An error line of the runner (UTF-8 message).
    void error(std::string_view where, std::string_view message);

    /// The steps so far, in the order they happened.
    std::vector<ScriptStep> steps() const;

    /// The last `count` lines of a log text (lines end in CR LF; a last line
    /// without one counts too), cut as ScriptStep::lastLog says.
    static std::vector<Text> lastLines(std::string_view logText, std::size_t count = kLogLines,
                                       std::size_t bytes = kLogLineBytes);

private:
    mutable std::mutex m_mutex;
    std::vector<ScriptStep> m_steps;
    std::size_t m_open = static_cast<std::size_t>(-1);  // the await that waits, if any
};

}  // namespace tw
