#include "cli/prompt.h"

// libedit's readline interface: the callback form lets the main thread wait
// for standard input and for a wake-up at the same time.
#include <editline/readline.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tw::cli {

namespace {

// libedit's callback takes no user pointer; one prompt at a time.
Prompt* g_current = nullptr;

constexpr int kHistoryLines = 1000;

// mkdir -p for the history's directory, private to the user.
void makeDirectories(const std::string& dir) {
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (slash == std::string::npos) return;
    }
}

}  // namespace

std::string Prompt::defaultHistoryPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/tidewell/history";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.local/state/tidewell/history";
    return {};
}

Prompt::Prompt(std::string prompt, std::string historyPath)
    : m_prompt(std::move(prompt)), m_historyPath(std::move(historyPath)) {
    g_current = this;
    // libedit reads characters by the locale's encoding, and this terminal
    // front end speaks UTF-8 whatever the environment says.
    const char* ctype = std::setlocale(LC_CTYPE, "");
    if (!ctype || (!std::strstr(ctype, "UTF-8") && !std::strstr(ctype, "utf8")))
        std::setlocale(LC_CTYPE, "C.UTF-8");
    rl_readline_name = "tidewell";
    rl_instream = stdin;
    rl_outstream = stdout;
    using_history();
    stifle_history(kHistoryLines);
    if (!m_historyPath.empty()) read_history(m_historyPath.c_str());
}

Prompt::~Prompt() {
    save();
    g_current = nullptr;
}

void Prompt::save() {
    if (m_historyPath.empty()) return;
    const auto slash = m_historyPath.rfind('/');
    if (slash != std::string::npos && slash > 0) makeDirectories(m_historyPath.substr(0, slash));
    // Made private before anything is written into it; an older file keeps
    // its place but not a wider mode.
    int fd = ::open(m_historyPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    ::close(fd);
    write_history(m_historyPath.c_str());
}

void Prompt::lineDone(char* line) {
    Prompt* self = g_current;
    if (!self) {
        std::free(line);
        return;
    }
    self->m_done = true;
    self->m_eof = line == nullptr;
    if (line) {
        self->m_line = line;
        std::free(line);
    }
    // Off the screen until the next line is asked for: what the command
    // prints goes below the line just entered.
    rl_callback_handler_remove();
    self->m_active = false;
}

bool Prompt::next(std::string& line, int wakeFd) {
    {
        std::lock_guard lock(m_mutex);
        m_done = false;
        m_eof = false;
        m_line.clear();
        rl_callback_handler_install(m_prompt.c_str(), &Prompt::lineDone);
        std::fflush(rl_outstream);
        m_active = true;
    }
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        std::lock_guard lock(m_mutex);
        if (r < 0 || fds[1].revents) {
            if (m_active) rl_callback_handler_remove();
            m_active = false;
            return false;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            rl_callback_read_char();
            std::fflush(rl_outstream);
        }
        if (m_done) break;
    }
    if (m_eof) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return false;
    }
    line = m_line;
    if (!line.empty()) {
        add_history(line.c_str());
        // Saved at once, so that a kill or a lost terminal keeps it too.
        save();
    }
    return true;
}

void Prompt::beforeWrite() {
    m_mutex.lock();
    if (m_active) {
        // To the start of the line and clear it: the batch goes there.
        static const char kClear[] = "\r\x1b[K";
        ssize_t ignored = ::write(STDOUT_FILENO, kClear, sizeof kClear - 1);
        (void)ignored;
    }
}

void Prompt::afterWrite() {
    if (m_active) {
        rl_forced_update_display();
        std::fflush(rl_outstream);
    }
    m_mutex.unlock();
}

}  // namespace tw::cli
