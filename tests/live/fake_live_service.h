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

/// One frame from the client, unmasked.
struct ClientFrame {
    std::uint8_t first = 0;  // FIN, RSV, opcode
    bool masked = false;
    std::array<std::uint8_t, 4> mask{};
    std::string payload;
    std::chrono::steady_clock::time_point at;
    /// The live packet's operation (bytes 8-11), or -1 for a short payload.
    long operation() const {
        if (payload.size() < 12) return -1;
        long op = 0;
        for (int i = 8; i < 12; ++i) op = (op << 8) | static_cast<std::uint8_t>(payload[i]);
        return op;
    }
};

inline bool peerClosed(RawConn& conn) {
    char c;
    return ::recv(conn.fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

/// Reads one client frame; nullopt when nothing began to arrive within
/// firstByte, or the frame was cut off.
inline std::optional<ClientFrame> readClientFrame(RawConn& conn, std::chrono::milliseconds firstByte) {
    std::string b0 = conn.readExact(1, firstByte);
    if (b0.empty()) return std::nullopt;
    ClientFrame f;
    f.first = static_cast<std::uint8_t>(b0[0]);
    std::string b1 = conn.readExact(1);
    if (b1.size() != 1) return std::nullopt;
    f.masked = (static_cast<std::uint8_t>(b1[0]) & 0x80) != 0;
    std::uint64_t length = static_cast<std::uint8_t>(b1[0]) & 0x7F;
    int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extra) {
        std::string ext = conn.readExact(static_cast<std::size_t>(extra));
        if (ext.size() != static_cast<std::size_t>(extra)) return std::nullopt;
        length = 0;
        for (char c : ext) length = (length << 8) | static_cast<std::uint8_t>(c);
    }
    if (f.masked) {
        std::string m = conn.readExact(4);
        if (m.size() != 4) return std::nullopt;
        for (int i = 0; i < 4; ++i) f.mask[i] = static_cast<std::uint8_t>(m[i]);
    }
    f.payload = conn.readExact(static_cast<std::size_t>(length));
    if (f.payload.size() != length) return std::nullopt;
    if (f.masked)
        for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ f.mask[i % 4]);
    f.at = std::chrono::steady_clock::now();
    return f;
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
                if (frame->operation() == 2) c.heartbeats.push_back(*frame);
                if (frame->operation() == 7) c.joins.push_back(*frame);
            }
            if (frame->operation() == 7) out = m_answer(static_cast<int>(index), frame->payload);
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
