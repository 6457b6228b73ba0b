/*
 * Turns script lines into ScriptCommand values and carries them out in order, through hooks that
 * fall back to the ControlModel or the console. run() reads the lines, runLine() has
 * parseScriptLine() look each one up in kCommands, and execute() performs the result; a malformed
 * line becomes an error command, which is counted but does not stop the script. Log lines arrive
 * through logLines() on whichever thread appends them and are either kept for the next await or
 * matched against the one now waiting. m_mutex guards that hand-over, and m_watch tells both sides
 * which of the two applies.
 */
#include "app/script.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <iostream>
#include <istream>
#include <thread>

#include "app/frame_commands.h"
#include "app/script_report.h"
#include "core/hex.h"

namespace tw {

namespace {

using Kind = ScriptCommand::Kind;

// Longest wait or await a script may ask for: 24 days, well inside what
// every clock and condition variable handles.
constexpr std::uint64_t kMaxMs = 2'000'000'000;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::size_t skipBlanks(std::string_view s, std::size_t i) {
    while (i < s.size() && isBlank(s[i])) ++i;
    return i;
}

// A string of blanks alone gives an empty view: the end never moves back past the first position
// that is not blank.
std::string_view trimBlanks(std::string_view s) {
    std::size_t b = skipBlanks(s, 0);
    std::size_t e = s.size();
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Splits off the first word. `rest` is what follows the one blank that ends
// the word (nullopt when the word ends the line).
struct Split {
    std::string_view word;
    std::optional<std::string_view> rest;
};

// Leading blanks are skipped, but only one blank after the word is dropped, so that a text
// argument keeps its own. "set  A  x" gives "set" and " A  x"; splitting that again gives "A" and
// " x", and the box gets the text with its leading blank.
Split splitWord(std::string_view s) {
    std::size_t b = skipBlanks(s, 0);
    std::size_t e = b;
    while (e < s.size() && !isBlank(s[e])) ++e;
    Split out{s.substr(b, e - b), std::nullopt};
    // A blank right after the word makes rest engaged even when nothing follows it: "room " has an
    // empty rest, "room" has none. Parsers that treat the two alike ask hasText() instead.
    if (e < s.size()) out.rest = s.substr(e + 1);
    return out;
}

// Takes plain decimal digits only: no sign, no blanks, no unit. A number too large for 64 bits
// fails in from_chars, a smaller one above kMaxMs in the comparison after it, so both come back as
// nullopt. The CODE of a close command is read with it too.
std::optional<std::chrono::milliseconds> parseMs(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v > kMaxMs) return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::int64_t>(v));
}

// A file's bytes, for sendfile; at most what one frame of netlib can take.
bool readWholeFile(const std::string& path, Bytes& out, std::string& problem) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        problem = std::strerror(errno);
        return false;
    }
    constexpr std::size_t kMost = 0x7FFFFFFF;
    std::uint8_t chunk[65536];
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
        // Checked before the chunk is appended, so that out never grows past the limit, even for a
        // source whose size is not known beforehand.
        if (out.size() + n > kMost) {
            problem = "larger than 2 GiB";
            ok = false;
            break;
        }
        out.insert(out.end(), chunk, chunk + n);
        // A short read means either the end of the file or an error, and only ferror tells them
        // apart. A file of exactly 65536 bytes takes a second read, which returns 0 and ends the
        // loop.
        if (n < sizeof chunk) {
            if (std::ferror(file)) {
                // The error text is taken before fclose, which may change errno.
                problem = std::strerror(errno);
                ok = false;
            }
            break;
        }
    }
    std::fclose(file);
    return ok;
}

// Escapes are resolved while the text is still UTF-8, where a backslash byte is always a real
// backslash. In GBK the second byte of a character can have that same value, so unescaping after
// the conversion could tear characters apart.
ScriptCommand setCommand(std::string control, std::string_view utf8Text) {
    ScriptCommand c;
    c.kind = Kind::Set;
    c.control = std::move(control);
    c.text = utf8ToGbk(unescapeScriptText(utf8Text));
    return c;
}

ScriptCommand clickCommand(std::string button) {
    ScriptCommand c;
    c.kind = Kind::Click;
    c.control = std::move(button);
    return c;
}

// Checks a control name; an error text when it is not usable.
std::optional<std::string> checkControl(std::string_view name, bool wantButton) {
    const ControlSpec* layoutRow = ControlModel::find(name);
    if (!layoutRow) return "unknown control: " + std::string(name);
    if (wantButton && layoutRow->kind != ControlKind::Button) return "not a button: " + std::string(name);
    return std::nullopt;
}

