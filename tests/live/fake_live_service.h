// A fake Bilibili live service for the tests: a WebSocket endpoint on a raw
// scripted server, byte-exact on the wire. It answers the upgrade, records
// every client frame (the join, the heartbeats), and answers each join with
// the messages a test scripts for that connection.
#pragma once

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace tw::test {

/// The live packet's operation of a client frame (bytes 8-11), or -1 for a
/// short payload.
inline long liveOperation(const ClientFrame& f) {
    if (f.payload.size() < 12) return -1;
    long op = 0;
    for (int i = 8; i < 12; ++i) op = (op << 8) | static_cast<std::uint8_t>(f.payload[i]);
    return op;
}

inline bool peerClosed(RawConn& conn) {
    char c;
    return ::recv(conn.fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

class FakeLiveService {
public:
    /// The binary messages sent to connection `index` (0-based, in accept
    /// order) after its join packet has arrived.
    using Answer = std::function<std::vector<std::string>(int index, const std::string& join)>;

    struct Connection {
        std::string head;                // the upgrade request
        std::vector<ClientFrame> frames;  // every frame, in order
        std::vector<ClientFrame> joins;   // operation 7
        std::vector<ClientFrame> heartbeats;  // operation 2
        bool closed = false;
    };

    FakeLiveService(int maxConnections, Answer answer)
        : m_answer(std::move(answer)),
          m_server([this](RawConn& conn) { serve(conn); }, maxConnections) {}
    ~FakeLiveService() { m_stop = true; }
    FakeLiveService(const FakeLiveService&) = delete;
    FakeLiveService& operator=(const FakeLiveService&) = delete;

    int port() const { return m_server.port(); }
    std::string endpoint() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/sub"; }

    std::vector<Connection> connections() const {
        std::lock_guard lock(m_mutex);
        return m_connections;
    }
    std::size_t connectionCount() const {
        std::lock_guard lock(m_mutex);
        return m_connections.size();
    }
    Connection connection(std::size_t index) const {
        std::lock_guard lock(m_mutex);
        return index < m_connections.size() ? m_connections[index] : Connection{};
    }
    std::size_t heartbeats(std::size_t index) const {
        std::lock_guard lock(m_mutex);
        return index < m_connections.size() ? m_connections[index].heartbeats.size() : 0;
    }
    std::size_t totalHeartbeats() const {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (auto& c : m_connections) n += c.heartbeats.size();
        return n;
    }

private:
    void serve(RawConn& conn) {
        std::size_t index;
        {
            std::lock_guard lock(m_mutex);
            index = m_connections.size();
            m_connections.emplace_back();
        }
        std::string head = conn.readHead();
        {
            std::lock_guard lock(m_mutex);
            m_connections[index].head = head;
        }
        if (head.find("\r\n\r\n") == std::string::npos || !conn.write(upgradeAnswer(head))) return;
        while (!m_stop) {
            auto frame = readClientFrame(conn, std::chrono::milliseconds(20));
            if (!frame) {
                if (peerClosed(conn)) break;
                continue;
            }
            std::vector<std::string> out;
            {
                std::lock_guard lock(m_mutex);
                auto& c = m_connections[index];
                c.frames.push_back(*frame);
                if (liveOperation(*frame) == 2) c.heartbeats.push_back(*frame);
                if (liveOperation(*frame) == 7) c.joins.push_back(*frame);
            }
            if (liveOperation(*frame) == 7) out = m_answer(static_cast<int>(index), frame->payload);
            for (auto& message : out)
                if (!conn.write(wsFrame(0x82, message))) break;
        }
        std::lock_guard lock(m_mutex);
        m_connections[index].closed = true;
    }

    Answer m_answer;
    mutable std::mutex m_mutex;
    std::vector<Connection> m_connections;
    std::atomic<bool> m_stop{false};
    RawServer m_server;  // last: its threads stop before the rest goes
};

}  // namespace tw::test
