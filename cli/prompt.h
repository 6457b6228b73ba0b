// The interactive prompt of tidewell-cli: line editing and history with
// libedit, the history kept in $XDG_STATE_HOME/tidewell/history (mode 0600;
// ~/.local/state when the variable is not set).
//
// Log lines arrive while the user types. The output calls beforeWrite() and
// afterWrite() around every batch it writes (Output::setWriteFrame): the
// prompt line is taken off the screen, the batch goes out, and the prompt
// with the line being typed comes back below it.
//
// Thread safety: next() on one thread (main); beforeWrite() and afterWrite()
// on the output's writing thread. libedit is used under one mutex, which
// beforeWrite() takes and afterWrite() gives back.
#pragma once

#include <mutex>
#include <string>

namespace tw::cli {

class Prompt {
public:
    /// Uses standard input and output, which must be terminals.
    Prompt(std::string prompt, std::string historyPath);
    /// Saves the history.
    ~Prompt();
    Prompt(const Prompt&) = delete;
    Prompt& operator=(const Prompt&) = delete;

    /// The next line typed; false at the end of input (Ctrl-D on an empty
    /// line) or when wakeFd becomes readable.
    bool next(std::string& line, int wakeFd);

    void beforeWrite();
    void afterWrite();

    /// $XDG_STATE_HOME/tidewell/history, or ~/.local/state/tidewell/history;
    /// empty when neither variable gives a directory.
    static std::string defaultHistoryPath();

private:
    static void lineDone(char* line);
    void save();

    const std::string m_prompt;
    const std::string m_historyPath;
    std::mutex m_mutex;
    bool m_active = false;  // the prompt is on the screen
    bool m_done = false;
    bool m_eof = false;
    std::string m_line;
};

}  // namespace tw::cli