// The short forms that fill a box (when given an argument) and click a button.
struct FillAndClick {
    std::string_view command;
    const char* box;  // nullptr: no argument taken
    const char* button;
    bool hex = false;  // the argument is hex, read strictly (readHexPairs)
};

// parseShortForm() looks entries up by command, so their order does not matter. Each command here
// also needs its row in kCommands, or the parser never gets to it.
const FillAndClick kShortForms[] = {
    {"connect", ControlModel::kAddressBox, ControlModel::kConnectButton},
    {"stop", nullptr, ControlModel::kStopButton},
    {"send", ControlModel::kSendBox, ControlModel::kSendTextButton},
    {"sendhex", ControlModel::kSendBox, ControlModel::kSendBinaryButton, true},
    {"hex2text", ControlModel::kSendBox, ControlModel::kHexToTextButton, true},
    {"hex2bytes", ControlModel::kSendBox, ControlModel::kHexToByteListButton, true},
    {"bilibili", nullptr, ControlModel::kBilibiliButton},
    {"douyu", nullptr, ControlModel::kDouyuButton},
    {"pinduoduo", nullptr, ControlModel::kPinduoduoButton},
};

bool hasText(const std::optional<std::string_view>& rest) {
    return rest && !trimBlanks(*rest).empty();
}

}  // namespace

