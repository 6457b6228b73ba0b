// The command language: parsing (a table of lines) and the runner over a
// bare control model (handlers, errors, await, quit, cancel, hooks).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/script.h"
#include "tests/support/support.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

// One parsed command as a readable line: "set NAME <utf8>", "click NAME",
// "show NAME", "wait 5", "await <utf8> 10000", "quit", "error: ...". CR, LF,
// TAB and backslash in texts shown escaped so rows stay on one line.
std::string describe(const ScriptCommand& c) {
    auto esc = [](const Text& gbkText) {
        std::string out;
        for (char ch : gbkToUtf8(gbkText)) {
            if (ch == '\r') out += "<CR>";
            else if (ch == '\n') out += "<LF>";
            else if (ch == '\t') out += "<TAB>";
            else out.push_back(ch);
        }
        return "[" + out + "]";
    };
    using K = ScriptCommand::Kind;
    switch (c.kind) {
    case K::Skip: return "skip";
    case K::Set: return "set " + c.control + " " + esc(c.text.value_or(""));
    case K::Click: return "click " + c.control;
    case K::Show: return "show " + c.control;
    case K::Wait: return "wait " + std::to_string(c.ms.count());
    case K::Await: return "await " + esc(*c.text) + " " + std::to_string(c.ms.count());
    case K::Quit: return "quit";
    case K::Frame: {
        std::string hex;
        for (std::uint8_t b : c.payload) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return "frame " + std::to_string(c.opcode) + " [" + hex + "]";
    }
    case K::Error: return "error: " + c.message;
    case K::Frames: return "frames";
    case K::SendFile: return "sendfile";
    }
    return "?";
}

std::string describe(const std::vector<ScriptCommand>& cmds) {
    std::string out;
    for (const auto& c : cmds) out += (out.empty() ? "" : " | ") + describe(c);
    return out;
}

struct ParseCase {
    const char* name;
    std::string line;
    std::string expected;
};

