#include "cli/prompt.h"

// libedit's own interface with wide characters: el_wgets() edits a whole
// line in one call, its key reads come from readChar() below.
#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string_view>

namespace tw::cli {

namespace {

constexpr int kHistoryLines = 1000;
constexpr wchar_t kReplacement = 0xfffd;

// The terminal's changes of size (SIGWINCH) as bytes on a pipe, which the
// wait for a key watches. One prompt at a time.
int g_resize[2] = {-1, -1};
struct sigaction g_oldResizeAction;

void onResize(int) {
    const int saved = errno;
    const char b = 1;
    ssize_t ignored = ::write(g_resize[1], &b, 1);
    (void)ignored;
    errno = saved;
}

// The terminal's modes from before the prompt, for restoreTerminal().
struct termios g_terminalBefore;
volatile bool g_haveTerminalBefore = false;

// mkdir -p for the history's directory, private to the user.
void makeDirectories(const std::string& dir) {
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (slash == std::string::npos) return;
    }
}

std::wstring widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

void appendUtf8(std::string& out, wchar_t wc) {
    auto c = static_cast<std::uint32_t>(wc);
    if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void Prompt::restoreTerminal() {
    if (g_haveTerminalBefore) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminalBefore);
}

std::string Prompt::defaultHistoryPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/tidewell/history";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.local/state/tidewell/history";
    return {};
}

Prompt::Prompt(std::string prompt, std::string historyPath)
    : m_prompt(std::move(prompt)),
      m_promptWide(widen(m_prompt)),
      m_shownPrompt(m_promptWide),
      m_historyPath(std::move(historyPath)) {
    // libedit measures characters on the screen (wcwidth) by the locale,
    // and this terminal front end speaks UTF-8 whatever the environment
    // says.
    const char* ctype = std::setlocale(LC_CTYPE, "");
    if (!ctype || (!std::strstr(ctype, "UTF-8") && !std::strstr(ctype, "utf8")))
        std::setlocale(LC_CTYPE, "C.UTF-8");

    if (::pipe2(g_resize, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = onResize;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGWINCH, &action, &g_oldResizeAction);
    }

    m_history = history_winit();
    HistEventW event;
    history_w(m_history, &event, H_SETSIZE, kHistoryLines);
    history_w(m_history, &event, H_SETUNIQUE, 1);
    if (!m_historyPath.empty()) history_w(m_history, &event, H_LOAD, m_historyPath.c_str());

    if (::tcgetattr(STDIN_FILENO, &g_terminalBefore) == 0) g_haveTerminalBefore = true;
    m_el = el_init("tidewell", stdin, stdout, stderr);
    el_set(m_el, EL_CLIENTDATA, this);
    el_wset(m_el, EL_EDITOR, L"emacs");
    // Signals keep their actions: the program's own handlers and a resize
    // seen through the pipe above, not libedit's handlers, which would run
    // on whichever thread the signal finds.
    el_wset(m_el, EL_SIGNAL, 0);
    el_wset(m_el, EL_PROMPT, &Prompt::promptFor);
    el_wset(m_el, EL_GETCFN, &Prompt::readCharFor);
    el_wset(m_el, EL_HIST, history_w, m_history);
    // Ctrl-R searches the history as one types; a pasted tab stays a tab.
    el_wset(m_el, EL_ADDFN, L"tidewell-search", L"Search the history", &Prompt::searchFor);
    el_wset(m_el, EL_BIND, L"^R", L"tidewell-search", nullptr);
    el_wset(m_el, EL_BIND, L"^I", L"ed-insert", nullptr);
    // The history's own keys: libedit's would cut a line longer than the one
    // being typed and drop a trailing space.
    el_wset(m_el, EL_ADDFN, L"tidewell-older", L"The older history line", &Prompt::olderFor);
    el_wset(m_el, EL_ADDFN, L"tidewell-newer", L"The newer history line", &Prompt::newerFor);
    for (const wchar_t* key : {L"\\e[A", L"\\eOA", L"^P"}) el_wset(m_el, EL_BIND, key, L"tidewell-older", nullptr);
    for (const wchar_t* key : {L"\\e[B", L"\\eOB", L"^N"}) el_wset(m_el, EL_BIND, key, L"tidewell-newer", nullptr);
    // Between lines too (while a command runs, before the first prompt) the
    // terminal stays out of line mode: there a paste longer than 4095 bytes
    // without an end of line would lose the rest, and what is typed would be
    // echoed twice. The modes from before come back in el_end().
    el_wset(m_el, EL_SETTY, L"-x", L"-icanon", L"-echo", nullptr);
    el_set(m_el, EL_PREP_TERM, 1);
    el_set(m_el, EL_PREP_TERM, 0);
}