// Knows four escapes: backslash followed by a backslash, r, n or t. Any other pair, and a
// backslash at the very end, stays as written. The input is read pair by pair from the left, so
// two backslashes and an n give one backslash and the letter n, not a line feed.
std::string unescapeScriptText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            char n = s[i + 1];
            // Zero marks a pair that is no escape; it can serve as the mark because none of the
            // four maps to a NUL byte.
            char mapped = n == '\\' ? '\\' : n == 'r' ? '\r' : n == 'n' ? '\n' : n == 't' ? '\t' : 0;
            if (mapped) {
                out.push_back(mapped);
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

namespace {

using Rest = std::optional<std::string_view>;

// set CONTROL TEXT, click BUTTON, show CONTROL.
std::vector<ScriptCommand> parseControlCommand(std::string_view word, Rest rest) {
    if (!hasText(rest)) return {ScriptCommand::error(std::string(word) + ": missing control name")};
    Split target = splitWord(*rest);
    std::string name(target.word);
    if (auto bad = checkControl(name, word == "click")) return {ScriptCommand::error(*bad)};
    // Without a text the control is set to the empty string, so "set CONTROL" clears it. The text
    // is passed on untrimmed, unlike for click and show, where anything but blanks after the name
    // is an error.
    if (word == "set") return {setCommand(std::move(name), target.rest.value_or(std::string_view{}))};
    if (hasText(target.rest))
        return {ScriptCommand::error(std::string(word) + ": unexpected text after " + name + ": " +
                      std::string(trimBlanks(*target.rest)))};
    if (word == "click") return {clickCommand(std::move(name))};
    ScriptCommand c;
    c.kind = Kind::Show;
    c.control = std::move(name);
    return {c};
}

std::vector<ScriptCommand> parseWait(std::string_view, Rest rest) {
    // A missing number becomes an empty string, which parseMs() refuses, so "wait" alone and "wait
    // 5 s" both end in the error below.
    std::string_view arg = rest ? trimBlanks(*rest) : std::string_view{};
    auto ms = parseMs(arg);
    if (!ms) return {ScriptCommand::error("wait: malformed number of milliseconds: '" + std::string(arg) + "'")};
    ScriptCommand c;
    c.kind = Kind::Wait;
    c.ms = *ms;
    return {c};
}

// A last word made of digits alone is taken as the time, not as text: "await code 500" waits 500
// ms for "code". To wait for a text that ends in a number, give the time as well: "await code 500
// 10000". A number that is the whole argument, as in "await 404", has no blank before it and stays
// text.
std::vector<ScriptCommand> parseAwait(std::string_view, Rest rest) {
    if (!rest || rest->empty()) return {ScriptCommand::error("await: missing TEXT")};
    std::string_view text = *rest;
    std::chrono::milliseconds ms = ScriptRunner::kDefaultAwait;
    std::size_t lastBlank = text.find_last_of(" \t");
    // With a blank at the very end there is no last word to look at, and the whole argument, that
    // blank included, is the pattern.
    if (lastBlank != std::string_view::npos && lastBlank + 1 < text.size()) {
        std::string_view last = text.substr(lastBlank + 1);
        if (last.find_first_not_of("0123456789") == std::string_view::npos) {
            auto parsed = parseMs(last);
            // Digits above kMaxMs are reported instead of being taken as part of the text, so a
            // mistyped time does not turn into a pattern that is waited for in vain.
            if (!parsed) return {ScriptCommand::error("await: malformed number of milliseconds: '" + std::string(last) + "'")};
            ms = *parsed;
            text = text.substr(0, lastBlank);
        }
    }
    Text pattern = utf8ToGbk(unescapeScriptText(text));
    // Tested again because the time may have been all there was: "await  500" with two blanks
    // leaves an empty text once the number is split off. An empty pattern must not reach
    // awaitText().
    if (pattern.empty()) return {ScriptCommand::error("await: missing TEXT")};
    ScriptCommand c;
    c.kind = Kind::Await;
    c.text = std::move(pattern);
    c.ms = ms;
    return {c};
}

std::vector<ScriptCommand> parseQuit(std::string_view, Rest rest) {
    if (hasText(rest)) return {ScriptCommand::error("quit: unexpected text: " + std::string(trimBlanks(*rest)))};
    ScriptCommand c;
    c.kind = Kind::Quit;
    return {c};
}

// ping [TEXT], close [CODE [REASON]].
std::vector<ScriptCommand> parseControlFrame(std::string_view word, Rest rest) {
    // A control frame's payload is at most 125 bytes.
    constexpr std::size_t kMaxPayload = 125;
    ScriptCommand c;
    c.kind = Kind::Frame;
    std::string utf8;
    if (word == "ping") {
        c.opcode = 9;
        if (rest) utf8 = unescapeScriptText(*rest);
    } else {
        c.opcode = 8;
        if (hasText(rest)) {
            Split code = splitWord(*rest);
            auto number = parseMs(code.word);
            if (!number || number->count() > 65535)
                return {ScriptCommand::error("close: CODE must be a number from 0 to 65535: '" + std::string(code.word) + "'")};
            const auto v = static_cast<std::uint16_t>(number->count());
            // The code goes first, high byte before low byte, as the WebSocket protocol wants it.
            // "close 1000 bye" gives 03 E8 and then the three letters, 5 bytes in all; "close"
            // alone gives an empty payload.
            utf8.push_back(static_cast<char>(v >> 8));
            utf8.push_back(static_cast<char>(v & 0xff));
            if (code.rest) utf8 += unescapeScriptText(*code.rest);
        }
    }
    if (utf8.size() > kMaxPayload)
        return {ScriptCommand::error(std::string(word) + ": the payload is " + std::to_string(utf8.size()) +
                      " bytes, a control frame holds at most 125")};
    c.payload.assign(utf8.begin(), utf8.end());
    return {c};
}

// frame, fragment, fragmenthex, texthex, sendfile (app/frame_commands.h).
std::vector<ScriptCommand> parseCrafted(std::string_view word, Rest rest) { return {*parseFrameCommand(word, rest)}; }

// Fills the box and clicks nothing. "room" alone is an error, while "room" followed by one blank
// empties the box.
std::vector<ScriptCommand> parseRoom(std::string_view, Rest rest) {
    if (!rest) return {ScriptCommand::error("room: missing TEXT")};
    return {setCommand(ControlModel::kRoomIdBox, *rest)};
}

// The short forms of kShortForms.
std::vector<ScriptCommand> parseShortForm(std::string_view word, Rest rest) {
    const auto form = std::find_if(std::begin(kShortForms), std::end(kShortForms),
                                   [word](const FillAndClick& f) { return f.command == word; });
    std::vector<ScriptCommand> out;
    if (form->box && form->hex && rest) {
        // The box gets the digits alone, which the button's own reading
        // (two characters a byte) turns into the bytes meant; hex it
        // cannot read sends nothing.
        std::string problem;
        std::optional<std::string> digits = readHexPairs(unescapeScriptText(*rest), problem);
        // Returning the error alone leaves out the click as well; otherwise the button would act
        // on whatever the box held before.
        if (!digits) return {ScriptCommand::error(std::string(word) + ": " + problem)};
        // Built by hand instead of through setCommand(), which would unescape the text a second
        // time and convert it; the digits are plain ASCII and ready to use.
        ScriptCommand set;
        set.kind = Kind::Set;
        set.control = form->box;
        set.text = std::move(*digits);
        out.push_back(std::move(set));
    } else if (form->box) {
        if (rest) out.push_back(setCommand(form->box, *rest));
    } else if (hasText(rest)) {
        return {ScriptCommand::error(std::string(word) + ": unexpected text: " + std::string(trimBlanks(*rest)))};
    }
    out.push_back(clickCommand(form->button));
    return out;
}

// Every command, in the order it is documented. A short form's row must
// have its kShortForms entry.
const ScriptCommandSpec kCommands[] = {
    {"set", "CONTROL TEXT", "set a control's text as if typed", nullptr, parseControlCommand},
    {"click", "BUTTON", "click a button by its name, e.g. click 按钮_连接", nullptr, parseControlCommand},
    {"show", "CONTROL",
     "print a control's text on one line (CR, LF as \\r \\n, control characters escaped); show 编辑框_日志 "
     "prints the last MiB of the log",
     nullptr, parseControlCommand},
    {"wait", "MS", "let events run for MS milliseconds",
     "Let events run for \\fIMS\\fR milliseconds.", parseWait},
    {"await", "TEXT [MS]",
     "wait until a log line since the previous await contains TEXT; after MS (default 10000) the program ends, "
     "code 3; when the connection fails or closes first, at once, code 4",
     "Wait until a log line since the previous await contains \\fITEXT\\fR.\n"
     "After \\fIMS\\fR (default 10000) the program ends with status 3; when the\n"
     "connection fails or closes first, at once with status 4.",
     parseAwait},
    {"ping", "[TEXT]", "send a ping frame with TEXT as its payload",
     "Send a ping frame with \\fITEXT\\fR as its payload.", parseControlFrame},
    {"close", "[CODE [REASON]]",
     "close the connection: the messages sent before go out, then a close frame (no payload, or CODE and "
     "REASON), and the server's answer is waited for (at most 1 s)",
     "Close the connection: the messages sent before go out, then a close frame (no\n"
     "payload, or the code and the reason), and the server's answer is waited for (at\n"
     "most 1 second); see CLOSING.",
     parseControlFrame},
    {"frame", "[fin=0|1] [rsv=0-7] [op=NAME|0-15] [mask=KEY|none] [len=7|16|64] HEX",
     "send one frame exactly so, also one that breaks the protocol (a warning line says how); NAME is text, "
     "binary, continuation, ping, pong or close; the defaults are a final masked text frame, the shortest "
     "length form",
     "Send one frame exactly so, also one that breaks the protocol (a warning line\n"
     "on standard error says how). \\fINAME\\fR is text, binary, continuation, ping,\n"
     "pong or close. The defaults are a final text frame, masked with the client's\n"
     "key, with the shortest length form; \\fIKEY\\fR is 8 hex digits, \\fIHEX\\fR the\n"
     "payload as pairs of hex digits.",
     parseCrafted},
    {"fragment", "N TEXT", "send TEXT as a text message in N frames",
     "Send \\fITEXT\\fR as a text message in \\fIN\\fR frames.", parseCrafted},
    {"fragmenthex", "N HEX", "send the bytes as a binary message in N frames",
     "Send the bytes as a binary message in \\fIN\\fR frames.", parseCrafted},
    {"texthex", "HEX", "send a text frame of the bytes, UTF-8 or not", nullptr, parseCrafted},
    {"sendfile", "PATH", "send the file's bytes as one binary message", nullptr, parseCrafted},
    {"quit", "", "stop and exit (the end of the input does the same)", "Stop and exit.", parseQuit},
    {"connect", "[ADDRESS]", "connect: fill 组合框_ws地址 with ADDRESS when given, click 按钮_连接", nullptr,
     parseShortForm},
    {"stop", "", "click 按钮_停止", nullptr, parseShortForm},
    {"send", "[TEXT]", "send a text message: fill 编辑框_发送内容 with TEXT when given, click 按钮_发送消息", nullptr,
     parseShortForm},
    {"sendhex", "[HEX]",
     "send a binary message: fill 编辑框_发送内容 with HEX when given, click 按钮_发送binary字节消息", nullptr,
     parseShortForm},
    {"hex2text", "[HEX]", "fill 编辑框_发送内容 with HEX when given, click 按钮_16进制转文本", nullptr, parseShortForm},
    {"hex2bytes", "[HEX]", "fill 编辑框_发送内容 with HEX when given, click 按钮_16进制转字节集", nullptr,
     parseShortForm},
    {"room", "TEXT", "fill 编辑框_房间ID with TEXT", nullptr, parseRoom},
    {"bilibili", "", "click 按钮_哔哩哔哩弹屏一键监控", nullptr, parseShortForm},
    {"douyu", "", "click 按钮_哔哩哔哩弹屏一键监控1", nullptr, parseShortForm},
    {"pinduoduo", "", "click 按钮_拼多多直播人气", nullptr, parseShortForm},
    {"hex", "HEX", "in direct mode only: send the bytes as a binary message, as sendhex HEX does",
     nullptr, nullptr},
};

}  // namespace

// The span points at a static table and stays valid for the whole run. It includes rows without a
// parse function, so a caller must test parse before calling it.
std::span<const ScriptCommandSpec> scriptCommands() { return kCommands; }

// Blank lines and comments give an empty list, anything else at least one command. A # starts a
// comment only as the first character that is not blank; "send # x" sends it as text.
std::vector<ScriptCommand> parseScriptLine(std::string_view line) {
    // std::getline leaves the carriage return of a CRLF line in place; kept, it would end up in
    // the last argument.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t first = skipBlanks(line, 0);
    if (first == line.size() || line[first] == '#') return {};

    const Split cmd = splitWord(line);
    // Rows without a parse function are passed over, so "hex" in a script is reported as an
    // unknown command although the table lists it. Names must match exactly, upper and lower case
    // included.
    for (const ScriptCommandSpec& row : kCommands)
        if (row.parse && cmd.word == row.name) return row.parse(cmd.word, cmd.rest);
    return {ScriptCommand::error("unknown command: " + std::string(cmd.word))};
}

// Hands the model's log lines to the runner, on whichever thread appends
// them, under the model's lock.
class ScriptRunner::Watcher : public ControlModelObserver {
public:
    explicit Watcher(ScriptRunner& runner) : m_runner(runner) {}

    void logAppended(const Text& line) override {
        const std::string_view lines[] = {line};
        m_runner.logLines(lines, 1);
    }

    void logAppendedLines(const Text* const* lines, std::size_t count) override {
        // The views are gathered in a small array on the stack, so that a batch of any size needs
        // no allocation here: 20 lines go on as 8, 8 and 4. The calls follow one another on the
        // same thread, which keeps the lines in order.
        std::string_view views[8];
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min<std::size_t>(count - done, 8);
            for (std::size_t i = 0; i < n; ++i) views[i] = *lines[done + i];
            m_runner.logLines(views, n);
            done += n;
        }
    }

private:
    ScriptRunner& m_runner;
};

