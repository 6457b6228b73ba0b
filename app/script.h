// The command language that drives the window's control model from a script.
// Both front ends run it: tidewell-cli over the bare model, the Qt window's
// script mode through its widgets.
//
// One command a line. Blank lines and lines whose first non-blank character
// is '#' are skipped; a trailing CR (CR LF files) is dropped. Words are
// separated by spaces or tabs. TEXT is the rest of the line after the blank
// that ends the word before it (further blanks belong to TEXT), read as
// UTF-8, with the escapes \\ \r \n \t (any other backslash stays as it is),
// then converted to GBK.
//
//   set CONTROL TEXT     sets a control's text as if typed (its
//                        content-changed handler runs); no TEXT sets ""
//   click BUTTON         clicks a button by its name
//   show CONTROL         prints the control's text on one line, UTF-8, CR
//                        and LF shown as \r and \n
//   wait MS              lets events run for MS milliseconds
//   await TEXT [MS]      waits until a log line appended since the previous
//                        await (or the start) contains TEXT at a character
//                        boundary (tw::findText); a last word of
//                        digits after a blank is MS (default 10000). The
//                        lines up to the one that matched are used up; the
//                        ones after it stay for the next await. When MS pass
//                        first: an error line, and the script ends (code 3).
//   quit                 ends the script (the end of the input does the same)
//   ping [TEXT]          sends a ping frame with TEXT (UTF-8) as its payload
//   close [CODE [REASON]] sends a close frame: no payload, or the 16-bit
//                        CODE and the UTF-8 REASON (ScriptHooks::sendFrame)
//
// Frames a tester crafts (app/frame_commands.h), sent through
// ScriptHooks::sendFrames; a frame that breaks RFC 6455 is sent all the
// same, after a warning line for each rule it breaks (the warnings do not
// count as errors):
//   frame [fin=0|1] [rsv=0-7] [op=text|binary|continuation|ping|pong|close|0-15]
//         [mask=KEY|none] [len=7|16|64] HEX
//                        one frame exactly so: defaults fin=1 rsv=0 op=text,
//                        the client's masking key, the shortest length
//                        form; KEY is 8 hex digits; HEX the payload as
//                        pairs of hex digits (blanks between pairs allowed)
//   fragment N TEXT      TEXT (UTF-8) as a text message in N frames (1 to
//                        65536), their sizes as even as they go
//   fragmenthex N HEX    the bytes as a binary message in N frames
//   texthex HEX          one text frame of the bytes, UTF-8 or not
//   sendfile PATH        the file's bytes as one binary frame (read when the
//                        command runs; one that cannot be read is an error)
// A bad argument is an error and nothing is sent.
//
// Short forms, each the set/click sequence a user does in the window:
//   connect [ADDRESS]    [set 组合框_ws地址 ADDRESS] click 按钮_连接
//   stop                 click 按钮_停止
//   send [TEXT]          [set 编辑框_发送内容 TEXT] click 按钮_发送消息
//   sendhex [HEX]        [set 编辑框_发送内容 HEX] click 按钮_发送binary字节消息
//   hex2text [HEX]       [set 编辑框_发送内容 HEX] click 按钮_16进制转文本
//   hex2bytes [HEX]      [set 编辑框_发送内容 HEX] click 按钮_16进制转字节集
//   room TEXT            set 编辑框_房间ID TEXT
//   bilibili             click 按钮_哔哩哔哩弹屏一键监控
//   douyu                click 按钮_哔哩哔哩弹屏一键监控1
//   pinduoduo            click 按钮_拼多多直播人气
// In the bracketed forms the set happens only when the command has an
// argument ("send" alone sends what the box holds; "send " sends "").
// The HEX of sendhex, hex2text and hex2bytes is pairs of hex digits, with
// blanks, ':' and a 0x before a pair allowed between pairs
// (tw::readHexPairs); the box gets the digits alone ("41 0x42" sets
// "4142"). HEX that cannot be read that way is an error: nothing is set or
// clicked. Without HEX the button reads the box as the window does.
//
// Errors: an unknown command, an unknown control, a click on something that
// is not a button or has no handler, a malformed or out-of-range number, a
// missing argument: an error line naming it (through ScriptHooks::error),
// and the script goes on; exitCode() is then 2. Nothing a script says can
// make the runner crash or hang beyond the times it names.
//
// Exit codes: 0 all went well (also after quit), 2 at least one error line,
// 3 an await timed out (the script stopped there), 4 the connection failed
// or was lost while the script needed it: the front end says so with
// connectionGone() and connectionFailed(). An await that waits while the
// connection is gone ends at once with 4 unless its text was logged before.
// When several apply, the highest is the exit code.
//
// Thread safety: runLine(), run() and exitCode() belong to one thread (the
// one that drives the script: the window thread in the Qt front end, main()
// in tidewell-cli). cancel() may be called from any thread. Log lines are
// watched through a ControlModelObserver, or fed by the front end (see
// ScriptHooks::feedBarrier), so they may come from any thread (the library's
// workers append them); watching takes only the runner's own mutex and
// never calls the model.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/controls.h"
#include "core/text.h"
#include "ws/send.h"

