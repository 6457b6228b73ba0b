// What the tests share: waiting with a deadline, temporary directories,
// independent peer processes, a test certificate authority, and a raw
// scripted TCP server. Everything listens on 127.0.0.1 only.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tw::test {

using namespace std::chrono_literals;

/// Polls pred until it holds or the timeout passes; returns its last value.
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s);

/// A directory under $TMPDIR removed (recursively) on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

/// A loopback TCP port that was free a moment ago (bound, read back,
/// closed): nothing listens there.
int unusedLoopbackPort();

/// The Python interpreter that has Debian's python3-websockets.
std::string pythonPath();
/// Absolute path of a script in tests/peers/.
std::string peerScript(const std::string& name);

/// An independent peer process. Its standard output is collected; a peer
/// announces its listening port with a line "PORT <n>". The process is
/// stopped by its PID (SIGTERM, then SIGKILL) when the object goes; peers
/// also end by themselves after their --lifetime.
class PeerProcess {
public:
    explicit PeerProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {});
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    /// Waits (up to 15 s) for the "PORT <n>" line; -1 if it never came.
    int port();
    pid_t pid() const { return m_pid; }
    /// Everything the peer printed so far.
    std::string output() const;
    /// Waits until the output contains text.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = 10s) const;
    void stop();

private:
    void readLoop(int fd);
    pid_t m_pid = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::string m_output;
};

/// A throw-away certificate authority made with the openssl command: a root,
/// an intermediate, and leaf certificates for "localhost" / 127.0.0.1 of
/// several kinds. Files live in the given directory.
class TestCa {
public:
    enum class Leaf {
        Valid,           // chain leaf + intermediate, trusted root
        WrongHost,       // valid chain, names only "wrong.example"
        SelfSigned,      // a self-signed leaf for localhost
        Expired,         // validity ended yesterday
        NotYetValid,     // validity starts tomorrow
        UntrustedRoot,   // chain to another root that nobody trusts
        NoIntermediate,  // leaf served without its intermediate
        ClientOnlyEku,   // extendedKeyUsage = clientAuth only
    };
    struct Files {
        std::string chain;  // PEM: leaf first, then what the server sends with it
        std::string key;    // PEM private key
    };

    explicit TestCa(const std::string& dir);
    /// The trusted root's PEM file (point SSL_CERT_FILE or a CA path at it).
    const std::string& rootFile() const { return m_root; }
    /// Made on first use.
    Files leaf(Leaf kind);

private:
    std::string m_dir;
    std::string m_root;
    std::map<int, Files> m_made;
};

/// One accepted connection of a RawServer. Reads have a deadline and return
/// what arrived; writes are whole.
class RawConn {
public:
    explicit RawConn(int fd) : m_fd(fd) {}
    ~RawConn();
    RawConn(const RawConn&) = delete;
    RawConn& operator=(const RawConn&) = delete;

    /// Reads up to and including the first "\r\n\r\n" and returns that
    /// (bytes after it stay for the next read), or what came before the
    /// timeout / close.
    std::string readHead(std::chrono::milliseconds timeout = 10s);
    /// Reads exactly n bytes unless the timeout passes or the peer closes.
    std::string readExact(std::size_t n, std::chrono::milliseconds timeout = 10s);
    /// Reads what arrives until the peer closes or the timeout passes.
    std::string readUntilClosed(std::chrono::milliseconds timeout = 10s);
    bool write(const std::string& bytes);
    /// Writes one byte per write call with TCP_NODELAY, to split reads.
    bool writeSlowly(const std::string& bytes, std::chrono::microseconds gap = 200us);
    /// Closes normally (FIN).
    void close();
    /// Closes with a reset (SO_LINGER 0).
    void reset();
    int fd() const { return m_fd; }

private:
    int m_fd;
    std::string m_pending;  // read past what a call returned
    friend class RawServer;
};

/// A TCP server on 127.0.0.1 whose behaviour is a script run on its own
/// thread for each accepted connection (up to maxConnections).
class RawServer {
public:
    using Script = std::function<void(RawConn&)>;
    explicit RawServer(Script script, int maxConnections = 1);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;
    int port() const { return m_port; }
    /// Connections accepted so far.
    int accepted() const { return m_accepted.load(); }
    /// Waits until every script has returned.
    void join();

private:
    int m_listen = -1;
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reapFinished();
    std::vector<Worker> m_scripts;
    std::mutex m_mutex;
};

/// `text` with every "{P}" replaced by the port.
std::string withPort(std::string text, int port);
/// The lines of a request or answer head, split at CR LF.
std::vector<std::string> headLines(const std::string& head);
/// Whether a socket can listen on ::1 here.
bool haveIpv6Loopback();

/// One frame from the client, unmasked.
struct ClientFrame {
    std::uint8_t first = 0;  // FIN, RSV, opcode
    bool masked = false;
    std::array<std::uint8_t, 4> mask{};
    std::string payload;
    std::chrono::steady_clock::time_point at;
    std::uint8_t opcode() const { return first & 0x0F; }
};

/// Reads one client frame; nullopt when nothing began to arrive within
/// firstByte, or the frame was cut off.
std::optional<ClientFrame> readClientFrame(RawConn& conn, std::chrono::milliseconds firstByte = 10s);

/// Reads the client's frames up to its close frame and answers that with a
/// close frame of the same payload, as a server does; the frames before it
/// go to `seen` when given. False when the connection ended first.
bool answerClientClose(RawConn& conn, std::vector<ClientFrame>* seen = nullptr,
                       std::chrono::milliseconds timeout = 10s);

/// A listener on 127.0.0.1 that never answers a connect: its accept queue
/// is filled at once and never served, so the kernel drops every further
/// SYN and a connect to port() hangs until its own time-out. Everything is
/// closed on destruction.
class UnansweredListener {
public:
    UnansweredListener();
    ~UnansweredListener();
    UnansweredListener(const UnansweredListener&) = delete;
    UnansweredListener& operator=(const UnansweredListener&) = delete;
    int port() const { return m_port; }

private:
    int m_listen = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

/// A log line's message: the text after the time prefix and its "：  "
/// (GBK A3 BA and two spaces), without the closing CR LF.
std::string logMessage(std::string_view line);
/// The messages of a whole log pane text (lines ended by CR LF), in order.
std::vector<std::string> logMessages(std::string_view log);

/// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string websocketAccept(const std::string& key);
/// A server frame (unmasked unless mask is given): FIN|opcode byte, length, payload.
std::string wsFrame(std::uint8_t firstByte, const std::string& payload, const std::uint8_t* mask = nullptr);
/// A complete 101 answer for the request head (computes the accept value).
std::string upgradeAnswer(const std::string& requestHead);

}  // namespace tw::test
