// tidewell-cli's line editor as a person at a terminal meets it: the program
// on a pseudo-terminal in direct mode, long pastes of CJK, emoji and
// combining characters, the history (Up, Ctrl-R, the next run), a narrow
// window with messages arriving while a line is half typed. A raw server
// records every text message; each line must arrive whole, as typed.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <clocale>
#include <cwchar>
#include <mutex>

#include "tests/cli/cli_run.h"
#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using tw::test::RawConn;
using tw::test::RawServer;

std::string repeat(const std::string& part, std::size_t times) {
    std::string all;
    all.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) all += part;
    return all;
}

// A server that upgrades, records the text messages it gets (continuation
// frames joined), sends a frame when told, and stops at the client's close
// frame or when the connection ends.
class RecordingServer {
public:
    /// holdAfterClose: the close frame is not answered, and the connection
    /// stays until the client ends it.
    explicit RecordingServer(bool holdAfterClose = false)
        : m_server([this, holdAfterClose](RawConn& conn) {
              conn.write(tw::test::upgradeAnswer(conn.readHead()));
              {
                  std::lock_guard lock(m_mutex);
                  m_conn = &conn;
              }
              run(conn);
              if (holdAfterClose) conn.readUntilClosed(30s);
              std::lock_guard lock(m_mutex);
              m_conn = nullptr;
          }) {}
    int port() const { return m_server.port(); }
    std::string address() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/"; }
    std::vector<std::string> messages() const {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::size_t count() const {
        std::lock_guard lock(m_mutex);
        return m_messages.size();
    }
    bool closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    bool sendText(const std::string& text) {
        std::lock_guard lock(m_mutex);
        return m_conn && m_conn->write(tw::test::wsFrame(0x81, text));
    }

private:
    void run(RawConn& conn) {
        std::string message;
        for (;;) {
            const std::string head = conn.readExact(2, 120s);
            if (head.size() < 2) return;
            const auto b0 = static_cast<unsigned char>(head[0]), b1 = static_cast<unsigned char>(head[1]);
            std::uint64_t length = b1 & 0x7f;
            if (length >= 126) {
                const std::string ext = conn.readExact(length == 126 ? 2 : 8, 10s);
                length = 0;
                for (char c : ext) length = length << 8 | static_cast<unsigned char>(c);
            }
            const std::string key = (b1 & 0x80) ? conn.readExact(4, 10s) : std::string();
            std::string payload = conn.readExact(static_cast<std::size_t>(length), 120s);
            if (payload.size() != length) return;
            for (std::size_t i = 0; i < payload.size() && key.size() == 4; ++i) payload[i] ^= key[i % 4];
            const int opcode = b0 & 0x0f;
            if (opcode == 0x8) {
                std::lock_guard lock(m_mutex);
                m_closed = true;
                return;
            }
            if (opcode != 0x1 && opcode != 0x0) continue;
            message += payload;
            if (b0 & 0x80) {
                std::lock_guard lock(m_mutex);
                m_messages.push_back(std::move(message));
                message.clear();
            }
        }
    }

    mutable std::mutex m_mutex;
    RawConn* m_conn = nullptr;
    std::vector<std::string> m_messages;
    bool m_closed = false;
    RawServer m_server;  // last: its scripts stop before the rest goes
};

// What a terminal of rows × columns shows after the bytes the program
// wrote: characters by their width (wcwidth), the wrap at the right margin
// as xterm does it, and the moves and erases the line editor uses.
class Screen {
public:
    Screen(int rows, int cols) : m_rows(rows), m_cols(cols), m_cells(rows, std::vector<std::string>(cols, " ")) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    void feed(std::string_view bytes) {
        m_partial.append(bytes);
        std::size_t i = 0;
        while (i < m_partial.size()) {
            const auto c = static_cast<unsigned char>(m_partial[i]);
            if (c == 0x1b) {
                const std::size_t used = escape(i);
                if (used == 0) break;  // the rest is still to come
                i += used;
            } else if (c < 0x20) {
                control(c);
                ++i;
            } else {
                const std::size_t length = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
                const std::size_t n = c < 0x80 ? 1 : length;
                if (i + n > m_partial.size()) break;
                print(m_partial.substr(i, n));
                i += n;
            }
        }
        m_partial.erase(0, i);
    }
    std::string row(int r) const {
        std::string text;
        for (const auto& cell : m_cells[static_cast<std::size_t>(r)]) text += cell;
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    // A new size, as xterm takes it: rows cut or padded on the right, no
    // reflow, the cursor kept within.
    void resize(int rows, int cols) {
        for (auto& line : m_cells) line.resize(static_cast<std::size_t>(cols), " ");
        while (static_cast<int>(m_cells.size()) > rows && m_row > 0) {
            m_cells.erase(m_cells.begin());
            --m_row;
        }
        m_cells.resize(static_cast<std::size_t>(rows), std::vector<std::string>(static_cast<std::size_t>(cols), " "));
        m_rows = rows;
        m_cols = cols;
        m_row = std::min(m_row, rows - 1);
        m_col = std::min(m_col, cols - 1);
        m_pendingWrap = false;
    }
    int rows() const { return m_rows; }
    std::string text() const {
        std::string all;
        for (int r = 0; r < m_rows; ++r) all += "|" + row(r) + "\n";
        return all;
    }
    int cursorRow() const { return m_row; }
    int cursorColumn() const { return m_col; }

private:
    void lineFeed() {
        if (m_row + 1 < m_rows) {
            ++m_row;
            return;
        }
        m_cells.erase(m_cells.begin());
        m_cells.emplace_back(m_cols, " ");
    }
    void control(unsigned char c) {
        m_pendingWrap = false;
        if (c == '\r') m_col = 0;
        if (c == '\n') lineFeed();
        if (c == '\b' && m_col > 0) --m_col;
    }
    void print(const std::string& utf8) {
        wchar_t wc = 0;
        std::mbstate_t state{};
        std::mbrtowc(&wc, utf8.data(), utf8.size(), &state);
        const int width = ::wcwidth(wc);
        if (width <= 0) {  // a mark goes with the character before it
            const int col = m_pendingWrap ? m_col : std::max(0, m_col - 1);
            m_cells[static_cast<std::size_t>(m_row)][static_cast<std::size_t>(col)] += utf8;
            return;
        }
        if (m_pendingWrap || m_col + width > m_cols) {
            m_col = 0;
            lineFeed();
        }
        m_pendingWrap = false;
        auto& line = m_cells[static_cast<std::size_t>(m_row)];
        line[static_cast<std::size_t>(m_col)] = utf8;
        for (int i = 1; i < width; ++i) line[static_cast<std::size_t>(m_col + i)] = "";
        m_col += width;
        if (m_col >= m_cols) {
            m_col = m_cols - 1;
            m_pendingWrap = true;
        }
    }
    // ESC [ parameters final, or ESC and one more byte; 0 when incomplete.
    std::size_t escape(std::size_t at) {
        if (at + 1 >= m_partial.size()) return 0;
        if (m_partial[at + 1] != '[') return 2;
        std::size_t end = at + 2;
        while (end < m_partial.size() && (m_partial[end] < 0x40 || m_partial[end] > 0x7e)) ++end;
        if (end >= m_partial.size()) return 0;
        const std::string params = m_partial.substr(at + 2, end - at - 2);
        const int n = params.empty() || params[0] == '?' ? 1 : std::max(1, std::atoi(params.c_str()));
        m_pendingWrap = false;
        auto& line = m_cells[static_cast<std::size_t>(m_row)];
        switch (m_partial[end]) {
        case 'A': m_row = std::max(0, m_row - n); break;
        case 'B': m_row = std::min(m_rows - 1, m_row + n); break;
        case 'C': m_col = std::min(m_cols - 1, m_col + n); break;
        case 'D': m_col = std::max(0, m_col - n); break;
        case 'G': m_col = std::min(m_cols - 1, n - 1); break;
        case 'K':
            for (int c = m_col; c < m_cols; ++c) line[static_cast<std::size_t>(c)] = " ";
            break;
        case 'J':
            for (int c = m_col; c < m_cols; ++c) line[static_cast<std::size_t>(c)] = " ";
            for (int r = m_row + 1; r < m_rows; ++r) m_cells[static_cast<std::size_t>(r)].assign(m_cols, " ");
            break;
        default: break;
        }
        return end - at + 1;
    }

    int m_rows, m_cols;
    std::vector<std::vector<std::string>> m_cells;
    int m_row = 0, m_col = 0;
    bool m_pendingWrap = false;
    std::string m_partial;
};

// tidewell-cli in direct mode on a pseudo-terminal of the given size. The
// keys are written in chunks while what the program writes is read (both
// sides would block on a long paste otherwise) and fed to a Screen.
class Terminal {
public:
    Terminal(const std::string& address, const std::string& stateDir, int rows = 24, int cols = 80)
        : m_screen(rows, cols) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(cols);
        m_pid = forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("XDG_STATE_HOME", stateDir.c_str(), 1);
            setenv("TERM", "xterm", 1);
            setenv("LANG", "C", 1);
            unsetenv("LC_ALL");
            // A second Ctrl-C ends the program with _exit, which leaves the
            // library's threads unjoined on purpose: not a leak to report.
            if (const char* tsan = getenv("TSAN_OPTIONS"))
                setenv("TSAN_OPTIONS", (std::string(tsan) + ":report_thread_leaks=0").c_str(), 1);
            std::string exe = TIDEWELL_CLI_PATH, url = address;
            char* argv[] = {exe.data(), url.data(), nullptr};
            execv(argv[0], argv);
            _exit(127);
        }
        if (m_master >= 0) fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~Terminal() {
        if (m_pid > 0 && !m_ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0) close(m_master);
    }
    bool started() const { return m_pid > 0 && m_master >= 0; }
    // The terminal is in line mode with echo, as a shell left it.
    bool inLineMode() const {
        termios modes{};
        return tcgetattr(m_master, &modes) == 0 && (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO);
    }
    // The window takes a new size (the program gets SIGWINCH).
    void resize(int rows, int cols) {
        drain();
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(cols);
        m_screen.resize(rows, cols);
        ioctl(m_master, TIOCSWINSZ, &size);
    }