namespace tw {

class ScriptReport;

/// How the runner acts on the world. Every member is optional: a member left
/// empty gets the default written beside it, which calls the model directly.
/// The Qt window routes set and click through its widgets and runs wait in
/// its event loop.
struct ScriptHooks {
    /// Sets a control's text (the name is known to be a control).
    /// Default: ControlModel::setText.
    std::function<void(const std::string& control, const Text& text)> set;
    /// Clicks a button (the name is known to be a button); false when no
    /// handler is bound, which the runner reports as an error.
    /// Default: ControlModel::click.
    std::function<bool(const std::string& button)> click;
    /// Lets events run for the given time. Default: sleeps (library events
    /// run on their own threads meanwhile), cut short by cancel().
    std::function<void(std::chrono::milliseconds)> wait;
    /// Used by await: waits until done() holds or the timeout passes and
    /// returns done()'s last value. done() is cheap and may be called from
    /// any thread. Default: when wait is given, calls wait() in slices of at
    /// most 10 ms and checks done() between them (so an event loop keeps
    /// running); otherwise blocks on the runner's condition variable, which
    /// the log watcher signals, until the deadline.
    std::function<bool(std::chrono::milliseconds timeout, const std::function<bool()>& done)> waitUntil;
    /// Reads a control's text (show; the name is known to be a control).
    /// Default: ControlModel::text.
    std::function<Text(const std::string& control)> text;
    /// Prints one line of output (show). No line end included; UTF-8.
    /// Default: std::cout, followed by '\n'.
    std::function<void(const std::string& utf8Line)> print;
    /// Prints one error line (the text names the source and line). UTF-8, no
    /// line end. Default: std::cerr, followed by '\n'.
    std::function<void(const std::string& utf8Line)> error;
    /// Where the runner sees log lines. Left empty, it watches the model (an
    /// observer, called under the model's lock). Set, the front end feeds
    /// every log line to ScriptRunner::logLines itself, from one thread at a
    /// time and in order, and this returns once every logLines call that
    /// had begun has ended.
    std::function<void()> feedBarrier;
    /// Called once when the script says quit. Default: nothing (the caller
    /// sees finished() and ends the program itself).
    std::function<void()> quit;
    /// Sends a control frame (ping, close) with its payload; false when it
    /// was not sent (the front end has logged why). Left empty, ping and
    /// close are errors.
    std::function<bool(std::uint8_t opcode, const Bytes& payload)> sendFrame;
    /// Sends crafted frames one after the other, nothing between them; false
    /// when they were not all sent (the front end has logged why). Left
    /// empty, the frame commands are errors.
    std::function<bool(const std::vector<FrameSpec>& frames)> sendFrames;
    /// Returns once every log line appended so far has reached the watcher
    /// (see feedBarrier). Used when the connection is gone, before an await
    /// gives up. Default: the model's observers are waited for.
    std::function<void()> settle;
    /// Where the run's awaits and error lines are recorded, for a test
    /// report (not owned; outlives the runner). Null: none.
    ScriptReport* report = nullptr;
};

/// One parsed command line, as the runner understands it. Exposed for tests
/// and for front ends that want to check a script before running it.
struct ScriptCommand {
    enum class Kind { Skip, Set, Click, Show, Wait, Await, Quit, Frame, Frames, SendFile, Error };
    Kind kind = Kind::Skip;
    std::string control;             // Set, Click, Show: UTF-8 control name
    std::optional<Text> text;        // Set: GBK text; Await: GBK pattern
    std::chrono::milliseconds ms{};  // Wait, Await
    std::string message;             // Error: what is wrong (UTF-8)
    std::uint8_t opcode = 0;         // Frame: 9 ping, 8 close
    Bytes payload;                   // Frame
    std::vector<FrameSpec> frames;  // Frames
    std::vector<std::string> warnings;  // Frames: the rules they break
    std::string path;                   // SendFile