// While an await waits, a line that does not match is only looked at: that
// needs no lock, so a flood of lines pays for the search alone. The pattern
// stays put while the state reads Awaiting (awaitText changes it only in
// Keeping, after the feed's barrier). Everything else (a match, keeping
// lines) happens under the runner's mutex.
void ScriptRunner::logLines(const std::string_view* lines, std::size_t count) {
    std::size_t i = 0;
    if (m_watch.load(std::memory_order_acquire) == kAwaiting) {
        while (i < count && !containsText(lines[i], m_pattern)) ++i;
        if (i == count) return;  // all used up by the await
    }
    // The state may have changed between the look without the lock and this point, so the loop
    // reads it again for each line. If the await has ended meanwhile, the line that matched is
    // kept for the next one instead of being lost.
    std::lock_guard lock(m_mutex);
    for (; i < count; ++i) {
        const std::string_view line = lines[i];
        if (m_watch.load(std::memory_order_relaxed) == kAwaiting) {
            // Used up whether it matches or not, and not kept.
            if (containsText(line, m_pattern)) {
                // From here on the state is no longer Awaiting, so the remaining lines of the
                // batch are kept. They came after the match and belong to the next await.
                m_watch.store(kMatched, std::memory_order_relaxed);
                m_cv.notify_all();
            }
            continue;
        }
        m_kept.emplace_back(line);
        m_keptBytes += line.size();
        // The oldest lines go first once the total passes kKeptLogBytes. The newest line stays
        // even if it is larger than that by itself, so the next await can still find it.
        while (m_keptBytes > kKeptLogBytes && m_kept.size() > 1) {
            m_keptBytes -= m_kept.front().size();
            m_kept.pop_front();
        }
    }
}

