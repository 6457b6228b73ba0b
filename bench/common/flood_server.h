// A local flood server for the benchmarks: serves one connection at a time
// on 127.0.0.1, answers the WebSocket upgrade, notes when the first frame
// leaves, writes prebuilt frames, then waits for the client to go.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/base64.h"

namespace tw::bench {

using Clock = std::chrono::steady_clock;

/// An unmasked server frame: first byte, shortest length form, payload.
inline std::string frame(std::uint8_t first, const std::string& payload) {
    std::string f(1, static_cast<char>(first));
    const std::size_t n = payload.size();
    if (n < 126) {
        f.push_back(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        f.push_back(126);
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n & 0xFF));
    } else {
        f.push_back(127);
        for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF));
    }
    return f + payload;
}

inline std::string acceptFor(const std::string& key) {
    const std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
    return tw::base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

class FloodServer {
public:
    explicit FloodServer(std::string frames) : m_frames(std::move(frames)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 4) != 0) {
            std::perror("listen");
            std::exit(2);
        }
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~FloodServer() { ::close(m_listen); }

    int port() const { return m_port; }

    // Serves the next connection on a thread; returns the time of the first frame.
    std::thread serveOne(std::atomic<Clock::time_point::rep>& firstFrame) {
        return std::thread([this, &firstFrame] {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) return;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                head.append(buf, static_cast<std::size_t>(n));
            }
            std::string key;
            const std::string name = "Sec-WebSocket-Key: ";
            if (auto at = head.find(name); at != std::string::npos)
                key = head.substr(at + name.size(), head.find("\r\n", at) - at - name.size());
            const std::string answer =
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " + acceptFor(key) + "\r\n\r\n";
            writeAll(fd, answer);
            firstFrame = Clock::now().time_since_epoch().count();
            writeAll(fd, m_frames);
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            ::close(fd);
        });
    }

private:
    static void writeAll(int fd, const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    std::string m_frames;
    int m_listen = -1;
    int m_port = 0;
};

}  // namespace tw::bench