Prompt::~Prompt() {
    save();
    // Gives the terminal its modes from before.
    el_end(m_el);
    history_wend(m_history);
    g_haveTerminalBefore = false;
    if (g_resize[0] >= 0) {
        ::sigaction(SIGWINCH, &g_oldResizeAction, nullptr);
        ::close(g_resize[0]);
        ::close(g_resize[1]);
        g_resize[0] = g_resize[1] = -1;
    }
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
    HistEventW event;
    history_w(m_history, &event, H_SAVE, m_historyPath.c_str());
}

const wchar_t* Prompt::promptFor(editline* el) {
    void* self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    return static_cast<Prompt*>(self)->m_shownPrompt.c_str();
}

unsigned char Prompt::searchFor(editline* el, wint_t) {
    void* self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    return static_cast<Prompt*>(self)->search();
}

unsigned char Prompt::olderFor(editline* el, wint_t) {
    void* self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    return static_cast<Prompt*>(self)->stepHistory(1);
}

unsigned char Prompt::newerFor(editline* el, wint_t) {
    void* self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    return static_cast<Prompt*>(self)->stepHistory(-1);
}

// Up (step 1) or Down (-1): the history line that far from the one shown,
// the cursor at its end.
unsigned char Prompt::stepHistory(int step) {
    const long want = m_historyAt + step;
    if (want < -1) return CC_ERROR;
    std::wstring text;
    if (want == -1) {
        text = m_typed;
    } else {
        HistEventW event;
        long index = 0;
        int r = history_w(m_history, &event, H_FIRST);
        for (; r != -1 && index < want; ++index) r = history_w(m_history, &event, H_NEXT);
        if (r == -1 || !event.str) return CC_ERROR;
        text = event.str;
        if (!text.empty() && text.back() == L'\n') text.pop_back();
    }
    if (m_historyAt == -1) {
        const LineInfoW* info = el_wline(m_el);
        m_typed.assign(info->buffer, info->lastchar);
    }
    m_historyAt = want;
    showLine(text, text.size());
    return CC_REFRESH;
}

// The newest history line at or past `from` (0: the newest) that holds the
// pattern.
bool Prompt::findInHistory(std::size_t from, std::size_t& found, std::wstring& text) {
    HistEventW event;
    std::size_t index = 0;
    for (int r = history_w(m_history, &event, H_FIRST); r != -1; r = history_w(m_history, &event, H_NEXT), ++index) {
        if (index < from || !event.str) continue;
        std::wstring_view line(event.str);
        if (!line.empty() && line.back() == L'\n') line.remove_suffix(1);
        if (line.find(m_pattern) == std::wstring_view::npos) continue;
        found = index;
        text.assign(line);
        return true;
    }
    return false;
}

// Puts `text` in the line, the cursor at `cursor`.
void Prompt::showLine(const std::wstring& text, std::size_t cursor) {
    const LineInfoW* info = el_wline(m_el);
    el_cursor(m_el, static_cast<int>(info->lastchar - info->cursor));
    info = el_wline(m_el);
    el_deletestr(m_el, static_cast<int>(info->lastchar - info->buffer));
    if (!text.empty()) el_winsertstr(m_el, text.c_str());
    info = el_wline(m_el);
    el_cursor(m_el, -static_cast<int>(info->lastchar - info->buffer));
    el_cursor(m_el, static_cast<int>(std::min(cursor, text.size())));
}

