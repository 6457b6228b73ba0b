// Ingest rate of netlib's receive path: a local server floods WebSocket
// frames; three readers take them in the same run:
//   raw     a plain TCP read loop (the ceiling: no framing at all),
//   beast   a minimal Boost.Beast websocket read loop (the bar),
//   netlib  HP_* client with a handler that counts frames and body bytes.
// Reports MB/s and messages/s per message size and netlib's ratios.
//
// Usage: netlib_ingest_bench [repetitions]   (best of the repetitions is shown)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "netlib/hp_netlib.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string acceptFor(const std::string& key) {
    std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), d);
    unsigned char out[64];
    int n = EVP_EncodeBlock(out, d, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

std::string frameHeader(std::size_t n) {
    std::string h(1, '\x82');  // binary: no UTF-8 check in any reader
    if (n < 126) {
        h += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
        h += '\x7e';
        h += static_cast<char>(n >> 8);
        h += static_cast<char>(n & 0xFF);
    } else {
        h += '\x7f';
        for (int s = 56; s >= 0; s -= 8) h += static_cast<char>((static_cast<std::uint64_t>(n) >> s) & 0xFF);
    }
    return h;
}

/// What one flood sends: `chunk` written `repeats` times holds `perChunk` frames.
struct Flood {
    std::size_t messageSize;
    std::string chunk;
    std::size_t perChunk;
    std::size_t repeats;
    std::size_t messages() const { return perChunk * repeats; }
    std::size_t payloadBytes() const { return messages() * messageSize; }
};

Flood makeFlood(std::size_t size, std::size_t totalBytes) {
    Flood f{size, {}, 0, 0};
    std::string frame = frameHeader(size) + std::string(size, 'p');
    std::size_t target = std::max<std::size_t>(4u << 20, frame.size());
    while (f.chunk.size() + frame.size() <= target) {
        f.chunk += frame;
        ++f.perChunk;
    }
    f.repeats = std::max<std::size_t>(1, totalBytes / f.chunk.size());
    return f;
}

/// A server on 127.0.0.1 that answers one connection at a time: with
/// `upgrade` it reads the upgrade request and answers 101 first; then it
/// writes the flood and closes.
class FloodServer {
public:
    FloodServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~FloodServer() { ::close(m_fd); }
    int port() const { return m_port; }

    /// Serves the next connection on a thread of its own.
    std::thread serveOne(const Flood& flood, bool upgrade) {
        return std::thread([this, &flood, upgrade] {
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            if (upgrade) {
                std::string head;
                char buf[4096];
                while (head.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = ::read(c, buf, sizeof buf);
                    if (n <= 0) {
                        ::close(c);
                        return;
                    }
                    head.append(buf, static_cast<std::size_t>(n));
                }
                std::string key;
                for (const char* name : {"Sec-WebSocket-Key: ", "sec-websocket-key: "}) {
                    auto p = head.find(name);
                    if (p != std::string::npos) {
                        auto e = head.find("\r\n", p);
                        key = head.substr(p + std::strlen(name), e - p - std::strlen(name));
                    }
                }
                std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                     "Sec-WebSocket-Accept: " +
                                     acceptFor(key) + "\r\n\r\n";
                writeAll(c, answer.data(), answer.size());
            }
            for (std::size_t i = 0; i < flood.repeats; ++i)
                if (!writeAll(c, flood.chunk.data(), flood.chunk.size())) break;
            ::shutdown(c, SHUT_WR);
            char sink[4096];
            while (::read(c, sink, sizeof sink) > 0) {
            }
            ::close(c);
        });
    }

private:
    static bool writeAll(int fd, const char* p, std::size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    int m_fd = -1;
    int m_port = 0;
};

struct Result {
    double seconds = 0;
    std::size_t messages = 0;
    std::size_t bytes = 0;
};

// ---- raw TCP ---------------------------------------------------------------------

Result runRaw(FloodServer& server, const Flood& flood) {
    std::thread t = server.serveOne(flood, false);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    static std::vector<char> buf(256 * 1024);
    Result r;
    auto start = Clock::now();
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        r.bytes += static_cast<std::size_t>(n);
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.messages = flood.messages();
    r.bytes = flood.payloadBytes();  // report payload rate, like the others
    ::close(fd);
    t.join();
    return r;
}

// ---- Boost.Beast ----------------------------------------------------------------------

Result runBeast(FloodServer& server, const Flood& flood) {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    using tcp = boost::asio::ip::tcp;
    std::thread t = server.serveOne(flood, true);
    Result r;
    {
        boost::asio::io_context ioc;
        websocket::stream<tcp::socket> ws(ioc);
        ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                              static_cast<unsigned short>(server.port())));
        ws.next_layer().set_option(tcp::no_delay(true));
        ws.read_message_max(std::uint64_t(1) << 32);
        ws.auto_fragment(false);
        ws.handshake("127.0.0.1:" + std::to_string(server.port()), "/");
        beast::flat_buffer buffer;
        auto start = Clock::now();
        for (;;) {
            beast::error_code ec;
            std::size_t n = ws.read(buffer, ec);
            if (ec) break;
            r.bytes += n;
            ++r.messages;
            buffer.consume(buffer.size());
        }
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    t.join();
    return r;
}

// ---- netlib ---------------------------------------------------------------------------

struct Counter {
    std::atomic<std::size_t> messages{0};
    std::size_t bytes = 0;  // worker only
    Clock::time_point upgraded;
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    Clock::time_point end;
};

En_HP_HandleResult nlHandShake(void* u, HP_HttpClient c, HP_CONNID) {
    (void)u;
    HP_THeader h[] = {{"Host", "127.0.0.1"},
                      {"Connection", "Upgrade"},
                      {"Upgrade", "websocket"},
                      {"Sec-WebSocket-Version", "13"},
                      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    return HP_HttpClient_SendRequest(c, "GET", "/", h, 5, nullptr, 0) ? HR_OK : HR_ERROR;
}
En_HP_HandleResult nlUpgrade(void* u, HP_HttpClient, HP_CONNID, En_HP_HttpUpgradeType) {
    static_cast<Counter*>(u)->upgraded = Clock::now();
    return HR_OK;
}
En_HP_HandleResult nlBody(void* u, HP_HttpClient, HP_CONNID, const uint8_t*, int n) {
    static_cast<Counter*>(u)->bytes += static_cast<std::size_t>(n);
    return HR_OK;
}
En_HP_HandleResult nlComplete(void* u, HP_HttpClient, HP_CONNID) {
    static_cast<Counter*>(u)->messages.fetch_add(1, std::memory_order_relaxed);
    return HR_OK;
}
En_HP_HandleResult nlClose(void* u, HP_HttpClient, HP_CONNID, En_HP_SocketOperation, int) {
    auto* c = static_cast<Counter*>(u);
    std::lock_guard lk(c->m);
    c->end = Clock::now();
    c->closed = true;
    c->cv.notify_all();
    return HR_OK;
}

Result runNetlib(FloodServer& server, const Flood& flood) {
    std::thread t = server.serveOne(flood, true);
    Counter counter;
    HP_HttpClientListener l = Create_HP_HttpClientListener();
    HP_HttpClientListener_SetUserData(l, &counter);
    HP_Set_FN_HttpClient_OnHandShake(l, nlHandShake);
    HP_Set_FN_HttpClient_OnUpgrade(l, nlUpgrade);
    HP_Set_FN_HttpClient_OnWSMessageBody(l, nlBody);
    HP_Set_FN_HttpClient_OnWSMessageComplete(l, nlComplete);
    HP_Set_FN_HttpClient_OnClose(l, nlClose);
    HP_HttpClient c = Create_HP_HttpClient(l);
    HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<std::uint16_t>(server.port()), 0, nullptr,
                                               0);
    {
        std::unique_lock lk(counter.m);
        counter.cv.wait(lk, [&] { return counter.closed; });
    }
    Result r;
    r.seconds = std::chrono::duration<double>(counter.end - counter.upgraded).count();
    r.messages = counter.messages;
    r.bytes = counter.bytes;
    Destroy_HP_HttpClient(c);
    Destroy_HP_HttpClientListener(l);
    t.join();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    struct Size {
        const char* name;
        std::size_t size;
        std::size_t total;
    };
    const Size sizes[] = {
        {"64 B", 64, 256u << 20},
        {"1 KiB", 1024, 1024u << 20},
        {"64 KiB", 64u << 10, 2048u << 20},
        {"16 MiB", 16u << 20, 2048u << 20},
    };
    FloodServer server;
    std::printf("%-8s %-7s %10s %12s %10s\n", "size", "reader", "MB/s", "msg/s", "messages");
    bool ok = true;
    for (const Size& s : sizes) {
        Flood flood = makeFlood(s.size, s.total);
        Result best[3];
        for (int i = 0; i < reps; ++i) {
            Result rr[3] = {runRaw(server, flood), runBeast(server, flood), runNetlib(server, flood)};
            for (int k = 0; k < 3; ++k)
                if (best[k].seconds == 0 || rr[k].seconds < best[k].seconds) best[k] = rr[k];
        }
        const char* names[3] = {"raw", "beast", "netlib"};
        double mbps[3];
        for (int k = 0; k < 3; ++k) {
            mbps[k] = static_cast<double>(best[k].bytes) / 1e6 / best[k].seconds;
            std::printf("%-8s %-7s %10.0f %12.0f %10zu\n", s.name, names[k], mbps[k],
                        static_cast<double>(best[k].messages) / best[k].seconds, best[k].messages);
            if (best[k].messages != flood.messages() || best[k].bytes != flood.payloadBytes()) {
                std::printf("  !! %s took %zu of %zu messages\n", names[k], best[k].messages, flood.messages());
                ok = false;
            }
        }
        std::printf("%-8s netlib/beast %.2f   netlib/raw %.2f\n\n", s.name, mbps[2] / mbps[1], mbps[2] / mbps[0]);
    }
    return ok ? 0 : 1;
}
