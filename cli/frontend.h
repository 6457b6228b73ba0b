// tidewell-cli's run as one object. It starts the program as the window does
// (context, handlers, the created event), runs commands against the control
// model, prints every log line on standard output, and ends as the window
// does (destroyed event, exit clean-up).
//
// A run, in run():
//   1. set up: the context's settings, the output and its observer on the
//      model, the prompt (a person at a terminal), the diagnostics, the
//      keepalive, the upgrade request's shape, the reach options and the
//      report's file (a bad one ends the run here, status 2, before the
//      program starts);
//   2. the program starts: the handlers are bound, the created event runs;
//   3. the script runner is made and told the log lines from here on; the
//      run watch starts (Ctrl-C, the output's reader gone); the reconnect
//      loop and the keepalive follow the connection;
//   4. the input runs: the sources in order, direct mode, or direct mode
//      with --reconnect;
//   5. finish() ends the run, in this order, each step relying on the ones
//      before it:
//      a. the keepalive stops: no ping, nor its close, comes between the
//         last sends and the close;
//      b. the connection, if still open, closes cleanly (1000; 1001 in a
//         hurry when the output's reader went away);
//      c. the diagnostics stop telling their followers (keepalive,
//         reconnect): once this returns, none of their calls is under way;
//      d. the run watch stops: no Ctrl-C or reader-gone callback runs after;
//      e. the exit status is taken (the runner's, a failed or lost
//         connection, Ctrl-C);
//      f. the runner is let go: the diagnostics and the output stop calling
//         it, cancelRun() no longer reaches it; the reconnect loop (which
//         holds the runner) and then the runner are destroyed;
//      g. as when the window closes: the destroyed event, then the exit
//         clean-up, which stops and destroys the client (its close event is
//         still shown, so the output and the diagnostics are still there);
//      h. the diagnostics and the output's observer are taken off the model;
//      i. the output is flushed and stops calling the prompt; the prompt
//         goes (its history saved, the terminal given back);
//      j. the reports (--junit, --tap) are written, with all that was said.
//   The members then go in the reverse order of their declaration: the
//   keepalive (its thread already ended), the diagnostics, the output (its
//   writer thread ends), the context, the wake pipe, the report, and last
//   the run watch.
//
// Thread safety: run() belongs to the program's main thread. cancelRun() may
// be called from any thread (the output's writer when it breaks, the run
// watch on Ctrl-C); it takes only m_runnerMutex.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "cli/diagnostics.h"
#include "cli/event_output.h"
#include "cli/line_reader.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/report.h"
#include "cli/run_watch.h"

namespace tw {
struct AppContext;
class ScriptRunner;
}  // namespace tw

namespace tw::cli {

class DirectReconnect;
class Keepalive;
class Prompt;

/// One line on standard error, "tidewell-cli: " before it; unbuffered (errors
/// may come while standard output is blocked).
void printError(const std::string& utf8);

/// A line of direct mode as a command: "/hex 00ff" sends binary, "//text"
/// sends "/text", any other "/COMMAND" is a command of the command language,
/// everything else is sent as a text message.
std::string directCommandFor(std::string_view line);

class Frontend {
public:
    explicit Frontend(Options options);
    ~Frontend();
    Frontend(const Frontend&) = delete;
    Frontend& operator=(const Frontend&) = delete;

    /// The whole run; the exit status.
    int run();

private:
    // A pipe whose read end wakes blocking reads (the run is cut short).
    struct WakePipe {
        WakePipe();
        ~WakePipe();
        void wake();
        int fds[2] = {-1, -1};
        int error = 0;  // errno when the pipe could not be made
    };

    bool setUp();
    void startProgram();
    void startRunner();
    void runInput();
    int finish();

    void cancelRun();
    void printDiagnostic(const std::string& line);
    bool runSource(const Source& source);
    void runDirect();
    void drainSends();
    void linger();
    void awaitAnswers();
    bool direct() const { return !m_options.directAddress.empty(); }
    /// Where the log lines go for show and await: standard output's Output,
    /// or, when standard output shows something else, one that writes them
    /// to /dev/null.
    Output& logSink() { return m_sink ? *m_sink : m_out; }

    struct Fd {
        ~Fd();
        int fd = -1;
    };

    // Declared in the order they are made; they go in the reverse order
    // (see the top of this file).
    RunWatch m_watch;  // first: SIGINT is blocked before any other thread starts
    Options m_options;
    RunReport m_report;  // --junit, --tap; before what tells it
    WakePipe m_wake;
    std::unique_ptr<AppContext> m_ctx;
    std::mutex m_runnerMutex;                 // guards m_runnerForCancel
    ScriptRunner* m_runnerForCancel = nullptr;  // set while the runner takes part
    Output m_out;
    Fd m_nullFd;                    // /dev/null, for m_sink
    std::unique_ptr<Output> m_sink;  // the log lines when standard output shows others
    LogToOutput m_observer;
    std::unique_ptr<FilteredLogToOutput> m_filteredLog;  // log output with --no-pings or --pretty
    std::unique_ptr<EventOutput> m_events;               // --output messages, jsonl
    std::unique_ptr<Prompt> m_prompt;  // a person types at a terminal
    Diagnostics m_diag;
    std::unique_ptr<Keepalive> m_keepalive;  // --ping-interval
    std::unique_ptr<ScriptRunner> m_runner;
    LineReader m_stdinReader;  // direct mode with --reconnect reads on a thread of its own
    InputLines m_stdinLines;
    std::unique_ptr<DirectReconnect> m_reconnect;  // direct mode with --reconnect
    int m_status = 0;
};

}  // namespace tw::cli