    // Writes the keys in chunks of up to 4 KiB (afterChunk runs after each),
    // reading the whole time; false if the program stopped taking them.
    bool type(const std::string& keys, std::chrono::milliseconds deadline = 120s,
              const std::function<void()>& afterChunk = {}) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        std::size_t done = 0;
        while (done < keys.size() && std::chrono::steady_clock::now() < end) {
            pollfd fd{m_master, POLLIN | POLLOUT, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            if ((fd.revents & POLLIN) && !drain()) return false;
            if (fd.revents & POLLOUT) {
                const ssize_t n = write(m_master, keys.data() + done, std::min<std::size_t>(4096, keys.size() - done));
                if (n > 0) done += static_cast<std::size_t>(n);
                if (n > 0 && afterChunk) afterChunk();
            }
            if (fd.revents & (POLLERR | POLLHUP) && !(fd.revents & POLLIN)) return false;
        }
        return done == keys.size();
    }
    // Reads until pred holds or the deadline passes.
    bool readUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline = 60s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!pred() && std::chrono::steady_clock::now() < end) {
            pollfd fd{m_master, POLLIN, 0};
            if (poll(&fd, 1, 50) > 0 && !drain()) break;
        }
        return pred();
    }
    bool readUntil(const std::string& text, std::size_t from = 0) {
        return readUntil([&] { return m_seen.find(text, std::min(from, m_seen.size())) != std::string::npos; });
    }
    const std::string& seen() const { return m_seen; }
    const Screen& screen() const { return m_screen; }
    // The exit code, 128 + the signal's number if a signal ended it, -1 if
    // it did not end in time.
    int wait() {
        int status = 0;
        const auto ended = [&] { return m_ended || (m_ended = waitpid(m_pid, &status, WNOHANG) == m_pid); };
        // Read while it ends (it may still write); once the terminal is
        // closed there is nothing more to read.
        if (!readUntil(ended, 30s) && !tw::test::waitFor(ended, 30s)) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    // What arrived so far; false when the other side is gone.
    bool drain() {
        char buf[65536];
        for (;;) {
            const ssize_t n = read(m_master, buf, sizeof buf);
            if (n > 0) {
                m_seen.append(buf, static_cast<std::size_t>(n));
                m_screen.feed(std::string_view(buf, static_cast<std::size_t>(n)));
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EINTR);
        }
    }

    pid_t m_pid = -1;
    int m_master = -1;
    bool m_ended = false;
    std::string m_seen;
    Screen m_screen;
};

