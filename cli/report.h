// tidewell-cli's test reports of a script run, for a CI that runs scripts:
// --junit FILE writes JUnit XML, --tap writes TAP version 13 on standard
// error. One test case per await, named by its text and line
// ("await "pong" (line 4)"), with the time it waited; an await that did not
// see its text fails with the reason (timed out, the connection gone with
// the diagnostic line standard error gave, cut short) and the last log lines
// before its end. Every error line of the script is a test case in error;
// the awaits of a FILE, of -c or of standard input read from a file that
// the run never reached are skipped. A run that ends otherwise than its
// cases say (exit 4 with no await waiting, Ctrl-C between awaits, a FILE
// that cannot be read) gets one case more, "the run", that says so.
//
// The reports are written at the end of every run, whatever its exit code,
// also at a second Ctrl-C (which ends the program at once). The JUnit file
// is written whole into a temporary file beside FILE and renamed over it,
// so that a reader never sees half of one.
//
// Texts in the reports (awaited texts, log lines, diagnostics, file names)
// are any bytes: they are written as valid UTF-8 holding only characters
// that XML 1.0 allows and a terminal shows without acting on them (see
// reportText()).
//
// Thread safety: diagnostic() and the ScriptReport of records() may be
// used from any thread; finish() belongs to the thread that runs main();
// writeAtOnce() may come from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/script_report.h"
#include "cli/options.h"

namespace tw::cli {

/// UTF-8 (or bytes that should be) as a report holds it: valid UTF-8, a
/// malformed byte as U+FFFD; TAB kept; the other C0 controls and DEL as
/// \x01 .. \x7f (CR and LF as \r and \n, so the text stays on one line), C1
/// controls, the bidirectional embeddings, overrides and isolates, U+FEFF,
/// U+FFFE and U+FFFF as \u0085, \u202e, \ufffe.
std::string reportText(std::string_view utf8);

/// A log line or an awaited text (GBK) in the same form: the terminal's
/// form of the text (core/text.h) on one line, a NUL as \x00.
std::string reportTextFromGbk(std::string_view gbk);

/// Text of reportText() for XML: & < > " ' as entities, and in an
/// attribute TAB as &#9; (which attribute value normalisation would make a
/// blank).
std::string xmlEscaped(std::string_view safe, bool attribute);

/// One test case of a report, as both formats write it.
struct ReportCase {
    enum class Result { Passed, Failed, Error, Skipped };
    Result result = Result::Passed;
    std::string name;       // await "TEXT" (line N)
    std::string classname;  // the source: FILE, "-c", "stdin", the address
    std::string file;       // FILE when the source is one; empty otherwise
    std::optional<std::size_t> line;
    std::string where;      // as error lines name the line; may be empty
    double seconds = 0;
    std::string type;       // Failed, Error: timeout, connection, interrupted, script, exit
    std::string message;    // Failed, Error, Skipped: the reason, one line
    std::string detail;     // the diagnostic line the message ends with; may be empty
    std::vector<std::string> log;  // the last log lines before its end
};

/// A whole report: the run's cases and what the suite says of itself.
struct ReportDocument {
    std::string suite;      // the sources, as the command line names them
    std::string timestamp;  // the run's start, UTC, 2027-01-04T15:04:05Z
    std::string hostname;
    double seconds = 0;
    std::vector<ReportCase> cases;
    std::vector<std::string> diagnostics;  // the lines of standard error
};

/// The JUnit XML of a report (UTF-8, ends with a line end).
std::string junitXml(const ReportDocument& report);
/// The TAP version 13 of a report (ends with a line end).
std::string tapText(const ReportDocument& report);

/// The reports one run of tidewell-cli asked for.
class RunReport {
public:
    /// Lines of standard error kept for the reports, the newest.
    static constexpr std::size_t kDiagnostics = 100;

    /// Notes the run's start and, when a report is asked for, the awaits of
    /// the sources that can be read ahead (-c, a FILE that is a regular
    /// file, standard input when it is one).
    explicit RunReport(const Options& options);
    ~RunReport();
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    /// False with `error` set when the --junit FILE cannot be written where
    /// it goes (no such directory, no permission, a directory of that name):
    /// said before the run, not after it.
    bool check(std::string& error) const;
    /// Where the runner records (ScriptHooks::report); null when no report
    /// is asked for.
    ScriptReport* records() { return wanted() ? &m_records : nullptr; }
    /// A line printed on standard error (UTF-8, no line end).
    void diagnostic(const std::string& line);
    /// Writes the reports asked for, once, for a run that ends with
    /// `status`; returns the exit status (2 instead of 0 when the JUnit file
    /// could not be written).
    int finish(int status);
    /// The same from any thread, for a program that ends at once (a second
    /// Ctrl-C): nothing when no RunReport exists or it has been written.
    static void writeAtOnce(int status);

    /// The report of the run so far, had it ended with `status`.
    ReportDocument document(int status) const;

private:
    struct Planned {
        std::string where;
        Text text;  // GBK
    };
    bool wanted() const { return !m_junit.empty() || m_tap; }
    void plan(const Options& options);
    void planLines(std::string_view text, const std::string& name, bool inlineCommands);
    bool emit(int status);
    std::pair<std::string, std::optional<std::size_t>> place(const std::string& where) const;
    /// A case named `title` and by the place of the line `where` names.
    ReportCase caseAt(const std::string& where, const std::string& title) const;

    const std::string m_junit;
    const bool m_tap;
    std::string m_suite;
    std::vector<std::string> m_sourceNames;  // what "NAME:N" may start with
    std::vector<std::string> m_files;        // those that are files
    std::vector<Planned> m_plan;
    std::chrono::steady_clock::time_point m_started;
    std::string m_timestamp;
    ScriptReport m_records;

    mutable std::mutex m_mutex;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> m_diagnostics;
    bool m_done = false;  // under the class's lock (see writeAtOnce)
};

}  // namespace tw::cli