class ParseLine : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseLine, GivesTheCommands) { EXPECT_EQ(describe(parseScriptLine(GetParam().line)), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Language, ParseLine,
    testing::Values(
        ParseCase{"empty", "", ""}, ParseCase{"blanks", " \t ", ""}, ParseCase{"comment", "# connect ws://x", ""},
        ParseCase{"indentedComment", "   # stop", ""}, ParseCase{"crOnly", "\r", ""},
        // TEXT: rest of the line after one blank; escapes; CR of CR LF files dropped.
        ParseCase{"setEscapes", R"(set 编辑框_发送内容 a\tb\r\n\\c)", "set 编辑框_发送内容 [a<TAB>b<CR><LF>\\c]"},
        ParseCase{"otherBackslashesStay", R"(set 编辑框_发送内容 C:\x\ )", "set 编辑框_发送内容 [C:\\x\\ ]"},
        ParseCase{"trailingBackslash", "set 编辑框_发送内容 end\\", "set 编辑框_发送内容 [end\\]"},
        ParseCase{"extraBlanksBelongToText", "set 编辑框_发送内容   two", "set 编辑框_发送内容 [  two]"},
        ParseCase{"setWithoutText", "set 编辑框_房间ID", "set 编辑框_房间ID []"},
        ParseCase{"crlfLine", "set 编辑框_房间ID 42\r", "set 编辑框_房间ID [42]"},
        ParseCase{"chineseText", "set 编辑框_发送内容 你好，世界", "set 编辑框_发送内容 [你好，世界]"},
        // Outside GBK, kept in GB18030's form (it was '?').
        ParseCase{"emojiKept", "set 编辑框_发送内容 a😀b", "set 编辑框_发送内容 [a😀b]"},
        ParseCase{"click", "click 按钮_连接", "click 按钮_连接"},
        ParseCase{"clickIndented", "  click\t按钮_停止  ", "click 按钮_停止"},
        ParseCase{"show", "show 标签13", "show 标签13"},
        // Controls are checked by name.
        ParseCase{"unknownControl", "set 编辑框_不存在 x", "error: unknown control: 编辑框_不存在"},
        ParseCase{"clickUnknown", "click 按钮_起飞", "error: unknown control: 按钮_起飞"},
        ParseCase{"clickNotAButton", "click 编辑框_日志", "error: not a button: 编辑框_日志"},
        ParseCase{"showUnknown", "show nothing", "error: unknown control: nothing"},
        ParseCase{"clickMissingName", "click", "error: click: missing control name"},
        ParseCase{"clickExtraText", "click 按钮_连接 now", "error: click: unexpected text after 按钮_连接: now"},
        ParseCase{"unknownCommand", "launch 按钮_连接", "error: unknown command: launch"},
        ParseCase{"commandsAreCaseSensitive", "QUIT", "error: unknown command: QUIT"},
        // Numbers.
        ParseCase{"wait", "wait 250", "wait 250"}, ParseCase{"waitZero", "wait 0 ", "wait 0"},
        ParseCase{"waitMissing", "wait", "error: wait: malformed number of milliseconds: ''"},
        ParseCase{"waitNegative", "wait -5", "error: wait: malformed number of milliseconds: '-5'"},
        ParseCase{"waitFraction", "wait 1.5", "error: wait: malformed number of milliseconds: '1.5'"},
        ParseCase{"waitHex", "wait 0x10", "error: wait: malformed number of milliseconds: '0x10'"},
        ParseCase{"waitTwoNumbers", "wait 1 2", "error: wait: malformed number of milliseconds: '1 2'"},
        ParseCase{"waitOverflow", "wait 99999999999999999999999",
                  "error: wait: malformed number of milliseconds: '99999999999999999999999'"},
        ParseCase{"waitTooLong", "wait 2000000001", "error: wait: malformed number of milliseconds: '2000000001'"},
        ParseCase{"waitLongest", "wait 2000000000", "wait 2000000000"},
        ParseCase{"awaitDefault", "await 连接成功", "await [连接成功] 10000"},
        ParseCase{"awaitWithMs", "await 收到消息 hi 500", "await [收到消息 hi] 500"},
        ParseCase{"awaitNumberAloneIsText", "await 123", "await [123] 10000"},
        ParseCase{"awaitEscapes", R"(await a\tb 20)", "await [a<TAB>b] 20"},
        ParseCase{"awaitMissing", "await", "error: await: missing TEXT"},
        ParseCase{"awaitOnlyNumberAfterBlank", "await  5", "error: await: missing TEXT"},
        ParseCase{"awaitMsOverflow", "await x 99999999999999",
                  "error: await: malformed number of milliseconds: '99999999999999'"},
        ParseCase{"quit", "quit", "quit"},
        ParseCase{"quitExtra", "quit now", "error: quit: unexpected text: now"},
        // Short forms: what a user does in the window.
        ParseCase{"connect", "connect", "click 按钮_连接"},
        ParseCase{"connectAddress", "connect ws://127.0.0.1:9/a b",
                  "set 组合框_ws地址 [ws://127.0.0.1:9/a b] | click 按钮_连接"},
        ParseCase{"stop", "stop", "click 按钮_停止"},
        ParseCase{"stopExtra", "stop it", "error: stop: unexpected text: it"},
        ParseCase{"sendBox", "send", "click 按钮_发送消息"},
        ParseCase{"sendEmpty", "send ", "set 编辑框_发送内容 [] | click 按钮_发送消息"},
        ParseCase{"sendText", "send 你好\\n", "set 编辑框_发送内容 [你好<LF>] | click 按钮_发送消息"},
        ParseCase{"sendhex", "sendhex 48656c6c6f",
                  "set 编辑框_发送内容 [48656c6c6f] | click 按钮_发送binary字节消息"},
        ParseCase{"hex2text", "hex2text 4142", "set 编辑框_发送内容 [4142] | click 按钮_16进制转文本"},
        ParseCase{"hex2bytes", "hex2bytes", "click 按钮_16进制转字节集"},
        ParseCase{"room", "room 22296232", "set 编辑框_房间ID [22296232]"},
        ParseCase{"roomMissing", "room", "error: room: missing TEXT"},
        ParseCase{"bilibili", "bilibili", "click 按钮_哔哩哔哩弹屏一键监控"},
        ParseCase{"douyu", "douyu", "click 按钮_哔哩哔哩弹屏一键监控1"},
        ParseCase{"pinduoduo", "pinduoduo", "click 按钮_拼多多直播人气"},
        // Control frames: the payload as it goes out (a close's code big-endian, texts UTF-8).
        ParseCase{"ping", "ping", "frame 9 []"},
        ParseCase{"pingEmptyText", "ping ", "frame 9 []"},
        ParseCase{"pingText", "ping a b\\n", "frame 9 [6120620a]"},
        ParseCase{"pingChinese", "ping 你", "frame 9 [e4bda0]"},
        ParseCase{"close", "close", "frame 8 []"},
        ParseCase{"closeCode", "close 1000", "frame 8 [03e8]"},
        ParseCase{"closeCodeReason", "close 4001 bye now", "frame 8 [0fa1627965206e6f77]"},
        ParseCase{"closeZero", "close 0", "frame 8 [0000]"},
        ParseCase{"closeCodeTooBig", "close 65536", "error: close: CODE must be a number from 0 to 65535: '65536'"},
        ParseCase{"closeCodeNegative", "close -1", "error: close: CODE must be a number from 0 to 65535: '-1'"},
        ParseCase{"pingTooLong", "ping " + std::string(126, 'x'),
                  "error: ping: the payload is 126 bytes, a control frame holds at most 125"}),
    [](const auto& info) { return std::string(info.param.name); });

// The HEX of the hex commands: the box gets the digits the button reads as
// the bytes meant; HEX it cannot read sets and clicks nothing. ("sendhex
// 41 42 43" sent 41 04 02 43, "sendhex zz" a 00, silently.)
INSTANTIATE_TEST_SUITE_P(
    HexArguments, ParseLine,
    testing::Values(
        ParseCase{"sendhexSpaced", "sendhex 41 42 43", "set 编辑框_发送内容 [414243] | click 按钮_发送binary字节消息"},
        ParseCase{"sendhexPrefixed", "sendhex 0x41", "set 编辑框_发送内容 [41] | click 按钮_发送binary字节消息"},
        ParseCase{"sendhexEscapedTab", "sendhex 41\\t42", "set 编辑框_发送内容 [4142] | click 按钮_发送binary字节消息"},
        ParseCase{"sendhexEmpty", "sendhex ", "set 编辑框_发送内容 [] | click 按钮_发送binary字节消息"},
        ParseCase{"sendhexBox", "sendhex", "click 按钮_发送binary字节消息"},
        ParseCase{"sendhexOdd", "sendhex 414",
                  "error: sendhex: the hex digit '4' at character 3 has no pair (hex digits go two to a byte)"},
        ParseCase{"sendhexNotHex", "sendhex zz", "error: sendhex: 'z' at character 1 is not a hex digit"},
        ParseCase{"hex2bytesColons", "hex2bytes 01:02:ff", "set 编辑框_发送内容 [0102ff] | click 按钮_16进制转字节集"},
        ParseCase{"hex2bytesNotHex", "hex2bytes 你好", "error: hex2bytes: '你' at character 1 is not a hex digit"},
        ParseCase{"hex2textNotHex", "hex2text 41 4", "error: hex2text: the hex digit '4' at character 4 has no pair (hex digits go two to a byte)"},
        // Other texts keep what was typed.
        ParseCase{"sendKeepsHexLikeText", "send 41 42", "set 编辑框_发送内容 [41 42] | click 按钮_发送消息"}),
    [](const auto& info) { return std::string(info.param.name); });

// A runner over a fresh model, its output and error lines collected.
class Runner : public testing::Test {
protected:
    ScriptHooks collecting() {
        ScriptHooks h;
        h.print = [this](const std::string& l) {
            std::lock_guard lock(m_mutex);
            m_printed.push_back(l);
        };
        h.error = [this](const std::string& l) {
            std::lock_guard lock(m_mutex);
            m_errors.push_back(l);
        };
        return h;
    }
    int runScript(ScriptRunner& r, const std::string& script) {
        std::istringstream in(script);
        return r.run(in, "t");
    }
    std::vector<std::string> errors() {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }
    std::vector<std::string> printed() {
        std::lock_guard lock(m_mutex);
        return m_printed;
    }
    void log(const std::string& utf8) { model.appendLogLine(gbk("2026年1月1日1时：  " + utf8 + "\r\n")); }

