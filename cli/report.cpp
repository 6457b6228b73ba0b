/*
 * Turns the recorded steps of a script run into a JUnit XML file, TAP text on standard error, or
 * both. The constructor reads ahead which awaits the sources hold, diagnostic() gathers the latest
 * error lines during the run, and document() joins steps, plan and exit status into cases that
 * junitXml() and tapText() format. Foreign text passes through reportText() first, so the
 * formatters only escape what their own syntax needs. finish() and writeAtOnce() share
 * g_currentMutex and m_done, which lets one of them write the report, once.
 */
#include "cli/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/script.h"
#include "cli/run_watch.h"
#include "ws/address.h"

namespace tw::cli {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, char32_t c) {
    if (c == '\r') {
        out += "\\r";
    } else if (c == '\n') {
        out += "\\n";
    } else if (c < 0x100 && (c < 0x20 || c == 0x7F)) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    } else {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    }
}

// Whether a character is written escaped: what XML 1.0 forbids (C0 but TAB,
// U+FFFE, U+FFFF) or a terminal acts on (the C0 and C1 controls, DEL, the
// bidirectional controls), and U+FEFF, which shows as nothing.
bool escaped(char32_t c) {
    return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

// The length of the well-formed UTF-8 sequence at s[i] (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF) and its character;
// 0 for a malformed byte.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& c) {
    // char may be signed; without the cast, bytes from 0x80 up would compare as negative.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    std::size_t n;
    // These bounds hold for the second byte alone, where overlong forms, surrogates and values
    // past the end show: E0 80 AF fails because 80 is below A0.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed, and the loop below never
    // reads past the end.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char t = b(i + k);
        if (t < (k == 1 ? low : 0x80) || t > (k == 1 ? high : 0xBF)) return 0;
        // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (t & 0x3F);
    }
    return n;
}

// A negative time is written as 0.000.
std::string seconds3(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", std::max(0.0, seconds));
    return buf;
}

double secondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A TAP description: one line, its '#' (which would start a directive) and
// backslashes escaped.
std::string tapDescription(std::string_view safe) {
    // Going byte by byte cannot split a character, as the bytes of a multibyte UTF-8 sequence are
    // all 0x80 or above.
    std::string out;
    for (char c : safe) {
        if (c == '#' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// A YAML double-quoted scalar of safe text.
std::string yamlQuoted(std::string_view safe) {
    // Backslashes that reportText() put in are doubled, so a YAML reader gets back the visible
    // \x1b and not the control character. Other controls need no case here because safe text holds
    // none.
    std::string out = "\"";
    for (char c : safe) {
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out + "\"";
}

// Writes all of `bytes` to fd; false with errno set when it cannot.
bool writeAll(int fd, std::string_view bytes) {
    // write may take only part of the bytes; the loop goes on with the rest and repeats a call
    // that a signal interrupted.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A temporary file beside `path`, made anew (its name in `tmp`); -1 with
// errno set when none can be made.
int createBeside(const std::string& path, std::string& tmp) {
    // Process id and counter keep names apart between processes and threads, and O_EXCL refuses a
    // file that is already there. Only that refusal leads to another name; any other error is
    // returned at once.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes `bytes` as the file `path`, whole or not at all (a temporary file
// renamed over it); false with `error` saying why.
bool replaceFile(const std::string& path, std::string_view bytes, std::string& error) {
    // The temporary file lies in the target's own directory because rename cannot cross file
    // systems. Until the rename succeeds an older report stays untouched.
    std::string tmp;
    const int fd = createBeside(path, tmp);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = writeAll(fd, bytes);
    // errno is turned into text at once, since the close and unlink that follow may overwrite it.
    if (!ok) error = std::strerror(errno);
    // Some file systems report a failed write only at close, so this counts as a failure too. An
    // earlier error is kept, being the first cause.
    if (::close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// A case's name for an await of the text (GBK), before its place.
std::string awaitTitle(const Text& text) { return "await \"" + reportTextFromGbk(text) + "\""; }

std::mutex g_currentMutex;
RunReport* g_current = nullptr;  // under g_currentMutex

}  // namespace

// Makes text fit for both report formats and for a terminal. Line breaks are escaped as well, so
// the result is one line. This is what the parameters named "safe" further down expect.
std::string reportText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        const std::size_t n = decodeUtf8(utf8, i, c);
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            // Moving on by one byte finds the next good character: E2 82 followed by "A" gives two
            // U+FFFD and then the A.
            ++i;
            continue;
        }
        if (escaped(c))
            appendEscape(out, c);
        else
            out.append(utf8.substr(i, n));
        i += n;
    }
    return out;
}

// For the bytes a, NUL, b the pieces are "a" and "b", joined by a visible \x00. The closing
// reportText() leaves that mark alone, as it is plain ASCII, and escapes the controls that came
// through the conversion.
std::string reportTextFromGbk(std::string_view gbk) {
    // The conversion stops at a NUL: each piece between them on its own.
    std::string utf8;
    for (std::size_t start = 0;;) {
        const std::size_t nul = gbk.find('\0', start);
        const std::string_view piece = gbk.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start);
        appendGbkAsTerminalUtf8(utf8, piece, LineBreaks::Escaped);
        if (nul == std::string_view::npos) break;
        utf8 += "\\x00";
        start = nul + 1;
    }
    return reportText(utf8);
}

std::string xmlEscaped(std::string_view safe, bool attribute) {
    std::string out;
    out.reserve(safe.size());
    for (char c : safe) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;  // also keeps "]]>" out of text
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            // An XML parser turns a literal TAB in an attribute into a space; the character
            // reference survives.
            case '\t': out += attribute ? "&#9;" : "\t"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

struct Counts {
    std::size_t tests = 0, failures = 0, errors = 0, skipped = 0;
};

Counts countCases(const std::vector<ReportCase>& cases) {
    Counts n;
    n.tests = cases.size();
    for (const ReportCase& c : cases) {
        // A comparison adds 0 or 1. Passed cases have no counter of their own and show only in the
        // total.
        n.failures += c.result == ReportCase::Result::Failed;
        n.errors += c.result == ReportCase::Result::Error;
        n.skipped += c.result == ReportCase::Result::Skipped;
    }
    return n;
}

// The value is escaped here, so callers pass it plain; the name goes in as it is and must be a
// valid attribute name.
std::string attr(const char* name, std::string_view safe) {
    return std::string(" ") + name + "=\"" + xmlEscaped(safe, true) + "\"";
}

std::string countAttrs(const Counts& n) {
    return attr("tests", std::to_string(n.tests)) + attr("failures", std::to_string(n.failures)) +
           attr("errors", std::to_string(n.errors)) + attr("skipped", std::to_string(n.skipped));
}

// The body of a failure or an error: the reason (with the diagnostic), the log.
std::string caseBody(const ReportCase& c) {
    // The line breaks are added after the text was escaped, so they are real ones. The result is
    // not yet XML: junitXml() escapes it as a whole.
    std::string body = c.message + "\n";
    if (!c.log.empty()) {
        body += "The last log lines:\n";
        for (const std::string& line : c.log) body += line + "\n";
    }
    return body;
}

}  // namespace

// There is one suite, so the outer and the inner element carry the same counts and time. Names,
// messages and log lines must already have gone through reportText(); markup is escaped here.
std::string junitXml(const ReportDocument& report) {
    const Counts n = countCases(report.cases);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites" + attr("name", "tidewell-cli") + countAttrs(n) + attr("time", seconds3(report.seconds)) + ">\n";
    x += "  <testsuite" + attr("name", report.suite) + countAttrs(n) + attr("time", seconds3(report.seconds)) +
         attr("timestamp", report.timestamp) + attr("hostname", report.hostname) + ">\n";
    for (const ReportCase& c : report.cases) {
        x += "    <testcase" + attr("name", c.name) + attr("classname", c.classname);
        if (!c.file.empty()) x += attr("file", c.file);
        if (c.line) x += attr("line", std::to_string(*c.line));
        x += attr("time", seconds3(c.seconds));
        switch (c.result) {
            case ReportCase::Result::Passed:
                x += "/>\n";
                // A passed case is an empty element, so this skips the closing tag after the
                // switch.
                continue;
            case ReportCase::Result::Skipped:
                x += ">\n      <skipped" + attr("message", c.message) + "/>\n";
                break;
            case ReportCase::Result::Failed:
            case ReportCase::Result::Error: {
                const char* element = c.result == ReportCase::Result::Failed ? "failure" : "error";
                x += std::string(">\n      <") + element + attr("message", c.message) + attr("type", c.type) + ">" +
                     xmlEscaped(caseBody(c), false) + "</" + element + ">\n";
                break;
            }
        }
        x += "    </testcase>\n";
    }
    if (!report.diagnostics.empty()) {
        x += "    <system-err>";
        for (const std::string& line : report.diagnostics) x += xmlEscaped(line, false) + "\n";
        x += "</system-err>\n";
    }
    x += "  </testsuite>\n</testsuites>\n";
    return x;
}

// The plan line gives the number of cases first, "1..0" when there are none. Passed and skipped
// cases take one line; the others are followed by an indented YAML block.
std::string tapText(const ReportDocument& report) {
    std::string t = "TAP version 13\n1.." + std::to_string(report.cases.size()) + "\n";
    std::size_t number = 0;
    for (const ReportCase& c : report.cases) {
        ++number;
        const bool ok = c.result == ReportCase::Result::Passed || c.result == ReportCase::Result::Skipped;
        t += std::string(ok ? "ok " : "not ok ") + std::to_string(number) + " - " + tapDescription(c.name);
        // This '#' must stay unescaped because it starts the directive; the name and the message
        // around it are escaped, so they cannot start one.
        if (c.result == ReportCase::Result::Skipped) t += " # SKIP " + tapDescription(c.message);
        t += "\n";
        if (ok) continue;
        t += "  ---\n";
        t += "  message: " + yamlQuoted(c.message) + "\n";
        t += std::string("  severity: ") + (c.result == ReportCase::Result::Failed ? "fail" : "error") + "\n";
        if (!c.type.empty()) t += "  type: " + yamlQuoted(c.type) + "\n";
        if (!c.where.empty()) t += "  at: " + yamlQuoted(c.where) + "\n";
        // Adding 0.5 before the cast rounds to the nearest millisecond: 0.0126 s gives 13.
        t += "  duration_ms: " + std::to_string(static_cast<long long>(c.seconds * 1000 + 0.5)) + "\n";
        if (!c.detail.empty()) t += "  diagnostic: " + yamlQuoted(c.detail) + "\n";
        if (!c.log.empty()) {
            t += "  log:\n";
            for (const std::string& line : c.log) t += "    - " + yamlQuoted(line) + "\n";
        }
        t += "  ...\n";
    }
    return t;
}

RunReport::RunReport(const Options& options)
    : m_junit(options.junit), m_tap(options.tap), m_started(std::chrono::steady_clock::now()) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    m_timestamp = stamp;
    // Without a report to write no source is opened for the plan, and writeAtOnce() finds nothing
    // to do.
    if (!wanted()) return;
    plan(options);
    std::lock_guard lock(g_currentMutex);
    // Made known only after plan() is through, so a call of writeAtOnce() from another thread
    // cannot meet a half-built plan.
    g_current = this;
}

RunReport::~RunReport() {
    // writeAtOnce() keeps this mutex while it writes, so destruction waits for it. A report that
    // never registered leaves another one's pointer alone.
    std::lock_guard lock(g_currentMutex);
    if (g_current == this) g_current = nullptr;
}

// Collects the suite's name, the source names and the awaits to expect. In direct mode there is
// only the name: lines are typed as the run goes, so none can be planned.
void RunReport::plan(const Options& options) {
    if (!options.directAddress.empty()) {
        m_suite = maskedAddress(options.directAddress);
        return;
    }
    std::vector<Source> sources = options.sources;
    if (sources.empty()) sources.push_back({Source::Kind::Stdin, {}});
    bool stdinPlanned = false;
    for (const Source& source : sources) {
        const std::string name = source.kind == Source::Kind::Inline ? "-c"
                                 : source.kind == Source::Kind::Stdin ? "stdin"
                                                                      : source.value;
        // A source given twice is named once in the suite: a.txt, -c, a.txt gives "a.txt -c".
        if (std::find(m_sourceNames.begin(), m_sourceNames.end(), name) == m_sourceNames.end()) {
            m_sourceNames.push_back(name);
            m_suite += (m_suite.empty() ? "" : " ") + name;
        }
        if (source.kind == Source::Kind::File) m_files.push_back(name);
        if (source.kind == Source::Kind::Inline) {
            planLines(source.value, name, true);
            continue;
        }
        // Read ahead only what reading does not use up: a regular file
        // (standard input from where it stands, without moving it).
        const bool isStdin = source.kind == Source::Kind::Stdin;
        if (isStdin && stdinPlanned) continue;  // a second "-" reads nothing
        const int fd = isStdin ? STDIN_FILENO : ::open(source.value.c_str(), O_RDONLY | O_CLOEXEC);
        // A file that does not open merely adds nothing to the plan; no error is raised here.
        if (fd < 0) continue;
        struct stat st {};
        constexpr off_t kMost = 64 << 20;
        // On a pipe or a terminal lseek fails with -1, which the check below turns into "not
        // planned". If 100 bytes of a redirected file are already used up, planning starts at byte
        // 100.
        const off_t from = isStdin ? ::lseek(fd, 0, SEEK_CUR) : 0;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && from >= 0 && st.st_size - from <= kMost) {
            std::string text(static_cast<std::size_t>(std::max<off_t>(0, st.st_size - from)), '\0');
            std::size_t got = 0;
            while (got < text.size()) {
                // pread leaves the file offset alone, so the run itself still reads standard input
                // from the same place.
                const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, from + static_cast<off_t>(got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            // The file may have become shorter since fstat; the unread zero bytes must not be
            // parsed as script.
            text.resize(got);
            planLines(text, name, false);
            stdinPlanned |= isStdin;
        }
        if (!isStdin) ::close(fd);
    }
}

void RunReport::planLines(std::string_view text, const std::string& name, bool inlineCommands) {
    // The lines as the front end runs them, named as its error lines name
    // them: "-c" alone for a one-line -c, "NAME:N" otherwise. A file's last
    // line counts without its LF; an empty rest after the last LF does not.
    const bool numbered = !inlineCommands || text.find('\n') != std::string_view::npos;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size() || (inlineCommands && start == text.size());) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        ++number;
        // One line may hold several commands, so several plan entries can share a place. Lines
        // without an await still advance the number.
        for (const ScriptCommand& cmd : parseScriptLine(line))
            if (cmd.kind == ScriptCommand::Kind::Await && cmd.text)
                m_plan.push_back({numbered ? name + ":" + std::to_string(number) : name, *cmd.text});
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

// Tries before the run what replaceFile() will need at its end, without touching an existing
// report.
bool RunReport::check(std::string& error) const {
    if (m_junit.empty()) return true;
    struct stat st {};
    // Creating a file beside a directory works, but the final rename onto the directory would
    // fail, so this case needs its own test.
    if (::stat(m_junit.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "--junit " + m_junit + ": is a directory";
        return false;
    }
    std::string tmp;
    const int fd = createBeside(m_junit, tmp);
    if (fd < 0) {
        error = "--junit " + m_junit + ": cannot write there: " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(tmp.c_str());
    return true;
}

void RunReport::diagnostic(const std::string& line) {
    if (!wanted()) return;
    std::lock_guard lock(m_mutex);
    // The time lets document() find the line that was last when an await ended. Past kDiagnostics
    // the oldest line is dropped.
    m_diagnostics.emplace_back(std::chrono::steady_clock::now(), line);
    if (m_diagnostics.size() > kDiagnostics) m_diagnostics.pop_front();
}

std::pair<std::string, std::optional<std::size_t>> RunReport::place(const std::string& where) const {
    if (where == "-c") return {"-c", 1};
    const std::size_t colon = where.rfind(':');
    // Searching from the right keeps colons inside a name. The size test allows the colon and nine
    // digits at most, so stoul cannot overflow.
    if (colon != std::string::npos && colon + 1 < where.size() &&
        where.find_first_not_of("0123456789", colon + 1) == std::string::npos && where.size() - colon <= 10) {
        const std::string name = where.substr(0, colon);
        if (std::find(m_sourceNames.begin(), m_sourceNames.end(), name) != m_sourceNames.end())
            return {name, std::stoul(where.substr(colon + 1))};
    }
    return {where, std::nullopt};
}

// Fills in what every case at a place shares; result, type and message are left to the caller. The
// title is used as it is and must be safe text already.
ReportCase RunReport::caseAt(const std::string& where, const std::string& title) const {
    ReportCase c;
    const auto [source, line] = place(where);
    c.classname = source.empty() ? reportText(m_suite.empty() ? "tidewell-cli" : m_suite) : reportText(source);
    if (std::find(m_files.begin(), m_files.end(), source) != m_files.end()) c.file = reportText(source);
    c.line = line;
    c.where = reportText(where);
    c.name = title;
    if (line)
        c.name += " (line " + std::to_string(*line) + ")";
    else if (!where.empty())
        c.name += " (" + c.where + ")";
    return c;
}

ReportDocument RunReport::document(int status) const {
    using Outcome = ScriptStep::Outcome;
    using Result = ReportCase::Result;
    ReportDocument doc;
    doc.suite = reportText(m_suite.empty() ? "tidewell-cli" : m_suite);
    doc.timestamp = m_timestamp;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) doc.hostname = reportText(host);
    // One reading of the clock serves the total time and any await still waiting, so the times
    // agree.
    const auto now = std::chrono::steady_clock::now();
    doc.seconds = secondsBetween(m_started, now);
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> diagnostics;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the lock, so that the building below does not hold up threads that call
        // diagnostic().
        diagnostics = m_diagnostics;
    }
    for (const auto& d : diagnostics) doc.diagnostics.push_back(reportText(d.second));

    const std::vector<ScriptStep> steps = m_records.steps();
    // These remember which kinds of bad exit already have a case, so the end of this method does
    // not report the same trouble twice.
    bool explained4 = false, explainedInterrupt = false, explainedErrors = false;
    std::size_t planned = 0;  // the plan's awaits reached so far
    for (const ScriptStep& step : steps) {
        if (step.kind == ScriptStep::Kind::Error) {
            ReportCase c = caseAt(step.where, "script error");
            c.result = Result::Error;
            c.type = "script";
            c.message = reportText(step.text);
            doc.cases.push_back(std::move(c));
            explainedErrors = true;
            continue;
        }
        // Looks for the step from the last match onward, so equal awaits are matched in order. A
        // step that was never planned, from a pipe for example, leaves the position where it is.
        for (std::size_t k = planned; k < m_plan.size(); ++k) {
            if (m_plan[k].where == step.where && m_plan[k].text == step.text) {
                planned = k + 1;
                break;
            }
        }
        ReportCase c = caseAt(step.where, awaitTitle(step.text));
        const auto ended = step.outcome == Outcome::Waiting ? now : step.ended;
        c.seconds = secondsBetween(step.started, ended);
        // A line break inside an entry's text starts a line without the
        // time, marked as the terminal marks it.
        for (const Text& line : step.lastLog)
            c.log.push_back((!line.empty() && line[0] >= '0' && line[0] <= '9' ? "" : std::string(kContinuedLineMark)) +
                            reportTextFromGbk(line));
        switch (step.outcome) {
            case Outcome::Matched:
                break;
            case Outcome::TimedOut:
                c.result = Result::Failed;
                c.type = "timeout";
                c.message = "timed out after " + std::to_string(step.timeout.count()) + " ms";
                break;
            case Outcome::ConnectionGone: {
                c.result = Result::Failed;
                c.type = "connection";
                c.message = "the connection is gone";
                // The line standard error gave last before the await ended.
                for (auto it = diagnostics.rbegin(); it != diagnostics.rend(); ++it) {
                    // Going back from the newest line, the first one not later than the await's
                    // end is taken; messages printed afterwards would give the wrong reason.
                    if (it->first <= step.ended) {
                        c.detail = reportText(it->second);
                        c.message += ": " + c.detail;
                        break;
                    }
                }
                explained4 = true;
                break;
            }
            case Outcome::Waiting:
            case Outcome::Cancelled:
                c.result = Result::Error;
                c.type = "interrupted";
                c.message = status == RunWatch::kInterruptedExit ? "interrupted by Ctrl-C while waiting" : "the run was cut short while waiting";
                explainedInterrupt = true;
                break;
        }
        doc.cases.push_back(std::move(c));
    }
    // What lies beyond the last match was not reached: with A, B and C planned and only A run, B
    // and C become skipped cases.
    for (std::size_t k = planned; k < m_plan.size(); ++k) {
        ReportCase c = caseAt(m_plan[k].where, awaitTitle(m_plan[k].text));
        c.result = Result::Skipped;
        c.message = "not reached";
        doc.cases.push_back(std::move(c));
    }

    // An end that no case shows.
    ReportCase run;
    run.name = "the run";
    run.classname = doc.suite;
    run.seconds = doc.seconds;
    run.type = "exit";
    // Covers, for instance, a connection lost while no await was waiting: no step shows it, yet
    // the exit status is not zero.
    if (status == ScriptRunner::kExitConnection && !explained4) {
        run.result = Result::Failed;
        run.type = "connection";
        run.message = "exit status 4: the connection failed or was lost";
        if (!diagnostics.empty()) {
            run.detail = reportText(diagnostics.back().second);
            run.message += ": " + run.detail;
        }
    } else if (status == RunWatch::kInterruptedExit && !explainedInterrupt) {
        run.result = Result::Error;
        run.type = "interrupted";
        run.message = "exit status 130: interrupted by Ctrl-C";
    } else if (status == ScriptRunner::kExitErrors && !explainedErrors) {
        run.result = Result::Error;
        // For a status with no message of its own. The timeout status is left out because the
        // await that timed out has already given a failed case.
        run.message = "exit status 2: an error in the commands (see standard error)";
    } else if (status != 0 && status != ScriptRunner::kExitErrors && status != ScriptRunner::kExitTimeout &&
               status != ScriptRunner::kExitConnection && status != 130) {
        run.result = Result::Error;
        run.message = "exit status " + std::to_string(status);
    }
    // A run that ended well, or whose end some case explains, gets no case of its own.
    if (run.result != Result::Passed) doc.cases.push_back(std::move(run));
    return doc;
}

// Both callers hold g_currentMutex and have set m_done. Only the JUnit file decides the result.
bool RunReport::emit(int status) {
    const ReportDocument doc = document(status);
    bool ok = true;
    if (m_tap) writeAll(STDERR_FILENO, tapText(doc));
    if (!m_junit.empty()) {
        std::string why;
        if (!replaceFile(m_junit, junitXml(doc), why)) {
            const std::string line = "tidewell-cli: cannot write the report " + m_junit + ": " + why + "\n";
            writeAll(STDERR_FILENO, line);
            ok = false;
        }
    }
    return ok;
}

int RunReport::finish(int status) {
    if (!wanted()) return status;
    std::lock_guard lock(g_currentMutex);
    if (m_done) return status;
    m_done = true;
    // An unwritten report turns success into an error, but a status that already tells of a
    // failure is kept, as it says more.
    if (!emit(status) && status == 0) return ScriptRunner::kExitErrors;
    return status;
}

// For an exit that does not come through finish(). The lock is held until the report is out, so a
// finish() on another thread waits and then sees m_done. It locks a mutex and allocates, so it
// must not be called from a signal handler.
void RunReport::writeAtOnce(int status) {
    std::lock_guard lock(g_currentMutex);
    if (!g_current || g_current->m_done) return;
    g_current->m_done = true;
    g_current->emit(status);
}

}  // namespace tw::cli
