// What standard output shows besides the log pane's lines (--output, --pretty,
// --no-pings, --pings, --raw): the messages alone, or one JSON object per
// event, both written from the connection's events (ws/events.h), each from
// the payload's own bytes; and the log lines with pings left out or JSON
// indented.
//
// Thread safety: the events come on the threads ws/diagnostics.h names; a
// received message is gathered on the client's worker thread only, every
// other call builds its line alone and hands it to the Output in one call,
// so lines never interleave. noteDiagnostic() may be called from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "cli/output.h"
#include "core/controls.h"
#include "ws/diagnostics.h"

namespace tw::cli {

/// A text that is a JSON object or array, indented by two spaces (by the
/// JSON library); false, and `out` untouched, for anything else (invalid
/// JSON, a scalar, nesting deeper than the writer should recurse).
bool prettyJson(std::string_view utf8, std::string& out);

/// Appends UTF-8 text for a terminal: controls escaped as the log output
/// escapes them (core/text.h), a NUL as \x00, line breaks (LF, CR LF) kept.
void appendTerminalText(std::string& out, std::string_view utf8);

/// --output messages and --output jsonl.
class EventOutput final : public ws::ConnectionObserver {
public:
    /// `escape`: texts for a terminal (appendTerminalText), else as they came.
    EventOutput(Output& out, const OutputOptions& options, bool escape);
    EventOutput(const EventOutput&) = delete;
    EventOutput& operator=(const EventOutput&) = delete;

    /// The line the front end printed on standard error, the words of the
    /// failure told next (the diagnostics print a failure's line first).
    void noteDiagnostic(const std::string& line);
    /// Follows the front end's diagnostics for the failures, which the
    /// session tells it alone: each becomes an error event.
    ws::ConnectionObserver& failureFollower() { return m_failures; }

    void connected() override;
    void upgradeAnswer(const ws::UpgradeAnswer& answer) override;
    void upgraded(const std::string& protocol) override;
    void frameReceived(const ws::ReceivedFrame& frame) override;
    void serverClosed(const ws::CloseFrame& frame) override;
    void sent(std::uint8_t opcode, const std::uint8_t* payload, std::size_t size) override;
    void closeFrameSent(std::optional<std::uint16_t> code, bool byCommand) override;
    void protocolViolation(const std::string& what) override;
    void sendRefused() override;

private:
    struct Failures final : ws::ConnectionObserver {
        explicit Failures(EventOutput& owner) : owner(owner) {}
        void connectFailed(const ws::Failure& f) override { owner.failed(f); }
        void tlsFailed(const ws::Failure& f) override { owner.failed(f); }
        void proxyFailed(const ws::Failure& f) override { owner.failed(f); }
        void notUpgraded(const ws::Failure& f) override { owner.failed(f); }
        EventOutput& owner;
    };

    bool jsonl() const { return m_options.mode == OutputMode::Jsonl; }
    void failed(const ws::Failure& failure);
    void error(const std::string& diagnostic, const std::error_code* code);
    /// A whole data message, in or out.
    void message(bool in, bool text, std::string_view payload, std::uint32_t fragments, bool compressed);
    void control(bool in, std::uint8_t opcode, std::string_view payload);
    void closeFrame(bool in, std::optional<std::uint16_t> code, std::string_view reason);

    Output& m_out;
    const OutputOptions m_options;
    const bool m_escape;
    Failures m_failures{*this};
    std::mutex m_mutex;  // guards m_lastDiagnostic
    std::string m_lastDiagnostic;
    // The client's worker thread only.
    ws::UpgradeAnswer m_answer;
    std::string m_message;  // the received message so far
    bool m_messageText = false;
    bool m_messageCompressed = false;
};

/// Log output with --no-pings or --pretty: the log pane's lines, with the
/// lines of a ping or pong frame left out and a text message that is JSON
/// indented. (show and await read the lines unchanged, from another Output.)
class FilteredLogToOutput final : public ControlModelObserver {
public:
    FilteredLogToOutput(Output& out, bool noPings, bool pretty) : m_out(out), m_noPings(noPings), m_pretty(pretty) {}
    void logAppended(const Text& line) override { m_out.logLine(line); }
    void logAppendedLines(const Text* const* lines, std::size_t count) override { m_out.logLines(lines, count); }
    void logLinesAppended(const LogLine* lines, std::size_t count) override;

private:
    Output& m_out;
    const bool m_noPings;
    const bool m_pretty;
};

}  // namespace tw::cli
