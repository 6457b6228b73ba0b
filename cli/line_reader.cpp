#include "cli/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "cli/prompt.h"

namespace tw::cli {

bool LineReader::next(std::string& line) {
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

bool InputLines::next(std::string& line, int wakeFd) { return prompt ? prompt->next(line, wakeFd) : reader->next(line); }

}  // namespace tw::cli