    /// The Error command: nothing runs, the message is shown.
    static ScriptCommand error(std::string message) {
        ScriptCommand c;
        c.kind = Kind::Error;
        c.message = std::move(message);
        return c;
    }
};

/// Parses one line. Short forms become a sequence of Set and Click; control
/// names are checked against the model's layout (unknown → Error). The
/// command word is looked up in scriptCommands(); no other word is a command.
std::vector<ScriptCommand> parseScriptLine(std::string_view utf8Line);

/// One command of the language: its name, its arguments as documented, what
/// it does, and the parser of its line. parseScriptLine() goes through this
/// table, and tidewell-cli's --help, its man page and the README's list are
/// made from it (cli/docs.h). A new command is a new row and its parser.
struct ScriptCommandSpec {
    const char* name;
    const char* arguments;  // "CONTROL TEXT", "[TEXT]"; "" for none
    /// What it does, one paragraph of plain text.
    const char* help;
    /// The man page's paragraph (roff); nullptr: the help text, capitalised.
    const char* man;
    /// The commands of a line that starts with this word (`rest`: what
    /// follows the blank after it, nullopt when the word ends the line).
    /// nullptr: not a command of scripts; tidewell-cli's direct mode knows it
    /// as /NAME.
    std::vector<ScriptCommand> (*parse)(std::string_view word, std::optional<std::string_view> rest);
};

/// Every command, in the order they are documented.
std::span<const ScriptCommandSpec> scriptCommands();

/// Applies the escapes \\ \r \n \t of TEXT (other backslashes stay).
std::string unescapeScriptText(std::string_view utf8);

class ScriptRunner {
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitErrors = 2;
    static constexpr int kExitTimeout = 3;
    static constexpr int kExitConnection = 4;
    static constexpr std::chrono::milliseconds kDefaultAwait{10000};
    /// Log lines kept for the next await while none is waiting, at most
    /// (oldest lines go first; the newest line is always kept).
    static constexpr std::size_t kKeptLogBytes = 16u << 20;

    /// Starts watching the model's log at once: lines appended from here on
    /// count for the first await.
    explicit ScriptRunner(ControlModel& model, ScriptHooks hooks = {});
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    /// Runs one line. `where` names its place in error lines (e.g.
    /// "script.tw:3"); empty for none. Returns false once the script is
    /// finished (quit, an await time-out, cancel()): further lines are
    /// ignored.
    bool runLine(std::string_view utf8Line, std::string_view where = {});

    /// Runs the lines of a stream until its end or until finished; `name`
    /// prefixes the line numbers in error lines. Returns exitCode().
    int run(std::istream& in, std::string_view name = {});

    /// Ends the script from any thread: a running wait or await returns at
    /// once and runLine() then returns false. The exit code is unchanged.
    void cancel();

    /// Any thread: whether the connection the script works on is gone
    /// (failed or closed; false again when a new one starts).
    void connectionGone(bool gone);
    /// Any thread: the connection failed the script (exit code 4).
    void connectionFailed();

    bool finished() const;
    int exitCode() const;
    /// Error lines printed so far.
    int errorCount() const { return m_errors; }

    /// Log lines, GBK, in the order they were appended (see
    /// ScriptHooks::feedBarrier). Any thread; quick.
    void logLines(const std::string_view* lines, std::size_t count);

private:
    class Watcher;
    void report(std::string_view where, const std::string& message);
    bool execute(const ScriptCommand& cmd, std::string_view where);
    enum class AwaitEnd { Matched, TimedOut, Gone, Cancelled };
    AwaitEnd awaitText(const Text& pattern, std::chrono::milliseconds timeout);
    bool defaultWaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done);

    ControlModel& m_model;
    ScriptHooks m_hooks;
    std::unique_ptr<Watcher> m_watcher;
    int m_errors = 0;
    bool m_timedOut = false;
    bool m_quit = false;
    bool m_endedByConnection = false;  // an await found the connection gone
    std::atomic<bool> m_connectionFailed{false};

    // Shared with the watcher (log lines from any thread) and cancel().
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Text> m_kept;  // lines since the last await, while none waits
    std::size_t m_keptBytes = 0;
    // Keeping: no await waits, lines are kept. Awaiting: lines are searched
    // for m_pattern and used up. Matched: the awaited line came; later lines
    // are kept for the next await. Changed only under m_mutex; the watcher
    // may read it without.
    static constexpr int kKeeping = 0, kAwaiting = 1, kMatched = 2;
    std::atomic<int> m_watch{kKeeping};
    Text m_pattern;  // written by awaitText in Keeping only; found with tw::findText
    bool m_cancelled = false;
    bool m_gone = false;
};

}  // namespace tw