constexpr const char* kUp = "\x1b[A";
constexpr const char* kDown = "\x1b[B";
constexpr const char* kLeft = "\x1b[D";

// Starts the program against the server and waits for its prompt after the
// upgrade.
bool startSession(Terminal& term) {
    return term.started() && term.readUntil("升级ws协议成功") &&
           term.readUntil("tidewell> ", term.seen().rfind("升级ws协议成功"));
}

// Types the line and Enter; true when the server then holds `expected`
// messages in all.
bool sendLine(Terminal& term, const RecordingServer& server, const std::string& keys, std::size_t expected) {
    return term.type(keys + "\r") && term.readUntil([&] { return server.count() >= expected; });
}

TEST(CliPromptLines, PastesArriveWholeAndComeBackFromTheHistory) {
    const std::string oneMiBOfCjk = repeat("中", (1u << 20) / 3) + "x";  // 1,048,576 bytes
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"400 CJK characters", repeat("中", 400)},
        {"600 emoji", repeat("😀", 600)},
        {"550 x a中", repeat("a中", 550)},
        {"combining marks", repeat("e\xcc\x81", 400) + repeat("a\xcc\x8a\xcc\x81", 300) + "\xcc\x81 start"},
        {"emoji sequences", repeat("👩\u200d💻🏳\ufe0f\u200d🌈", 200)},
        {"1 MiB of CJK", oneMiBOfCjk},
        {"1 MiB of emoji", repeat("😀", 1u << 18)},
        {"1 MiB mixed", repeat("ascii 中文 😀 é ", (1u << 20) / 24)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tw::test::TempDir state;
        RecordingServer server;
        Terminal term(server.address(), state.path());
        ASSERT_TRUE(startSession(term)) << term.seen();
        ASSERT_TRUE(sendLine(term, server, c.text, 1)) << term.seen().substr(term.seen().size() - 300);
        // Up brings the line back whole; Enter sends it again.
        ASSERT_TRUE(sendLine(term, server, kUp, 2));
        const std::vector<std::string> got = server.messages();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_TRUE(got[0] == c.text) << got[0].size() << " bytes, not " << c.text.size();
        EXPECT_TRUE(got[1] == c.text) << got[1].size() << " bytes, not " << c.text.size();
        // Ctrl-D on the empty line ends the input: a clean end, no crash.
        term.type("\x04");
        EXPECT_EQ(term.wait(), 0) << term.seen().substr(term.seen().size() - 300);
        EXPECT_TRUE(server.closed());
    }
}