// Every hook left empty, except report, sendFrame, sendFrames and feedBarrier, gets a default
// here, so the rest of the class calls those without a test. The defaults capture this, so the
// runner has to stay at one address.
ScriptRunner::ScriptRunner(ControlModel& model, ScriptHooks hooks)
    : m_model(model), m_hooks(std::move(hooks)), m_watcher(std::make_unique<Watcher>(*this)) {
    if (!m_hooks.set)
        m_hooks.set = [this](const std::string& control, const Text& text) { m_model.setText(control, text); };
    if (!m_hooks.click) m_hooks.click = [this](const std::string& button) { return m_model.click(button); };
    if (!m_hooks.text) m_hooks.text = [this](const std::string& control) { return m_model.text(control); };
    // Has to come before wait gets its default below. At this point a wait that is set was given
    // by the caller, and waitUntil must then go through it; after the default is filled in, the
    // two cases could no longer be told apart.
    if (!m_hooks.waitUntil) {
        if (m_hooks.wait) {
            m_hooks.waitUntil = [this](std::chrono::milliseconds timeout, const std::function<bool()>& done) {
                const auto deadline = std::chrono::steady_clock::now() + timeout;
                while (!done()) {
                    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    if (left <= std::chrono::milliseconds::zero()) return done();
                    // Waits in slices of at most 10 ms, because the given wait knows nothing of
                    // done(); a match is therefore noticed within about one slice. The last slice
                    // is cut to the time left: with 25 ms to go and no delay in between, the
                    // slices are 10, 10 and 5.
                    m_hooks.wait(std::min(left, std::chrono::milliseconds(10)));
                }
                return true;
            };
        } else {
            m_hooks.waitUntil = [this](std::chrono::milliseconds timeout, const std::function<bool()>& done) {
                return defaultWaitUntil(timeout, done);
            };
        }
    }
    if (!m_hooks.wait) {
        m_hooks.wait = [this](std::chrono::milliseconds ms) {
            std::unique_lock lock(m_mutex);
            // The predicate makes a cancel() end the wait early, and one that came before the wait
            // began end it at once; it also absorbs spurious wakeups.
            m_cv.wait_for(lock, ms, [this] { return m_cancelled; });
        };
    }
    if (!m_hooks.print) m_hooks.print = [](const std::string& line) { std::cout << line << '\n' << std::flush; };
    if (!m_hooks.error) m_hooks.error = [](const std::string& line) { std::cerr << line << '\n' << std::flush; };
    if (!m_hooks.quit) m_hooks.quit = [] {};
    if (!m_hooks.settle) m_hooks.settle = [this] { m_model.waitForObservers(); };
    // Done last, because a log line may arrive from another thread as soon as the watcher is
    // registered. The destructor and the end of awaitText() test the same hook; all three have to
    // agree on whether the model feeds this runner.
    if (!m_hooks.feedBarrier) m_model.addObserver(m_watcher.get());
}

