/*
 * Turns the events of a WebSocket connection into lines for standard output: in JSON mode one
 * object per event, in the other mode little more than the received payloads. The connection calls
 * an observer method, which hands its data to message(), control(), closeFrame() or error(); these
 * build a whole line, newline included, and pass it on in one call. Received fragments gather in
 * one buffer until the final one, and the upgrade answer is kept until the upgrade is told. The
 * same JSON indenter also serves a filter over the log's line blocks, which drops ping and pong
 * blocks.
 */
#include "cli/event_output.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/hex.h"
#include "core/text.h"
#include "netlib/hp_netlib.h"

namespace tw::cli {

namespace {

using Json = nlohmann::ordered_json;
// With this handler dump() writes U+FFFD for invalid UTF-8; the library's default handler would
// throw on a payload the server chose.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// The library's writer recurses once per level; a hostile message can nest
// far deeper than a stack holds.
constexpr int kMostDepth = 256;
// A message buffer larger than this is given back after its message.
constexpr std::size_t kKeptCapacity = 1u << 20;

// One pass that counts open brackets outside strings and needs no stack of its own. 256 nested
// arrays pass, the 257th opening bracket ends the scan. Mismatched brackets are not noticed here;
// that is left to the parser.
bool nestsTooDeep(std::string_view s) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and later brackets in it stay uncounted.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMostDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// "2027-01-04T15:04:05.123Z"; the part to the second is rendered once per
// second and thread (a flood has many events per second).
void appendUtcNow(std::string& out) {
    thread_local std::time_t cachedSecond = static_cast<std::time_t>(-1);
    thread_local char cached[32];
    thread_local std::size_t cachedLength = 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    // The cache is per thread, so it needs no lock. The start value of -1 makes a thread's first
    // call render the text.
    if (seconds != cachedSecond) {
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        cachedLength = std::strftime(cached, sizeof cached, "%Y-%m-%dT%H:%M:%S", &utc);
        cachedSecond = seconds;
    }
    // Padded to three digits: 1234567 ms is second 1234 with ".567Z", and a remainder of 7 gives
    // ".007Z".
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(ms % 1000));
    out.append(cached, cachedLength).append(fraction);
}

std::string utcNow() {
    std::string out;
    appendUtcNow(out);
    return out;
}

// The ordered JSON type keeps keys as inserted, so these three lead the object and whatever the
// caller adds follows them.
Json event(bool in, const char* name) {
    Json j;
    j["t"] = utcNow();
    j["dir"] = in ? "in" : "out";
    j["event"] = name;
    return j;
}

// The head of event(in, name).dump(), without its closing brace, for the
// events of a flood: the library writes the one part that needs escaping.
void appendEventHead(std::string& out, bool in, const char* name) {
    // The name goes in unescaped, so it has to be plain text such as the literals passed below.
    // The object stays open: the caller appends its members and the closing brace.
    out.append("{\"t\":\"");
    appendUtcNow(out);
    out.append(in ? "\",\"dir\":\"in\",\"event\":\"" : "\",\"dir\":\"out\",\"event\":\"").append(name).append("\"");
}

bool validUtf8(std::string_view s) {
    Utf8Checker checker;
    return checker.feed(s) && checker.complete();
}

// Whether JSON must escape something in valid UTF-8: a quote, a backslash or
// a control character.
bool needsEscape(std::string_view s) {
    // The bytes are read as unsigned, because with a signed char every byte of a multi-byte
    // character would be negative and count as a control character.
    for (unsigned char c : s)
        if (c < 0x20 || c == '"' || c == '\\') return true;
    return false;
}

void appendHexOf(std::string& out, std::string_view bytes) {
    appendHex(out, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

// The depth check has to come before the parse, which builds the tree that dump() then recurses
// through. Parsing is told not to throw and gives a discarded value instead. This JSON type sorts
// object keys, so {"b":1,"a":2} is shown with "a" first.
bool prettyJson(std::string_view utf8, std::string& out) {
    if (nestsTooDeep(utf8)) return false;
    const nlohmann::json j = nlohmann::json::parse(utf8.begin(), utf8.end(), nullptr, false);
    if (j.is_discarded() || !(j.is_object() || j.is_array())) return false;
    out = j.dump(2, ' ', false, kReplace);
    return true;
}

void appendTerminalText(std::string& out, std::string_view utf8) {
    // The terminal escaping works on the program's texts (GB18030 holds every
    // character) and stops at a NUL: each piece between NULs, and each of its
    // physical lines, is converted alone, so that its breaks stay.
    while (true) {
        const std::size_t nul = utf8.find('\0');
        const Text text = utf8ToGbk(utf8.substr(0, nul));
        std::string_view rest = text;
        while (true) {
            // An LF byte is never part of a longer GB18030 character, so the converted text can be
            // split at it.
            const std::size_t lf = rest.find('\n');
            std::string_view line = rest.substr(0, lf);
            // The CR of a CR LF is taken off before the escaping and put back with the LF. A CR
            // without an LF behind it stays in the line and goes through the escaping.
            const bool crlf = lf != std::string_view::npos && line.ends_with('\r');
            if (crlf) line.remove_suffix(1);
            appendGbkAsTerminalUtf8(out, line, LineBreaks::Escaped);
            if (lf == std::string_view::npos) break;
            out.append(crlf ? "\r\n" : "\n");
            rest.remove_prefix(lf + 1);
        }
        if (nul == std::string_view::npos) break;
        out.append("\\x00");
        utf8.remove_prefix(nul + 1);
    }
}

EventOutput::EventOutput(Output& out, const OutputOptions& options, bool escape)
    : m_out(out), m_options(options), m_escape(escape) {}

void EventOutput::noteDiagnostic(const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_lastDiagnostic = line;
}

void EventOutput::connected() {
    if (jsonl()) m_out.text(event(true, "open").dump() + "\n");
}

// Writes nothing yet: upgraded() needs the status and headers from here, so this call has to come
// first.
void EventOutput::upgradeAnswer(const ws::UpgradeAnswer& answer) { m_answer = answer; }

void EventOutput::upgraded(const std::string& protocol) {
    if (!jsonl()) return;
    Json j = event(true, "upgrade");
    j["status"] = m_answer.status;
    Json headers = Json::array();
    // Pairs in an array rather than an object, so that repeated header names and their order
    // survive.
    for (const auto& [name, value] : m_answer.headers) headers.push_back(Json::array({name, value}));
    j["headers"] = std::move(headers);
    j["protocol"] = protocol;
    m_out.text(j.dump(-1, ' ', false, kReplace) + "\n");
}

// Gathers data frames into messages. Fragments "ab", "cd" and "ef", numbered 0 to 2, become one
// message "abcdef" with a count of 3. Control frames may arrive between fragments, so they are
// dealt with first and leave the gathered part alone.
void EventOutput::frameReceived(const ws::ReceivedFrame& frame) {
    switch (frame.opcode) {
        case HP_WS_PING:
        case HP_WS_PONG: control(true, frame.opcode, frame.payload); return;
        case HP_WS_CLOSE: return;  // serverClosed() has its code and reason
        default: break;
    }
    using Content = ws::ReceivedFrame::Content;
    if (frame.content == Content::None) return;  // nothing it belongs to
    // Fragment 0 discards what an unfinished message left behind. Type and compression are taken
    // from it for the whole message, as WebSocket marks both on the first frame.
    if (frame.fragment == 0) {
        m_message.clear();
        m_messageText = frame.content == Content::Text;
        m_messageCompressed = frame.compressed;
    }
    if (frame.final && frame.fragment == 0) {
        // Unfragmented: straight from the frame's bytes.
        message(true, m_messageText, frame.payload, 1, m_messageCompressed);
        return;
    }
    m_message.append(frame.payload);
    if (!frame.final) return;
    message(true, m_messageText, m_message, frame.fragment + 1, m_messageCompressed);
    m_message.clear();
    // clear() keeps the capacity, so swapping with an empty string is what releases the memory.
    if (m_message.capacity() > kKeptCapacity) std::string().swap(m_message);
}

void EventOutput::serverClosed(const ws::CloseFrame& frame) { closeFrame(true, frame.code, frame.reason); }

// A sent data frame is told as a complete, uncompressed message of one fragment. Opcodes not
// listed write nothing.
void EventOutput::sent(std::uint8_t opcode, const std::uint8_t* payload, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(payload), size);
    switch (opcode) {
        case HP_WS_TEXT: message(false, true, bytes, 1, false); break;
        case HP_WS_BINARY: message(false, false, bytes, 1, false); break;
        case HP_WS_PING:
        case HP_WS_PONG: control(false, opcode, bytes); break;
        case HP_WS_CLOSE: {
            const ws::CloseFrame frame = ws::parseCloseFrame(payload, size);
            closeFrame(false, frame.code, frame.reason);
            break;
        }
        default: break;
    }
}

// No reason comes with this call, so the event has an empty one.
void EventOutput::closeFrameSent(std::optional<std::uint16_t> code, bool) { closeFrame(false, code, {}); }

void EventOutput::protocolViolation(const std::string& what) {
    error("protocol violation by the server: " + what, nullptr);
}

void EventOutput::sendRefused() { error("send refused: no open connection", nullptr); }

void EventOutput::failed(const ws::Failure& failure) {
    std::string line;
    {
        // The line is copied under the lock, which is released before error() writes, so a thread
        // in noteDiagnostic() never waits for output.
        std::lock_guard lock(m_mutex);
        line = m_lastDiagnostic;
    }
    error(line.empty() ? failure.error.message() : line, &failure.error);
}

// Writes nothing outside JSON mode. The "error" member appears just when a code is given, as
// failed() does; violations and refused sends have the diagnostic alone.
void EventOutput::error(const std::string& diagnostic, const std::error_code* code) {
    if (!jsonl()) return;
    Json j = event(true, "error");
    j["diagnostic"] = diagnostic;
    if (code) j["error"] = code->message();
    m_out.text(j.dump(-1, ' ', false, kReplace) + "\n");
}

// A received text "hi" ends as "text":"hi","length":2,"compressed":false,"fragments":1 in JSON
// mode. The length counts payload bytes, not characters, so "é" has length 2, and binary data
// counts its bytes before base64.
void EventOutput::message(bool in, bool text, std::string_view payload, std::uint32_t fragments, bool compressed) {
    std::string line;
    if (jsonl()) {
        appendEventHead(line, in, text ? "text" : "binary");
        if (text) {
            const bool valid = validUtf8(payload);
            line.append(",\"text\":");
            if (valid && !needsEscape(payload))  // most texts: nothing for the library to do
                line.append("\"").append(payload).append("\"");
            else
                line.append(Json(std::string(payload)).dump(-1, ' ', false, kReplace));
            // Replaced bytes cannot be recovered from the text; this member tells the reader that
            // it differs from the payload.
            if (!valid) line.append(",\"invalid_utf8\":true");
        } else {
            line.append(",\"base64\":\"").append(base64Encode(payload)).append("\"");
        }
        line.append(",\"length\":").append(std::to_string(payload.size()));
        line.append(compressed ? ",\"compressed\":true" : ",\"compressed\":false");
        line.append(",\"fragments\":").append(std::to_string(fragments)).append("}");
    } else {
        if (!in) return;  // the messages output holds what came
        if (!text) {
            line.reserve(2 * payload.size() + 1);
            appendHexOf(line, payload);
        } else {
            // The view below may point into this string, so it has to live until the line is
            // built.
            std::string pretty;
            const std::string_view shown = m_options.pretty && prettyJson(payload, pretty) ? pretty : payload;
            if (m_escape) appendTerminalText(line, shown);
            else line.assign(shown);
        }
    }
    line.push_back('\n');
    m_out.text(line);
}

// JSON mode tells pings and pongs in both directions whatever the ping options say. Otherwise they
// must be received and asked for, and noPings wins over pings. A payload "hi" is written in JSON
// as base64 "aGk=" with length 2.
void EventOutput::control(bool in, std::uint8_t opcode, std::string_view payload) {
    const char* name = opcode == HP_WS_PING ? "ping" : "pong";
    std::string line;
    if (jsonl()) {
        appendEventHead(line, in, name);
        line.append(",\"base64\":\"").append(base64Encode(payload)).append("\",\"length\":");
        line.append(std::to_string(payload.size())).append("}");
    } else {
        if (!in || !m_options.pings || m_options.noPings) return;
        line = std::string(name) + ": ";
        appendHexOf(line, payload);
    }
    line.push_back('\n');
    m_out.text(line);
}

void EventOutput::closeFrame(bool in, std::optional<std::uint16_t> code, std::string_view reason) {
    if (!jsonl()) return;
    Json j = event(in, "close");
    // A close without a code gets an explicit null, so the key is present in each close event.
    if (code) j["code"] = *code;
    else j["code"] = nullptr;
    j["reason"] = std::string(reason);
    if (!validUtf8(reason)) j["invalid_utf8"] = true;
    m_out.text(j.dump(-1, ' ', false, kReplace) + "\n");
}

// The lines of one call are treated as one block, whose second line names the operation. If that
// line ends in the ping or pong text, the whole block is dropped.
void FilteredLogToOutput::logLinesAppended(const LogLine* lines, std::size_t count) {
    if (m_noPings && count >= 2 && lines[1].form == LogLine::Payload::None) {
        // Converted once, to the log's own encoding, since the comparison is byte by byte.
        static const Text ping = gbk("指令PING_Ping") + "\r\n", pong = gbk("指令PONG_Pong") + "\r\n";
        if (lines[1].head.ends_with(ping) || lines[1].head.ends_with(pong)) return;
    }
    bool anyPretty = false;
    if (m_pretty)
        for (std::size_t i = 0; i < count; ++i) anyPretty |= lines[i].form == LogLine::Payload::Utf8;
    if (!anyPretty) {
        ControlModelObserver::logLinesAppended(lines, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::string pretty;
        Text line;
        // The payload is parsed up to its first NUL; without one, find() gives npos and substr()
        // takes it whole. Text that is not an object or array falls through to the unchanged line.
        if (lines[i].form == LogLine::Payload::Utf8 && prettyJson(lines[i].payload.substr(0, lines[i].payload.find('\0')), pretty)) {
            line.assign(lines[i].head);
            // The indented text is UTF-8 and is converted to match the head. Its inner breaks stay
            // LF, the end gets CR LF, and all of it goes out as one log line.
            appendUtf8AsGbk(line, pretty);
            line.append("\r\n");
        } else {
            lines[i].appendText(line);
        }
        m_out.logLine(line);
    }
}

}  // namespace tw::cli