TEST(CliPromptLines, SeveralLongLinesPastedAtOnce) {
    tw::test::TempDir state;
    RecordingServer server;
    Terminal term(server.address(), state.path());
    ASSERT_TRUE(startSession(term)) << term.seen();
    // Each line goes out while the rest of the paste waits in the terminal.
    const std::vector<std::string> lines = {repeat("一", 60000), repeat("二😀", 50000), "short",
                                            repeat("三", 70000)};
    std::string paste;
    for (const auto& line : lines) paste += line + "\r";
    ASSERT_TRUE(term.type(paste));
    ASSERT_TRUE(term.readUntil([&] { return server.count() >= lines.size(); }));
    const std::vector<std::string> got = server.messages();
    ASSERT_EQ(got.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(got[i] == lines[i]) << i << ": " << got[i].size() << " bytes";
    term.type("\x04");
    EXPECT_EQ(term.wait(), 0);
}

TEST(CliPromptLines, MessagesArrivingDuringALongPaste) {
    tw::test::TempDir state;
    RecordingServer server;
    Terminal term(server.address(), state.path(), 24, 40);
    ASSERT_TRUE(startSession(term)) << term.seen();
    // A message from the server after each 4 KiB of 1 MiB of mixed text
    // pasted, so that they come all through the paste.
    const std::string paste = repeat("中文 😀 ascii e\xcc\x81 ", (1u << 20) / 24);
    int sent = 0;
    ASSERT_TRUE(term.type(paste, 120s, [&] { sent += server.sendText("m" + std::to_string(sent)); }));
    ASSERT_GT(sent, 200);
    ASSERT_TRUE(term.readUntil("服务器返回消息成功: m" + std::to_string(sent - 1)));
    ASSERT_TRUE(sendLine(term, server, "", 1));
    EXPECT_TRUE(server.messages()[0] == paste) << server.messages()[0].size() << " bytes, not " << paste.size();
    term.type("\x04");
    EXPECT_EQ(term.wait(), 0);
}

TEST(CliPromptLines, CtrlCEndsTheRunAndGivesTheTerminalBack) {
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "twice" : "once");
        tw::test::TempDir state;
        RecordingServer server(/*holdAfterClose=*/true);
        Terminal term(server.address(), state.path());
        ASSERT_TRUE(startSession(term)) << term.seen();
        EXPECT_FALSE(term.inLineMode());
        ASSERT_TRUE(sendLine(term, server, "sent", 1));
        ASSERT_TRUE(term.type("half a line\x03"));
        // The close frame goes out; the server does not answer it.
        ASSERT_TRUE(term.readUntil([&] { return server.closed(); }));
        // A second Ctrl-C ends the program at once.
        if (twice) {
            ASSERT_TRUE(term.type("\x03"));
        }
        EXPECT_EQ(term.wait(), 130);
        EXPECT_TRUE(term.inLineMode());
        EXPECT_EQ(server.messages(), std::vector<std::string>{"sent"});
    }
}