ScriptRunner::~ScriptRunner() {
    // After removeObserver returns no watcher call is running: the model
    // calls observers under the lock that removeObserver takes.
    if (!m_hooks.feedBarrier) m_model.removeObserver(m_watcher.get());
}

bool ScriptRunner::defaultWaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    // done() takes m_mutex itself; wait on the same state under the lock.
    {
        std::unique_lock lock(m_mutex);
        // Repeats the condition that awaitText() passes as done(). The two must stay the same: a
        // reason to stop that is added only there would not end this wait before its timeout.
        m_cv.wait_for(lock, timeout, [this] {
            return m_watch.load(std::memory_order_relaxed) == kMatched || m_cancelled || m_gone;
        });
    }
    return done();
}

bool ScriptRunner::finished() const {
    std::lock_guard lock(m_mutex);
    return m_quit || m_timedOut || m_cancelled;
}

// A failed connection outranks a timeout, and a timeout outranks reported errors: a script with
// two bad lines and an await that ran out returns kExitTimeout. A connection that failed counts
// even if no await was waiting for it.
int ScriptRunner::exitCode() const {
    // The highest that applies.
    if (m_endedByConnection || m_connectionFailed.load()) return kExitConnection;
    if (m_timedOut) return kExitTimeout;
    return m_errors > 0 ? kExitErrors : kExitOk;
}

// Records a state, not an event. While it is true, an await that finds no match among the kept
// lines ends as soon as it starts to wait; passing false lets later awaits wait again.
void ScriptRunner::connectionGone(bool gone) {
    std::lock_guard lock(m_mutex);
    m_gone = gone;
    m_cv.notify_all();
}

// Affects only the exit code. It does not wake a waiting await; that is done by connectionGone().
void ScriptRunner::connectionFailed() { m_connectionFailed.store(true); }