    ControlModel model;
    std::mutex m_mutex;
    std::vector<std::string> m_printed, m_errors;
};

TEST_F(Runner, SetRunsTheChangedHandlerAndClickTheButton) {
    int changed = 0, clicked = 0;
    model.onChanged("编辑框_发送内容", [&] { ++changed; });
    model.onClick("按钮_发送消息", [&] {
        ++clicked;
        // The box holds the text when the click comes.
        EXPECT_EQ(model.text("编辑框_发送内容"), gbk("你好\r\n"));
    });
    ScriptRunner r(model, collecting());
    EXPECT_EQ(runScript(r, "send 你好\\r\\n\n"), ScriptRunner::kExitOk);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(clicked, 1);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Runner, ShowPrintsOneLineWithLineBreaksEscaped) {
    ScriptRunner r(model, collecting());
    runScript(r, "show 标签13\nset 编辑框_房间ID a\\\\b\nshow 编辑框_房间ID\n");
    EXPECT_EQ(printed(), (std::vector<std::string>{"文本长度：\\r\\n字节长度：", "a\\b"}));
}

TEST_F(Runner, ErrorsNameTheCulpritAndTheScriptGoesOn) {
    int clicked = 0;
    model.onClick("按钮_停止", [&] { ++clicked; });
    ScriptRunner r(model, collecting());
    int code = runScript(r,
                         "launch\n"
                         "click 按钮_连接\n"  // no handler bound
                         "set 编辑框_无 1\n"
                         "wait soon\n"
                         "stop\n");
    EXPECT_EQ(code, ScriptRunner::kExitErrors);
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(errors(), (std::vector<std::string>{"t:1: unknown command: launch",
                                                  "t:2: click: no handler is bound to 按钮_连接",
                                                  "t:3: unknown control: 编辑框_无",
                                                  "t:4: wait: malformed number of milliseconds: 'soon'"}));
}

TEST_F(Runner, QuitEndsTheScriptWithItsCode) {
    int clicked = 0;
    model.onClick("按钮_停止", [&] { ++clicked; });
    int quitHook = 0;
    {
        ScriptHooks h = collecting();
        h.quit = [&] { ++quitHook; };
        ScriptRunner r(model, h);
        EXPECT_EQ(runScript(r, "quit\nstop\n"), ScriptRunner::kExitOk);
        EXPECT_TRUE(r.finished());
        EXPECT_FALSE(r.runLine("stop"));
    }
    EXPECT_EQ(quitHook, 1);
    EXPECT_EQ(clicked, 0);
    ScriptRunner r2(model, collecting());
    EXPECT_EQ(runScript(r2, "nonsense\nquit\nstop\n"), ScriptRunner::kExitErrors);
    EXPECT_EQ(clicked, 0);
}

TEST_F(Runner, AwaitUsesUpLinesUpToTheMatch) {
    ScriptRunner r(model, collecting());
    log("one");
    log("two");
    log("three");
    // "two" and "three" were appended before the awaits started: they count.
    EXPECT_TRUE(r.runLine("await two 1000"));
    EXPECT_TRUE(r.runLine("await three 1000"));
    // "one" came before "two": used up by the first await.
    EXPECT_FALSE(r.runLine("await one 30"));
    EXPECT_EQ(r.exitCode(), ScriptRunner::kExitTimeout);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "await: 'one' not seen within 30 ms");
}

