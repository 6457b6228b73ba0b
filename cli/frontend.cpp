#include "cli/frontend.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "app/context.h"
#include "app/program.h"
#include "app/script.h"
#include "app/startup.h"
#include "cli/keepalive.h"
#include "cli/prompt.h"
#include "cli/reconnect.h"
#include "core/controls.h"
#include "core/log.h"
#include "ws/address.h"
#include "ws/connect.h"
#include "ws/send.h"
#include "ws/session.h"

namespace tw::cli {

namespace {

// Only a tail of the log text is kept, for show 编辑框_日志.
constexpr std::size_t kLogTail = 1u << 20;

// A typed line as the command that sends it: TEXT's escapes must not change
// what was typed.
std::string sendCommandFor(std::string_view typed) {
    std::string command = "send ";
    for (char c : typed) {
        if (c == '\\') command.push_back('\\');
        command.push_back(c);
    }
    return command;
}

// The end of a run (the end of input or of the script, quit, Ctrl-C, the
// output's reader gone): the connection, if it is still open, closes
// cleanly. With the reader gone nothing waits long: 1001, going away.
void closeAtTheEnd(ws::Session& session, bool readerGone) {
    constexpr int kHurriedMs = 50;
    std::lock_guard lock(session.clientMutex);
    if (readerGone)
        closeWsCleanly(session, closeFramePayload(1001), false, kHurriedMs, kHurriedMs);
    else
        closeWsCleanly(session, closeFramePayload(1000), false);
}

bool readsStdin(const Options& options) {
    if (!options.directAddress.empty()) return !options.echo;
    return std::any_of(options.sources.begin(), options.sources.end(),
                       [](const Source& s) { return s.kind == Source::Kind::Stdin; });
}

// Standard output shows something else than the log lines as they are: they
// still go to an Output, which keeps them for show and await and writes them
// to /dev/null.
std::unique_ptr<Output> makeSink(const OutputOptions& output, int& fd) {
    if (output.mode == OutputMode::Log && !output.noPings && !output.pretty) return nullptr;
    fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<Output>(fd);
}

// A line of show (or print) on standard error, when standard output is
// another program's to read.
void writeStderr(const std::string& line) {
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

}  // namespace

Frontend::Fd::~Fd() {
    if (fd >= 0) ::close(fd);
}

void printError(const std::string& utf8) {
    std::string line = "tidewell-cli: " + utf8 + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

std::string directCommandFor(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.rfind("//", 0) == 0) return sendCommandFor(line.substr(1));
    if (line.rfind("/", 0) != 0) return sendCommandFor(line);
    std::string_view command = line.substr(1);
    // "/hex" alone sends no bytes, never the box's last text read as hex.
    if (command == "hex") return "sendhex ";
    if (command.rfind("hex ", 0) == 0) return "sendhex" + std::string(command.substr(3));
    return std::string(command);
}

Frontend::WakePipe::WakePipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = errno;
        fds[0] = fds[1] = -1;
    }
}