// Wakes a waiting await and the default wait. Nothing here resets the flag, so every later
// runLine() returns false at once.
void ScriptRunner::cancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_cv.notify_all();
}

// Counts towards kExitErrors and lets the script go on. Messages written straight to the error
// hook, such as the warnings for crafted frames, are not counted.
void ScriptRunner::report(std::string_view where, const std::string& message) {
    ++m_errors;
    if (m_hooks.report) m_hooks.report->error(where, message);
    m_hooks.error(where.empty() ? message : std::string(where) + ": " + message);
}

// Returns false when the script is over, not when the line was bad: an error in it is reported and
// the result is still true.
bool ScriptRunner::runLine(std::string_view line, std::string_view where) {
    if (finished()) return false;
    for (const ScriptCommand& cmd : parseScriptLine(line)) {
        if (!execute(cmd, where)) return false;
        // Asked again after each command, because a hook may have let events run in which cancel()
        // was called. The click of a short form is then left out although its box is already
        // filled.
        if (finished()) return false;
    }
    return !finished();
}

// Returns false only where the script has to end: at quit and at an await that found no match.
// Errors, such as a click without a handler or a file that cannot be read, return true.
bool ScriptRunner::execute(const ScriptCommand& cmd, std::string_view where) {
    switch (cmd.kind) {
    case Kind::Skip:
        return true;
    case Kind::Error:
        report(where, cmd.message);
        return true;
    case Kind::Set:
        // The text is in GBK already, converted by setCommand(), or plain hex digits from
        // parseShortForm().
        m_hooks.set(cmd.control, cmd.text.value_or(Text{}));
        return true;
    case Kind::Click:
        if (!m_hooks.click(cmd.control)) report(where, "click: no handler is bound to " + cmd.control);
        return true;
    case Kind::Show: {
        // On one line, and safe for a terminal: the log pane holds servers' texts.
        std::string line;
        appendGbkAsTerminalUtf8(line, m_hooks.text(cmd.control), LineBreaks::Escaped);
        m_hooks.print(line);
        return true;
    }
    case Kind::Wait:
        m_hooks.wait(cmd.ms);
        return true;
    case Kind::Await: {
        if (m_hooks.report) m_hooks.report->awaitStarted(where, *cmd.text, cmd.ms);
        const AwaitEnd end = awaitText(*cmd.text, cmd.ms);
        if (m_hooks.report) {
            using Outcome = ScriptStep::Outcome;
            const Outcome outcome = end == AwaitEnd::Matched    ? Outcome::Matched
                                    : end == AwaitEnd::TimedOut ? Outcome::TimedOut
                                    : end == AwaitEnd::Gone     ? Outcome::ConnectionGone
                                                                : Outcome::Cancelled;
            // A failed await is reported with the log lines before its end.
            m_hooks.report->awaitEnded(outcome,
                                       outcome == Outcome::Matched ? Text{} : m_hooks.text(ControlModel::kLogPane));
        }
        // The pattern is held in GBK for comparing with the log and is turned back into UTF-8 for
        // the message.
        const std::string head =
            (where.empty() ? std::string() : std::string(where) + ": ") + "await: '" + gbkToUtf8(*cmd.text) + "' ";
        switch (end) {
            case AwaitEnd::Matched: return true;
            case AwaitEnd::Cancelled: return false;
            case AwaitEnd::Gone:
                m_endedByConnection = true;
                m_hooks.error(head + "not seen: the connection is gone");
                return false;
            case AwaitEnd::TimedOut:
                m_timedOut = true;
                m_hooks.error(head + "not seen within " + std::to_string(cmd.ms.count()) + " ms");
                return false;
        }
        return false;
    }
    case Kind::Frame:
        if (!m_hooks.sendFrame) {
            report(where, std::string(cmd.opcode == 9 ? "ping" : "close") + ": not available here");
            return true;
        }
        m_hooks.sendFrame(cmd.opcode, cmd.payload);
        return true;
    case Kind::Frames:
    case Kind::SendFile: {
        const std::string name = cmd.kind == Kind::SendFile ? "sendfile" : "frames";
        if (!m_hooks.sendFrames) {
            report(where, name + ": not available here");
            return true;
        }
        if (cmd.kind == Kind::Frames) {
            // Warnings do not hold the frames back: they are printed first and the frames are then
            // sent as they were asked for.
            for (const std::string& w : cmd.warnings)
                m_hooks.error((where.empty() ? std::string() : std::string(where) + ": ") +
                              "warning: the frame breaks the protocol: " + w);
            m_hooks.sendFrames(cmd.frames);
            return true;
        }
        FrameSpec f;
        f.opcode = HP_WS_BINARY;
        std::string problem;
        // The file is read when the command runs, not when its line is parsed, so it has to exist
        // only by then. After a failure the payload may hold part of the file; it is dropped
        // together with f, and nothing is sent.
        if (!readWholeFile(cmd.path, f.payload, problem)) {
            report(where, "sendfile: cannot read " + cmd.path + ": " + problem);
            return true;
        }
        m_hooks.sendFrames({f});
        return true;
    }
    case Kind::Quit:
        // Set before the hook is called, so that finished() is already true for anything the hook
        // sets off.
        m_quit = true;
        m_hooks.quit();
        return false;
    }
    return true;
}