// Ctrl-R: keys are read here until the search ends; the screen is drawn
// again after each (what it showed taken off first, see clearFromTop).
unsigned char Prompt::search() {
    const LineInfoW* info = el_wline(m_el);
    const std::wstring before(info->buffer, info->lastchar);
    const std::size_t beforeCursor = static_cast<std::size_t>(info->cursor - info->buffer);
    std::wstring shown = before;
    std::size_t match = 0;  // the history line shown (when `matched`)
    bool matched = false, failing = false;
    m_pattern.clear();
    const auto redraw = [&](std::size_t cursor) {
        clearFromTop();
        m_shownPrompt = std::wstring(failing ? L"(failing search) '" : L"(search) '") + m_pattern + L"': ";
        showLine(shown, cursor);
        el_set(m_el, EL_REFRESH);
    };
    const auto lookFrom = [&](std::size_t from) {
        std::size_t found = 0;
        std::wstring text;
        if (findInHistory(from, found, text)) {
            match = found;
            matched = true;
            failing = false;
            shown = std::move(text);
        } else {
            failing = true;
        }
    };
    const auto end = [&](const std::wstring& line, std::size_t cursor) {
        clearFromTop();
        m_searching = false;
        m_historyAt = -1;
        m_shownPrompt = m_promptWide;
        showLine(line, cursor);
        el_set(m_el, EL_REFRESH);
    };
    const auto cursorAtMatch = [&] {
        const std::size_t at = m_pattern.empty() ? shown.size() : shown.find(m_pattern);
        return at == std::wstring::npos ? shown.size() : at;
    };
    m_searching = true;
    redraw(beforeCursor);
    for (;;) {
        wchar_t key = 0;
        if (el_wgetc(m_el, &key) != 1) {
            // A wake-up or the end of input: the line from before, and
            // el_wgets ends.
            end(before, beforeCursor);
            return CC_EOF;
        }
        if (key == 0x12) {  // Ctrl-R: the next older line
            if (!m_pattern.empty()) lookFrom(matched ? match + 1 : 0);
        } else if (key == 0x7f || key == 0x08) {  // Backspace
            if (!m_pattern.empty()) m_pattern.pop_back();
            matched = false;
            failing = false;
            shown = before;
            if (!m_pattern.empty()) lookFrom(0);
        } else if (key == 0x07) {  // Ctrl-G: as before the search
            end(before, beforeCursor);
            return CC_NORM;
        } else if (key == L'\r' || key == L'\n') {
            end(shown, shown.size());
            el_wpush(m_el, L"\n");
            return CC_NORM;
        } else if (key >= 0x20 && key != 0x7f && m_escape == 0) {
            m_pattern.push_back(key);
            lookFrom(matched ? match : 0);
        } else {
            // Another key: the line found, then that key as usual.
            end(shown, cursorAtMatch());
            const wchar_t again[2] = {key, 0};
            el_wpush(m_el, again);
            return CC_NORM;
        }
        redraw(cursorAtMatch());
    }
}

int Prompt::readCharFor(editline* el, wchar_t* c) {
    void* self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    return static_cast<Prompt*>(self)->readChar(c);
}

// One character from the bytes read as UTF-8; false when none is complete
// yet. A byte that starts no character, a broken sequence, an overlong form
// or a surrogate is U+FFFD.
bool Prompt::decode(wchar_t* c, bool atEnd) {
    const auto* p = reinterpret_cast<const unsigned char*>(m_input.data()) + m_inputPos;
    const std::size_t left = m_input.size() - m_inputPos;
    if (left == 0) return false;
    const unsigned lead = p[0];
    std::size_t need = 1;
    std::uint32_t value = lead, least = 0;
    if (lead >= 0x80) {
        if ((lead & 0xe0) == 0xc0) {
            need = 2, value = lead & 0x1f, least = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            need = 3, value = lead & 0x0f, least = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            need = 4, value = lead & 0x07, least = 0x10000;
        } else {
            *c = kReplacement;
            m_inputPos += 1;
            return true;
        }
    }
    std::size_t i = 1;
    for (; i < need && i < left && (p[i] & 0xc0) == 0x80; ++i) value = value << 6 | (p[i] & 0x3f);
    if (i < need) {
        if (i == left && !atEnd) return false;  // the rest is still to come
        *c = kReplacement;
        m_inputPos += i;
        return true;
    }
    m_inputPos += need;
    const bool bad = value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff);
    *c = bad ? kReplacement : static_cast<wchar_t>(value);
    return true;
}