// The await search steps over characters as every search of the program
// does. It took a lead byte and whatever byte came next for one character,
// so "1A" was not seen in 81 31 41 although the pane and the HTTP search
// read 81 alone; a digit inside a four-byte character is no match.
TEST_F(Runner, AwaitStepsOverCharactersAsEverySearchDoes) {
    ScriptRunner first(model, collecting()), second(model, collecting());
    model.appendLogLine(gbk("2026年1月1日1时：  ") + "\x81\x31\x41\r\n");
    log("x😀y");  // 😀 is 94 39 FC 36
    EXPECT_TRUE(first.runLine("await 1A 1000"));
    EXPECT_FALSE(first.runLine("await 9 0"));
    EXPECT_EQ(first.exitCode(), ScriptRunner::kExitTimeout);
    EXPECT_TRUE(second.runLine("await 😀y 1000"));
}

TEST_F(Runner, AwaitTimeOutStopsTheScriptWithCode3) {
    int clicked = 0;
    model.onClick("按钮_停止", [&] { ++clicked; });
    ScriptRunner r(model, collecting());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runScript(r, "bogus\nawait 事件_ws_连接成功 50\nstop\n"), ScriptRunner::kExitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(clicked, 0);
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_EQ(errors()[1], "t:2: await: '事件_ws_连接成功' not seen within 50 ms");
}