Frontend::WakePipe::~WakePipe() {
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

void Frontend::WakePipe::wake() {
    char b = 1;
    ssize_t ignored = ::write(fds[1], &b, 1);
    (void)ignored;
}

Frontend::Frontend(Options options)
    : m_options(std::move(options)),
      m_report(m_options),
      m_ctx(std::make_unique<AppContext>()),
      m_out(STDOUT_FILENO, [this] { cancelRun(); }),
      m_sink(makeSink(m_options.output, m_nullFd.fd)),
      m_observer(m_sink ? *m_sink : m_out),
      m_diag([this](const std::string& line) { printDiagnostic(line); }, !m_options.handshake.protocols.empty()),
      m_stdinReader(STDIN_FILENO, m_wake.fds[0]),
      m_stdinLines{nullptr, &m_stdinReader} {
    if (m_options.sources.empty() && !direct()) m_options.sources.push_back({Source::Kind::Stdin, {}});
}

Frontend::~Frontend() = default;

int Frontend::run() {
    if (m_wake.error) {
        printError(std::string("pipe: ") + std::strerror(m_wake.error));
        return 1;
    }
    if (!setUp()) return ScriptRunner::kExitErrors;
    startProgram();
    startRunner();
    runInput();
    return finish();
}

// The run can be cut short at any time (the output broke, Ctrl-C): the
// runner, while there is one, and every blocking read end.
void Frontend::cancelRun() {
    {
        std::lock_guard lock(m_runnerMutex);
        if (m_runnerForCancel) m_runnerForCancel->cancel();
    }
    m_wake.wake();
}

// Standard error says why a connection failed or ended.
void Frontend::printDiagnostic(const std::string& line) {
    if (m_events) m_events->noteDiagnostic(line);
    m_report.diagnostic(line);
    m_out.flush();
    if (m_prompt) m_prompt->beforeWrite();
    printError(line);
    if (m_prompt) m_prompt->afterWrite();
}

bool Frontend::setUp() {
    AppContext& ctx = *m_ctx;
    // Standard output is this front end's log pane. Only a tail of the log
    // text is kept, not a flood's worth, and the output's writer thread
    // keeps it rather than the model: the lines come from the library's
    // worker, which should only hand them over.
    ctx.controls.setLogTextLimit(0);
    for (const auto& [name, value] : m_options.settings) applySetting(ctx.live.settings, name, value);
    logSink().setTailLimit(kLogTail);
    ctx.controls.addObserver(&m_observer);
    const OutputOptions& output = m_options.output;
    setLogMilliseconds(output.timestampsMs);
    if (output.mode == OutputMode::Log && m_sink) {
        m_filteredLog = std::make_unique<FilteredLogToOutput>(m_out, output.noPings, output.pretty);
        ctx.controls.addObserver(m_filteredLog.get());
    } else if (output.mode != OutputMode::Log) {
        const bool escape = ::isatty(STDOUT_FILENO) || !output.raw;
        m_events = std::make_unique<EventOutput>(m_out, output, escape);
        ctx.ws.observers.push_back(m_events.get());
    }

    // The line editor when a person types at a terminal; log lines that
    // arrive meanwhile go above the prompt.
    if (readsStdin(m_options) && ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
        m_prompt = std::make_unique<Prompt>("tidewell> ", Prompt::defaultHistoryPath());
        m_out.setWriteFrame([this] { m_prompt->beforeWrite(); }, [this] { m_prompt->afterWrite(); });
    }

    ctx.ws.observer = &m_diag;
    if (m_options.pingInterval) {
        using Clock = Keepalive::Clock;
        const auto duration = [](double seconds) {
            return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        };
        Keepalive::Settings settings{duration(*m_options.pingInterval), std::nullopt};
        if (m_options.pingTimeout) settings.timeout = duration(*m_options.pingTimeout);
        m_keepalive = std::make_unique<Keepalive>(
            ctx.ws, settings, [this](const std::string& line) { printDiagnostic(line); },
            [this] { m_diag.keepaliveTimedOut(); });
    }
    ctx.ws.strict = m_options.strict;
    ctx.ws.echo = m_options.echo;
    applyHandshake(m_options.handshake, ctx.ws.handshake);
    std::string error;
    if (!applyReach(m_options.reach, ctx.ws, error)) {
        printError(error + " (try --help)");
        return false;
    }
    if (!m_report.check(error)) {
        printError(error);
        return false;
    }
    m_diag.setClientCertificate(!m_options.reach.certFile.empty());
    return true;
}

void Frontend::startProgram() {
    bindAllHandlers(*m_ctx);
    onMainWindowCreated(*m_ctx, [this](const Text& message) {
        m_out.flush();
        printError(gbkToUtf8(message));
    });
}

void Frontend::startRunner() {
    AppContext& ctx = *m_ctx;
    ScriptHooks hooks;
    hooks.report = m_report.records();
    hooks.print = [this](const std::string& line) {
        std::string withEnd = line;
        withEnd.push_back('\n');
        if (m_events) {
            m_out.flush();
            writeStderr(withEnd);
        } else {
            m_out.text(withEnd);
        }
    };
    hooks.error = [this](const std::string& line) {
        m_out.flush();
        printError(line);
    };
    hooks.text = [this](const std::string& control) {
        return control == ControlModel::kLogPane ? logSink().tail() : m_ctx->controls.text(control);
    };
    // The runner sees the log lines as the output writes them, on the
    // writer thread: the library's worker only hands them over.
    hooks.feedBarrier = [this] { logSink().waitForLineWatch(); };
    hooks.settle = [this] {
        m_out.flush();
        logSink().flush();
        logSink().waitForLineWatch();
    };
    hooks.sendFrame = [this](std::uint8_t opcode, const Bytes& payload) {
        ws::Session& session = m_ctx->ws;
        if (opcode == HP_WS_CLOSE) {
            // Like a stop: what was sent goes first, the server's answer
            // is waited for, and the connection ends.
            std::unique_lock lock(session.clientMutex);
            if (session.wsClient && session.upgraded.load() && closeWsCleanly(session, payload, true).frameSent)
                return true;
        }
        return sendControlFrame(session, opcode, payload);
    };
    if (m_options.reach.followRedirects) {
        // -L: a redirect is followed by a connect on this thread, while
        // the script waits for the upgrade.
        m_diag.setFollowRedirects(true);
        hooks.waitUntil = [this](std::chrono::milliseconds timeout, const std::function<bool()>& done) {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            for (;;) {
                if (auto to = m_diag.takeRedirect()) connectWs(m_ctx->ws, utf8ToGbk(*to), false);
                if (done()) return true;
                const auto left = deadline - std::chrono::steady_clock::now();
                if (left <= std::chrono::steady_clock::duration::zero()) return done();
                m_diag.waitForRedirect(std::min<std::chrono::milliseconds>(
                    std::chrono::milliseconds(10), std::chrono::ceil<std::chrono::milliseconds>(left)));
            }
        };
    }
    hooks.sendFrames = [this](const std::vector<FrameSpec>& frames) { return sendFrames(m_ctx->ws, frames); };
    m_runner = std::make_unique<ScriptRunner>(ctx.controls, std::move(hooks));
    ScriptRunner& runner = *m_runner;
    // Lines from before the runner (the start-up) do not count for the
    // first await, as they would not in the window.
    m_out.flush();
    // One feed only: the barrier of an await waits for that one output's watch.
    if (!m_sink)
        m_out.setLineWatch([&runner](const std::string_view* lines, std::size_t count) { runner.logLines(lines, count); });
    {
        std::lock_guard lock(m_runnerMutex);
        m_runnerForCancel = &runner;
    }
    if (m_sink) {
        // Standard output shows something else: the runner reads the lines the sink keeps.
        m_sink->flush();
        m_sink->setLineWatch([&runner](const auto* lines, std::size_t count) { runner.logLines(lines, count); });
    }
    if (m_out.broken()) runner.cancel();
    m_diag.setRunner(&runner);
    m_watch.start([this] { cancelRun(); }, [this] { m_out.readerGone(); });

    // Direct mode with --reconnect reads its input on a thread of its own,
    // so that a wait between attempts goes on while a person types.
    m_stdinLines.prompt = ::isatty(STDIN_FILENO) ? m_prompt.get() : nullptr;
    if (direct() && m_options.reconnect) {
        DirectReconnect::Hooks reconnectHooks;
        reconnectHooks.nextLine = [this](std::string& line) { return m_stdinLines.next(line, m_wake.fds[0]); };
        reconnectHooks.stopInput = [this] { m_wake.wake(); };
        reconnectHooks.commandFor = [](std::string_view line) { return directCommandFor(line); };
        reconnectHooks.print = [this](const std::string& line) { printDiagnostic(line); };
        reconnectHooks.awaitAnswers = [this] { awaitAnswers(); };
        m_reconnect = std::make_unique<DirectReconnect>(runner, ctx.ws, m_diag, m_options.reconnectAttempts,
                                                        m_wake.fds[0], std::move(reconnectHooks));
    }
    std::vector<ws::ConnectionObserver*> followers;
    if (m_keepalive) followers.push_back(m_keepalive.get());
    if (m_reconnect) followers.push_back(m_reconnect.get());
    if (m_events) followers.push_back(&m_events->failureFollower());
    m_diag.setFollowers(std::move(followers));
    if (m_keepalive) m_keepalive->start();
}

void Frontend::runInput() {
    if (m_reconnect) {
        m_reconnect->run(m_options.directAddress);
        return;
    }
    if (direct()) {
        runDirect();
        return;
    }
    for (const Source& source : m_options.sources)
        if (!runSource(source)) return;
    if (m_options.wait) {
        drainSends();
        linger();
    }
}

int Frontend::finish() {
    AppContext& ctx = *m_ctx;
    // a. No ping (nor the keepalive's close) comes between the last sends and the close.
    if (m_keepalive) m_keepalive->stop();
    // b.
    closeAtTheEnd(ctx.ws, m_out.broken());
    // c., d.
    m_diag.setFollowers({});
    m_watch.stop();
    // e. The highest that applies. The run's last connect failed, or its
    // connection was lost: the script did not get its connection.
    m_status = std::max(m_status, m_runner->exitCode());
    m_status = std::max(m_status, m_diag.exitCode());
    if (m_watch.interrupted()) m_status = RunWatch::kInterruptedExit;
    // f.
    m_diag.setRunner(nullptr);
    m_out.setLineWatch({});
    if (m_sink) m_sink->setLineWatch({});
    {
        std::lock_guard lock(m_runnerMutex);
        m_runnerForCancel = nullptr;
    }
    m_reconnect.reset();
    m_runner.reset();
    // g. As when the window closes: the destroyed event, then the clean-up,
    // which stops and destroys the client; its close event is still shown.
    onMainWindowDestroyed(ctx);
    exitCleanup(ctx);
    // h.
    ctx.ws.observer = nullptr;
    ctx.controls.removeObserver(&m_observer);
    if (m_filteredLog) ctx.controls.removeObserver(m_filteredLog.get());
    if (m_events) std::erase(ctx.ws.observers, m_events.get());
    // i. The prompt's history is saved and the terminal given back before
    // the output stops calling it.
    m_out.flush();
    logSink().flush();
    m_out.setWriteFrame({}, {});
    m_prompt.reset();
    // j. The reports, once everything is said.
    return m_report.finish(m_status);
}

// Runs one source; false when the script is finished (quit, time-out, the
// output broke).
bool Frontend::runSource(const Source& source) {
    ScriptRunner& runner = *m_runner;
    if (source.kind == Source::Kind::Inline) {
        std::size_t start = 0, number = 0;
        const std::string& text = source.value;
        do {
            std::size_t nl = text.find('\n', start);
            std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
            ++number;
            std::string where = "-c";
            if (text.find('\n') != std::string::npos) where += ":" + std::to_string(number);
            if (!runner.runLine(line, where)) return false;
            start = nl == std::string::npos ? text.size() + 1 : nl + 1;
        } while (start <= text.size());
        return true;
    }
    int fd = STDIN_FILENO;
    std::string name = "stdin";
    if (source.kind == Source::Kind::File) {
        fd = ::open(source.value.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            printError("cannot read " + source.value + ": " + std::strerror(errno));
            m_status = ScriptRunner::kExitErrors;
            return true;
        }
        name = source.value;
    }
    // A terminal on both sides gets the line editor; a terminal on input
    // alone a plain prompt.
    const bool terminal = source.kind == Source::Kind::Stdin && ::isatty(STDIN_FILENO);
    const bool plainPrompt = terminal && !m_prompt;
    LineReader reader(fd, m_wake.fds[0]);
    InputLines input{terminal ? m_prompt.get() : nullptr, &reader};
    std::string line;
    bool goOn = true;
    for (std::size_t number = 1;; ++number) {
        if (plainPrompt) {
            // Standard output is a program's to read in the other modes.
            if (m_events) writeStderr("tidewell> ");
            else m_out.text("tidewell> ");
            m_out.flush();
        }
        if (!input.next(line, m_wake.fds[0])) break;
        if (!runner.runLine(line, name + ":" + std::to_string(number))) {
            goOn = false;
            break;
        }
    }
    if (plainPrompt && goOn) {
        if (m_events) writeStderr("\n");
        else m_out.text("\n");
    }
    if (fd != STDIN_FILENO) ::close(fd);
    return goOn;
}

// Direct mode: connect, wait for the upgrade, then every line of standard
// input is a message (or a /command). At the end of input the answers to the
// last messages are given time to come (awaitAnswers); the close of finish()
// then ends the connection: a server does not answer messages once it has
// the close frame. With --echo standard input is not read: the receive path
// sends every message back, for as long as the server keeps the connection
// (or until the run is cut short, which wakes the wake pipe).
void Frontend::runDirect() {
    ScriptRunner& runner = *m_runner;
    const std::string& address = m_options.directAddress;
    const int wakeFd = m_wake.fds[0];
    const std::string where = maskedAddress(address);  // error lines show no password
    if (!runner.runLine("connect " + address, where)) return;
    if (!runner.runLine("await 升级ws协议成功", where)) return;
    if (m_options.echo) {
        // A close frame of ours (--strict failing the connection) waits for
        // the server's as long as any close does; then the close at the end
        // stops the client.
        std::optional<std::chrono::steady_clock::time_point> closeSentAt;
        while (!m_diag.waitUntilNotOpen(std::chrono::milliseconds(50))) {
            pollfd woken{wakeFd, POLLIN, 0};
            if (::poll(&woken, 1, 0) > 0) return;
            if (!m_diag.closeFrameWasSent()) continue;
            const auto now = std::chrono::steady_clock::now();
            if (!closeSentAt) closeSentAt = now;
            if (now - *closeSentAt >= std::chrono::milliseconds(WS_CLOSE_ANSWER_WAIT_MS)) return;
        }
        return;
    }
    LineReader reader(STDIN_FILENO, wakeFd);
    InputLines input{::isatty(STDIN_FILENO) ? m_prompt.get() : nullptr, &reader};
    std::string line;
    for (std::size_t number = 1; input.next(line, wakeFd); ++number)
        if (!runner.runLine(directCommandFor(line), "stdin:" + std::to_string(number))) return;
    awaitAnswers();
}

// The end of input: the sends out, then the answers given time.
void Frontend::drainSends() {
    ws::Session& session = m_ctx->ws;
    std::lock_guard lock(session.clientMutex);
    int unsent = 0;
    if (session.wsClient && !m_out.broken())
        session.clientWrapper.waitSendsWritten(session.wsClient, WS_CLOSE_DRAIN_STALL_MS, unsent);
}

// -w: the connection stays open that long, unless the server closes it,
// Ctrl-C comes or the output's reader goes.
void Frontend::linger() {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(m_options.wait.value_or(0)));
    while (m_diag.open() && !m_out.broken() && !m_watch.interrupted()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= 0s) break;
        m_diag.waitUntilNotOpen(std::min<std::chrono::milliseconds>(50ms, std::chrono::ceil<std::chrono::milliseconds>(left)));
    }
}

// Direct mode's end of input: without -w, until no answer has come for a
// moment.
void Frontend::awaitAnswers() {
    using namespace std::chrono_literals;
    drainSends();
    if (m_options.wait) {
        linger();
        return;
    }
    const auto quietFrom = std::chrono::steady_clock::now();
    std::uint64_t seen = m_observer.lines();
    auto lastChange = quietFrom;
    while (m_diag.open() && !m_out.broken() && !m_watch.interrupted() &&
           std::chrono::steady_clock::now() - lastChange < 200ms && std::chrono::steady_clock::now() - quietFrom < 2s) {
        std::this_thread::sleep_for(10ms);
        if (m_observer.lines() != seen) {
            seen = m_observer.lines();
            lastChange = std::chrono::steady_clock::now();
        }
    }
}

}  // namespace tw::cli