TEST(CliPromptLines, EditingALongLineInTheMiddle) {
    tw::test::TempDir state;
    RecordingServer server;
    Terminal term(server.address(), state.path());
    ASSERT_TRUE(startSession(term)) << term.seen();
    // Keys after the paste: 3 to the left, a character in, to the start
    // (Ctrl-A), one out (Ctrl-D), to the end (Ctrl-E), a word back out
    // (Esc Backspace).
    const std::string body = repeat("中😀a", 20000);
    const std::string keys = body + "x y z" + kLeft + kLeft + kLeft + "丁" + "\x01\x04" + "\x05\x1b\x7f";
    ASSERT_TRUE(sendLine(term, server, keys, 1));
    std::string expected = body.substr(3) + "x 丁y ";
    EXPECT_TRUE(server.messages()[0] == expected) << server.messages()[0].substr(server.messages()[0].size() - 20);
    term.type("\x04");
    EXPECT_EQ(term.wait(), 0);
}

TEST(CliPromptLines, CtrlRFindsAnOlderLineAndEnterSendsItAtOnce) {
    tw::test::TempDir state;
    RecordingServer server;
    const std::string longLine = repeat("丁中😀", 100000) + " the long one";
    {
        Terminal term(server.address(), state.path());
        ASSERT_TRUE(startSession(term)) << term.seen();
        ASSERT_TRUE(sendLine(term, server, longLine, 1));
        ASSERT_TRUE(sendLine(term, server, "an emoji 😀 line", 2));
        ASSERT_TRUE(sendLine(term, server, "newest", 3));
        // Searching characters whose low byte is a control key's (丁 is
        // U+4E01, 😀 U+1F600), Ctrl-R again for the next older match, and
        // Enter: sent with no further key.
        ASSERT_TRUE(sendLine(term, server, "\x12丁中", 4));
        ASSERT_TRUE(sendLine(term, server, "\x12😀\x12", 5));
        // Backspace in the search, then a key that ends it and goes on:
        // Ctrl-E to the end of the line found, then more typed.
        ASSERT_TRUE(sendLine(term, server, "\x12zzz\x7f\x7f\x7fnew\x05!", 6));
        // Ctrl-G gives back the line from before the search.
        ASSERT_TRUE(sendLine(term, server, "half\x12long\x07 done", 7));
        const std::vector<std::string> got = server.messages();
        ASSERT_EQ(got.size(), 7u);
        EXPECT_TRUE(got[3] == longLine) << got[3].size();
        EXPECT_EQ(got[4], "an emoji 😀 line");  // the long line again was the newest
        EXPECT_EQ(got[5], "newest!");
        EXPECT_EQ(got[6], "half done");
        term.type("\x04");
        EXPECT_EQ(term.wait(), 0);
    }
    // The next run has the history, long line and all. Up, then Down back to
    // the line being typed.
    RecordingServer again;
    Terminal term(again.address(), state.path());
    ASSERT_TRUE(startSession(term)) << term.seen();
    ASSERT_TRUE(sendLine(term, again, "draft" + std::string(kUp) + kUp + kDown + kDown, 1));
    // Newest first: draft, half done, newest!, the emoji line, the long one.
    ASSERT_TRUE(sendLine(term, again, repeat(kUp, 5), 2));
    ASSERT_TRUE(sendLine(term, again, "\x12the long one", 3));
    const std::vector<std::string> got = again.messages();
    EXPECT_EQ(got[0], "draft");
    EXPECT_TRUE(got[1] == longLine) << got[1].size();
    EXPECT_TRUE(got[2] == longLine) << got[2].size();
    term.type("\x04");
    EXPECT_EQ(term.wait(), 0);
}

