// Running tidewell-cli as a program in the tests: its exit code, standard
// output and standard error, and the log texts of its output.
// TIDEWELL_CLI_PATH names the program.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace tw::test::cli {

using namespace std::chrono_literals;
using tw::test::PeerProcess;

struct Result {
    int exitCode = -1;  // -1: killed at the deadline
    std::string out, err;
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        std::size_t start = 0;
        while (start < out.size()) {
            std::size_t nl = out.find('\n', start);
            if (nl == std::string::npos) nl = out.size();
            v.push_back(out.substr(start, nl - start));
            start = nl + 1;
        }
        return v;
    }
};

// In a forked child: standard input, output and error from the given
// descriptors, the env entries (NAME=VALUE) set, then tidewell-cli with args.
[[noreturn]] inline void execCli(const std::vector<std::string>& args, int in, int out, int err,
                                 const std::vector<std::string>& env = {}) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Loopback tests go direct whatever proxy the machine names; a test that
    // wants one sets it in env.
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                              "NO_PROXY"})
        unsetenv(proxy);
    for (const auto& kv : env) {
        auto eq = kv.find('=');
        setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    std::string exe = TIDEWELL_CLI_PATH;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Runs tidewell-cli with args and the given standard input; stops it by its
// PID when the deadline passes. closeStdoutAfter >= 0: the read end of its
// standard output is closed after that many bytes. env: NAME=VALUE set in
// the child only.
inline Result runCli(const std::vector<std::string>& args, const std::string& input = "",
              std::chrono::milliseconds deadline = 30s, long closeStdoutAfter = -1,
              const std::vector<std::string>& env = {}) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return {};
    pid_t pid = fork();
    if (pid == 0) execCli(args, in[0], out[1], err[1], env);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Standard input is small here: write it whole, then close it.
    if (!input.empty()) {
        ssize_t n = write(in[1], input.data(), input.size());
        (void)n;
    }
    close(in[1]);

    Result r;
    const auto end = std::chrono::steady_clock::now() + deadline;
    int outFd = out[0], errFd = err[0];
    while (outFd >= 0 || errFd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        char buf[65536];
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[k].fd);
                (k == 0 ? outFd : errFd) = -1;
                continue;
            }
            (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            if (k == 0 && closeStdoutAfter >= 0 && static_cast<long>(r.out.size()) >= closeStdoutAfter) {
                close(outFd);
                outFd = -1;
            }
        }
    }
    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
    r.exitCode = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// tidewell-cli running while a test talks to it: standard input written
// line by line as the test goes, standard output and error collected on a
// thread of its own. Stopped by its PID (SIGKILL) when the object goes and
// it has not ended.
class CliProcess {
public:
    /// env: NAME=VALUE set in the child only.
    explicit CliProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
        m_pid = fork();
        if (m_pid == 0) execCli(args, in[0], out[1], err[1], env);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        m_in = in[1];
        m_reader = std::thread([this, outFd = out[0], errFd = err[0]] { readLoop(outFd, errFd); });
    }
    ~CliProcess() {
        closeInput();
        if (m_pid > 0 && !m_ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_reader.joinable()) m_reader.join();
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    void write(const std::string& text) {
        if (m_in < 0) return;
        ssize_t n = ::write(m_in, text.data(), text.size());
        (void)n;
    }
    void closeInput() {
        if (m_in >= 0) close(m_in);
        m_in = -1;
    }
    std::string out() const {
        std::lock_guard lock(m_mutex);
        return m_out;
    }
    std::string err() const {
        std::lock_guard lock(m_mutex);
        return m_err;
    }
    /// Waits until standard error (or output) holds `text`.
    bool waitForErr(const std::string& text, std::chrono::milliseconds timeout = 20s) const {
        return tw::test::waitFor([&] { return err().find(text) != std::string::npos; }, timeout);
    }
    bool waitForOut(const std::string& text, std::chrono::milliseconds timeout = 20s) const {
        return tw::test::waitFor([&] { return out().find(text) != std::string::npos; }, timeout);
    }
    /// Waits for the end; its exit code, or -1 when it did not end in time
    /// or was killed.
    int wait(std::chrono::milliseconds timeout = 20s) {
        int status = 0;
        m_ended = tw::test::waitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout);
        if (!m_ended) return -1;
        if (m_reader.joinable()) m_reader.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    void readLoop(int outFd, int errFd) {
        while (outFd >= 0 || errFd >= 0) {
            pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            char buf[65536];
            for (int k = 0; k < 2; ++k) {
                if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = read(fds[k].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(fds[k].fd);
                    (k == 0 ? outFd : errFd) = -1;
                    continue;
                }
                std::lock_guard lock(m_mutex);
                (k == 0 ? m_out : m_err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    pid_t m_pid = -1;
    int m_in = -1;
    bool m_ended = false;
    mutable std::mutex m_mutex;
    std::string m_out, m_err;
    std::thread m_reader;
};

// A log line as the pane shows it: date and time without leading zeros,
// the full-width colon and two spaces, the text.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// The address of a loopback server's root.
inline std::string localAddress(int port) { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }

inline const std::regex kLogLine(R"(^\d{4}年\d{1,2}月\d{1,2}日(\d{1,2}时(\d{1,2}分(\d{1,2}秒)?)?)?：  (.*)$)");

// The texts of the log lines; a line that is not a log line is kept whole
// with a "!" in front so that a comparison shows it.
inline std::vector<std::string> logTexts(const Result& r) {
    std::vector<std::string> texts;
    for (const auto& line : r.lines()) {
        std::smatch m;
        texts.push_back(std::regex_match(line, m, kLogLine) ? m[4].str() : "!" + line);
    }
    return texts;
}

// The environment for a tidewell-cli that ends at once with _exit (a second
// Ctrl-C), which leaves the library's threads unjoined on purpose: under the
// thread checker, not a leak to report.
inline std::vector<std::string> unjoinedThreadsAllowed() {
    const char* tsan = getenv("TSAN_OPTIONS");
    if (!tsan) return {};
    return {std::string("TSAN_OPTIONS=") + tsan + ":report_thread_leaks=0"};
}

inline PeerProcess startPeer(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--lifetime", "60"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return PeerProcess(argv);
}

}  // namespace tw::test::cli