TEST_F(Runner, AwaitSeesLinesFromOtherThreadsAndKeepsLaterOnes) {
    ScriptRunner r(model, collecting());
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) log("line " + std::to_string(i));
        log("事件_ws_断开连接  4  0");
        log("after");
    });
    EXPECT_TRUE(r.runLine("await 断开连接 10000"));
    worker.join();
    // "after" came after the match: it is there for the next await.
    EXPECT_TRUE(r.runLine("await after 10000"));
    EXPECT_FALSE(r.runLine("await line 1999 20"));
    EXPECT_EQ(r.exitCode(), ScriptRunner::kExitTimeout);
}

TEST_F(Runner, CancelEndsAnAwaitAtOnce) {
    ScriptRunner r(model, collecting());
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);  // let the await start; any order works
        r.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(r.runLine("await never 60000"));
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(r.finished());
    EXPECT_EQ(r.exitCode(), ScriptRunner::kExitOk);
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(r.runLine("wait 60000"));
}

// The front end says the connection is gone: an await ends at once with
// code 4, unless the line it waits for was logged before.
TEST_F(Runner, AwaitEndsAtOnceWhenTheConnectionIsGone) {
    ScriptRunner r(model, collecting());
    std::thread worker([&] {
        log("事件_ws_断开连接  4  0");
        r.connectionGone(true);
    });
    EXPECT_TRUE(r.runLine("await 断开连接 60000", "t"));
    worker.join();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(r.runLine("await never 60000", "t"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(r.exitCode(), ScriptRunner::kExitConnection);
    EXPECT_EQ(errors(), std::vector<std::string>{"t: await: 'never' not seen: the connection is gone"});
}

TEST_F(Runner, ANewConnectionLetsAwaitsWaitAgainAndAFailureIsCode4) {
    ScriptRunner r(model, collecting());
    r.connectionGone(true);
    r.connectionGone(false);
    EXPECT_FALSE(r.runLine("await never 30"));
    EXPECT_EQ(r.exitCode(), ScriptRunner::kExitTimeout);

    ScriptRunner second(model, collecting());
    second.connectionFailed();
    EXPECT_TRUE(second.runLine("bogus"));
    EXPECT_EQ(second.exitCode(), ScriptRunner::kExitConnection);  // the highest that applies
}

TEST_F(Runner, ControlFramesGoThroughTheirHookOrAreErrors) {
    std::vector<std::pair<int, Bytes>> sent;
    ScriptHooks hooks = collecting();
    hooks.sendFrame = [&](std::uint8_t opcode, const Bytes& payload) {
        sent.emplace_back(opcode, payload);
        return true;
    };
    ScriptRunner r(model, hooks);
    EXPECT_EQ(runScript(r, "ping hi\nclose 1000\n"), ScriptRunner::kExitOk);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::pair<int, Bytes>{9, Bytes{'h', 'i'}}));
    EXPECT_EQ(sent[1], (std::pair<int, Bytes>{8, Bytes{0x03, 0xe8}}));

    ScriptRunner without(model, collecting());
    EXPECT_EQ(runScript(without, "ping\n"), ScriptRunner::kExitErrors);
    EXPECT_EQ(errors().back(), "t:1: ping: not available here");
}