// The screen's rows from the last that starts with the prompt, joined;
// firstRow -1 when none does.
std::string promptRows(const Screen& screen, int& firstRow) {
    firstRow = -1;
    for (int r = screen.rows() - 1; r >= 0 && firstRow < 0; --r)
        if (screen.row(r).rfind("tidewell> ", 0) == 0) firstRow = r;
    std::string joined;
    for (int r = std::max(firstRow, 0); r < screen.rows() && firstRow >= 0; ++r) joined += screen.row(r);
    return joined;
}

// The rows above `promptRow`, joined, end with the message the server sent
// (it may wrap anywhere, by the length of the time before it).
bool messageJustAbove(const Screen& screen, int promptRow) {
    std::string above;
    for (int r = 0; r < promptRow; ++r) above += screen.row(r);
    const std::string message = "arrived meanwhile";
    return above.size() >= message.size() && above.compare(above.size() - message.size(), message.size(), message) == 0;
}

// Where a terminal of `cols` columns puts the cursor after `text` written
// from the start of a row: characters by their width, one that does not fit
// on the row to the next, a full row ending there.
std::pair<int, int> placeAfter(const std::string& text, int cols) {
    int row = 0, col = 0;
    std::mbstate_t state{};
    for (std::size_t i = 0; i < text.size();) {
        wchar_t wc = 0;
        const std::size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
        i += n;
        const int width = ::wcwidth(wc);
        if (width <= 0) continue;
        if (col + width > cols) ++row, col = 0;
        col += width;
        if (col >= cols) ++row, col = 0;
    }
    return {row, col};
}

