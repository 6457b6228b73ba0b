// The interactive prompt of tidewell-cli: line editing and history with
// libedit's own (wide character) interface, the history kept in
// $XDG_STATE_HOME/tidewell/history (mode 0600; ~/.local/state when the
// variable is not set).
//
// Up and Down (Ctrl-P, Ctrl-N) go through the history, newest first, and
// back to the line being typed; a line comes back exactly as it was sent,
// however long.
//
// Ctrl-R searches the history, newest first, for lines holding what is
// typed (a plain substring): Ctrl-R again goes to the next older one,
// Backspace takes a character off, Enter takes the line found as if typed,
// Ctrl-G gives the line from before, any other key takes the line found
// and goes on as that key.
//
// Standard input is read here, not by libedit: the bytes are decoded as
// UTF-8 whatever the locale says (a byte that does not decode becomes
// U+FFFD), and the wait for a key also watches the wake fd and the
// terminal's changes of size. A line holds at most kMaxLineChars
// characters; the rest of a longer paste is not taken, and Enter then
// refuses the line with a message on standard error. From the prompt's
// making to its end the terminal stays out of line mode (no echo by the
// terminal, no line length limit), also while a command runs.
//
// Log lines arrive while the user types. The output calls beforeWrite() and
// afterWrite() around every batch it writes (Output::setWriteFrame): the
// prompt and the line being typed are taken off the screen (every row they
// take), the batch goes out, and the prompt with the line comes back below
// it.
//
// Thread safety: next() on one thread (main); beforeWrite() and afterWrite()
// on the output's writing thread. libedit is used under one mutex, which
// next() holds except while it waits for a key, and which beforeWrite()
// takes and afterWrite() gives back.
#pragma once

#include <cstddef>
#include <cwchar>
#include <mutex>
#include <string>

struct editline;
struct historyW;

namespace tw::cli {

class Prompt {
public:
    /// Characters a line may hold (a 1 MiB paste of any text fits).
    static constexpr std::size_t kMaxLineChars = std::size_t{1} << 21;

    /// Uses standard input and output, which must be terminals.
    Prompt(std::string prompt, std::string historyPath);
    /// Saves the history and gives the terminal back as it was.
    ~Prompt();
    Prompt(const Prompt&) = delete;
    Prompt& operator=(const Prompt&) = delete;

    /// The next line typed; false at the end of input (Ctrl-D on an empty
    /// line, the terminal gone) or when wakeFd becomes readable.
    bool next(std::string& line, int wakeFd);

    void beforeWrite();
    void afterWrite();

    /// Gives the terminal its modes from before the prompt was made, for an
    /// exit that does not destroy the prompt (_exit); async-signal-safe.
    static void restoreTerminal();

    /// $XDG_STATE_HOME/tidewell/history, or ~/.local/state/tidewell/history;
    /// empty when neither variable gives a directory.
    static std::string defaultHistoryPath();

private:
    static int readCharFor(editline* el, wchar_t* c);
    static const wchar_t* promptFor(editline* el);
    static unsigned char searchFor(editline* el, wint_t key);
    static unsigned char olderFor(editline* el, wint_t key);
    static unsigned char newerFor(editline* el, wint_t key);
    unsigned char stepHistory(int step);
    unsigned char search();
    bool findInHistory(std::size_t from, std::size_t& found, std::wstring& text);
    void showLine(const std::wstring& text, std::size_t cursor);
    int readChar(wchar_t* c);
    bool decode(wchar_t* c, bool atEnd);
    bool fillInput();
    void resized();
    void clearFromTop();
    int rowsAboveCursor();
    void save();

    const std::string m_prompt;
    const std::wstring m_promptWide;
    std::wstring m_shownPrompt;  // the prompt, or the search's
    const std::string m_historyPath;
    editline* m_el = nullptr;
    historyW* m_history = nullptr;
    std::mutex m_mutex;
    bool m_active = false;  // the prompt is on the screen
    int m_wakeFd = -1;
    bool m_woken = false;
    bool m_inputEnded = false;
    bool m_tooLong = false;      // characters of this line were not taken
    long m_historyAt = -1;       // the history line shown; -1: the line typed
    std::wstring m_typed;        // the line typed, while one from the history is shown
    bool m_searching = false;
    std::wstring m_pattern;      // what the search looks for
    int m_escape = 0;            // 1: after ESC, 2: inside ESC [ or ESC O
    std::string m_input;         // bytes read, not yet decoded
    std::size_t m_inputPos = 0;  // the first of them
};

}  // namespace tw::cli