TEST_F(Runner, HooksCarrySetClickAndWait) {
    std::vector<std::string> calls;
    std::atomic<int> waits{0};
    ScriptHooks h = collecting();
    h.set = [&](const std::string& c, const Text& t) { calls.push_back("set " + c + "=" + gbkToUtf8(t)); };
    h.click = [&](const std::string& c) {
        calls.push_back("click " + c);
        return true;
    };
    h.wait = [&](std::chrono::milliseconds ms) {
        ++waits;
        // An event loop turn in which a line arrives.
        if (ms <= 10ms && waits == 3) log("ready");
        std::this_thread::sleep_for(1ms);
    };
    ScriptRunner r(model, h);
    EXPECT_EQ(runScript(r, "connect ws://h\nwait 5\nawait ready 5000\n"), ScriptRunner::kExitOk);
    EXPECT_EQ(calls, (std::vector<std::string>{"set 组合框_ws地址=ws://h", "click 按钮_连接"}));
    // One wait of 5 ms, then await waited in slices until the line came.
    EXPECT_EQ(waits.load(), 3);
    // The model itself was not touched by set.
    EXPECT_NE(model.text("组合框_ws地址"), "ws://h");
}

TEST_F(Runner, HostileLinesDoNotCrash) {
    for (const char* b : {"按钮_连接", "按钮_停止", "按钮_发送消息", "按钮_16进制转文本"}) model.onClick(b, [] {});
    auto r = std::make_unique<ScriptRunner>(model, collecting());
    int errorLines = 0;
    std::mt19937 rng(8);
    const std::string words[] = {"set ", "click ", "show ", "wait ", "await ", "send ", "room ", "\\", "\\\\n",
                                 "编辑框_发送内容 ", "按钮_连接", "\xff\xfe", std::string("\0", 1), "9", " ", "\t"};
    auto run = [&](const std::string& line) {
        r->runLine(line);
        if (r->finished()) {  // an await timed out: go on with a fresh runner
            errorLines += r->errorCount();
            r = std::make_unique<ScriptRunner>(model, collecting());
        }
    };
    for (int i = 0; i < 3000; ++i) {
        std::string line;
        int parts = static_cast<int>(rng() % 6);
        for (int k = 0; k < parts; ++k) {
            if (rng() % 3 == 0)
                line.push_back(static_cast<char>(rng() % 256));
            else
                line += words[rng() % std::size(words)];
        }
        // The parse is what is exercised: leave out lines that would sleep.
        bool sleeps = false;
        for (const auto& c : parseScriptLine(line))
            sleeps |= (c.kind == ScriptCommand::Kind::Wait || c.kind == ScriptCommand::Kind::Await) && c.ms > 0ms;
        if (!sleeps) run(line);
    }
    run(std::string(1 << 20, 'x'));
    run("set 编辑框_发送内容 " + std::string(1 << 20, '\\'));
    errorLines += r->errorCount();
    EXPECT_GT(errorLines, 0);
}

// tidewell-cli keeps only a tail of the log text in the model.
TEST(LogTextLimit, KeepsTheNewestWholeLinesAndObserversSeeAll) {
    ControlModel model;
    struct Count : ControlModelObserver {
        std::size_t lines = 0, bytes = 0;
        void logAppended(const Text& l) override { ++lines, bytes += l.size(); }
    } seen;
    model.addObserver(&seen);
    model.setLogTextLimit(100);
    for (int i = 0; i < 1000; ++i) model.appendLogLine("line " + std::to_string(i) + "\r\n");
    Text tail = model.logText();
    EXPECT_LE(tail.size(), 200u);
    EXPECT_GE(tail.size(), 100u);
    EXPECT_TRUE(tail.starts_with("line ")) << tail;
    EXPECT_TRUE(tail.ends_with("line 999\r\n"));
    EXPECT_EQ(model.text(ControlModel::kLogPane), tail);
    // A line longer than the limit is not kept; the next short one is.
    model.appendLogLine(std::string(500, 'x') + "\r\n");
    EXPECT_EQ(model.logText(), "");
    model.appendLogLine("after\r\n");
    EXPECT_EQ(model.logText(), "after\r\n");
    // Setting the pane keeps what is set; lines go on after it.
    model.setText(ControlModel::kLogPane, "set\r\n");
    model.appendLogLine("next\r\n");
    EXPECT_EQ(model.logText(), "set\r\nnext\r\n");
    // Nothing kept at all with no room, not even an empty line.
    model.setLogTextLimit(0);
    model.appendLogLine("");
    model.appendLogLine("x\r\n");
    EXPECT_EQ(model.logText(), "");
    EXPECT_EQ(seen.lines, 1005u);
    EXPECT_EQ(model.logLineCount(), 1005u);
    model.removeObserver(&seen);
}

}  // namespace
}  // namespace tw