// Waits for standard input with the mutex given up, so that the output can
// write meanwhile; true when bytes came or the input ended, false on a
// wake-up.
bool Prompt::fillInput() {
    if (m_inputPos > 0) {
        m_input.erase(0, m_inputPos);
        m_inputPos = 0;
    }
    for (;;) {
        std::fflush(stdout);
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {g_resize[0], POLLIN, 0}};
        m_mutex.unlock();
        const int r = ::poll(fds, 3, -1);
        m_mutex.lock();
        if (r < 0) {
            if (errno == EINTR) continue;
            m_inputEnded = true;
            return true;
        }
        if (fds[1].revents) {
            m_woken = true;
            return false;
        }
        if (fds[2].revents) {
            char drained[64];
            while (::read(g_resize[0], drained, sizeof drained) > 0) {
            }
            resized();
        }
        if (fds[0].revents) {
            char chunk[65536];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n > 0) {
                m_input.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            m_inputEnded = true;
            return true;
        }
    }
}

// libedit's key read: 1 and a character, or -1 at the end of input or on a
// wake-up (el_wgets then returns at once).
int Prompt::readChar(wchar_t* c) {
    for (;;) {
        while (decode(c, m_inputEnded)) {
            // Characters of a key's escape sequence (ESC [ … final, ESC O x)
            // always pass; so do control characters. A character that
            // would go into a full line is not taken.
            const wchar_t ch = *c;
            const bool inSequence = m_escape != 0;
            if (m_escape == 1)
                m_escape = ch == L'[' || ch == L'O' ? 2 : 0;
            else if (m_escape == 2 && ch >= 0x40 && ch <= 0x7e)
                m_escape = 0;
            if (ch == 0x1b) m_escape = 1;
            if (!inSequence && ch >= 0x20 && ch != 0x7f) {
                const LineInfoW* info = el_wline(m_el);
                const std::size_t held =
                    m_searching ? m_pattern.size() : static_cast<std::size_t>(info->lastchar - info->buffer);
                if (held >= kMaxLineChars) {
                    m_tooLong = true;
                    continue;
                }
                // A character of no width (a combining mark, a joiner) goes
                // into the line here, not drawn: libedit's quick echo of a
                // typed character would count it as a column and lose its
                // place on the screen, and its redraw gives it no column
                // either.
                if (!m_searching && ::wcwidth(ch) == 0) {
                    const wchar_t one[2] = {ch, 0};
                    el_winsertstr(m_el, one);
                    continue;
                }
            }
            return 1;
        }
        // The end of input too is -1: el_wgets ends on that alone.
        if (m_inputEnded || !fillInput()) return -1;
    }
}