// The byte offset `chars` characters before the end.
std::size_t charsBeforeEnd(const std::string& text, int chars) {
    std::size_t at = text.size();
    for (int i = 0; i < chars; ++i) {
        do --at;
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80);
    }
    return at;
}

TEST(CliPromptLines, ANarrowWindowWithMessagesArrivingWhileALineIsTyped) {
    // Tall enough that the rows the line took before the message are still
    // in the window after it.
    constexpr int kRows = 40, kCols = 20;
    const struct {
        const char* name;
        std::string typed;
        int left;           // keys to the left before the message comes
        std::string shown;  // the window's text from the prompt on afterwards
    } cases[] = {
        {"ASCII at the end", repeat("abcdefgh", 9), 0, "tidewell> " + repeat("abcdefgh", 9)},
        {"CJK, cursor inside", repeat("中文", 25) + "end", 7, "tidewell> " + repeat("中文", 25) + "end"},
        // Marks are not drawn; the characters keep their columns.
        {"emoji and marks", repeat("😀e\xcc\x81", 15), 4, "tidewell> " + repeat("😀e", 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tw::test::TempDir state;
        RecordingServer server;
        Terminal term(server.address(), state.path(), kRows, kCols);
        ASSERT_TRUE(startSession(term)) << term.seen();
        std::string keys = c.typed;
        for (int i = 0; i < c.left; ++i) keys += kLeft;
        ASSERT_TRUE(term.type(keys));
        const std::size_t at = charsBeforeEnd(c.typed, c.left);
        const auto [cursorRow, cursorCol] = placeAfter("tidewell> " + c.typed.substr(0, at), kCols);
        // The cursor is where the keys left it before the message comes.
        int promptRow = -1;
        ASSERT_TRUE(term.readUntil([&] {
            return promptRows(term.screen(), promptRow) == c.shown &&
                   term.screen().cursorRow() == promptRow + cursorRow && term.screen().cursorColumn() == cursorCol;
        }, 10s)) << term.screen().text();
        const std::size_t mark = term.seen().size();
        ASSERT_TRUE(server.sendText("arrived meanwhile"));
        ASSERT_TRUE(term.readUntil("arrived meanwhile", mark));
        // The prompt and the line come back whole below the message, the
        // cursor where it was in the line; nothing of the old prompt is
        // left above.
        ASSERT_TRUE(term.readUntil([&] {
            return promptRows(term.screen(), promptRow) == c.shown && promptRow >= 1 &&
                   messageJustAbove(term.screen(), promptRow) &&
                   term.screen().cursorRow() == promptRow + cursorRow && term.screen().cursorColumn() == cursorCol;
        }, 10s)) << term.screen().text();
        for (int r = 0; r < promptRow; ++r) EXPECT_EQ(term.screen().row(r).find("tidewell>"), std::string::npos) << r;
        // Typing goes on where it was; the line arrives whole.
        ASSERT_TRUE(sendLine(term, server, "+", 1));
        std::string expected = c.typed;
        expected.insert(at, "+");  // a mark is a character of its own for the keys
        EXPECT_EQ(server.messages()[0], expected);
        term.type("\x04");
        EXPECT_EQ(term.wait(), 0);
    }
}

TEST(CliPromptLines, TheWindowMadeNarrowerWhileALineIsTyped) {
    tw::test::TempDir state;
    RecordingServer server;
    Terminal term(server.address(), state.path(), 30, 80);
    ASSERT_TRUE(startSession(term)) << term.seen();
    const std::string typed = repeat("中文", 30) + "tail";  // 2 rows of 80
    ASSERT_TRUE(term.type(typed + kLeft + kLeft));
    int promptRow = -1;
    ASSERT_TRUE(term.readUntil([&] { return promptRows(term.screen(), promptRow) == "tidewell> " + typed; }, 10s))
        << term.screen().text();
    // At 30 columns the line takes 5 rows; the old ones are cleared.
    term.resize(30, 30);
    const auto [cursorRow, cursorCol] = placeAfter("tidewell> " + typed.substr(0, typed.size() - 2), 30);
    const auto drawnAgain = [&] {
        int prompts = 0;
        for (int r = 0; r < term.screen().rows(); ++r) prompts += term.screen().row(r).rfind("tidewell> ", 0) == 0;
        return prompts == 1 && promptRows(term.screen(), promptRow) == "tidewell> " + typed &&
               term.screen().cursorRow() == promptRow + cursorRow && term.screen().cursorColumn() == cursorCol;
    };
    ASSERT_TRUE(term.readUntil(drawnAgain, 10s)) << term.screen().text();
    // A message then still finds the rows the line takes at the new width.
    const std::size_t mark = term.seen().size();
    ASSERT_TRUE(server.sendText("arrived meanwhile"));
    ASSERT_TRUE(term.readUntil("arrived meanwhile", mark));
    ASSERT_TRUE(term.readUntil([&] {
        return drawnAgain() && messageJustAbove(term.screen(), promptRow);
    }, 10s)) << term.screen().text();
    ASSERT_TRUE(sendLine(term, server, "", 1));
    EXPECT_EQ(server.messages()[0], typed);
    term.type("\x04");
    EXPECT_EQ(term.wait(), 0);
}

TEST(CliPromptLines, ALineTallerThanTheWindowShowsItsLastRows) {
    constexpr int kRows = 12, kCols = 20;
    tw::test::TempDir state;
    RecordingServer server;
    Terminal term(server.address(), state.path(), kRows, kCols);
    ASSERT_TRUE(startSession(term)) << term.seen();
    // 61 rows: the prompt and 5 characters, 59 rows of 10, 5 more.
    const std::string typed = repeat("文字", 300);
    ASSERT_TRUE(term.type(typed));
    // The window's 12 rows hold the line's last 115 characters, the cursor
    // after them.
    const std::string tail = "字" + repeat("文字", 57);
    const auto showsTail = [&] {
        std::string all;
        for (int r = 0; r < kRows; ++r) all += term.screen().row(r);
        return all == tail && term.screen().cursorRow() == kRows - 1 && term.screen().cursorColumn() == 10;
    };
    ASSERT_TRUE(term.readUntil(showsTail, 10s)) << term.screen().text();
    const std::size_t mark = term.seen().size();
    ASSERT_TRUE(server.sendText("arrived meanwhile"));
    ASSERT_TRUE(term.readUntil("arrived meanwhile", mark));
    // The message goes above; the line's last rows come back below it.
    ASSERT_TRUE(term.readUntil(showsTail, 10s)) << term.screen().text();
    ASSERT_TRUE(sendLine(term, server, "", 1));
    EXPECT_TRUE(server.messages()[0] == typed);
    term.type("\x04");
    EXPECT_EQ(term.wait(), 0);
}

TEST(CliPromptLines, ALineOverTheLimitIsRefusedAndTheNextOneWorks) {
    tw::test::TempDir state;
    RecordingServer server;
    Terminal term(server.address(), state.path());
    ASSERT_TRUE(startSession(term)) << term.seen();
    const std::size_t mark = term.seen().size();
    ASSERT_TRUE(term.type(std::string((2u << 20) + 1000, 'x') + "\r"));
    ASSERT_TRUE(term.readUntil("a line holds at most 2097152 characters", mark))
        << term.seen().substr(term.seen().size() - 300) << "\nmessages: " << server.count()
        << (server.count() ? " of " + std::to_string(server.messages()[0].size()) + " bytes" : "");
    ASSERT_TRUE(sendLine(term, server, "after", 1));
    EXPECT_EQ(server.messages(), std::vector<std::string>{"after"});
    // Not kept in the history either.
    ASSERT_TRUE(sendLine(term, server, std::string(kUp) + kUp, 2));
    EXPECT_EQ(server.messages()[1], "after");
    term.type("\x04");
    EXPECT_EQ(term.wait(), 0);
}

}  // namespace
