// tidewell-cli's test reports of a script run, as a CI meets them: a script
// against a raw loopback server, run with --junit FILE --tap; the file
// validated with xmllint against a JUnit schema (tests/cli/junit.xsd) and
// read with Python's XML parser, the TAP read with Perl's TAP::Parser. Each
// row is one way a run ends: every await seen, a time-out (exit 3), the
// server's close and a dropped connection (exit 4, also after the last
// await, which the run's own case then shows), an error in the script
// (exit 2), a server whose messages hold bytes no XML may hold raw; then
// Ctrl-C (exit 130), standard input read from a file, a FILE that cannot be
// written. Below them, the texts' escaping over any bytes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <random>
#include <regex>
#include <set>

#include "cli/report.h"
#include "tests/cli/cli_run.h"
#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace tw::test::cli;
using tw::test::RawConn;
using tw::test::RawServer;
using tw::test::TempDir;

const std::string kTests = TIDEWELL_SOURCE_DIR "/tests/cli/";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command: its exit status and standard output (with its
// standard error when `withErr`).
struct Shell {
    int status = -1;
    std::string out;
};
Shell shell(const std::string& command, const std::string& input = {}, bool withErr = true) {
    TempDir dir;
    const std::string in = dir.file("in");
    writeFile(in, input);
    Shell r;
    FILE* p = ::popen((command + " < " + quoted(in) + (withErr ? " 2>&1" : "")).c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<std::string> split(const std::string& s, char by) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(by, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// xmllint's verdict on a JUnit file: "valid", or what it said.
std::string validate(const std::string& file) {
    const Shell r = shell("xmllint --noout --schema " + quoted(kTests + "junit.xsd") + " " + quoted(file));
    return r.status == 0 ? "valid" : r.out;
}

// A JUnit file as a CI tool reads it (tests/cli/junit_cases.py).
struct JunitCase {
    std::string name, classname, file, line, time, result, type, message, text;
};
struct Junit {
    bool parsed = false;
    std::vector<std::string> suites, suite;  // the counts' fields of each
    std::vector<JunitCase> cases;
    std::string err;
};
Junit readJunit(const std::string& file) {
    Junit j;
    const Shell r = shell(tw::test::pythonPath() + " " + quoted(kTests + "junit_cases.py") + " " + quoted(file), {}, false);
    j.parsed = r.status == 0;
    for (const std::string& line : split(r.out, '\n')) {
        std::vector<std::string> f = split(line, '\x1f');
        for (auto& v : f) std::replace(v.begin(), v.end(), '\x1e', '\n');
        if (f[0] == "suites") j.suites.assign(f.begin() + 1, f.end());
        if (f[0] == "suite") j.suite.assign(f.begin() + 1, f.end());
        if (f[0] == "case" && f.size() == 10) j.cases.push_back({f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]});
        if (f[0] == "err" && f.size() == 2) j.err = f[1];
    }
    return j;
}

// What TAP::Parser understood of a run's standard error (tests/cli/tap_summary.pl).
std::vector<std::string> readTap(const std::string& stderrText) {
    const Shell r = shell("perl " + quoted(kTests + "tap_summary.pl"), stderrText, false);
    std::vector<std::string> lines = split(r.out, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// A case's name as a TAP description holds it.
std::string tapName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '#' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name != "."s && e->d_name != ".."s) names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// ---- the servers of the rows -------------------------------------------------

// Bytes a server may send in a text message that XML 1.0 may not hold raw
// or that a terminal acts on: C0 controls and ESC, what ends CDATA, markup
// characters, malformed UTF-8, a bidirectional override, U+FFFE.
const std::string kHostileText = "A\x01"s + "B\x1b[31mC]]><&>\"'D\xff\xfe" + "E\xe2\x80\xae" + "F\xef\xbf\xbe" +
                                 "G\x7f" + "H\tI\r\nJ";

enum class Server {
    Echo,      // every text message back; answers the close
    Silent,    // says nothing; answers the close
    Closes,    // after the first message, closes with 4001 "go away"
    Drops,     // after the first message, drops the connection (no close frame)
    Hostile,   // sends kHostileText and a binary message of every byte, then silent
    Unanswered,  // says nothing and never answers the close
};

RawServer::Script serverScript(Server kind, std::atomic<bool>* closeSeen = nullptr) {
    return [kind, closeSeen](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        switch (kind) {
            case Server::Echo:
                while (auto f = tw::test::readClientFrame(conn, 20s)) {
                    if (f->opcode() == 0x1) conn.write(tw::test::wsFrame(0x81, f->payload));
                    if (f->opcode() == 0x8) {
                        conn.write(tw::test::wsFrame(0x88, f->payload));
                        break;
                    }
                }
                break;
            case Server::Hostile: {
                std::string every;
                for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
                conn.write(tw::test::wsFrame(0x81, kHostileText) + tw::test::wsFrame(0x82, every));
                tw::test::answerClientClose(conn, nullptr, 20s);
                break;
            }
            case Server::Silent:
                tw::test::answerClientClose(conn, nullptr, 20s);
                break;
            case Server::Closes:
            case Server::Drops:
                if (!tw::test::readClientFrame(conn, 20s)) return;
                if (kind == Server::Drops) {
                    conn.close();
                    return;
                }
                conn.write(tw::test::wsFrame(0x88, "\x0f\xa1go away"));
                break;
            case Server::Unanswered:
                while (auto f = tw::test::readClientFrame(conn, 20s)) {
                    if (f->opcode() == 0x8 && closeSeen) closeSeen->store(true);
                }
                return;
        }
        conn.readUntilClosed(5s);
    };
}

// ---- the rows ----------------------------------------------------------------

struct Expect {
    Expect(std::string result, std::string name, std::string type = {}, std::string message = {}, double atLeast = 0)
        : result(std::move(result)), name(std::move(name)), type(std::move(type)), message(std::move(message)),
          atLeast(atLeast) {}
    std::string result;   // passed, failure, error, skipped
    std::string name;
    std::string type;     // failure, error: its type
    std::string message;  // how the message starts
    double atLeast;       // seconds the case took at least
};

struct Row {
    const char* name;
    Server server;
    std::string script;  // {P}: the server's port
    int exitCode;
    std::vector<Expect> cases;
    std::vector<std::string> failureHolds;  // what the text of the first failure holds
};

const std::string kConnect = "connect ws://127.0.0.1:{P}/\nawait 升级ws协议成功\n";

const Row kRows[] = {
    {"every await seen", Server::Echo, kConnect + "send ping\nawait ping\n", 0,
     {{"passed", "await \"升级ws协议成功\" (line 2)"}, {"passed", "await \"ping\" (line 4)"}},
     {}},
    {"an await times out (exit 3)", Server::Silent, kConnect + "send ping\nawait pong 300\nsend later\nawait never\n", 3,
     {{"passed", "await \"升级ws协议成功\" (line 2)"},
      {"failure", "await \"pong\" (line 4)", "timeout", "timed out after 300 ms", 0.3},
      {"skipped", "await \"never\" (line 6)", "", "not reached"}},
     {"timed out after 300 ms", "The last log lines:", "升级ws协议成功"}},
    {"the server closes (exit 4)", Server::Closes, kConnect + "send hello\nawait answer 5000\nawait never\n", 4,
     {{"passed", "await \"升级ws协议成功\" (line 2)"},
      {"failure", "await \"answer\" (line 4)", "connection",
       "the connection is gone: the server closed the connection: code 4001, reason 'go away'"},
      {"skipped", "await \"never\" (line 5)", "", "not reached"}},
     {"code 4001", "The last log lines:"}},
    {"the server drops the connection (exit 4)", Server::Drops, kConnect + "send hello\nawait answer 5000\n", 4,
     {{"passed", "await \"升级ws协议成功\" (line 2)"},
      {"failure", "await \"answer\" (line 4)", "connection", "the connection is gone"}},
     {"The last log lines:", "事件_ws_断开连接"}},
    // Lost after the last await: the run's end is a case of its own.
    {"the connection lost between awaits (exit 4)", Server::Drops,
     kConnect + "send hello\nawait 事件_ws_断开连接\n", 4,
     {{"passed", "await \"升级ws协议成功\" (line 2)"},
      {"passed", "await \"事件_ws_断开连接\" (line 4)"},
      {"failure", "the run", "connection", "exit status 4: the connection failed or was lost"}},
     {}},
    {"an error in the script (exit 2)", Server::Echo, kConnect + "sned hello\nsend hello\nawait hello\n", 2,
     {{"passed", "await \"升级ws协议成功\" (line 2)"},
      {"error", "script error (line 3)", "script", "unknown command: sned"},
      {"passed", "await \"hello\" (line 5)"}},
     {}},
    // The awaited text is hostile too: markup, a control byte, a byte that
    // is no UTF-8 (read as '?').
    {"log lines and an awaited text of any bytes", Server::Hostile,
     kConnect + "await <i>&]]>\x01\xff 300\n", 3,
     {{"passed", "await \"升级ws协议成功\" (line 2)"},
      {"failure", "await \"<i>&]]>\\x01?\" (line 3)", "timeout", "timed out after 300 ms"}},
     {"A\\x01B\\x1b[31mC]]><&>\"'D", "\\u202eF", "\\ufffe" /* U+FFFE, as GB18030 keeps it */, "G\\x7fH\tI\n  | J"}},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Reports : public ::testing::TestWithParam<Row> {};

TEST_P(Reports, JunitAndTapSayHowTheRunWent) {
    const Row& row = GetParam();
    RawServer server(serverScript(row.server));
    TempDir dir;
    const std::string script = dir.file("smoke.tw"), report = dir.file("report.xml");
    writeFile(script, tw::test::withPort(row.script, server.port()));
    writeFile(report, "an older report\n");  // replaced whole

    const Result run = runCli({"--junit", report, "--tap", script}, "", 30s);
    ASSERT_EQ(run.exitCode, row.exitCode) << run.err;

    // The file: valid, replaced, nothing left beside it.
    EXPECT_EQ(validate(report), "valid");
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"smoke.tw", "report.xml"}));
    const std::string raw = readFile(report);
    for (unsigned char c : raw) EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << "raw byte " << int(c);
    const Junit j = readJunit(report);
    ASSERT_TRUE(j.parsed) << raw;

    // The suite's counts are its cases'.
    std::size_t failures = 0, errors = 0, skipped = 0;
    for (const auto& e : row.cases) {
        failures += e.result == "failure";
        errors += e.result == "error";
        skipped += e.result == "skipped";
    }
    const std::vector<std::string> counts = {std::to_string(row.cases.size()), std::to_string(failures),
                                             std::to_string(errors), std::to_string(skipped)};
    ASSERT_EQ(j.suite.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(j.suite.begin() + 1, j.suite.begin() + 5), counts);
    EXPECT_EQ(std::vector<std::string>(j.suites.begin() + 1, j.suites.begin() + 5), counts);
    EXPECT_TRUE(std::regex_match(j.suite[6], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << j.suite[6];
    EXPECT_TRUE(std::regex_match(j.suite[5], std::regex(R"(\d+\.\d{3})"))) << j.suite[5];

    ASSERT_EQ(j.cases.size(), row.cases.size()) << raw;
    const JunitCase* firstFailure = nullptr;
    for (std::size_t i = 0; i < row.cases.size(); ++i) {
        const Expect& e = row.cases[i];
        const JunitCase& c = j.cases[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(c.name, e.name);
        EXPECT_EQ(c.result, e.result);
        EXPECT_EQ(c.type, e.type);
        EXPECT_EQ(c.message.substr(0, e.message.size()), e.message) << c.message;
        // The line of the name, the script as the class and the file; the
        // run as a whole has no line.
        std::smatch line;
        const bool hasLine = std::regex_search(e.name, line, std::regex(R"(\(line (\d+)\)$)"));
        EXPECT_EQ(c.line, hasLine ? line[1].str() : "");
        EXPECT_EQ(c.classname, script);
        EXPECT_EQ(c.file, hasLine ? script : "");
        ASSERT_TRUE(std::regex_match(c.time, std::regex(R"(\d+\.\d{3})"))) << c.time;
        EXPECT_GE(std::stod(c.time), e.atLeast);
        if (!firstFailure && (e.result == "failure" || e.result == "error")) firstFailure = &c;
    }
    for (const std::string& holds : row.failureHolds) {
        ASSERT_TRUE(firstFailure);
        EXPECT_NE(firstFailure->text.find(holds), std::string::npos) << holds << "\n---\n" << firstFailure->text;
    }
    // Standard error's lines of the connection are the suite's system-err.
    if (row.server == Server::Closes) {
        EXPECT_NE(j.err.find("code 4001, reason 'go away'"), std::string::npos) << j.err;
    }

    // The same as TAP, on standard error.
    std::vector<std::string> tests, messages, plansAndErrors;
    for (const std::string& line : readTap(run.err)) {
        if (line.rfind("test ", 0) == 0) tests.push_back(line);
        if (line.rfind("yaml message=", 0) == 0) messages.push_back(line.substr(13));
        if (line.rfind("plan ", 0) == 0 || line.rfind("error ", 0) == 0) plansAndErrors.push_back(line);
    }
    EXPECT_EQ(plansAndErrors, std::vector<std::string>{"plan 1.." + std::to_string(row.cases.size()) + " good version 13"});
    ASSERT_EQ(tests.size(), row.cases.size()) << run.err;
    std::size_t failing = 0;
    for (std::size_t i = 0; i < row.cases.size(); ++i) {
        const Expect& e = row.cases[i];
        const bool ok = e.result == "passed" || e.result == "skipped";
        EXPECT_EQ(tests[i], "test " + std::to_string(i + 1) + (ok ? " ok" : " not-ok") + " - " + tapName(e.name) +
                                (e.result == "skipped" ? " SKIP: not reached" : ""));
        if (!ok) {
            ASSERT_LT(failing, messages.size());
            EXPECT_EQ(messages[failing].substr(0, e.message.size()), e.message);
            ++failing;
        }
    }
    EXPECT_EQ(messages.size(), failing);
    if (row.server == Server::Hostile) {
        // The log lines reached the YAML block whole.
        EXPECT_NE(run.err.find("    - \""), std::string::npos);
        bool logged = false;
        for (const std::string& line : readTap(run.err))
            logged |= line.rfind("yaml log=", 0) == 0 && line.find("A\\x01B\\x1b[31mC]]><&>\"'D") != std::string::npos;
        EXPECT_TRUE(logged) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Reports, ::testing::ValuesIn(kRows), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
});

// Ctrl-C while an await waits: the report is written, the await in error,
// the rest skipped; also when a second Ctrl-C ends the program at once
// (here while its close waits for a server that never answers).
TEST(Reports, CtrlCWritesTheReport) {
    for (const int signals : {1, 2}) {
        SCOPED_TRACE(signals);
        std::atomic<bool> closeSeen{false};
        RawServer server(serverScript(signals == 1 ? Server::Silent : Server::Unanswered, &closeSeen));
        TempDir dir;
        const std::string script = dir.file("s.tw"), report = dir.file("r.xml");
        writeFile(script, tw::test::withPort(kConnect + "show 组合框_ws地址\nawait never 20000\nawait after\n",
                                             server.port()));
        CliProcess cli({"--junit", report, script}, signals == 2 ? unjoinedThreadsAllowed() : std::vector<std::string>{});
        ASSERT_TRUE(cli.started());
        // The show's line is written by the output's own thread after the
        // runner went on to the await.
        ASSERT_TRUE(cli.waitForOut(tw::test::withPort("\nws://127.0.0.1:{P}/\n", server.port()))) << cli.out();
        ::kill(cli.pid(), SIGINT);
        if (signals == 2) {
            ASSERT_TRUE(tw::test::waitFor([&] { return closeSeen.load(); }, 10s));
            ::kill(cli.pid(), SIGINT);
        }
        EXPECT_EQ(cli.wait(), 130) << cli.err();
        EXPECT_EQ(validate(report), "valid");
        const Junit j = readJunit(report);
        ASSERT_EQ(j.cases.size(), 3u) << readFile(report);
        EXPECT_EQ(j.cases[0].result, "passed");
        EXPECT_EQ(j.cases[1].name, "await \"never\" (line 4)");
        EXPECT_EQ(j.cases[1].result, "error");
        EXPECT_EQ(j.cases[1].type, "interrupted");
        EXPECT_EQ(j.cases[1].message, "interrupted by Ctrl-C while waiting");
        EXPECT_EQ(j.cases[2].result, "skipped");
        EXPECT_EQ(j.cases[2].name, "await \"after\" (line 5)");
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"s.tw", "r.xml"}));
    }
}

// Commands from standard input that is a file: its awaits not reached are
// known too, named by "stdin".
TEST(Reports, StandardInputFromAFile) {
    RawServer server(serverScript(Server::Silent));
    TempDir dir;
    const std::string script = dir.file("s.tw"), report = dir.file("r.xml");
    writeFile(script, tw::test::withPort(kConnect + "await nothing 200\nawait never\n", server.port()));
    const int in = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) execCli({"--junit", report}, in, null, null);
    ::close(in);
    ::close(null);
    int status = 0;
    ASSERT_TRUE(tw::test::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const Junit j = readJunit(report);
    ASSERT_EQ(j.cases.size(), 3u) << readFile(report);
    EXPECT_EQ(j.cases[1].name, "await \"nothing\" (line 3)");
    EXPECT_EQ(j.cases[1].result, "failure");
    EXPECT_EQ(j.cases[1].classname, "stdin");
    EXPECT_EQ(j.cases[1].file, "");
    EXPECT_EQ(j.cases[2].name, "await \"never\" (line 4)");
    EXPECT_EQ(j.cases[2].result, "skipped");
}

// A report that cannot be written is said before the run, which then does
// not connect.
TEST(Reports, AFileThatCannotBeWrittenStopsTheRunFirst) {
    TempDir dir;
    for (const std::string& file : {"/nonexistent-tidewell-dir/r.xml"s, dir.path()}) {
        SCOPED_TRACE(file);
        RawServer server(serverScript(Server::Echo));
        const Result run = runCli({"--junit", file, "-c", tw::test::withPort(kConnect, server.port())});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("tidewell-cli: --junit " + file + ": "), std::string::npos) << run.err;
        EXPECT_EQ(server.accepted(), 0);
    }
}

// ---- the texts ---------------------------------------------------------------

struct TextRow {
    const char* name;
    std::string in, out;
};

TEST(ReportText, AnyBytesBecomeTextThatXmlAndTerminalsTake) {
    const TextRow rows[] = {
        {"ASCII and Chinese stay", "await 你好 ok", "await 你好 ok"},
        {"TAB stays", "a\tb", "a\tb"},
        {"C0 controls and DEL", "\x01\x1b[2J\x1f\x7f", "\\x01\\x1b[2J\\x1f\\x7f"},
        {"a NUL", "a\0b"s, "a\\x00b"},
        {"line breaks stay on the line", "a\r\nb\nc\r", "a\\r\\nb\\nc\\r"},
        {"C1 controls", "\xc2\x85\xc2\x9b", "\\u0085\\u009b"},
        {"bidirectional controls", "\xe2\x80\xae\xe2\x81\xa6", "\\u202e\\u2066"},
        {"U+FEFF, U+FFFE, U+FFFF", "\xef\xbb\xbf\xef\xbf\xbe\xef\xbf\xbf", "\\ufeff\\ufffe\\uffff"},
        {"an emoji and U+FFFD stay", "\xf0\x9f\x98\x80\xef\xbf\xbd", "\xf0\x9f\x98\x80\xef\xbf\xbd"},
        {"a stray byte", "a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"an overlong form", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"a surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"a sequence cut at the end", "a\xe4\xbd", "a\xef\xbf\xbd\xef\xbf\xbd"},
        {"markup stays (XML escapes it)", "]]><&\"'", "]]><&\"'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tw::cli::reportText(row.in), row.out);
    }
    EXPECT_EQ(tw::cli::xmlEscaped("]]><&\"'\t", false), "]]&gt;&lt;&amp;&quot;&apos;\t");
    EXPECT_EQ(tw::cli::xmlEscaped("a\tb", true), "a&#9;b");
    // A log line (GBK): the terminal's form, a NUL kept visible.
    EXPECT_EQ(tw::cli::reportTextFromGbk("\xc4\xe3\xba\xc3\0\x1b\r\n"s), "你好\\x00\\x1b\\r\\n");
}

struct LinesRow {
    const char* name;
    std::string text;
    std::size_t count, bytes;
    std::vector<std::string> lines;
};

TEST(ReportText, TheLastLinesOfTheLog) {
    const std::string chinese = "\xc4\xe3\xba\xc3\xc4\xe3";  // 你好你: six bytes, three characters
    const LinesRow rows[] = {
        {"an empty log", "", 3, 100, {}},
        {"fewer lines than asked for", "a\r\nb\r\n", 3, 100, {"a", "b"}},
        {"the newest lines", "a\r\nb\r\nc\r\nd\r\n", 2, 100, {"c", "d"}},
        {"a last line without its end", "a\r\nb", 5, 100, {"a", "b"}},
        {"an empty line", "a\r\n\r\nb\r\n", 5, 100, {"a", "", "b"}},
        {"a long line, cut between characters", chinese + "\r\n", 1, 5,
         {"\xc4\xe3\xba\xc3 ... (6 bytes)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tw::ScriptReport::lastLines(row.text, row.count, row.bytes), row.lines);
    }
}

// Whatever bytes the texts hold, the JUnit file is valid and the TAP parses:
// every byte alone, and random strings, in every text of a report.
TEST(ReportText, ReportsOfAnyBytesParse) {
    std::vector<std::string> texts;
    for (int b = 0; b < 256; ++b) texts.emplace_back(1, static_cast<char>(b));
    std::mt19937 random(20270104);
    for (int i = 0; i < 300; ++i) {
        std::string s(random() % 40, '\0');
        for (char& c : s) c = static_cast<char>(random() % 4 == 0 ? "<>&\"']\r\n#\\"[random() % 11] : random() % 256);
        texts.push_back(s);
    }
    tw::cli::ReportDocument doc;
    doc.suite = tw::cli::reportText(texts[300]) + "s";
    doc.timestamp = "2027-01-04T15:04:05Z";
    using Result = tw::cli::ReportCase::Result;
    const Result results[] = {Result::Passed, Result::Failed, Result::Error, Result::Skipped};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        tw::cli::ReportCase c;
        c.result = results[i % 4];
        c.name = "await \"" + tw::cli::reportTextFromGbk(texts[i]) + "\" (line " + std::to_string(i + 1) + ")";
        c.classname = tw::cli::reportText(texts[i]) + "x";
        c.file = tw::cli::reportText(texts[(i + 1) % texts.size()]);
        c.line = i + 1;
        c.where = tw::cli::reportText(texts[(i + 2) % texts.size()]);
        c.type = "timeout";
        c.message = tw::cli::reportText(texts[(i + 3) % texts.size()]);
        c.detail = c.message;
        c.log = {tw::cli::reportTextFromGbk(texts[i]), tw::cli::reportTextFromGbk(texts[(i + 7) % texts.size()])};
        doc.cases.push_back(c);
        doc.diagnostics.push_back(tw::cli::reportText(texts[i]));
    }
    TempDir dir;
    writeFile(dir.file("r.xml"), tw::cli::junitXml(doc));
    EXPECT_EQ(validate(dir.file("r.xml")), "valid");
    const Junit j = readJunit(dir.file("r.xml"));
    ASSERT_EQ(j.cases.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(j.cases[i].name, doc.cases[i].name);
        if (i % 4 == 1) {
            EXPECT_EQ(j.cases[i].message, doc.cases[i].message);
        }
    }
    const std::vector<std::string> tap = readTap(tw::cli::tapText(doc));
    std::size_t tests = 0;
    for (const std::string& line : tap) {
        EXPECT_NE(line.rfind("error ", 0), 0u) << line;
        tests += line.rfind("test ", 0) == 0;
    }
    EXPECT_EQ(tests, texts.size());
    EXPECT_EQ(tap.back(), "plan 1.." + std::to_string(texts.size()) + " good version 13");
}

// The schema has teeth: what CI tools would not read is refused.
TEST(ReportText, TheSchemaRefusesWhatCiCannotRead) {
    const std::string head = "<testsuites><testsuite name=\"s\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\" "
                             "time=\"0.001\" timestamp=\"2027-01-04T15:04:05Z\">";
    const std::string tail = "</testsuite></testsuites>";
    const std::pair<const char*, std::string> rows[] = {
        {"a case without a name", "<testcase classname=\"c\" time=\"0.1\"/>"},
        {"a negative time", "<testcase name=\"n\" classname=\"c\" time=\"-1\"/>"},
        {"a failure and a skip at once", "<testcase name=\"n\" classname=\"c\" time=\"1\"><skipped/><failure/></testcase>"},
        {"an unknown element", "<testcase name=\"n\" classname=\"c\" time=\"1\"><flaky/></testcase>"},
    };
    TempDir dir;
    writeFile(dir.file("good.xml"), head + "<testcase name=\"n\" classname=\"c\" time=\"0.5\"/>" + tail);
    EXPECT_EQ(validate(dir.file("good.xml")), "valid");
    for (const auto& [name, body] : rows) {
        SCOPED_TRACE(name);
        writeFile(dir.file("bad.xml"), head + body + tail);
        EXPECT_NE(validate(dir.file("bad.xml")), "valid");
    }
}

}  // namespace