// The row of the cursor below the prompt's first row, as libedit's redraw
// lays the line out: the prompt, then each character by its width on the
// screen (a tab to the next multiple of 8, a control character as ^X, one
// that cannot be printed as \U+XXXX), a wide character that does not fit
// moved to the next row whole. libedit's picture of a line taller than the
// screen scrolls, its cursor row stays within the screen.
int Prompt::rowsAboveCursor() {
    int cols = 0, lines = 0;
    if (el_get(m_el, EL_GETTC, "co", &cols) != 0 || el_get(m_el, EL_GETTC, "li", &lines) != 0) return 0;
    if (cols < 1 || lines < 1) return 0;
    int h = 0, v = 0;
    const auto nextRow = [&] {
        h = 0;
        if (v + 1 < lines) ++v;
    };
    const auto put = [&](int width) {
        while (h + width > cols) {
            if (++h >= cols) nextRow();
        }
        h += width;
        if (h >= cols) nextRow();
    };
    for (wchar_t ch : m_shownPrompt) put(std::max(0, ::wcwidth(ch)));
    const LineInfoW* info = el_wline(m_el);
    for (const wchar_t* p = info->buffer; p < info->cursor; ++p) {
        const wchar_t ch = *p;
        if (ch == L'\t') {
            do put(1);
            while ((h & 7) != 0);
        } else if (ch == L'\n') {
            nextRow();
        } else if (ch < 0x100 && std::iswcntrl(static_cast<wint_t>(ch))) {
            put(1), put(1);
        } else if (std::iswprint(static_cast<wint_t>(ch))) {
            put(std::max(0, ::wcwidth(ch)));
        } else {
            for (int i = ch > 0xffff ? 8 : 7; i > 0; --i) put(1);
        }
    }
    // A wide character under the cursor that does not fit starts the next row.
    if (info->cursor < info->lastchar) {
        const int width = ::wcwidth(*info->cursor);
        if (width > 1 && h + width > cols) return v + 1;
    }
    return v;
}

// Takes the prompt and the line off the screen: up to the prompt's row,
// then everything from there down cleared.
void Prompt::clearFromTop() {
    std::string sequence;
    if (const int up = rowsAboveCursor(); up > 0) sequence = "\x1b[" + std::to_string(up) + "A";
    sequence += "\r\x1b[K\x1b[J";
    std::fflush(stdout);
    writeAll(sequence);
}

// A new size of the terminal: the line drawn again for it.
void Prompt::resized() {
    clearFromTop();
    el_resize(m_el);
    el_set(m_el, EL_REFRESH);
    std::fflush(stdout);
}

bool Prompt::next(std::string& line, int wakeFd) {
    std::unique_lock lock(m_mutex);
    m_wakeFd = wakeFd;
    for (;;) {
        m_woken = false;
        m_tooLong = false;
        m_escape = 0;
        m_searching = false;
        m_historyAt = -1;
        m_typed.clear();
        m_shownPrompt = m_promptWide;
        el_resize(m_el);
        m_active = true;
        int count = 0;
        const wchar_t* got = el_wgets(m_el, &count);
        if (!got || count <= 0) {
            if (m_woken) {
                // Input stops here: the line being typed goes.
                clearFromTop();
            } else {
                // Ctrl-D on an empty line, or the terminal went away.
                std::fflush(stdout);
                writeAll("\n");
            }
            m_active = false;
            return false;
        }
        m_active = false;
        std::wstring_view typed(got, static_cast<std::size_t>(count));
        if (!typed.empty() && typed.back() == L'\n') typed.remove_suffix(1);
        if (m_tooLong) {
            std::fflush(stdout);
            const std::string message = "tidewell-cli: a line holds at most " + std::to_string(kMaxLineChars) +
                                        " characters; the longer one typed was dropped\n";
            ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
            (void)ignored;
            continue;
        }
        line.clear();
        line.reserve(typed.size());
        for (wchar_t ch : typed) appendUtf8(line, ch);
        if (!typed.empty()) {
            HistEventW event;
            history_w(m_history, &event, H_ENTER, std::wstring(typed).c_str());
            // Saved at once, so that a kill or a lost terminal keeps it too.
            save();
        }
        return true;
    }
}

void Prompt::beforeWrite() {
    m_mutex.lock();
    // The batch goes where the prompt was.
    if (m_active) clearFromTop();
}

void Prompt::afterWrite() {
    if (m_active) {
        // libedit forgets what it drew and draws the prompt and the line
        // again from where the cursor is now.
        el_set(m_el, EL_REFRESH);
        std::fflush(stdout);
    }
    m_mutex.unlock();
}

}  // namespace tw::cli
