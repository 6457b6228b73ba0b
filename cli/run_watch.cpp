/*
 * Waits on one thread, in poll(), for a stop pipe, a signalfd for SIGINT and standard output.
 * start() launches that loop; stop() wakes it through the pipe and joins it. The destructor does
 * so before closing the descriptors the loop polls.
 */
#include "cli/run_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "cli/prompt.h"
#include "cli/report.h"

namespace tw::cli {

RunWatch::RunWatch() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    // Unblocked, SIGINT would take its default action instead of waiting in the signalfd.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (::pipe2(m_stop, O_CLOEXEC) != 0) m_stop[0] = m_stop[1] = -1;
    struct stat st {};
    m_watchOutput = ::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

RunWatch::~RunWatch() {
    stop();
    for (int fd : {m_signals, m_stop[0], m_stop[1]})
        if (fd >= 0) ::close(fd);
}

void RunWatch::start(std::function<void()> interrupted, std::function<void()> readerGone) {
    m_thread = std::thread([this, interrupted = std::move(interrupted), readerGone = std::move(readerGone)] {
        bool watchOutput = m_watchOutput;
        for (;;) {
            // poll() ignores a negative descriptor, and reports POLLERR and POLLHUP even when no
            // events are requested.
            pollfd fds[3] = {{m_stop[0], POLLIN, 0}, {m_signals, POLLIN, 0}, {watchOutput ? STDOUT_FILENO : -1, 0, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                signalfd_siginfo info;
                if (::read(m_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    // exchange() yields the old value: false at the first Ctrl-C, true at the
                    // second.
                    if (m_interrupted.exchange(true)) {
                        Prompt::restoreTerminal();
                        RunReport::writeAtOnce(kInterruptedExit);
                        ::_exit(kInterruptedExit);
                    }
                    interrupted();
                }
            }
            if (fds[2].revents & (POLLERR | POLLHUP)) {
                // The hang-up persists, so polling on would return at once and repeat
                // readerGone().
                watchOutput = false;
                readerGone();
            }
        }
    });
}

void RunWatch::stop() {
    // Lets the destructor follow an explicit stop().
    if (!m_thread.joinable()) return;
    char b = 0;
    ssize_t ignored = ::write(m_stop[1], &b, 1);
    (void)ignored;
    m_thread.join();
}

}  // namespace tw::cli
