// Lines of standard input or of a script file for tidewell-cli.
//
// Thread safety: one thread at a time reads; the wake descriptor may be
// written from any.
#pragma once

#include <cstddef>
#include <string>

namespace tw::cli {

class Prompt;

// Reads lines from a file descriptor; a wake-up from another thread (the
// output broke) ends a blocking read at once.
class LineReader {
public:
    LineReader(int fd, int wakeFd) : m_fd(fd), m_wakeFd(wakeFd) {}

    /// The next line without its LF (the last one also without); false at
    /// the end of the input or when woken.
    bool next(std::string& line);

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
    Prompt* prompt;  // nullptr: not a terminal
    LineReader* reader;
    bool next(std::string& line, int wakeFd);
};

}  // namespace tw::cli
