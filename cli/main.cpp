// tidewell-cli: the terminal front end. It starts the program as the window
// does (context, handlers, the created event), runs commands against the
// control model, prints every log line on standard output, and ends as the
// window does (destroyed event, exit clean-up).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "app/context.h"
#include "core/controls.h"
#include "app/program.h"
#include "app/script.h"
#include "app/startup.h"
#include "cli/diagnostics.h"
#include "cli/keepalive.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/prompt.h"
#include "cli/reconnect.h"
#include "ws/address.h"
#include "ws/connect.h"
#include "ws/send.h"
#include "ws/session.h"

namespace {

using tw::cli::LogToOutput;
using tw::cli::Output;
using tw::cli::Source;

constexpr std::size_t kLogTail = 1u << 20;

void printError(const std::string& utf8) {
    std::string line = "tidewell-cli: " + utf8 + "\n";
    // Unbuffered: errors may come while stdout is blocked.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

// Watches, on a thread of its own, what ends a run from outside: Ctrl-C
// (SIGINT, read through a signalfd; the signal is blocked in every thread)
// and the reader of standard output going away (its end of the pipe closed),
// which a write would notice only at the next line. The first Ctrl-C ends the
// run as the end of input does; a second one ends the program at once (130).
class RunWatch {
public:
    static constexpr int kInterruptedExit = 130;

    /// Blocks SIGINT in this thread and in every thread started after it.
    RunWatch() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        m_signals = ::signalfd(-1, &set, SFD_CLOEXEC);
        if (::pipe2(m_stop, O_CLOEXEC) != 0) m_stop[0] = m_stop[1] = -1;
        struct stat st {};
        m_watchOutput = ::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    }
    ~RunWatch() {
        stop();
        for (int fd : {m_signals, m_stop[0], m_stop[1]})
            if (fd >= 0) ::close(fd);
    }
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;

    void start(std::function<void()> interrupted, std::function<void()> readerGone) {
        m_thread = std::thread([this, interrupted = std::move(interrupted), readerGone = std::move(readerGone)] {
            bool watchOutput = m_watchOutput;
            for (;;) {
                pollfd fds[3] = {{m_stop[0], POLLIN, 0}, {m_signals, POLLIN, 0}, {watchOutput ? STDOUT_FILENO : -1, 0, 0}};
                if (::poll(fds, 3, -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (fds[0].revents) return;
                if (fds[1].revents & POLLIN) {
                    signalfd_siginfo info;
                    if (::read(m_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                        if (m_interrupted.exchange(true)) {
                            tw::cli::Prompt::restoreTerminal();
                            ::_exit(kInterruptedExit);
                        }
                        interrupted();
                    }
                }
                if (fds[2].revents & (POLLERR | POLLHUP)) {
                    watchOutput = false;
                    readerGone();
                }
            }
        });
    }
    /// Ends the watching thread (its callbacks do not run any more).
    void stop() {
        if (!m_thread.joinable()) return;
        char b = 0;
        ssize_t ignored = ::write(m_stop[1], &b, 1);
        (void)ignored;
        m_thread.join();
    }
    bool interrupted() const { return m_interrupted.load(); }

private:
    int m_signals = -1;
    int m_stop[2] = {-1, -1};
    bool m_watchOutput = false;
    std::atomic<bool> m_interrupted{false};
    std::thread m_thread;
};

// Reads lines from a file descriptor; a wake-up from another thread (the
// output broke) ends a blocking read at once.
class LineReader {
public:
    LineReader(int fd, int wakeFd) : m_fd(fd), m_wakeFd(wakeFd) {}

    bool next(std::string& line) {
        for (;;) {
            auto nl = m_buffer.find('\n', m_scanned);
            if (nl != std::string::npos) {
                line.assign(m_buffer, 0, nl);
                m_buffer.erase(0, nl + 1);
                m_scanned = 0;
                return true;
            }
            m_scanned = m_buffer.size();
            if (m_eof) {
                if (m_buffer.empty()) return false;
                line.swap(m_buffer);
                m_buffer.clear();
                m_scanned = 0;
                return true;
            }
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                m_eof = true;
                continue;
            }
            if (fds[1].revents) return false;
            char chunk[65536];
            ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0)
                m_eof = true;
            else
                m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd;
    int m_wakeFd;
    std::string m_buffer;
    std::size_t m_scanned = 0;
    bool m_eof = false;
};

// Where the lines of standard input come from: the prompt on a terminal,
// else the plain reader.
struct InputLines {
    tw::cli::Prompt* prompt;  // nullptr: not a terminal
    LineReader* reader;
    bool next(std::string& line, int wakeFd) { return prompt ? prompt->next(line, wakeFd) : reader->next(line); }
};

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

// A line of direct mode as a command: "/hex 00ff" sends binary, "//text"
// sends "/text", any other "/COMMAND" is a command of the command language,
// everything else is sent as a text message.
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

// Runs one source; false when the script is finished (quit, time-out, the
// output broke).
bool runSource(tw::ScriptRunner& runner, const Source& source, Output& out, int wakeFd, int& status,
               tw::cli::Prompt* prompt) {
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
            status = tw::ScriptRunner::kExitErrors;
            return true;
        }
        name = source.value;
    }
    // A terminal on both sides gets the line editor; a terminal on input
    // alone a plain prompt.
    const bool terminal = source.kind == Source::Kind::Stdin && ::isatty(STDIN_FILENO);
    const bool plainPrompt = terminal && !prompt;
    LineReader reader(fd, wakeFd);
    InputLines input{terminal ? prompt : nullptr, &reader};
    std::string line;
    bool goOn = true;
    for (std::size_t number = 1;; ++number) {
        if (plainPrompt) {
            out.text("tidewell> ");
            out.flush();
        }
        if (!input.next(line, wakeFd)) break;
        if (!runner.runLine(line, name + ":" + std::to_string(number))) {
            goOn = false;
            break;
        }
    }
    if (plainPrompt && goOn) out.text("\n");
    if (fd != STDIN_FILENO) ::close(fd);
    return goOn;
}

// Direct mode: connect, wait for the upgrade, then every line of standard
// input is a message (or a /command). At the end of input the answers to the
// last messages are given time to come (`awaitAnswers`); the close at the
// end of the run (see main) then ends the connection: a server does not
// answer messages once it has the close frame. With --echo standard input
// is not read: the receive path sends every message back, for as long as
// the server keeps the connection (or until the run is cut short, which
// wakes wakeFd).
void runDirect(tw::ScriptRunner& runner, const std::string& address, tw::cli::Diagnostics& diag, int wakeFd,
               tw::cli::Prompt* prompt, const std::function<void()>& awaitAnswers, bool echo) {
    const std::string where = tw::maskedAddress(address);  // error lines show no password
    if (!runner.runLine("connect " + address, where)) return;
    if (!runner.runLine("await 升级ws协议成功", where)) return;
    if (echo) {
        // A close frame of ours (--strict failing the connection) waits for
        // the server's as long as any close does; then the close at the end
        // stops the client.
        std::optional<std::chrono::steady_clock::time_point> closeSentAt;
        while (!diag.waitUntilNotOpen(std::chrono::milliseconds(50))) {
            pollfd woken{wakeFd, POLLIN, 0};
            if (::poll(&woken, 1, 0) > 0) return;
            if (!diag.closeFrameWasSent()) continue;
            const auto now = std::chrono::steady_clock::now();
            if (!closeSentAt) closeSentAt = now;
            if (now - *closeSentAt >= std::chrono::milliseconds(tw::WS_CLOSE_ANSWER_WAIT_MS)) return;
        }
        return;
    }
    LineReader reader(STDIN_FILENO, wakeFd);
    InputLines input{::isatty(STDIN_FILENO) ? prompt : nullptr, &reader};
    std::string line;
    for (std::size_t number = 1; input.next(line, wakeFd); ++number)
        if (!runner.runLine(directCommandFor(line), "stdin:" + std::to_string(number))) return;
    awaitAnswers();
}

// The end of a run (the end of input or of the script, quit, Ctrl-C, the
// output's reader gone): the connection, if it is still open, closes
// cleanly. With the reader gone nothing waits long: 1001, going away.
void closeAtTheEnd(tw::ws::Session& session, bool readerGone) {
    constexpr int kHurriedMs = 50;
    std::lock_guard lock(session.clientMutex);
    if (readerGone)
        tw::closeWsCleanly(session, tw::closeFramePayload(1001), false, kHurriedMs, kHurriedMs);
    else
        tw::closeWsCleanly(session, tw::closeFramePayload(1000), false);
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe shows up as EPIPE on write and ends the output quietly.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any other thread starts: they inherit its blocked SIGINT.
    RunWatch watch;

    tw::cli::Options options;
    std::string error;
    if (!tw::cli::parseOptions(argc, argv, options, error)) {
        printError(error + " (try --help)");
        return tw::ScriptRunner::kExitErrors;
    }
    if (options.help || options.version) {
        std::string text = options.help ? tw::cli::usage() : tw::cli::versionLine();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    const bool direct = !options.directAddress.empty();
    if (options.sources.empty() && !direct) options.sources.push_back({Source::Kind::Stdin, {}});

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        printError(std::string("pipe: ") + std::strerror(errno));
        return 1;
    }

    auto ctx = std::make_unique<tw::AppContext>();
    // Standard output is this front end's log pane. Only a tail of the log
    // text is kept (for show 编辑框_日志), not a flood's worth, and the
    // output's writer thread keeps it rather than the model: the lines come
    // from the library's worker, which should only hand them over.
    ctx->controls.setLogTextLimit(0);
    for (const auto& [name, value] : options.settings) tw::cli::applySetting(ctx->live.settings, name, value);

    // Set while the runner exists; the output may break, and Ctrl-C come, at
    // any time: either ends the run.
    std::mutex runnerMutex;
    tw::ScriptRunner* runnerForCancel = nullptr;
    const auto cancelRun = [&] {
        {
            std::lock_guard lock(runnerMutex);
            if (runnerForCancel) runnerForCancel->cancel();
        }
        char b = 1;
        ssize_t ignored = ::write(wake[1], &b, 1);
        (void)ignored;
    };
    Output out(STDOUT_FILENO, cancelRun);
    out.setTailLimit(kLogTail);
    LogToOutput observer(out);
    ctx->controls.addObserver(&observer);

    // The line editor when a person types at a terminal; log lines that
    // arrive meanwhile go above the prompt.
    std::unique_ptr<tw::cli::Prompt> prompt;
    const bool readsStdin =
        (direct && !options.echo) || std::any_of(options.sources.begin(), options.sources.end(),
                              [](const Source& s) { return s.kind == Source::Kind::Stdin; });
    if (readsStdin && ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
        prompt = std::make_unique<tw::cli::Prompt>("tidewell> ", tw::cli::Prompt::defaultHistoryPath());
        out.setWriteFrame([&] { prompt->beforeWrite(); }, [&] { prompt->afterWrite(); });
    }

    // Standard error says why a connection failed or ended.
    const auto printDiagnostic = [&](const std::string& line) {
        out.flush();
        if (prompt) prompt->beforeWrite();
        printError(line);
        if (prompt) prompt->afterWrite();
    };
    tw::cli::Diagnostics diag(printDiagnostic, !options.handshake.protocols.empty());
    ctx->ws.observer = &diag;
    std::unique_ptr<tw::cli::Keepalive> keepalive;
    if (options.pingInterval) {
        using Clock = tw::cli::Keepalive::Clock;
        const auto duration = [](double seconds) {
            return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        };
        tw::cli::Keepalive::Settings settings{duration(*options.pingInterval), std::nullopt};
        if (options.pingTimeout) settings.timeout = duration(*options.pingTimeout);
        keepalive = std::make_unique<tw::cli::Keepalive>(ctx->ws, settings, printDiagnostic,
                                                         [&] { diag.keepaliveTimedOut(); });
    }
    ctx->ws.strict = options.strict;
    ctx->ws.echo = options.echo;
    tw::cli::applyHandshake(options.handshake, ctx->ws.handshake);
    if (!tw::cli::applyReach(options.reach, ctx->ws, error)) {
        printError(error + " (try --help)");
        return tw::ScriptRunner::kExitErrors;
    }
    diag.setClientCertificate(!options.reach.certFile.empty());

    tw::bindAllHandlers(*ctx);
    tw::onMainWindowCreated(*ctx, [&](const tw::Text& message) {
        out.flush();
        printError(tw::gbkToUtf8(message));
    });

    int status = 0;
    {
        tw::ScriptHooks hooks;
        hooks.print = [&](const std::string& line) {
            std::string withEnd = line;
            withEnd.push_back('\n');
            out.text(withEnd);
        };
        hooks.error = [&](const std::string& line) {
            out.flush();
            printError(line);
        };
        hooks.text = [&](const std::string& control) {
            return control == tw::ControlModel::kLogPane ? out.tail() : ctx->controls.text(control);
        };
        // The runner sees the log lines as the output writes them, on the
        // writer thread: the library's worker only hands them over.
        hooks.feedBarrier = [&] { out.waitForLineWatch(); };
        hooks.settle = [&] {
            out.flush();
            out.waitForLineWatch();
        };
        hooks.sendFrame = [&](std::uint8_t opcode, const tw::Bytes& payload) {
            if (opcode == HP_WS_CLOSE) {
                // Like a stop: what was sent goes first, the server's answer
                // is waited for, and the connection ends.
                std::unique_lock lock(ctx->ws.clientMutex);
                if (ctx->ws.wsClient && ctx->ws.upgraded.load() &&
                    tw::closeWsCleanly(ctx->ws, payload, true).frameSent)
                    return true;
            }
            return tw::sendControlFrame(ctx->ws, opcode, payload);
        };
        if (options.reach.followRedirects) {
            // -L: a redirect is followed by a connect on this thread, while
            // the script waits for the upgrade.
            diag.setFollowRedirects(true);
            hooks.waitUntil = [&](std::chrono::milliseconds timeout, const std::function<bool()>& done) {
                const auto deadline = std::chrono::steady_clock::now() + timeout;
                for (;;) {
                    if (auto to = diag.takeRedirect()) tw::connectWs(ctx->ws, tw::utf8ToGbk(*to), false);
                    if (done()) return true;
                    const auto left = deadline - std::chrono::steady_clock::now();
                    if (left <= std::chrono::steady_clock::duration::zero()) return done();
                    diag.waitForRedirect(std::min<std::chrono::milliseconds>(
                        std::chrono::milliseconds(10), std::chrono::ceil<std::chrono::milliseconds>(left)));
                }
            };
        }
        hooks.sendFrames = [&](const std::vector<tw::FrameSpec>& frames) { return tw::sendFrames(ctx->ws, frames); };
        tw::ScriptRunner runner(ctx->controls, hooks);
        // Lines from before the runner (the start-up) do not count for the
        // first await, as they would not in the window.
        out.flush();
        out.setLineWatch([&runner](const std::string_view* lines, std::size_t count) { runner.logLines(lines, count); });
        {
            std::lock_guard lock(runnerMutex);
            runnerForCancel = &runner;
        }
        if (out.broken()) runner.cancel();
        diag.setRunner(&runner);
        watch.start([&] { cancelRun(); }, [&] { out.readerGone(); });
        // The end of input: the sends out, then the answers given time.
        const auto drainSends = [&] {
            std::lock_guard lock(ctx->ws.clientMutex);
            int unsent = 0;
            if (ctx->ws.wsClient && !out.broken())
                ctx->ws.clientWrapper.waitSendsWritten(ctx->ws.wsClient, tw::WS_CLOSE_DRAIN_STALL_MS, unsent);
        };
        // -w: the connection stays open that long, unless the server
        // closes it, Ctrl-C comes or the output's reader goes.
        const auto linger = [&] {
            using namespace std::chrono_literals;
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(options.wait.value_or(0)));
            while (diag.open() && !out.broken() && !watch.interrupted()) {
                const auto left = until - std::chrono::steady_clock::now();
                if (left <= 0s) break;
                diag.waitUntilNotOpen(std::min<std::chrono::milliseconds>(
                    50ms, std::chrono::ceil<std::chrono::milliseconds>(left)));
            }
        };
        // Direct mode's end of input: without -w, until no answer has come
        // for a moment.
        const auto awaitAnswers = [&] {
            using namespace std::chrono_literals;
            drainSends();
            if (options.wait) {
                linger();
                return;
            }
            const auto quietFrom = std::chrono::steady_clock::now();
            std::uint64_t seen = observer.lines();
            auto lastChange = quietFrom;
            while (diag.open() && !out.broken() && !watch.interrupted() &&
                   std::chrono::steady_clock::now() - lastChange < 200ms &&
                   std::chrono::steady_clock::now() - quietFrom < 2s) {
                std::this_thread::sleep_for(10ms);
                if (observer.lines() != seen) {
                    seen = observer.lines();
                    lastChange = std::chrono::steady_clock::now();
                }
            }
        };
        // Direct mode with --reconnect reads its input on a thread of its
        // own, so that a wait between attempts goes on while a person types.
        LineReader stdinReader(STDIN_FILENO, wake[0]);
        InputLines stdinLines{::isatty(STDIN_FILENO) ? prompt.get() : nullptr, &stdinReader};
        std::unique_ptr<tw::cli::DirectReconnect> reconnect;
        if (direct && options.reconnect) {
            tw::cli::DirectReconnect::Hooks reconnectHooks;
            reconnectHooks.nextLine = [&](std::string& line) { return stdinLines.next(line, wake[0]); };
            reconnectHooks.stopInput = [&] {
                char b = 1;
                ssize_t ignored = ::write(wake[1], &b, 1);
                (void)ignored;
            };
            reconnectHooks.commandFor = [](std::string_view line) { return directCommandFor(line); };
            reconnectHooks.print = printDiagnostic;
            reconnectHooks.awaitAnswers = awaitAnswers;
            reconnect = std::make_unique<tw::cli::DirectReconnect>(runner, ctx->ws, diag, options.reconnectAttempts,
                                                                   wake[0], std::move(reconnectHooks));
        }
        {
            std::vector<tw::ws::ConnectionObserver*> followers;
            if (keepalive) followers.push_back(keepalive.get());
            if (reconnect) followers.push_back(reconnect.get());
            diag.setFollowers(std::move(followers));
        }
        if (keepalive) keepalive->start();
        if (reconnect) {
            reconnect->run(options.directAddress);
        } else if (direct) {
            runDirect(runner, options.directAddress, diag, wake[0], prompt.get(), awaitAnswers, options.echo);
        } else {
            bool inputEnded = true;
            for (const Source& source : options.sources) {
                if (!runSource(runner, source, out, wake[0], status, prompt.get())) {
                    inputEnded = false;
                    break;
                }
            }
            if (inputEnded && options.wait) {
                drainSends();
                linger();
            }
        }
        // No ping (nor the keepalive's close) comes between the last sends and the close.
        if (keepalive) keepalive->stop();
        closeAtTheEnd(ctx->ws, out.broken());
        diag.setFollowers({});
        watch.stop();
        status = std::max(status, runner.exitCode());
        // The run's last connect failed: the script did not get its connection.
        if (diag.lastConnectFailed() || diag.connectionLost())
            status = std::max(status, tw::ScriptRunner::kExitConnection);
        if (watch.interrupted()) status = RunWatch::kInterruptedExit;
        diag.setRunner(nullptr);
        out.setLineWatch({});
        std::lock_guard lock(runnerMutex);
        runnerForCancel = nullptr;
    }

    // As when the window closes: the destroyed event, then the clean-up,
    // which stops and destroys the client; its close event is still shown.
    tw::onMainWindowDestroyed(*ctx);
    tw::exitCleanup(*ctx);
    ctx->ws.observer = nullptr;
    ctx->controls.removeObserver(&observer);
    out.flush();
    // The prompt's history is saved and the terminal given back before the
    // output stops calling it.
    out.setWriteFrame({}, {});
    prompt.reset();
    ::close(wake[0]);
    ::close(wake[1]);
    return status;
}