// Looks first through the lines kept since the previous await and waits only if none of them
// matches. This is why a script can send something and then await the answer, even if the answer
// was logged before the await began.
ScriptRunner::AwaitEnd ScriptRunner::awaitText(const Text& pattern, std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(m_mutex);
        // No watcher reads the pattern in Keeping (see the end of this call).
        m_pattern = pattern;
        for (std::size_t i = 0; i < m_kept.size(); ++i) {
            if (containsText(m_kept[i], m_pattern)) {
                // Drops the matching line and all before it; the later ones stay for the next
                // await. With five kept lines and a match in the third, two remain.
                for (std::size_t k = 0; k <= i; ++k) {
                    m_keptBytes -= m_kept.front().size();
                    m_kept.pop_front();
                }
                return AwaitEnd::Matched;
            }
        }
        // None of the kept lines matched, so this await has used them up. The same lock covers the
        // search and the change to Awaiting, so no line can slip in between unseen.
        m_kept.clear();
        m_keptBytes = 0;
        // The release pairs with the acquire load in logLines(): a thread that reads Awaiting
        // there without the lock also sees the new pattern.
        m_watch.store(kAwaiting, std::memory_order_release);
    }
    // The result of waitUntil is not used. How the wait ended is read from the shared state below,
    // so a match that arrives just after the timeout still counts.
    m_hooks.waitUntil(timeout, [this] {
        std::lock_guard lock(m_mutex);
        return m_watch.load(std::memory_order_relaxed) == kMatched || m_cancelled || m_gone;
    });
    bool gone;
    {
        std::lock_guard lock(m_mutex);
        // Remembered before settling, so that the outcome still reads as gone if
        // connectionGone(false) comes in meanwhile. The lock is released before settle(), because
        // the lines it waits for need it in logLines().
        gone = m_gone && m_watch.load(std::memory_order_relaxed) != kMatched && !m_cancelled;
    }
    // The lines the connection logged before it went (its close line among
    // them) may still be on their way to the watcher: let them arrive.
    if (gone) m_hooks.settle();
    AwaitEnd end;
    {
        std::lock_guard lock(m_mutex);
        // The order decides when several apply. A match wins over everything, also one that
        // arrived while settling; then comes a cancel, then the lost connection, and what is left
        // is a timeout.
        end = m_watch.load(std::memory_order_relaxed) == kMatched ? AwaitEnd::Matched
              : m_cancelled                                       ? AwaitEnd::Cancelled
              : gone                                              ? AwaitEnd::Gone
                                                                  : AwaitEnd::TimedOut;
        // Back to keeping under the same lock that read the outcome, so a line that takes the lock
        // after this is kept for the next await.
        m_watch.store(kKeeping, std::memory_order_relaxed);
    }
    // A logLines call that saw Awaiting without the lock may still be
    // reading the pattern; the next await may replace it only after that
    // call ends.
    if (m_hooks.feedBarrier)
        m_hooks.feedBarrier();
    else
        m_model.waitForObservers();
    return end;
}

int ScriptRunner::run(std::istream& in, std::string_view name) {
    std::string line;
    std::size_t number = 0;
    // finished() is asked before getline, so that after the end no further line is read; on an
    // interactive input that read would block.
    while (!finished() && std::getline(in, line)) {
        ++number;
        // Every line counts, blank ones and comments too, so the number matches what an editor
        // shows: "name:3", or just "3" when the name is empty.
        std::string where = name.empty() ? std::to_string(number) : std::string(name) + ":" + std::to_string(number);
        // This break is what ends the script when an await lost its connection, since finished()
        // does not cover that case.
        if (!runLine(line, where)) break;
    }
    return exitCode();
}

}  // namespace tw
